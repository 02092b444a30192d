// The Direct3D 11 shader packs and constant buffers without a device: the light-combination
// tables, the pack walk, the base pack built into the program (whole containers, the
// checksum as the compiler writes it, signatures that take their layouts), the model layouts,
// and the constant-buffer records and slots on the recording device.
#include "NmGraphicsD3D11.h"

#include "NmFuzz.h"
#include "NmRecordingD3D11Device.h"
#include "NmTestGuardedMemory.h"
#include "NmTestLog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingD3D11Device;

// The numbering counts only non-increasing tuples, and the all-highest tuple takes one less than
// their count: 20 triples of four values give 19, 10 triples of three kinds give 9, and 84
// sextuples of four values give 83. A rising tuple such as (0, 1, 0) reads 0, the same as (0, 0,
// 0).
TEST(D3D11ShaderPack, LightCombinationNumbers)
{
    // The tables are filled here, so every lookup below relies on this call coming first.
    Graphics_D3D11_BuildLightCombinations();
    // Each value takes two bits of the index, so (1, 1, 0) reads entry 1 × 16 + 1 × 4 + 0 = 20.
    auto combo3 = [](int a, int b, int c) { return D3D11LightCombo3[a * 16 + b * 4 + c]; };
    EXPECT_EQ(combo3(0, 0, 0), 0);
    EXPECT_EQ(combo3(1, 0, 0), 1);
    EXPECT_EQ(combo3(1, 1, 0), 2);
    EXPECT_EQ(combo3(1, 1, 1), 3);
    EXPECT_EQ(combo3(3, 3, 3), 19);
    EXPECT_EQ(D3D11LightKindCombo3[2 * 9 + 2 * 3 + 2], 9);
    EXPECT_EQ(D3D11LightCombo6[3 * 1024 + 3 * 256 + 3 * 64 + 3 * 16 + 3 * 4 + 3], 83);
    EXPECT_EQ(D3D11LightCombo3[0 * 16 + 1 * 4 + 0], 0) << "an increasing tuple has no number";
}

// The pack opens with one two-byte size per entry, low byte first, and the entries' bytes follow
// in order. An entry of size 0 gets a null Code and takes no bytes.
TEST(D3D11ShaderPack, WalkSkipsEmptyEntriesAndRefusesSizesPastTheEnd)
{
    // Three entries: 4 bytes, none, 2 bytes.
    const uint8_t pack[] = {4, 0, 0, 0, 2, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
    SHADER_CODE_REF refs[3] = {};
    // Three entries need a six-byte header, so entry 0 starts at offset 6 and entry 2 at 6 + 4 =
    // 10.
    ASSERT_TRUE(Graphics_D3D11_IndexShaderPack(pack, sizeof pack, 3, refs));
    EXPECT_EQ(refs[0].Code, pack + 6);
    EXPECT_EQ(refs[0].Size, 4);
    EXPECT_EQ(refs[1].Code, nullptr);
    EXPECT_EQ(refs[2].Code, pack + 10) << "an empty entry does not move the position";
    EXPECT_EQ(refs[2].Size, 2);
    // One byte short, entry 2 would end at 12 on an 11-byte pack.
    EXPECT_FALSE(Graphics_D3D11_IndexShaderPack(pack, sizeof pack - 1, 3, refs));
    // Five bytes cannot even hold the three sizes.
    EXPECT_FALSE(Graphics_D3D11_IndexShaderPack(pack, 5, 3, refs));
}

// The base pack is set up once for the whole suite and released after its last test. Member reads
// entry i of the expanded pack.
class D3D11BasePack : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Graphics_D3D11_ShaderPack_SetupBase(), 1); }
    static void TearDownTestSuite() { Graphics_D3D11_ShaderPack_ReleaseBase(); }
    static const SHADER_CODE_REF &Member(int i) { return D3D11ShaderPacks.Base[i]; }
};

TEST_F(D3D11BasePack, EveryMemberIsWholeAndTheChecksumIsTheCompilers)
{
    void *image = D3D11ShaderPacks.BaseImage;
    // Calling set-up again must return 1 and keep the same image pointer, so the pack is expanded
    // only once.
    EXPECT_EQ(Graphics_D3D11_ShaderPack_SetupBase(), 1);
    EXPECT_EQ(D3D11ShaderPacks.BaseImage, image) << "a second set-up expands nothing";
    for (int i = 0; i < kD3D11BasePackEntries; i++) {
        ASSERT_NE(Member(i).Code, nullptr) << i;
        // An empty message means the check found no fault; any other string is the reason for
        // refusal.
        EXPECT_STREQ(Graphics_D3D11_Dxbc_Check(Member(i).Code, size_t(Member(i).Size)), "") << i;
    }
    // The stored checksum is the compiler's; the project's own computation must agree.
    const SHADER_CODE_REF &vs = Member(int(D3D11_BASE_STANDARD_VS) + int(VF_2D_TEX));
    uint32_t sum[4];
    ASSERT_TRUE(Graphics_D3D11_Dxbc_Checksum(vs.Code, size_t(vs.Size), sum));
    // Bytes 4 to 19 of a DXBC container, after the four-byte magic, hold its checksum, so the
    // computed one must match them byte for byte.
    EXPECT_EQ(std::memcmp(sum, static_cast<const uint8_t *>(vs.Code) + 4, 16), 0);
}

