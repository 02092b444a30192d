// Text input: the character ring, the key-input records and the editing rules that consume
// the ring once a frame. The IME and the text services live in NmInputStringWin.cpp.
#include "NmInputString.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmCommon.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmTimer.h"
#include "Nimbal.h"

namespace Nimbal {

// The single text-input state: the character ring, the key-input records, the colour slots, the
// active key input and the cursor blink timing, all read and written by the functions below.
INPUT_STRING_STATE InputStringState;

namespace {

// Key-input colour slots: red, green and blue of each default, the flag slots starting at 0.
struct KEY_INPUT_COLOR_DEFAULT
{
    int Red, Green, Blue;
};
// One default per colour slot, indexed by slot number; InputString_ResetColors copies an entry
// into KeyInputColors through MakeScreenColor.
const KEY_INPUT_COLOR_DEFAULT KeyInputColorDefaults[kKeyInputColorSlots] = {
    {255, 255, 255}, {0, 0, 0},     {255, 255, 255}, {0, 0, 0},   {128, 128, 128}, {255, 255, 255},
    {0, 0, 0},       {0, 0, 0},     {255, 255, 0},   {0, 255, 255}, {255, 255, 255}, {0, 0, 0},
    {0, 0, 0},       {255, 0, 0},   {255, 255, 255}, {0, 0, 0},   {255, 0, 0},     {0, 0, 0},
    {0, 0, 0},       {255, 255, 0}, {0, 0, 0},       {255, 255, 20}, {0, 0, 0},
};

// Editing codes the ring carries (UTF-16 units below 32).
enum EditCode : uint16_t
{
    kEditCopy = 3,
    kEditBackSpace = 8,
    kEditTab = 9,
    kEditLineFeed = 10,
    kEditEnter = 13,
    kEditDelete = 16,
    kEditPaste = 22,
    kEditCut = 24,
    kEditEnd = 25,
    kEditHome = 26,
    kEditEscape = 27,
    kEditRight = 28,
    kEditLeft = 29,
    kEditUp = 30,
    kEditDown = 31,
};

// Key codes of the modifier keys.
constexpr int kKeyLeftShift = 0x2A, kKeyRightShift = 0x36, kKeyLeftControl = 0x1D, kKeyRightControl = 0x9D;

// True for the first half of a UTF-16 pair (0xD800-0xDBFF); the mask keeps the top six bits.
bool IsHighSurrogate(uint32_t unit)
{
    return (unit & 0xFC00) == 0xD800;
}

bool IsLowSurrogate(uint32_t unit)
{
    return (unit & 0xFC00) == 0xDC00;
}

// The ring's positions run 0..kInputRingUnits inclusive, so it has kInputRingUnits + 1 slots; one
// stays unused so that RingRead == RingWrite can mean empty.
int RingNext(int position)
{
    return position == kInputRingUnits ? 0 : position + 1;
}

}  // namespace

static int KeyInput_DeleteHandleData(HANDLE_HEADER *data);
static void KeyInput_ApplyUnit(KEY_INPUT_RECORD &input, const uint16_t *unit, int units, bool shift, bool control);
static void KeyInput_Type(KEY_INPUT_RECORD &input, const uint16_t *unit, int units);
static void KeyInput_Insert(KEY_INPUT_RECORD &input, const uint16_t *unit, int units);
static void KeyInput_Paste(const KEY_INPUT_RECORD &input);
static void KeyInput_CopySelection(const KEY_INPUT_RECORD &input);
static void KeyInput_MoveCursor(KEY_INPUT_RECORD &input, int cursor, bool shift);
static void KeyInput_MoveVertically(KEY_INPUT_RECORD &input, bool down, bool shift);
static void KeyInput_RemoveUnits(KEY_INPUT_RECORD &input, int at, int count);
static int KeyInput_StepBack(const KEY_INPUT_RECORD &input, int position);
static int KeyInput_StepForward(const KEY_INPUT_RECORD &input, int position);
static int KeyInput_LineStart(const KEY_INPUT_RECORD &input, int position);
static int KeyInput_LineEnd(const KEY_INPUT_RECORD &input, int position);
static int KeyInput_NarrowBytes(const wchar_t *units, int count);
static bool KeyInput_HasSelection(const KEY_INPUT_RECORD &input);
static void KeyInput_ReleaseRecord(KEY_INPUT_RECORD &input);

// ---- Start-up and shut-down ----------------------------------------------------------------

int InputString_Initialize()
{
    INPUT_STRING_STATE &s = InputStringState;
    Log_AddUtf16(L"文字コードバッファの初期化を行います... ");
    // The saved IME context is the only field kept across the MemFill below.
    const HIMC saved = s.SavedImeContext;
    // The records are released before the block is zeroed; zeroing first would lose their Text and
    // NarrowText pointers.
    for (KEY_INPUT_RECORD &input : s.KeyInputs)
        KeyInput_ReleaseRecord(input);
    InputString_FreeCandidateList();
    MemFill(&s, 0, sizeof(s));
    s.SavedImeContext = saved;
    // KeyInput_DeleteHandleData is registered as the handle type's deletion callback, so deleting
    // a key-input handle frees its record.
    Handle_RegisterType(HANDLE_TYPE_KEYINPUT, sizeof(HANDLE_HEADER), kKeyInputMax, nullptr, KeyInput_DeleteHandleData,
                        nullptr, L"KeyInput");
    InputString_DetachImeContext_Win();
    for (int slot = 0; slot < kKeyInputColorSlots; ++slot)
        InputString_ResetColors(slot);
    InputString_StartTextServices_Win();
    s.CursorBlinkBase = 0;
    // Blink timing counts from CursorBlinkBase, which InputString_ProcessFrame sets from
    // GetMilliCount.
    s.CursorBlinkInterval = 500;
    s.CursorShown = 1;
    // -1 means no key input receives the ring's units.
    s.ActiveKeyInput = -1;
    Log_AddUtf16(L"完了しました\n");
    return 0;
}

int InputString_Terminate()
{
    InputString_StopTextServices_Win();
    InputString_DeleteAllKeyInputs();
    Handle_UnregisterType(HANDLE_TYPE_KEYINPUT);
    InputString_FreeCandidateList();
    return 0;
}

// ---- The character ring --------------------------------------------------------------------

int InputString_PushChar(int unit)
{
    INPUT_STRING_STATE &s = InputStringState;
    // A full ring refuses the unit and returns -1; nothing is overwritten.
    if (InputString_IsRingFull())
        return -1;
    // Only the low 16 bits of the unit are stored.
    s.CharRing[s.RingWrite] = static_cast<uint16_t>(unit);
    s.RingWrite = RingNext(s.RingWrite);
    return 0;
}

// Returns how many units make the next character: 1, 2 for a pair, or 0 when the ring is empty or
// holds only a first half. With remove 0 it only peeks and leaves RingRead alone.
int InputString_TakeChar(uint16_t out[2], int remove)
{
    INPUT_STRING_STATE &s = InputStringState;
    for (int read = s.RingRead; read != s.RingWrite;) {
        const uint16_t unit = s.CharRing[read];
        const int next = RingNext(read);
        if (!IsHighSurrogate(unit)) {
            out[0] = unit;
            if (remove)
                s.RingRead = next;
            return 1;
        }
        // A high surrogate at the write end may get its low half on a later push, so it stays in
        // the ring and nothing is returned yet.
        if (next == s.RingWrite)  // the second half is still on its way
            return 0;
        // A low surrogate that arrives alone is not a high surrogate, so the branch above returns
        // it as a single unit.
        if (IsLowSurrogate(s.CharRing[next])) {
            out[0] = unit;
            out[1] = s.CharRing[next];
            if (remove)
                s.RingRead = RingNext(next);
            return 2;
        }
        // A first half without its second is dropped rather than swallowing the next unit.
        if (remove)
            s.RingRead = next;
        // With remove 0 the scan still moves past the lone first half, so a peek sees the same
        // character a removing take would return.
        read = next;
    }
    return 0;
}

int InputString_IsRingFull()
{
    const INPUT_STRING_STATE &s = InputStringState;
    // Full when one more push would make RingWrite equal RingRead; the second test is the wrap
    // case. Example with kInputRingUnits 4: read 0, write 4 is full, holding four units.
    return s.RingWrite + 1 == s.RingRead || (s.RingRead == 0 && s.RingWrite == kInputRingUnits) ? 1 : 0;
}

int InputString_IsComposing()
{
    return InputStringState.Composing;
}

int InputString_KeepsImeEnabled()
{
    return 0;
}

// ---- Key inputs ----------------------------------------------------------------------------

KEY_INPUT_RECORD *KeyInput_Lookup(int handle)
{
    // A handle must carry the key-input type, an index below kKeyInputMax, a used record with a
    // text buffer, and the record's check number; a stale handle whose slot was reused fails the
    // last test.
    if (handle < 0 || Handle_GetType(handle) != HANDLE_TYPE_KEYINPUT)
        return nullptr;
    const int index = handle & kHandleIndexMask;
    if (index >= kKeyInputMax)
        return nullptr;
    KEY_INPUT_RECORD &input = InputStringState.KeyInputs[index];
    if (!input.Used || !input.Text || input.CheckNo != (handle & kHandleCheckMask) >> kHandleCheckShift)
        return nullptr;
    return &input;
}

int InputString_ProcessFrame()
{
    INPUT_STRING_STATE &s = InputStringState;
    // No active input is not an error and returns 0; an active handle that no longer resolves
    // returns -1.
    if (s.ActiveKeyInput == -1)
        return 0;
    KEY_INPUT_RECORD *input = KeyInput_Lookup(s.ActiveKeyInput);
    if (input == nullptr)
        return -1;
    // Enter on a single-line input or a cancelling Escape sets Ended, which stops the loop; any
    // units still in the ring stay there.
    while (!input->Ended) {
        uint16_t unit[2];
        const int units = InputString_TakeChar(unit, 1);
        if (units == 0)
            break;
        // Each applied unit restarts the blink with the cursor shown, so the cursor stays visible
        // while typing.
        s.CursorBlinkBase = static_cast<uint32_t>(GetMilliCount());
        s.CursorShown = 1;
        // Shift and Control are read when a unit is applied, not when it was pushed, so units
        // queued in one frame all see the same modifier state.
        const bool shift = IsKeyDown(kKeyLeftShift) || IsKeyDown(kKeyRightShift);
        const bool control = IsKeyDown(kKeyLeftControl) || IsKeyDown(kKeyRightControl);
        KeyInput_ApplyUnit(*input, unit, units, shift, control);
    }
    return 0;
}

int InputString_DeleteAllKeyInputs()
{
    INPUT_STRING_STATE &s = InputStringState;
    for (int index = 0; index < kKeyInputMax; ++index) {
        KEY_INPUT_RECORD &input = s.KeyInputs[index];
        if (!input.Used)
            continue;
        // Rebuilds each record's handle from its type, check number and index, the same fields
        // KeyInput_Lookup checks.
        const int handle = (HANDLE_TYPE_KEYINPUT << kHandleTypeShift) | (input.CheckNo << kHandleCheckShift) | index;
        // A record whose handle is already gone is released here.
        if (Handle_Delete(handle, 0, 0) != 0)
            KeyInput_ReleaseRecord(input);
    }
    s.ActiveKeyInput = -1;
    return 0;
}

int InputString_ResetColors(int slot)
{
    // A slot outside 0..kKeyInputColorSlots-1 returns -1 and changes nothing.
    if (slot < 0 || slot >= kKeyInputColorSlots)
        return -1;
    const KEY_INPUT_COLOR_DEFAULT &color = KeyInputColorDefaults[slot];
    InputStringState.KeyInputColors[slot] = {0, MakeScreenColor(color.Red, color.Green, color.Blue)};
    return 0;
}

// Returns 0 when index starts a single-unit character, 1 when it starts a pair, 2 when it is a
// pair's second half, and -1 for a negative index or one at or past the terminator. Example on A
// followed by a pair: index 0 gives 0, 1 gives 1, 2 gives 2, 3 gives -1.
int InputString_CharUnitKind(const uint16_t *text, int index)
{
    if (index < 0)
        return -1;
    int at = 0;
    while (at < index) {
        if (text[at] == 0)
            return -1;
        at += IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]) ? 2 : 1;
    }
    // The walk stepped over index, so index is the second half of a pair that began just before
    // it.
    if (at > index)
        return 2;
    if (text[index] == 0)
        return -1;
    return IsHighSurrogate(text[index]) && IsLowSurrogate(text[index + 1]) ? 1 : 0;
}

