// The shader-constant store with a recording device: which slot's value reaches the device
// as slots write and reset and masks change, which runs are sent, and the used-range lists.
#include "NmGraphicsD3D9.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// One record per call the store makes to the sink's send function: the bank, the first register,
// the register count, and the first float of each register sent, so tests can compare a run's
// values with a short vector.
struct SENT
{
    int Bank, First, Count;
    std::vector<float> Values;   // first component of each register
};

// Every FakeSend call appends here. The fixture clears it after its own setup, so each test sees
// only the sends it causes.
std::vector<SENT> Sent;
// Returned by FakeReady and FakeShadersInUse. Tests set these to 0 to act as a missing device or
// one without shaders, and SetUp puts both back to 1.
int DeviceReady = 1;
int ShadersInUse = 1;

int FakeReady()
{
    return DeviceReady;
}

int FakeShadersInUse()
{
    return ShadersInUse;
}

// Banks 2 and 5 are read with a stride of 4 bytes and every other bank with 16 bytes, four floats
// per register. For count 2 in bank 0 the first float is read from bytes 0 and 16.
void FakeSend(int bank, int first, const void *values, int count)
{
    SENT sent = {bank, first, count, {}};
    const int size = bank == 2 || bank == 5 ? 4 : 16;
    for (int i = 0; i < count; i++) {
        float v;
        // memcpy reads the float from a byte pointer without any alignment or aliasing
        // requirement.
        std::memcpy(&v, static_cast<const uint8_t *>(values) + size_t(i) * size_t(size), sizeof(v));
        sent.Values.push_back(v);
    }
    Sent.push_back(sent);
}

// The fields are in the order ready, shaders-in-use, send, which is the order the fakes are listed
// in.
const D3D9_SHADERCONST_SINK RecordingSink = {FakeReady, FakeShadersInUse, FakeSend};

// count float registers whose first component is value.
std::vector<float> Registers(int count, float value)
{
    // Only component 0 of each register is set. For example, count 2 with value 3 gives
    // {3,0,0,0,3,0,0,0}.
    std::vector<float> out(size_t(count) * 4, 0.0f);
    for (int i = 0; i < count; i++)
        out[size_t(i) * 4] = value;
    return out;
}

// Each pair is printed as a half-open [first,end) interval. Adding 4 registers from 4 prints
// "[4,8)".
std::string Ranges(const D3D9_SHADERCONST_RANGES &list)
{
    std::string text;
    for (int i = 0; i < list.Count; i++)
        text += "[" + std::to_string(list.Ranges[i][0]) + "," + std::to_string(list.Ranges[i][1]) + ")";
    return text;
}

class ShaderConst : public testing::Test
{
protected:
    void SetUp() override
    {
        // The global sink is saved so that TearDown can restore it for every later test.
        saved = Graphics_D3D9_ShaderConstSink;
        Graphics_D3D9_ShaderConstSink = &RecordingSink;
        DeviceReady = 1;
        ShadersInUse = 1;
        // Each test gets a freshly initialised set. Mask 1 then enables only slot 0, one bit per
        // slot, and the sends this setup causes are cleared.
        set = std::make_unique<D3D9_SHADERCONST_SET>();
        Graphics_D3D9_ShaderConst_InitSet(set.get());
        Graphics_D3D9_ShaderConst_ApplySlotMask(set.get(), 1);
        Sent.clear();
    }
    void TearDown() override { Graphics_D3D9_ShaderConstSink = saved; }

    // The mark argument defaults to 1, which marks the written registers as used. The return value
    // is SetRange's own result.
    int Set(int bank, int slot, int first, int count, float value, int mark = 1)
    {
        const std::vector<float> values = Registers(count, value);
        return Graphics_D3D9_ShaderConst_SetRange(set.get(), bank, slot, first, values.data(), count, mark);
    }
    // This reads the set's record of what the device holds, not the device itself. It uses the
    // 16-byte register stride, so it fits the float banks.
    float OnDevice(int bank, int reg)
    {
        float v;
        std::memcpy(&v, set->DeviceValues[bank].Values + size_t(reg) * 16, sizeof(v));
        return v;
    }

