// The mask screen's state, its handles, its growth and the brackets around draws. With a
// device the renderer's mask back end keeps the bytes in a texture and composites; in
// software rendering the copy-back is done here.
#include "NmMask.h"

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsHelpers.h"
#include "NmLog.h"
#include "NmMemory.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Nimbal {

MASK_SCREEN_STATE MaskScreenState;

namespace {

int CreateHandleData(HANDLE_HEADER *)
{
    return 0;
}

// The software image drawing lands in when the mask is not in the way: the draw-target
// graph's, else the software screen.
MEMIMG *RealSoftwareTarget()
{
    const int target = GraphicsDrawState.DrawTargets[0];
    if (target >= 0)
        if (GRAPH_DATA *graph = Graphics_Image_LookupGraph(target, 0))
            return &graph->Image;
    return &GraphicsScreenState.MainScreenImage;
}

// Right and bottom no less than left and top, every edge inside the draw area and, while a mask
// is in use, inside the mask: past a mask smaller than the target there is nothing to copy back
// through, so nothing is written there.
RECT NormaliseToDrawArea(const RECT &rect)
{
    RECT area = GraphicsDrawState.DrawArea;
    const MASK_SCREEN_STATE &m = MaskScreenState;
    if (m.Effective) {
        area.right = std::min(area.right, LONG(m.MaskWidth));
        area.bottom = std::min(area.bottom, LONG(m.MaskHeight));
    }
    RECT r = {rect.left, rect.top, std::max(rect.left, rect.right), std::max(rect.top, rect.bottom)};
    r.left = std::clamp(r.left, area.left, std::max(area.left, area.right));
    r.right = std::clamp(r.right, area.left, std::max(area.left, area.right));
    r.top = std::clamp(r.top, area.top, std::max(area.top, area.bottom));
    r.bottom = std::clamp(r.bottom, area.top, std::max(area.top, area.bottom));
    return r;
}

int PixelBytes(const MEMIMG &image)
{
    return image.Store != nullptr && image.Store->ColorFormat != nullptr ? image.Store->ColorFormat->BytesPerPixel : 0;
}

// Copies the pixels of the mask image that the mask lets through into the real target. The
// rectangle is cut to the mask and both images, and images of different pixel sizes are
// left alone, so that nothing is read or written outside them.
void CopyBackSoftware(const RECT &rect)
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    MEMIMG *target = RealSoftwareTarget();
    if (!m.MaskImageValid || m.MaskBuffer == nullptr || !MemImg_IsValid(target) || !MemImg_IsValid(&m.MaskImage))
        return;
    const int bytes = PixelBytes(*target);
    if ((bytes != 2 && bytes != 4) || PixelBytes(m.MaskImage) != bytes)
        return;
    const int right = std::min({int(rect.right), m.MaskWidth, target->Width, m.MaskImage.Width});
    const int bottom = std::min({int(rect.bottom), m.MaskHeight, target->Height, m.MaskImage.Height});
    const int left = std::max(0, int(rect.left)), top = std::max(0, int(rect.top));
    const int targetPitch = target->Store->Pitch, imagePitch = m.MaskImage.Store->Pitch;
    const bool passOnZero = m.Reverse != 1;
    for (int y = top; y < bottom; y++) {
        const uint8_t *mask = m.MaskBuffer + size_t(y) * size_t(m.MaskPitch);
        uint8_t *out = target->Pixels + size_t(y) * size_t(targetPitch);
        const uint8_t *in = m.MaskImage.Pixels + size_t(y) * size_t(imagePitch);
        for (int x = left; x < right; x++)
            if ((mask[x] == 0) == passOnZero)
                std::memcpy(out + size_t(x) * bytes, in + size_t(x) * bytes, size_t(bytes));
    }
    target->Store->PremulValid = 0;
    target->Store->RunTableValid = 0;
}

void PointSoftwareTarget()
{
    const MASK_SCREEN_STATE &m = MaskScreenState;
    GraphicsScreenState.SoftwareTarget = m.Effective && m.MaskImageValid ? &MaskScreenState.MaskImage
                                                                         : RealSoftwareTarget();
}

void ReleaseMaskImage()
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    if (m.MaskImageValid) {
        // Drawing must not be left pointing at an image that is gone.
        if (GraphicsScreenState.SoftwareTarget == &m.MaskImage)
            GraphicsScreenState.SoftwareTarget = RealSoftwareTarget();
        MemImg_Release(&m.MaskImage);
    }
    m.MaskImage = {};
    m.MaskImageValid = 0;
}