int InputString_CountChars(const uint16_t *text, int units)
{
    int count = 0;
    // Counts characters in the first units units, a pair counting once, and stops early at a
    // terminator.
    for (int at = 0; at < units && text[at] != 0; ++count)
        at += IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]) ? 2 : 1;
    return count;
}

int KeyInput_DeleteSelection(KEY_INPUT_RECORD *input)
{
    if (!KeyInput_HasSelection(*input))
        return 0;
    // The selection may run either way, so the lower end is taken as its start; the cursor lands
    // there and the selection is cleared. Returns 0 with or without a selection.
    const int from = input->SelStart < input->SelEnd ? input->SelStart : input->SelEnd;
    const int to = input->SelStart < input->SelEnd ? input->SelEnd : input->SelStart;
    KeyInput_RemoveUnits(*input, from, to - from);
    input->Cursor = from;
    input->SelStart = input->SelEnd = -1;
    return 0;
}

// ---- Helpers -------------------------------------------------------------------------------

static int KeyInput_DeleteHandleData(HANDLE_HEADER *data)
{
    INPUT_STRING_STATE &s = InputStringState;
    // The record index is the handle's low bits, range-checked before use.
    const int index = data->Handle & kHandleIndexMask;
    if (index < kKeyInputMax)
        KeyInput_ReleaseRecord(s.KeyInputs[index]);
    // Deleting the active input's handle also leaves no input active, so InputString_ProcessFrame
    // stops feeding it.
    if (s.ActiveKeyInput == data->Handle)
        s.ActiveKeyInput = -1;
    return 0;
}

