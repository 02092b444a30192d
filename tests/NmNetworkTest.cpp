// The network layer: inert until started; then, over loopback connections, accepting, framed
// blocks received and sent in pieces and around the rings' ends, the socket messages, the
// limit on a peer's block length and the deletion of broken connections.
#include "NmNetwork.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>
#include <vector>

#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmMemory.h"
#include "NmWinAPI.h"

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// Bounds every wait for the loopback to deliver, so a lost byte fails instead of hanging.
constexpr int kWaitRounds = 5000;

// The engine's sends go through this stand-in, which passes on at most SendBudget bytes in
// all (-1: no limit) and then reports a full socket, as a slow peer makes the system do.
int SendBudget = -1;

int WINAPI BudgetSend(SOCKET socket, const char *data, int bytes, int flags)
{
    const int allowed = SendBudget < 0 || bytes < SendBudget ? bytes : SendBudget;
    if (allowed == 0) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    const int sent = ::send(socket, data, allowed, flags);
    if (sent > 0 && SendBudget >= 0)
        SendBudget -= sent;
    return sent;
}

FARPROC WINAPI LookupWithBudgetSend(HMODULE module, LPCSTR name)
{
    if (reinterpret_cast<uintptr_t>(name) > 0xFFFF && std::strcmp(name, "send") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&BudgetSend));
    return GetProcAddress(module, name);
}

Bytes Pattern(int size, int seed)
{
    Bytes bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        bytes[size_t(i)] = uint8_t(i * 7 + seed);
    return bytes;
}

Bytes Header(int32_t length)
{
    Bytes header(4);
    std::memcpy(header.data(), &length, 4);
    return header;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

int Unread(SOCKET socket)
{
    u_long bytes = 0;
    return ioctlsocket(socket, FIONREAD, &bytes) == 0 ? int(bytes) : -1;
}

bool WaitUnread(SOCKET socket, int bytes)
{
    for (int round = 0; round < kWaitRounds; ++round) {
        if (Unread(socket) >= bytes)
            return true;
        Sleep(1);
    }
    return false;
}

// Writes into a connection's send ring the way its owner does.
void QueueForSending(NETWORK_CONNECTION &c, const Bytes &data)
{
    RING_BUFFER &rb = c.SendRing;
    ASSERT_EQ(RingBuffer_Reserve(&rb, int(data.size())), 0);
    for (uint8_t byte : data) {
        if (rb.WritePos >= rb.Size)
            rb.WritePos = 0;
        rb.Data[rb.WritePos++] = byte;
    }
    rb.Held += int(data.size());
}

Bytes TakeReceived(NETWORK_CONNECTION &c, int bytes)
{
    Bytes data(static_cast<size_t>(bytes));
    EXPECT_EQ(RingBuffer_Read(&c.RecvRing, data.data(), bytes, 0), 0);
    return data;
}

class NetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SendBudget = -1;
        WinApi_Release();
        WinApi_SetLoader(nullptr, LookupWithBudgetSend);
        WinApi_Load();
        Blocks = Memory_GetBlockCount();
        ASSERT_EQ(Network_Start_Win(), 0);

        // A listener on a free loopback port, taken over by the layer.
        const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ListenAddress.sin_family = AF_INET;
        ListenAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&ListenAddress), sizeof(ListenAddress)), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        int size = sizeof(ListenAddress);
        getsockname(listener, reinterpret_cast<sockaddr *>(&ListenAddress), &size);
        Listener = Network_AddSocket_Win(listener, 1, 0);
        ASSERT_GE(Listener, 0);
        EXPECT_EQ(NetworkState.ListenHandle, Listener);
    }

    void TearDown() override
    {
        for (SOCKET peer : Peers)
            closesocket(peer);
        const HWND window = NetworkState.SocketWindow;
        EXPECT_EQ(Network_Terminate(), 0);
        EXPECT_EQ(NetworkState.Initialised, 0);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_NETWORK].Initialised, 0);
        EXPECT_EQ(Memory_GetBlockCount(), Blocks) << "connections, rings and the handle table are freed";
        Network_SetMaxBlockBytes(kDefaultNetworkMaxBlockBytes);
        WinApi_Release();
        WinApi_SetLoader(nullptr, nullptr);
        WinApi_Load();
    }

    static int NewestConnection()
    {
        const HANDLE_TYPE_BLOCK &block = HandleTypeTable[HANDLE_TYPE_NETWORK];
        return block.LiveHead.Next != &block.LiveTail ? block.LiveHead.Next->Handle : -1;
    }

    // Connects a peer of the test's own; the layer accepts it when its socket message comes.
    int Connect(SOCKET *peerOut)
    {
        const SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        Peers.push_back(peer);
        *peerOut = peer;
        EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&ListenAddress), sizeof(ListenAddress)), 0);
        const int before = NewestConnection();
        for (int round = 0; round < kWaitRounds && NewestConnection() == before; ++round) {
            Network_PumpMessages(0);
            Sleep(1);
        }
        EXPECT_NE(NewestConnection(), before) << "the connection was accepted";
        return NewestConnection();
    }

    static void SendPeer(SOCKET peer, const Bytes &data)
    {
        ASSERT_EQ(::send(peer, reinterpret_cast<const char *>(data.data()), int(data.size()), 0), int(data.size()));
    }

    static Bytes ReceivePeer(SOCKET peer, int bytes)
    {
        Bytes data(static_cast<size_t>(bytes));
        if (!WaitUnread(peer, bytes)) {
            ADD_FAILURE() << "only " << Unread(peer) << " of " << bytes << " bytes arrived";
            return {};
        }
        EXPECT_EQ(recv(peer, reinterpret_cast<char *>(data.data()), bytes, 0), bytes);
        return data;
    }

    sockaddr_in ListenAddress = {};
    int Listener = -1;
    std::vector<SOCKET> Peers;
    int Blocks = 0;
};

}  // namespace

