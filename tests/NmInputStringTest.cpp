// Text input: the character ring, character units, and the editing rules of a key input
// made in the test, with copy, cut and paste through the real clipboard.
#include "NmInputString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmInput.h"
#include "NmMemory.h"
#include "NmTextInputRing.h"

using namespace Nimbal;
using NimbalTest::TakeTextInputRing;

namespace {

// Each UTF-16 unit is pushed on its own, just as a surrogate pair arrives in two pushes, and any
// refusal is ignored.
void Push(const std::u16string &units)
{
    for (char16_t unit : units)
        InputString_PushChar(unit);
}

// The cases brace-initialise this in field order: text, cursor, limit, selection start and end,
// then the mode flags. A selection of -1 and -1 means none.
struct KeyInputSetup
{
    std::u16string Text;
    int Cursor = -1;  // -1: at the end
    int MaxLength = 32;
    // The start is the anchor and the end follows the cursor, as the shift cases show.
    int SelStart = -1, SelEnd = -1;
    int MultiLine = 0, NumberOnly = 0, SingleByteOnly = 0, DoubleByteOnly = 0, CancelValid = 0;
    int DisplayStart = 0;
};

// One frame of typing: units pushed into the ring with the modifier keys held meanwhile.
struct Frame
{
    std::u16string Units;
    bool Shift = false, Control = false;
};

// Frames typed into a key input made from Setup, and the text, cursor and selection after them.
struct EditingCase
{
    const char *Name;
    KeyInputSetup Setup;
    std::vector<Frame> Frames;
    std::u16string Text;
    int Cursor, SelStart, SelEnd;
};

class InputStringTest : public ::testing::Test
{
protected:
    // Limits are counted in the narrow format's bytes, so choosing Shift-JIS here decides how much
    // a kana or a pair costs.
    void SetUp() override
    {
        SetNarrowCharFormat(CHAR_FORMAT_SHIFTJIS);
        InputString_Initialize();
        // Modifier keys come from the test's own key bytes: input counts as running and,
        // without a window, the keyboard is never read from the system.
        InputState = INPUT_STATE{};
        InputState.Initialised = 1;
        // Counted after the module is initialised. TearDown expects one block fewer once the
        // module is terminated, so a text block left behind by any case shows up as a failure.
        Blocks = Memory_GetBlockCount();
    }
    void TearDown() override
    {
        InputString_Terminate();
        InputState = INPUT_STATE{};
        EXPECT_EQ(Memory_GetBlockCount(), Blocks - 1) << "the key inputs' blocks are freed with their handles";
    }

    // Fills the record at the handle's index directly. CheckNo is taken from the handle's own bits
    // so that the handle validates against this record. The new input becomes the active one and
    // its handle is kept for deleting it.
    KEY_INPUT_RECORD &Make(const KeyInputSetup &setup)
    {
        const int handle = Handle_Create(HANDLE_TYPE_KEYINPUT, 0, -1);
        EXPECT_GE(handle, 0);
        KEY_INPUT_RECORD &input = InputStringState.KeyInputs[handle & kHandleIndexMask];
        input.Used = 1;
        input.CheckNo = (handle & kHandleCheckMask) >> kHandleCheckShift;
        input.MaxLength = setup.MaxLength;
        // One extra unit for the terminator. Calloc zeroes the buffer, so the copied text ends
        // terminated.
        input.Text = static_cast<wchar_t *>(NM_CALLOC((setup.MaxLength + 1) * sizeof(wchar_t)));
        // Copies setup.Text.size() * 2 bytes, two bytes for each UTF-16 unit, and no terminator.
        MemCopy(input.Text, setup.Text.data(), setup.Text.size() * 2);
        input.Length = static_cast<int>(setup.Text.size());
        input.Cursor = setup.Cursor < 0 ? input.Length : setup.Cursor;
        input.SelStart = setup.SelStart;
        input.SelEnd = setup.SelEnd;
        input.MultiLine = setup.MultiLine;
        input.NumberOnly = setup.NumberOnly;
        input.SingleByteOnly = setup.SingleByteOnly;
        input.DoubleByteOnly = setup.DoubleByteOnly;
        input.CancelValid = setup.CancelValid;
        input.DisplayStart = setup.DisplayStart;
        InputStringState.ActiveKeyInput = handle;
        Handle = handle;
        return input;
    }

