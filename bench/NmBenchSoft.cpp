// The software rasteriser's rows.
//
// Row "soft-fill": MemImg_Fill of a whole 1024 x 1024 32-bit image (a software screen's clear)
// against std::fill_n of the same word over the same number of pixels.
//
// Row "soft-tri-fill": two flat triangles covering a 1024 x 1024 32-bit image in mode 0, against
// std::fill_n of the colour word over the same pixels.
//
// Row "soft-blit": MemImg_DrawImage of a 1024 x 1024 32-bit image in mode 0 (no transparency,
// bright off) into a screen of its size, against memcpy of the same bytes.
//
// Row "soft-blit-alpha": the same draw in mode 1 with parameter 128, against a plain loop that
// blends each channel as d + floor((s - d) * 128 / 256).
//
// Row "soft-scaled": MemImg_DrawScaled of a 512 x 512 32-bit image enlarged to 1024 x 1024 in
// mode 0 (no transparency, bright off) into a screen of that size, against memcpy of the same
// result prepared beforehand.
//
// Row "soft-tri-tex": a 1024 x 1024 32-bit image drawn 1:1 onto a screen of its size as the two
// textured triangles of its quad in mode 0 (no transparency, bright off), against memcpy of the
// same bytes.
//
// Row "soft-rotate": MemImg_DrawRotated of a 1024 x 1024 32-bit image at angle 0 and scale 1
// about (512, 512) onto a screen of its size in mode 0 (no transparency, bright off), which
// puts source column i on x 512 - 512 + i, against memcpy of the same bytes.
#include "NmBench.h"

#include "NmMemImg.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace NimbalBench {

namespace {

using namespace Nimbal;

// The image stays made for the whole run: a fill clears a screen that already exists, and the
// reference's buffer lives as long, so both sides write pages that are already there.
struct FillState
{
    MEMIMG Image = {};
    std::vector<uint32_t> Reference;
    int Width = 0, Height = 0;
    uint32_t Value = 0x00336699;

    ~FillState() { MemImg_Release(&Image); }
};

std::shared_ptr<FillState> MakeFillState(const BenchScale &scale, std::string *error)
{
    auto state = std::make_shared<FillState>();
    state->Width = state->Height = int(scale.Pick(1024, 64));
    if (MemImg_Create(&state->Image, state->Width, state->Height, -1, 0, MEMIMG_COLOR_X8R8G8B8, 0, 0, 0, nullptr) !=
        0) {
        *error = "the image could not be made";
        return nullptr;
    }
    // The automatic pitch of this width has no padding, so the two buffers compare whole.
    if (size_t(state->Image.Store->Pitch) != size_t(state->Width) * 4) {
        *error = "the image rows are padded";
        return nullptr;
    }
    state->Reference.assign(size_t(state->Width) * size_t(state->Height), 0);
    MemImg_Fill(&state->Image, nullptr, 0);
    return state;
}

std::string CompareFill(const char *row, FillState &state)
{
    return Bench_CompareBytes(row, state.Image.Pixels, state.Reference.size() * 4,
                              reinterpret_cast<const uint8_t *>(state.Reference.data()), state.Reference.size() * 4);
}

BenchRun PrepareFill(const BenchScale &scale)
{
    BenchRun run;
    auto state = MakeFillState(scale, &run.Error);
    if (state == nullptr)
        return run;
    run.Engine = [state] { MemImg_Fill(&state->Image, nullptr, state->Value); };
    run.Reference = [state] { std::fill_n(state->Reference.data(), state->Reference.size(), state->Value); };
    run.Compare = [state] { return CompareFill("soft-fill", *state); };
    return run;
}

// Two flat triangles that share the image's diagonal cover it whole.
BenchRun PrepareTriFill(const BenchScale &scale)
{
    BenchRun run;
    auto state = MakeFillState(scale, &run.Error);
    if (state == nullptr)
        return run;
    MemImg_InitTables();
    auto engine = [state] {
        const RECT clip = {0, 0, state->Width, state->Height};
        MemImg_SetClipRect(&clip);
        MemImg_SetBlend(0, 255);
        MemImg_SetBright(0xFFFFFF);
        const int w = state->Width, h = state->Height;
        const MEMIMG_VERTEX upper[3] = {{0, 0, 0, 0}, {w, 0, 0, 0}, {0, h, 0, 0}};
        const MEMIMG_VERTEX lower[3] = {{w, 0, 0, 0}, {0, h, 0, 0}, {w, h, 0, 0}};
        MemImg_DrawTriangle(&state->Image, nullptr, upper, 0, nullptr, state->Value);
        MemImg_DrawTriangle(&state->Image, nullptr, lower, 0, nullptr, state->Value);
    };
    run.Engine = engine;
    run.Reference = [state] { std::fill_n(state->Reference.data(), state->Reference.size(), state->Value); };
    // From a cleared image, so that a pixel the triangles miss shows.
    run.Compare = [state, engine] {
        MemImg_Fill(&state->Image, nullptr, 0);
        engine();
        return CompareFill("soft-tri-fill", *state);
    };
    return run;
}

// A source and a screen of one size, with the reference's copies of both. Both stay made for
// the whole run: a game blits images it already holds onto a screen that exists.
struct BlitState
{
    MEMIMG Source = {}, Screen = {};
    std::vector<uint32_t> RefSource, RefScreen, Background;
    int Width = 0, Height = 0;