TEST_F(D3D11BasePack, DamageIsFound)
{
    const SHADER_CODE_REF &ps = Member(D3D11_BASE_COPY_PS);
    std::vector<uint8_t> copy(static_cast<const uint8_t *>(ps.Code), static_cast<const uint8_t *>(ps.Code) + ps.Size);
    // The offsets follow the DXBC header. 7 lies inside the checksum. 32 is the low byte of the
    // first chunk offset, which comes after the chunk count at 28. 0 is the first magic byte. The
    // short case keeps the bytes unchanged and passes a size four smaller.
    struct Case
    {
        const char *What;
        size_t Offset;
        uint8_t Xor;
        size_t Size;
    } cases[] = {
        {"a flipped checksum byte", 7, 0x01, copy.size()},
        {"a flipped code byte", copy.size() - 3, 0x40, copy.size()},
        {"a chunk offset past the end", 32, 0x7F, copy.size()},
        {"cut short", 0, 0, copy.size() - 4},
        {"no magic", 0, 0x20, copy.size()},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy, so damage never builds up from one case to the next.
        std::vector<uint8_t> bad = copy;
        bad[c.Offset] ^= c.Xor;
        EXPECT_STRNE(Graphics_D3D11_Dxbc_Check(bad.data(), c.Size), "") << c.What;
    }
    // Sizes near the limits of the size fields.
    EXPECT_STRNE(Graphics_D3D11_Dxbc_Check(copy.data(), 0), "");
    std::vector<uint8_t> huge = copy;
    // The chunk count at offset 28 is set to its maximum, which implies an offset table far larger
    // than the container; the check must still return a reason.
    huge[28] = huge[29] = huge[30] = huge[31] = 0xFF;   // 2^32 - 1 chunks
    EXPECT_STRNE(Graphics_D3D11_Dxbc_Check(huge.data(), huge.size()), "");
}

// Member v is taken as the vertex shader for vertex format v and checked against that format's
// layout. Pixel shaders are then checked for linkage against a standard vertex shader.
TEST_F(D3D11BasePack, VertexShadersTakeTheirLayoutsAndPixelShadersLinkToThem)
{
    for (int v = 0; v < VF_COUNT; v++) {
        const D3D11_INPUT_ELEMENT_DESC *elements = D3D11VertexFormatLayouts[v].Elements;
        int count = 0;
        // Each layout ends with an element whose SemanticName is null; count leaves it out.
        while (elements[count].SemanticName != nullptr)
            count++;
        EXPECT_STREQ(Graphics_D3D11_Dxbc_CheckInputLayout(Member(v).Code, size_t(Member(v).Size), elements, count), "")
            << v;
        // A layout without its colour element no longer feeds the shader.
        std::vector<D3D11_INPUT_ELEMENT_DESC> lacking;
        // Every COLOR element is dropped. The expectation below then holds only if each format's
        // shader takes a COLOR input.
        for (int i = 0; i < count; i++)
            if (std::strcmp(elements[i].SemanticName, "COLOR") != 0)
                lacking.push_back(elements[i]);
        EXPECT_STRNE(Graphics_D3D11_Dxbc_CheckInputLayout(Member(v).Code, size_t(Member(v).Size), lacking.data(),
                                                          int(lacking.size())),
                     "")
            << v;
    }
    // The pixel shaders from D3D11_BASE_UNTEXTURED_PS up to, but not including, D3D11_BASE_MASK_PS
    // must link with the VF_2D_TEX2 vertex shader.
    const SHADER_CODE_REF &vs = Member(VF_2D_TEX2), &copyVs = Member(D3D11_BASE_COPY_VS);
    for (int p = D3D11_BASE_UNTEXTURED_PS; p < D3D11_BASE_MASK_PS; p++)
        EXPECT_STREQ(Graphics_D3D11_Dxbc_CheckLinkage(vs.Code, size_t(vs.Size), Member(p).Code, size_t(Member(p).Size)),
                     "")
            << p;
    // A copy pixel shader does not take the standard vertex shader's outputs in its registers.
    EXPECT_STRNE(Graphics_D3D11_Dxbc_CheckLinkage(vs.Code, size_t(vs.Size), Member(D3D11_BASE_MASK_PS).Code,
                                                  size_t(Member(D3D11_BASE_MASK_PS).Size)),
                 "");
    EXPECT_STREQ(Graphics_D3D11_Dxbc_CheckLinkage(copyVs.Code, size_t(copyVs.Size), Member(D3D11_BASE_COPY_PS).Code,
                                                  size_t(Member(D3D11_BASE_COPY_PS).Size)),
                 "");
}

