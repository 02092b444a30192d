// The network layer: inert until started; then, over loopback connections, accepting, framed
// blocks received and sent in pieces and around the rings' ends, the socket messages, the
// limit on a peer's block length, the deletion of broken and closed connections, and peers on a
// thread of their own that write, hold and close while the layer runs on its messages.
#include "NmNetwork.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmFuzz.h"
#include "NmMemory.h"
#include "NmTestLog.h"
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

// The engine's receives are counted, so that a test can tell reading from spinning.
int RecvCalls = 0;

int WINAPI CountedRecv(SOCKET socket, char *data, int bytes, int flags)
{
    RecvCalls++;
    return ::recv(socket, data, bytes, flags);
}

FARPROC WINAPI LookupWithBudgetSend(HMODULE module, LPCSTR name)
{
    if (reinterpret_cast<uintptr_t>(name) > 0xFFFF && std::strcmp(name, "send") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&BudgetSend));
    if (reinterpret_cast<uintptr_t>(name) > 0xFFFF && std::strcmp(name, "recv") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&CountedRecv));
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
        ASSERT_EQ(listen(listener, SOMAXCONN), 0);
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

    // The ring grew by what arrived, to 1100 bytes, and has read up to 300: the next block runs
    // past its end and on at its start, and the one behind it follows in the same call.
    const int size = c->RecvRing.Size;
    ASSERT_EQ(size, 1100);
    const Bytes wrapping = Pattern(1000, 2), behind = Pattern(50, 3);
    SendPeer(peer, Concat({Header(1000), wrapping, Header(50), behind}));
    ASSERT_TRUE(WaitUnread(c->Socket, 4 + 1000 + 4 + 50));
    EXPECT_EQ(RecvSocket(handle), 0);
    EXPECT_EQ(c->RecvRing.Size, size) << "no growth was needed";
    EXPECT_LT(c->RecvRing.WritePos, c->RecvRing.ReadPos) << "the data wrapped";
    EXPECT_EQ(c->RecvCompleteBytes, 300 + 1000 + 50);
    EXPECT_EQ(TakeReceived(*c, 1050), Concat({wrapping, behind}));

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
        // The largest limit: what the connection may hold (twice it) is worked out beyond 32 bits.
        {0x7FFFFFFF, 0x7FFFFFFF, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.Length);
        Network_SetMaxBlockBytes(k.Limit);
        SOCKET peer;
        const int handle = Connect(&peer);
        NETWORK_CONNECTION *c = Network_Lookup(handle);
        ASSERT_NE(c, nullptr);
        // A few of the block's bytes follow its header; a block within the limit takes them.
        SendPeer(peer, Concat({Header(k.Length), Pattern(10, 1)}));
        ASSERT_TRUE(WaitUnread(c->Socket, 14));
        EXPECT_EQ(RecvSocket(handle), k.Broken ? -1 : 0);
        EXPECT_EQ(c->Error, k.Broken);
        EXPECT_EQ(c->RecvRing.Held, k.Broken ? 0 : 10);
        EXPECT_LE(c->RecvRing.Size, 2000) << "the ring was never sized by the length";
        if (k.Broken) {
            EXPECT_EQ(RecvSocket(handle), -1) << "a broken connection stays broken";
        }
        Network_PumpMessages(1);
        EXPECT_EQ(Network_Lookup(handle) == nullptr, k.Broken == 1) << "broken connections are deleted";
    }
    EXPECT_EQ(Network_SetMaxBlockBytes(-1), -1);
    EXPECT_EQ(Network_GetMaxBlockBytes(), 0x7FFFFFFF);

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

    // The peer's close, once what it sent is read, marks the connection closing; the deleting
    // pump then lets it go, once the owner has taken its blocks, unless it is kept on close.
    SendPeer(peer, Concat({Header(2), Bytes{5, 6}}));
    closesocket(peer);
    Peers.clear();
    for (int round = 0; round < kWaitRounds && !c->Closing; ++round) {
        Network_PumpMessages(0);
        Sleep(1);
    }
    EXPECT_EQ(c->Connected, 0);
    EXPECT_EQ(c->Closing, 1);
    EXPECT_EQ(c->RecvCompleteBytes, 3) << "read before the close";
    c->DeleteOnClose = 0;
    Network_PumpMessages(1);
    ASSERT_EQ(Network_Lookup(handle), c);
    c->DeleteOnClose = 1;
    Network_PumpMessages(1);
    ASSERT_EQ(Network_Lookup(handle), c) << "whole blocks wait for the owner";
    EXPECT_EQ(TakeReceived(*c, 3), (Bytes{42, 5, 6}));
    Network_PumpMessages(1);
    EXPECT_EQ(Network_Lookup(handle), nullptr);
    EXPECT_NE(Network_Lookup(Listener), nullptr);
}

