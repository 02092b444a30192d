// Reading a loader's stream: its length, exact reads and the rest of the data in one block.
#include "NmBaseImage_.h"

#include "NmMemory.h"

#include <cstdio>

namespace Nimbal {

int64_t ImageStream_Size(IMAGE_STREAM *stream)
{
    const int64_t at = stream->Ops.Tell(stream->Stream);
    if (stream->Ops.Seek(stream->Stream, 0, SEEK_END) != 0)
        return -1;
    const int64_t size = stream->Ops.Tell(stream->Stream);
    // When Tell fails and gives a negative position, the stream goes back to its start instead of
    // to a negative offset.
    stream->Ops.Seek(stream->Stream, at < 0 ? 0 : at, SEEK_SET);
    return size;
}

bool ImageStream_SeekTo(IMAGE_STREAM *stream, int64_t position)
{
    // A negative position is refused here and never passed to the stream's Seek.
    return position >= 0 && stream->Ops.Seek(stream->Stream, position, SEEK_SET) == 0;
}

bool ImageStream_Read(IMAGE_STREAM *stream, void *buffer, uint64_t bytes)
{
    if (bytes == 0)
        return true;
    // Read is called with an element size of 1, so its result counts bytes. A short read returns
    // fewer and fails the comparison.
    return stream->Ops.Read(buffer, 1, static_cast<size_t>(bytes), stream->Stream) == bytes;
}

uint64_t ImageStream_ReadUpTo(IMAGE_STREAM *stream, void *buffer, uint64_t bytes)
{
    return bytes == 0 ? 0 : stream->Ops.Read(buffer, 1, static_cast<size_t>(bytes), stream->Stream);
}

int64_t ImageStream_Remaining(IMAGE_STREAM *stream, int64_t size)
{
    const int64_t at = stream->Ops.Tell(stream->Stream);
    // A position that cannot be told, or one past size, counts as nothing left, so the result is
    // never negative. For example, size 100 at position 30 gives 70.
    return at < 0 || at > size ? 0 : size - at;
}

uint8_t *ImageStream_ReadRest(IMAGE_STREAM *stream, int64_t size, uint64_t *bytes)
{
    *bytes = 0;
    const int64_t rest = ImageStream_Remaining(stream, size);
    if (rest <= 0 || rest > kBaseImageMaxBytes)
        return nullptr;
    uint8_t *data = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(rest)));
    if (!data)
        return nullptr;
    // On a short read the block is freed, so the caller gets null and `bytes` stays 0.
    if (!ImageStream_Read(stream, data, static_cast<uint64_t>(rest))) {
        NM_FREE(data);
        return nullptr;
    }
    *bytes = static_cast<uint64_t>(rest);
    return data;
}

}  // namespace Nimbal