namespace {

// A copy of the input ending at a no-access page, with the checksum the bytes call for, so that
// the signature readers behind the checksum test see every mutation too.
class Restamped
{
public:
    // The bytes are copied into guarded memory that ends against a no-access page, so a read even
    // one byte past the input faults at once.
    Restamped(const uint8_t *data, size_t size) : memory_(std::vector<uint8_t>(data, data + size)), size_(size)
    {
        uint32_t sum[4];
        // A new checksum is written over bytes 4 to 19 only when the computation succeeds;
        // otherwise the mutated bytes stay as they are.
        if (Graphics_D3D11_Dxbc_Checksum(memory_.Data, size, sum))
            std::memcpy(memory_.Data + 4, sum, 16);
    }
    const uint8_t *Data() const { return memory_.Data; }
    size_t Size() const { return size_; }

private:
    NimbalTest::GuardedMemory memory_;
    size_t size_;
};

}  // namespace

// Each mutated vertex shader goes through the whole-container check on its raw bytes, then through
// the layout and linkage readers on a restamped copy. The lambda returns whether all three
// accepted it.
TEST_F(D3D11BasePack, FuzzedContainersAreRefusedWithoutReadingPastThem)
{
    const SHADER_CODE_REF &vs = Member(VF_2D_TEX), &ps = Member(D3D11_BASE_UNTEXTURED_PS);
    const std::vector<uint8_t> fixture(static_cast<const uint8_t *>(vs.Code),
                                       static_cast<const uint8_t *>(vs.Code) + vs.Size);
    const D3D11_INPUT_ELEMENT_DESC *elements = D3D11VertexFormatLayouts[VF_2D_TEX].Elements;
    NimbalTest::FuzzReader(fixture, 3000, 0xD3D11, [&](const uint8_t *data, size_t size) {
        // Dereferencing the returned message tests its first character, so this is true exactly
        // when the reason is empty.
        const bool whole = *Graphics_D3D11_Dxbc_Check(data, size) == 0;
        Restamped copy(data, size);
        const bool layout = *Graphics_D3D11_Dxbc_CheckInputLayout(copy.Data(), copy.Size(), elements, 3) == 0;
        const bool linked =
            *Graphics_D3D11_Dxbc_CheckLinkage(copy.Data(), copy.Size(), ps.Code, size_t(ps.Size)) == 0;
        return whole && layout && linked;
    });
    // The pack walk over a mutated pack of four entries: the first member, then three empty.
    const uint8_t *code = static_cast<const uint8_t *>(Member(0).Code);
    // An eight-byte header holds four two-byte sizes. Only the first is set, low byte first, so
    // the other three entries are empty and the member's bytes start at offset 8.
    std::vector<uint8_t> pack(8 + size_t(Member(0).Size), 0);
    pack[0] = uint8_t(Member(0).Size);
    pack[1] = uint8_t(Member(0).Size >> 8);
    std::memcpy(pack.data() + 8, code, size_t(Member(0).Size));
    NimbalTest::FuzzReader(pack, 2000, 7, [](const uint8_t *data, size_t size) {
        SHADER_CODE_REF refs[4] = {};
        return Graphics_D3D11_IndexShaderPack(data, int64_t(size), 4, refs);
    });
}

// The cases build up from a base of 6 elements and 64 bytes. A = 1 adds 2 elements and 24 bytes,
// and each step of B adds 2 elements and 20 bytes. So A = 1, B = 2 gives 6 + 2 + 4 = 12 elements
// and 64 + 24 + 40 = 128 bytes.
TEST(D3D11InputLayout, ModelLayoutsBySkinningAndTangents)
{
    struct Case
    {
        int A, B, Elements, Stride;
    } cases[] = {{0, 0, 6, 64}, {1, 0, 8, 88}, {0, 1, 8, 84}, {1, 1, 10, 108}, {0, 2, 10, 104}, {1, 2, 12, 128}};
    for (const Case &c : cases) {
        D3D11_INPUT_ELEMENT_DESC elements[12];
        int stride = 0;
        EXPECT_EQ(Graphics_D3D11_ModelLayoutElements(c.A, c.B, elements, &stride), c.Elements) << c.A << c.B;
        EXPECT_EQ(stride, c.Stride) << c.A << c.B;
    }
}

