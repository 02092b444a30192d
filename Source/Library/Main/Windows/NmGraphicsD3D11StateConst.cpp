// Direct3D 11 state cache: the settings that shaders read. Each setter writes its value into
// the CPU copy of one of the renderer's constant buffers, which goes to the device before the
// next draw: alpha test, factor colour, fog, lights, material, texture transform and the
// matrices.
#include "NmGraphicsD3D11State.h"

#include "NmCRuntime.h"
#include "NmGraphicsD3D9.h"
#include "NmMath.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace Nimbal {

namespace {

// Shorthand for the shared state cache that the setters below compare against and update alongside
// the constant buffers.
GRAPHICS_D3D11_STATE &S = D3D11State;

// Returns the writable CPU copy of the common constant buffer; every caller checks for null and
// skips the write when no buffer is available.
D3D11_CONST_COMMON *Common()
{
    return Graphics_D3D11_WriteConstants<D3D11_CONST_COMMON>(D3D11_CONSTBUFFER_COMMON);
}

D3D11_VS_CONST_BASE *VertexBase()
{
    return Graphics_D3D11_WriteConstants<D3D11_VS_CONST_BASE>(D3D11_CONSTBUFFER_VS_BASE);
}

D3D11_PS_CONST_BASE *PixelBase()
{
    return Graphics_D3D11_WriteConstants<D3D11_PS_CONST_BASE>(D3D11_CONSTBUFFER_PS_BASE);
}

// Reads the buffer's Data directly rather than through the write helper, for change tests that
// keep no copy in S; it returns null when the buffer does not exist, which makes those tests
// report a change.
const D3D11_PS_CONST_BASE *PixelBaseRead()
{
    const D3D11_CONSTBUFFER *buffer = D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_PS_BASE];
    return buffer != nullptr ? static_cast<const D3D11_PS_CONST_BASE *>(buffer->Data) : nullptr;
}

const D3D11_VS_CONST_BASE *VertexBaseRead()
{
    const D3D11_CONSTBUFFER *buffer = D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BASE];
    return buffer != nullptr ? static_cast<const D3D11_VS_CONST_BASE *>(buffer->Data) : nullptr;
}

// Columns 0 to 2 of a matrix, each as four floats (rows 0 to 3): how the shaders take a 4x3.
void StoreColumns(float out[3][4], const MAT4F &m)
{
    // Only the first three columns are kept; for example out[1][3] receives m.m[3][1], and column
    // 3 of the matrix is dropped.
    for (int column = 0; column < 3; column++)
        for (int row = 0; row < 4; row++)
            out[column][row] = m.m[row][column];
}

// Full transpose: out[c][r] = m.m[r][c], so each stored row of four floats is one column of m.
void StoreTransposed(float out[4][4], const MAT4F &m)
{
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++)
            out[column][row] = m.m[row][column];
}

// A light's position and direction in view space.
void WriteLightPlacement(D3D11_CONST_LIGHT &block, const LIGHT_PARAM &light, const MAT4F &view)
{
    // Zero-initialised so the outputs hold defined values before the transforms fill them.
    VEC3F position = {}, direction = {};
    // Position and direction go through different transforms: the direction uses the 3x3 form.
    Vec3FTransform(&position, &light.Position, &view);
    Vec3FTransform3x3(&direction, &light.Direction, &view);
    block.Position[0] = position.x;
    block.Position[1] = position.y;
    block.Position[2] = position.z;
    block.Direction[0] = direction.x;
    block.Direction[1] = direction.y;
    block.Direction[2] = direction.z;
}