TEST(NetworkInertTest, EveryOperationReturnsAtOnceWhileTheLayerIsNotStarted)
{
    ASSERT_EQ(NetworkState.Initialised, 0);
    const int handle = (HANDLE_TYPE_NETWORK << kHandleTypeShift) | 1;
    EXPECT_EQ(RecvSocket(handle), -1);
    EXPECT_EQ(SendSocket(handle), -1);
    EXPECT_EQ(AcceptNetWork(), -1);
    EXPECT_EQ(Network_PumpMessages(1), 0);
    EXPECT_EQ(Network_Terminate(), 0);
    EXPECT_EQ(Network_OnSocketMessage(nullptr, kSocketMessage, 1234, FD_READ), 0) << "no connection has that socket";
    EXPECT_EQ(Network_LogSocketError(L"%d", 5), -1);
}

TEST_F(NetworkTest, AcceptedConnectionKnowsItsPeerAndTheLayerDefaults)
{
    SOCKET peer;
    const int handle = Connect(&peer);
    const NETWORK_CONNECTION *c = Network_Lookup(handle);
    ASSERT_NE(c, nullptr);
    sockaddr_in local = {};
    int size = sizeof(local);
    getsockname(peer, reinterpret_cast<sockaddr *>(&local), &size);
    EXPECT_EQ(c->PeerPort, local.sin_port);
    EXPECT_EQ(std::memcmp(c->PeerAddress.IPv4, "\x7F\0\0\x01", 4), 0);
    EXPECT_EQ(c->Valid, 1);
    EXPECT_EQ(c->Connected, 1);
    EXPECT_EQ(c->Framing, 1);
    EXPECT_EQ(c->DeleteOnClose, 1);

    // With the off flags set, a connection keeps its bytes unframed.
    NetworkState.FramingOff = 1;
    NetworkState.DeleteOnCloseOff = 1;
    const int plain = Connect(&peer);
    NETWORK_CONNECTION *p = Network_Lookup(plain);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Framing, 0);
    EXPECT_EQ(p->DeleteOnClose, 0);
    SendPeer(peer, Header(2));
    ASSERT_TRUE(WaitUnread(p->Socket, 4));
    EXPECT_EQ(RecvSocket(plain), 0);
    EXPECT_EQ(p->RecvRing.Held, 0);
    EXPECT_EQ(Unread(p->Socket), 4) << "without framing nothing is read";

    EXPECT_EQ(AcceptNetWork(), -1) << "nothing waits to be accepted";
}