static void KeyInput_ReleaseRecord(KEY_INPUT_RECORD &input)
{
    NM_FREE(input.Text);
    NM_FREE(input.NarrowText);
    // Resets every field, including Used, to its value-initialised state after the buffers are
    // freed.
    input = KEY_INPUT_RECORD{};
}

// One unit or pair taken from the ring, applied to the input.
static void KeyInput_ApplyUnit(KEY_INPUT_RECORD &input, const uint16_t *unit, int units, bool shift, bool control)
{
    INPUT_STRING_STATE &s = InputStringState;
    // A pair never matches an editing code, so 0xFFFF sends it to the typing default.
    const uint16_t code = units == 1 ? unit[0] : 0xFFFF;
    switch (code) {
    case kEditCopy:
        if (KeyInput_HasSelection(input))
            KeyInput_CopySelection(input);
        return;
    case kEditBackSpace:
        if (KeyInput_HasSelection(input)) {
            KeyInput_DeleteSelection(&input);
        } else if (input.Cursor > 0) {
            // StepBack removes a whole pair as one character.
            const int previous = KeyInput_StepBack(input, input.Cursor);
            const bool lineFeed = input.Text[previous] == kEditLineFeed;
            KeyInput_RemoveUnits(input, previous, input.Cursor - previous);
            input.Cursor = previous;
            // When the removed character was a line feed at or before the first shown position,
            // the display moves back to the start of the line the cursor joined.
            if (lineFeed && input.Cursor <= input.DisplayStart)
                input.DisplayStart = KeyInput_LineStart(input, input.Cursor);
        }
        return;
    // Tab is swallowed and inserts nothing.
    case kEditTab:
        return;
    case kEditEnter:
        // A single-line input ends on Enter; a multi-line one types a line feed in its place.
        if (!input.MultiLine) {
            input.Ended = 1;
            s.ActiveKeyInput = -1;
            return;
        }
        {
            const uint16_t lineFeed = kEditLineFeed;
            KeyInput_Type(input, &lineFeed, 1);
        }
        return;
    case kEditDelete:
        if (!KeyInput_HasSelection(input)) {
            if (input.Cursor < input.Length)
                KeyInput_RemoveUnits(input, input.Cursor, KeyInput_StepForward(input, input.Cursor) - input.Cursor);
        } else {
            // Shift with Delete and a selection copies the selection to the clipboard before
            // deleting it, as a cut.
            if (shift)
                KeyInput_CopySelection(input);
            KeyInput_DeleteSelection(&input);
        }
        return;
    case kEditPaste:
        KeyInput_Paste(input);
        return;
    case kEditCut:
        if (KeyInput_HasSelection(input)) {
            KeyInput_CopySelection(input);
            KeyInput_DeleteSelection(&input);
        }
        return;
    case kEditEnd:
        // Control moves to the end of the whole text, otherwise to the end of the cursor's line;
        // Home mirrors this with 0 and the line start.
        KeyInput_MoveCursor(input, control ? input.Length : KeyInput_LineEnd(input, input.Cursor), shift);
        return;
    case kEditHome:
        KeyInput_MoveCursor(input, control ? 0 : KeyInput_LineStart(input, input.Cursor), shift);
        return;
    case kEditEscape:
        // Escape ends the input as cancelled only when cancelling is enabled; otherwise it is
        // ignored.
        if (input.CancelValid) {
            input.Cancelled = 1;
            input.Ended = 1;
            s.ActiveKeyInput = -1;
        }
        return;
    case kEditRight:
        if (input.Cursor < input.Length)
            KeyInput_MoveCursor(input, KeyInput_StepForward(input, input.Cursor), shift);
        return;
    case kEditLeft:
        if (input.Cursor > 0) {
            const int previous = KeyInput_StepBack(input, input.Cursor);
            const bool lineFeed = input.Text[previous] == kEditLineFeed;
            KeyInput_MoveCursor(input, previous, shift);
            if (lineFeed && input.Cursor <= input.DisplayStart)
                input.DisplayStart = KeyInput_LineStart(input, input.Cursor);
        }
        return;
    case kEditUp:
    case kEditDown:
        // Both codes share one helper; the flag picks the direction.
        KeyInput_MoveVertically(input, code == kEditDown, shift);
        return;
    default:
        KeyInput_Type(input, unit, units);
        return;
    }
}