void WriteLight(D3D11_CONST_LIGHT &block, const LIGHT_PARAM &light, const MAT4F &view)
{
    block.Type = light.Kind;
    WriteLightPlacement(block, light, view);
    // Range is stored squared, so a Range of 10 uploads 100.
    block.RangeSquared = light.Range * light.Range;
    block.Falloff = light.Falloff;
    std::memcpy(block.Diffuse, light.Diffuse, sizeof block.Diffuse);
    std::memcpy(block.Specular, light.Specular, sizeof block.Specular);
    std::memcpy(block.Ambient, light.Ambient, sizeof block.Ambient);
    float sinTheta, cosTheta, sinPhi, cosPhi;
    // Both cone angles are halved before taking sin and cos. For example, Theta 0.5 and Phi 1.0
    // give cos 0.9689 and 0.8776, a difference of about 0.0913 and an inverse of about 10.95.
    FloatSinCos(light.Theta / 2.0f, &sinTheta, &cosTheta);
    FloatSinCos(light.Phi / 2.0f, &sinPhi, &cosPhi);
    block.CosHalfPhi = cosPhi;
    const float difference = cosTheta - cosPhi;
    // Equal cone angles would divide by zero: the spot edge becomes a hard step.
    block.InverseConeDifference = std::fabs(difference) < 1e-7f ? 100000.0f : 1.0f / difference;
    block.Attenuation[0] = light.Attenuation0;
    block.Attenuation[1] = light.Attenuation1;
    block.Attenuation[2] = light.Attenuation2;
}

// Turns any nonzero int into 1.0f and zero into 0.0f, the form the shader constants take for these
// flags.
float Switch(int on)
{
    return on ? 1.0f : 0.0f;
}

}  // namespace

int Graphics_D3D11_State_SetAlphaTestMode(int func)
{
    // The first lambda reports whether the request already matches the cache; the second stores it
    // in S and in the pixel constants.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetAlphaTestMode, [&] { return S.AlphaTestMode == func; },
        [&] {
            S.AlphaTestMode = func;
            if (D3D11_PS_CONST_BASE *c = PixelBase())
                c->AlphaTestCmpMode = func;
        });
}

int Graphics_D3D11_State_SetAlphaTestRef(int reference)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetAlphaTestRef, [&] { return S.AlphaTestRef == reference; },
        [&] {
            S.AlphaTestRef = reference;
            if (D3D11_PS_CONST_BASE *c = PixelBase())
                c->AlphaTestRef = float(reference / 255.0);
        });
}

int Graphics_D3D11_State_SetFactorColor(const float *color)
{
    // No copy is kept in S, so the change test compares all four components against the constant
    // buffer itself; color must point to at least four floats.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetFactorColor,
        [&] {
            const D3D11_PS_CONST_BASE *c = PixelBaseRead();
            return c != nullptr && c->FactorColor[0] == color[0] && c->FactorColor[1] == color[1] &&
                   c->FactorColor[2] == color[2] && c->FactorColor[3] == color[3];
        },
        [&] {
            if (D3D11_PS_CONST_BASE *c = PixelBase())
                std::memcpy(c->FactorColor, color, sizeof c->FactorColor);
        });
}

int Graphics_D3D11_State_SetMulAlphaColor(int enable)
{
    // The change test always returns false, and nothing is cached in S, so the value is written on
    // every call.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetMulAlphaColor, [] { return false; },
        [&] {
            if (D3D11_PS_CONST_BASE *c = PixelBase())
                c->MulAlphaColor = Switch(enable);
        });
}

int Graphics_D3D11_State_SetFogColor(uint32_t color)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetFogColor, [&] { return S.FogColor == color; },
        [&] {
            S.FogColor = color;
            if (D3D11_CONST_COMMON *c = Common()) {
                // Bits 16 to 23 go to component 0, bits 8 to 15 to component 1 and bits 0 to 7 to
                // component 2; the top byte is ignored and alpha is fixed at 1. For example,
                // 0x00FF8000 gives 1.0, 0.502, 0.0, 1.0.
                c->FogColor[0] = float(((color >> 16) & 0xFF) / 255.0);
                c->FogColor[1] = float(((color >> 8) & 0xFF) / 255.0);
                c->FogColor[2] = float((color & 0xFF) / 255.0);
                c->FogColor[3] = 1.0f;
            }
        });
}