TEST_F(NetworkTest, FramedBlockCountsOnlyOnceItsLastByteIsIn)
{
    SOCKET peer;
    const int handle = Connect(&peer);
    NETWORK_CONNECTION *c = Network_Lookup(handle);
    ASSERT_NE(c, nullptr);

    const Bytes block = Pattern(300, 1), header = Header(300);
    struct Piece
    {
        Bytes Data;
        int Held, Remaining, Complete;
    };
    const Piece pieces[] = {
        {{header.begin(), header.begin() + 2}, 0, 0, 0},  // half a header is left for later
        {{header.begin() + 2, header.end()}, 0, 300, 0},
        {{block.begin(), block.begin() + 100}, 100, 200, 0},
        {{block.begin() + 100, block.begin() + 250}, 250, 50, 0},
        {{block.begin() + 250, block.end()}, 300, 0, 300},
    };
    for (const Piece &piece : pieces) {
        SCOPED_TRACE(c->RecvRing.Held);
        const int waiting = Unread(c->Socket);
        SendPeer(peer, piece.Data);
        ASSERT_TRUE(WaitUnread(c->Socket, waiting + int(piece.Data.size())));
        EXPECT_EQ(RecvSocket(handle), 0);
        EXPECT_EQ(c->RecvRing.Held, piece.Held);
        EXPECT_EQ(c->RecvRemaining, piece.Remaining);
        EXPECT_EQ(c->RecvCompleteBytes, piece.Complete);
    }
    EXPECT_EQ(TakeReceived(*c, 300), block);

    // The ring now has room for 1300 bytes and has read up to 300: the next block runs past
    // its end and on at its start, and the one behind it follows in the same call.
    const int size = c->RecvRing.Size;
    const Bytes wrapping = Pattern(1200, 2), behind = Pattern(50, 3);
    SendPeer(peer, Concat({Header(1200), wrapping, Header(50), behind}));
    ASSERT_TRUE(WaitUnread(c->Socket, 4 + 1200 + 4 + 50));
    EXPECT_EQ(RecvSocket(handle), 0);
    EXPECT_EQ(c->RecvRing.Size, size) << "no growth was needed";
    EXPECT_LT(c->RecvRing.WritePos, c->RecvRing.ReadPos) << "the data wrapped";
    EXPECT_EQ(c->RecvCompleteBytes, 300 + 1200 + 50);
    EXPECT_EQ(TakeReceived(*c, 1250), Concat({wrapping, behind}));

    // A socket message brings the next block in as well.
    SendPeer(peer, Concat({Header(3), Bytes{7, 8, 9}}));
    for (int round = 0; round < kWaitRounds && c->RecvRing.Held < 3; ++round) {
        Network_PumpMessages(0);
        Sleep(1);
    }
    EXPECT_EQ(TakeReceived(*c, 3), (Bytes{7, 8, 9}));
}

TEST_F(NetworkTest, PeerBlockLengthBeyondTheLimitBreaksTheConnection)
{
    struct Case
    {
        int Limit;
        int32_t Length;
        int Broken;
    };
    const Case cases[] = {
        {kDefaultNetworkMaxBlockBytes, 0x7FFFFFFF, 1},
        {kDefaultNetworkMaxBlockBytes, kDefaultNetworkMaxBlockBytes + 1, 1},
        {kDefaultNetworkMaxBlockBytes, -4, 1},
        {100, 101, 1},
        {100, 100, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.Length);
        Network_SetMaxBlockBytes(k.Limit);
        SOCKET peer;
        const int handle = Connect(&peer);
        NETWORK_CONNECTION *c = Network_Lookup(handle);
        ASSERT_NE(c, nullptr);
        SendPeer(peer, Header(k.Length));
        ASSERT_TRUE(WaitUnread(c->Socket, 4));
        EXPECT_EQ(RecvSocket(handle), k.Broken ? -1 : 0);
        EXPECT_EQ(c->Error, k.Broken);
        EXPECT_LE(c->RecvRing.Size, 2000) << "the ring was never sized by the length";
        if (k.Broken) {
            EXPECT_EQ(RecvSocket(handle), -1) << "a broken connection stays broken";
        }
        Network_PumpMessages(1);
        EXPECT_EQ(Network_Lookup(handle) == nullptr, k.Broken == 1) << "broken connections are deleted";
    }
    EXPECT_EQ(Network_SetMaxBlockBytes(-1), -1);
    EXPECT_EQ(Network_GetMaxBlockBytes(), 100);

    // With asynchronous loading on, the deletion waits for the deferred pass.
    SOCKET peer;
    const int handle = Connect(&peer);
    Network_Lookup(handle)->Error = 1;
    SetASyncLoadMode(1);
    Network_PumpMessages(1);
    SetASyncLoadMode(0);
    EXPECT_EQ(Network_Lookup(handle), nullptr);
    ASSERT_NE(Handle_GetHeader(handle), nullptr) << "still waiting";
    ASSERT_EQ(ASyncLoad_Setup(Thread_GetSelfId()), 0);  // the deferred pass runs on the main thread
    Handle_ProcessDeferredDeletes(1);
    ASyncLoad_Shutdown();
    EXPECT_EQ(Handle_GetHeader(handle), nullptr);
}