// A typed character replaces the selection. One that would not fit even into an empty text is
// refused before anything goes, so the text and its selection stay as they were.
static void KeyInput_Type(KEY_INPUT_RECORD &input, const uint16_t *unit, int units)
{
    // Refuses a character longer than MaxLength in units or in narrow bytes before the selection
    // is touched.
    if (units > input.MaxLength ||
        KeyInput_NarrowBytes(reinterpret_cast<const wchar_t *>(unit), units) > input.MaxLength)
        return;
    KeyInput_DeleteSelection(&input);
    KeyInput_Insert(input, unit, units);
}

// Inserts one character at the cursor within the input's limits. Characters at the end give
// way for it while the text is too long (the caller has made sure it fits an empty text).
static void KeyInput_Insert(KEY_INPUT_RECORD &input, const uint16_t *unit, int units)
{
    if (input.NumberOnly) {
        const uint16_t c = unit[0];
        // A number-only input takes digits, a minus only at the start of the text, and a single
        // decimal point.
        const bool accepted = units == 1 && ((c >= '0' && c <= '9') || (c == '-' && input.Cursor == 0) ||
                                             (c == '.' && WideStrFindChar(input.Text, '.') == nullptr));
        if (!accepted)
            return;
    }
    const int charBytes = KeyInput_NarrowBytes(reinterpret_cast<const wchar_t *>(unit), units);
    // Single-byte-only inputs take only characters one narrow byte long; double-byte-only inputs
    // refuse those.
    if ((input.SingleByteOnly && charBytes != 1) || (input.DoubleByteOnly && charBytes == 1))
        return;
    // The limit is checked three ways: narrow bytes of text and character together, the cursor
    // after insertion, and the unit length.
    int textBytes = KeyInput_NarrowBytes(input.Text, input.Length);
    // Text holds at most MaxLength units, whatever the narrow form of the characters counts.
    while (charBytes + textBytes > input.MaxLength || input.Cursor + units > input.MaxLength ||
           input.Length + units > input.MaxLength) {
        // An empty text that still cannot take the character refuses it.
        if (input.Length == 0)
            return;
        const int last = KeyInput_StepBack(input, input.Length);
        textBytes -= KeyInput_NarrowBytes(input.Text + last, input.Length - last);
        // A cursor at or beyond the trimmed end moves to the new end. Example with single-byte
        // characters and MaxLength 5: inserting one into abcde with the cursor at 2 drops e, then
        // gives ab?cd with the cursor at 3.
        const bool cursorAtEnd = input.Cursor == input.Length;
        KeyInput_RemoveUnits(input, last, input.Length - last);
        if (cursorAtEnd || input.Cursor > input.Length)
            input.Cursor = last;
    }
    // The move includes the terminator, so Text must hold MaxLength + 1 units; the loop keeps
    // Length + units within MaxLength.
    MemCopyOverlap(input.Text + input.Cursor + units, input.Text + input.Cursor,
                   static_cast<uint64_t>(input.Length - input.Cursor + 1) * sizeof(wchar_t));
    MemCopy(input.Text + input.Cursor, unit, static_cast<uint64_t>(units) * sizeof(wchar_t));
    input.Cursor += units;
    input.Length += units;
}

