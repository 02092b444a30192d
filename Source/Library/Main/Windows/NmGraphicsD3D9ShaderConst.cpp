// Direct3D 9 shader constants: one shadow copy of the constant registers that several users
// fill (the renderer's own constants, image filters, models, the program's shaders), each in
// its own usage slot. A 4-bit mask says which slots count; for each register the highest
// enabled slot that uses it decides the value on the device, and switching the mask uploads
// only the registers whose owner changed.
#include "NmGraphicsD3D9.h"

#include <cstring>

namespace Nimbal {

// The single shadow set that the renderer's own light and shadow-map constants are written to;
// every function here takes the set it works on as a pointer.
D3D9_SHADERCONST_SET D3D9ShaderConstants;

namespace {

// Owner value for a register that no enabled slot holds; InitSet fills Owner with it, and
// gathering writes zeros for such registers.
constexpr uint8_t kNoOwner = 255;

struct BANK_INFO
{
    int Registers;
    int RegisterSize;
};

// Indexed by bank number: the register count and the bytes per register, where 16 bytes hold four
// floats or four ints and 4 bytes hold one BOOL.
const BANK_INFO Banks[kD3D9ShaderConstBanks] = {{256, 16}, {16, 16}, {16, 4}, {224, 16}, {16, 16}, {16, 4}};

int DeviceReady()
{
    return D3D9Dev_IsValid();
}

int DeviceShadersInUse()
{
    return ProgrammableShaderUse;
}

// Routes a run of registers to the matching device setter; a bank number outside the six is
// ignored.
void DeviceSend(int bank, int first, const void *values, int count)
{
    const UINT start = UINT(first), n = UINT(count);
    switch (bank) {
    case D3D9_SHADERCONST_VERTEX_FLOAT:
        D3D9Dev_SetVertexShaderConstantF(start, static_cast<const float *>(values), n);
        break;
    case D3D9_SHADERCONST_VERTEX_INT:
        D3D9Dev_SetVertexShaderConstantI(start, static_cast<const int *>(values), n);
        break;
    case D3D9_SHADERCONST_VERTEX_BOOL:
        D3D9Dev_SetVertexShaderConstantB(start, static_cast<const BOOL *>(values), n);
        break;
    case D3D9_SHADERCONST_PIXEL_FLOAT:
        D3D9Dev_SetPixelShaderConstantF(start, static_cast<const float *>(values), n);
        break;
    case D3D9_SHADERCONST_PIXEL_INT:
        D3D9Dev_SetPixelShaderConstantI(start, static_cast<const int *>(values), n);
        break;
    case D3D9_SHADERCONST_PIXEL_BOOL:
        D3D9Dev_SetPixelShaderConstantB(start, static_cast<const BOOL *>(values), n);
        break;
    default:
        break;
    }
}

const D3D9_SHADERCONST_SINK DeviceSink = {DeviceReady, DeviceShadersInUse, DeviceSend};

// Checks bank, slot and that the register run lies inside the bank's register count; a zero count
// passes.
bool ValidRange(int bank, int slot, int first, int count)
{
    return bank >= 0 && bank < kD3D9ShaderConstBanks && slot >= 0 && slot < kD3D9ShaderConstSlots && first >= 0 &&
           count >= 0 && first + count <= Banks[bank].Registers;
}

// The value of each register of a range from its owner's slot, zero where there is none.
void GatherFromOwners(const D3D9_SHADERCONST_SET *set, int bank, int first, int count, uint8_t *out)
{
    const int size = Banks[bank].RegisterSize;
    for (int r = first; r < first + count; r++) {
        uint8_t *to = out + size_t(r - first) * size_t(size);
        const uint8_t owner = set->Owner[bank][r];
        if (owner == kNoOwner)
            std::memset(to, 0, size_t(size));
        else
            std::memcpy(to, set->Slots[bank][owner].Values + size_t(r) * size_t(size), size_t(size));
    }
}

// Sends the registers to the sink whether or not shaders are in use, then records them as the
// device copy.
void SendAndRecord(D3D9_SHADERCONST_SET *set, int bank, int first, int count, const uint8_t *data)
{
    Graphics_D3D9_ShaderConstSink->Send(bank, first, data, count);
    const int size = Banks[bank].RegisterSize;
    std::memcpy(set->DeviceValues[bank].Values + size_t(first) * size_t(size), data, size_t(count) * size_t(size));
}

}  // namespace

// Every send and readiness check goes through this pointer; it starts at the device sink, and
// pointing it at another sink takes all uploads away from the device.
const D3D9_SHADERCONST_SINK *Graphics_D3D9_ShaderConstSink = &DeviceSink;

// Returns 0 for a bank number outside the table.
int Graphics_D3D9_ShaderConst_RegisterCount(int bank)
{
    return bank >= 0 && bank < kD3D9ShaderConstBanks ? Banks[bank].Registers : 0;
}

// Zeroing leaves SlotMask at 0 and every slot disabled with no used ranges, so nothing reaches the
// device until ApplySlotMask turns slots on.
int Graphics_D3D9_ShaderConst_InitSet(D3D9_SHADERCONST_SET *set)
{
    std::memset(set, 0, sizeof(*set));
    std::memset(set->Owner, kNoOwner, sizeof(set->Owner));
    for (int bank = 0; bank < kD3D9ShaderConstBanks; bank++) {
        for (int slot = 0; slot < kD3D9ShaderConstSlots; slot++) {
            set->Slots[bank][slot].RegisterCount = Banks[bank].Registers;
            set->Slots[bank][slot].RegisterSize = Banks[bank].RegisterSize;
        }
        set->DeviceValues[bank].RegisterCount = Banks[bank].Registers;
        set->DeviceValues[bank].RegisterSize = Banks[bank].RegisterSize;
    }
    return 0;
}

// Stores values in the slot and, only for an enabled slot, claims each register unless a higher
// slot owns it; returns -1 only for a bad range.
int Graphics_D3D9_ShaderConst_SetRange(D3D9_SHADERCONST_SET *set, int bank, int slot, int first, const void *values,
                                       int count, int markUsed)
{
    // The pixel float bank has room for 256 registers but the device only 224.
    if (!ValidRange(bank, slot, first, count))
        return -1;
    if (count == 0)
        return 0;
    D3D9_SHADERCONST_SLOT &record = set->Slots[bank][slot];
    // Only marked ranges are counted by ApplySlotMask; UsedFlags below is set either way and only
    // drives the handover in ResetRange.
    if (markUsed)
        Graphics_D3D9_ShaderConst_UpdateUseArea(&record.Used, 1, first, count);
    std::memcpy(record.Values + size_t(first) * size_t(record.RegisterSize), values,
                size_t(count) * size_t(record.RegisterSize));
    const bool enabled = set->SlotEnabled[slot] != 0;
    bool higherOwner = false;
    for (int r = first; r < first + count; r++) {
        set->UsedFlags[bank][slot][r] = 1;
        if (!enabled)
            continue;
        uint8_t &owner = set->Owner[bank][r];
        // Equal or lower owners are taken over, so a register always belongs to the highest
        // enabled slot that has written it.
        if (owner == kNoOwner || owner <= slot)
            owner = uint8_t(slot);
        else
            higherOwner = true;
    }
    // When any register is held by a higher slot, passing null makes Upload gather each register
    // from its owner, so the higher slot's value is not overwritten. Upload's -1 without a device
    // is not passed on.
    if (enabled)
        Graphics_D3D9_ShaderConst_Upload(set, bank, first, higherOwner ? nullptr : values, count);
    return 0;
}

// Forgets the slot's use of the range; registers it owned go to the highest lower slot that has
// written them, enabled or not, or to nobody.
int Graphics_D3D9_ShaderConst_ResetRange(D3D9_SHADERCONST_SET *set, int bank, int slot, int first, int count)
{
    if (!ValidRange(bank, slot, first, count))
        return -1;
    Graphics_D3D9_ShaderConst_UpdateUseArea(&set->Slots[bank][slot].Used, 0, first, count);
    bool handedOver = false;
    for (int r = first; r < first + count; r++) {
        set->UsedFlags[bank][slot][r] = 0;
        uint8_t &owner = set->Owner[bank][r];
        if (owner != slot)
            continue;
        owner = kNoOwner;
        for (int lower = slot - 1; lower >= 0; lower--) {
            if (set->UsedFlags[bank][lower][r]) {
                owner = uint8_t(lower);
                handedOver = true;
                break;
            }
        }
    }
    // The whole range is gathered again, so registers left without an owner are sent as zeros
    // along with the handed-over ones.
    if (handedOver)
        Graphics_D3D9_ShaderConst_Upload(set, bank, first, nullptr, count);
    return 0;
}

// Returns -1 without a device and leaves the mask unchanged; an unchanged mask does nothing.
int Graphics_D3D9_ShaderConst_ApplySlotMask(D3D9_SHADERCONST_SET *set, int mask)
{
    if (!Graphics_D3D9_ShaderConstSink->Ready())
        return -1;
    if (mask == set->SlotMask)
        return 0;
    set->SlotMask = mask;
    for (int slot = 0; slot < kD3D9ShaderConstSlots; slot++)
        set->SlotEnabled[slot] = (mask >> slot) & 1;

    for (int bank = 0; bank < kD3D9ShaderConstBanks; bank++) {
        const int registers = Banks[bank].Registers;
        // Only the used ranges count: a value stored without marking it used stays out.
        uint8_t owners[kD3D9ShaderConstRegisters];
        std::memset(owners, kNoOwner, sizeof(owners));
        // Slots are walked upwards, so a later, higher slot overwrites lower ones and the highest
        // enabled slot with a used range wins each register.
        for (int slot = 0; slot < kD3D9ShaderConstSlots; slot++) {
            if (!set->SlotEnabled[slot])
                continue;
            const D3D9_SHADERCONST_RANGES &used = set->Slots[bank][slot].Used;
            for (int i = 0; i < used.Count; i++)
                for (int r = used.Ranges[i][0]; r < used.Ranges[i][1] && r < registers; r++)
                    owners[r] = uint8_t(slot);
        }
        bool changed[kD3D9ShaderConstRegisters];
        // Registers that end with no owner are not marked changed, so the device keeps whatever it
        // last received for them.
        for (int r = 0; r < registers; r++)
            changed[r] = owners[r] != kNoOwner && owners[r] != set->Owner[bank][r];
        std::memcpy(set->Owner[bank], owners, size_t(registers));
        // Each run of consecutive changed registers goes out in one send; for example, changes at
        // 3, 4, 5 and 9 make two sends, of 3-5 and of 9.
        for (int start = 0; start < registers;) {
            if (!changed[start]) {
                start++;
                continue;
            }
            int end = start;
            while (end < registers && changed[end])
                end++;
            uint8_t data[kD3D9ShaderConstRegisters * 16];
            GatherFromOwners(set, bank, start, end - start, data);
            SendAndRecord(set, bank, start, end - start, data);
            start = end;
        }
    }
    return 0;
}

// Returns -1 without a device but 0 for a bad range; null values means each register's value is
// gathered from its owner.
int Graphics_D3D9_ShaderConst_Upload(D3D9_SHADERCONST_SET *set, int bank, int first, const void *values, int count)
{
    if (!Graphics_D3D9_ShaderConstSink->Ready())
        return -1;
    if (bank < 0 || bank >= kD3D9ShaderConstBanks || first < 0 || count <= 0 || first + count > Banks[bank].Registers)
        return 0;
    uint8_t gathered[kD3D9ShaderConstRegisters * 16];
    const uint8_t *data = static_cast<const uint8_t *>(values);
    if (data == nullptr) {
        GatherFromOwners(set, bank, first, count, gathered);
        data = gathered;
    }
    // The device copy is updated even when shaders are not in use, so ReapplyAll can send the
    // values later.
    if (Graphics_D3D9_ShaderConstSink->ShadersInUse())
        Graphics_D3D9_ShaderConstSink->Send(bank, first, data, count);
    const int size = Banks[bank].RegisterSize;
    std::memcpy(set->DeviceValues[bank].Values + size_t(first) * size_t(size), data, size_t(count) * size_t(size));
    return 0;
}

// Keeps a sorted list of half-open [start, end) ranges. Adding [4,7) to [0,4),[10,12) merges the
// touching entry and gives [0,7),[10,12); removing [3,5) from [0,10) leaves [0,3),[5,10).
int Graphics_D3D9_ShaderConst_UpdateUseArea(D3D9_SHADERCONST_RANGES *list, int add, int first, int count)
{
    if (count <= 0)
        return 0;
    const int last = first + count;
    uint16_t kept[kD3D9ShaderConstRegisters + 1][2];
    int keptCount = 0;
    auto keep = [&](int start, int end) {
        // More entries than the register count are dropped, and at most that many are stored.
        if (keptCount <= kD3D9ShaderConstRegisters) {
            kept[keptCount][0] = uint16_t(start);
            kept[keptCount][1] = uint16_t(end);
            keptCount++;
        }
    };
    if (add) {
        // The entries the new range overlaps or touches become one with it, in sorted place.
        int start = first, end = last;
        bool placed = false;
        for (int i = 0; i < list->Count; i++) {
            const int s = list->Ranges[i][0], e = list->Ranges[i][1];
            if (e < first) {
                keep(s, e);
            } else if (s > last) {
                if (!placed) {
                    keep(start, end);
                    placed = true;
                }
                keep(s, e);
            } else {
                start = s < start ? s : start;
                end = e > end ? e : end;
            }
        }
        if (!placed)
            keep(start, end);
    } else {
        for (int i = 0; i < list->Count; i++) {
            const int s = list->Ranges[i][0], e = list->Ranges[i][1];
            if (e <= first || s >= last) {
                keep(s, e);
                continue;
            }
            if (s < first)
                keep(s, first);
            if (e > last)
                keep(last, e);
        }
    }
    const int stored = keptCount < kD3D9ShaderConstRegisters ? keptCount : kD3D9ShaderConstRegisters;
    std::memcpy(list->Ranges, kept, sizeof(kept[0]) * size_t(stored));
    list->Count = stored;
    return 0;
}

// Sends every bank's whole recorded device copy in full, rebuilding the device's constants from
// the shadow without consulting slots or owners.
int Graphics_D3D9_ShaderConst_ReapplyAll(D3D9_SHADERCONST_SET *set)
{
    if (!Graphics_D3D9_ShaderConstSink->Ready())
        return -1;
    for (int bank = 0; bank < kD3D9ShaderConstBanks; bank++)
        Graphics_D3D9_ShaderConstSink->Send(bank, 0, set->DeviceValues[bank].Values, Banks[bank].Registers);
    return 0;
}

}  // namespace Nimbal