    // For each frame, the shift byte at index 0x2A and the control byte at 0x9D are set to 0x80
    // while its units are pushed, and one frame is processed. Both bytes are cleared afterwards so
    // the next case starts with no modifiers held.
    static void Type(const std::vector<Frame> &frames)
    {
        for (const Frame &frame : frames) {
            InputState.KeyState[0x2A] = frame.Shift ? 0x80 : 0;
            InputState.KeyState[0x9D] = frame.Control ? 0x80 : 0;
            Push(frame.Units);
            EXPECT_EQ(InputString_ProcessFrame(), 0);
        }
        InputState.KeyState[0x2A] = InputState.KeyState[0x9D] = 0;
    }

    // Reads exactly Length units, so a missing terminator would not hide here. ExpectEdits checks
    // the terminator separately.
    static std::u16string TextOf(const KEY_INPUT_RECORD &input)
    {
        return std::u16string(reinterpret_cast<const char16_t *>(input.Text), input.Length);
    }

    // Each case gets a fresh input, which is deleted afterwards so that the block count in
    // TearDown holds. The active handle is compared to show that no case ended the input.
    void ExpectEdits(const std::vector<EditingCase> &cases)
    {
        for (const EditingCase &c : cases) {
            SCOPED_TRACE(c.Name);
            KEY_INPUT_RECORD &input = Make(c.Setup);
            Type(c.Frames);
            EXPECT_EQ(TextOf(input), c.Text);
            EXPECT_EQ(input.Text[input.Length], 0) << "the text stays terminated";
            EXPECT_EQ(input.Cursor, c.Cursor);
            EXPECT_EQ(input.SelStart, c.SelStart);
            EXPECT_EQ(input.SelEnd, c.SelEnd);
            EXPECT_EQ(InputStringState.ActiveKeyInput, Handle);
            Handle_Delete(Handle, 0, 0);
        }
    }

    static std::u16string Clipboard()
    {
        wchar_t text[256] = {};
        return GetClipboardTextWide(text, sizeof(text)) == 0 ? std::u16string(reinterpret_cast<char16_t *>(text)) : u"<none>";
    }

    int Blocks = 0;
    // -1 until Make stores the handle of the input it created.
    int Handle = -1;
};

const char16_t Emoji[] = u"\U0001F600";  // a surrogate pair
const char16_t Kana[] = u"あ";           // two bytes in Shift-JIS

}  // namespace

TEST_F(InputStringTest, RingHolds1024UnitsAndGivesThemBackInOrder)
{
    // Fills the ring to exactly kInputRingUnits with letters A to Z over and over.
    for (int i = 0; i < kInputRingUnits; ++i)
        ASSERT_EQ(InputString_PushChar(0x41 + i % 26), 0) << i;
    EXPECT_EQ(InputString_IsRingFull(), 1);
    EXPECT_EQ(InputString_PushChar('x'), -1) << "the 1025th unit";
    const std::u16string taken = TakeTextInputRing();
    ASSERT_EQ(taken.size(), 1024u);
    EXPECT_EQ(taken[0], u'A');
    // 1023 % 26 = 9, so the last unit is 'A' + 9.
    EXPECT_EQ(taken[1023], u'A' + 1023 % 26);
    EXPECT_EQ(InputString_IsRingFull(), 0);

    // Around the end of the storage and back to its start.
    for (int round = 0; round < 3; ++round) {
        Push(u"0123456789");
        EXPECT_EQ(TakeTextInputRing(), u"0123456789");
    }
}

TEST_F(InputStringTest, SurrogatePairsLeaveTheRingWhole)
{
    uint16_t unit[2];
    // The second argument to InputString_TakeChar is 1 to remove what it returns and 0 only to
    // look. The result is the number of units it hands back.
    InputString_PushChar(Emoji[0]);
    EXPECT_EQ(InputString_TakeChar(unit, 1), 0) << "the second half has not arrived";
    InputString_PushChar(Emoji[1]);
    EXPECT_EQ(InputString_TakeChar(unit, 0), 2);
    EXPECT_EQ(InputString_TakeChar(unit, 1), 2) << "a look without removing left the pair";
    EXPECT_EQ(unit[0], Emoji[0]);
    EXPECT_EQ(unit[1], Emoji[1]);
    EXPECT_EQ(InputString_TakeChar(unit, 1), 0);

    // A first half followed by something else is dropped, not paired with it.
    Push(std::u16string(1, Emoji[0]) + u"a");
    // The first half is gone, and only the 'a' after it came out.
    EXPECT_EQ(TakeTextInputRing(), u"a");
}