    const D3D9_SHADERCONST_SINK *saved = nullptr;
    std::unique_ptr<D3D9_SHADERCONST_SET> set;
};

}  // namespace

// Mask 3 enables slots 0 and 1. Here the higher slot wins register 0 and becomes its owner.
TEST_F(ShaderConst, AHigherSlotTakesARegisterAndGivesItBack)
{
    const int pixel = D3D9_SHADERCONST_PIXEL_FLOAT;
    Set(pixel, 0, 0, 1, 1.0f);
    Graphics_D3D9_ShaderConst_ApplySlotMask(set.get(), 3);
    Sent.clear();
    Set(pixel, 1, 0, 1, 2.0f);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Values, std::vector<float>{2.0f});
    EXPECT_EQ(set->Owner[pixel][0], 1);

    // Slot 0 writes under slot 1: stored, but the device keeps slot 1's value.
    Sent.clear();
    // Slot 0's write is stored and still causes a send, but the send carries the owner's value 2,
    // not 3.
    Set(pixel, 0, 0, 1, 3.0f);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Values, std::vector<float>{2.0f});

    Sent.clear();
    // Resetting slot 1's register gives ownership back to slot 0, and slot 0's stored value 3 is
    // sent.
    Graphics_D3D9_ShaderConst_ResetRange(set.get(), pixel, 1, 0, 1);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Values, std::vector<float>{3.0f}) << "slot 0's latest value comes back";
    EXPECT_EQ(set->Owner[pixel][0], 0);
}

TEST_F(ShaderConst, MasksDecideWhoseValuesTheDeviceHolds)
{
    const int vertex = D3D9_SHADERCONST_VERTEX_FLOAT;
    // Slot 0 holds registers 10 and 11 with 1. Slot 1 writes registers 11 and 12 with 2 while it
    // is disabled.
    Set(vertex, 0, 10, 2, 1.0f);
    Set(vertex, 1, 11, 2, 2.0f);          // slot 1 is disabled: stored only
    EXPECT_EQ(OnDevice(vertex, 11), 1.0f);
    Set(vertex, 1, 20, 1, 9.0f, 0);       // not marked used: never counts at a mask change

    Sent.clear();
    // Enabling slot 1 changes the owners of 11 and 12 only, so there is one run of 2 from 11.
    // Register 20 was written unmarked and is left out.
    Graphics_D3D9_ShaderConst_ApplySlotMask(set.get(), 3);
    ASSERT_EQ(Sent.size(), 1u) << "one run of changed owners";
    EXPECT_EQ(Sent[0].First, 11);
    EXPECT_EQ(Sent[0].Values, (std::vector<float>{2.0f, 2.0f}));
    EXPECT_EQ(OnDevice(vertex, 10), 1.0f);
    EXPECT_EQ(OnDevice(vertex, 20), 0.0f);

    Sent.clear();
    Graphics_D3D9_ShaderConst_ApplySlotMask(set.get(), 3);
    EXPECT_TRUE(Sent.empty()) << "the same mask again sends nothing";

    // Going back to mask 1 gives register 11 back to slot 0. Register 12 has no enabled writer, so
    // it is not sent.
    Graphics_D3D9_ShaderConst_ApplySlotMask(set.get(), 1);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].First, 11);
    EXPECT_EQ(Sent[0].Values, std::vector<float>{1.0f}) << "register 12 has no owner left and keeps its value";
    EXPECT_EQ(OnDevice(vertex, 12), 2.0f);
}

TEST_F(ShaderConst, RunsReachTheLastRegisterOfTheBank)
{
    const int vertex = D3D9_SHADERCONST_VERTEX_FLOAT;
    // Mask 5 sets bits 0 and 2, which enables slot 2. Its run of 6 from 250 ends on register 255.
    Set(vertex, 2, 250, 6, 5.0f);
    Graphics_D3D9_ShaderConst_ApplySlotMask(set.get(), 5);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].First, 250);
    EXPECT_EQ(Sent[0].Count, 6);
    EXPECT_EQ(OnDevice(vertex, 255), 5.0f);
}

