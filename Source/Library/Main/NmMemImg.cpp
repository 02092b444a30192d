// Software images: creation, views and release of MEMIMG records and their static colour
// formats.
#include "NmMemImg.h"

#include "NmBaseImage.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

struct MEMIMG_FORMAT_ROW
{
    int Bits;
    uint32_t Red, Green, Blue, Alpha;
};

// Colour types 0 and 1, by (alpha, palette); palette rows describe their palette entries.
constexpr MEMIMG_FORMAT_ROW kMaskFormats[2][2][2] = {
    {{{16, 0xF800, 0x07E0, 0x001F, 0}, {8, 0xF800, 0x07E0, 0x001F, 0}},
     {{32, 0xF800, 0x07E0, 0x001F, 0xFF0000}, {8, 0xF800, 0x07E0, 0x001F, 0xFF0000}}},
    {{{32, 0xFF0000, 0xFF00, 0xFF, 0}, {8, 0xFF0000, 0xFF00, 0xFF, 0}},
     {{32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {8, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}}},
};

COLORFORMAT SingleChannelFormat(int bytes)
{
    COLORFORMAT f = {};
    const int bits = bytes * 8;
    const uint32_t mask = bytes == 1 ? 0xFFu : 0xFFFFu;
    f.BytesPerPixel = uint8_t(bytes);
    f.BitsPerPixel = uint8_t(bits);
    f.RedWidth = f.GreenWidth = f.BlueWidth = f.AlphaWidth = uint8_t(bits);
    f.RedMask = f.GreenMask = f.BlueMask = f.AlphaMask = mask;
    return f;
}

struct MEMIMG_FORMATS
{
    COLORFORMAT Masks[2][2][2];     // colour types 0 and 1 by (alpha, palette)
    COLORFORMAT Singles[2];         // colour types 2 and 3

    MEMIMG_FORMATS()
    {
        for (int t = 0; t < 2; t++)
            for (int a = 0; a < 2; a++)
                for (int p = 0; p < 2; p++) {
                    const MEMIMG_FORMAT_ROW &r = kMaskFormats[t][a][p];
                    InitColorFormatFromMasks(&Masks[t][a][p], r.Bits, r.Red, r.Green, r.Blue, r.Alpha, 0, 0, 0);
                }
        Singles[0] = SingleChannelFormat(1);
        Singles[1] = SingleChannelFormat(2);
    }
};

int BytesPerPixel(int colorType, int palette, int alpha)
{
    if (palette)
        return 1;
    if (colorType == MEMIMG_COLOR_R5G6B5)
        return alpha ? 4 : 2;
    return colorType == MEMIMG_COLOR_X8R8G8B8 ? 4 : colorType == MEMIMG_COLOR_SINGLE8 ? 1 : 2;
}

// Single-channel types have neither palette nor alpha, and a palette image has no alpha.
void NormaliseKind(int colorType, int *usePalette, int *useAlpha)
{
    if (colorType >= MEMIMG_COLOR_SINGLE8)
        *usePalette = *useAlpha = 0;
    else if (*usePalette)
        *useAlpha = 0;
    *usePalette = *usePalette ? 1 : 0;
    *useAlpha = *useAlpha ? 1 : 0;
}

// The row pitch of a width x height image of `bytes` a pixel (pitch -1: rows rounded up to 16
// bytes), or -1 for an empty size, a pitch too small for a row, or an image past the engine's
// image limit. Settled in 64 bits, before anything is allocated.
int64_t FittingPitch(int width, int height, int pitch, int bytes)
{
    if (width < 1 || height < 1)
        return -1;
    const int64_t rowBytes = int64_t(bytes) * width;
    int64_t fullPitch = pitch;
    if (pitch == -1)
        fullPitch = (rowBytes + 15) / 16 * 16;
    else if (pitch < rowBytes)
        return -1;
    if (fullPitch * height > kBaseImageMaxBytes || (int64_t(width) + 5) * height > kBaseImageMaxBytes)
        return -1;
    return fullPitch;
}

// Frees a store's blocks (never a caller's pixel buffer) and the store itself.
void FreeStore(MEMIMG_STORE *store)
{
    if (!store->UserBuffer)
        NM_FREE(store->Buffer);
    NM_FREE(store->PremulBuffer);
    NM_FREE(store->RunTable);
    NM_FREE(store->Palette);
    NM_FREE(store);
}

}  // namespace

const COLORFORMAT *MemImg_GetColorFormat(int colorType, int alphaFlag, int paletteFlag)
{
    // Graphs convert on loader threads, so the first request may come from any of them: the
    // formats are built under the language's one-time initialisation.
    static const MEMIMG_FORMATS formats;
    if (colorType == MEMIMG_COLOR_R5G6B5 || colorType == MEMIMG_COLOR_X8R8G8B8)
        return &formats.Masks[colorType][alphaFlag ? 1 : 0][paletteFlag ? 1 : 0];
    if (colorType == MEMIMG_COLOR_SINGLE8 || colorType == MEMIMG_COLOR_SINGLE16)
        return &formats.Singles[colorType - MEMIMG_COLOR_SINGLE8];
    return nullptr;
}

int MemImg_SizeFits(int width, int height, int colorType, int usePalette, int useAlpha)
{
    if (colorType < MEMIMG_COLOR_R5G6B5 || colorType > MEMIMG_COLOR_SINGLE16)
        return 0;
    NormaliseKind(colorType, &usePalette, &useAlpha);
    return FittingPitch(width, height, -1, BytesPerPixel(colorType, usePalette, useAlpha)) >= 0 ? 1 : 0;
}