// A size of 20 is refused with one log line; it neither counts a buffer nor calls CreateBuffer.
// Sizes 80 and 16 are accepted.
TEST(D3D11ConstBuffer, SizeRuleListAndCachedSlots)
{
    RecordingD3D11Device device;
    const int count = D3D11ConstBufferCount;
    {
        NimbalTest::LogCapture log(L"D3D11ConstBufferLog.txt");
        EXPECT_EQ(Graphics_D3D11_ConstBuffer_Create(20, 0), nullptr);
        EXPECT_EQ(log.Text(), "定数バッファのサイズは１６の倍数である必要があります\r\n");
    }
    EXPECT_EQ(D3D11ConstBufferCount, count);
    EXPECT_EQ(device.Count("CreateBuffer"), 0);

    D3D11_CONSTBUFFER *a = Graphics_D3D11_ConstBuffer_Create(80, 0);
    D3D11_CONSTBUFFER *b = Graphics_D3D11_ConstBuffer_Create(16, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(D3D11ConstBufferCount, count + 2);
    EXPECT_EQ(D3D11ConstBufferList, b) << "newest first";
    // The record is followed in the same allocation by its data, which Data points at.
    EXPECT_EQ(a->Data, static_cast<void *>(a + 1));

    // A run of five slots from slot 10 ends at slot 14, past Direct3D 11's per-stage slots 0 to
    // 13. It is refused before any device call.
    EXPECT_EQ(Graphics_D3D11_ConstBuffer_SetPS(10, 5, &a), -1);
    EXPECT_EQ(device.Count("PSSetConstantBuffers"), 0);
    EXPECT_EQ(Graphics_D3D11_ConstBuffer_SetPS(13, 1, &a), 0);
    // SetPS caches into row 1 of D3D11ConstBufferSlots, indexed by slot.
    EXPECT_EQ(D3D11ConstBufferSlots[1][13], a->Buffer);
    EXPECT_EQ(Graphics_D3D11_ConstBuffer_SetPS(13, 1, &a), 0);
    // The cached slot is compared before the device is called, so repeating a binding makes no
    // call.
    EXPECT_EQ(device.Count("PSSetConstantBuffers"), 1) << "an unchanged slot is not set again";

    // Uploads only when dirty.
    Graphics_D3D11_ConstBuffer_Upload(a);
    static_cast<float *>(a->Data)[0] = 1.0f;
    a->Dirty = 1;
    Graphics_D3D11_ConstBuffer_Upload(a);
    Graphics_D3D11_ConstBuffer_Upload(a);
    EXPECT_EQ(device.Count("UpdateSubresource"), 1);

    Graphics_D3D11_ConstBuffer_Delete(a);
    // Because slots are compared by pointer, a stale cached slot would make a later buffer at the
    // same address look already bound.
    EXPECT_EQ(D3D11ConstBufferSlots[1][13], nullptr) << "a deleted buffer leaves no cached slot";
    Graphics_D3D11_ConstBuffer_Delete(b);
    EXPECT_EQ(D3D11ConstBufferCount, count);
    EXPECT_EQ(device.LiveObjects(), 0);
}

TEST(D3D11ConstBuffer, LibrarySetCreatesSevenOrNone)
{
    RecordingD3D11Device device;
    ASSERT_EQ(Graphics_D3D11_ConstBuffer_CreateLibrarySet(), 0);
    EXPECT_EQ(device.Count("CreateBuffer"), 7);
    // The bone buffer is 2592 bytes, a multiple of 16 as Create requires.
    EXPECT_EQ(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BONES]->Size, 2592);
    Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
    EXPECT_EQ(device.LiveObjects(), 0);

    // CreateBuffer is set to fail with E_OUTOFMEMORY, so the set cannot be completed.
    device.Result("CreateBuffer", E_OUTOFMEMORY);
    NimbalTest::LogCapture log(L"D3D11LibrarySetLog.txt");
    EXPECT_EQ(Graphics_D3D11_ConstBuffer_CreateLibrarySet(), -1);
    EXPECT_EQ(log.Text(), "各種シェーダー用定数バッファの作成.... 定数バッファ用の ID3D11Buffer の作成に失敗しました\r\n"
                          "失敗\r\n");
    // After the failure every entry of the set is null, including any made before it.
    for (D3D11_CONSTBUFFER *buffer : D3D11LibraryConstBuffers)
        EXPECT_EQ(buffer, nullptr);
}
