// The Live2D module's portable pieces: the model handle's callbacks, an end without a start,
// the id table, the renderer statics and the char-format texts of framework strings.
#include "NmLive2DCubism4.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmMemory.h"
#include "NmUseCLibLive2DCubism4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Nimbal;

namespace {

class Live2DTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The live block count before the test. TearDown compares against it, so any block a test
        // leaves behind, cached conversions included, fails the test.
        blocks_ = Memory_GetBlockCount();
        // Chosen now: a format put back to 0 later would not be chosen again.
        InitDefaultCharFormats();
        narrow_ = NarrowCharFormat;
        wide_ = WideCharFormat;
    }
    void TearDown() override
    {
        NarrowCharFormat = narrow_;
        WideCharFormat = wide_;
        EXPECT_EQ(Memory_GetBlockCount(), blocks_);
    }
    int blocks_ = 0;
    int32_t narrow_ = 0, wide_ = 0;
};

TEST_F(Live2DTest, EndingWithoutAStartIsHarmlessAndNoModelCanBeDeleted)
{
    // Without a start there are no models to delete, which gives -1. Ending twice gives 0 each
    // time and leaves the module uninitialised.
    EXPECT_EQ(Cubism_DeleteAllModels(), -1);
    EXPECT_EQ(Cubism_Terminate(), 0);
    EXPECT_EQ(Cubism_Terminate(), 0);
    EXPECT_EQ(CubismState.Initialized, 0);
}

int ModelsDestroyed = 0;
class CountedModel : public N_CubismModelObject
{
public:
    // Counts destructor calls so the test can see the handle destroy its model exactly once
    // through the base class.
    ~CountedModel() override { ModelsDestroyed++; }
};

TEST_F(Live2DTest, AModelHandleStartsWithItsSettingsAndDestroysItsModelObject)
{
    CUBISM_MODEL_DATA data = {};
    // Nonzero values make the reset visible: the init returns them to 0 and -1 and sets both
    // scales to 1.
    data.Value64 = 7, data.Index = 3;
    EXPECT_EQ(Cubism_InitModelHandle(&data.Header), 0);
    EXPECT_EQ(data.Value64, 0u);
    EXPECT_EQ(data.Scale[0], 1.0f);
    EXPECT_EQ(data.Scale[1], 1.0f);
    EXPECT_EQ(data.Index, -1);
    data.Model = Cubism_New<CountedModel>(__FILE__, __LINE__);
    ModelsDestroyed = 0;
    EXPECT_EQ(Cubism_DeleteModelHandle(&data.Header), 0);
    EXPECT_EQ(ModelsDestroyed, 1);
    EXPECT_EQ(data.Model, nullptr);
    // The model pointer is now null, and deleting the handle again still returns 0.
    EXPECT_EQ(Cubism_DeleteModelHandle(&data.Header), 0);
}

TEST_F(Live2DTest, AnIdTableFreesItsIdsAndANullTableIsNothing)
{
    Cubism_DeleteIdTable(nullptr);
    CUBISM_ID_TABLE *table = Cubism_CreateIdTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Count, 0);
    EXPECT_EQ(table->Slots[kCubismIdSlots - 1], nullptr);
    // Ids fill slots upwards; a gap among them is skipped.
    table->Slots[0] = Cubism_New<N_CubismId>(__FILE__, __LINE__);
    table->Slots[0]->Name = "ParamAngleX";
    table->Slots[2] = Cubism_New<N_CubismId>(__FILE__, __LINE__);
    table->Slots[2]->Name = "a name long enough to be kept in a heap block of its own, not inline";
    // Converting this long name allocates a cached text block, which deleting the table must free
    // as well.
    table->Slots[2]->Name.GetCharFormatString();
    // The count covers slot 1, which stays null. TearDown's block check shows that both ids and
    // the long name's block are freed.
    table->Count = 3;
    Cubism_DeleteIdTable(table);
}

TEST_F(Live2DTest, TheRendererStaticsAreReleasedWithTheirSavedStates)
{
    // Releasing with nothing set up must do nothing.
    Cubism_ReleaseRendererStatics();
    RenderStateStore = Cubism_New<N_CubismRenderState_Nimbal>(__FILE__, __LINE__);
    RenderStateStore->SavedStates.Items = static_cast<N_CubismRenderState_Nimbal::Stored *>(
        NM_ALLOC(4 * sizeof(N_CubismRenderState_Nimbal::Stored)));
    RenderStateStore->SavedStates.Size = 2;
    RenderStateStore->SavedStates.Capacity = 4;
    RendererSharedObject = Cubism_New<N_CubismRendererShared>(__FILE__, __LINE__);
    // Besides the two objects, the release must free the saved-state array from NM_ALLOC, or
    // TearDown's count differs.
    Cubism_ReleaseRendererStatics();
    EXPECT_EQ(RenderStateStore, nullptr);
    EXPECT_EQ(RendererSharedObject, nullptr);
}

