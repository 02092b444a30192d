// Software images: creation, views and release of MEMIMG records, their static colour
// formats, and the copy and fill operations the graphs use in software mode.
#include "NmMemImg.h"

#include "NmBaseImage.h"
#include "NmCRuntime.h"
#include "NmMemory.h"

namespace Nimbal {

int SoftImage_InitModule()
{
    return 0;
}

int SoftImage_EndModule()
{
    return 0;
}

int DeleteAllSoftImages()
{
    return 0;
}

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

int BytesPerPixel(int colorType, int palette, int alpha)
{
    if (palette)
        return 1;
    if (colorType == MEMIMG_COLOR_R5G6B5)
        return alpha ? 4 : 2;
    return colorType == MEMIMG_COLOR_X8R8G8B8 ? 4 : colorType == MEMIMG_COLOR_SINGLE8 ? 1 : 2;
}

}  // namespace

const COLORFORMAT *MemImg_GetColorFormat(int colorType, int alphaFlag, int paletteFlag)
{
    static COLORFORMAT masks[2][2][2];
    static COLORFORMAT singles[2];
    static bool built = false;
    if (!built) {
        for (int t = 0; t < 2; t++)
            for (int a = 0; a < 2; a++)
                for (int p = 0; p < 2; p++) {
                    const MEMIMG_FORMAT_ROW &r = kMaskFormats[t][a][p];
                    InitColorFormatFromMasks(&masks[t][a][p], r.Bits, r.Red, r.Green, r.Blue, r.Alpha, 0, 0, 0);
                }
        singles[0] = SingleChannelFormat(1);
        singles[1] = SingleChannelFormat(2);
        built = true;
    }
    if (colorType == MEMIMG_COLOR_R5G6B5 || colorType == MEMIMG_COLOR_X8R8G8B8)
        return &masks[colorType][alphaFlag ? 1 : 0][paletteFlag ? 1 : 0];
    if (colorType == MEMIMG_COLOR_SINGLE8 || colorType == MEMIMG_COLOR_SINGLE16)
        return &singles[colorType - MEMIMG_COLOR_SINGLE8];
    return nullptr;
}

int MemImg_Create(MEMIMG *image, int width, int height, int pitch, uint32_t transparentColor, int colorType,
                  int usePalette, int useAlpha, int withPlanes, void *userBuffer)
{
    if (image->Marker == MEMIMG_MARKER)
        return -1;
    // The premultiplied plane and the run table belong to the software draws, not built yet.
    if (withPlanes || width < 0 || height < 0 || colorType < MEMIMG_COLOR_R5G6B5 || colorType > MEMIMG_COLOR_SINGLE16)
        return -1;
    const bool newStore = image->Store == nullptr;
    if (newStore) {
        image->Store = static_cast<MEMIMG_STORE *>(NM_CALLOC(sizeof(MEMIMG_STORE)));
        if (image->Store == nullptr)
            return -1;
    }
    // A failure gives back the store it made, so that nothing outlives a failed creation.
    auto fail = [&]() {
        NM_FREE(image->Store->Palette);
        image->Store->Palette = nullptr;
        if (newStore) {
            NM_FREE(image->Store);
            image->Store = nullptr;
        }
        return -1;
    };
    MEMIMG_STORE *store = image->Store;
    if (colorType >= MEMIMG_COLOR_SINGLE8)
        usePalette = useAlpha = 0;
    else if (usePalette)
        useAlpha = 0;
    store->RefCount = 1;
    store->Width = width;
    store->Height = height;
    store->UseTransparent = 1;
    store->TransparentColor = transparentColor;
    store->ColorType = colorType;
    store->UsePalette = usePalette ? 1 : 0;
    store->UseAlpha = useAlpha ? 1 : 0;
    store->PremulValid = 0;
    store->RunTableValid = 0;
    store->Palette = store->PaletteCopy = nullptr;
    if (store->UsePalette) {
        auto *block = static_cast<uint8_t *>(NM_CALLOC(2048));
        if (block == nullptr)
            return fail();
        store->Palette = block;
        store->PaletteCopy = block + 1024;
    }
    const int bytes = BytesPerPixel(colorType, store->UsePalette, store->UseAlpha);
    const int rowBytes = pitch == -1 ? bytes * width : pitch;
    store->Pitch = pitch == -1 ? (rowBytes + 15) / 16 * 16 : pitch;
    int power = 1, shift = 0;
    while (power < rowBytes) {
        power *= 2;
        shift++;
    }
    store->PitchShift = store->Pitch == power ? shift : -1;
    store->ColorFormat = MemImg_GetColorFormat(colorType, store->UseAlpha, store->UsePalette);
    if (userBuffer != nullptr) {
        store->Buffer = static_cast<uint8_t *>(userBuffer);
        store->UserBuffer = 1;
    } else {
        store->Buffer = static_cast<uint8_t *>(NM_ALLOC(uint64_t(store->Pitch) * uint64_t(height) + 1));
        store->UserBuffer = 0;
        if (store->Buffer == nullptr)
            return fail();
    }
    image->Marker = MEMIMG_MARKER;
    image->Width = width;
    image->Height = height;
    image->Pixels = store->Buffer;
    image->PremulPixels = store->PremulBuffer;
    return 0;
}