// Damaged streams, each from a peer that then closes: read into whole blocks, which the owner
// takes, or refused with the connection in error, never holding more than arrived (the shared
// fuzz run bounds every allocation by the input's size), and the connection let go either way.
TEST_F(NetworkTest, FuzzedStreamsAreReadOrRefusedAndTheConnectionLetGo)
{
    const auto load = [this](const uint8_t *data, size_t size) {
        SOCKET peer;
        const int handle = Connect(&peer);
        if (size > 0)
            SendPeer(peer, Bytes(data, data + size));
        closesocket(peer);
        Peers.pop_back();
        int error = 0, complete = 0, held = 0, round = 0;
        for (; round < kWaitRounds; ++round) {
            Network_PumpMessages(1);
            NETWORK_CONNECTION *c = Network_Lookup(handle);
            if (c == nullptr)
                break;
            error = c->Error;
            held = std::max(held, c->RecvRing.Held);
            if (c->RecvCompleteBytes > complete) {
                TakeReceived(*c, c->RecvCompleteBytes - complete);
                complete = c->RecvCompleteBytes;
            }
            Sleep(1);
        }
        EXPECT_LT(round, kWaitRounds) << "the connection was let go";
        EXPECT_LE(size_t(complete), size);
        EXPECT_LE(size_t(held), size);
        return error == 0;
    };
    const Bytes fixture = Concat({Header(0), Header(5), Pattern(5, 1), Header(300), Pattern(300, 2), Header(2), Pattern(2, 3)});
    EXPECT_GT(NimbalTest::FuzzReader(fixture, 400, 3110, load), 0);

    // Lengths past the limit are refused; the limit itself is only held as far as it arrived.
    const std::vector<Bytes> rows = {Header(0x7FFFFFFF), Header(int32_t(0x80000000u)), Header(-1),
                                     Header(kDefaultNetworkMaxBlockBytes + 1), Header(kDefaultNetworkMaxBlockBytes),
                                     Concat({Header(kDefaultNetworkMaxBlockBytes), Pattern(1000, 4)})};
    EXPECT_EQ(NimbalTest::FuzzRows(rows, load), 2);
}

namespace {

// What went through a connection in one direction: its length and an FNV-1a checksum.
struct Stream
{
    int64_t Bytes = 0;
    uint64_t Sum = 14695981039346656037ull;

    void Add(const uint8_t *data, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Sum = (Sum ^ data[i]) * 1099511628211ull;
        Bytes += int64_t(count);
    }
    bool operator<(const Stream &other) const { return std::tie(Bytes, Sum) < std::tie(other.Bytes, other.Sum); }
    bool operator==(const Stream &other) const { return Bytes == other.Bytes && Sum == other.Sum; }
};

[[maybe_unused]] std::ostream &operator<<(std::ostream &out, const Stream &s)
{
    return out << s.Bytes << " bytes, sum " << std::hex << s.Sum << std::dec;
}

Stream StreamOf(const Bytes &data)
{
    Stream s;
    s.Add(data.data(), data.size());
    return s;
}

// Bounds a peer's blocking socket calls, so that a stalled engine fails the scenario instead of
// leaving the peer's thread waiting for ever.
constexpr DWORD kPeerSocketTimeoutMs = 20000;

// The test's side of the connections, run on a thread of its own with blocking sockets: what it
// sends in whole blocks is what the engine must deliver, and what it reads is what the engine sent.
// Results are only recorded here; the test's thread checks them after joining.
class Peer
{
public:
    explicit Peer(const sockaddr_in &address) : Address(address) {}