int Graphics_D3D11_State_SetFogStartEnd(float start, float end)
{
    // The change test always returns false; start and end are compared one by one inside the apply
    // step, and the fog constants are rebuilt only if either one differs or D3D11StateForce is
    // set.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetFogStartEnd, [] { return false; },
        [&] {
            bool stored = false;
            // A NaN never equals the cache, so it is always stored.
            if (start != S.FogStart || D3D11StateForce) {
                S.FogStart = start;
                stored = true;
            }
            if (end != S.FogEnd || D3D11StateForce) {
                S.FogEnd = end;
                stored = true;
            }
            if (stored)
                Graphics_D3D11_State_UpdateFogConstants();
        });
}

// The shader terms satisfy add + multiply * d = (end - d) / (end - start): 1 at start and 0 at
// end. For example, start 10 and end 110 give a range of 100, add 1.1 and multiply -0.01, so d =
// 60 yields 0.5. Results are clamped to plus or minus FLT_MAX.
void Graphics_D3D11_FogLinearTerms(float start, float end, float *add, float *multiply)
{
    // A fog that starts where it ends is a step: a tiny range keeps the terms finite.
    constexpr double kMinRange = 1e-6;
    double range = double(end) - double(start);
    // A range smaller than 1e-6 keeps its sign but is widened to 1e-6; a range of exactly zero
    // counts as positive.
    if (std::fabs(range) < kMinRange)
        range = range < 0.0 ? -kMinRange : kMinRange;
    auto finite = [](double value) {
        return float(value > FLT_MAX ? FLT_MAX : value < -FLT_MAX ? -FLT_MAX : value);
    };
    *add = finite(double(end) / range);
    *multiply = finite(-1.0 / range);
}

int Graphics_D3D11_State_UpdateFogConstants()
{
    // Returns -1 without touching any buffer when the device is not valid.
    if (!D3D11Dev_IsValid())
        return -1;
    if (D3D11_CONST_COMMON *c = Common()) {
        Graphics_D3D11_FogLinearTerms(S.FogStart, S.FogEnd, &c->FogLinearAdd, &c->FogLinearMultiply);
        c->FogDensity = S.FogDensity;
        // Euler's number as a float.
        c->FogE = 2.7182817f;
    }
    return 0;
}

int Graphics_D3D11_State_SetSpecularEnable(int enable)
{
    // S keeps the raw int while the buffer gets 0 or 1, so 1 and 2 count as different requests
    // even though both upload 1.0f.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetSpecularEnable, [&] { return S.SpecularEnable == enable; },
        [&] {
            S.SpecularEnable = enable;
            if (D3D11_VS_CONST_BASE *c = VertexBase())
                c->SpecularEnable = Switch(enable);
        });
}

int Graphics_D3D11_State_SetUseVertexDiffuse(int enable)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetUseVertexDiffuse, [&] { return S.UseVertexDiffuse == enable; },
        [&] {
            S.UseVertexDiffuse = enable;
            if (D3D11_VS_CONST_BASE *c = VertexBase())
                c->UseVertexDiffuse = Switch(enable);
        });
}

int Graphics_D3D11_State_SetUseVertexSpecular(int enable)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetUseVertexSpecular, [&] { return S.UseVertexSpecular == enable; },
        [&] {
            S.UseVertexSpecular = enable;
            if (D3D11_VS_CONST_BASE *c = VertexBase())
                c->UseVertexSpecular = Switch(enable);
        });
}

int Graphics_D3D11_State_SetOutlineWidth(float width)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetOutlineWidth,
        [&] {
            const D3D11_VS_CONST_BASE *c = VertexBaseRead();
            // Only component 0 is compared, because the apply step writes the same width to all
            // four components.
            return c != nullptr && c->OutlineWidth[0] == width;
        },
        [&] {
            if (D3D11_VS_CONST_BASE *c = VertexBase())
                c->OutlineWidth[0] = c->OutlineWidth[1] = c->OutlineWidth[2] = c->OutlineWidth[3] = width;
        });
}

