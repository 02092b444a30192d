// The movies' video renderer: accepts eleven uncompressed video types and keeps the last frame
// for the movie update on the main thread, as XRGB and, with shaders, as YUV planes.
#include "NmUseCStrmBaseFilter.h"

#include <climits>
#include <cstring>

#include "NmGraphics.h"
#include "NmMemory.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

// {71771540-2017-11CF-AE26-0020AFD79767}
const CLSID kMovieRenderClassId = {0x71771540, 0x2017, 0x11cf, {0xae, 0x26, 0x00, 0x20, 0xaf, 0xd7, 0x97, 0x67}};

// Missing from the system headers: the FOURCC "NV11" in the standard FOURCC subtype form.
const GUID kMediaSubtypeNV11 = {0x3131564e, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

enum : int {
    kRgb24 = 0, kRgb32, kYv12, kNv12, kYuy2, kUyvy, kYvyu, kNv11, kRgb565, kRgb555, kRgb8, kSubtypeCount
};

using PlaneSplitter = int (*)(const uint8_t *, int, int, uint8_t *, uint8_t *);

// Per subtype: its identifier, bytes per pixel of an RGB frame (0 for YUV), its plane splitter,
// and the chroma plane's pairs per row and rows as right shifts of the width and height.
struct SUBTYPE_ROW
{
    const GUID *Subtype;
    int RgbBytes;
    PlaneSplitter ToPlanes;
    int UVWidthShift, UVHeightShift;
};

const SUBTYPE_ROW kSubtypes[kSubtypeCount] = {
    {&MEDIASUBTYPE_RGB24, 3, nullptr, 0, 0},
    {&MEDIASUBTYPE_RGB32, 4, nullptr, 0, 0},
    {&MEDIASUBTYPE_YV12, 0, YuvFrame_YV12ToPlanes, 1, 1},
    {&MEDIASUBTYPE_NV12, 0, YuvFrame_NV12ToPlanes, 1, 1},
    {&MEDIASUBTYPE_YUY2, 0, YuvFrame_YUY2ToPlanes, 1, 0},
    {&MEDIASUBTYPE_UYVY, 0, YuvFrame_UYVYToPlanes, 1, 0},
    {&MEDIASUBTYPE_YVYU, 0, YuvFrame_YVYUToPlanes, 1, 0},
    {&kMediaSubtypeNV11, 0, YuvFrame_NV11ToPlanes, 2, 0},
    {&MEDIASUBTYPE_RGB565, 2, nullptr, 0, 0},
    {&MEDIASUBTYPE_RGB555, 2, nullptr, 0, 0},
    {&MEDIASUBTYPE_RGB8, 1, nullptr, 0, 0},
};

// What a type's format block says, once it has been checked.
struct FRAME_LAYOUT
{
    int Index;
    int Width, Height;
    bool BottomUp;
    int64_t FramePitch;
    int64_t SampleBytes;  // what one sample of the type holds at least
    MOVIE_SAMPLE_PLANES Padded;  // the rows as a decoder pads them, when the type says so
};

int64_t AlignTo4(int64_t bytes)
{
    return (bytes + 3) & ~int64_t(3);
}

// A YUV sample's planes as the converters read them (rows one after another, nothing between)
// and as a decoder that starts every row on four bytes lays them out, the rows of each plane
// rounded up for a size the subsampling does not divide. Count 0: the type has no such layout.
void SamplePlanes(int index, int64_t w, int64_t h, MOVIE_SAMPLE_PLANES *packed, MOVIE_SAMPLE_PLANES *padded)
{
    *packed = {};
    *padded = {};
    const int64_t h2 = (h + 1) / 2, w2 = (w + 1) / 2;
    switch (index) {
    case kYv12:
        *packed = {3, {{w, h, w, h}, {w / 2, h / 2, w / 2, h / 2}, {w / 2, h / 2, w / 2, h / 2}}};
        *padded = {3, {{w, h, AlignTo4(w), h2 * 2}, {w / 2, h / 2, AlignTo4(w2), h2}, {w / 2, h / 2, AlignTo4(w2), h2}}};
        break;
    case kNv12:
        *packed = {2, {{w, h, w, h}, {w, h / 2, w, h / 2}}};
        *padded = {2, {{w, h, AlignTo4(w), h2 * 2}, {w, h / 2, AlignTo4(w2 * 2), h2}}};
        break;
    case kYuy2:
    case kUyvy:
    case kYvyu:
        *packed = {1, {{2 * w, h, 2 * w, h}}};
        *padded = {1, {{2 * w, h, AlignTo4(w2 * 4), h}}};
        break;
    default: break;
    }
}

int64_t PlanesBytes(const MOVIE_SAMPLE_PLANES &planes)
{
    int64_t bytes = 0;
    for (int i = 0; i < planes.Count; i++)
        bytes += planes.Plane[i].Pitch * planes.Plane[i].Rows;
    return bytes;
}

// The layout of a type, or a failure: E_POINTER, E_INVALIDARG for a format type other than
// VIDEOINFOHEADER (tested first), E_FAIL for anything else refused.
HRESULT ReadLayout(const AM_MEDIA_TYPE *type, FRAME_LAYOUT *layout)
{
    if (type == nullptr)
        return E_POINTER;
    if (!IsEqualGUID(type->formattype, FORMAT_VideoInfo))
        return E_INVALIDARG;
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Video))
        return E_FAIL;
    const int index = MovieRender_SubtypeIndex(type->subtype);
    if (index < 0 || type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return E_FAIL;
    // An 8-bit frame's colours are the 256 entries after the header.
    if (index == kRgb8 && type->cbFormat < sizeof(VIDEOINFOHEADER) + 256 * sizeof(RGBQUAD))
        return E_FAIL;
    const BITMAPINFOHEADER &header = reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat)->bmiHeader;
    const int64_t width = header.biWidth, height = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
    if (width <= 0 || height <= 0)
        return E_FAIL;
    const SUBTYPE_ROW &row = kSubtypes[index];
    layout->Index = index;
    layout->BottomUp = row.RgbBytes != 0 && header.biHeight >= 0;
    layout->FramePitch = row.RgbBytes != 0 ? (row.RgbBytes * width + 3) & ~int64_t(3) : 4 * width;
    const int64_t plane = width * height;
    switch (index) {
    case kYv12: layout->SampleBytes = plane + plane / 4 + (height / 2) * (width / 2); break;
    case kNv12: layout->SampleBytes = plane + (height / 2) * width; break;
    case kNv11: layout->SampleBytes = plane + height * (width / 2); break;
    case kYuy2:
    case kUyvy:
    case kYvyu: layout->SampleBytes = 2 * plane; break;
    default: layout->SampleBytes = layout->FramePitch * height; break;
    }
    // A decoder that starts each row of a plane on four bytes says so by the image size alone:
    // the rows are then read at that pitch (a 66-pixel I420 picture comes in 68-byte rows).
    MOVIE_SAMPLE_PLANES packed;
    SamplePlanes(index, width, height, &packed, &layout->Padded);
    const int64_t paddedBytes = PlanesBytes(layout->Padded);
    if (layout->Padded.Count == 0 || paddedBytes == PlanesBytes(packed) || header.biSizeImage != paddedBytes)
        layout->Padded.Count = 0;
    // Every buffer and sample size must stay within 32 bits.
    if (layout->FramePitch * height > INT_MAX || layout->SampleBytes > INT_MAX || paddedBytes > INT_MAX)
        return E_FAIL;
    layout->Width = int(width);
    layout->Height = int(height);
    return S_OK;
}

}  // namespace