TEST_F(InputStringTest, CharacterUnitsKnowSurrogatePairs)
{
    const std::u16string text = u"a" + std::u16string(Emoji) + u"b";
    const uint16_t *units = reinterpret_cast<const uint16_t *>(text.c_str());
    // Kinds per index: 0 for a single unit, 1 for the first half of a pair, 2 for the second half,
    // and -1 at the terminator, beyond it, and at -1 (checked below).
    const int kinds[] = {0, 1, 2, 0, -1, -1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(InputString_CharUnitKind(units, i), kinds[i]) << i;
    EXPECT_EQ(InputString_CharUnitKind(units, -1), -1);
    // The count over n units counts a pair once, but a lone first half still counts: n = 2 covers
    // 'a' and the first half and gives 2.
    const int counts[] = {0, 1, 2, 2, 3, 3, 3};
    for (int n = 0; n < 7; ++n)
        EXPECT_EQ(InputString_CountChars(units, n), counts[n]) << n;
}

TEST_F(InputStringTest, EditingRulesOfTheActiveKeyInput)
{
    const std::u16string emoji = Emoji;
    // Going by the results below: \x1C moves the cursor right and \x1D left, \x1A goes to the line
    // start and \x19 to the line end (with control, to the text's start and end), \x1E moves up
    // and \x1F down, \b and \x10 delete before and at the cursor, and \r is enter.
    ExpectEdits({
        {"typing inserts at the cursor", {u"ac", 1}, {{u"b"}}, u"abc", 2, -1, -1},
        {"a full text gives up its last character", {u"abcd", -1, 4}, {{u"e"}}, u"abce", 4, -1, -1},
        {"back space removes both halves of a pair", {u"a" + emoji}, {{u"\b"}}, u"a", 1, -1, -1},
        {"delete removes the pair at the cursor", {u"a" + emoji + u"b", 1}, {{u"\x10"}}, u"ab", 1, -1, -1},
        {"back space at the start does nothing", {u"ab", 0}, {{u"\b"}}, u"ab", 0, -1, -1},
        {"tab is ignored", {u"ab"}, {{u"\t"}}, u"ab", 2, -1, -1},
        {"left and right step over a pair", {u"a" + emoji + u"b", 1}, {{u"\x1C"}}, u"a" + emoji + u"b", 3, -1, -1},
        {"shift extends the selection from the old cursor", {u"abcd", 3}, {{u"\x1D\x1D", true}}, u"abcd", 1, 3, 1},
        {"typing replaces the selection", {u"abcd", 1, 32, 3, 1}, {{u"X"}}, u"aXd", 2, -1, -1},
        {"a move without shift drops the selection", {u"abcd", 1, 32, 3, 1}, {{u"\x1C"}}, u"abcd", 2, -1, -1},
        {"home and end keep to the line", {u"ab\ncd", 4, 32, -1, -1, 1}, {{u"\x1A"}}, u"ab\ncd", 3, -1, -1},
        {"end keeps to the line", {u"ab\ncd", 1, 32, -1, -1, 1}, {{u"\x19"}}, u"ab\ncd", 2, -1, -1},
        {"control end goes to the end of the text", {u"ab\ncd", 1, 32, -1, -1, 1}, {{u"\x19", false, true}},
         u"ab\ncd", 5, -1, -1},
        {"control shift home selects to the start", {u"ab\ncd", 4, 32, -1, -1, 1}, {{u"\x1A", true, true}},
         u"ab\ncd", 0, 4, 0},
        {"up keeps the column", {u"abc\nde", 6, 32, -1, -1, 1}, {{u"\x1E"}}, u"abc\nde", 2, -1, -1},
        {"down stops at the end of a shorter line", {u"abcd\nx", 3, 32, -1, -1, 1}, {{u"\x1F"}}, u"abcd\nx", 6, -1, -1},
        {"up on the first line only drops the selection", {u"abc", 2, 32, 0, 2}, {{u"\x1E"}}, u"abc", 2, -1, -1},
        {"down on the last line moves nothing", {u"ab\ncd", 4, 32, -1, -1, 1}, {{u"\x1F"}}, u"ab\ncd", 4, -1, -1},
        {"enter on a multi-line input is a line feed", {u"ab", 1, 32, -1, -1, 1}, {{u"\r"}}, u"a\nb", 2, -1, -1},
        {"number input: digits anywhere", {u"12", 1, 32, -1, -1, 0, 1}, {{u"3x"}}, u"132", 2, -1, -1},
        {"number input: a minus only at the start", {u"1", 1, 32, -1, -1, 0, 1}, {{u"-"}}, u"1", 1, -1, -1},
        {"number input: a minus at the start", {u"1", 0, 32, -1, -1, 0, 1}, {{u"-"}}, u"-1", 1, -1, -1},
        {"number input: one point", {u"", -1, 32, -1, -1, 0, 1}, {{u"1.5."}}, u"1.5", 3, -1, -1},
        {"single-byte input refuses a kana", {u"a", -1, 32, -1, -1, 0, 0, 1}, {{std::u16string(Kana) + u"b"}},
         u"ab", 2, -1, -1},
        {"double-byte input refuses a letter", {u"", -1, 32, -1, -1, 0, 0, 0, 1}, {{u"a" + std::u16string(Kana)}},
         Kana, 1, -1, -1},
        // Characters that cannot fit even into an empty text are refused instead of trimming
        // for ever; characters without a narrow form still count against the limit in units.
        {"a kana longer than the limit", {u"", -1, 1}, {{Kana}}, u"", 0, -1, -1},
        {"a pair longer than the limit", {u"", -1, 1}, {{emoji + u"a"}}, u"a", 1, -1, -1},
        {"characters without narrow bytes", {u"", -1, 4}, {{emoji + emoji}, {u"\x1A"}, {emoji + emoji}},
         emoji + emoji, 4, -1, -1},
    });
}

TEST_F(InputStringTest, ACharacterTooLongForAnEmptyTextLeavesTheTextAsItWas)
{
    // In UTF-8 a kana takes 3 bytes and a pair 4. End characters give way only for a
    // character that then fits.
    SetNarrowCharFormat(CHAR_FORMAT_UTF8);
    // With a limit of 3, "ab" plus a kana of 3 bytes would make 5. Dropping the two letters leaves
    // exactly 3, so the kana goes in. A pair of 4 bytes never fits, so the text and the selection
    // stay as they were.
    const std::u16string emoji = Emoji, kana = Kana;
    ExpectEdits({
        {"a pair at the end of a 3-byte text", {u"ab", -1, 3}, {{emoji}}, u"ab", 2, -1, -1},
        {"a kana at the end of a 2-byte text", {u"a", -1, 2}, {{kana}}, u"a", 1, -1, -1},
        {"a pair at the start", {u"abc", 0, 3}, {{emoji}}, u"abc", 0, -1, -1},
        {"a pair over a selection", {u"abc", 2, 3, 1, 2}, {{emoji}}, u"abc", 2, 1, 2},
        {"a letter at the end of a full text", {u"abcd", -1, 4}, {{u"e"}}, u"abce", 4, -1, -1},
        {"a kana for two letters", {u"ab", -1, 3}, {{kana}}, kana, 1, -1, -1},
        {"a kana over a selection", {u"abc", 3, 3, 0, 3}, {{kana}}, kana, 1, -1, -1},
        {"a refused pair, then a letter", {u"ab", -1, 3}, {{emoji + u"c"}}, u"abc", 3, -1, -1},
    });
}

TEST_F(InputStringTest, TheFirstShownUnitStaysAtALineStartWithinTheText)
{
    // Multi-line inputs; the shown line is kept when text before it goes, and the line of the
    // removal is shown when the shown line's start went with it.
    struct Case
    {
        const char *Name;
        KeyInputSetup Setup;
        std::vector<Frame> Frames;
        std::u16string Text;
        int DisplayStart;
    };
    // DisplayStart is set after the braces, because positional initialisation would otherwise have
    // to spell out every mode flag in between.
    auto multiLine = [](std::u16string text, int cursor, int displayStart, int maxLength = 32, int selStart = -1,
                        int selEnd = -1) {
        KeyInputSetup setup{text, cursor, maxLength, selStart, selEnd, 1};
        setup.DisplayStart = displayStart;
        return setup;
    };
    // Control with \x1A moves the cursor to the start of the whole text.
    const Frame controlHome{u"\x1A", false, true};
    // First case: control-home goes to 0 and delete removes 'a', so the shown start moves from 3
    // to 2. Second case: "xab\n" is 4 units over a limit of 3, so the last line goes and the shown
    // start falls back to 0.
    const Case cases[] = {
        {"delete before an empty last line", multiLine(u"ab\n", -1, 3), {controlHome, {u"\x10"}}, u"b\n", 2},
        {"the last line trimmed away for a letter", multiLine(u"ab\n", -1, 3, 3), {controlHome, {u"x"}}, u"xab", 0},
        {"a selection before the shown line", multiLine(u"ab\ncd\nef", 8, 6, 32, 0, 4), {{u"\b"}}, u"d\nef", 2},
        {"a selection over the shown line's start", multiLine(u"ab\ncd", 4, 3, 32, 1, 4), {{u"\x10"}}, u"ad", 0},
        {"delete of the line feed before the shown line", multiLine(u"ab\ncd", 2, 3), {{u"\x10"}}, u"abcd", 0},
        {"back space over the line feed at the shown line", multiLine(u"ab\ncd", 3, 3), {{u"\b"}}, u"abcd", 0},
        {"removal after the shown line's start", multiLine(u"ab\ncd", -1, 3), {{u"\b"}}, u"ab\nc", 3},
        {"an empty line kept in view", multiLine(u"a\n\nb", 1, 2), {{u"\b"}}, u"\n\nb", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        KEY_INPUT_RECORD &input = Make(c.Setup);
        Type(c.Frames);
        EXPECT_EQ(TextOf(input), c.Text);
        EXPECT_EQ(input.DisplayStart, c.DisplayStart);
        Handle_Delete(Handle, 0, 0);
    }
}

TEST_F(InputStringTest, EnterAndEscapeEndTheInput)
{
    KEY_INPUT_RECORD &single = Make({u"ab"});
    // The 'c' typed after enter is not put into the input. It stays in the ring, as the next check
    // shows.
    Type({{u"\rc"}});
    EXPECT_EQ(single.Ended, 1);
    EXPECT_EQ(single.Cancelled, 0);
    EXPECT_EQ(InputStringState.ActiveKeyInput, -1);
    uint16_t unit[2];
    // Removing it returns 1, a single unit, so the ring still held the 'c'.
    EXPECT_EQ(InputString_TakeChar(unit, 1), 1) << "what came after the end stays in the ring";
    Handle_Delete(Handle, 0, 0);

    KEY_INPUT_RECORD &plain = Make({u"ab"});
    Type({{u"\x1B"}});
    // Escape is not acted on unless CancelValid is set, and the input goes on.
    EXPECT_EQ(plain.Ended, 0) << "escape without cancel allowed";
    Handle_Delete(Handle, 0, 0);

    KeyInputSetup cancellable{u"ab"};
    cancellable.CancelValid = 1;
    KEY_INPUT_RECORD &cancelled = Make(cancellable);
    Type({{u"\x1B"}});
    EXPECT_EQ(cancelled.Ended, 1);
    EXPECT_EQ(cancelled.Cancelled, 1);
    EXPECT_EQ(InputStringState.ActiveKeyInput, -1);
    // With no active input, processing a frame succeeds and does nothing.
    EXPECT_EQ(InputString_ProcessFrame(), 0);
}

TEST_F(InputStringTest, CopyCutAndPasteGoThroughTheClipboard)
{
    // Starts with the first five units, "hello", selected. \x03 copies and leaves the text as it
    // was.
    KEY_INPUT_RECORD &input = Make({u"hello world", 5, 32, 0, 5});
    Type({{u"\x03"}});
    EXPECT_EQ(Clipboard(), u"hello");
    EXPECT_EQ(TextOf(input), u"hello world");
    // Shift with home and then end selects the whole single line, and \x18 cuts it.
    Type({{u"\x1A\x19", true}, {u"\x18"}});
    EXPECT_EQ(Clipboard(), u"hello world");
    EXPECT_EQ(TextOf(input), u"");
    // \x16 pastes the clipboard at the cursor of the now empty text.
    Type({{u"\x16"}});
    EXPECT_EQ(TextOf(input), u"hello world");
    input.SelStart = 6;
    input.SelEnd = 11;
    // The selection is set by hand on the record. Shift with \x10 then cuts it.
    Type({{u"\x10", true}});
    EXPECT_EQ(Clipboard(), u"world") << "shift and delete cut";
    EXPECT_EQ(TextOf(input), u"hello ");
    Handle_Delete(Handle, 0, 0);

    // Pasted text brings characters, never editing codes; line breaks follow the input kind.
    struct Case
    {
        int MultiLine;
        std::u16string Clipboard, Text;
    };
    // A single-line input drops line breaks. A multi-line one turns \r\n, \r and \n each into one
    // \n. Control codes are dropped, and a clipboard holding only paste codes adds nothing.
    const Case cases[] = {
        {0, u"a\r\nb", u"ab"},
        {1, u"a\r\nb\rc\nd", u"a\nb\nc\nd"},
        {0, u"x\x16y\x01z\x1B\x08!", u"xyz!"},
        {1, u"\x16\x16", u""},
    };
    for (const Case &c : cases) {
        SetClipboardTextWide(reinterpret_cast<const wchar_t *>(c.Clipboard.c_str()));
        KeyInputSetup setup;
        setup.MultiLine = c.MultiLine;
        KEY_INPUT_RECORD &pasted = Make(setup);
        Type({{u"\x16"}});
        EXPECT_EQ(TextOf(pasted), c.Text);
        // The paste leaves nothing in the ring for later frames.
        EXPECT_EQ(TakeTextInputRing(), u"") << "the paste ended";
        Handle_Delete(Handle, 0, 0);
    }
}

TEST_F(InputStringTest, OnlyAValidKeyInputIsEdited)
{
    KEY_INPUT_RECORD &input = Make({u"ab"});
    const int handle = Handle;
    // Each differs from the valid handle in one field: a flipped check bit, another type, index
    // 300, or a negative value.
    const int badHandles[] = {
        handle ^ (1 << kHandleCheckShift),                             // another check number
        (HANDLE_TYPE_NETWORK << kHandleTypeShift) | (handle & ~kHandleTypeMask),  // another type
        (handle & ~kHandleIndexMask) | 300,                            // past the records
        -2,
    };
    Push(u"x");
    for (int bad : badHandles) {
        InputStringState.ActiveKeyInput = bad;
        // Each bad handle makes the frame fail, and the 'x' still waiting in the ring is never
        // applied.
        EXPECT_EQ(InputString_ProcessFrame(), -1) << std::hex << bad;
    }
    EXPECT_EQ(TextOf(input), u"ab");
    InputStringState.ActiveKeyInput = -1;
    // -1 means no active input, which counts as success.
    EXPECT_EQ(InputString_ProcessFrame(), 0);

    // Deleting every key input frees them and leaves none active.
    InputStringState.ActiveKeyInput = handle;
    EXPECT_EQ(InputString_DeleteAllKeyInputs(), 0);
    EXPECT_EQ(InputStringState.ActiveKeyInput, -1);
    EXPECT_EQ(input.Used, 0);
    // Deleting the handle leaves the record unused and the handle without a header.
    EXPECT_EQ(Handle_GetHeader(handle), nullptr);
}

TEST_F(InputStringTest, ColourSlotsStartAtTheirDefaults)
{
    // Slot 21 is cleared first so that only the reset can bring back its default.
    InputStringState.KeyInputColors[21].Color = 0;
    EXPECT_EQ(InputString_ResetColors(21), 0);
    EXPECT_EQ(InputStringState.KeyInputColors[21].Color, MakeScreenColor(255, 255, 20));
    EXPECT_EQ(InputStringState.KeyInputColors[4].Color, MakeScreenColor(128, 128, 128));
    // 21 is accepted, while 23 and -1 are refused with -1.
    EXPECT_EQ(InputString_ResetColors(23), -1);
    EXPECT_EQ(InputString_ResetColors(-1), -1);
}
