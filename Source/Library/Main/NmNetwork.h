// The network layer: TCP connections as handles of type 10, driven by socket messages on a
// hidden socket window, each with a receive and a send ring and, by default, framing in
// which every block travels behind its 4-byte length (little-endian).
//
// The engine never starts the layer, so every operation returns at once (the pump and the
// end with 0, the others with -1). Network_Start_Win and Network_AddSocket_Win start it for
// code that brings its own sockets.
//
// The owner's loop pumps once a round. A round reads a bounded amount of each connection;
// what a round leaves in a socket, and the events that came while a transfer of their kind
// ran, are served by the next pump. A connection whose peer closed is let go once its socket
// is read out, what waits to be sent has gone and the owner has taken every whole block. A
// broken one (its peer gone, or a block beyond the limit) sends and receives nothing more and is
// let go once the owner has taken every whole block it holds.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "NmHandle.h"
#include "NmRingBuffer.h"

namespace Nimbal {

// The message the sockets report their events with.
constexpr UINT kSocketMessage = 0x505;
// A peer's block above this many bytes puts the connection in error instead of sizing
// the receive ring: the length comes from the other end, unchecked.
constexpr int kDefaultNetworkMaxBlockBytes = 16 * 1024 * 1024;
// What one round of the owner's loop (one pump, with everything until the next) reads of a
// connection at most, so that a peer writing as fast as it can does not hold the loop.
constexpr int kNetworkReceiveRoundBytes = 256 * 1024;
// A connection stops reading while it holds this many of the largest blocks received but not
// yet taken; the transport then holds the peer back. Two, so that the block in progress can
// always be completed once the owner has taken the others.
constexpr int kNetworkHeldBlocks = 2;

struct NETWORK_CONNECTION
{
    HANDLE_HEADER Header;
    int SettingUp;          // while set, read and write events are only noted as pending
    int Valid;
    int IsIPv6;
    int Error;
    int Connecting;
    int Connected;
    int Closing;            // the peer closed and what it sent was read: the deletion test may take it
    int StateFlags[2];
    int Framing;            // blocks carry their 4-byte length
    int DeleteOnClose;
    SOCKET Socket;

    int RecvRemaining;      // bytes of the current block still to come
    RING_BUFFER RecvRing;
    int RecvBlockLength;
    int RecvCompleteBytes;  // bytes of completely received blocks

    RING_BUFFER SendRing;
    int SendBlockLength;    // the header value, then the block's bytes still to send
    int SendHeaderLeft;     // header bytes still to send

    union {
        uint8_t IPv4[4];
        uint16_t IPv6[8];
    } PeerAddress;
    uint16_t PeerPort;      // in network byte order, as received

    // Events that came while the connection was set up or its transfer was already running,
    // and reading that a round stopped with more perhaps waiting; the next pump serves them.
    int ReadPending;
    int WritePending;

    uint8_t RecvHeader[4];  // the header bytes of the next block received so far
    int RecvHeaderBytes;
    int PeerClosed;         // the peer closed: closing follows once the socket is read out
    uint32_t RecvRound;     // the round RecvRoundBytes counts in
    int RecvRoundBytes;     // bytes read in that round, headers included
};

struct NETWORK_STATE
{
    int ListenHandle;
    int Initialised;
    void *WorkBuffer[2];
    HWND SocketWindow;
    int SocketWindowOfWorker;   // the window belongs to the worker thread
    int FramingOff;             // defaults of new connections
    int DeleteOnCloseOff;
    HANDLE WorkerThread;
    volatile LONG WorkerStop;
    volatile LONG WorkerFinished;
    int RecvBusy;           // a receive or a send runs; the same events are noted as pending
    int SendBusy;
    uint32_t Round;         // counts the owner's pumps: each outermost one begins a round
    int CallDepth;          // calls of the layer in progress, nested ones included
};

extern NETWORK_STATE NetworkState;

int AcceptNetWork();
int RecvSocket(int handle);
int SendSocket(int handle);
int Network_PumpMessages(int deleteDead);
LRESULT Network_OnSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Logs "ネットワークログ。<text>[<socket error>]"; always -1.
int Network_LogSocketError(const wchar_t *format, ...);
int Network_Terminate();

// The received-block limit; values below 0 are ignored. Kept across the layer's end.
int Network_SetMaxBlockBytes(int bytes);
int Network_GetMaxBlockBytes();
// The connection a type-10 handle names (after its pending load), or null.
NETWORK_CONNECTION *Network_Lookup(int handle);

// Starting the layer (NmNetworkWin.cpp): WinSock, the handle type and the socket window.
int Network_Start_Win();
// Makes a connected or listening socket a type-10 handle (the layer takes it over and
// closes it with the handle). A listener becomes the one that AcceptNetWork accepts on.
// The handle, or -1 (the socket is then closed).
int Network_AddSocket_Win(SOCKET socket, int listening, int ipv6);

}  // namespace Nimbal