void MemImg_MakeSubView(MEMIMG *view, const MEMIMG *parent, int x, int y, int width, int height)
{
    if (x < 0 || y < 0 || x + width > parent->Width || y + height > parent->Height)
        return;
    MEMIMG_STORE *store = parent->Store;
    const int offset = y * store->Pitch + x * store->ColorFormat->BytesPerPixel;
    view->Width = width;
    view->Height = height;
    view->Marker = MEMIMG_MARKER;
    view->Pixels = parent->Pixels + offset;
    view->PremulPixels = store->PremulBuffer != nullptr ? parent->PremulPixels + offset : nullptr;
    view->Store = store;
    store->RefCount++;
}

void MemImg_Release(MEMIMG *image)
{
    if (image->Marker != MEMIMG_MARKER)
        return;
    MEMIMG_STORE *store = image->Store;
    if (--store->RefCount == 0) {
        if (!store->UserBuffer)
            NM_FREE(store->Buffer);
        NM_FREE(store->PremulBuffer);
        NM_FREE(store->RunTable);
        NM_FREE(store->Palette);
        NM_FREE(store);
    }
    image->Store = nullptr;
    image->Marker = 0;
}

int MemImg_IsValid(const MEMIMG *image)
{
    return image->Marker == MEMIMG_MARKER && image->Store != nullptr ? 1 : 0;
}

int MemImg_CopyFromBaseImage(const BASEIMG *source, const BASEIMG *alphaSource, MEMIMG *dest, int srcX, int srcY,
                             int width, int height, int destX, int destY, int transFlag)
{
    MEMIMG_STORE *store = dest->Store;
    const RECT rect = {srcX, srcY, srcX + width, srcY + height};
    const POINT point = {destX, destY};
    if (store->ColorType >= MEMIMG_COLOR_SINGLE8) {
        // Single channels take the source's red as their value.
        ConvertBlitPixelRect(dest->Pixels, store->Pitch, store->ColorFormat, source->Pixels, source->Pitch,
                             &source->Format, nullptr, 0, nullptr, point, &rect, 0, 0, 0, 0, 1, 1, 0, 0);
    } else {
        const int result = ConvertBlitPixelRect(
            dest->Pixels, store->Pitch, store->ColorFormat, source->Pixels, source->Pitch, &source->Format,
            alphaSource != nullptr ? alphaSource->Pixels : nullptr, alphaSource != nullptr ? alphaSource->Pitch : 0,
            alphaSource != nullptr ? &alphaSource->Format : nullptr, point, &rect, 0, transFlag,
            store->TransparentColor, 0, 0, 0, 0, 0);
        if (result < 0)
            return result;
        if (store->UsePalette) {
            if (alphaSource == nullptr)
                store->PaletteCount = result + 1;
            for (int i = 0; i < 256; i++) {
                const uint8_t *e = source->Format.Palette[i];   // blue, green, red, alpha
                if (store->ColorType == MEMIMG_COLOR_X8R8G8B8)
                    static_cast<uint32_t *>(store->Palette)[i] = uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
                else
                    static_cast<uint16_t *>(store->Palette)[i] =
                        uint16_t((e[2] & 0xF8) << 8 | (e[1] & 0xFC) << 3 | e[0] >> 3);
            }
            MemCopy(store->PaletteCopy, store->Palette, store->ColorType == MEMIMG_COLOR_X8R8G8B8 ? 1024 : 512);
        }
        if (!store->UseAlpha)
            store->UseTransparent = transFlag ? 1 : 0;
    }
    store->PremulValid = 0;
    store->RunTableValid = 0;
    return 0;
}

