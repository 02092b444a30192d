// The IME and the text services of text input: composition, result and candidate list from
// the IME messages, and the UI-element sink that takes the candidate list over from the
// system when the text services are running.
#include "NmInputString.h"

#include <new>

#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSystem.h"
#include "NmTextServices.h"
#include "NmTimer.h"
#include "NmWinAPI.h"
#include "NmWindow.h"

namespace Nimbal {

namespace {

// The header of a candidate list: size, style, count, selection, page start and page size.
constexpr uint64_t kCandidateHeaderBytes = 6 * sizeof(DWORD);
// An IME that is switched on or off is given this long to settle its messages.
constexpr int64_t kOpenStatusSettleMicros = 2000;

// A string's length in units: the 32-bit byte count stored just before its text.
UINT BstrLength(BSTR text)
{
    return text ? reinterpret_cast<const uint32_t *>(text)[-1] / sizeof(wchar_t) : 0;
}

}  // namespace

static void InputString_OnComposition(HWND window, LPARAM flags);
static void InputString_ReadComposition(HIMC context);
static LRESULT InputString_OnImeNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
static void InputString_ReadImmCandidateList(HWND window);
static LRESULT InputString_OnImeRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
static LRESULT InputString_Reconvert(HWND window, KEY_INPUT_RECORD &input, RECONVERTSTRING *request);
static ITfCandidateListUIElement *InputString_AsCandidateList(ITfUIElement *element);
static bool InputString_SetCandidateList(uint8_t *block, uint64_t size);
template <typename Handler>
static HRESULT InputString_WithUIElement(DWORD id, Handler handle);

// ---- IME messages --------------------------------------------------------------------------

LRESULT InputString_OnImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Every IME message, whichever case handles it, marks IME traffic as seen, restarts the caret
    // blink period from now and shows the caret, so the caret stays visible while the user
    // converts text.
    INPUT_STRING_STATE &s = InputStringState;
    WinApi_EnsureLoaded();
    s.ImeMessageSeen = 1;
    s.CursorBlinkBase = static_cast<uint32_t>(GetMilliCount());
    s.CursorShown = 1;
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
        // Returning here keeps the system's composition window hidden.
        s.Composing = 1;
        s.CompositionCursor = 0;
        return 0;
    case WM_IME_ENDCOMPOSITION:
        // Clearing the first unit empties the stored composition at once, so nothing of it is
        // drawn after the IME ends the composition.
        s.CompositionString[0] = 0;
        s.Composing = 0;
        return 0;
    case WM_IME_COMPOSITION:
        // The message is not passed to default processing, so the result string reaches the text
        // only through InputString_OnComposition and is not also delivered a second time as
        // characters.
        InputString_OnComposition(window, lParam);
        return 0;
    case WM_IME_SETCONTEXT:
        // No IME window of the system is shown over the game.
        return DefWindowProcW_Compat(window, message, wParam, 0);
    case WM_IME_NOTIFY:
        return InputString_OnImeNotify(window, message, wParam, lParam);
    case WM_IME_REQUEST:
        return InputString_OnImeRequest(window, message, wParam, lParam);
    default:
        // Any other IME message is swallowed with 0 and never reaches default processing.
        return 0;
    }
}

int InputString_DetachImeContext_Win()
{
    WinApi_EnsureLoaded();
    if (!WinApi.ImmAssociateContext || !WindowState.MainWindow)
        return 0;
    // The IME stays off for the main window; its context is kept for whoever turns it on.
    const HIMC previous = WinApi.ImmAssociateContext(WindowState.MainWindow, nullptr);
    // A null result means no context was attached, as on a second call; the saved context is then
    // kept rather than overwritten with null.
    if (previous)
        InputStringState.SavedImeContext = previous;
    return 0;
}

int InputString_FreeCandidateList()
{
    // Safe to call with no list: the pointer and size are reset together so the rest of the code
    // can test either one.
    NM_FREE(InputStringState.CandidateList);
    InputStringState.CandidateList = nullptr;
    InputStringState.CandidateListSize = 0;
    return 0;
}

// ---- Text services -------------------------------------------------------------------------

