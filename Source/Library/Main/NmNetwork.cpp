// The network layer's connections: accepting, framed receiving and sending through the
// rings, the socket message handler, the pump that deletes dead connections, and the end.
#include "NmNetwork.h"

#include <algorithm>
#include <cstdarg>

#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmFormat.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmThread.h"
#include "Windows/NmWinAPI.h"

namespace Nimbal {

NETWORK_STATE NetworkState;

namespace {

// A setting, so it lives outside the state that the end clears.
int MaxBlockBytes = kDefaultNetworkMaxBlockBytes;

constexpr int kHeaderBytes = 4;
constexpr int kLogTextUnits = 512;

HANDLE_TYPE_BLOCK &NetworkBlock()
{
    return HandleTypeTable[HANDLE_TYPE_NETWORK];
}

// Holds the network lock for a scope; the lock only exists while the handle type does.
class NetworkLock
{
public:
    NetworkLock() : Held(NetworkBlock().Initialised != 0)
    {
        if (Held)
            NM_LOCK(&NetworkBlock().Lock);
    }
    ~NetworkLock()
    {
        if (Held)
            NM_UNLOCK(&NetworkBlock().Lock);
    }
    NetworkLock(const NetworkLock &) = delete;
    NetworkLock &operator=(const NetworkLock &) = delete;

private:
    bool Held;
};

// Sets a busy flag for a scope, so that the pump inside an operation cannot re-enter it.
class BusyScope
{
public:
    explicit BusyScope(int &flag) : Flag(flag) { Flag = 1; }
    ~BusyScope() { Flag = 0; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    int &Flag;
};

// Counts the layer's calls in progress, so that a pump can tell whether it is the owner's
// (the outermost call), which begins a round, or one run inside a transfer or an accept.
// Socket messages dispatched by another loop belong to the round in progress.
class LayerCall
{
public:
    LayerCall() : Outermost(NetworkState.CallDepth == 0) { ++NetworkState.CallDepth; }
    ~LayerCall() { --NetworkState.CallDepth; }
    LayerCall(const LayerCall &) = delete;
    LayerCall &operator=(const LayerCall &) = delete;