// Puts the clipboard's text into the ring for the following passes to insert. A paste
// brings text, never editing codes: control units are dropped (a pasted paste code would
// paste for ever), and line breaks become one line feed, or nothing on a single-line input.
static void KeyInput_Paste(const KEY_INPUT_RECORD &input)
{
    const int size = GetClipboardTextWide(nullptr, 0);
    if (size <= 0)
        return;
    // Rounds the size down to an even count and adds room for one more unit; a size of 7 gives 8,
    // a size of 8 gives 10.
    const int capacity = (size / 2 + 1) * 2;
    wchar_t *text = static_cast<wchar_t *>(NM_ALLOC(static_cast<uint64_t>(capacity)));
    if (text == nullptr)
        return;
    if (GetClipboardTextWide(text, capacity) == 0) {
        // CR LF counts as one break, and a lone CR or LF as one too.
        for (int i = 0; text[i] != 0; ++i) {
            const wchar_t unit = text[i];
            if (unit == L'\r' || unit == L'\n') {
                if (unit == L'\r' && text[i + 1] == L'\n')
                    ++i;
                // A full ring stops the paste at that point; the units already pushed stay queued.
                if (input.MultiLine && InputString_PushChar(kEditLineFeed) != 0)
                    break;
            } else if (unit >= 32 && InputString_PushChar(unit) != 0) {
                break;
            }
        }
    }
    NM_FREE(text);
}

