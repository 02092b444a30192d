// The platform half of the base-image module: the imaging factory's lifetime, the loaders of
// the platform's own codecs, and the GDI work of the DIB conversions.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmPlatformCall.h"
#include "NmWinAPI.h"

#include <wincodec.h>

#include <cstdlib>

namespace Nimbal {

// The platform codecs, tried after the built-in loaders once the module has started.
extern const BaseImageLoader BaseImagePlatformLoaders[] = {BaseImage_LoadWic_Win, nullptr};

// Creates the imaging factory. If the entry point is absent or the call fails, the factory stays
// null and every WIC load then returns -1. Start still reports 0, so missing codecs never stop the
// module from starting.
int BaseImage_Initialize_Win()
{
    WinApi_EnsureLoaded();
    IWICImagingFactory *factory = nullptr;
    if (WinApi.CoCreateInstance && FAILED(WinApi.CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                                                  CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                                                  reinterpret_cast<void **>(&factory))))
        factory = nullptr;
    BaseImageState.ImagingFactory = factory;
    BaseImageState.PlatformLoadersLast = 1;
    return 0;
}

// Drops only the module's own reference. A decode still under way holds the reference it took at
// load, which its discard releases.
int BaseImage_Terminate_Win()
{
    if (BaseImageState.ImagingFactory)
        static_cast<IWICImagingFactory *>(BaseImageState.ImagingFactory)->Release();
    BaseImageState.ImagingFactory = nullptr;
    return 0;
}

namespace {

// Formats the codec's frames are copied in as they are; any other goes through a converter
// to 32-bit BGRA.
struct WicDirectFormat
{
    const GUID *Format;
    void (*Init)(COLORFORMAT *);
};

// A 32-bit layout built from masks on the three low bytes with the top byte left out, for the
// codec's 32bppRGB frames.
void InitRgbx32(COLORFORMAT *f)
{
    InitColorFormatFromMasks(f, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
}

// A frame whose pixel format matches a row is copied with that row's colour format. Any format not
// listed, such as an 8-bit indexed frame, goes through the converter to 32bppBGRA instead.
const WicDirectFormat kWicDirectFormats[] = {
    {&GUID_WICPixelFormat32bppBGRA, InitColorFormatA8R8G8B8},
    {&GUID_WICPixelFormat32bppRGBA, InitColorFormatA8B8G8R8},
    {&GUID_WICPixelFormat32bppBGR, InitColorFormatX8R8G8B8},
    {&GUID_WICPixelFormat32bppRGB, InitRgbx32},
    {&GUID_WICPixelFormat24bppBGR, InitColorFormatR8G8B8},
    {&GUID_WICPixelFormat24bppRGB, InitColorFormatB8G8R8},
};

}  // namespace

namespace {

// One decode by the imaging codecs under the platform decoder bound. The record holds its own
// copy of the file and a reference to the factory, and decodes into pixels of its own: a codec
// that never returns touches nothing of the load's.
struct WIC_DECODE_CALL
{
    PLATFORM_CALL Call;
    IWICImagingFactory *Factory;
    COLORFORMAT Format;
    UINT Width, Height;
    int64_t Pitch, Bytes;
    // Stays null until the decode succeeds as far as the copy, because the record comes from
    // calloc. It is freed by DiscardWicDecode.
    uint8_t *Pixels;  // the run-time's allocator
    uint32_t Size;
    // The record is allocated with Size extra bytes, so the copy of the file follows the header in
    // one block.
    uint8_t Data[1];  // Size bytes
};

// Each step in the chain runs only when every earlier one succeeded. A failure therefore leaves
// later interfaces null, and Result ends as -1.
void RunWicDecode(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<WIC_DECODE_CALL *>(call);
    IWICImagingFactory *factory = c->Factory;
    IWICStream *wicStream = nullptr;
    IWICBitmapDecoder *decoder = nullptr;
    IWICBitmapFrameDecode *frame = nullptr;
    IWICFormatConverter *converter = nullptr;
    WICPixelFormatGUID format = {};
    bool ok = SUCCEEDED(factory->CreateStream(&wicStream)) &&
              SUCCEEDED(wicStream->InitializeFromMemory(c->Data, DWORD(c->Size))) &&
              SUCCEEDED(factory->CreateDecoderFromStream(wicStream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                         &decoder)) &&
              SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&c->Width, &c->Height)) &&
              SUCCEEDED(frame->GetPixelFormat(&format));
    // Left null when the header steps failed or the format is not in the table.
    const WicDirectFormat *direct = nullptr;
    for (const WicDirectFormat &row : kWicDirectFormats)
        if (ok && IsEqualGUID(*row.Format, format))
            direct = &row;
    if (ok) {
        if (direct)
            direct->Init(&c->Format);
        else
            InitColorFormatA8R8G8B8(&c->Format);
    }
    // Rows are packed with no padding: a 100-pixel-wide 24-bit frame gives a pitch of 300. A
    // negative byte count from CheckedImageBytes, or a zero size, fails the decode before any
    // pixels are allocated.
    c->Pitch = int64_t(c->Width) * c->Format.BytesPerPixel;
    c->Bytes = CheckedImageBytes(c->Pitch, c->Height);
    ok = ok && c->Width > 0 && c->Height > 0 && c->Bytes >= 0 && DecodedSizeFits(c->Bytes, int64_t(c->Size));
    IWICBitmapSource *source = frame;
    // Only unlisted formats need the converter, and only if it reports that it can produce
    // 32bppBGRA. The converter then becomes the source of the copy.
    if (ok && !direct) {
        BOOL can = FALSE;
        ok = SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
             SUCCEEDED(converter->CanConvert(format, GUID_WICPixelFormat32bppBGRA, &can)) && can &&
             SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeErrorDiffusion,
                                             nullptr, 0.0, WICBitmapPaletteTypeMedianCut));
        source = converter;
    }
    if (ok) {
        c->Pixels = static_cast<uint8_t *>(std::malloc(size_t(c->Bytes)));
        ok = c->Pixels && SUCCEEDED(source->CopyPixels(nullptr, UINT(c->Pitch), UINT(c->Bytes), c->Pixels));
    }
    ReleaseCom(converter);
    ReleaseCom(frame);
    ReleaseCom(decoder);
    ReleaseCom(wicStream);
    // 0 only when the pixels were copied. The record keeps them either way for the loader or the
    // discard.
    call->Result = ok ? 0 : -1;
}

