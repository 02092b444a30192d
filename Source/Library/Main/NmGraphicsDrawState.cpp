// Draw state: the settings every draw reads, their setters, the 2D/3D switch, the blend mode 3
// emulation, the snapshot the image filters take, and the defaults of every graphics start.
//
// The setters compare first and return at once when nothing changes. A setting that changes
// how queued vertices look sends the batch (and a deferred model draw) before it is stored.
#include "NmGraphics.h"

#include "NmCRuntime.h"
#include "NmGraphicsHelpers.h"
#include "NmMask.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include <cstdarg>

namespace Nimbal {

namespace {

// Blend mode and parameter without the comparison and the renderer's re-derivation.
void StoreBlend(int mode, int param)
{
    Window_WaitWhileInactive();
    // Only a changed mode raises SettingsChanged. The parameter is stored and forwarded on every
    // call, so a change to the parameter alone still reaches both renderers.
    if (GraphicsDrawState.BlendMode != mode) {
        GraphicsDrawState.BlendMode = mode;
        GraphicsDrawState.SettingsChanged = 1;
    }
    // The clamped value, not the caller's, is what the record keeps and both renderers receive.
    GraphicsDrawState.BlendParam = Clamp255(param);
    // The software rasteriser's copy is set in either mode. Only the hardware renderer's call
    // depends on the current mode.
    MemImg_SetBlend(mode, GraphicsDrawState.BlendParam);
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetBlendMode_Win(mode, GraphicsDrawState.BlendParam);
}

// Sends a packed 0xRRGGBB tint to whichever renderer is active without touching
// GraphicsDrawState.Tint. Callers keep the record themselves.
void ForwardTint(uint32_t tint)
{
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetDrawTintPacked_Win(tint);
    else
        MemImg_SetBright(tint);
}

// One pass of the blend mode 3 emulation: invert the affected rectangle with a white fill in
// mode 3, then leave the record in nextMode with the caller's parameter.
void EmulatedBlendPass(const RECT *rect, int nextMode)
{
    // Each pass draws a white fill over the rectangle in mode 3 at full parameter, with the tint
    // forced to white so the fill is not tinted. It then restores the tint and moves the record to
    // nextMode with the caller's parameter.
    const uint32_t white = MakeScreenColor(255, 255, 255);
    const uint32_t tint = GraphicsDrawState.Tint;
    const int param = GraphicsDrawState.BlendParam;
    // The tint is saved and cleared only when it is not already white. The same test restores it
    // after the fill.
    if (tint != 0xFFFFFF) {
        GraphicsDrawState.Tint = 0xFFFFFF;
        ForwardTint(0xFFFFFF);
    }
    // This is skipped when the record already holds mode 3 at 255. For example, a pre-pass with
    // the caller's parameter at 255 goes straight to the fill.
    if (GraphicsDrawState.BlendMode != 3 || param != 255)
        StoreBlend(3, 255);
    Graphics_Backend_DrawFilledRect_Win(rect->left, rect->top, rect->right, rect->bottom, white);
    if (tint != 0xFFFFFF) {
        GraphicsDrawState.Tint = tint;
        ForwardTint(tint);
    }
    // The pre-pass passes 5, so the caller's draw runs in mode 5. The post-pass passes 3, putting
    // the record back to the mode the caller set. SetBlendMode compares against the (3, 255) just
    // stored, so a parameter of 255 changes nothing further here.
    SetBlendMode(nextMode, param);
}

void SetIdentity(MAT4D *matrix)
{
    Mat4DIdentity(matrix);
}

}  // namespace

// Sends queued vertices to the backend, then any pending deferred model draw. Setters call this
// before storing a setting that would change how already-queued vertices look.
void Graphics_DrawState_Flush()
{
    Graphics_Backend_FlushVertices_Win(0);
    if (NMD_IsDrawDeferred())
        NMD_FlushDeferredDraw();
}

// ---- Public setters -------------------------------------------------------------------------

int SetBlendMode(int mode, int param)
{
    // The parameter is compared unclamped, so (1, 300) twice forwards twice.
    if (GraphicsDrawState.BlendMode == mode && GraphicsDrawState.BlendParam == param)
        return 0;
    StoreBlend(mode, param);
    return 0;
}

// A null pointer is skipped, so a caller can ask for either value alone.
int GetBlendMode(int *mode, int *param)
{
    if (mode != nullptr)
        *mode = GraphicsDrawState.BlendMode;
    if (param != nullptr)
        *param = GraphicsDrawState.BlendParam;
    return 0;
}

// The caller's raw values are compared with the stored bytes, so an out-of-range request such as
// 300 never matches and re-forwards on every call. No flush is made here, unlike the additive
// colour.
int SetDrawTint(int red, int green, int blue)
{
    const uint32_t tint = GraphicsDrawState.Tint;
    if (int(tint >> 16 & 0xFF) == red && int(tint >> 8 & 0xFF) == green && int(tint & 0xFF) == blue)
        return 0;
    // Packed as 0xRRGGBB: (255, 128, 0) is stored as 0xFF8000.
    GraphicsDrawState.Tint = uint32_t(Clamp255(red)) << 16 | uint32_t(Clamp255(green)) << 8 | uint32_t(Clamp255(blue));
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetDrawTint_Win(Clamp255(red), Clamp255(green), Clamp255(blue));
    else
        MemImg_SetBright(GraphicsDrawState.Tint);
    return 0;
}

// The ints are stored unclamped and compared as given. In software mode they are only recorded; no
// software rasteriser call is made.
int SetAdditiveColor(int red, int green, int blue)
{
    int *stored = GraphicsDrawState.AddedColor;
    if (stored[0] == red && stored[1] == green && stored[2] == blue)
        return 0;
    // A flush comes before the store because queued vertices would otherwise be drawn with the new
    // colour.
    Graphics_DrawState_Flush();
    const int values[3] = {red, green, blue};
    for (int i = 0; i < 3; i++) {
        stored[i] = values[i];
        // The float copy is the value over 255: 255 gives 1.0 and 128 about 0.502.
        GraphicsDrawState.AddedColorF[i] = float(values[i]) / 255.0f;
    }
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetAddedColor_Win(red, green, blue);
    return 0;
}

int GetAdditiveColor(int *red, int *green, int *blue)
{
    if (red != nullptr)
        *red = GraphicsDrawState.AddedColor[0];
    if (green != nullptr)
        *green = GraphicsDrawState.AddedColor[1];
    if (blue != nullptr)
        *blue = GraphicsDrawState.AddedColor[2];
    return 0;
}

// The mode is stored as given but the reference is clamped. Because the comparison uses the
// unclamped reference, an out-of-range reference never matches.
int SetAlphaTest(int mode, int reference)
{
    if (GraphicsDrawState.AlphaTestMode == mode && GraphicsDrawState.AlphaTestRef == reference)
        return 0;
    Window_WaitWhileInactive();
    GraphicsDrawState.AlphaTestMode = mode;
    GraphicsDrawState.SettingsChanged = 1;
    GraphicsDrawState.AlphaTestRef = Clamp255(reference);
    // The renderer re-derives its whole blend state, the alpha test with it, from the record.
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetBlendMode_Win(GraphicsDrawState.BlendMode, GraphicsDrawState.BlendParam);
    return 0;
}

// Unlike the wrap modes and fog, a filter change does not flush queued vertices first.
int SetTextureFilterMode(int mode)
{
    if (GraphicsDrawState.FilterMode == mode)
        return 0;
    GraphicsDrawState.FilterMode = mode;
    GraphicsDrawState.SettingsChanged = 1;
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetTextureFilterMode_Win(mode);
    return 0;
}

// Stage -1 sets every sampler stage. All stages are compared first, so nothing is flushed or
// forwarded when each one already matches.
int SetTextureWrapModes(int modeU, int modeV, int stage)
{
    int *u = GraphicsDrawState.AddressU, *v = GraphicsDrawState.AddressV;
    if (stage == -1) {
        bool same = true;
        for (int i = 0; i < kSamplerStages; i++)
            same = same && u[i] == modeU && v[i] == modeV;
        if (same)
            return 0;
        Graphics_DrawState_Flush();
        for (int i = 0; i < kSamplerStages; i++) {
            u[i] = modeU;
            v[i] = modeV;
        }
    } else {
        // Any other stage outside the sixteen, below as above, is refused alike.
        if (stage < 0 || stage >= kSamplerStages)
            return 0;
        if (u[stage] == modeU && v[stage] == modeV)
            return 0;
        Graphics_DrawState_Flush();
        u[stage] = modeU;
        v[stage] = modeV;
    }
    // Both paths raise SettingsChanged. The backend receives the caller's stage, -1 included.
    GraphicsDrawState.SettingsChanged = 1;
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetTextureAddressUV_Win(modeU, modeV, stage);
    return 0;
}

// The switch is compared as given, so 1 and 2 count as different values and both flush.
int EnableFog(int on)
{
    if (GraphicsDrawState.FogOn == on)
        return 0;
    Graphics_DrawState_Flush();
    GraphicsDrawState.FogOn = on;
    GraphicsDrawState.SettingsChanged = 1;
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetFogOn_Win(on);
    return 0;
}

// Only the record and SettingsChanged change; no backend call is made here.
int EnableDepthBuffer(int on)
{
    if (GraphicsDrawState.Depth3D.TestOn == on)
        return 0;
    Graphics_DrawState_Flush();
    GraphicsDrawState.Depth3D.TestOn = on;
    GraphicsDrawState.SettingsChanged = 1;
    return 0;
}

int GetFloatCoordMode()
{
    return GraphicsScreenState.FloatCoordMode;
}

// ---- Blend graph ----------------------------------------------------------------------------

int Graphics_DrawState_SetBlendImageParams(int handle, int type, const int *params)
{
    GRAPH_DATA *graph = nullptr;
    // A handle of 0 or below clears the blend graph to -1. A failed lookup returns -1 and leaves
    // BlendGraph as it was.
    if (handle > 0) {
        // The lookup completes a pending load first.
        graph = Graphics_Image_LookupGraph(handle, 0);
        if (graph == nullptr)
            return -1;
        GraphicsDrawState.BlendGraph = handle;
    } else {
        GraphicsDrawState.BlendGraph = -1;
    }
    Window_WaitWhileInactive();
    // The block carries each type's parameters to the renderer. Type 2, or no graph, leaves both
    // entries at zero. The type is stored only when a graph was found.
    int block[2] = {0, 0};
    if (graph != nullptr) {
        GraphicsDrawState.BlendGraphType = type;
        if (type == 0) {
            GraphicsDrawState.BlendFadeRatio = Clamp255(params[0]);
            block[0] = GraphicsDrawState.BlendFadeRatio;
        } else if (type == 1) {
            GraphicsDrawState.BlendBorder = Clamp255(params[0]);
            GraphicsDrawState.BlendRange = Clamp255(params[1]);
            block[0] = GraphicsDrawState.BlendBorder;
            block[1] = GraphicsDrawState.BlendRange;
            // Only type 1's border and range go to the software rasteriser. Type 0's fade ratio
            // travels only in the hardware block.
            if (!Graphics_InHardwareMode())
                MemImg_SetBlendImageParams(block[0], block[1]);
        }
    }
    // Software drawing gets the graph's texture-set image, or null when there is no graph or it
    // has no texture set.
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetBlendGraph_Win(graph, type, block);
    else
        MemImg_SetBlendImage(graph != nullptr && graph->TexSet != nullptr ? &graph->TexSet->Image : nullptr);
    return 0;
}

int SetDrawBlendImage(int handle, int type, ...)
{
    // Checking the type first keeps the index into kParamCounts inside the table. Exactly that
    // many int arguments are read.
    if (type < 0 || type > 2)
        return -1;
    // Type 0 takes its cross-fade parameter, type 1 its border and range, type 2 nothing.
    static const int kParamCounts[3] = {1, 2, 0};
    int params[2] = {0, 0};
    va_list list;
    va_start(list, type);
    for (int i = 0; i < kParamCounts[type]; i++)
        params[i] = va_arg(list, int);
    va_end(list);
    return Graphics_DrawState_SetBlendImageParams(handle, type, params);
}

int SetDrawBlendImageType1(int handle, int border, int range)
{
    return SetDrawBlendImage(handle, 1, border, range);
}

// ---- 2D and 3D ------------------------------------------------------------------------------

void Graphics_DrawState_SetTextureMatrix(int enable, const MAT4F *matrix, int stage)
{
    // The matrix is loaded directly, and the flags are cleared. The next Enter3D therefore loads
    // the stored texture transform again over this one.
    Graphics_Backend_SetTextureTransform_Win(enable, matrix, stage);
    GraphicsTransformState.TextureTransformLoaded = 0;
    GraphicsTransformState.Is3DCurrent = 0;
}

void Graphics_DrawState_Enter2D()
{
    // This does nothing in software mode or when 2D is already current. Clearing ProjectionLoaded
    // makes the next Enter3D load the 3D projection again.
    if (!Graphics_InHardwareMode() || GraphicsDrawState.Is2DCurrent)
        return;
    // A flush is needed because the projection about to change would otherwise apply to vertices
    // queued under the old one.
    Graphics_DrawState_Flush();
    GraphicsDrawState.Is2DCurrent = 1;
    GraphicsTransformState.Is3DCurrent = 0;
    GraphicsTransformState.ProjectionLoaded = 0;
    Graphics_Backend_SetProjectionTransform_Win(&GraphicsTransformState.Projection2D);
}

void Graphics_DrawState_Enter3D(int skipWorld)
{
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    // Only matrices marked as not loaded are sent. The flush and the 2D flag change happen only
    // when the projection is reloaded.
    if (t.Is3DCurrent || !Graphics_InHardwareMode())
        return;
    // With skipWorld set and the world not yet loaded, the world matrix is left out.
    if (!t.WorldLoaded && !skipWorld) {
        Graphics_Backend_DeviceSetWorldMatrix_Win(&t.WorldF);
        t.WorldLoaded = 1;
    }
    if (!t.ViewLoaded) {
        Graphics_Backend_DeviceSetViewMatrix_Win(&t.ViewF);
        t.ViewLoaded = 1;
    }
    if (!t.ProjectionLoaded) {
        Graphics_DrawState_Flush();
        GraphicsDrawState.Is2DCurrent = 0;
        t.ProjectionLoaded = 1;
        Graphics_Backend_SetProjectionTransform_Win(&t.ProjectionF);
    }
    if (!t.TextureTransformLoaded) {
        Graphics_Backend_SetTextureTransform_Win(t.TextureTransformOn, &t.TextureTransform, -1);
        t.TextureTransformLoaded = 1;
    }
    // 3D counts as current only once the world is loaded. A call that skipped the world leaves it
    // not current, so a later Enter3D(0) still loads it.
    t.Is3DCurrent = t.WorldLoaded;
}

int Graphics_DrawState_ApplyFogToBackend()
{
    // Both renderers take the fog switch with the rest of their state at the next draw.
    if (Graphics_InHardwareMode())
        GraphicsDrawState.SettingsChanged = 1;
    return 0;
}

void Graphics_DrawState_EmulatedBlendPrePass(const RECT *rect)
{
    EmulatedBlendPass(rect, 5);
}

void Graphics_DrawState_EmulatedBlendPostPass(const RECT *rect)
{
    EmulatedBlendPass(rect, 3);
}

// ---- Snapshot -------------------------------------------------------------------------------

int Graphics_DrawState_Save(DRAWSTATE_SAVE *save)
{
    const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    // The zero fill means any field not copied below stays zero in the snapshot.
    MemFill(save, 0, sizeof(*save));
    save->Hardware = IsHardwareRendering();
    save->BackgroundRed = GraphicsScreenState.BackgroundRed;
    save->BackgroundGreen = GraphicsScreenState.BackgroundGreen;
    save->BackgroundBlue = GraphicsScreenState.BackgroundBlue;
    save->BackgroundAlpha = GraphicsScreenState.BackgroundAlpha;
    save->BlendMode = GraphicsDrawState.BlendMode;
    save->BlendParam = GraphicsDrawState.BlendParam;
    save->FilterMode = GraphicsDrawState.FilterMode;
    save->WaitForVSync = GraphicsScreenState.WaitForVSync;
    save->DrawTarget = GraphicsDrawState.DrawTargets[0];
    save->View = t.View;
    save->Projection = t.Projection;
    save->Viewport = t.Viewport;
    save->World = t.World;
    save->ProjectionMode = t.ProjectionMode;
    save->Fov = t.Fov;
    save->OrthoSize = t.OrthoSize;
    save->Near = t.Near;
    save->Far = t.Far;
    save->AspectFactor = t.AspectFactor;
    save->UserProjection = t.UserProjection;
    save->DrawArea = GraphicsDrawState.DrawArea;
    for (int i = 0; i < kSamplerStages; i++) {
        save->AddressU[i] = GraphicsDrawState.AddressU[i];
        save->AddressV[i] = GraphicsDrawState.AddressV[i];
        save->AddressW[i] = GraphicsDrawState.AddressW[i];
    }
    save->MaxAnisotropy = GraphicsDrawState.MaxAnisotropy;
    save->CullMode = GraphicsDrawState.CullMode;
    return 0;
}

int Graphics_DrawState_Restore(const DRAWSTATE_SAVE *save)
{
    // The background colour is enabled on restore whatever the snapshot held.
    GraphicsScreenState.BackgroundRed = save->BackgroundRed;
    GraphicsScreenState.BackgroundGreen = save->BackgroundGreen;
    GraphicsScreenState.BackgroundBlue = save->BackgroundBlue;
    GraphicsScreenState.BackgroundAlpha = save->BackgroundAlpha;
    GraphicsScreenState.BackgroundColorEnabled = 1;
    // Going through the public setters makes their comparisons, flushes and renderer calls happen.
    // Fields without a setter are written directly with the same change check.
    SetBlendMode(save->BlendMode, save->BlendParam);
    if (GraphicsDrawState.FilterMode != save->FilterMode) {
        GraphicsDrawState.FilterMode = save->FilterMode;
        GraphicsDrawState.SettingsChanged = 1;
        if (Graphics_InHardwareMode())
            Graphics_Backend_SetTextureFilterMode_Win(save->FilterMode);
    }
    // A running program keeps its own vsync choice.
    if (!EngineInitialized)
        GraphicsScreenState.WaitForVSync = save->WaitForVSync;
    SetDrawTarget(save->DrawTarget);
    if (!EngineInitialized)
        GraphicsScreenState.SoftwareRequested = !save->Hardware;
    SetDrawClipRect(save->DrawArea.left, save->DrawArea.top, save->DrawArea.right, save->DrawArea.bottom);
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    SetMatrixWorldDouble(save->World);
    SetMatrixViewDouble(save->View);
    // The projection is built again from its set-up: first by mode, then with its depth range,
    // then with its aspect.
    t.ProjectionMode = save->ProjectionMode;
    // Only the field of the saved projection mode is restored; the other two keep their current
    // values.
    if (save->ProjectionMode == 0)
        t.Fov = save->Fov;
    else if (save->ProjectionMode == 1)
        t.OrthoSize = save->OrthoSize;
    else
        t.UserProjection = save->UserProjection;
    Graphics_Camera_RebuildProjection();
    t.Near = save->Near;
    t.Far = save->Far;
    Graphics_Camera_RebuildProjection();
    t.AspectFactor = save->AspectFactor;
    Graphics_Camera_RebuildProjection();
    SetMatrixViewportDouble(save->Viewport);
    // Each stage is set separately, so each stage compares, flushes and forwards on its own.
    for (int i = 0; i < kSamplerStages; i++)
        SetTextureWrapModes(save->AddressU[i], save->AddressV[i], i);
    if (GraphicsDrawState.CullMode != save->CullMode) {
        GraphicsDrawState.CullMode = save->CullMode;
        GraphicsDrawState.SettingsChanged = 1;
    }
    if (GraphicsDrawState.MaxAnisotropy != save->MaxAnisotropy) {
        GraphicsDrawState.MaxAnisotropy = save->MaxAnisotropy;
        GraphicsDrawState.SettingsChanged = 1;
        if (Graphics_InHardwareMode())
            Graphics_Backend_SetMaxAnisotropy_Win(save->MaxAnisotropy);
    }
    return 0;
}

// ---- Defaults -------------------------------------------------------------------------------

int Graphics_DrawState_InitDefaults()
{
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    // These three survive the zero fill below: ModelKeep and the requested draw area are put back,
    // and the old tint decides whether the renderer must be told.
    const int modelKeep = d.ModelKeep;
    const RECT requested = d.RequestedDrawArea;
    const uint32_t oldTint = d.Tint;
    MemFill(&d, 0, sizeof(d));
    MemFill(&t, 0, sizeof(t));
    d.ModelKeep = modelKeep;
    d.RequestedDrawArea = requested;
    for (int i = 0; i < kSamplerStages; i++)
        d.AddressU[i] = d.AddressV[i] = d.AddressW[i] = 3;
    d.DrawDepth2D = 0.2f;
    d.BlendGraph = -1;
    d.LightingOn = 1;
    d.SettingsChanged = 1;
    d.Depth2D.CompareFunc = d.Depth3D.CompareFunc = 4;
    GraphCreateSettings.AlphaTest = 1;
    d.FilterMode = 0;
    d.MaxAnisotropy = 1;
    d.FillMode = 3;
    d.BlendMode = 0;
    // The software rasteriser keeps its own copy, which a restart must not leave behind.
    MemImg_SetBlend(0, d.BlendParam);
    d.AlphaTestMode = -1;
    d.Tint = 0xFFFFFF;
    // The renderer is told only when its tint was not already white.
    if (oldTint != 0xFFFFFF) {
        if (Graphics_InHardwareMode())
            Graphics_Backend_SetDrawTint_Win(255, 255, 255);
        else
            MemImg_SetBright(0xFFFFFF);
    }
    SetAdditiveColor(0, 0, 0);
    d.FogMode = 3;
    d.FogColor = 0xFFFFFFFF;
    d.FogStart = 0.0f;
    d.FogEnd = 1500.0f;
    // The fog defaults are forwarded only in hardware mode. Software drawing just keeps the
    // record.
    if (Graphics_InHardwareMode()) {
        Graphics_Backend_SetFogMode_Win(d.FogMode);
        Graphics_Backend_SetFogColor_Win(d.FogColor);
        Graphics_Backend_SetFogRange_Win(d.FogStart, d.FogEnd);
    }
    GraphCreateSettings.ColorBitDepth = 0;
    // Masking is asked for from the start and takes effect once a mask screen exists.
    MaskScreenState.UseRequested = 1;
    MaskScreenState.Effective = 0;
    d.DrawTargets[0] = -2;
    for (int slot = 1; slot < kDrawTargetSlots; slot++)
        d.DrawTargets[slot] = -1;
    d.TargetSurface = 0;
    d.TargetMip = 0;
    d.DepthBufferGraph = -2;
    SetDrawTarget(-4);
    // The fill above cleared TargetWidth and TargetHeight, so this must come after SetDrawTarget;
    // the area uses whatever size that call left.
    SetDrawClipRect(0, 0, d.TargetWidth, d.TargetHeight);
    Graphics_Light_CreateDefault();
    SetIdentity(&t.World);
    SetIdentity(&t.View);
    SetIdentity(&t.Projection);
    SetIdentity(&t.Viewport);
    // The float matrices are copied from the identity doubles just set, so both forms start equal.
    Mat4DToMat4F(&t.WorldF, &t.World);
    Mat4DToMat4F(&t.ViewF, &t.View);
    Mat4DToMat4F(&t.ProjectionF, &t.Projection);
    Mat4DToMat4F(&t.ViewportF, &t.Viewport);
    Mat4FIdentity(&t.Projection2D);
    Mat4FIdentity(&t.TextureTransform);
    t.Near = 10.0;
    t.Far = 10000.0;
    t.ProjectionMode = 0;
    t.AspectFactor = 1.0;
    t.Fov = double(1.0471975803375244f);
    t.OrthoSize = 1.0;
    SetIdentity(&t.UserProjection);
    const MATERIAL_PARAM material = {
        {0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, 20.0f};
    // The material and light change flags are raised so the new material and default light reach
    // the renderer.
    d.Material = material;
    d.MaterialChanged = 1;
    d.LightsChanged = 1;
    t.ViewCentreFlag = 1;
    // This runs after every transform field has its default. SettingsChanged is raised again
    // afterwards so the next draw takes the whole state.
    Graphics_Camera_RefreshMatrices();
    d.SettingsChanged = 1;
    return 0;
}

}  // namespace Nimbal