void MovieRender_StudioPlanesToXrgb(const uint8_t *yPlane, int yPitch, const uint8_t *uvPlane, int uvPitch, int width,
                                    int height, int shiftX, int shiftY, BASEIMG *dest)
{
    if (shiftX == 1 && shiftY == 1) {
        BaseImage_Yuv420PlanesToXrgb(yPlane, yPitch, uvPlane, uvPitch, width, height, dest, 0);
        return;
    }
    // The pixels of whole chroma groups, as the splitters fill them; the rest keep their bytes.
    const int w = width >> shiftX << shiftX, h = height >> shiftY << shiftY;
    for (int y = 0; y < h; y++) {
        const uint8_t *luma = yPlane + size_t(y) * size_t(yPitch);
        const uint8_t *pairs = uvPlane + size_t(y >> shiftY) * size_t(uvPitch);
        uint8_t *out = static_cast<uint8_t *>(dest->Pixels) + size_t(y) * size_t(dest->Pitch);
        for (int x = 0; x < w; x++) {
            const uint8_t *pair = pairs + 2 * size_t(x >> shiftX);
            const int yt = YuvYTable[luma[x]];
            out[4 * x + 0] = YuvClampTable[((yt + YuvUToBTable[pair[0]]) >> 14) + 512];
            out[4 * x + 1] = YuvClampTable[((yt + YuvUToGTable[pair[0]] + YuvVToGTable[pair[1]]) >> 14) + 512];
            out[4 * x + 2] = YuvClampTable[((yt + YuvVToRTable[pair[1]]) >> 14) + 512];
            out[4 * x + 3] = 255;
        }
    }
}