// ---- Lights and material ---------------------------------------------------------------------

int Graphics_D3D11_State_SetLightEnable(int slot, int enable)
{
    // The unsigned cast also rejects negative slots, since -1 becomes a very large value; the call
    // returns -1 before any state changes.
    if (unsigned(slot) >= unsigned(kD3D11Lights))
        return -1;
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetLightEnable, [&] { return S.LightEnabled[slot] == enable; },
        [&] {
            S.LightEnabled[slot] = enable;
            // Only enable == 1 can raise HighestLight. Turning off the current highest slot scans
            // down to the next enabled slot and stops at 0 even if slot 0 is off. For example,
            // with 0, 2 and 5 on, turning off 5 leaves 2.
            if (enable == 1 && slot > S.HighestLight) {
                S.HighestLight = slot;
            } else if (enable != 1 && slot == S.HighestLight) {
                int highest = slot;
                while (highest > 0 && S.LightEnabled[highest] == 0)
                    highest--;
                S.HighestLight = highest;
            }
            // The uploaded light ambients depend on which slots are enabled, so they are
            // recomputed after every change.
            Graphics_D3D11_State_UpdateAmbientConstants();
        });
}

int Graphics_D3D11_State_SetLight(int slot, const LIGHT_PARAM *light)
{
    if (unsigned(slot) >= unsigned(kD3D11Lights))
        return -1;
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetLight, [&] { return std::memcmp(&S.Lights[slot], light, sizeof *light) == 0; },
        [&] {
            S.Lights[slot] = *light;
            if (D3D11_CONST_COMMON *c = Common())
                WriteLight(c->Lights[slot], *light, GraphicsTransformState.ViewF);
            // WriteLight copied the raw light ambient; this call overwrites it with the light
            // times material product for enabled slots.
            Graphics_D3D11_State_UpdateAmbientConstants();
        });
}

int Graphics_D3D11_State_SetMaterial(const MATERIAL_PARAM *material, const float *extra)
{
    // extra is optional: null means four zeros, otherwise four floats are copied from it.
    float values[4] = {};
    if (extra != nullptr)
        std::memcpy(values, extra, sizeof values);
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetMaterial,
        [&] {
            return std::memcmp(&S.Material, material, sizeof *material) == 0 &&
                   std::memcmp(S.MaterialExtra, values, sizeof values) == 0;
        },
        [&] {
            S.Material = *material;
            std::memcpy(S.MaterialExtra, values, sizeof values);
            if (D3D11_CONST_COMMON *c = Common()) {
                std::memcpy(c->MaterialDiffuse, material->Diffuse, sizeof c->MaterialDiffuse);
                std::memcpy(c->MaterialSpecular, material->Specular, sizeof c->MaterialSpecular);
                // A zero or negative Power is uploaded as 1e-11, while S keeps the caller's value.
                c->MaterialPower = material->Power < 1e-11f ? 1e-11f : material->Power;
                std::memcpy(c->MaterialExtra, values, sizeof c->MaterialExtra);
            }
            Graphics_D3D11_State_UpdateAmbientConstants();
        });
}

// Each enabled slot up to HighestLight gets its light ambient multiplied component by component
// with the material ambient. The combined term is global ambient times material ambient plus
// emissive; for example, 0.2 * 0.5 + 0.1 gives 0.2.
void Graphics_D3D11_State_UpdateAmbientConstants()
{
    if (!D3D11Dev_IsValid())
        return;
    D3D11_CONST_COMMON *c = Common();
    if (c == nullptr)
        return;
    const float *materialAmbient = S.Material.Ambient;
    // The loop is bounded both by HighestLight and by the size of the light array.
    for (int slot = 0; slot <= S.HighestLight && slot < kD3D11Lights; slot++)
        if (S.LightEnabled[slot])
            for (int i = 0; i < 4; i++)
                c->Lights[slot].Ambient[i] = S.Lights[slot].Ambient[i] * materialAmbient[i];
    for (int i = 0; i < 4; i++)
        c->MaterialAmbientEmissive[i] = S.GlobalAmbient[i] * materialAmbient[i] + S.Material.Emissive[i];
}

