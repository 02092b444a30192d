// The text-services pieces text input uses: the candidate-list element and the activation
// flag that the tool chain's headers lack (declared from their documented values), and the
// engine's own UI-element sink, which keeps the system from showing its candidate window.
#pragma once

#include "NmWinAPI.h"

#include <msctf.h>

namespace Nimbal {

// ActivateEx flag: the text services report UI elements instead of drawing them.
constexpr DWORD TF_TMAE_UIELEMENTENABLEDONLY = 0x00000004;

inline constexpr IID IID_ITfCandidateListUIElement = {
    0xea1ea138, 0x19df, 0x11d7, {0xa6, 0xd2, 0x00, 0x06, 0x5b, 0x84, 0x43, 0x5c}};

struct ITfCandidateListUIElement : public ITfUIElement
{
    virtual HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD *flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr **manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT *count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSelection(UINT *index) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR *text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageIndex(UINT *index, UINT size, UINT *pageCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPageIndex(UINT *index, UINT pageCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT *page) = 0;
};

// The engine's declarations of IUnknown and of the UI-element sink interface, in the
// system's slot order.
class N_IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

class N_ITfUIElementSink : public N_IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE BeginUIElement(DWORD id, BOOL *show) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD id) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndUIElement(DWORD id) = 0;
};

// Lives in engine memory; the last Release frees it.
class NM_UIElementSink final : public N_ITfUIElementSink
{
public:
    static NM_UIElementSink *Create();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE BeginUIElement(DWORD id, BOOL *show) override;
    HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD id) override;
    HRESULT STDMETHODCALLTYPE EndUIElement(DWORD id) override;

    int RefCount = 1;
};

// The UI element with an id, through the thread manager's element manager (null when none).
ITfUIElement *InputString_GetUIElement(DWORD id);
// Rebuilds the candidate list from a candidate-list element.
void InputString_ReadCandidateList(ITfCandidateListUIElement *element);
// What the sink does with a found element.
void InputString_OnBeginUIElement(ITfUIElement *element, BOOL *show);
void InputString_OnUpdateUIElement(ITfUIElement *element);
void InputString_OnEndUIElement(ITfUIElement *element);

}  // namespace Nimbal