    SOCKET Connect()
    {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&kPeerSocketTimeoutMs), sizeof(DWORD));
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&kPeerSocketTimeoutMs), sizeof(DWORD));
        if (connect(s, reinterpret_cast<const sockaddr *>(&Address), sizeof(Address)) != 0)
            Fail("connect");
        const std::lock_guard<std::mutex> guard(Lock);
        Sockets.push_back(s);
        Expected.emplace_back();
        return s;
    }

    // Sends the blocks framed, in one write, or with a hold after the first holdAfter bytes; their
    // bytes are what the engine must deliver.
    void SendBlocks(SOCKET s, const std::vector<int> &sizes, int holdAfter = -1)
    {
        Bytes wire;
        for (int size : sizes) {
            const Bytes header = Header(size), data = Pattern(size, int(wire.size()) + size);
            wire.insert(wire.end(), header.begin(), header.end());
            wire.insert(wire.end(), data.begin(), data.end());
            ExpectedOf(s).Add(data.data(), data.size());
        }
        if (holdAfter < 0)
            return SendRaw(s, wire);
        SendRaw(s, {wire.begin(), wire.begin() + holdAfter});
        Hold();
        SendRaw(s, {wire.begin() + holdAfter, wire.end()});
    }

    // Sends bytes that make no complete block.
    void SendRaw(SOCKET s, const Bytes &wire)
    {
        for (size_t at = 0; at < wire.size();) {
            const int sent = ::send(s, reinterpret_cast<const char *>(wire.data() + at), int(wire.size() - at), 0);
            if (sent <= 0)
                return Fail("send");
            at += size_t(sent);
        }
    }

    // Reads one framed block the engine sent.
    void ReceiveBlock(SOCKET s)
    {
        int32_t length = 0;
        if (!ReceiveAll(s, reinterpret_cast<uint8_t *>(&length), 4) || length < 0)
            return Fail("receive the header");
        Bytes data(static_cast<size_t>(length));
        if (!ReceiveAll(s, data.data(), length))
            return Fail("receive the block");
        Received.push_back(StreamOf(data));
    }

    // Tells the test that the peer waits and waits until the test lets it go on.
    void Hold()
    {
        Holding = 1;
        while (!Released && !Aborted)
            Sleep(1);
    }

    void Close(SOCKET s) { closesocket(s); }

    // Ends the peer's sending side; it can still read.
    void HalfClose(SOCKET s) { shutdown(s, SD_SEND); }

    // Closes with a reset instead of a graceful end: what the engine still sends is refused.
    void Reset(SOCKET s)
    {
        const linger abortive = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive), sizeof(abortive));
        closesocket(s);
    }

    // Ends every blocking call of the peer (the hang guard's way out).
    void Abort()
    {
        Aborted = 1;
        const std::lock_guard<std::mutex> guard(Lock);
        for (SOCKET s : Sockets)
            shutdown(s, SD_BOTH);
    }

    std::vector<Stream> Expected;  // per connection, in the order of connecting
    std::vector<Stream> Received;
    std::atomic<int64_t> BytesRead{0};  // everything read of what the engine sent, whole blocks or not
    std::string Failure;
    std::atomic<int> Holding{0}, Released{0}, Aborted{0}, Finished{0};

private:
    Stream &ExpectedOf(SOCKET s)
    {
        const std::lock_guard<std::mutex> guard(Lock);
        // A closed socket's number comes back for a later one: the latest connection is meant.
        return Expected[size_t(Sockets.rend() - std::find(Sockets.rbegin(), Sockets.rend(), s)) - 1];
    }

    bool ReceiveAll(SOCKET s, uint8_t *data, int bytes)
    {
        for (int at = 0; at < bytes;) {
            const int got = recv(s, reinterpret_cast<char *>(data + at), bytes - at, 0);
            if (got <= 0)
                return false;
            at += got;
            BytesRead += got;
        }
        return true;
    }

    void Fail(const char *what)
    {
        if (Failure.empty())
            Failure = what;
    }

    sockaddr_in Address;
    std::mutex Lock;
    std::vector<SOCKET> Sockets;
};