// Frees the malloc'd pixels and the record, and drops the factory reference taken at load. The
// record is its only owner, so nothing else frees these.
void DiscardWicDecode(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<WIC_DECODE_CALL *>(call);
    std::free(c->Pixels);
    ReleaseCom(c->Factory);
    std::free(c);
}

}  // namespace

// Serves memory streams only. The codec works on a private copy of the bytes, so nothing of the
// caller's stream is read while the platform call runs.
int BaseImage_LoadWic_Win(IMAGE_STREAM *stream, BASEIMG *image, int)
{
    auto *factory = static_cast<IWICImagingFactory *>(BaseImageState.ImagingFactory);
    // The codec reads the memory stream's bytes.
    if (!factory || stream->Ops.Read != File_MemStream_Read || !stream->Stream)
        return -1;
    const MEMORY_STREAM *memory = static_cast<const MEMORY_STREAM *>(stream->Stream);
    // Empty data is refused. Sizes above 32 bits are refused because the record's size and the
    // codec stream's length are 32-bit.
    if (!memory->Data || memory->Size == 0 || memory->Size > UINT32_MAX)
        return -1;
    auto *c = static_cast<WIC_DECODE_CALL *>(std::calloc(1, sizeof(WIC_DECODE_CALL) + size_t(memory->Size)));
    if (c == nullptr)
        return -1;
    c->Call.Run = RunWicDecode;
    c->Call.Discard = DiscardWicDecode;
    c->Factory = factory;
    // Paired with the release in DiscardWicDecode, so the factory outlives a terminate that comes
    // mid-decode.
    factory->AddRef();
    c->Size = uint32_t(memory->Size);
    MemCopy(c->Data, memory->Data, memory->Size);
    if (PlatformCall_Run(&c->Call, L"Windows Imaging Component (IWICImagingFactory::CreateDecoderFromStream)") != 0) {
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    // The image gets its own copy in the engine allocator. The record's malloc buffer leaves with
    // the record.
    uint8_t *pixels = c->Call.Result == 0 ? static_cast<uint8_t *>(NM_ALLOC(uint64_t(c->Bytes))) : nullptr;
    if (pixels == nullptr) {
        DiscardWicDecode(&c->Call);
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    MemCopy(pixels, c->Pixels, uint64_t(c->Bytes));
    image->Format = c->Format;
    image->Width = static_cast<int32_t>(c->Width);
    image->Height = static_cast<int32_t>(c->Height);
    image->Pitch = static_cast<int32_t>(c->Pitch);
    image->Pixels = pixels;
    DiscardWicDecode(&c->Call);
    return 0;
}

namespace {

// A top-down 24-bit DIB section of the size, selected into a new memory DC.
HBITMAP CreateSection24(int width, int height, HDC *dc, void **bits)
{
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof(h);
    h.biWidth = width;
    // A negative height makes the section top-down, so row 0 is the top of the picture.
    h.biHeight = -height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    *dc = WinApi.CreateCompatibleDC(nullptr);
    if (!*dc)
        return nullptr;
    HBITMAP section = WinApi.CreateDIBSection(*dc, reinterpret_cast<BITMAPINFO *>(&h), DIB_RGB_COLORS, bits,
                                              nullptr, 0);
    if (!section)
        WinApi.DeleteDC(*dc);
    return section;
}

// The number of palette entries a source header implies. For example, 4 bits with biClrUsed 0
// gives 16, biClrUsed 5 gives 5, and 24 bits gives 0.
uint32_t ColorTableEntries(const BITMAPINFOHEADER &h)
{
    if (h.biBitCount > 8)
        return 0;
    const uint32_t full = 1u << h.biBitCount;
    return h.biClrUsed != 0 && h.biClrUsed < full ? h.biClrUsed : full;
}

}  // namespace

// Any DIB the system can draw, as a top-down 24-bit image that owns its pixels; 1 or -1.
int BaseImage_DibToRgb24_Win(const BITMAPINFO *info, const void *bits, BASEIMG *out)
{
    WinApi_EnsureLoaded();
    const int width = info->bmiHeader.biWidth;
    const int height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    // Rows are padded to 4 bytes as DIB rows are: width 5 gives 15 bytes, rounded up to 16.
    const int64_t stride = (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
    if (width <= 0 || height <= 0 || CheckedImageBytes(stride, height) < 0)
        return -1;
    HDC dc = nullptr;
    void *sectionBits = nullptr;
    HBITMAP section = CreateSection24(width, height, &dc, &sectionBits);
    if (!section) {
        Log_AddUtf16(L"ＤＩＢの作成に失敗しました3\n");
        return -1;
    }
    HGDIOBJ old = WinApi.SelectObject(dc, section);
    // A layout the system cannot draw leaves the section blank: that is a failure, not a picture.
    const int drawn = WinApi.SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, bits, info, DIB_RGB_COLORS);
    int result = -1;
    if (drawn > 0) {
        out->Pixels = NM_ALLOC(static_cast<uint64_t>(stride * height));
        if (out->Pixels) {
            MemCopy(out->Pixels, sectionBits, static_cast<uint64_t>(stride * height));
            InitColorFormatR8G8B8(&out->Format);
            // The 24-bit format has no unused bits, so its unused field is cleared.
            out->Format.UnusedShift = out->Format.UnusedWidth = 0;
            out->Width = width;
            out->Height = height;
            out->Pitch = static_cast<int32_t>(stride);
            result = 1;
        } else {
            Log_AddUtf16(L"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        }
    }
    WinApi.SelectObject(dc, old);
    WinApi.DeleteObject(section);
    WinApi.DeleteDC(dc);
    return result;
}

HBITMAP CreateDIBGraph(const BITMAPINFO *info, const void *bits, int mirror, COLORFORMAT *colorFormat)
{
    WinApi_EnsureLoaded();
    const BITMAPINFOHEADER &src = info->bmiHeader;
    HDC dc = WinApi.CreateCompatibleDC(nullptr);
    if (!dc)
        return nullptr;
    // Masks are written for 16-bit targets, and for targets over 24 bits unless the source is
    // 24-bit.
    const bool bitFields = colorFormat && (colorFormat->BitsPerPixel == 16 ||
                                           (colorFormat->BitsPerPixel > 24 && src.biBitCount != 24));
    // 12 bytes hold the three masks. A palette source needs 4 bytes per entry, so 8 bits give 1024
    // and 1 bit gives 8.
    const uint64_t tableBytes = bitFields ? 12 : src.biBitCount <= 8 ? 4ull << src.biBitCount : 0;
    BITMAPINFO *header = static_cast<BITMAPINFO *>(NM_CALLOC(sizeof(BITMAPINFOHEADER) + tableBytes));
    if (!header) {
        Log_AddUtf16(L"メモリの確保に失敗しました in CreateDIBGraph \n");
        WinApi.DeleteDC(dc);
        return nullptr;
    }
    BITMAPINFOHEADER &h = header->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = src.biWidth;
    // The section is always top-down, whatever the source's row order.
    h.biHeight = src.biHeight < 0 ? src.biHeight : -src.biHeight;
    h.biPlanes = 1;
    if (bitFields) {
        const uint32_t masks[3] = {colorFormat->RedMask, colorFormat->GreenMask, colorFormat->BlueMask};
        h.biCompression = BI_BITFIELDS;
        MemCopy(header->bmiColors, masks, sizeof(masks));
        h.biBitCount = colorFormat->BitsPerPixel;
    } else if (colorFormat) {
        h.biCompression = BI_RGB;
        // A 32-bit target without masks is made 24-bit, and the caller's colour format is
        // rewritten to match.
        if (colorFormat->BitsPerPixel == 32) {
            InitColorFormatR8G8B8(colorFormat);
            h.biBitCount = 24;
        } else {
            h.biBitCount = colorFormat->BitsPerPixel;
        }
    } else if (src.biBitCount == 8) {
        h.biBitCount = 8;
        h.biCompression = src.biCompression;
    } else {
        h.biBitCount = 24;
        h.biCompression = BI_RGB;
    }
    // A palette section takes the source's colour table, as far as the source has one.
    if (!bitFields && h.biBitCount <= 8 && src.biBitCount <= 8) {
        const uint32_t room = static_cast<uint32_t>(tableBytes / 4);
        const uint32_t have = ColorTableEntries(src);
        MemCopy(header->bmiColors, info->bmiColors, 4ull * (have < room ? have : room));
    }
    void *sectionBits = nullptr;
    HBITMAP bitmap = WinApi.CreateDIBSection(dc, header, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    // The header is not needed once the section exists, so it is freed on every path.
    NM_FREE(header);
    if (!bitmap) {
        Log_AddUtf16(L"ＤＩＢの作成に失敗しました3\n");
        WinApi.DeleteDC(dc);
        return nullptr;
    }
    BITMAP described = {};
    // A section without a pixel pointer is treated as a failure and destroyed.
    WinApi.GetObjectA(bitmap, sizeof(described), &described);
    if (!described.bmBits) {
        Log_AddUtf16(L"ＤＩＢの作成に失敗しました2\n");
        WinApi.DeleteObject(bitmap);
        WinApi.DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ old = WinApi.SelectObject(dc, bitmap);
    const int width = src.biWidth, height = src.biHeight < 0 ? -src.biHeight : src.biHeight;
    // A negative source width mirrors left to right; the destination height is the row count
    // whatever the source's row order, so that nothing turns upside down.
    if (mirror)
        WinApi.StretchDIBits(dc, 0, 0, width, height, width - 1, 0, -width, height, bits, info, DIB_RGB_COLORS,
                             SRCCOPY);
    else
        WinApi.SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, bits, info, DIB_RGB_COLORS);
    WinApi.SelectObject(dc, old);
    // The bitmap is deselected before its DC goes, so it survives and is returned for the caller
    // to delete.
    WinApi.DeleteDC(dc);
    return bitmap;
}

// Loads the image as a DIB header and bits, builds the section from them, and frees both. Returns
// null when the load fails.
HBITMAP CreateDIBGraphFromSource(const wchar_t *path, const void *memImage, int64_t memSize, int fromMemory,
                                 int mirror, COLORFORMAT *colorFormat)
{
    IMGLOAD_PARAM param;
    BaseImage_InitLoadParam(&param, 0);
    BITMAPINFO *info = nullptr;
    void *bits = nullptr;
    if (LoadBaseImageFromSource(&param, path, memImage, memSize, fromMemory, 1, 0, 0, nullptr, &info, &bits) < 0)
        return nullptr;
    HBITMAP bitmap = CreateDIBGraph(info, bits, mirror, colorFormat);
    NM_FREE(bits);
    NM_FREE(info);
    return bitmap;
}

// The file-only form: no memory image, with mirroring and the colour format passed through.
HBITMAP CreateDIBGraphFromFile(const wchar_t *path, int mirror, COLORFORMAT *colorFormat)
{
    return CreateDIBGraphFromSource(path, nullptr, 0, 0, mirror, colorFormat);
}

}  // namespace Nimbal
