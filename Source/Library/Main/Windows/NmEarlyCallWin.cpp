/*
 * Runs one call on a worker thread with multithreaded COM set up around it; Finish later waits for
 * that thread, closes its handle and clears it. The record's Thread must start null, since Start
 * begins by finishing whatever it holds.
 */
#include "NmEarlyCallWin.h"

namespace Nimbal {

namespace {

DWORD WINAPI EarlyCallEntry(LPVOID param)
{
    auto *call = static_cast<EARLY_CALL *>(param);
    // Platform objects made through COM need it on the thread that asks for them.
    const HRESULT com = WinApi.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    call->Run(call);
    if (SUCCEEDED(com))
        WinApi.CoUninitialize();
    return 0;
}

}  // namespace

bool EarlyCall_Start(EARLY_CALL *call, void (*run)(EARLY_CALL *call))
{
    WinApi_EnsureLoaded();
    // An earlier call on the same record is joined first, so its open thread handle is never
    // overwritten.
    EarlyCall_Finish(call);
    call->Run = run;
    call->Thread = WinApi.CreateThread(nullptr, 0, EarlyCallEntry, call, 0, nullptr);
    return call->Thread != nullptr;
}

bool EarlyCall_Finish(EARLY_CALL *call)
{
    if (call->Thread == nullptr)
        return false;
    WinApi_EnsureLoaded();
    WinApi.WaitForSingleObject(call->Thread, INFINITE);
    WinApi.CloseHandle(call->Thread);
    call->Thread = nullptr;
    return true;
}

}  // namespace Nimbal