static void KeyInput_CopySelection(const KEY_INPUT_RECORD &input)
{
    // Copies the selection, whichever way it runs, as a terminated wide string; a failed
    // allocation copies nothing.
    const int from = input.SelStart < input.SelEnd ? input.SelStart : input.SelEnd;
    const int count = (input.SelStart < input.SelEnd ? input.SelEnd : input.SelStart) - from;
    wchar_t *copy = static_cast<wchar_t *>(NM_ALLOC(static_cast<uint64_t>(count + 1) * sizeof(wchar_t)));
    if (copy == nullptr)
        return;
    MemCopy(copy, input.Text + from, static_cast<uint64_t>(count) * sizeof(wchar_t));
    copy[count] = 0;
    SetClipboardTextWide(copy);
    NM_FREE(copy);
}

// Moves the cursor; shift extends the selection from its anchor (the old cursor when there
// was none), anything else clears it.
static void KeyInput_MoveCursor(KEY_INPUT_RECORD &input, int cursor, bool shift)
{
    if (shift) {
        // With no selection yet, the cursor before the move becomes the anchor.
        if (!KeyInput_HasSelection(input))
            input.SelStart = input.Cursor;
        input.SelEnd = cursor;
    } else {
        input.SelStart = input.SelEnd = -1;
    }
    input.Cursor = cursor;
}