TEST_F(ShaderConst, RangesBeyondABankAreRefused)
{
    // There are 256 registers of data, so no count used below reads past the buffer.
    const std::vector<float> values = Registers(256, 1.0f);
    // 223+2 is refused and 223+1 is accepted, so the pixel float bank ends at register 224.
    // Register 16 of the vertex int bank, bank 6, slot 4, and a reset of 200+30 are all out of
    // range.
    EXPECT_EQ(Graphics_D3D9_ShaderConst_SetRange(set.get(), D3D9_SHADERCONST_PIXEL_FLOAT, 0, 223, values.data(), 2, 1), -1);
    EXPECT_EQ(Graphics_D3D9_ShaderConst_SetRange(set.get(), D3D9_SHADERCONST_PIXEL_FLOAT, 0, 223, values.data(), 1, 1), 0);
    EXPECT_EQ(Graphics_D3D9_ShaderConst_SetRange(set.get(), D3D9_SHADERCONST_VERTEX_INT, 0, 16, values.data(), 1, 1), -1);
    EXPECT_EQ(Graphics_D3D9_ShaderConst_SetRange(set.get(), 6, 0, 0, values.data(), 1, 1), -1);
    EXPECT_EQ(Graphics_D3D9_ShaderConst_SetRange(set.get(), 0, 4, 0, values.data(), 1, 1), -1);
    EXPECT_EQ(Graphics_D3D9_ShaderConst_ResetRange(set.get(), D3D9_SHADERCONST_PIXEL_FLOAT, 0, 200, 30), -1);
}

TEST_F(ShaderConst, WithoutADeviceOnlyTheShadowCopyChanges)
{
    // With no device, the mask change fails. A write still succeeds and is recorded in the used
    // list, but nothing is sent.
    DeviceReady = 0;
    EXPECT_EQ(Graphics_D3D9_ShaderConst_ApplySlotMask(set.get(), 3), -1);
    EXPECT_EQ(Set(D3D9_SHADERCONST_VERTEX_FLOAT, 0, 1, 1, 4.0f), 0);
    EXPECT_TRUE(Sent.empty());
    EXPECT_EQ(set->Slots[D3D9_SHADERCONST_VERTEX_FLOAT][0].Used.Count, 1);
    // Without programmable shaders an upload is only recorded as the device's value.
    DeviceReady = 1;
    // The device is ready but shaders are off. The write is not sent, yet DeviceValues shows 6.
    ShadersInUse = 0;
    Set(D3D9_SHADERCONST_VERTEX_FLOAT, 0, 2, 1, 6.0f);
    EXPECT_TRUE(Sent.empty());
    EXPECT_EQ(OnDevice(D3D9_SHADERCONST_VERTEX_FLOAT, 2), 6.0f);
}

TEST(ShaderConstRanges, AddAndRemoveKeepTheListSortedAndMerged)
{
    struct Step
    {
        int Add, First, Count;
        const char *After;
    };
    const Step steps[] = {
        {1, 4, 4, "[4,8)"},
        {1, 8, 2, "[4,10)"},            // touching extends
        {0, 5, 1, "[4,5)[6,10)"},       // removing the inside splits
        {1, 20, 2, "[4,5)[6,10)[20,22)"},
        {1, 0, 2, "[0,2)[4,5)[6,10)[20,22)"},
        {1, 12, 2, "[0,2)[4,5)[6,10)[12,14)[20,22)"},
        {1, 5, 1, "[0,2)[4,10)[12,14)[20,22)"},   // filling a gap joins both neighbours
        {1, 9, 12, "[0,2)[4,22)"},
        {0, 1, 5, "[0,1)[6,22)"},       // trims one and removes the covered part of the next
        {0, 30, 3, "[0,1)[6,22)"},
        {0, 0, 0, "[0,1)[6,22)"},
        {0, 0, 256, ""},
    };
    // A zero-initialised list is empty. Each step adds or removes the half-open range
    // First..First+Count and checks the printed list. A zero count, or a removal where nothing is
    // stored, leaves the list as it was.
    D3D9_SHADERCONST_RANGES list = {};
    for (const Step &s : steps) {
        Graphics_D3D9_ShaderConst_UpdateUseArea(&list, s.Add, s.First, s.Count);
        EXPECT_EQ(Ranges(list), s.After) << (s.Add ? "add " : "remove ") << s.First << "+" << s.Count;
    }
}