// What a growth sets aside, to put back when it fails.
struct MASK_PREVIOUS
{
    uint8_t *Buffer;
    int Pitch, Width, Height;
    MEMIMG Image;
    int ImageValid;
};

void RestorePrevious(MASK_PREVIOUS &old)
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    NM_FREE(m.MaskBuffer);
    ReleaseMaskImage();
    m.MaskBuffer = old.Buffer;
    m.MaskPitch = old.Pitch;
    m.MaskWidth = old.Width;
    m.MaskHeight = old.Height;
    m.MaskImage = old.Image;
    m.MaskImageValid = old.ImageValid;
    if (m.Effective && !Graphics_InHardwareMode())
        PointSoftwareTarget();
}

}  // namespace

int Mask_PitchForWidth(int width)
{
    return (width + 3) & ~3;
}

int Mask_InitModule()
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    if (m.Initialized)
        return -1;
    Handle_RegisterType(HANDLE_TYPE_MASK, int(sizeof(MASK_DATA)), kMaskMaxHandles, CreateHandleData,
                        Mask_FreeHandleData, nullptr, L"Mask");
    m.Initialized = 1;
    return 0;
}

int Mask_EndModule()
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    if (!m.Initialized)
        return -1;
    DestroyMaskScreen();
    Mask_DeleteAllHandles();
    m.Initialized = 0;
    Handle_UnregisterType(HANDLE_TYPE_MASK);
    return 0;
}

int Mask_DeleteAllHandles()
{
    if (!MaskScreenState.Initialized)
        return -1;
    return Handle_DeleteAll(HANDLE_TYPE_MASK, nullptr);
}

int Mask_FreeHandleData(HANDLE_HEADER *data)
{
    MASK_DATA *mask = reinterpret_cast<MASK_DATA *>(data);
    if (mask->Buffer != nullptr) {
        NM_FREE(mask->Buffer);
        mask->Buffer = nullptr;
    }
    return 0;
}

int DestroyMaskScreen()
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    if (!m.Initialized)
        return -1;
    if (m.UseRequested)
        EnableMaskScreen(0);
    NM_FREE(m.MaskBuffer);
    m.MaskBuffer = nullptr;
    ReleaseMaskImage();
    Mask_Backend_ReleaseSurfaces_Win();
    m.Created = 0;
    m.Effective = 0;
    return 0;
}

int IsMaskScreenInUse()
{
    return MaskScreenState.UseRequested;
}

int Mask_SetupScreen(int proceed, int width, int height)
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    if (!proceed)
        return 0;
    if (width < 1 || height < 1)
        return -1;
    const bool hardware = Graphics_InHardwareMode();
    bool grows = false;
    if (m.MaskBuffer != nullptr) {
        width = std::max(width, m.MaskWidth);
        height = std::max(height, m.MaskHeight);
        grows = width > m.MaskWidth || height > m.MaskHeight;
    }
    // The new buffer comes first, so that a failed allocation has changed nothing.
    uint8_t *buffer = nullptr;
    const int pitch = Mask_PitchForWidth(width);
    if (m.MaskBuffer == nullptr || grows) {
        buffer = static_cast<uint8_t *>(NM_CALLOC(uint64_t(pitch) * uint64_t(height)));
        if (buffer == nullptr)
            return -1;
    }
    MASK_PREVIOUS old = {};
    if (grows) {
        old = {m.MaskBuffer, m.MaskPitch, m.MaskWidth, m.MaskHeight, m.MaskImage, m.MaskImageValid};
        if (GraphicsScreenState.SoftwareTarget == &m.MaskImage)
            GraphicsScreenState.SoftwareTarget = RealSoftwareTarget();
        m.MaskImage = {};
        m.MaskImageValid = 0;
        if (hardware)
            Mask_Backend_CreateScreenStage0_Win();
    }
    if (buffer != nullptr) {
        m.MaskBuffer = buffer;
        m.MaskPitch = pitch;
    }
    m.MaskWidth = width;
    m.MaskHeight = height;

    if (!hardware) {
        if (!m.MaskImageValid) {
            // In the screen's pixel format, which the copies to and from it assume.
            const MEMIMG &screen = GraphicsScreenState.MainScreenImage;
            const int colorType = MemImg_IsValid(&screen) ? screen.Store->ColorType : -1;
            if (MemImg_CreateScreen(&m.MaskImage, width, height, colorType) < 0) {
                m.MaskImage = {};
                Log_AddUtf16(L"マスク用 MEMIMG の作成に失敗しました\n");
                if (grows)
                    RestorePrevious(old);
                return -1;
            }
            m.MaskImageValid = 1;
        }
    } else if (Mask_Backend_CreateScreenStage1_Win(width, height) < 0) {
        // A back end whose stage 1 fails after a stage 0 has put its previous surfaces back.
        if (grows)
            RestorePrevious(old);
        return -1;
    }
    if (!grows)
        return 0;

    for (int y = 0; y < old.Height; y++)
        std::memcpy(m.MaskBuffer + size_t(y) * size_t(m.MaskPitch), old.Buffer + size_t(y) * size_t(old.Pitch),
                    size_t(old.Width));
    if (!hardware) {
        // What was drawn survives the growth pixel for pixel.
        if (old.ImageValid) {
            MemImg_CopyRect(&m.MaskImage, &old.Image, nullptr, 0, 0);
            MemImg_Release(&old.Image);
        }
        if (m.Effective)
            PointSoftwareTarget();
    } else if (Mask_Backend_CreateScreenStage2_Win(old.Width, old.Height) < 0) {
        RestorePrevious(old);
        return -1;
    }
    NM_FREE(old.Buffer);
    return 0;
}

