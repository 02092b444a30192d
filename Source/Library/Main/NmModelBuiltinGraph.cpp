// The graphs model materials fall back on: the default toon ramps and the no-texture pair.
// Each is made on first use, linked to its cache entry and deleted with a lost device.
#include "NmModel.h"

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmHandle.h"

#include <array>
#include <cstring>

namespace Nimbal {

// ---- The stored images -------------------------------------------------------------------------

// A run-length-coded true-colour TGA (type 10, origin bottom left) whose rows are equal and
// made of runs of one colour, closed by the version 2 footer without extension or developer
// area. Runs do not cross rows.
struct TGA_RUN
{
    int Length;
    uint8_t Blue, Green, Red, Alpha;
};

template <int Width, int Height, int Bits, int RunCount>
constexpr int RleTgaSize()
{
    return 18 + Height * RunCount * (1 + Bits / 8) + 26;
}

template <int Width, int Height, int Bits, int RunCount>
constexpr std::array<uint8_t, RleTgaSize<Width, Height, Bits, RunCount>()> MakeRleTga(
    const std::array<TGA_RUN, RunCount> &row)
{
    std::array<uint8_t, RleTgaSize<Width, Height, Bits, RunCount>()> file{};
    file[2] = 10;
    file[12] = Width & 0xFF;
    file[13] = Width >> 8;
    file[14] = Height & 0xFF;
    file[15] = Height >> 8;
    file[16] = Bits;
    file[17] = Bits == 32 ? 8 : 0;
    int at = 18;
    for (int y = 0; y < Height; y++) {
        for (const TGA_RUN &run : row) {
            file[at++] = uint8_t(0x80 | (run.Length - 1));
            file[at++] = run.Blue;
            file[at++] = run.Green;
            file[at++] = run.Red;
            if (Bits == 32)
                file[at++] = run.Alpha;
        }
    }
    at += 8;  // extension and developer area offsets: none
    for (char c : "TRUEVISION-XFILE.")
        file[at++] = uint8_t(c);
    return file;
}

static constexpr auto kToonRamp = MakeRleTga<256, 8, 24, 4>(
    {{{64, 0, 0, 0, 0}, {64, 0x55, 0x55, 0x55, 0}, {64, 0xAA, 0xAA, 0xAA, 0}, {64, 0xFF, 0xFF, 0xFF, 0}}});
static constexpr auto kNoTextureAlpha = MakeRleTga<8, 8, 32, 1>({{{8, 0xFF, 0xFF, 0xFF, 0xFF}}});
static constexpr auto kNoTexture = MakeRleTga<8, 8, 24, 1>({{{8, 0, 0, 0, 0}}});
static_assert(kToonRamp.size() == 172 && kNoTextureAlpha.size() == 84 && kNoTexture.size() == 76);

MODEL_BUILTIN_IMAGE NMD_ToonRampImage()
{
    return {kToonRamp.data(), int(kToonRamp.size())};
}

MODEL_BUILTIN_IMAGE NMD_NoTextureAlphaImage()
{
    return {kNoTextureAlpha.data(), int(kNoTextureAlpha.size())};
}

MODEL_BUILTIN_IMAGE NMD_NoTextureImage()
{
    return {kNoTexture.data(), int(kNoTexture.size())};
}

// ---- The graphs --------------------------------------------------------------------------------

// The current defaults with a 32-bit creation part with alpha; the toon images take their
// colours as they are (the first option 1), the no-texture ones with the colour key.
static void InitLoadParams(GRAPH_LOAD_PARAM *param, bool toon)
{
    Graphics_Image_InitEngineLoadParams(param);
    Graphics_Image_InitCreateParams(&param->Create, 32, 1, 0);
    if (toon) {
        param->NoTransColor = 1;
    } else {
        param->NoTransColor = 0;
        param->TopLeftTransparent = 0;
        param->Create.TransColor = 0xff00ff;
    }
}

static int CreateFromImage(const GRAPH_LOAD_PARAM &param, MODEL_BUILTIN_IMAGE image)
{
    return Graphics_Image_CreateGraphFromMemory(&param, 0, -1, image.Data, image.Size, nullptr, 0, 1, 0, 0);
}

int NMD_CreateGreyRampGraph()
{
    BASEIMG image = {};
    if (AllocBaseImageX8R8G8B8(256, 8, &image) < 0)
        return -1;
    for (int y = 0; y < image.Height; y++) {
        auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.Pixels) + y * image.Pitch);
        for (uint32_t x = 0; x < 256; x++)
            row[x] = x << 16 | x << 8 | x;
    }
    GRAPH_LOAD_PARAM param;
    InitLoadParams(&param, true);
    const int graph = Graphics_Image_CreateGraphFromImagesWithParams(&param, 0, -1, &image, nullptr, 1, 0, 0, 0);
    FreeBaseImage(&image);
    return graph;
}

int NMD_GetToonTextureGraph(int kind)
{
    int *entry;
    int graph;
    if (kind == -2) {
        entry = &ModelSystem.ToonTextureGraph[1];
        if (*entry >= 0)
            return *entry;
        graph = NMD_CreateGreyRampGraph();
    } else if (kind == -1) {
        entry = &ModelSystem.ToonTextureGraph[0];
        if (*entry >= 0)
            return *entry;
        GRAPH_LOAD_PARAM param;
        InitLoadParams(&param, true);
        graph = CreateFromImage(param, NMD_ToonRampImage());
    } else {
        return -1;
    }
    // The entry goes back to -1 when the graph is deleted, and the graph goes with the device.
    *entry = Graphics_KeepBuiltInGraph(graph < 0 ? -1 : graph, entry);
    return *entry;
}

int NMD_CreateNoTextureGraphs()
{
    GRAPH_LOAD_PARAM param;
    InitLoadParams(&param, false);
    const int white = CreateFromImage(param, NMD_NoTextureAlphaImage());
    const int black = CreateFromImage(param, NMD_NoTextureImage());
    ModelSystem.NoTextureGraph[0] = Graphics_KeepBuiltInGraph(white < 0 ? -1 : white, &ModelSystem.NoTextureGraph[0]);
    ModelSystem.NoTextureGraph[1] = Graphics_KeepBuiltInGraph(black < 0 ? -1 : black, &ModelSystem.NoTextureGraph[1]);
    return 0;
}

}  // namespace Nimbal