    ~BlitState()
    {
        MemImg_Release(&Source);
        MemImg_Release(&Screen);
    }
    size_t Pixels() const { return size_t(Width) * size_t(Height); }
    uint32_t *ScreenWords() { return reinterpret_cast<uint32_t *>(Screen.Pixels); }
    // Both screens back to the same background.
    void Reset()
    {
        std::memcpy(Screen.Pixels, Background.data(), Pixels() * 4);
        RefScreen = Background;
    }
};

std::shared_ptr<BlitState> MakeBlitState(const BenchScale &scale, std::string *error)
{
    auto state = std::make_shared<BlitState>();
    state->Width = state->Height = int(scale.Pick(1024, 64));
    const int w = state->Width, h = state->Height;
    if (MemImg_Create(&state->Source, w, h, -1, 0, MEMIMG_COLOR_X8R8G8B8, 0, 0, 0, nullptr) != 0 ||
        MemImg_Create(&state->Screen, w, h, -1, 0, MEMIMG_COLOR_X8R8G8B8, 0, 0, 0, nullptr) != 0) {
        *error = "the images could not be made";
        return nullptr;
    }
    // The automatic pitch of these widths has no padding, so images and vectors compare whole.
    if (size_t(state->Source.Store->Pitch) != size_t(w) * 4) {
        *error = "the image rows are padded";
        return nullptr;
    }
    MemImg_InitTables();
    std::mt19937 rng(12);
    state->RefSource.resize(state->Pixels());
    state->Background.resize(state->Pixels());
    for (uint32_t &v : state->RefSource)
        v = rng();
    for (uint32_t &v : state->Background)
        v = rng();
    std::memcpy(state->Source.Pixels, state->RefSource.data(), state->Pixels() * 4);
    state->Reset();
    const RECT clip = {0, 0, w, h};
    MemImg_SetClipRect(&clip);
    MemImg_SetBright(0xFFFFFF);
    return state;
}

// A row that draws the source 1:1 over the whole screen in mode 0, against memcpy of its bytes;
// the check starts from the background, so that a pixel the draw misses shows.
BenchRun PrepareCopyRow(const BenchScale &scale, const char *name, void (*draw)(BlitState &))
{
    BenchRun run;
    auto state = MakeBlitState(scale, &run.Error);
    if (state == nullptr)
        return run;
    run.Engine = [state, draw] {
        MemImg_SetBlend(0, 255);
        draw(*state);
    };
    run.Reference = [state] {
        std::memcpy(state->RefScreen.data(), state->RefSource.data(), state->Pixels() * 4);
    };
    run.Compare = [state, draw, name] {
        state->Reset();
        MemImg_SetBlend(0, 255);
        draw(*state);
        return Bench_CompareBytes(name, state->Screen.Pixels, state->Pixels() * 4,
                                  reinterpret_cast<const uint8_t *>(state->RefSource.data()), state->Pixels() * 4);
    };
    return run;
}

BenchRun PrepareBlit(const BenchScale &scale)
{
    return PrepareCopyRow(scale, "soft-blit",
                          [](BlitState &s) { MemImg_DrawImage(&s.Screen, &s.Source, 0, 0, 0, nullptr); });
}

// The quad's two triangles share their diagonal, which the second draws again with the same
// texels; the column right of the image maps past its last texel and is not drawn.
BenchRun PrepareTriTex(const BenchScale &scale)
{
    return PrepareCopyRow(scale, "soft-tri-tex", [](BlitState &s) {
        const int w = s.Width, h = s.Height;
        const MEMIMG_VERTEX quad[4] = {{0, 0, 0, 0}, {w, 0, w, 0}, {0, h, 0, h}, {w, h, w, h}};
        MemImg_DrawTriangle(&s.Screen, &s.Source, &quad[0], 0, nullptr, 0);
        MemImg_DrawTriangle(&s.Screen, &s.Source, &quad[1], 0, nullptr, 0);
    });
}

BenchRun PrepareRotate(const BenchScale &scale)
{
    return PrepareCopyRow(scale, "soft-rotate", [](BlitState &s) {
        MemImg_DrawRotated(&s.Screen, &s.Source, s.Width / 2, s.Height / 2, 0.f, 1.f, 1.f, 0, 0, 0, nullptr);
    });
}

// Row 1-N of the 32-bit operations as a plain loop: each channel moves half-way, flooring.
void ReferenceAlpha128(const uint32_t *src, uint32_t *dst, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const uint32_t s = src[i], d = dst[i];
        uint32_t out = d & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int sc = int(s >> shift & 0xFF), dc = int(d >> shift & 0xFF);
            out |= uint32_t(dc + ((sc - dc) * 128 >> 8)) << shift;
        }
        dst[i] = out;
    }
}