int InputString_StartTextServices_Win()
{
    INPUT_STRING_STATE &s = InputStringState;
    WinApi_EnsureLoaded();
    // Does nothing below that system code, or when a thread manager is already held, so a second
    // start is harmless.
    if (WindowState.OsCode < 265 || s.ThreadMgr)
        return 0;
    ITfThreadMgrEx *manager = nullptr;
    if (FAILED(WinApi.CoCreateInstance(CLSID_TF_ThreadMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ITfThreadMgrEx,
                                       reinterpret_cast<void **>(&manager))) ||
        !manager)
        return 0;
    TfClientId client = 0;
    // Activation asks for the mode in which text services leave candidate UI to a registered
    // element sink.
    if (FAILED(manager->ActivateEx(&client, TF_TMAE_UIELEMENTENABLEDONLY))) {
        manager->Release();
        return 0;
    }
    NM_UIElementSink *sink = NM_UIElementSink::Create();
    ITfSource *source = nullptr;
    DWORD cookie = 0;
    // The chain stops at the first failure: no sink, no ITfSource, or AdviseSink refused.
    const bool advised = sink && SUCCEEDED(manager->QueryInterface(IID_ITfSource, reinterpret_cast<void **>(&source))) &&
                         source &&
                         SUCCEEDED(source->AdviseSink(IID_ITfUIElementSink, reinterpret_cast<IUnknown *>(sink), &cookie));
    // The source is only needed for advising, so it is released whether or not the advise
    // succeeded.
    if (source)
        source->Release();
    if (!advised) {
        // Without the sink the IME's own messages bring the candidate list.
        if (sink)
            sink->Release();
        manager->Deactivate();
        manager->Release();
        return 0;
    }
    // From here the state owns one reference to the manager and one to the sink until
    // InputString_StopTextServices_Win releases them.
    s.ThreadMgr = manager;
    s.Sink = sink;
    s.SinkCookie = cookie;
    return 0;
}

int InputString_StopTextServices_Win()
{
    INPUT_STRING_STATE &s = InputStringState;
    if (!s.ThreadMgr)
        return 0;
    // The sink is unadvised with the stored cookie before deactivation, while the manager can
    // still give its ITfSource.
    if (s.Sink) {
        ITfSource *source = nullptr;
        if (SUCCEEDED(s.ThreadMgr->QueryInterface(IID_ITfSource, reinterpret_cast<void **>(&source))) && source) {
            source->UnadviseSink(s.SinkCookie);
            source->Release();
        }
    }
    s.ThreadMgr->Deactivate();
    s.ThreadMgr->Release();
    s.ThreadMgr = nullptr;
    if (s.Sink)
        s.Sink->Release();
    s.Sink = nullptr;
    s.SinkCookie = 0;
    // Nesting is reset so that a later start counts Begin and End pairs from zero.
    s.UIElementNesting = 0;
    return 0;
}

ITfUIElement *InputString_GetUIElement(DWORD id)
{
    ITfThreadMgrEx *manager = InputStringState.ThreadMgr;
    if (!manager)
        return nullptr;
    ITfUIElementMgr *elements = nullptr;
    ITfUIElement *element = nullptr;
    if (SUCCEEDED(manager->QueryInterface(IID_ITfUIElementMgr, reinterpret_cast<void **>(&elements))) && elements) {
        // The element returned carries a reference the caller must release, as
        // InputString_WithUIElement does after its handler.
        if (FAILED(elements->GetUIElement(id, &element)))
            element = nullptr;
        elements->Release();
    }
    return element;
}

