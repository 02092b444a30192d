// Starting the network layer: WinSock, the connections' handle type and the hidden window
// that the sockets report their events to, and taking over sockets made elsewhere.
#include "NmNetwork.h"

#include "NmLog.h"
#include "NmMemory.h"
#include "NmWinAPI.h"

namespace Nimbal {

namespace {

// The class name is registered once per process and is looked up again by each later window
// creation.
const wchar_t SocketWindowClass[] = L"NimbalSocketWindow";
// Passed to Handle_RegisterType with the connection record's size when the network handle type is
// registered.
constexpr int kMaxConnections = 8192;

// WSAAsyncSelect posts each socket's events to this window as kSocketMessage, which goes to
// Network_OnSocketMessage; every other message gets the default handling.
LRESULT CALLBACK SocketWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kSocketMessage)
        return Network_OnSocketMessage(window, message, wParam, lParam);
    return WinApi.DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

static int Network_OnCreateConnection(HANDLE_HEADER *data);
static int Network_OnDeleteConnection(HANDLE_HEADER *data);
static HWND Network_CreateSocketWindow();

// A second call returns 0 at once. The steps run as WinSock, then the handle type, then the
// window, and each failure undoes the earlier ones, so Initialised stays 0 and a later call starts
// over.
int Network_Start_Win()
{
    NETWORK_STATE &s = NetworkState;
    if (s.Initialised)
        return 0;
    WinApi_EnsureLoaded();
    WSADATA data;
    // A WSAStartup entry missing from the API table counts as failure; WSACleanup is skipped
    // because startup never succeeded.
    if (!WinApi.WSAStartup || WinApi.WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        Log_AddUtf16(L"WinSock の初期化に失敗しました\n");
        return -1;
    }
    if (Handle_RegisterType(HANDLE_TYPE_NETWORK, int(sizeof(NETWORK_CONNECTION)), kMaxConnections,
                            Network_OnCreateConnection, Network_OnDeleteConnection, nullptr, L"Network") != 0) {
        WinApi.WSACleanup();
        return -1;
    }
    // Value-initialising clears every field, the Off flags included, before the window is made;
    // ListenHandle -1 means no listening connection.
    s = NETWORK_STATE{};
    s.ListenHandle = -1;
    s.SocketWindow = Network_CreateSocketWindow();
    if (!s.SocketWindow) {
        Log_AddUtf16(L"ソケット用ウインドウの作成に失敗しました\n");
        Handle_UnregisterType(HANDLE_TYPE_NETWORK);
        WinApi.WSACleanup();
        return -1;
    }
    s.Initialised = 1;
    return 0;
}

// The socket is owned from here on: each early failure closes it. A listening socket asks only for
// FD_ACCEPT and is not yet counted connected, while any other socket counts as connected at once.
int Network_AddSocket_Win(SOCKET socket, int listening, int ipv6)
{
    NETWORK_STATE &s = NetworkState;
    if (!s.Initialised) {
        WinApi.closesocket(socket);
        return -1;
    }
    const int handle = Handle_Create(HANDLE_TYPE_NETWORK, 0, -1);
    NETWORK_CONNECTION *c = handle < 0 ? nullptr : Network_Lookup(handle);
    if (c == nullptr) {
        WinApi.closesocket(socket);
        return -1;
    }
    c->Socket = socket;
    c->Valid = 1;
    c->IsIPv6 = ipv6;
    c->Connected = listening ? 0 : 1;
    // Framing and delete-on-close are on for each new connection unless the state's Off flags are
    // set.
    c->Framing = s.FramingOff ? 0 : 1;
    c->DeleteOnClose = s.DeleteOnCloseOff ? 0 : 1;
    const long events = listening ? FD_ACCEPT : FD_READ | FD_WRITE | FD_CLOSE;
    if (WinApi.WSAAsyncSelect(socket, s.SocketWindow, kSocketMessage, events) != 0) {
        Network_LogSocketError(L"WSAAsyncSelectのエラー in Network_AddSocket_Win");
        Handle_Delete(handle, 0, 0);
        return -1;
    }
    // Only one listen handle is kept, so a second listening socket replaces the first in the
    // state.
    if (listening)
        s.ListenHandle = handle;
    return handle;
}

// An invalid socket lets the delete callback tell a record that never got a socket, so it closes
// nothing.
static int Network_OnCreateConnection(HANDLE_HEADER *data)
{
    reinterpret_cast<NETWORK_CONNECTION *>(data)->Socket = INVALID_SOCKET;
    return 0;
}

// Clearing ListenHandle when the listener is deleted keeps the state from naming a handle that is
// gone.
static int Network_OnDeleteConnection(HANDLE_HEADER *data)
{
    NETWORK_CONNECTION *c = reinterpret_cast<NETWORK_CONNECTION *>(data);
    if (c->Socket != INVALID_SOCKET)
        WinApi.closesocket(c->Socket);
    c->Socket = INVALID_SOCKET;
    RingBuffer_Free(&c->RecvRing);
    RingBuffer_Free(&c->SendRing);
    if (NetworkState.ListenHandle == c->Header.Handle)
        NetworkState.ListenHandle = -1;
    return 0;
}

// The window has HWND_MESSAGE as parent and zero size, so it is never shown and only receives the
// posted socket messages.
static HWND Network_CreateSocketWindow()
{
    const HINSTANCE instance = WinApi.GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = SocketWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = SocketWindowClass;
    // The class outlives a stop of the layer; a later start finds it registered.
    if (!WinApi.RegisterClassExW(&wc) && WinApi.GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return WinApi.CreateWindowExW(0, SocketWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

}  // namespace Nimbal