// A row of the peer scenarios: the peer's script, what the owner does beside taking blocks, and
// the bounds checked (-1: not checked).
struct PeerScenario
{
    const char *Name;
    std::function<void(Peer &)> Script;
    int EngineSends = 0;        // the owner sends each connection one block of this many bytes when it comes
    int ReplyBytes = 0;         // the owner answers a connection's first block with one of this many bytes
    bool PeerResets = false;    // the peer resets instead of reading what the owner sent
    int MaxBlockBytes = 0;      // the layer's block limit for the scenario (0: the default)
    int OwnerPauseRounds = 0;   // rounds the owner takes nothing from a new connection
    int MaxRecvCallsHeld = -1;  // the engine's receives while the peer holds
    int64_t MaxHeapHeld = -1;   // the engine heap's growth while the peer holds
    int LiveHeld = -1;          // connections alive when the peer's hold ends
    int64_t MaxTakenPerRound = -1;  // the most bytes the owner found complete in one of its rounds
    int64_t MaxHeld = -1;       // the most bytes one connection held received but not taken
    int64_t MaxHeapPeak = -1;   // the engine heap's growth at its highest, seen between rounds
    // The peer's hold ends only once a connection has this many bytes of whole blocks (-1: at once).
    int64_t HoldUntilComplete = -1;
    // Once the peer's script has ended, the owner sends each connection a block a round until
    // SendSocket refuses it, with this socket error, and takes no block before (0: not done).
    int RefusedWith = 0;
};

// Rounds of the owner's loop (each the message service, a deleting pump and a millisecond's sleep)
// before a scenario is given up; the peer's rounds of holding.
constexpr int kScenarioRounds = 20000;
constexpr int kHoldRounds = 50;
// What the engine heap may keep after a scenario's connections are gone.
constexpr int64_t kHeapAfter = 16 * 1024;
// The blocks of the floods: as large as the blocks of a busy game protocol get.
constexpr int kFloodBlock = 64 * 1024;

// The most messages one drain of the thread's queue may dispatch before the drain counts as held.
constexpr int kDrainGuard = 100000;

// The engine's message service: every message of the thread, the socket window's among them,
// until none is left. The messages dispatched.
int DrainThreadMessages()
{
    MSG msg;
    int dispatched = 0;
    while (dispatched < kDrainGuard && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        ++dispatched;
    }
    return dispatched;
}

int LiveConnections(int listener)
{
    const HANDLE_TYPE_BLOCK &block = HandleTypeTable[HANDLE_TYPE_NETWORK];
    int live = 0;
    for (const HANDLE_LINK *link = block.LiveHead.Next; link != &block.LiveTail; link = link->Next)
        live += link->Handle != listener ? 1 : 0;
    return live;
}

// Queues a block for a connection's peer and starts sending it, with the socket's own buffer
// made small so that most of a large block waits in the engine until the peer reads.
void OwnerSends(NETWORK_CONNECTION &c, int handle, int bytes, int socketBuffer, std::vector<Stream> &sent)
{
    setsockopt(c.Socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&socketBuffer), sizeof(socketBuffer));
    const Bytes data = Pattern(bytes, 3);
    QueueForSending(c, data);
    sent.push_back(StreamOf(data));
    EXPECT_EQ(SendSocket(handle), 0);
}

}  // namespace

