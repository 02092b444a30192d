// Rows "png/photo" and "png/sprites": the engine's PNG decoder against libpng decoding the same
// bytes from memory into the same 32-bit layout (bytes blue, green, red, alpha). The pictures
// are made here and written by libpng as 8-bit RGBA: a 1024 x 1024 photo-like picture (smooth
// shading with grain, so that the encoder picks every filter) and a 256 x 256 sprite sheet of
// flat colours on a transparent ground.
#include "NmBench.h"

#include "NmBaseImage.h"
#include "NmMemory.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace NimbalBench {

namespace {

struct PngPlan {
    Bytes File;
    int Width = 0, Height = 0;
    Nimbal::BASEIMG EngineImage = {};
    Bytes ReferenceOut;
    std::string EngineError, ReferenceError;
    ~PngPlan() { Nimbal::FreeBaseImage(&EngineImage); }
};

void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

Bytes WriteRgba(const Bytes &rgba, int w, int h)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, Append, nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, rgba.data() + size_t(y) * w * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes PhotoLike(int w, int h)
{
    Bytes rgba(size_t(w) * h * 4);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
            const double u = double(x) / w, v = double(y) / h;
            const int grain = int(rng() % 9) - 4;
            p[0] = uint8_t(std::clamp(128 + 100 * std::sin(6 * u + 2 * v) + grain, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(110 + 90 * std::cos(4 * v - 3 * u * v) + grain, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(90 + 80 * std::sin(9 * u * v + 1) + grain, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return rgba;
}

Bytes SpriteSheet(int w, int h)
{
    Bytes rgba(size_t(w) * h * 4, 0);
    const uint8_t colors[6][3] = {{230, 80, 40}, {250, 200, 60}, {90, 170, 70}, {60, 120, 200}, {140, 90, 60},
                                  {240, 240, 250}};
    const int cell = 32;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int cx = x % cell - cell / 2, cy = y % cell - cell / 2;
            const int r = cx * cx + cy * cy;
            if (r > 13 * 13)
                continue;
            const uint8_t *c = colors[(x / cell + 3 * (y / cell) + (r < 36 ? 1 : 0)) % 6];
            uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = r > 12 * 12 ? 128 : 255;
        }
    }
    return rgba;
}

void ReadFromMemory(png_structp png, png_bytep data, png_size_t length)
{
    auto *in = static_cast<std::pair<const Bytes *, size_t> *>(png_get_io_ptr(png));
    if (in->second + length > in->first->size())
        png_error(png, "read past the end");
    std::memcpy(data, in->first->data() + in->second, length);
    in->second += length;
}

// While a game loads, its engine heaps hold other pictures, sounds and handles, so the memory a
// new picture gets has been used before: the held blocks give the benchmark that state. Without
// them every decode would get memory fresh from the system and time the first touch of every
// page, which the reference, decoding into a buffer it reuses, never pays.
BenchRun PreparePng(int size, Bytes (*make)(int, int))
{
    Bench_HoldEngineHeaps();
    auto plan = std::make_shared<PngPlan>();
    plan->Width = plan->Height = size;
    plan->File = WriteRgba(make(size, size), size, size);
    plan->ReferenceOut.resize(size_t(size) * size * 4);
    BenchRun run;
    if (plan->File.empty()) {
        run.Error = "libpng could not write the picture";
        return run;
    }
    // The engine's picture of one run is released at the start of the next, as a game would
    // release one picture while loading another; Compare reads the last one.
    run.Engine = [plan] {
        Nimbal::FreeBaseImage(&plan->EngineImage);
        Nimbal::MEMORY_STREAM *stream = Nimbal::File_MemStream_Open(plan->File.data(), plan->File.size());
        Nimbal::IMAGE_STREAM image = {{Nimbal::File_MemStream_Tell, Nimbal::File_MemStream_Seek,
                                       Nimbal::File_MemStream_Read, Nimbal::File_MemStream_AtEnd,
                                       Nimbal::File_MemStream_IsIdle, Nimbal::File_MemStream_Close},
                                      stream};
        if (Nimbal::BaseImage_LoadPngFast(&image, &plan->EngineImage, 0) != 0)
            plan->EngineError = "the engine refused the picture";
        Nimbal::File_MemStream_Close(stream);
    };
    run.Reference = [plan] {
        std::pair<const Bytes *, size_t> in(&plan->File, 0);
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        std::vector<png_bytep> rows(size_t(plan->Height));
        if (setjmp(png_jmpbuf(png))) {
            plan->ReferenceError = "libpng refused the picture";
            png_destroy_read_struct(&png, &info, nullptr);
            return;
        }
        png_set_read_fn(png, &in, ReadFromMemory);
        png_read_info(png, info);
        png_set_bgr(png);
        png_read_update_info(png, info);
        for (int y = 0; y < plan->Height; ++y)
            rows[size_t(y)] = plan->ReferenceOut.data() + size_t(y) * plan->Width * 4;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
    };
    run.Compare = [plan] {
        if (!plan->EngineError.empty())
            return plan->EngineError;
        if (!plan->ReferenceError.empty())
            return plan->ReferenceError;
        const Nimbal::BASEIMG &e = plan->EngineImage;
        if (e.Pitch != plan->Width * 4 || e.Height != plan->Height)
            return std::string("the engine's picture has another layout");
        return Bench_CompareBytes("pixels", static_cast<const uint8_t *>(e.Pixels), plan->ReferenceOut.size(),
                                  plan->ReferenceOut.data(), plan->ReferenceOut.size());
    };
    return run;
}

BenchRun PreparePhoto(const BenchScale &scale)
{
    return PreparePng(int(scale.Pick(1024, 48)), PhotoLike);
}

BenchRun PrepareSpriteSheet(const BenchScale &scale)
{
    return PreparePng(int(scale.Pick(256, 64)), SpriteSheet);
}

const BenchRow PngRows[] = {
    {"png/photo", 1.0, PreparePhoto},
    {"png/sprites", 1.0, PrepareSpriteSheet},
};

}  // namespace

NM_BENCH_ROWS(PngRows);

}  // namespace NimbalBench