void InputString_ReadCandidateList(ITfCandidateListUIElement *element)
{
    InputString_FreeCandidateList();
    UINT selection = 0, count = 0;
    // A failed query or an empty list still gives a block: a header-only block with a count of 0,
    // which differs from having no list.
    if (FAILED(element->GetSelection(&selection)) || FAILED(element->GetCount(&count)) || count == 0) {
        InputString_SetCandidateList(nullptr, kCandidateHeaderBytes);
        return;
    }
    // The strings are held until the block is filled, so each candidate is asked for once.
    const uint64_t tableBytes = uint64_t(count) * sizeof(BSTR);
    // The table is zero-filled, so an entry that is never read stays null and is later treated as
    // empty.
    BSTR *strings = tableBytes <= 0x7FFFFFFF ? static_cast<BSTR *>(NM_CALLOC(tableBytes)) : nullptr;
    // Block size is the header, one DWORD offset per candidate, and each string with its
    // terminator: "ab" and "xyz" give 24 + 8 + 6 + 8 = 46 bytes.
    uint64_t size = kCandidateHeaderBytes + uint64_t(count) * sizeof(DWORD);
    for (UINT i = 0; strings && i < count; ++i) {
        if (FAILED(element->GetString(i, &strings[i])))
            strings[i] = nullptr;  // an unreadable candidate becomes an empty string
        size += 2 * uint64_t(BstrLength(strings[i])) + 2;
    }
    // If the table could not be allocated or the size passes the 2 GB cap, block stays null and
    // InputString_SetCandidateList logs the failure.
    uint8_t *block = strings && size <= 0x7FFFFFFF ? static_cast<uint8_t *>(NM_CALLOC(size)) : nullptr;
    if (block) {
        CANDIDATELIST *list = reinterpret_cast<CANDIDATELIST *>(block);
        list->dwCount = count;
        list->dwSelection = selection;
        DWORD *offsets = reinterpret_cast<DWORD *>(block + kCandidateHeaderBytes);
        DWORD offset = static_cast<DWORD>(kCandidateHeaderBytes + uint64_t(count) * sizeof(DWORD));
        for (UINT i = 0; i < count; ++i) {
            // Offsets run from the start of the block: in the example, "ab" starts at 32 and "xyz"
            // at 38, ending at 46; each terminator is already zero from the zero-filled
            // allocation.
            offsets[i] = offset;
            const UINT length = BstrLength(strings[i]);
            MemCopy(block + offset, strings[i] ? strings[i] : L"", uint64_t(length) * 2);
            offset += 2 * length + 2;
        }
    }
    // Strings are freed on every path, including when the block failed.
    for (UINT i = 0; strings && i < count; ++i)
        WinApi.SysFreeString(strings[i]);
    NM_FREE(strings);
    InputString_SetCandidateList(block, size);
}

void InputString_OnBeginUIElement(ITfUIElement *element, BOOL *show)
{
    // FALSE tells the text service not to draw its own UI for this element.
    if (show)
        *show = FALSE;
    if (ITfCandidateListUIElement *candidates = InputString_AsCandidateList(element)) {
        // Only candidate-list elements are counted, matching the count decremented in
        // InputString_OnEndUIElement.
        ++InputStringState.UIElementNesting;
        InputString_ReadCandidateList(candidates);
        candidates->Release();
    }
}

void InputString_OnUpdateUIElement(ITfUIElement *element)
{
    // An update rebuilds the list but leaves the nesting count untouched.
    if (ITfCandidateListUIElement *candidates = InputString_AsCandidateList(element)) {
        InputString_ReadCandidateList(candidates);
        candidates->Release();
    }
}

void InputString_OnEndUIElement(ITfUIElement *element)
{
    ITfCandidateListUIElement *candidates = InputString_AsCandidateList(element);
    if (!candidates)
        return;
    candidates->Release();
    // The list goes only when every element that began has ended.
    if (InputStringState.UIElementNesting > 0 && --InputStringState.UIElementNesting == 0)
        InputString_FreeCandidateList();
}

NM_UIElementSink *NM_UIElementSink::Create()
{
    void *memory = NM_ALLOC(sizeof(NM_UIElementSink));
    // The raw allocation and placement new pair with the explicit destructor and NM_FREE in
    // Release.
    return memory ? new (memory) NM_UIElementSink() : nullptr;
}