int MemImg_CopyRect(MEMIMG *dest, const MEMIMG *source, const RECT *srcRect, int destX, int destY)
{
    const RECT whole = {0, 0, source->Width, source->Height};
    const POINT point = {destX, destY};
    return ConvertBlitPixelRect(dest->Pixels, dest->Store->Pitch, dest->Store->ColorFormat, source->Pixels,
                                source->Store->Pitch, source->Store->ColorFormat, nullptr, 0, nullptr, point,
                                srcRect != nullptr ? srcRect : &whole, 0, 0, 0, 0, 0, 0, 0, 0);
}

void MemImg_Fill(MEMIMG *image, const RECT *rect, uint32_t value)
{
    int left = 0, top = 0, right = image->Width, bottom = image->Height;
    if (rect != nullptr) {
        auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
        left = clamp(rect->left, image->Width);
        top = clamp(rect->top, image->Height);
        right = clamp(rect->right > rect->left ? rect->right : rect->left, image->Width);
        bottom = clamp(rect->bottom > rect->top ? rect->bottom : rect->top, image->Height);
    }
    if (right <= left || bottom <= top)
        return;
    const int bytes = image->Store->ColorFormat->BytesPerPixel;
    for (int y = top; y < bottom; y++) {
        uint8_t *row = image->Pixels + size_t(y) * size_t(image->Store->Pitch);
        for (int x = left; x < right; x++) {
            if (bytes == 1)
                row[x] = uint8_t(value);
            else if (bytes == 2)
                reinterpret_cast<uint16_t *>(row)[x] = uint16_t(value);
            else if (bytes == 4)
                reinterpret_cast<uint32_t *>(row)[x] = value;
        }
    }
}

namespace {
int DefaultColorType = MEMIMG_COLOR_R5G6B5;
}

int MemImg_SetDefaultColorType(int colorType)
{
    DefaultColorType = colorType;
    return 0;
}

int MemImg_GetDefaultColorType()
{
    return DefaultColorType;
}

MEMIMG_DRAW_SETTINGS MemImgDrawSettings;

int MemImg_InitTables()
{
    MemImgDrawSettings.TablesReady = 1;
    return 0;
}

int MemImg_SetBlend(int mode, int param)
{
    MemImgDrawSettings.BlendMode = mode;
    MemImgDrawSettings.BlendParam = param;
    return 0;
}

int MemImg_SetBright(uint32_t tint)
{
    MemImgDrawSettings.Bright = tint & 0xFFFFFF;
    return 0;
}

int MemImg_SetBlendImageParams(int border, int range)
{
    MemImgDrawSettings.BlendImageBorder = border;
    MemImgDrawSettings.BlendImageRange = range;
    return 0;
}

int MemImg_SetBlendImage(const MEMIMG *image)
{
    MemImgDrawSettings.BlendImage = image;
    return 0;
}

int MemImg_CreateScreen(MEMIMG *image, int width, int height, int bits32)
{
    return MemImg_Create(image, width, height, -1, 0, bits32 ? MEMIMG_COLOR_X8R8G8B8 : MEMIMG_COLOR_R5G6B5, 0, 0, 0,
                         nullptr);
}

}  // namespace Nimbal
