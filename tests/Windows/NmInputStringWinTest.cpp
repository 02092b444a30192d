// The IME and the text services of text input: IME messages answered through stand-in IME
// entry points, candidate lists from the IME and from a candidate-list element, the
// engine's UI-element sink, and which route this system takes.
#include "NmInputString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "NmMemory.h"
#include "NmTextInputRing.h"
#include "NmTextServices.h"
#include "NmWindow.h"

using namespace Nimbal;
using NimbalTest::TakeTextInputRing;

namespace {

// ---- Stand-in IME entry points, reached through the entry-point table ---------------------

struct FakeIme
{
    // UTF-16 text handed back for GCS_COMPSTR and GCS_RESULTSTR; the byte count returned is the
    // unit count times 2, so a surrogate pair counts as 4 bytes.
    std::u16string Composition, Result;
    // Returned as it stands for GCS_CURSORPOS, in UTF-16 units and not in characters.
    LONG Cursor;
    // The raw bytes of a CANDIDATELIST, copied byte for byte into the caller's buffer; its size is
    // also the answer to the size query.
    std::vector<uint8_t> Candidates;
    // When set, the fill call fails with 0 while the size query still reports the full size, so
    // the reader sees a list it cannot fetch.
    bool CandidateReadFails;
    // Only when set does FakeImmSetCompositionStringW answer the reconversion query.
    bool AcceptReconversion;
    // Raised by FakeImmGetContext and lowered by FakeImmReleaseContext; TearDown expects it back
    // at 0.
    int Contexts;  // taken and not released
    BOOL OpenStatus;
    std::vector<std::pair<UINT, LPARAM>> Passed;  // messages handed to the system, with their lParam
};
// Reset to {} in SetUp, so each test starts with empty strings, no candidates, both flags false
// and no passed messages.
FakeIme Ime;
// The fake entry points never read the context handle; it only needs to come back from
// FakeImmGetContext.
const HIMC FakeContext = reinterpret_cast<HIMC>(0x1234);

// Counts each take so that an unreleased context shows up in TearDown.
HIMC WINAPI FakeImmGetContext(HWND)
{
    ++Ime.Contexts;
    return FakeContext;
}

BOOL WINAPI FakeImmReleaseContext(HWND, HIMC)
{
    --Ime.Contexts;
    return TRUE;
}

BOOL WINAPI FakeImmGetOpenStatus(HIMC)
{
    return Ime.OpenStatus;
}

// What the system's default handling saw; its result tells the caller's result apart.
LRESULT WINAPI FakeDefWindowProcW(HWND, UINT message, WPARAM, LPARAM lParam)
{
    // Keeps the lParam as well, so a test can check what the caller passed on, not just that it
    // passed something.
    Ime.Passed.emplace_back(message, lParam);
    return 7;
}

// Copies at most the buffer's room, as the system does, and reports the bytes copied.
LONG CopyOut(const void *data, LONG bytes, void *buffer, DWORD room)
{
    // A null buffer is the size query: the full byte count comes back and nothing is copied.
    if (!buffer)
        return bytes;
    // Copies min(bytes, room); for example, the 600-unit composition is 1200 bytes, and a smaller
    // room gets only that many.
    const LONG copied = bytes < LONG(room) ? bytes : LONG(room);
    std::memcpy(buffer, data, static_cast<size_t>(copied));
    return copied;
}

LONG WINAPI FakeImmGetCompositionStringW(HIMC, DWORD index, LPVOID buffer, DWORD room)
{
    switch (index) {
    case GCS_COMPSTR:
        // The byte count is size * 2; "かんじ😀" is 5 units, so 10 bytes.
        return CopyOut(Ime.Composition.data(), LONG(Ime.Composition.size() * 2), buffer, room);
    case GCS_RESULTSTR:
        return CopyOut(Ime.Result.data(), LONG(Ime.Result.size() * 2), buffer, room);
    case GCS_CURSORPOS:
        // The cursor is a position, not a buffer, so it is returned directly and the buffer is
        // ignored.
        return Ime.Cursor;
    case GCS_COMPCLAUSE: {
        // Three DWORD boundaries, 12 bytes in all, so the reader finds ClauseCount 3 with
        // ClauseInfo[2] equal to 5.
        static const DWORD clauses[3] = {0, 2, 5};
        return CopyOut(clauses, sizeof(clauses), buffer, room);
    }
    case GCS_COMPATTR: {
        // Five attribute bytes, one per unit of the composition, give AttrLength 5.
        static const BYTE attributes[5] = {1, 1, 0, 0, 0};
        return CopyOut(attributes, sizeof(attributes), buffer, room);
    }
    default:
        // Any other index reports no data.
        return 0;
    }
}

DWORD WINAPI FakeImmGetCandidateListW(HIMC, DWORD, LPCANDIDATELIST list, DWORD room)
{
    // A null list is the size query, answered with the byte size of Candidates.
    if (!list)
        return DWORD(Ime.Candidates.size());
    // A room smaller than the list fails as a whole; nothing is copied partly.
    if (Ime.CandidateReadFails || room < Ime.Candidates.size())
        return 0;
    std::memcpy(list, Ime.Candidates.data(), Ime.Candidates.size());
    return DWORD(Ime.Candidates.size());
}

// The IME takes the middle character of what it was given.
BOOL WINAPI FakeImmSetCompositionStringW(HIMC, DWORD index, LPVOID data, DWORD, LPVOID, DWORD)
{
    // Any other index, or a query the test did not allow, is refused with FALSE.
    if (index != SCS_QUERYRECONVERTSTRING || !Ime.AcceptReconversion)
        return FALSE;
    RECONVERTSTRING *request = static_cast<RECONVERTSTRING *>(data);
    // The offset is in bytes from the start of the string and the length is in characters: over
    // "bcd", offset 2 with length 1 picks 'c'.
    request->dwCompStrOffset = 2;
    request->dwCompStrLen = 1;
    return TRUE;
}

// Maps IME and window-procedure names to the fakes; any other name goes on to the real
// GetProcAddress.
FARPROC WINAPI LookupWithFakeIme(HMODULE module, LPCSTR name)
{
    const std::string n = name;
    // The function pointer goes through void * to become a FARPROC.
    const auto entry = [](auto *function) { return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(function)); };
    if (n == "ImmGetContext")
        return entry(&FakeImmGetContext);
    if (n == "ImmReleaseContext")
        return entry(&FakeImmReleaseContext);
    if (n == "ImmGetCompositionStringW")
        return entry(&FakeImmGetCompositionStringW);
    if (n == "ImmGetCandidateListW")
        return entry(&FakeImmGetCandidateListW);
    if (n == "ImmSetCompositionStringW")
        return entry(&FakeImmSetCompositionStringW);
    if (n == "ImmGetOpenStatus")
        return entry(&FakeImmGetOpenStatus);
    if (n == "DefWindowProcW")
        return entry(&FakeDefWindowProcW);
    return GetProcAddress(module, name);
}