TEST_F(NetworkTest, SendingResumesWhereTheSocketStopped)
{
    SOCKET peer;
    const int handle = Connect(&peer);
    NETWORK_CONNECTION *c = Network_Lookup(handle);
    ASSERT_NE(c, nullptr);

    // Two of the header's four bytes go, then the other two and one data byte, then the rest.
    const Bytes first = Pattern(600, 4);
    QueueForSending(*c, first);
    SendBudget = 2;
    EXPECT_EQ(SendSocket(handle), 0);
    EXPECT_EQ(c->SendHeaderLeft, 2);
    EXPECT_EQ(c->SendRing.Held, 600);
    SendBudget = 3;
    EXPECT_EQ(SendSocket(handle), 0);
    EXPECT_EQ(c->SendHeaderLeft, 0);
    EXPECT_EQ(c->SendBlockLength, 599);
    EXPECT_EQ(c->SendRing.Held, 599);
    SendBudget = -1;
    EXPECT_EQ(SendSocket(handle), 0);
    EXPECT_EQ(c->SendRing.Held, 0);
    EXPECT_EQ(c->SendBlockLength, 0);
    EXPECT_EQ(ReceivePeer(peer, 604), Concat({Header(600), first}));

    // The ring (1600 bytes) has sent up to 600: the next block runs past its end.
    const Bytes wrapping = Pattern(1200, 5);
    QueueForSending(*c, wrapping);
    EXPECT_LT(c->SendRing.WritePos, c->SendRing.ReadPos) << "the data wrapped";
    EXPECT_EQ(SendSocket(handle), 0);
    EXPECT_EQ(ReceivePeer(peer, 1204), Concat({Header(1200), wrapping}));

    // A block is what waited when its header went; what comes later is the next block.
    const Bytes early = Pattern(10, 6), late = Pattern(5, 7);
    QueueForSending(*c, early);
    SendBudget = 4;
    EXPECT_EQ(SendSocket(handle), 0);
    QueueForSending(*c, late);
    SendBudget = -1;
    EXPECT_EQ(SendSocket(handle), 0);
    EXPECT_EQ(c->SendRing.Held, 0);
    EXPECT_EQ(ReceivePeer(peer, 4 + 10 + 4 + 5), Concat({Header(10), early, Header(5), late}));

    EXPECT_EQ(SendSocket(handle), 0) << "nothing to send";
    EXPECT_EQ(SendSocket(handle + 1), -1) << "not a connection";
}

TEST_F(NetworkTest, SocketMessagesDriveTheConnection)
{
    SOCKET peer;
    const int handle = Connect(&peer);
    NETWORK_CONNECTION *c = Network_Lookup(handle);
    ASSERT_NE(c, nullptr);
    const WPARAM socket = c->Socket;
    const auto event = [socket](LPARAM what) { return Network_OnSocketMessage(nullptr, kSocketMessage, socket, what); };

    EXPECT_EQ(Network_OnSocketMessage(nullptr, kSocketMessage, WPARAM(INVALID_SOCKET) - 1, FD_READ), 0) << "an unknown socket";

    c->Connected = 0;
    c->Connecting = 1;
    EXPECT_EQ(event(WSAMAKESELECTREPLY(FD_CONNECT, WSAECONNREFUSED)), 1);
    EXPECT_EQ(c->Connected, 0) << "a failed connect changes nothing";
    EXPECT_EQ(event(WSAMAKESELECTREPLY(FD_CONNECT, 0)), 1);
    EXPECT_EQ(c->Connected, 1);
    EXPECT_EQ(c->Connecting, 0);

    // While the connection is being set up, reads and writes are only noted.
    c->SettingUp = 1;
    SendPeer(peer, Concat({Header(1), Bytes{42}}));
    ASSERT_TRUE(WaitUnread(c->Socket, 5));
    EXPECT_EQ(event(FD_READ), 1);
    EXPECT_EQ(event(FD_WRITE), 1);
    EXPECT_EQ(c->ReadPending, 1);
    EXPECT_EQ(c->WritePending, 1);
    EXPECT_EQ(c->RecvRing.Held, 0);
    EXPECT_EQ(RecvSocket(handle), -1);
    c->SettingUp = 0;
    EXPECT_EQ(event(FD_READ), 1);
    EXPECT_EQ(c->RecvCompleteBytes, 1);

    // The peer's close leaves the connection until it is also marked as closing.
    closesocket(peer);
    Peers.clear();
    for (int round = 0; round < kWaitRounds && c->Connected; ++round) {
        Network_PumpMessages(0);
        Sleep(1);
    }
    EXPECT_EQ(c->Connected, 0);
    Network_PumpMessages(1);
    ASSERT_EQ(Network_Lookup(handle), c);
    c->Closing = 1;
    Network_PumpMessages(1);
    EXPECT_EQ(Network_Lookup(handle), nullptr);
    EXPECT_NE(Network_Lookup(Listener), nullptr);
}
