// Which files the platform players are given: those whose first bytes are a container they
// play. Anything else (a damaged picture the graph loader tries as a movie, a junk file) fails
// at once, since their source creation has been seen never to return on such files.
#include "NmMovieWin.h"

#include <cstring>

#include "NmFile.h"

namespace Nimbal {

namespace {

// An MPEG transport stream's packets of 188 bytes, or of 192 with a 4-byte time code ahead of
// each (the Blu-ray form), each starting with this sync byte.
constexpr uint8_t kTransportSync = 0x47;
constexpr size_t kTransportPacket = 188, kTimedTransportPacket = 192;

struct CONTAINER_SIGNATURE
{
    size_t Offset;
    size_t Length;
    const char *Bytes;
};

// Byte strings at fixed offsets, each naming a container on its own.
const CONTAINER_SIGNATURE kSignatures[] = {
    {0, 4, "OggS"},                  // Ogg
    {0, 4, "\x1A\x45\xDF\xA3"},      // Matroska, WebM (EBML)
    {0, 4, "\x00\x00\x01\xBA"},      // MPEG program stream (pack header)
    {0, 4, "\x00\x00\x01\xB3"},      // MPEG video stream (sequence header)
    {0, 16, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"},  // ASF, WMV
    // ISO media (MP4, 3GP, M4V) and QuickTime: the first box's type.
    {4, 4, "ftyp"},
    {4, 4, "moov"},
    {4, 4, "mdat"},
    {4, 4, "wide"},
    {4, 4, "free"},
    {4, 4, "skip"},
};

bool BytesAt(const uint8_t *head, size_t bytes, size_t offset, size_t length, const char *expected)
{
    return bytes >= offset + length && std::memcmp(head + offset, expected, length) == 0;
}

// Sync bytes where the first two packets of a transport stream of `packet` bytes begin.
bool TransportStream(const uint8_t *head, size_t bytes, size_t first, size_t packet)
{
    return bytes > first + packet && head[first] == kTransportSync && head[first + packet] == kTransportSync;
}

}  // namespace

bool Movie_IsPlatformContainer_Win(const uint8_t *head, size_t bytes)
{
    for (const CONTAINER_SIGNATURE &s : kSignatures)
        if (BytesAt(head, bytes, s.Offset, s.Length, s.Bytes))
            return true;
    if (BytesAt(head, bytes, 0, 4, "RIFF") && BytesAt(head, bytes, 8, 4, "AVI "))
        return true;
    return TransportStream(head, bytes, 0, kTransportPacket) ||
           TransportStream(head, bytes, 4, kTimedTransportPacket);
}

bool Movie_FileIsPlatformContainer_Win(const wchar_t *path)
{
    uint8_t head[kMovieContainerHeadBytes];
    void *stream = File_Stream_Open(path, 0, 1, 0);
    if (stream == nullptr)
        return false;
    const size_t bytes = File_Stream_Read(head, 1, sizeof head, stream);
    File_Stream_Close(stream);
    return Movie_IsPlatformContainer_Win(head, bytes <= sizeof head ? bytes : 0);
}

}  // namespace Nimbal