HRESULT STDMETHODCALLTYPE NM_UIElementSink::QueryInterface(REFIID id, void **object)
{
    if (!object)
        return E_INVALIDARG;
    // Only IUnknown and ITfUIElementSink are served; any other id sets *object to null and returns
    // E_NOINTERFACE.
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ITfUIElementSink)) {
        *object = this;
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE NM_UIElementSink::AddRef()
{
    return static_cast<ULONG>(++RefCount);
}

ULONG STDMETHODCALLTYPE NM_UIElementSink::Release()
{
    const int count = --RefCount;
    // At zero the object destroys itself; the count returned is the local copy, read before the
    // memory was freed.
    if (count == 0) {
        this->~NM_UIElementSink();
        NM_FREE(this);
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE NM_UIElementSink::BeginUIElement(DWORD id, BOOL *show)
{
    // The lambda carries show along, because InputString_WithUIElement passes its handler only the
    // element.
    return InputString_WithUIElement(id, [show](ITfUIElement *element) { InputString_OnBeginUIElement(element, show); });
}

HRESULT STDMETHODCALLTYPE NM_UIElementSink::UpdateUIElement(DWORD id)
{
    return InputString_WithUIElement(id, InputString_OnUpdateUIElement);
}

HRESULT STDMETHODCALLTYPE NM_UIElementSink::EndUIElement(DWORD id)
{
    return InputString_WithUIElement(id, InputString_OnEndUIElement);
}

// Runs `handle` on the element with that id; E_INVALIDARG when there is none.
template <typename Handler>
static HRESULT InputString_WithUIElement(DWORD id, Handler handle)
{
    ITfUIElement *element = InputString_GetUIElement(id);
    if (!element)
        return E_INVALIDARG;
    handle(element);
    element->Release();
    return S_OK;
}

// ---- Helpers -------------------------------------------------------------------------------

static void InputString_OnComposition(HWND window, LPARAM flags)
{
    INPUT_STRING_STATE &s = InputStringState;
    if (!WinApi.ImmGetContext || !WinApi.ImmGetCompositionStringW)
        return;
    HIMC context = WinApi.ImmGetContext(window);
    if (!context)
        return;
    // Composition is read before the result; after the result is committed at 329 it is read
    // again, so the string left shown is what remains after the commit.
    if (flags & GCS_COMPSTR)
        InputString_ReadComposition(context);
    if (flags & GCS_RESULTSTR) {
        const LONG bytes = WinApi.ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
        // The sizes are in bytes; the extra 2 leave room for a terminator.
        wchar_t *result = bytes > 0 ? static_cast<wchar_t *>(NM_ALLOC(uint64_t(bytes) + 2)) : nullptr;
        if (result) {
            const LONG read = WinApi.ImmGetCompositionStringW(context, GCS_RESULTSTR, result, static_cast<DWORD>(bytes));
            // The result is pushed one unit at a time, bounded by both the size asked for and the
            // size read; it stops at the first nonzero return from InputString_PushChar, dropping
            // the rest.
            for (LONG i = 0; i < read / 2 && i < bytes / 2; ++i)
                if (InputString_PushChar(result[i]) != 0)
                    break;
            NM_FREE(result);
        }
        InputString_ReadComposition(context);
        // A committed result ends the current conversion, so its candidate list is dropped.
        InputString_FreeCandidateList();
    }
    if (flags & GCS_CURSORPOS) {
        const LONG cursor = WinApi.ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
        // The IME's cursor position is passed through InputString_CountChars over the stored
        // composition; an error or negative value counts as 0.
        s.CompositionCursor =
            InputString_CountChars(reinterpret_cast<const uint16_t *>(s.CompositionString), cursor > 0 ? cursor : 0);
    }
    if (flags & GCS_COMPCLAUSE) {
        const LONG bytes = WinApi.ImmGetCompositionStringW(context, GCS_COMPCLAUSE, s.ClauseInfo, sizeof(s.ClauseInfo));
        // Each clause entry is a 4-byte offset, so the byte count, capped at the buffer size,
        // divided by 4 gives the clause count.
        s.ClauseCount = bytes > 0 ? static_cast<int>(bytes < LONG(sizeof(s.ClauseInfo)) ? bytes : sizeof(s.ClauseInfo)) / 4 : 0;
    }
    if (flags & GCS_COMPATTR) {
        const LONG bytes = WinApi.ImmGetCompositionStringW(context, GCS_COMPATTR, s.AttrInfo, sizeof(s.AttrInfo));
        // Attributes are one byte each, so the capped byte count is the attribute length.
        s.AttrLength = bytes > 0 ? static_cast<int>(bytes < LONG(sizeof(s.AttrInfo)) ? bytes : sizeof(s.AttrInfo)) : 0;
    }
    WinApi.ImmReleaseContext(window, context);
}

// The composition string always keeps its terminator: at most 511 units are read.
static void InputString_ReadComposition(HIMC context)
{
    INPUT_STRING_STATE &s = InputStringState;
    constexpr LONG room = (kCompositionUnits - 1) * sizeof(wchar_t);
    // The whole buffer is zeroed first, so a failed read leaves an empty string.
    MemFill(s.CompositionString, 0, sizeof(s.CompositionString));
    const LONG bytes = WinApi.ImmGetCompositionStringW(context, GCS_COMPSTR, s.CompositionString, room);
    // For example, 10 bytes read put the terminator at unit 5; a negative error code leaves it at
    // unit 0.
    s.CompositionString[bytes > 0 ? (bytes < room ? bytes : room) / 2 : 0] = 0;
}

static LRESULT InputString_OnImeNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    INPUT_STRING_STATE &s = InputStringState;
    switch (wParam) {
    case IMN_OPENCANDIDATE:
    case IMN_CHANGECANDIDATE:
    case IMN_SETCANDIDATEPOS:
        // With the text services running, the sink reads the candidates.
        if (!s.ThreadMgr)
            InputString_ReadImmCandidateList(window);
        return 0;
    case IMN_CLOSECANDIDATE:
        InputString_FreeCandidateList();
        return 0;
    case IMN_SETOPENSTATUS:
        // The flag stops re-entry: pumping messages below can deliver another IMN_SETOPENSTATUS,
        // which then returns 0 without nesting this work.
        if (!s.OpenStatusBusy) {
            s.OpenStatusBusy = 1;
            DefWindowProcW_Compat(window, message, wParam, lParam);
            const int64_t start = GetMicroCount();
            // Pumps messages until System_PumpMessages returns nonzero or kOpenStatusSettleMicros
            // have passed, then reads the settled open status.
            while (System_PumpMessages() == 0 && GetMicroCount() - start < kOpenStatusSettleMicros) {
            }
            s.OpenStatusBusy = 0;
            if (HIMC context = WinApi.ImmGetContext ? WinApi.ImmGetContext(window) : nullptr) {
                s.ImeOpenStatus = WinApi.ImmGetOpenStatus(context);
                WinApi.ImmReleaseContext(window, context);
            }
        }
        return 0;
    default:
        return DefWindowProcW_Compat(window, message, wParam, lParam);
    }
}

static void InputString_ReadImmCandidateList(HWND window)
{
    INPUT_STRING_STATE &s = InputStringState;
    if (!WinApi.ImmGetContext || !WinApi.ImmGetCandidateListW)
        return;
    HIMC context = WinApi.ImmGetContext(window);
    if (!context)
        return;
    // A first call with no buffer returns the size needed; if it is 0, the list already held is
    // left unchanged.
    const DWORD size = WinApi.ImmGetCandidateListW(context, 0, nullptr, 0);
    if (size != 0) {
        InputString_FreeCandidateList();
        s.CandidateList = static_cast<uint8_t *>(NM_ALLOC(size));
        if (!s.CandidateList) {
            WinApi.ImmReleaseContext(window, context);
            FatalErrorFormatUtf16(L"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                                  static_cast<int>(size));
        }
        // The second call fills the buffer; if it fails, the list is freed and a message is
        // logged, so no partial list stays.
        if (WinApi.ImmGetCandidateListW(context, 0, reinterpret_cast<CANDIDATELIST *>(s.CandidateList), size) == 0) {
            InputString_FreeCandidateList();
            Log_FormatUtf16(L"漢字変換候補の取得に失敗しました  BufSize:%d", static_cast<int>(size));
        } else {
            s.CandidateListSize = static_cast<int>(size);
        }
    }
    WinApi.ImmReleaseContext(window, context);
}

static LRESULT InputString_OnImeRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Reconversion is handled only when the active key input can be found; anything else goes to
    // default processing.
    if (wParam == IMR_RECONVERTSTRING)
        if (KEY_INPUT_RECORD *input = KeyInput_Lookup(InputStringState.ActiveKeyInput))
            return InputString_Reconvert(window, *input, reinterpret_cast<RECONVERTSTRING *>(lParam));
    DefWindowProcW_Compat(window, message, wParam, lParam);
    return 0;
}

// Gives the IME the selection (or the whole text) to convert again. Once the IME takes it,
// the range it settled on becomes the selection and goes, and the IME's result replaces it.
static LRESULT InputString_Reconvert(HWND window, KEY_INPUT_RECORD &input, RECONVERTSTRING *request)
{
    // -1 in either end, or equal ends, means no selection, and the whole text from 0 is offered
    // instead.
    const bool selected = input.SelStart != -1 && input.SelEnd != -1 && input.SelStart != input.SelEnd;
    const int from = selected ? (input.SelStart < input.SelEnd ? input.SelStart : input.SelEnd) : 0;
    const int count = selected ? (input.SelStart < input.SelEnd ? input.SelEnd : input.SelStart) - from : input.Length;
    // For a selection from 5 back to 2, from is 2 and count 3; size is 4 wide characters plus the
    // header, terminator included.
    const DWORD size = static_cast<DWORD>((count + 1) * sizeof(wchar_t) + sizeof(RECONVERTSTRING));
    if (!request)
        return size;
    if (request->dwSize < size)  // a buffer sized for another text
        return 0;
    request->dwVersion = 0;
    request->dwStrLen = static_cast<DWORD>(count);
    request->dwStrOffset = sizeof(RECONVERTSTRING);
    // Composition and target both cover the whole offered text at offset 0; the IME may narrow
    // them in the query below.
    request->dwCompStrLen = static_cast<DWORD>(count);
    request->dwCompStrOffset = 0;
    request->dwTargetStrLen = static_cast<DWORD>(count);
    request->dwTargetStrOffset = 0;
    wchar_t *text = reinterpret_cast<wchar_t *>(reinterpret_cast<uint8_t *>(request) + sizeof(RECONVERTSTRING));
    MemCopy(text, input.Text + from, uint64_t(count) * sizeof(wchar_t));
    text[count] = 0;

    HIMC context = WinApi.ImmGetContext ? WinApi.ImmGetContext(window) : nullptr;
    if (!context)
        return size;
    if (WinApi.ImmSetCompositionStringW &&
        WinApi.ImmSetCompositionStringW(context, SCS_QUERYRECONVERTSTRING, request, size, nullptr, 0)) {
        // The IME's offset is in bytes and becomes units; the range is clamped into the offered
        // text: with count 3, offset 2 and length 5, start is 1 and length is 2.
        int start = static_cast<int>(request->dwCompStrOffset / sizeof(wchar_t));
        int length = static_cast<int>(request->dwCompStrLen);
        start = start < 0 || start > count ? count : start;
        length = length < 0 || length > count - start ? count - start : length;
        input.SelStart = from + start;
        input.SelEnd = from + start + length;
        KeyInput_DeleteSelection(&input);
    }
    WinApi.ImmReleaseContext(window, context);
    return size;
}

static ITfCandidateListUIElement *InputString_AsCandidateList(ITfUIElement *element)
{
    ITfCandidateListUIElement *candidates = nullptr;
    // On success the pointer carries a reference the caller releases.
    if (FAILED(element->QueryInterface(IID_ITfCandidateListUIElement, reinterpret_cast<void **>(&candidates))))
        return nullptr;
    return candidates;
}

// Takes a built candidate block, or makes the empty one when block is null; a block that
// could not be allocated is logged and leaves no list.
static bool InputString_SetCandidateList(uint8_t *block, uint64_t size)
{
    // Only the header-only case is allocated here; a null block of any other size is a failure
    // passed in by the caller.
    if (!block && size == kCandidateHeaderBytes)
        block = static_cast<uint8_t *>(NM_CALLOC(size));
    if (!block) {
        Log_FormatUtf16(L"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                        static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
        return false;
    }
    // The block is taken over by the state; InputString_FreeCandidateList is what releases it.
    reinterpret_cast<CANDIDATELIST *>(block)->dwSize = static_cast<DWORD>(size);
    InputStringState.CandidateList = block;
    InputStringState.CandidateListSize = static_cast<int>(size);
    return true;
}

}  // namespace Nimbal