int MemImg_Create(MEMIMG *image, int width, int height, int pitch, uint32_t transparentColor, int colorType,
                  int usePalette, int useAlpha, int withPlanes, void *userBuffer)
{
    if (image->Marker == MEMIMG_MARKER)
        return -1;
    if (colorType < MEMIMG_COLOR_R5G6B5 || colorType > MEMIMG_COLOR_SINGLE16)
        return -1;
    NormaliseKind(colorType, &usePalette, &useAlpha);
    const int bytes = BytesPerPixel(colorType, usePalette, useAlpha);
    const int64_t rowBytes = int64_t(bytes) * width;
    const int64_t fullPitch = FittingPitch(width, height, pitch, bytes);
    if (fullPitch < 0)
        return -1;
    // The shift is for a pitch that is exactly the power of two the row size rounds up to.
    const int64_t wanted = pitch == -1 ? rowBytes : pitch;
    int64_t power = 1;
    int shift = 0;
    while (power < wanted) {
        power *= 2;
        shift++;
    }

    auto *store = static_cast<MEMIMG_STORE *>(NM_CALLOC(sizeof(MEMIMG_STORE)));
    if (store == nullptr)
        return -1;
    store->RefCount = 1;
    store->Width = width;
    store->Height = height;
    store->Pitch = int(fullPitch);
    store->PitchShift = fullPitch == power ? shift : -1;
    store->ColorFormat = MemImg_GetColorFormat(colorType, useAlpha, usePalette);
    store->UseTransparent = 1;
    store->TransparentColor = transparentColor;
    store->ColorType = colorType;
    store->UsePalette = usePalette;
    store->UseAlpha = useAlpha;
    // A failure frees what was taken, so that a refused record holds nothing to leak.
    auto fail = [store] {
        FreeStore(store);
        return -1;
    };
    if (usePalette) {
        auto *block = static_cast<uint8_t *>(NM_CALLOC(2048));
        if (block == nullptr)
            return fail();
        store->Palette = block;
        store->PaletteCopy = block + 1024;
    }
    const uint64_t planeBytes = uint64_t(fullPitch) * uint64_t(height);
    if (userBuffer != nullptr) {
        store->Buffer = static_cast<uint8_t *>(userBuffer);
        store->UserBuffer = 1;
    } else {
        store->Buffer = static_cast<uint8_t *>(NM_CALLOC(planeBytes));
        if (store->Buffer == nullptr)
            return fail();
    }
    if (withPlanes && useAlpha) {
        store->PremulBuffer = static_cast<uint8_t *>(NM_CALLOC(planeBytes));
        if (store->PremulBuffer == nullptr)
            return fail();
    }
    if (withPlanes && colorType != MEMIMG_COLOR_SINGLE8) {
        store->RunTable = static_cast<uint8_t *>(NM_CALLOC((uint64_t(width) + 5) * uint64_t(height)));
        if (store->RunTable == nullptr)
            return fail();
    }
    image->Store = store;
    image->Marker = MEMIMG_MARKER;
    image->Width = width;
    image->Height = height;
    image->Pixels = store->Buffer;
    image->PremulPixels = store->PremulBuffer;
    return 0;
}

int MemImg_CreateScreen(MEMIMG *image, int width, int height, int colorType)
{
    // Zeroing a record still set up would lose its store.
    if (image->Marker == MEMIMG_MARKER)
        return -1;
    *image = MEMIMG{};
    if (colorType == -1)
        colorType = MemImgDrawState.DefaultColorType;
    return MemImg_Create(image, width, height, -1, 0, colorType, 0, 0, 0, nullptr);
}

void MemImg_MakeSubView(MEMIMG *view, const MEMIMG *parent, int x, int y, int width, int height)
{
    if (!MemImg_IsValid(parent) || width < 1 || height < 1 || x < 0 || y < 0 ||
        int64_t(x) + width > parent->Width || int64_t(y) + height > parent->Height)
        return;
    MEMIMG_STORE *store = parent->Store;
    const size_t offset = size_t(y) * size_t(store->Pitch) + size_t(x) * store->ColorFormat->BytesPerPixel;
    uint8_t *pixels = parent->Pixels + offset;
    uint8_t *premul = store->PremulBuffer != nullptr ? parent->PremulPixels + offset : nullptr;
    // The new hold is taken before the old one is dropped, so that remaking a view of its own
    // store (or the parent record itself) never frees the store on the way.
    store->RefCount++;
    MemImg_Release(view);
    view->Marker = MEMIMG_MARKER;
    view->Width = width;
    view->Height = height;
    view->Pixels = pixels;
    view->PremulPixels = premul;
    view->Store = store;
}

void MemImg_Release(MEMIMG *image)
{
    if (image->Marker != MEMIMG_MARKER)
        return;
    MEMIMG_STORE *store = image->Store;
    if (store != nullptr && --store->RefCount == 0)
        FreeStore(store);
    image->Store = nullptr;
    image->Marker = 0;
}

int MemImg_IsValid(const MEMIMG *image)
{
    return image->Marker == MEMIMG_MARKER && image->Store != nullptr ? 1 : 0;
}

}  // namespace Nimbal