// ---- Texture transform and matrices ------------------------------------------------------------

int Graphics_D3D11_State_SetTextureTransform(int enable, const MAT4F *matrix)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetTextureTransform, [&] { return S.TextureTransformOn == 0 && enable == 0; },
        [&] {
            S.TextureTransformOn = enable;
            // The matrix is used only when enable is exactly 1 and a matrix is given; any other
            // case, including enable 1 with a null matrix, stores identity, while
            // TextureTransformOn still takes enable.
            if (enable == 1 && matrix != nullptr)
                S.TextureTransform = *matrix;
            else
                Mat4FIdentity(&S.TextureTransform);
            Graphics_D3D11_State_UploadTextureTransform();
        });
}

int Graphics_D3D11_State_UploadTextureTransform()
{
    auto *c = Graphics_D3D11_WriteConstants<D3D11_VS_CONST_SHADOW_TEXTURE>(D3D11_CONSTBUFFER_VS_SHADOW_TEXTURE);
    // Returns 0 whether or not the buffer was available.
    if (c == nullptr)
        return 0;
    // Only the first two columns are uploaded, each as four floats.
    for (int column = 0; column < 2; column++)
        for (int row = 0; row < 4; row++)
            c->TextureTransform[column][row] = S.TextureTransform.m[row][column];
    return 0;
}

int Graphics_D3D11_State_SetViewMatrix(const MAT4F *matrix)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetViewMatrix, [] { return false; },
        [&] {
            // A new view re-places every light slot, enabled or not, from the cached S.Lights,
            // then stores the view as a 4x3.
            if (D3D11_CONST_COMMON *c = Common())
                for (int slot = 0; slot < kD3D11Lights; slot++)
                    WriteLightPlacement(c->Lights[slot], S.Lights[slot], *matrix);
            if (D3D11_VS_CONST_BASE *c = VertexBase())
                StoreColumns(c->View, *matrix);
        });
}

int Graphics_D3D11_State_SetWorldMatrix(const MAT4F *matrix)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetWorldMatrix, [] { return false; },
        [&] {
            if (D3D11_VS_CONST_BASE *c = VertexBase())
                StoreColumns(c->World, *matrix);
        });
}

int Graphics_D3D11_State_SetInverseViewportMatrix(const MAT4F *matrix)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetInverseViewportMatrix, [] { return false; },
        [&] {
            if (D3D11_VS_CONST_BASE *c = VertexBase())
                StoreTransposed(c->InverseViewport, *matrix);
        });
}

void Graphics_D3D11_UploadProjection()
{
    MAT4F projection;
    // The projection is fetched before the device check, and it is uploaded only when the device
    // is valid, as a full transpose.
    Graphics_D3D9_ProjectionMatrix(projection.m);
    if (!D3D11Dev_IsValid())
        return;
    if (D3D11_VS_CONST_BASE *c = VertexBase())
        StoreTransposed(c->Projection, projection);
}

// Backend entry points forward straight to the state setters.
int Graphics_Backend_DeviceSetWorldMatrix_D3D11(const MAT4F *matrix)
{
    return Graphics_D3D11_State_SetWorldMatrix(matrix);
}

int Graphics_Backend_DeviceSetViewMatrix_D3D11(const MAT4F *matrix)
{
    return Graphics_D3D11_State_SetViewMatrix(matrix);
}

}  // namespace Nimbal