// One table of peers that write, hold and close while the engine runs as an owner would: the
// message service and a deleting pump every round, then the complete blocks taken out of every
// live connection's ring.
// Every scenario ends with every byte of every whole block delivered in order, what the engine
// sent read whole by the peer, every connection gone and the heap back where it was.
TEST_F(NetworkTest, PeerScenariosDeliverEveryByteAndLetClosedConnectionsGo)
{
    const int largest = kDefaultNetworkMaxBlockBytes;
    const PeerScenario scenarios[] = {
        {.Name = "several blocks in one write",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.SendBlocks(s, {5, 100000, 3, 70000});
                 p.Close(s);
             }},
        {.Name = "zero-length blocks between others",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.SendBlocks(s, {0, 5, 0, 0, 100000, 0, 9});
                 p.Close(s);
             }},
        {.Name = "a flood of blocks, more than the socket holds",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 for (int i = 0; i < 24; ++i)
                     p.SendBlocks(s, {256 * 1024 + i});
                 p.Close(s);
             }},
        {.Name = "two peers at once",
         .Script =
             [](Peer &p) {
                 const SOCKET a = p.Connect(), b = p.Connect();
                 for (int i = 0; i < 24; ++i) {
                     p.SendBlocks(a, {64 * 1024 + i});
                     p.SendBlocks(b, {64 * 1024 - i});
                 }
                 p.Close(a);
                 p.Close(b);
             }},
        // While half a header waits for the rest, the engine has nothing to read.
        {.Name = "half a header, then the rest",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.SendBlocks(s, {300000, 7}, 2);
                 p.Close(s);
             },
         .MaxRecvCallsHeld = 4},
        // Headers promising the largest block the layer takes, and nothing after them: the
        // engine holds what it received, not what was promised.
        {.Name = "ten headers of the largest block, then closed",
         .Script =
             [largest](Peer &p) {
                 std::vector<SOCKET> sockets;
                 for (int i = 0; i < 10; ++i) {
                     sockets.push_back(p.Connect());
                     p.SendRaw(sockets.back(), Header(largest));
                 }
                 p.Hold();
                 for (SOCKET s : sockets)
                     p.Close(s);
             },
         .MaxHeapHeld = 64 * 1024,
         .LiveHeld = 10},
        {.Name = "closed in the middle of a block",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.SendBlocks(s, {3000});
                 p.SendRaw(s, Concat({Header(1000), Pattern(400, 1)}));
                 p.Close(s);
             }},
        {.Name = "many connections opened and closed",
         .Script =
             [](Peer &p) {
                 for (int i = 0; i < 64; ++i) {
                     const SOCKET s = p.Connect();
                     p.SendBlocks(s, {i * 31 + 1});
                     p.Close(s);
                 }
             }},
        // The engine's socket takes a few KiB a send, so the block goes out in many.
        {.Name = "a block larger than one send takes",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.ReceiveBlock(s);
                 p.Close(s);
             },
         .EngineSends = 2000000},
        // The peer writes as fast as the loopback takes; the owner's loop must still come round.
        {.Name = "a flood of blocks while the owner takes them each round",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 for (int i = 0; i < 384; ++i)
                     p.SendBlocks(s, {kFloodBlock});
                 p.Close(s);
             },
         // A round reads at most its share, from one pump to the next: the message service reads
         // what the last round left of it, the pump what the new round allows. The blocks they
         // complete may have begun before.
         .MaxTakenPerRound = 2 * kNetworkReceiveRoundBytes + kFloodBlock,
         // The receive ring: what one of the owner's rounds brings, grown by half again on growth.
         .MaxHeapPeak = 1024 * 1024},
        // The owner falls behind: the engine stops reading and the transport holds the peer back.
        {.Name = "a flood of blocks while the owner takes nothing for a while",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 for (int i = 0; i < 128; ++i)
                     p.SendBlocks(s, {kFloodBlock});
                 p.Close(s);
             },
         .MaxBlockBytes = kFloodBlock,
         .OwnerPauseRounds = kHoldRounds,
         // Two of the largest blocks the layer takes, so that one can always be completed.
         .MaxHeld = kNetworkHeldBlocks * kFloodBlock,
         // The same ring, no more than twice what it holds.
         .MaxHeapPeak = 512 * 1024},
        // The peer's request, then its end of sending: the answer must still reach it whole.
        {.Name = "half-closed after an echo request",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.SendBlocks(s, {4});
                 p.HalfClose(s);
                 p.Hold();
                 p.ReceiveBlock(s);
                 p.Close(s);
             },
         .ReplyBytes = 8 * 1024 * 1024,
         .LiveHeld = 1},
        // A closing connection waits for its answer to go out, but not on a peer that is gone.
        {.Name = "half-closed after an echo request, then reset before reading the answer",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.SendBlocks(s, {4});
                 p.HalfClose(s);
                 p.Hold();
                 p.Reset(s);
             },
         .ReplyBytes = 8 * 1024 * 1024,
         .PeerResets = true,
         .LiveHeld = 1},
        // A peer gone while the owner takes nothing: the owner's next send finds the connection
        // broken, and the whole blocks it holds are still the owner's to take. The held limit lets
        // four of the five blocks in; the fifth never arrives.
        {.Name = "five blocks not taken, then reset, then the owner sends",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.SendBlocks(s, {500, 500, 500, 500});
                 p.SendRaw(s, Concat({Header(500), Pattern(500, 5)}));
                 p.Hold();
                 p.Reset(s);
             },
         .MaxBlockBytes = 1000,
         .HoldUntilComplete = 2000,
         .RefusedWith = WSAECONNRESET},
        // The peer's own end answers the owner's first send with a reset.
        {.Name = "five blocks not taken, then closed, then the owner sends",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.SendBlocks(s, {500, 500, 500, 500});
                 p.SendRaw(s, Concat({Header(500), Pattern(500, 5)}));
                 p.Hold();
                 p.Close(s);
             },
         .MaxBlockBytes = 1000,
         .HoldUntilComplete = 2000,
         .RefusedWith = WSAECONNRESET},
        {.Name = "blocks not taken under the default limit, then reset, then the owner sends",
         .Script =
             [](Peer &p) {
                 const SOCKET s = p.Connect();
                 p.SendBlocks(s, {500, 500, 500});
                 p.Hold();
                 p.Reset(s);
             },
         .HoldUntilComplete = 1500,
         .RefusedWith = WSAECONNRESET},
    };
    for (const PeerScenario &k : scenarios) {
        SCOPED_TRACE(k.Name);
        NimbalTest::LogCapture log(L"NetworkScenarioLog.txt");
        Network_SetMaxBlockBytes(k.MaxBlockBytes > 0 ? k.MaxBlockBytes : kDefaultNetworkMaxBlockBytes);
        const int64_t heapBefore = Memory_GetTotalSize();
        Peer peer(ListenAddress);
        std::thread thread([&peer, &k] {
            k.Script(peer);
            peer.Finished = 1;
        });

        // The owner: complete blocks are taken out as they come, per connection.
        std::map<int, Stream> delivered;
        std::map<int, int> taken, firstRound, refused;
        std::vector<Stream> sent;
        int holdStart = -1, recvCallsAtHold = 0, recvCallsHeld = 0, liveHeld = -1, rounds = 0;
        int64_t heapHeld = 0, heapPeak = 0, maxTaken = 0, maxHeld = 0, mostComplete = 0;
        int maxDrained = 0;
        bool done = false;
        for (int round = 0; round < kScenarioRounds && !done; ++round, ++rounds) {
            maxDrained = std::max(maxDrained, DrainThreadMessages());
            Network_PumpMessages(1);
            const HANDLE_TYPE_BLOCK &block = HandleTypeTable[HANDLE_TYPE_NETWORK];
            for (HANDLE_LINK *link = block.LiveHead.Next; link != &block.LiveTail; link = link->Next) {
                NETWORK_CONNECTION &c = *static_cast<NETWORK_CONNECTION *>(link->Data);
                const int handle = link->Handle;
                if (handle == Listener)
                    continue;
                if (!firstRound.count(handle)) {
                    firstRound[handle] = round;
                    if (k.EngineSends > 0)
                        OwnerSends(c, handle, k.EngineSends, 4096, sent);
                }
                maxHeld = std::max<int64_t>(maxHeld, c.RecvRing.Held);
                mostComplete = std::max<int64_t>(mostComplete, c.RecvCompleteBytes);
                // These sends go to a peer that reads none of them.
                if (k.RefusedWith != 0 && peer.Finished && !refused.count(handle)) {
                    QueueForSending(c, Pattern(100, 9));
                    if (SendSocket(handle) != 0)
                        refused[handle] = round;
                }
                const int ready = c.RecvCompleteBytes - taken[handle];
                // The owner comes to take in a later round than the refused send.
                const bool mayTake = k.RefusedWith == 0 || (refused.count(handle) && refused[handle] < round);
                if (ready > 0 && round - firstRound[handle] >= k.OwnerPauseRounds && mayTake) {
                    const Bytes data = TakeReceived(c, ready);
                    delivered[handle].Add(data.data(), data.size());
                    if (k.ReplyBytes > 0 && taken[handle] == 0)
                        OwnerSends(c, handle, k.ReplyBytes, kFloodBlock, sent);
                    taken[handle] += ready;
                    maxTaken = std::max<int64_t>(maxTaken, ready);
                }
                delivered[handle];
            }
            heapPeak = std::max(heapPeak, Memory_GetTotalSize() - heapBefore);
            // The hold is counted from when every connection the peer made so far was accepted.
            if (peer.Holding && !peer.Released && delivered.size() == peer.Expected.size() &&
                mostComplete >= k.HoldUntilComplete) {
                if (holdStart < 0) {
                    holdStart = round;
                    recvCallsAtHold = RecvCalls;
                } else if (round - holdStart >= kHoldRounds) {
                    recvCallsHeld = RecvCalls - recvCallsAtHold;
                    heapHeld = Memory_GetTotalSize() - heapBefore;
                    liveHeld = LiveConnections(Listener);
                    peer.Released = 1;
                }
            }
            // Every connection the peer made was accepted (a peer may finish before that) and let go.
            done = peer.Finished && delivered.size() == peer.Expected.size() && LiveConnections(Listener) == 0;
            if (!done)
                Sleep(1);
        }
        EXPECT_TRUE(done) << "the scenario ran to its end within the hang guard";
        EXPECT_LT(maxDrained, kDrainGuard) << "the message service came round";
        if (!done)
            peer.Abort();
        thread.join();

        if (!k.PeerResets) {
            EXPECT_EQ(peer.Failure, "");
        }
        std::vector<Stream> got;
        for (const auto &entry : delivered)
            got.push_back(entry.second);
        std::vector<Stream> expected = peer.Expected;
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << "every whole block, per connection";
        EXPECT_EQ(peer.Received, k.PeerResets ? std::vector<Stream>{} : sent)
            << "what the engine sent; the peer read " << peer.BytesRead << " bytes";
        EXPECT_EQ(LiveConnections(Listener), 0) << "closed connections are let go";
        EXPECT_LE(Memory_GetTotalSize() - heapBefore, kHeapAfter);
        // What a failed scenario left must not spoil the next.
        for (int handle = NewestConnection(); handle != Listener && handle >= 0; handle = NewestConnection())
            Handle_Delete(handle, 0, 0);

        if (k.MaxHeapHeld >= 0 || k.MaxTakenPerRound >= 0 || k.MaxHeld >= 0 || k.MaxHeapPeak >= 0 || k.LiveHeld >= 0)
            std::printf("[ owner ] %s: %d rounds, most taken in one %lld bytes, most held %lld bytes, heap peak "
                        "%lld bytes, held by the hold %lld bytes, %d connections alive then, peer read %lld bytes\n",
                        k.Name, rounds, (long long)maxTaken, (long long)maxHeld, (long long)heapPeak,
                        (long long)heapHeld, liveHeld, (long long)peer.BytesRead);
        if (k.MaxRecvCallsHeld >= 0) {
            EXPECT_LE(recvCallsHeld, k.MaxRecvCallsHeld) << "receives while the peer held";
        }
        if (k.MaxHeapHeld >= 0) {
            EXPECT_LE(heapHeld, k.MaxHeapHeld) << "heap growth while the peer held";
        }
        if (k.LiveHeld >= 0) {
            EXPECT_EQ(liveHeld, k.LiveHeld) << "connections alive when the peer's hold ended";
        }
        if (k.MaxTakenPerRound >= 0) {
            EXPECT_LE(maxTaken, k.MaxTakenPerRound) << "bytes one round of the owner's loop brought in";
        }
        if (k.MaxHeld >= 0) {
            EXPECT_LE(maxHeld, k.MaxHeld) << "bytes held received but not taken";
        }
        if (k.MaxHeapPeak >= 0) {
            EXPECT_LE(heapPeak, k.MaxHeapPeak) << "the engine heap's growth at its highest";
        }
        if (k.RefusedWith != 0) {
            EXPECT_EQ(refused.size(), peer.Expected.size()) << "the owner's send was refused on every connection";
            const std::string line = "送信に失敗しました in SendSocket[" + std::to_string(k.RefusedWith) + "]";
            EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
        }
    }
}