void Mask_FinishDeferredDraw()
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    if (!m.DeferredFinishPending)
        return;
    // Cleared first: the finish itself must not find it pending again.
    m.DeferredFinishPending = 0;
    if (m.Effective)
        Mask_FinishDraw(&GraphicsDrawState.DrawArea);
}

int EnableMaskScreen(int use)
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    if (!m.Initialized || m.MaskBuffer == nullptr)
        return -1;
    Mask_FinishDeferredDraw();
    m.UseRequested = use;
    m.Effective = use && m.Created ? 1 : 0;
    if (Graphics_InHardwareMode())
        Mask_Backend_SetMaskScreenOn_Win();
    else
        PointSoftwareTarget();
    if (m.ReapplyDrawArea) {
        const RECT area = GraphicsDrawState.DrawArea;
        SetDrawClipRect(area.left, area.top, area.right, area.bottom);
    }
    return 0;
}

int Mask_PrepareDraw(const RECT *rect)
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    Mask_FinishDeferredDraw();
    if (++m.NestCount > 1)
        return 0;
    const RECT r = NormaliseToDrawArea(*rect);
    if (Graphics_InHardwareMode()) {
        Mask_Backend_BeforeDraw_Win(&r);
    } else if (m.Effective && m.MaskImageValid) {
        MEMIMG *target = RealSoftwareTarget();
        if (r.right > r.left && r.bottom > r.top && MemImg_IsValid(target))
            MemImg_CopyRect(&m.MaskImage, target, &r, r.left, r.top);
    }
    return 0;
}

int Mask_FinishDraw(const RECT *rect)
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    // A finish without an open bracket must not leave the count below 0: every later bracket
    // would then be taken for an inner one.
    if (m.NestCount <= 0) {
        m.NestCount = 0;
        return 0;
    }
    if (--m.NestCount != 0)
        return 0;
    const RECT r = NormaliseToDrawArea(*rect);
    if (r.right <= r.left || r.bottom <= r.top)
        return 0;
    if (Graphics_InHardwareMode()) {
        Mask_Backend_AfterDraw_Win(&r);
        return 0;
    }
    if (m.Effective)
        CopyBackSoftware(r);
    return 0;
}

int Mask_ReleaseSurfaces()
{
    // The bytes stay: they are the program's, not the device's, and the restore uploads them.
    ReleaseMaskImage();
    Mask_Backend_ReleaseSurfaces_Win();
    return 0;
}

int Mask_RestoreSurfaces()
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    if (!m.Initialized)
        return -1;
    Mask_SetupScreen(m.Created, GraphicsDrawState.TargetWidth, GraphicsDrawState.TargetHeight);
    // The new device's mask texture starts empty: the bytes go up whole.
    if (m.Created && m.MaskBuffer != nullptr && Graphics_InHardwareMode())
        Mask_Backend_CreateScreenStage2_Win(m.MaskWidth, m.MaskHeight);
    if (m.UseRequested)
        EnableMaskScreen(1);
    return 0;
}

}  // namespace Nimbal
