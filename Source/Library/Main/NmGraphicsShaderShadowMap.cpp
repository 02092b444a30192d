// Shadow maps: the light's basis and the view and projection fitted around the area a shadow
// map covers, the end of a shadow-map pass (which puts the draw state back as it was), and
// the handle type's creation and deletion. The textures behind a shadow map are the renderer's.
#include "NmGraphics.h"

#include "NmMask.h"

namespace Nimbal {

namespace {

// The right-handed cross product a × b.
VEC3F Cross(const VEC3F &a, const VEC3F &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void SetLightDirection(SHADOWMAP_DATA *shadowMap, VEC3F direction)
{
    VEC3F light;
    Vec3FNormalize(&light, &direction);
    // The y axis crossed with the light; for a light along y, the x axis crossed with it.
    VEC3F side = {light.z, 0.0f, -light.x};
    if (side.x * side.x + side.z * side.z <= 1e-7f)
        side = {0.0f, -light.z, light.y};
    // Computed before side is normalized; normalizing up afterwards makes side's length
    // irrelevant.
    VEC3F up = Cross(light, side);
    Vec3FNormalize(&up, &up);
    Vec3FNormalize(&side, &side);
    MAT4F &basis = shadowMap->LightBasis;
    Mat4FIdentity(&basis);
    const VEC3F columns[3] = {side, up, light};
    for (int column = 0; column < 3; column++) {
        basis.m[0][column] = columns[column].x;
        basis.m[1][column] = columns[column].y;
        basis.m[2][column] = columns[column].z;
    }
    // The light view is the basis with its own translation.
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
            shadowMap->LightView.m[row][column] = basis.m[row][column];
    // The direction is stored as given, not normalized; only the basis uses the unit vector.
    shadowMap->LightDirection = direction;
    // Outside a pass, the view translation and projection stay as last fitted.
    if (shadowMap->Drawing)
        Graphics_ShadowMap_FitLightMatrices(shadowMap);
}

// Clears the pass flags first, then rebinds every slot's saved target. Fog, camera, view and
// projection come back from Saved, and the shader selection is refreshed. Blur runs last, after
// the saved targets are bound again.
int EndDraw(SHADOWMAP_DATA *shadowMap)
{
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    shadowMap->Drawing = 0;
    d.ShadowMapDrawing = 0;
    d.ShadowMapDrawHandle = 0;
    const SHADOWMAP_SAVED_STATE &saved = shadowMap->Saved;
    for (int slot = 0; slot < kDrawTargetSlots; slot++)
        BindRenderTargetSlot(slot, saved.Targets[slot], saved.Surfaces[slot], saved.Mips[slot]);
    // A pass whose starter saved no mask-screen flag leaves the mask screen as it is, rather
    // than switching it off from a flag nobody wrote.
    if (saved.MaskScreen >= 0)
        EnableMaskScreen(saved.MaskScreen);
    EnableFog(saved.Fog);
    t.Camera = saved.Camera;
    SetMatrixViewDouble(saved.Camera.View);
    SetCameraViewCenterDouble(saved.Camera.CentreX, saved.Camera.CentreY);
    // The projection fields are put back before the saved projection is applied again.
    t.ProjectionMode = saved.ProjectionMode;
    t.Near = saved.Near;
    t.Far = saved.Far;
    t.AspectFactor = saved.AspectFactor;
    t.Fov = saved.Fov;
    t.OrthoSize = saved.OrthoSize;
    t.UserProjection = saved.ProjectionSource;
    Graphics_Camera_ApplyProjectionMatrix(&t.UserProjection);
    Graphics_Backend_RefreshShaderSelection_Win(shadowMap);
    // The Gaussian filter runs on the map's own handle only when BlurStrength is positive.
    if (shadowMap->BlurStrength > 0)
        ApplyImageFilter(shadowMap->Header.Handle, NM_IMAGEFILTER_GAUSS, 8, shadowMap->BlurStrength);
    return 0;
}

}  // namespace

SHADOWMAP_DATA *Graphics_ShadowMap_LookupHandle(int handle, int async)
{
    return reinterpret_cast<SHADOWMAP_DATA *>(Graphics_LookupHandle(HANDLE_TYPE_SHADOWMAP, handle, async));
}

// Gives -1 for a handle that is not a live shadow map.
int Graphics_ShadowMap_SetLightDirection(int handle, VEC3F direction)
{
    SHADOWMAP_DATA *shadowMap = Graphics_ShadowMap_LookupHandle(handle, 0);
    if (shadowMap == nullptr)
        return -1;
    SetLightDirection(shadowMap, direction);
    return 0;
}

// Uses Areas[0] when AreaFlag is set and Areas[1] otherwise. The eight corners are rotated into
// light space and bounded. The view centres x and y and puts the nearest z at 0; the projection
// maps x and y to −1..1 and z to 0..1. Example: x bounds −5..15 give a translation of −5 and a
// scale of 2/20, so 15 maps to 1 and −5 to −1.
int Graphics_ShadowMap_FitLightMatrices(SHADOWMAP_DATA *shadowMap)
{
    const VEC3F *area = shadowMap->Areas[shadowMap->AreaFlag ? 0 : 1];
    float low[3] = {1e8f, 1e8f, 1e8f}, high[3] = {-1e8f, -1e8f, -1e8f};
    for (int corner = 0; corner < 8; corner++) {
        VEC3F p;
        Vec3FTransform3x3(&p, &area[corner], &shadowMap->LightBasis);
        const float values[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; axis++) {
            low[axis] = values[axis] < low[axis] ? values[axis] : low[axis];
            high[axis] = values[axis] > high[axis] ? values[axis] : high[axis];
        }
    }
    MAT4F &view = shadowMap->LightView;
    view = shadowMap->LightBasis;
    view.m[3][0] = -(low[0] + high[0]) / 2;
    view.m[3][1] = -(low[1] + high[1]) / 2;
    view.m[3][2] = -low[2];
    MAT4F &projection = shadowMap->LightProjection;
    Mat4FIdentity(&projection);
    projection.m[0][0] = 2 / (high[0] - low[0]);
    projection.m[1][1] = 2 / (high[1] - low[1]);
    projection.m[2][2] = 1 / (high[2] - low[2]);
    Mat4FMultiply(&shadowMap->LightViewProjection, &view, &projection);
    // The fitted matrices also become the current view and projection, the projection in double
    // form.
    SetMatrixView(view);
    MAT4D wide;
    Mat4FToMat4D(&wide, &projection);
    return SetMatrixProjectionDouble(wide);
}

int Graphics_ShadowMap_EndDraw()
{
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    // Gives -1 when no shadow-map pass is open.
    if (!d.ShadowMapDrawing)
        return -1;
    SHADOWMAP_DATA *shadowMap = Graphics_ShadowMap_LookupHandle(d.ShadowMapDrawHandle, 0);
    // A pass whose map is gone or was never started ends without a restore.
    if (shadowMap == nullptr || !shadowMap->Drawing) {
        d.ShadowMapDrawing = 0;
        d.ShadowMapDrawHandle = 0;
        return -1;
    }
    return EndDraw(shadowMap);
}

int Graphics_ShadowMap_OnCreate(HANDLE_HEADER *header)
{
    auto *shadowMap = reinterpret_cast<SHADOWMAP_DATA *>(header);
    shadowMap->Width = shadowMap->Height = -1;
    shadowMap->PlatformPart = shadowMap->Platform;
    shadowMap->CompareParam1 = 0.002f;
    shadowMap->CompareParam2 = 0.0007f;
    shadowMap->ExtraParam = 1.0f;
    shadowMap->Saved.MaskScreen = -1;   // not saved until a pass saves it
    shadowMap->LightProjection.m[3][3] = 1.0f;
    Mat4FMultiply(&shadowMap->LightViewProjection, &shadowMap->LightView, &shadowMap->LightProjection);
    // New maps start with a light pointing down the negative y axis.
    SetLightDirection(shadowMap, VEC3F{0.0f, -1.0f, 0.0f});
    return 0;
}

// Clears every in-use slot holding this handle, lowering the count once per slot. If any slot held
// it, shader selection, shadow constants and lights are refreshed. A pass open on this map is
// ended, so the draw state is restored before the renderer releases it.
int Graphics_ShadowMap_OnDelete(HANDLE_HEADER *header)
{
    auto *shadowMap = reinterpret_cast<SHADOWMAP_DATA *>(header);
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    int wasInUse = 0;
    for (int &slot : d.ShadowMapsInUse) {
        if (slot == header->Handle) {
            slot = 0;
            d.ShadowMapsInUseCount--;
            wasInUse = 1;
        }
    }
    if (wasInUse) {
        Graphics_Backend_InvalidateShaderSelection_Win();
        Graphics_Backend_RefreshShadowMapConstants_Win();
        Graphics_Light_ApplyAll();
        Graphics_Backend_RefreshLightConstants_Win();
    }
    if (d.ShadowMapDrawing && d.ShadowMapDrawHandle == header->Handle && shadowMap->Drawing)
        EndDraw(shadowMap);
    Graphics_Backend_ReleaseShadowMap_Win(shadowMap);
    // The owner's lost flag is raised after the release.
    if (shadowMap->LostFlag != nullptr)
        *shadowMap->LostFlag = 1;
    return 0;
}

// ---- What the renderers' shadow-map shaders read --------------------------------------------

void Graphics_ShadowMap_LightCastTable(float out[kShadowMapSlots][5])
{
    // Each slot gets five floats: the two compare parameters, then a factor for each of the first
    // three active lights. An empty slot gets 1 and 0, then ones. A light factor becomes 0 when
    // its slot is invalid or the light casts nothing into this map. Lights past the third are not
    // represented.
    const LIGHT_TABLE &lights = LightTable;
    const int listed = lights.ActiveCount < 3 ? lights.ActiveCount : 3;
    for (int j = 0; j < kShadowMapSlots; j++) {
        float *block = out[j];
        block[2] = block[3] = block[4] = 1.0f;
        const int handle = GraphicsDrawState.ShadowMapsInUse[j];
        const SHADOWMAP_DATA *shadowMap = handle > 0 ? Graphics_ShadowMap_LookupHandle(handle, 0) : nullptr;
        if (shadowMap == nullptr) {
            block[0] = 1.0f;
            block[1] = 0.0f;
            continue;
        }
        block[0] = shadowMap->CompareParam1;
        block[1] = shadowMap->CompareParam2;
        // Lights that cast no shadow into this map are not darkened by it.
        for (int k = 0; k < listed; k++) {
            const int slot = lights.ActiveSlots[k];
            const LIGHT_DATA *light = slot >= 0 && slot < kLightSlots ? lights.Slots[slot] : nullptr;
            if (light == nullptr || !light->ShadowMapSlots[j])
                block[2 + k] = 0.0f;
        }
    }
}

// Four registers per slot, transposed, so register 4j+r holds column r of that map's
// view-projection. An empty slot gets 0 in every register except −1 in the fourth component.
void Graphics_ShadowMap_MatrixRegisters(float out[kShadowMapSlots * 4][4])
{
    for (int j = 0; j < kShadowMapSlots; j++) {
        const int handle = GraphicsDrawState.ShadowMapsInUse[j];
        const SHADOWMAP_DATA *shadowMap = handle > 0 ? Graphics_ShadowMap_LookupHandle(handle, 0) : nullptr;
        for (int row = 0; row < 4; row++)
            for (int column = 0; column < 4; column++)
                out[4 * j + row][column] = shadowMap != nullptr ? shadowMap->LightViewProjection.m[column][row]
                                           : column == 3        ? -1.0f
                                                                : 0.0f;
    }
}

}  // namespace Nimbal
