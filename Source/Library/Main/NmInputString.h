// Text input: the ring of typed characters and editing codes that the window procedure
// fills, the IME's composition, result and candidate list, and the key inputs (text fields
// of handle type 9) whose editing rules run once a frame on the active one.
//
// Editing codes in the ring are UTF-16 units below 32: 3 copy, 8 back space, 9 tab, 13
// enter, 16 delete, 21 page down, 22 paste, 23 page up, 24 cut, 25 end, 26 home, 27 escape,
// 28 right, 29 left, 30 up, 31 down.
#pragma once

#include <windows.h>

#include <cstdint>

#include "NmHandle.h"

struct ITfThreadMgrEx;

namespace Nimbal {

constexpr int kInputRingUnits = 1024;       // the ring holds this many; one slot stays free
constexpr int kKeyInputMax = 256;
constexpr int kCompositionUnits = 512;
constexpr int kKeyInputColorSlots = 23;
constexpr int kImeClauseMax = 1024;
constexpr int kImeAttrMax = 1024;

// A text field. Whatever creates one fills it, gives Text room for MaxLength units and the
// terminator (Text and NarrowText are engine blocks the record owns) and makes it active.
struct KEY_INPUT_RECORD
{
    int Used;
    int CheckNo;            // the handle's check number
    int Ended;              // enter on a single-line input, or escape
    int Cancelled;          // escape ended it
    int Length;             // UTF-16 units
    int MaxLength;          // bytes of the text in the current narrow format
    int SelStart, SelEnd;   // anchor and end in units; -1 and -1 without a selection
    int DisplayStart;       // first unit shown, at a line start
    int Cursor;
    wchar_t *Text;
    char *NarrowText;
    int NarrowTextSize;
    int CancelValid;        // escape may end the input
    int SingleByteOnly;     // only characters of one narrow byte
    int NumberOnly;
    int DoubleByteOnly;     // no characters of one narrow byte
    int MultiLine;          // enter inserts a line feed
};

struct KEY_INPUT_COLOR
{
    int Flag;               // only slots 7, 12 and 18 use it
    uint32_t Color;         // a screen colour
};

class NM_UIElementSink;

struct INPUT_STRING_STATE
{
    uint16_t CharRing[kInputRingUnits + 1];
    int RingRead, RingWrite;
    int Composing;
    int CompositionCursor;  // in characters
    wchar_t CompositionString[kCompositionUnits];
    uint8_t *CandidateList; // the layout of the system's CANDIDATELIST
    int CandidateListSize;
    HIMC SavedImeContext;   // the main window's input context, kept while the IME is off
    int ImeOpenStatus;
    uint32_t ClauseInfo[kImeClauseMax];
    int ClauseCount;
    uint8_t AttrInfo[kImeAttrMax];
    int AttrLength;
    int ImeMessageSeen;
    KEY_INPUT_COLOR KeyInputColors[kKeyInputColorSlots];
    uint32_t CursorBlinkBase;
    int CursorBlinkInterval;
    int CursorShown;
    HandleValue ActiveKeyInput;
    KEY_INPUT_RECORD KeyInputs[kKeyInputMax];
    ITfThreadMgrEx *ThreadMgr;
    NM_UIElementSink *Sink;
    int UIElementNesting;
    uint32_t SinkCookie;
    int OpenStatusBusy;
};

extern INPUT_STRING_STATE InputStringState;

int InputString_Initialize();
int InputString_Terminate();
// -1 when the ring is full.
int InputString_PushChar(int unit);
// Takes one character: 0 none (or the second half of a pair has not arrived), 1, or 2 for
// a surrogate pair. With remove 0 the ring is left as it was.
int InputString_TakeChar(uint16_t out[2], int remove);
int InputString_IsRingFull();
int InputString_IsComposing();
// Whether the main window keeps its IME enabled; no call of this engine asks for it.
int InputString_KeepsImeEnabled();
// The editing of the active key input; -1 when the active handle is not a key input.
int InputString_ProcessFrame();
int InputString_DeleteAllKeyInputs();
int InputString_ResetColors(int slot);
// 0 a single-unit character, 1 the first and 2 the second unit of a pair, -1 past the end.
int InputString_CharUnitKind(const uint16_t *text, int index);
// The characters that cover the first `units` units (a pair counts once).
int InputString_CountChars(const uint16_t *text, int units);
int KeyInput_DeleteSelection(KEY_INPUT_RECORD *input);
// The key input a handle names, or null.
KEY_INPUT_RECORD *KeyInput_Lookup(int handle);

// The IME and the text services (NmInputStringWin.cpp).
LRESULT InputString_OnImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int InputString_DetachImeContext_Win();
int InputString_StartTextServices_Win();
int InputString_StopTextServices_Win();
int InputString_FreeCandidateList();

}  // namespace Nimbal