    const bool Outermost;
};

// How a receive ended: the socket had nothing more for now, or the round's share or the held
// limit stopped it with more perhaps waiting.
enum RECEIVE_END : int { kReceiveDrained = 0, kReceiveStopped = 1 };

// A position equal to the ring's size stands for 0.
int RingPosition(const RING_BUFFER &rb, int position)
{
    return position >= rb.Size ? 0 : position;
}

// Receiving or sending: its busy flag, the connection's pending flag, its work and its log texts.
struct TRANSFER_KIND
{
    int NETWORK_STATE::*Busy;
    int NETWORK_CONNECTION::*Pending;
    int (*Run)(NETWORK_CONNECTION &c);
    const wchar_t *InvalidText;
    const wchar_t *BrokenText;
};

}  // namespace

static NETWORK_CONNECTION *Network_FindSocket(SOCKET socket);
static int Network_Transfer(int handle, const TRANSFER_KIND &kind);
static int Network_RunTransfer(NETWORK_CONNECTION &c, const TRANSFER_KIND &kind);
static void Network_OnTransferEvent(NETWORK_CONNECTION &c, const TRANSFER_KIND &kind);
static int Network_Receive(NETWORK_CONNECTION &c);
static int Network_ReceiveBlocks(NETWORK_CONNECTION &c);
static int Network_SendBlocks(NETWORK_CONNECTION &c);
static bool Network_HoldsBytes(const NETWORK_CONNECTION &c);
static bool Network_HoldsUntakenBlocks(const NETWORK_CONNECTION &c);
static void Network_DeleteDead();
static void Network_ServePending();
static void Network_ServeConnection(NETWORK_CONNECTION &c);
static void Network_DispatchSocketWindow();

namespace {

const TRANSFER_KIND Receiving = {&NETWORK_STATE::RecvBusy, &NETWORK_CONNECTION::ReadPending, Network_Receive,
                                 L"有効なネットワークハンドルではありません in RecvSocket\n",
                                 L"このネットワークハンドルにはエラーが発生しています in RecvSocket\n"};
const TRANSFER_KIND Sending = {&NETWORK_STATE::SendBusy, &NETWORK_CONNECTION::WritePending, Network_SendBlocks,
                               L"有効なネットワークハンドルではありません in SendSocket\n",
                               L"このネットワークハンドルにはエラーが発生しています in SendSocket\n"};

}  // namespace

// ---- Settings and look-ups -----------------------------------------------------------------

int Network_SetMaxBlockBytes(int bytes)
{
    if (bytes < 0)
        return -1;
    MaxBlockBytes = bytes;
    return 0;
}

int Network_GetMaxBlockBytes()
{
    return MaxBlockBytes;
}

NETWORK_CONNECTION *Network_Lookup(int handle)
{
    HANDLE_HEADER *data = Handle_Lookup(NetworkBlock(), handle);
    if (data != nullptr && data->ASyncLoadCount != 0) {
        if (Handle_WaitASyncLoad(handle) != 0)
            return nullptr;
        data = Handle_Lookup(NetworkBlock(), handle);
    }
    // A connection waiting for its deferred deletion is gone for its users.
    return data != nullptr && !data->InDeferred ? reinterpret_cast<NETWORK_CONNECTION *>(data) : nullptr;
}

// ---- Accepting -----------------------------------------------------------------------------

int AcceptNetWork()
{
    NETWORK_STATE &s = NetworkState;
    if (!s.Initialised)
        return -1;
    WinApi_EnsureLoaded();
    NetworkLock lock;
    LayerCall call;
    Network_PumpMessages(0);
    const NETWORK_CONNECTION *listener = Network_Lookup(s.ListenHandle);
    if (listener == nullptr)
        return -1;
    const SOCKET listenSocket = listener->Socket;
    const int ipv6 = listener->IsIPv6;

    const int handle = Handle_Create(HANDLE_TYPE_NETWORK, 0, -1);
    NETWORK_CONNECTION *c = handle < 0 ? nullptr : Network_Lookup(handle);
    if (c == nullptr) {
        Log_AddUtf16(L"accept 用のハンドル作成に失敗しました \n");
        return -1;
    }
    c->SettingUp = 0;
    c->IsIPv6 = ipv6;
    c->Error = 0;
    c->Valid = 1;
    c->Connected = 1;
    c->Framing = s.FramingOff ? 0 : 1;
    c->DeleteOnClose = s.DeleteOnCloseOff ? 0 : 1;
    // The rings and block counters start cleared with the handle's data.

    sockaddr_in6 address = {};
    int addressBytes = ipv6 ? int(sizeof(sockaddr_in6)) : int(sizeof(sockaddr_in));
    c->Socket = WinApi.accept(listenSocket, reinterpret_cast<sockaddr *>(&address), &addressBytes);
    if (c->Socket == INVALID_SOCKET) {
        Network_LogSocketError(L"acceptに失敗しました");
        Handle_Delete(handle, 0, 0);
        return -1;
    }
    if (ipv6) {
        MemCopy(c->PeerAddress.IPv6, &address.sin6_addr, sizeof(c->PeerAddress.IPv6));
        c->PeerPort = address.sin6_port;
    } else {
        const sockaddr_in &v4 = reinterpret_cast<const sockaddr_in &>(address);
        MemCopy(c->PeerAddress.IPv4, &v4.sin_addr, sizeof(c->PeerAddress.IPv4));
        c->PeerPort = v4.sin_port;
    }
    if (WinApi.WSAAsyncSelect(c->Socket, s.SocketWindow, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        Network_LogSocketError(L"WSAAsyncSelectのエラー in AcceptNetWork");
        Handle_Delete(handle, 0, 0);
        return -1;
    }
    return 1;
}

// ---- Receiving and sending -----------------------------------------------------------------

int RecvSocket(int handle)
{
    return Network_Transfer(handle, Receiving);
}

int SendSocket(int handle)
{
    return Network_Transfer(handle, Sending);
}

// What receiving and sending share: the checks, a busy flag against re-entry from the socket
// window's messages, and those messages before the transfer. The events that the messages
// bring for a transfer of the same kind, on this connection or another, are noted on their
// connections meanwhile and served by the next pump, so none is lost.
static int Network_Transfer(int handle, const TRANSFER_KIND &kind)
{
    NETWORK_STATE &s = NetworkState;
    if (!s.Initialised)
        return -1;
    WinApi_EnsureLoaded();
    NetworkLock lock;
    LayerCall call;
    NETWORK_CONNECTION *c = Network_Lookup(handle);
    if (c == nullptr || c->SettingUp || s.*kind.Busy)
        return -1;
    BusyScope scope(s.*kind.Busy);
    Network_PumpMessages(0);
    c->*kind.Pending = 0;
    return Network_RunTransfer(*c, kind);
}

static int Network_RunTransfer(NETWORK_CONNECTION &c, const TRANSFER_KIND &kind)
{
    if (!c.Valid) {
        Log_AddUtf16(kind.InvalidText);
        return -1;
    }
    if (c.Error) {
        Log_AddUtf16(kind.BrokenText);
        return -1;
    }
    return kind.Run(c);
}

// A socket event for a transfer: run now, or noted for the transfer of that kind that runs
// already, or for the end of the connection's set-up. A broken connection transfers nothing more;
// it only waits for its owner to take what it holds.
static void Network_OnTransferEvent(NETWORK_CONNECTION &c, const TRANSFER_KIND &kind)
{
    if (c.Error)
        return;
    if (c.SettingUp || NetworkState.*kind.Busy)
        c.*kind.Pending = 1;
    else
        Network_Transfer(c.Header.Handle, kind);
}

// Moves `count` bytes between the socket and the ring from `position` on: up to the end of
// the storage, then (only when that run went whole) the rest from offset 0. Returns the
// bytes moved, 0 when the first run failed; `position` ends after them, or at 0 (where the
// first run ended) when the second run failed.
template <typename Io>
static int Network_MoveRuns(RING_BUFFER &rb, int &position, int count, Io io)
{
    const int start = RingPosition(rb, position);
    const int first = count < rb.Size - start ? count : rb.Size - start;
    const int moved = io(rb.Data + start, first);
    if (moved <= 0)
        return 0;
    position = start + moved;
    if (moved < first || count == first)
        return moved;
    const int rest = io(rb.Data, count - first);
    position = rest > 0 ? rest : 0;
    return rest > 0 ? moved + rest : moved;
}

// One recv; the end of the peer's stream marks the connection closed.
static int Network_RecvSome(NETWORK_CONNECTION &c, uint8_t *at, int bytes)
{
    const int got = WinApi.recv(c.Socket, reinterpret_cast<char *>(at), bytes, 0);
    if (got == 0 && bytes > 0) {
        c.Connected = 0;
        c.PeerClosed = 1;
    }
    return got;
}

// The bytes waiting in the socket, 0 when it cannot say.
static int Network_WaitingBytes(const NETWORK_CONNECTION &c)
{
    u_long bytes = 0;
    if (WinApi.ioctlsocket(c.Socket, FIONREAD, &bytes) != 0)
        return 0;
    return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : int(bytes);
}

// Reads what the round allows. Reading stopped with more perhaps waiting is left to the next
// pump: no socket event comes for bytes already announced. A peer that closed is let go once
// its socket is read out.
static int Network_Receive(NETWORK_CONNECTION &c)
{
    const int end = Network_ReceiveBlocks(c);
    if (end == kReceiveStopped)
        c.ReadPending = 1;
    else if (end == kReceiveDrained && c.PeerClosed)
        c.Closing = 1;
    return end < 0 ? -1 : 0;
}

// What this round may still read of the connection. Headers count, so that a stream of empty
// blocks ends a round too.
static int Network_RoundLeft(NETWORK_CONNECTION &c)
{
    if (c.RecvRound != NetworkState.Round) {
        c.RecvRound = NetworkState.Round;
        c.RecvRoundBytes = 0;
    }
    return kNetworkReceiveRoundBytes - c.RecvRoundBytes;
}

// What the connection may still take into its ring before the owner takes blocks out.
static int Network_RoomLeft(const NETWORK_CONNECTION &c)
{
    const int64_t room = int64_t(MaxBlockBytes) * kNetworkHeldBlocks - c.RecvRing.Held;
    return int(std::clamp<int64_t>(room, 0, 0x7FFFFFFF));
}

// Reads until the socket holds nothing more, the round's share is read or the ring holds what
// the limit allows. Header bytes wait in the connection record until all four are in, so that
// a part of a header is not read again and again; the ring grows by what has arrived, not by
// what a header promises. kReceiveDrained, kReceiveStopped or -1 when the connection broke.
static int Network_ReceiveBlocks(NETWORK_CONNECTION &c)
{
    if (!c.Framing)
        return kReceiveDrained;
    RING_BUFFER &rb = c.RecvRing;
    const auto receive = [&c](uint8_t *at, int bytes) {
        const int got = Network_RecvSome(c, at, bytes);
        if (got > 0)
            c.RecvRoundBytes += got;
        return got;
    };
    for (;;) {
        if (Network_RoundLeft(c) <= 0)
            return kReceiveStopped;
        if (c.RecvRemaining == 0) {
            const int got = receive(c.RecvHeader + c.RecvHeaderBytes, kHeaderBytes - c.RecvHeaderBytes);
            if (got <= 0)
                return kReceiveDrained;
            c.RecvHeaderBytes += got;
            if (c.RecvHeaderBytes < kHeaderBytes)
                return kReceiveDrained;
            c.RecvHeaderBytes = 0;
            int32_t length = 0;
            MemCopy(&length, c.RecvHeader, kHeaderBytes);
            if (length < 0 || length > MaxBlockBytes) {
                Log_FormatUtf16(L"受信データのサイズが上限を超えています(データサイズ %d byte 上限 %d byte)", int(length),
                                MaxBlockBytes);
                c.Error = 1;
                return -1;
            }
            c.RecvBlockLength = length;
            c.RecvRemaining = length;
        }
        if (c.RecvRemaining > 0) {
            const int allowed = std::min({c.RecvRemaining, Network_RoundLeft(c), Network_RoomLeft(c)});
            if (allowed <= 0)
                return kReceiveStopped;
            const int wanted = std::min(Network_WaitingBytes(c), allowed);
            if (wanted == 0)
                return kReceiveDrained;
            if (RingBuffer_Reserve(&rb, wanted) != 0) {
                Log_FormatUtf16(L"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
                                c.RecvBlockLength);
                c.Error = 1;
                return -1;
            }
            const int received = Network_MoveRuns(rb, rb.WritePos, wanted, receive);
            if (received == 0)
                return kReceiveDrained;
            rb.Held += received;
            c.RecvRemaining -= received;
        }
        // A block of length 0 is complete with its header; reading goes on after it.
        if (c.RecvRemaining == 0)
            c.RecvCompleteBytes += c.RecvBlockLength;
        if (Network_PumpMessages(0) != 0)
            return kReceiveDrained;
    }
}

// A send the socket refused for now is resumed by its FD_WRITE. Any other failure means the
// peer is gone (it reset, or the network failed): nothing more can be sent or received, so the
// connection is broken, and the pump lets it go once the owner has taken its whole blocks.
// 0, or -1 when broken.
static int Network_SendRefused(NETWORK_CONNECTION &c)
{
    const int code = WinApi.WSAGetLastError ? WinApi.WSAGetLastError() : WSAEWOULDBLOCK;
    if (code == WSAEWOULDBLOCK)
        return 0;
    Network_LogSocketError(L"送信に失敗しました in SendSocket");
    c.Error = 1;
    return -1;
}

// Sends until the ring is empty or the socket takes no more: only a send refused with
// WSAEWOULDBLOCK brings the FD_WRITE that resumes, a short one does not.
static int Network_SendBlocks(NETWORK_CONNECTION &c)
{
    RING_BUFFER &rb = c.SendRing;
    if (!c.Framing || rb.Held == 0)
        return 0;
    const auto send = [&c](uint8_t *at, int bytes) {
        return WinApi.send(c.Socket, reinterpret_cast<const char *>(at), bytes, 0);
    };
    for (;;) {
        if (c.SendHeaderLeft > 0) {
            const char *header = reinterpret_cast<const char *>(&c.SendBlockLength);
            const int sent = WinApi.send(c.Socket, header + kHeaderBytes - c.SendHeaderLeft, c.SendHeaderLeft, 0);
            if (sent <= 0)
                return Network_SendRefused(c);
            c.SendHeaderLeft -= sent;
            if (c.SendHeaderLeft > 0)
                continue;
        } else if (c.SendBlockLength == 0) {
            if (rb.Held == 0)
                return 0;
            // A block is whatever waits in the ring when its header goes out.
            c.SendBlockLength = rb.Held;
            const int sent = WinApi.send(c.Socket, reinterpret_cast<const char *>(&c.SendBlockLength), kHeaderBytes, 0);
            if (sent <= 0) {
                c.SendBlockLength = 0;
                return Network_SendRefused(c);
            }
            if (sent < kHeaderBytes) {
                c.SendHeaderLeft = kHeaderBytes - sent;
                continue;
            }
        }
        const int sent = Network_MoveRuns(rb, rb.ReadPos, c.SendBlockLength, send);
        if (sent == 0)
            return Network_SendRefused(c);
        rb.Held -= sent;
        c.SendBlockLength -= sent;
        if (Network_PumpMessages(0) != 0)
            return 0;
    }
}

// Whether the connection still holds bytes for its peer (what the layer has yet to send) or for
// its owner: a closing connection waits for both.
static bool Network_HoldsBytes(const NETWORK_CONNECTION &c)
{
    if (!c.Framing)
        return false;
    return c.SendRing.Held > 0 || c.SendHeaderLeft > 0 || Network_HoldsUntakenBlocks(c);
}

// Whether whole blocks received wait for the owner: a broken connection waits for them alone. The
// bytes of a block that the peer's close or the break cut short can never be taken and do not count.
static bool Network_HoldsUntakenBlocks(const NETWORK_CONNECTION &c)
{
    if (!c.Framing)
        return false;
    const int openBlockBytes = c.RecvRemaining > 0 ? c.RecvBlockLength - c.RecvRemaining : 0;
    return c.RecvRing.Held > openBlockBytes;
}

// ---- Socket messages -----------------------------------------------------------------------

LRESULT Network_OnSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)window;
    (void)message;
    NetworkLock lock;
    LayerCall call;
    NETWORK_CONNECTION *c = Network_FindSocket(static_cast<SOCKET>(wParam));
    if (c == nullptr) {
        Log_AddUtf16(L"通信エラー No.1\n");
        return 0;
    }
    const WORD event = WSAGETSELECTEVENT(lParam);
    switch (event) {
    case FD_READ:
        Network_OnTransferEvent(*c, Receiving);
        break;
    case FD_WRITE:
        Network_OnTransferEvent(*c, Sending);
        break;
    case FD_CLOSE:
        // Comes once, even while the connection is set up; what the peer sent before it is
        // read first, and the receive then marks the connection closing.
        c->Connected = 0;
        c->PeerClosed = 1;
        Network_OnTransferEvent(*c, Receiving);
        break;
    case FD_ACCEPT:
        return c->SettingUp ? 1 : AcceptNetWork();
    case FD_CONNECT:
        if (!c->SettingUp && WSAGETSELECTERROR(lParam) == 0) {
            c->Connected = 1;
            c->Connecting = 0;
        }
        break;
    default:
        break;
    }
    return 1;
}

static NETWORK_CONNECTION *Network_FindSocket(SOCKET socket)
{
    HANDLE_TYPE_BLOCK &block = NetworkBlock();
    if (!block.Initialised)
        return nullptr;
    for (HANDLE_LINK *link = block.LiveHead.Next; link != &block.LiveTail; link = link->Next) {
        NETWORK_CONNECTION *c = static_cast<NETWORK_CONNECTION *>(link->Data);
        if (c->Socket == socket)
            return c;
    }
    return nullptr;
}

// ---- The pump ------------------------------------------------------------------------------

int Network_PumpMessages(int deleteDead)
{
    NETWORK_STATE &s = NetworkState;
    if (!s.Initialised || !s.SocketWindow)
        return 0;
    NetworkLock lock;
    LayerCall call;
    if (call.Outermost)
        ++s.Round;
    if (deleteDead == 1)
        Network_DeleteDead();
    Network_DispatchSocketWindow();
    if (call.Outermost)
        Network_ServePending();
    return 0;
}

static void Network_DeleteDead()
{
    HANDLE_TYPE_BLOCK &block = NetworkBlock();
    const int defer = GetASyncLoadMode();
    for (HANDLE_LINK *link = block.LiveHead.Next; link != &block.LiveTail;) {
        const NETWORK_CONNECTION *c = static_cast<const NETWORK_CONNECTION *>(link->Data);
        const int handle = link->Handle;
        link = link->Next;  // the deletion unlinks this node
        // What a broken connection has yet to send can never go; its whole blocks are still the owner's.
        const bool dead = c->Error ? !Network_HoldsUntakenBlocks(*c)
                                   : !c->Connected && c->Closing && c->DeleteOnClose && !Network_HoldsBytes(*c);
        if (c->Valid && dead && !c->Header.InDeferred)
            Handle_Delete(handle, 0, defer);
    }
}

// Once a round, each connection gets its pending transfers: reading that the last round
// stopped, and events that came while a transfer of their kind ran. Each is served once, so
// that the round ends; what a transfer leaves pending waits for the next round. Connections
// that come meanwhile are served next round too.
static void Network_ServePending()
{
    HANDLE_TYPE_BLOCK &block = NetworkBlock();
    HANDLE_LINK *link = block.LiveHead.Next;
    while (link != &block.LiveTail) {
        // A transfer runs the socket window's messages, so the next connection is found again by
        // its handle afterwards.
        const int next = link->Next->Handle;
        Network_ServeConnection(*static_cast<NETWORK_CONNECTION *>(link->Data));
        HANDLE_HEADER *data = next >= 0 ? Handle_Lookup(block, next) : nullptr;
        if (data == nullptr)
            break;
        link = &data->LiveLink;
    }
}

static void Network_ServeConnection(NETWORK_CONNECTION &c)
{
    NETWORK_STATE &s = NetworkState;
    for (const TRANSFER_KIND *kind : {&Receiving, &Sending}) {
        if (!(c.*kind->Pending) || s.*kind->Busy || c.SettingUp || c.Header.InDeferred || !c.Valid || c.Error)
            continue;
        BusyScope scope(s.*kind->Busy);
        c.*kind->Pending = 0;
        kind->Run(c);
    }
}

static void Network_DispatchSocketWindow()
{
    MSG msg;
    while (WinApi.PeekMessageW(&msg, NetworkState.SocketWindow, 0, 0, PM_REMOVE)) {
        WinApi.TranslateMessage(&msg);
        WinApi.DispatchMessageW(&msg);
    }
}

// ---- Logging and the end -------------------------------------------------------------------

int Network_LogSocketError(const wchar_t *format, ...)
{
    WinApi_EnsureLoaded();
    const int code = WinApi.WSAGetLastError ? WinApi.WSAGetLastError() : 0;
    wchar_t text[kLogTextUnits];
    va_list args;
    va_start(args, format);
    if (CharStr_FormatCore(CHAR_FORMAT_UTF16LE, 1, GetNarrowCharFormat(), CHAR_FORMAT_UTF16LE, text, kLogTextUnits,
                           format, args) < 0)
        text[0] = 0;
    va_end(args);
    // Both texts are UTF-16 whatever the current wide format is.
    wchar_t line[kLogTextUnits + 32];
    if (CharStr_FormatN(CHAR_FORMAT_UTF16LE, 1, GetNarrowCharFormat(), CHAR_FORMAT_UTF16LE, line, kLogTextUnits + 32,
                        L"ネットワークログ。%s[%d]\n", text, code) < 0)
        return -1;
    Log_AddUtf16(line);
    return -1;
}

int Network_Terminate()
{
    NETWORK_STATE &s = NetworkState;
    if (!s.Initialised)
        return 0;
    WinApi_EnsureLoaded();
    Network_LogSocketError(L"ネットワーク関連の終了処理を行います \n");
    if (s.WorkerThread) {
        InterlockedExchange(&s.WorkerStop, 1);
        while (InterlockedCompareExchange(&s.WorkerFinished, 0, 0) == 0)
            Thread_SleepMs(1);
        WinApi.CloseHandle(s.WorkerThread);
    }
    Handle_UnregisterType(HANDLE_TYPE_NETWORK);
    NM_FREE(s.WorkBuffer[0]);
    NM_FREE(s.WorkBuffer[1]);
    if (s.SocketWindow) {
        // The events still queued belong to connections that are gone.
        MSG msg;
        while (WinApi.PeekMessageW(&msg, s.SocketWindow, kSocketMessage, kSocketMessage, PM_REMOVE)) {
        }
        WinApi.PostMessageW(s.SocketWindow, WM_CLOSE, 0, 0);
        if (!s.SocketWindowOfWorker)
            Network_DispatchSocketWindow();
    }
    MemFill(&s, 0, sizeof(s));
    WinApi.WSACleanup();
    Network_LogSocketError(L"ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

}  // namespace Nimbal