// ---- A stand-in candidate-list element of the text services --------------------------------

class FakeCandidateElement final : public ITfCandidateListUIElement
{
public:
    std::vector<std::u16string> Strings;
    // Runs parallel to Strings and must be at least as long, since GetString indexes it after the
    // range check.
    std::vector<bool> Unreadable;
    UINT Selection = 0;
    // When false, QueryInterface refuses the candidate-list interface, so the element looks like
    // some other UI element.
    bool IsCandidateList = true;
    // Starts at 1 for the test's own reference; the tests expect it back at 1 after the code under
    // test is done.
    ULONG Refs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
    {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ITfUIElement) ||
            (IsCandidateList && IsEqualIID(id, IID_ITfCandidateListUIElement))) {
            *object = this;
            ++Refs;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Refs; }
    // Never deletes: the element lives on the test's stack.
    ULONG STDMETHODCALLTYPE Release() override { return --Refs; }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Show(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsShown(BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCount(UINT *count) override
    {
        *count = UINT(Strings.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSelection(UINT *index) override
    {
        *index = Selection;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR *text) override
    {
        // An index out of range or marked unreadable fails; the reader turns such a candidate into
        // an empty string.
        if (index >= Strings.size() || Unreadable[index])
            return E_FAIL;
        *text = SysAllocString(reinterpret_cast<const OLECHAR *>(Strings[index].c_str()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageIndex(UINT *, UINT, UINT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPageIndex(UINT *, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT *) override { return E_NOTIMPL; }
};

// The candidate strings of the current list, read through its offsets.
std::vector<std::u16string> CandidateStrings()
{
    std::vector<std::u16string> strings;
    // A null list gives an empty vector, because the loop condition checks list first.
    const CANDIDATELIST *list = reinterpret_cast<const CANDIDATELIST *>(InputStringState.CandidateList);
    for (DWORD i = 0; list && i < list->dwCount; ++i)
        strings.emplace_back(reinterpret_cast<const char16_t *>(InputStringState.CandidateList + list->dwOffset[i]));
    return strings;
}

class InputStringWinTest : public ::testing::Test
{
protected:
    // Runs once per suite, so COM is set up before any test starts the text services.
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void SetUp() override
    {
        Ime = {};
        // The table is unloaded first, so the next load resolves its entries through
        // LookupWithFakeIme.
        WinApi_Release();
        WinApi_SetLoader(nullptr, LookupWithFakeIme);
        WinApi_Load();
        WindowState.OsCode = 264;  // no text services unless a test asks for them
        InputString_Initialize();
        // Counted after InputString_Initialize, so only the blocks a test leaves behind change the
        // count.
        Blocks = Memory_GetBlockCount();
    }
    void TearDown() override
    {
        // Frees any list a test left, before the block count is compared.
        InputString_FreeCandidateList();
        EXPECT_EQ(Memory_GetBlockCount(), Blocks);
        EXPECT_EQ(Ime.Contexts, 0) << "every context taken is released";
        InputString_Terminate();
        // Puts the default loader back and reloads, so later suites see the real entry points.
        WinApi_Release();
        WinApi_SetLoader(nullptr, nullptr);
        WinApi_Load();
    }
    static LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam)
    {
        // A null window is enough, since the fake entry points ignore it.
        return InputString_OnImeMessage(nullptr, message, wParam, lParam);
    }
    int Blocks = 0;
};

}  // namespace

TEST_F(InputStringWinTest, CompositionAndResultFollowTheImeMessages)
{
    // Starting a composition marks it as in progress and records that an IME message has been
    // seen.
    EXPECT_EQ(Send(WM_IME_STARTCOMPOSITION, 0, 0), 0);
    EXPECT_EQ(InputString_IsComposing(), 1);
    EXPECT_EQ(InputStringState.ImeMessageSeen, 1);

    Ime.Composition = u"かんじ\U0001F600";
    Ime.Cursor = 5;
    EXPECT_EQ(Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(InputStringState.CompositionString)), Ime.Composition);
    // Cursor 5 falls after the 3 kana and the 2-unit pair, which is 4 characters.
    EXPECT_EQ(InputStringState.CompositionCursor, 4) << "the cursor counts the pair as one character";
    EXPECT_EQ(InputStringState.ClauseCount, 3);
    EXPECT_EQ(InputStringState.ClauseInfo[2], 5u);
    EXPECT_EQ(InputStringState.AttrLength, 5);

    // A composition longer than the buffer keeps its terminator.
    Ime.Composition = std::u16string(600, u'あ');
    // 600 units overflow the buffer; the copy stops at kCompositionUnits - 1 units so the
    // terminator still fits.
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    EXPECT_EQ(std::char_traits<wchar_t>::length(InputStringState.CompositionString), size_t(kCompositionUnits - 1));

    // The result goes into the ring; the composition is read again and candidates go.
    InputStringState.CandidateList = static_cast<uint8_t *>(NM_ALLOC(24));
    Ime.Result = u"漢字\U0001F600";
    Ime.Composition = u"";
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    // The result reaches the ring with its surrogate pair intact.
    EXPECT_EQ(TakeTextInputRing(), Ime.Result);
    EXPECT_EQ(InputStringState.CompositionString[0], 0);
    EXPECT_EQ(InputStringState.CandidateList, nullptr);

    Ime.Composition = u"x";
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    // Ending the composition clears a composition that is still pending.
    EXPECT_EQ(Send(WM_IME_ENDCOMPOSITION, 0, 0), 0);
    EXPECT_EQ(InputString_IsComposing(), 0);
    EXPECT_EQ(InputStringState.CompositionString[0], 0);
}

TEST_F(InputStringWinTest, SystemImeWindowStaysHiddenAndTheOpenStatusIsReadWhenItChanges)
{
    // ISC_SHOWUIALL comes in, but the lParam handed to the system is 0.
    EXPECT_EQ(Send(WM_IME_SETCONTEXT, TRUE, LPARAM(ISC_SHOWUIALL)), 7) << "the system's answer is returned";
    ASSERT_EQ(Ime.Passed.size(), 1u);
    EXPECT_EQ(Ime.Passed[0].second, 0) << "no part of the system's IME window is asked for";

    Ime.OpenStatus = TRUE;
    // IMN_SETOPENSTATUS is passed on first, then the status is read through ImmGetOpenStatus and
    // stored.
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0), 0);
    EXPECT_EQ(Ime.Passed.size(), 2u) << "the system takes the change first";
    EXPECT_EQ(InputStringState.ImeOpenStatus, 1);
    EXPECT_EQ(InputStringState.OpenStatusBusy, 0);

    // A change reported while one is being settled is left to that one.
    InputStringState.OpenStatusBusy = 1;
    Ime.OpenStatus = FALSE;
    Send(WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    EXPECT_EQ(InputStringState.ImeOpenStatus, 1);
    // While busy, the notification is not passed on at all; the count stays at 2.
    EXPECT_EQ(Ime.Passed.size(), 2u);
    InputStringState.OpenStatusBusy = 0;

    // Other notifications give the system's answer; other requests reach it and give 0.
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0), 7);
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_CANDIDATEWINDOW, 0), 0);
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 0) << "no active key input";
    // Five passed in all: SETCONTEXT, SETOPENSTATUS, SETCONVERSIONMODE and the two requests.
    EXPECT_EQ(Ime.Passed.size(), 5u);
}