void MovieRender_PackRows(const MOVIE_SAMPLE_PLANES &padded, const uint8_t *from, uint8_t *to, int64_t lumaBytes)
{
    uint8_t *out = to;
    for (int i = 0; i < padded.Count; i++) {
        const MOVIE_SAMPLE_PLANE &plane = padded.Plane[i];
        // YV12's second chroma plane starts a quarter of the luma plane after the first.
        if (i == 2 && lumaBytes >= 0)
            out = to + lumaBytes + lumaBytes / 4;
        for (int64_t row = 0; row < plane.Height; row++) {
            std::memcpy(out, from + row * plane.Pitch, size_t(plane.Bytes));
            out += plane.Bytes;
        }
        from += plane.Pitch * plane.Rows;
    }
}

int MovieRender_SubtypeIndex(const GUID &subtype)
{
    for (int i = 0; i < kSubtypeCount; i++)
        if (IsEqualGUID(subtype, *kSubtypes[i].Subtype))
            return i;
    return -1;
}

int (*N_CMovieRender::ShaderModel)() = GetShaderModelVersion;

N_CMovieRender::N_CMovieRender() : N_CBaseRenderer(kMovieRenderClassId)
{
    CritSection_Init(&FrameMutex);
}

N_CMovieRender::~N_CMovieRender()
{
    // The movie may still point at the buffers until it drops its reference: they go here only.
    FreeFrameBuffers();
    if (XrgbImage.Pixels != nullptr)
        FreeBaseImage(&XrgbImage);
    CritSection_Delete(&FrameMutex);
}

HRESULT N_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE *type)
{
    FRAME_LAYOUT layout;
    return ReadLayout(type, &layout);
}

HRESULT N_CMovieRender::SetMediaType(const AM_MEDIA_TYPE *type)
{
    FRAME_LAYOUT layout;
    const HRESULT hr = ReadLayout(type, &layout);
    if (hr != S_OK)
        return hr;
    const SUBTYPE_ROW &row = kSubtypes[layout.Index];
    NM_LOCK(&FrameMutex);
    SubtypeIndex = layout.Index;
    Width = layout.Width;
    Height = layout.Height;
    BottomUp = layout.BottomUp ? 1 : 0;
    FramePitch = int32_t(layout.FramePitch);
    SampleBytes = layout.SampleBytes;
    Padded = layout.Padded;
    if (XrgbImage.Pixels != nullptr)
        FreeBaseImage(&XrgbImage);
    std::memset(&XrgbImage, 0, sizeof XrgbImage);
    ConvertToXrgb = row.ToPlanes != nullptr ? 1 : 0;
    if (ConvertToXrgb) {
        NoPlanes = !PlanesWanted || ShaderModel() < 200 ? 1 : 0;
        YWidth = Width;
        YHeight = Height;
        YPitch = Width;
        UVWidth = Width >> row.UVWidthShift;
        UVHeight = Height >> row.UVHeightShift;
        // The rows as the splitters write them: one byte per pixel of the luma width, NV11 half.
        UVPitch = layout.Index == kNv11 ? Width / 2 : Width;
    } else {
        NoPlanes = 1;
        YWidth = YHeight = YPitch = UVWidth = UVHeight = UVPitch = 0;
    }
    if (layout.Index == kRgb8)
        std::memcpy(Palette, type->pbFormat + sizeof(VIDEOINFOHEADER), sizeof Palette);
    FreeFrameBuffers();
    AllocFrameBuffers();
    NewFrame = 0;
    MediaTypeSet = 1;
    NM_UNLOCK(&FrameMutex);
    return S_OK;
}