BenchRun PrepareBlitAlpha(const BenchScale &scale)
{
    BenchRun run;
    auto state = MakeBlitState(scale, &run.Error);
    if (state == nullptr)
        return run;
    auto engine = [state] {
        MemImg_SetBlend(1, 128);
        MemImg_DrawImage(&state->Screen, &state->Source, 0, 0, 0, nullptr);
    };
    auto reference = [state] {
        ReferenceAlpha128(state->RefSource.data(), state->RefScreen.data(), state->Pixels());
    };
    run.Engine = engine;
    run.Reference = reference;
    // A blend changes its screen every time, so the check starts both from the background
    // and blends once.
    run.Compare = [state, engine, reference] {
        state->Reset();
        engine();
        reference();
        return Bench_CompareBytes("soft-blit-alpha", state->Screen.Pixels, state->Pixels() * 4,
                                  reinterpret_cast<const uint8_t *>(state->RefScreen.data()), state->Pixels() * 4);
    };
    return run;
}

// The source at half the screen's size and, made once, what doubling it gives.
struct ScaledState
{
    MEMIMG Source = {}, Screen = {};
    std::vector<uint32_t> Doubled, RefScreen;
    int Width = 0, Height = 0;

    ~ScaledState()
    {
        MemImg_Release(&Source);
        MemImg_Release(&Screen);
    }
};

BenchRun PrepareScaled(const BenchScale &scale)
{
    BenchRun run;
    auto state = std::make_shared<ScaledState>();
    state->Width = state->Height = int(scale.Pick(1024, 64));
    const int w = state->Width, h = state->Height, sw = w / 2, sh = h / 2;
    if (MemImg_Create(&state->Source, sw, sh, -1, 0, MEMIMG_COLOR_X8R8G8B8, 0, 0, 0, nullptr) != 0 ||
        MemImg_Create(&state->Screen, w, h, -1, 0, MEMIMG_COLOR_X8R8G8B8, 0, 0, 0, nullptr) != 0) {
        run.Error = "the images could not be made";
        return run;
    }
    if (size_t(state->Screen.Store->Pitch) != size_t(w) * 4) {
        run.Error = "the image rows are padded";
        return run;
    }
    MemImg_InitTables();
    std::mt19937 rng(13);
    state->Doubled.resize(size_t(w) * size_t(h));
    state->RefScreen.assign(state->Doubled.size(), 0);
    for (int y = 0; y < sh; y++) {
        uint32_t *row = reinterpret_cast<uint32_t *>(state->Source.Pixels + size_t(y) * state->Source.Store->Pitch);
        for (int x = 0; x < sw; x++)
            row[x] = rng();
    }
    for (int y = 0; y < h; y++) {
        const uint32_t *row =
            reinterpret_cast<const uint32_t *>(state->Source.Pixels + size_t(y / 2) * state->Source.Store->Pitch);
        for (int x = 0; x < w; x++)
            state->Doubled[size_t(y) * size_t(w) + size_t(x)] = row[x / 2];
    }
    std::memset(state->Screen.Pixels, 0, state->Doubled.size() * 4);
    const RECT clip = {0, 0, w, h};
    MemImg_SetClipRect(&clip);
    MemImg_SetBright(0xFFFFFF);
    run.Engine = [state] {
        MemImg_SetBlend(0, 255);
        const RECT rect = {0, 0, state->Width, state->Height};
        MemImg_DrawScaled(&state->Screen, &state->Source, &rect, 0, nullptr);
    };
    run.Reference = [state] {
        std::memcpy(state->RefScreen.data(), state->Doubled.data(), state->Doubled.size() * 4);
    };
    run.Compare = [state] {
        return Bench_CompareBytes("soft-scaled", state->Screen.Pixels, state->Doubled.size() * 4,
                                  reinterpret_cast<const uint8_t *>(state->RefScreen.data()),
                                  state->RefScreen.size() * 4);
    };
    return run;
}

const BenchRow SoftRows[] = {
    {"soft-fill", 1.2, PrepareFill},
    {"soft-blit", 2.0, PrepareBlit},
    {"soft-blit-alpha", 1.0, PrepareBlitAlpha},
    {"soft-tri-fill", 2.0, PrepareTriFill},
    {"soft-scaled", 2.0, PrepareScaled},
    {"soft-tri-tex", 3.0, PrepareTriTex},
    {"soft-rotate", 3.0, PrepareRotate},
};

}  // namespace

NM_BENCH_ROWS(SoftRows);

}  // namespace NimbalBench