TEST_F(InputStringWinTest, ImeCandidateListIsKeptAsTheSystemGivesIt)
{
    // Two candidates in the system's layout.
    const std::u16string first = u"漢字", second = u"感じ";
    // 24 bytes of fixed fields plus one DWORD offset per candidate, so the first string starts at
    // byte 32.
    const DWORD header = 24 + 2 * 4;
    // Each string plus its terminator at 2 bytes a unit: 32 + (3 + 3) * 2 = 44 bytes.
    Ime.Candidates.assign(header + (first.size() + 1 + second.size() + 1) * 2, 0);
    CANDIDATELIST *list = reinterpret_cast<CANDIDATELIST *>(Ime.Candidates.data());
    list->dwSize = DWORD(Ime.Candidates.size());
    list->dwCount = 2;
    list->dwSelection = 1;
    DWORD *offsets = reinterpret_cast<DWORD *>(Ime.Candidates.data() + 24);
    offsets[0] = header;
    offsets[1] = header + DWORD(first.size() + 1) * 2;
    std::memcpy(Ime.Candidates.data() + offsets[0], first.data(), first.size() * 2);
    std::memcpy(Ime.Candidates.data() + offsets[1], second.data(), second.size() * 2);

    // lParam 1 selects candidate list 0.
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1), 0);
    // The list is kept byte for byte, with the size the IME reported.
    ASSERT_EQ(InputStringState.CandidateListSize, int(Ime.Candidates.size()));
    EXPECT_EQ(std::memcmp(InputStringState.CandidateList, Ime.Candidates.data(), Ime.Candidates.size()), 0);
    EXPECT_EQ(CandidateStrings(), (std::vector<std::u16string>{first, second}));
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 1), 0);
    EXPECT_EQ(InputStringState.CandidateList, nullptr);

    // A list that cannot be read leaves none.
    Ime.CandidateReadFails = true;
    // When the fill fails, no list is kept and the size goes back to 0.
    Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 1);
    EXPECT_EQ(InputStringState.CandidateList, nullptr);
    EXPECT_EQ(InputStringState.CandidateListSize, 0);
}