// Bytes of the largest allocation a call made (0: none).
template <typename Call>
uint64_t LargestAllocationOf(Call call)
{
    // Taking the record first discards earlier requests, so only the call's own allocations are
    // measured.
    Memory_TakeLargestRequest();
    call();
    return Memory_TakeLargestRequest();
}

TEST_F(Live2DTest, TextsUpToTheInlineBuffersStayInsideTheStringAndLongerOnesGetExactBlocks)
{
    NarrowCharFormat = CHAR_FORMAT_UTF8;
    WideCharFormat = CHAR_FORMAT_UTF16LE;
    struct
    {
        int Length;
        uint64_t NarrowBlock, WideBlock;
    } const cases[] = {
        {0, 0, 0},
        {62, 0, 0},       // 63 bytes with the terminator
        {63, 64, 0},
        {126, 127, 0},    // 127 wide units with the terminator
        {127, 128, 256},
        {300, 301, 602},
    };
    // An empty text allocates nothing. Past the inline buffer, each block is exactly length + 1
    // units: 63 characters get 64 bytes, and 127 wide units get 128 units of 2 bytes, or 256.
    for (const auto &c : cases) {
        const std::string text(size_t(c.Length), 'k');
        N_csmString string(text.c_str());
        const char *narrow = nullptr;
        const wchar_t *wide = nullptr;
        EXPECT_EQ(LargestAllocationOf([&] { narrow = string.GetCharFormatString(); }), c.NarrowBlock) << c.Length;
        EXPECT_EQ(LargestAllocationOf([&] { wide = string.GetWideFormatString(); }), c.WideBlock) << c.Length;
        EXPECT_EQ(std::string(narrow), text);
        // Each 'k' converts to one wide unit, so the wide length equals the narrow one.
        EXPECT_EQ(std::wcslen(wide), size_t(c.Length));
        // Asked again: the same text, converted once.
        EXPECT_EQ(LargestAllocationOf([&] { EXPECT_EQ(string.GetCharFormatString(), narrow); }), 0u);
        // The wide text is cached the same way: the same pointer comes back.
        EXPECT_EQ(string.GetWideFormatString(), wide);
    }
}

TEST_F(Live2DTest, ACachedTextFollowsTheStringsTextNotTheFormatsOfLater)
{
    NarrowCharFormat = CHAR_FORMAT_UTF8;
    N_csmString string("\xC3\xA9t\xC3\xA9");  // "été"
    EXPECT_STREQ(string.GetCharFormatString(), "\xC3\xA9t\xC3\xA9");
    NarrowCharFormat = CHAR_FORMAT_WIN1252;
    EXPECT_STREQ(string.GetCharFormatString(), "\xC3\xA9t\xC3\xA9") << "still the cached conversion";
    // Assigning new text drops the cached conversion. The next call converts under the format then
    // current, writing each two-byte sequence as one byte.
    string = "\xC3\xA9t\xC3\xA9!";
    EXPECT_STREQ(string.GetCharFormatString(), "\xE9t\xE9!");
    EXPECT_STREQ(string.GetWideFormatString(), L"\u00E9t\u00E9!");
    string.Clear();
    // After Clear the cached conversion is gone too, so the old text does not come back.
    EXPECT_STREQ(string.GetCharFormatString(), "");
}

TEST_F(Live2DTest, JsonValuesGiveTheirTextInBothFormats)
{
    // The statics are released at the end of the test so that TearDown's block count still
    // matches.
    Cubism_CreateJsonStatics();
    EXPECT_STREQ(CubismJsonStatics.TrueValue->GetCharFormatString(), "true");
    EXPECT_STREQ(CubismJsonStatics.FalseValue->GetCharFormatString(), "false");
    EXPECT_STREQ(CubismJsonStatics.FalseValue->GetWideFormatString(), L"false");
    EXPECT_TRUE(CubismJsonStatics.ErrorValue->IsError());
    EXPECT_TRUE(CubismJsonStatics.NullValue->IsNull());
    // Binding the temporary to a const reference keeps it alive to the end of the test body. Its
    // wide text is still valid when read, and it is destroyed before TearDown counts the blocks.
    const N_JsonValue &text = N_JsonString("Aster");
    EXPECT_STREQ(text.GetWideFormatString(), L"Aster");
    Cubism_ReleaseJsonStatics();
    EXPECT_EQ(CubismJsonStatics.TrueValue, nullptr);
}

}  // namespace