// Up and down keep the column in characters, stopping at the end of a shorter line.
static void KeyInput_MoveVertically(KEY_INPUT_RECORD &input, bool down, bool shift)
{
    const int lineStart = KeyInput_LineStart(input, input.Cursor);
    const int lineEnd = KeyInput_LineEnd(input, input.Cursor);
    // On the last line going down, or the first going up, the cursor stays put; without Shift the
    // selection is still cleared.
    const bool edge = down ? lineEnd >= input.Length : lineStart == 0;
    if (edge) {
        if (!shift)
            input.SelStart = input.SelEnd = -1;
        return;
    }
    // The column is counted in characters from the line start, so a pair counts as one column.
    const int column = InputString_CountChars(reinterpret_cast<const uint16_t *>(input.Text + lineStart),
                                              input.Cursor - lineStart);
    // Going up, lineStart - 1 is the line feed that ends the line above, so its line start is that
    // line's first unit. Example on ab LF cdef with the cursor at 6: the column is 3, the target
    // is 0, and stepping stops at 2, the end of ab.
    const int target = down ? lineEnd + 1 : KeyInput_LineStart(input, lineStart - 1);
    const int targetEnd = KeyInput_LineEnd(input, target);
    int cursor = target;
    for (int i = 0; i < column && cursor < targetEnd; ++i)
        cursor = KeyInput_StepForward(input, cursor);
    KeyInput_MoveCursor(input, cursor, shift);
    // Scrolls back only when the cursor went above the first shown position; moving down never
    // scrolls here.
    if (input.Cursor < input.DisplayStart)
        input.DisplayStart = KeyInput_LineStart(input, input.Cursor);
}

// Removes units; the first shown unit follows the text it stood on, or the removal point when
// that text went, and stays at a line start within the text.
static void KeyInput_RemoveUnits(KEY_INPUT_RECORD &input, int at, int count)
{
    // The move includes the terminator, so Text stays terminated.
    MemCopyOverlap(input.Text + at, input.Text + at + count,
                   static_cast<uint64_t>(input.Length - at - count + 1) * sizeof(wchar_t));
    input.Length -= count;
    // A DisplayStart past the removed run shifts back by count, one inside it moves to at, and one
    // before it stays. Example with at 4 and count 3: 10 becomes 7, and 5 becomes 4.
    int shown = input.DisplayStart >= at + count ? input.DisplayStart - count
                : input.DisplayStart > at        ? at
                                                 : input.DisplayStart;
    if (shown > input.Length)
        shown = input.Length;
    // The position is clamped to the text and snapped to its line start.
    input.DisplayStart = KeyInput_LineStart(input, shown < 0 ? 0 : shown);
}

static int KeyInput_StepBack(const KEY_INPUT_RECORD &input, int position)
{
    // A pair is stepped over as one character; a lone half counts as one unit.
    return position >= 2 && IsLowSurrogate(input.Text[position - 1]) && IsHighSurrogate(input.Text[position - 2])
               ? position - 2
               : position - 1;
}

static int KeyInput_StepForward(const KEY_INPUT_RECORD &input, int position)
{
    // The pair test needs position + 1 below Length, so a high half at the last unit steps by one.
    return position + 1 < input.Length && IsHighSurrogate(input.Text[position]) && IsLowSurrogate(input.Text[position + 1])
               ? position + 2
               : position + 1;
}

static int KeyInput_LineStart(const KEY_INPUT_RECORD &input, int position)
{
    // The scan stops just after a line feed or at 0; a position on a line feed belongs to the line
    // that the line feed ends.
    while (position > 0 && input.Text[position - 1] != kEditLineFeed)
        --position;
    return position;
}

static int KeyInput_LineEnd(const KEY_INPUT_RECORD &input, int position)
{
    while (position < input.Length && input.Text[position] != kEditLineFeed)
        ++position;
    return position;
}

// The size of UTF-16 units in the current narrow format, which the length limit counts.
static int KeyInput_NarrowBytes(const wchar_t *units, int count)
{
    if (count <= 0)
        return 0;
    const CHAR_FORMAT narrow = GetNarrowCharFormat();
    const int withTerminator = CharCode_ConvertString(units, count, CHAR_FORMAT_UTF16LE, nullptr, 0, narrow);
    const int terminator = CharCode_UnitSize(narrow);
    // The conversion's size less one terminator unit; a result no larger than the terminator
    // counts as 0 bytes.
    return withTerminator > terminator ? withTerminator - terminator : 0;
}

static bool KeyInput_HasSelection(const KEY_INPUT_RECORD &input)
{
    // A set anchor equal to the cursor end counts as no selection.
    return input.SelStart != -1 && input.SelEnd != -1 && input.SelStart != input.SelEnd;
}

}  // namespace Nimbal