TEST_F(InputStringWinTest, CandidateElementBecomesACandidateListUntilEveryBeginHasEnded)
{
    FakeCandidateElement element;
    element.Strings = {u"一", u"壱", u"\U0001F600"};
    element.Unreadable = {false, true, false};
    element.Selection = 2;
    BOOL show = TRUE;
    // Beginning a candidate element hides the system's window, raises the nesting and builds a
    // list at once.
    InputString_OnBeginUIElement(&element, &show);
    EXPECT_EQ(show, FALSE) << "the system does not show its own candidate window";
    EXPECT_EQ(InputStringState.UIElementNesting, 1);

    const CANDIDATELIST *list = reinterpret_cast<const CANDIDATELIST *>(InputStringState.CandidateList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->dwCount, 3u);
    EXPECT_EQ(list->dwSelection, 2u);
    // Header of 24 plus three DWORD offsets puts the first string at 36.
    EXPECT_EQ(list->dwOffset[0], 24u + 4 * 3);
    // 36 + "一" and its terminator (4) + an empty string (2) + the pair and its terminator (6) = 48
    // bytes.
    EXPECT_EQ(InputStringState.CandidateListSize, 24 + 4 * 3 + (2 + 2) + 2 + (4 + 2));
    EXPECT_EQ(CandidateStrings(), (std::vector<std::u16string>{u"一", u"", u"\U0001F600"}))
        << "an unreadable candidate is an empty string";

    element.Strings = {u"二"};
    element.Unreadable = {false};
    element.Selection = 0;
    // A second begin nests to 2; the update rebuilds the list from the element's new strings.
    InputString_OnBeginUIElement(&element, &show);
    InputString_OnUpdateUIElement(&element);
    EXPECT_EQ(CandidateStrings(), (std::vector<std::u16string>{u"二"}));
    // Only the end that brings the nesting to 0 frees the list.
    InputString_OnEndUIElement(&element);
    EXPECT_NE(InputStringState.CandidateList, nullptr) << "one begin is still open";
    InputString_OnEndUIElement(&element);
    EXPECT_EQ(InputStringState.CandidateList, nullptr);
    // An extra end keeps the nesting at 0.
    InputString_OnEndUIElement(&element);
    EXPECT_EQ(InputStringState.UIElementNesting, 0);

    // An empty list still has its header; other elements change nothing.
    element.Strings.clear();
    element.Unreadable.clear();
    // An update outside any begin still builds a list; with no candidates it is just the 24-byte
    // header.
    InputString_OnUpdateUIElement(&element);
    EXPECT_EQ(InputStringState.CandidateListSize, 24);
    element.IsCandidateList = false;
    // An element without the candidate-list interface leaves the nesting alone.
    InputString_OnBeginUIElement(&element, &show);
    EXPECT_EQ(InputStringState.UIElementNesting, 0);
    // Each QueryInterface made by the code was matched by a Release.
    EXPECT_EQ(element.Refs, 1u) << "every reference taken was given back";
}

