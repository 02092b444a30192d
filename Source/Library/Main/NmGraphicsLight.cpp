// Lights for 3D drawing: a fixed table of 4096 lights with handles of their own (type 11 of the
// handle layout, but not kept by the handle manager), and the hand-over of the enabled lights
// to consecutive device light slots, directional lights first, then spot, then point lights.
#include "NmGraphics.h"

#include "NmLog.h"
#include "NmMemory.h"

namespace Nimbal {

// Shared by every function below: Slots holds the lights by slot, UsedEnd lies just past the
// highest slot in use, Count is how many lights exist, and DefaultLight holds the default light's
// handle.
LIGHT_TABLE LightTable;

namespace {

// Check numbers run from 0 to 254 and then start again at 0, so a deleted light's handle matches a
// new light in the same slot only after the counter has come all the way round.
constexpr int kLightCheckLimit = 254;
constexpr int kLightTypeBits = HANDLE_TYPE_LIGHT << kHandleTypeShift;

// LightsChanged makes the next Graphics_Light_ApplyAll hand the lights to the device again instead
// of returning early.
void MarkLightsChanged()
{
    GraphicsDrawState.LightsChanged = 1;
    GraphicsDrawState.SettingsChanged = 1;
}

// Slots past UsedEnd are taken first, so there is no scan until the table has been filled once;
// after that the lowest empty slot is used, and -1 means every slot is taken.
int FindFreeSlot()
{
    LIGHT_TABLE &table = LightTable;
    if (table.UsedEnd < kLightSlots)
        return table.UsedEnd;
    for (int slot = 0; slot < kLightSlots; slot++)
        if (table.Slots[slot] == nullptr)
            return slot;
    return -1;
}

void SetDefaults(LIGHT_PARAM *param)
{
    for (int i = 0; i < 4; i++) {
        param->Diffuse[i] = 1.0f;
        param->Specular[i] = 1.0f;
        param->Ambient[i] = 0.33f;
    }
    param->Range = 2000.0f;
    param->Falloff = 1.0f;
    param->Attenuation0 = 0.1f;
    param->Theta = 2.0f;
    param->Phi = 2.0f;
}

}  // namespace

// Returns null for a negative handle, the wrong type bits, a slot out of range, an empty slot, or
// a check number that differs, which is the case for most handles of deleted lights.
LIGHT_DATA *Graphics_Light_Lookup(int handle)
{
    if (handle < 0 || (handle & kHandleTypeMask) != kLightTypeBits)
        return nullptr;
    const int slot = handle & kHandleIndexMask;
    if (slot >= kLightSlots)
        return nullptr;
    LIGHT_DATA *light = LightTable.Slots[slot];
    if (light == nullptr || light->CheckNo != (handle & kHandleCheckMask) >> kHandleCheckShift)
        return nullptr;
    return light;
}

int Graphics_Light_NewHandle()
{
    LIGHT_TABLE &table = LightTable;
    // With every slot in use there is no light to make.
    const int slot = FindFreeSlot();
    if (slot < 0)
        return -1;
    // The zeroed memory leaves Kind, Direction and every field SetDefaults does not set at zero.
    auto *light = static_cast<LIGHT_DATA *>(NM_CALLOC(sizeof(LIGHT_DATA)));
    if (light == nullptr) {
        Log_AddUtf16(L"ライト用のメモリの確保に失敗しました");
        return -1;
    }
    SetDefaults(&light->Param);
    light->DeviceIndex = -1;
    light->CheckNo = table.NextCheck;
    table.NextCheck = table.NextCheck >= kLightCheckLimit ? 0 : table.NextCheck + 1;
    // The handle packs the type bits, the check number and the slot, which is the layout
    // Graphics_Light_Lookup takes apart.
    light->Handle = kLightTypeBits | light->CheckNo << kHandleCheckShift | slot;
    table.Slots[slot] = light;
    table.Count++;
    // A slot taken from a hole below UsedEnd leaves UsedEnd where it is.
    if (slot == table.UsedEnd)
        table.UsedEnd++;
    // A new light is enabled and marked changed, so the next hand-over sends it to the device.
    light->Enabled = 1;
    light->Changed = 1;
    MarkLightsChanged();
    return light->Handle;
}

int Graphics_Light_DeleteHandle(int handle)
{
    LIGHT_TABLE &table = LightTable;
    LIGHT_DATA *light = Graphics_Light_Lookup(handle);
    if (light == nullptr)
        return -1;
    const int slot = handle & kHandleIndexMask;
    table.Count--;
    table.Slots[slot] = nullptr;
    // UsedEnd shrinks only when the top slot is freed, and then it moves past every empty slot
    // below it. Example: slots 0 and 3 are used and UsedEnd is 4; deleting 3 brings UsedEnd down
    // to 1.
    if (slot == table.UsedEnd - 1) {
        // The used end stays just past the highest slot still in use.
        while (table.UsedEnd > 0 && table.Slots[table.UsedEnd - 1] == nullptr)
            table.UsedEnd--;
    }
    NM_FREE(light);
    MarkLightsChanged();
    return 0;
}

int Graphics_Light_DeleteAllButDefault()
{
    LIGHT_TABLE &table = LightTable;
    // Walking downward means each delete at the top lowers UsedEnd only below slots already
    // visited.
    for (int slot = table.UsedEnd - 1; slot >= 0; slot--) {
        const LIGHT_DATA *light = table.Slots[slot];
        if (light != nullptr && light->Handle != table.DefaultLight)
            Graphics_Light_DeleteHandle(light->Handle);
    }
    return 0;
}

int Graphics_Light_CreateDefault()
{
    // A draw state reset while graphics runs keeps the default light it already has.
    if (Graphics_Light_Lookup(LightTable.DefaultLight) == nullptr)
        LightTable.DefaultLight = CreateDirectionalLight(VEC3F{1.0f, -1.0f, 1.0f});
    return LightTable.DefaultLight >= 0 ? 0 : -1;
}

int Graphics_Light_DeleteAll()
{
    Graphics_Light_DeleteAllButDefault();
    // If DefaultLight is already -1, the lookup rejects it and nothing is freed.
    Graphics_Light_DeleteHandle(LightTable.DefaultLight);
    LightTable.DefaultLight = -1;
    return 0;
}

int CreateDirectionalLight(VEC3F direction)
{
    const int handle = Graphics_Light_NewHandle();
    if (handle < 0)
        return -1;
    // The lookup cannot fail here, because the handle was just made.
    LIGHT_DATA *light = Graphics_Light_Lookup(handle);
    light->Param.Kind = LIGHT_KIND_DIRECTIONAL;
    Vec3FNormalize(&light->Param.Direction, &direction);
    return handle;
}

int EnableLighting(int on)
{
    GraphicsDrawState.LightingOn = on != 0;
    Graphics_Backend_SetLightingOn_Win(on);
    MarkLightsChanged();
    return 0;
}

void Graphics_Light_ApplyAll()
{
    LIGHT_TABLE &table = LightTable;
    // The lighting switch is sent on every call, even when the lights themselves are unchanged.
    Graphics_Backend_SetLightingOn_Win(GraphicsDrawState.LightingOn);
    if (!GraphicsDrawState.LightsChanged && !table.ForceAll)
        return;
    // The old highest device index is kept so that device slots used last time but not filled now
    // can be switched off.
    const int previousHighest = table.HighestDeviceIndex;
    table.HighestDeviceIndex = -1;
    table.ActiveCount = 0;
    static const int kKindOrder[] = {LIGHT_KIND_DIRECTIONAL, LIGHT_KIND_SPOT, LIGHT_KIND_POINT};
    // Device indices are handed out in this kind order; a light whose Kind is not one of these
    // three never gets a device slot.
    for (const int kind : kKindOrder) {
        int seen = 0;
        // The walk stops once Count lights have been seen, which skips the empty slots at the end
        // of the table.
        for (int slot = 0; slot < table.UsedEnd && seen < table.Count; slot++) {
            LIGHT_DATA *light = table.Slots[slot];
            if (light == nullptr)
                continue;
            seen++;
            if (!light->Enabled || light->Param.Kind != kind)
                continue;
            const int index = table.ActiveCount;
            // Only the first kLightListed lights are recorded here, but device indices keep
            // counting past that.
            if (index < kLightListed)
                table.ActiveSlots[index] = slot;
            // A light that keeps its device slot and did not change is on the device already.
            if (index != light->DeviceIndex || light->Changed || table.ForceAll) {
                light->DeviceIndex = index;
                light->Changed = 0;
                Graphics_Backend_SetLightParams_Win(index, &light->Param);
                Graphics_Backend_EnableLight_Win(index, 1);
            }
            table.HighestDeviceIndex = index;
            table.ActiveCount++;
        }
    }
    // Example: last time five lights were active, so the highest index was 4; now three are
    // active, so indices 3 and 4 are switched off.
    for (int index = table.ActiveCount; index <= previousHighest; index++)
        Graphics_Backend_EnableLight_Win(index, 0);
    GraphicsDrawState.LightsChanged = 0;
    table.ForceAll = 0;
    GraphicsDrawState.SettingsChanged = 1;
    Graphics_Backend_RefreshLightConstants_Win();
}

}  // namespace Nimbal