void N_CMovieRender::AllocFrameBuffers()
{
    if (!MediaTypeSet)
        return;
    if (ConvertToXrgb && XrgbImage.Pixels == nullptr && AllocBaseImageX8R8G8B8(Width, Height, &XrgbImage) != 0)
        std::memset(&XrgbImage, 0, sizeof XrgbImage);
    if (FrameBuffer == nullptr)
        FrameBuffer = static_cast<uint8_t *>(NM_ALLOC(size_t(FramePitch) * size_t(Height)));
    if (XrgbPlanes == nullptr && ConvertToXrgb)
        XrgbPlanes = static_cast<uint8_t *>(NM_ALLOC(size_t(YPitch) * size_t(YHeight) + size_t(UVPitch) * size_t(UVHeight)));
    if (PackedSample == nullptr && Padded.Count != 0)
        PackedSample = static_cast<uint8_t *>(NM_ALLOC(size_t(SampleBytes)));
    if (PlaneBuffer == nullptr && !NoPlanes && ConvertToXrgb) {
        const size_t yBytes = size_t(YPitch) * size_t(YHeight);
        PlaneBuffer = static_cast<uint8_t *>(NM_ALLOC(yBytes + size_t(UVPitch) * size_t(UVHeight)));
        UVPlaneStart = PlaneBuffer != nullptr ? PlaneBuffer + yBytes : nullptr;
    }
}

void N_CMovieRender::FreeFrameBuffers()
{
    if (FrameBuffer != nullptr)
        NM_FREE(FrameBuffer);
    if (PlaneBuffer != nullptr)
        NM_FREE(PlaneBuffer);
    if (PackedSample != nullptr)
        NM_FREE(PackedSample);
    if (XrgbPlanes != nullptr)
        NM_FREE(XrgbPlanes);
    XrgbPlanes = nullptr;
    FrameBuffer = nullptr;
    PlaneBuffer = nullptr;
    PackedSample = nullptr;
    UVPlaneStart = nullptr;
    // A new frame buffer holds no frame yet, whatever the old one held.
    FrameFilled = 0;
}

HRESULT N_CMovieRender::DoRenderSample(IMediaSample *sample)
{
    if (sample == nullptr)
        return E_POINTER;
    // A type carried by the sample replaces the agreed one from this sample on.
    AM_MEDIA_TYPE *changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
        const HRESULT hr = SetMediaType(changed);
        DShow_DeleteMediaType(changed);
        if (hr != S_OK)
            return hr;
    }
    BYTE *data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr)
        return E_FAIL;
    NM_LOCK(&FrameMutex);
    if (!MediaTypeSet || sample->GetActualDataLength() < (Padded.Count != 0 ? PlanesBytes(Padded) : SampleBytes)) {
        NM_UNLOCK(&FrameMutex);
        return E_FAIL;
    }
    AllocFrameBuffers();
    if (Padded.Count != 0) {
        // Padded rows are gathered into the converters' layout first.
        if (PackedSample == nullptr) {
            NM_UNLOCK(&FrameMutex);
            return S_OK;
        }
        MovieRender_PackRows(Padded, data, PackedSample, SubtypeIndex == kYv12 ? Width * Height : -1);
        data = PackedSample;
    }
    const SUBTYPE_ROW &row = kSubtypes[SubtypeIndex];
    if (FrameBuffer != nullptr && (PlaneBuffer == nullptr || !FrameFilled)) {
        const uint8_t *source = data;
        if (ConvertToXrgb && XrgbImage.Pixels != nullptr && XrgbPlanes != nullptr) {
            uint8_t *uv = XrgbPlanes + size_t(YPitch) * size_t(YHeight);
            row.ToPlanes(data, Width, Height, XrgbPlanes, uv);
            MovieRender_StudioPlanesToXrgb(XrgbPlanes, YPitch, uv, UVPitch, Width, Height, row.UVWidthShift,
                                           row.UVHeightShift, &XrgbImage);
            source = static_cast<const uint8_t *>(XrgbImage.Pixels);
        }
        if (!ConvertToXrgb || (XrgbImage.Pixels != nullptr && XrgbPlanes != nullptr)) {
            FrameFilled = 1;
            if (BottomUp) {
                for (int y = 0; y < Height; y++)
                    std::memcpy(FrameBuffer + size_t(Height - 1 - y) * size_t(FramePitch),
                                source + size_t(y) * size_t(FramePitch), size_t(FramePitch));
            } else if (ConvertToXrgb && XrgbImage.Pitch != FramePitch) {
                for (int y = 0; y < Height; y++)
                    std::memcpy(FrameBuffer + size_t(y) * size_t(FramePitch),
                                source + size_t(y) * size_t(XrgbImage.Pitch), size_t(FramePitch));
            } else {
                std::memcpy(FrameBuffer, source, size_t(FramePitch) * size_t(Height));
            }
            NewFrame = 1;
        }
    }
    if (PlaneBuffer != nullptr) {
        row.ToPlanes(data, YWidth, YHeight, PlaneBuffer, UVPlaneStart);
        NewFrame = 1;
    }
    NM_UNLOCK(&FrameMutex);
    return S_OK;
}

}  // namespace Nimbal