TEST_F(InputStringWinTest, SinkAnswersAsATextServicesSink)
{
    NM_UIElementSink *sink = NM_UIElementSink::Create();
    ASSERT_NE(sink, nullptr);
    void *object = nullptr;
    EXPECT_EQ(sink->QueryInterface(IID_ITfUIElementSink, &object), S_OK);
    EXPECT_EQ(object, sink);
    EXPECT_EQ(sink->QueryInterface(IID_IUnknown, &object), S_OK);
    // One reference from Create plus the two successful queries.
    EXPECT_EQ(sink->RefCount, 3);
    EXPECT_EQ(sink->QueryInterface(IID_ITfSource, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // A null out-pointer is refused before anything is looked up.
    EXPECT_EQ(sink->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    BOOL show = TRUE;
    EXPECT_EQ(sink->BeginUIElement(7, &show), E_INVALIDARG) << "no element has that id";
    EXPECT_EQ(sink->UpdateUIElement(7), E_INVALIDARG);
    EXPECT_EQ(sink->EndUIElement(7), E_INVALIDARG);
    EXPECT_EQ(sink->Release(), 2u);
    EXPECT_EQ(sink->Release(), 1u);
    // Refs reach 0 here; the sink is not used after this.
    EXPECT_EQ(sink->Release(), 0u) << "the last release frees the sink";
}

TEST_F(InputStringWinTest, ReconversionHandsTheSelectionToTheImeAndMakesRoomForItsResult)
{
    // A key-input record is filled by hand so that the reconversion has text and a selection to
    // read.
    const int handle = Handle_Create(HANDLE_TYPE_KEYINPUT, 0, -1);
    KEY_INPUT_RECORD &input = InputStringState.KeyInputs[handle & kHandleIndexMask];
    input.Used = 1;
    // The check bits come from the handle, so the record matches it on lookup.
    input.CheckNo = (handle & kHandleCheckMask) >> kHandleCheckShift;
    input.MaxLength = 16;
    // Room for MaxLength characters and a terminator, zeroed by NM_CALLOC.
    input.Text = static_cast<wchar_t *>(NM_CALLOC(17 * sizeof(wchar_t)));
    std::memcpy(input.Text, L"abcdef", 12);
    input.Length = 6;
    // The selection is given backwards (4 then 1); it still covers "bcd".
    input.SelStart = 4;
    input.SelEnd = 1;
    input.Cursor = 1;

    // With no active key input, the request is passed on and answered with 0.
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 0) << "no active key input";
    InputStringState.ActiveKeyInput = handle;
    const LRESULT size = Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0);
    // Size query: "bcd" and its terminator at 2 bytes each, plus 32 bytes of RECONVERTSTRING
    // header = 40.
    EXPECT_EQ(size, (3 + 1) * 2 + 32);

    // Filled with 0xCC so that only what the code writes reads back as text.
    std::vector<uint8_t> buffer(size_t(size), 0xCC);
    RECONVERTSTRING *request = reinterpret_cast<RECONVERTSTRING *>(buffer.data());
    request->dwSize = DWORD(size);
    Ime.AcceptReconversion = true;
    // A buffer that is big enough is answered with its size after the IME has settled the range.
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(request)), size);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(buffer.data() + 32)), u"bcd");
    // The IME kept only 'c', so that character is removed from the text and the cursor lands where
    // it stood.
    EXPECT_EQ(std::wstring(input.Text), L"abdef") << "the range the IME settled on goes";
    EXPECT_EQ(input.Cursor, 2);
    EXPECT_EQ(input.SelStart, -1);

    // A buffer 8 bytes long cannot hold the header and text, so the request fails with 0.
    request->dwSize = 8;
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(request)), 0)
        << "a buffer too small for the text is left alone";
    Handle_Delete(handle, 0, 0);
}

TEST_F(InputStringWinTest, TextServicesTakeTheCandidatesOverWhenTheyStart)
{
    // Terminated and started again under the other OsCode, so Initialize takes the text-services
    // route.
    InputString_Terminate();
    WindowState.OsCode = 268;
    InputString_Initialize();
    // This system's text services start; the IME's candidate messages are then left to them.
    ASSERT_NE(InputStringState.ThreadMgr, nullptr);
    ASSERT_NE(InputStringState.Sink, nullptr);
    // A readable 24-byte list exists, yet the IME notification must not copy it.
    Ime.Candidates.assign(24, 0);
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1), 0);
    EXPECT_EQ(InputStringState.CandidateList, nullptr);
    BOOL show = TRUE;
    // An id that names no element is refused.
    EXPECT_EQ(InputStringState.Sink->BeginUIElement(0x7FFF, &show), E_INVALIDARG);
    InputString_Terminate();
    EXPECT_EQ(InputStringState.ThreadMgr, nullptr);
    EXPECT_EQ(InputStringState.Sink, nullptr);
    // Restores the earlier setup, since TearDown terminates once more.
    WindowState.OsCode = 264;
    InputString_Initialize();
}
