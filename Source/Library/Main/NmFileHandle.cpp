// File handles: a stream opened through the current file-function table, read line by line in
// the engine's narrow format whatever the file's own encoding, which is recognised on the first
// line read.
#include "NmFile.h"

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmThread.h"

namespace Nimbal {

namespace {

// Per-handle data of a file handle. The header comes first, so the HANDLE_HEADER pointers given to
// the callbacks below can be cast to this type. Ops holds the stream functions used for every
// read, seek and close.
struct FILE_HANDLE_DATA {
    HANDLE_HEADER Header;
    STREAM_OPS Ops;
    // Stream is what reads go through, and Opened is what File_DeleteHandleData closes.
    // File_OpenHandleStream sets both to the same stream, and the delete clears both.
    void *Stream;
    // 0 while no format has been detected. File_DetectTextCodePage sets it once, on the first line
    // read from position 0.
    CHAR_FORMAT CodePage;
    void *Opened;
};

// Only the first mebibyte is judged, so that a large file costs no more than a small one.
constexpr uint64_t DetectBytes = 1048576;
// Size in bytes of the buffer that receives the full path before it is packed into a load request.
constexpr size_t FullPathBytes = 2048;
// Formats tried in this order on files without a byte-order mark. The first under which every
// character is valid wins. Otherwise the one with the most valid characters wins, and an earlier
// entry keeps a tie because the test is strictly greater.
constexpr CHAR_FORMAT DetectOrder[] = {32766, 32767, 1200, 1201, 932, 65001, 936, 949, 950};

// Null unless Handle_GetType reports a file handle, so every public entry point below rejects
// other handle types through this check.
FILE_HANDLE_DATA *DataOf(int handle)
{
    if (Handle_GetType(handle) != HANDLE_TYPE_FILE)
        return nullptr;
    return reinterpret_cast<FILE_HANDLE_DATA *>(Handle_GetHeader(handle));
}

// Yields with a zero-length sleep until the stream reports idle. It is called after reads and
// seeks so that the bytes or position are settled before they are used.
void WaitIdle(const STREAM_OPS &ops, void *stream)
{
    while (!ops.IsIdle(stream))
        Thread_SleepMs(0);
}

// Adapter that gives the request's Process slot a function without a return value; the open job's
// int result is dropped here.
void JobEntry(ASYNC_REQUEST *request)
{
    File_OpenHandleAsyncJob(request);
}

// Queues the open of a handle created with its load pending; on failure the handle is gone.
int QueueOpen(int handle, const wchar_t *path, int asyncRead)
{
    // Two passes over the same three parameters: the null-buffer calls only add up the size, and
    // the second set writes into the request of that size. The order (handle, path, read mode) is
    // the order File_OpenHandleAsyncJob reads them back.
    auto *full = static_cast<wchar_t *>(NM_ALLOC(FullPathBytes));
    int size = 0;
    ASYNC_REQUEST *request = nullptr;
    // A failed allocation or path resolution leaves request null, which leads to the cleanup at
    // the end: the handle's counted load is ended and the handle deleted.
    if (full && File_MakeFullPathW(path, full, FullPathBytes, nullptr) == 0) {
        ASyncParam_PutInt(nullptr, &size, handle);
        ASyncParam_PutString(nullptr, &size, full);
        ASyncParam_PutInt(nullptr, &size, asyncRead);
        request = ASyncLoad_AllocRequest(size);
    }
    if (request) {
        request->Process = JobEntry;
        int offset = 0;
        ASyncParam_PutInt(request->Params, &offset, handle);
        ASyncParam_PutString(request->Params, &offset, full);
        ASyncParam_PutInt(request->Params, &offset, asyncRead);
    }
    // Freed on every path, whether or not a request was made.
    NM_FREE(full);
    int queued = -1;
    if (request) {
        // Held across both steps: the job's end of the load takes this lock, so the request
        // cannot run and leave the table before its index is recorded on the handle.
        HANDLE_TYPE_BLOCK *block = &HandleTypeTable[HANDLE_TYPE_FILE];
        NM_LOCK(&block->Lock);
        if (ASyncLoad_Enqueue(request) == 0) {
            queued = 0;
            // The handle was created with one load counted; this records the request's index.
            Handle_BeginASyncLoad(handle, request->Index);
            Handle_EndASyncLoad(handle);
        }
        NM_UNLOCK(&block->Lock);
        // An enqueue that failed leaves the request with this function, so it is released here.
        if (queued != 0)
            NM_FREE(request);
    }
    if (queued != 0) {
        Handle_EndASyncLoad(handle);  // nothing else will end it, and a delete would wait for it
        Handle_Delete(handle, 0, 0);
    }
    return queued;
}

}  // namespace

int File_HandleDataSize()
{
    return int(sizeof(FILE_HANDLE_DATA));
}

// Converts the narrow path to wide and opens with the global async-load mode. A null path or
// failed conversion gives -1, while a failed open gives 0.
int OpenFileHandle(const char *path, int asyncRead)
{
    if (AnyNull(path))
        return -1;
    NARROW_TO_WIDE wide;
    if (NarrowToWide_Begin(&wide, path) == nullptr)
        return -1;
    int handle = OpenFileHandleBase(wide.Text, asyncRead, GetASyncLoadMode());
    NarrowToWide_End(&wide);
    return handle;
}

int OpenFileHandleBase(const wchar_t *path, int asyncRead, int loadAsync)
{
    File_Initialize();
    // With async loading the handle starts with one load counted. QueueOpen records the request
    // against it, and the job's end of the load clears it. A failure here returns 0.
    int handle = Handle_Create(HANDLE_TYPE_FILE, loadAsync ? 1 : 0, -1);
    if (handle == -1)
        return 0;
    if (loadAsync)
        return QueueOpen(handle, path, asyncRead) == 0 ? handle : 0;
    // Synchronous path: the stream is opened now, and a handle whose stream cannot be opened is
    // deleted.
    if (File_OpenHandleStream(handle, path, asyncRead, 0) != 0) {
        Handle_Delete(handle, 0, 0);
        return 0;
    }
    return handle;
}

// Loader-thread side of QueueOpen, reading the parameters in the order they were packed.
int File_OpenHandleAsyncJob(ASYNC_REQUEST *request)
{
    int offset = 0;
    int handle = ASyncParam_GetInt(request->Params, &offset);
    const wchar_t *path = ASyncParam_GetString(request->Params, &offset);
    int asyncRead = ASyncParam_GetInt(request->Params, &offset);
    // fromLoader is 1 so that the open does not wait on its own pending load.
    int result = File_OpenHandleStream(handle, path, asyncRead, 1);
    HANDLE_TYPE_BLOCK *block = &HandleTypeTable[HANDLE_TYPE_FILE];
    NM_LOCK(&block->Lock);
    // Ending the load also forgets the request's table slot, which is reused once this returns.
    if (HANDLE_HEADER *header = Handle_GetHeader(handle))
        header->ASyncLoadResult = result;
    NM_UNLOCK(&block->Lock);
    int ended = Handle_EndASyncLoad(handle);
    if (result != 0)
        // Deferred: the main thread may be looking at the handle right now.
        return Handle_Delete(handle, 1, 0);
    return ended;
}

// Opens the stream and installs the file-stream operations on the handle. It returns -1 when the
// handle is no longer a file handle or the open fails, and leaves the handle's data untouched in
// that case.
int File_OpenHandleStream(int handle, const wchar_t *path, int asyncRead, int fromLoader)
{
    FILE_HANDLE_DATA *d = DataOf(handle);
    if (!d)
        return -1;
    // From the main thread a pending load is finished first. The data is then looked up again,
    // because a failed load deletes the handle.
    if (!fromLoader) {
        Handle_FinishASyncLoad(handle);
        if (!(d = DataOf(handle)))
            return -1;
    }
    void *stream = File_Stream_Open(path, 0, 1, asyncRead ? 1 : 0);
    if (!stream)
        return -1;
    d->Stream = d->Opened = stream;
    d->Ops = *File_GetFileStreamOps();
    return 0;
}

// Runs only while CodePage is 0 and the stream is at position 0, so it costs nothing after the
// first line. It returns -1 only when not even one byte can be read there. A failed buffer
// allocation returns 0 with CodePage still 0, and lines are then read in the narrow format.
int File_DetectTextCodePage(HANDLE_HEADER *data)
{
    auto *d = reinterpret_cast<FILE_HANDLE_DATA *>(data);
    const STREAM_OPS &ops = d->Ops;
    if (d->CodePage != 0 || ops.Tell(d->Stream) != 0)
        return 0;
    uint8_t mark[3] = {};
    size_t got = ops.Read(mark, 1, 3, d->Stream);
    WaitIdle(ops, d->Stream);
    if (got == 0)
        return -1;
    // A 2-byte mark is skipped by seeking to 2, because the third byte read belongs to the text.
    if (got >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        d->CodePage = CHAR_FORMAT_UTF16LE;
        ops.Seek(d->Stream, 2, 0);
        return 0;
    }
    if (got >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
        d->CodePage = CHAR_FORMAT_UTF16BE;
        ops.Seek(d->Stream, 2, 0);
        return 0;
    }
    // The UTF-8 mark needs all three bytes; a 2-byte file starting with the first two falls
    // through to detection.
    if (got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        d->CodePage = CHAR_FORMAT_UTF8;
        return 0;  // already positioned at 3
    }
    // No mark: seeking to the end and telling gives the size, then the stream is rewound before
    // the sample is read.
    ops.Seek(d->Stream, 0, 2);
    WaitIdle(ops, d->Stream);
    int64_t size = ops.Tell(d->Stream);
    ops.Seek(d->Stream, 0, 0);
    WaitIdle(ops, d->Stream);
    // The sample is the smaller of the size and DetectBytes, and a negative size gives 0. A
    // 300-byte file gives n = 300, and a 5 MiB file gives n = 1048576.
    uint64_t n = size < 0 ? 0 : uint64_t(size) < DetectBytes ? uint64_t(size) : DetectBytes;
    // Eight zero bytes behind the text: whatever the length, the 4-byte walk of UTF-32 then
    // meets a whole zero unit inside the buffer instead of reading past it.
    auto *buffer = static_cast<uint8_t *>(NM_CALLOC(n + 8));
    if (!buffer)
        return 0;
    n = ops.Read(buffer, 1, size_t(n), d->Stream);
    WaitIdle(ops, d->Stream);
    // Rewound so the first line starts at byte 0; for files without a mark nothing is skipped.
    ops.Seek(d->Stream, 0, 0);
    int best = -1;
    CHAR_FORMAT bestFormat = 0;
    for (CHAR_FORMAT format : DetectOrder) {
        int allValid = 0;
        // The count receives no length, so the zero bytes of the calloc'ed tail are what ends the
        // sample.
        int count = CharCode_CountValidChars(buffer, format, &allValid);
        if (allValid) {
            bestFormat = format;
            break;
        }
        if (count > best) {
            best = count;
            bestFormat = format;
        }
    }
    d->CodePage = bestFormat;
    NM_FREE(buffer);
    return 0;
}

int File_DeleteHandleData(HANDLE_HEADER *data)
{
    auto *d = reinterpret_cast<FILE_HANDLE_DATA *>(data);
    if (d->Opened)
        d->Ops.Close(d->Opened);
    d->Opened = d->Stream = nullptr;
    return 0;
}

// Logs size and position, restoring the position after seeking to the end to learn the size.
int File_DumpFileHandle(HANDLE_HEADER *data)
{
    auto *d = reinterpret_cast<FILE_HANDLE_DATA *>(data);
    if (!d->Stream)
        return 0;
    int64_t position = d->Ops.Tell(d->Stream);
    d->Ops.Seek(d->Stream, 0, 2);
    int64_t size = d->Ops.Tell(d->Stream);
    d->Ops.Seek(d->Stream, position, 0);
    Log_FormatUtf16(L"Handle:0x%08x Type:Normal    FileSize:%lld CurrentPos:%lld", data->Handle, size, position);
    return 0;
}

// Reads one character starting with one code unit of bytes bytes. It asks CharCode_CharLength for
// the character's full length and reads the rest when that is longer but no more than 8. For
// example, a 2-byte unit whose character takes 4 bytes reads 2 more. It returns 0 when either read
// falls short and 1 otherwise, giving the total bytes through byteCount when asked.
int File_ReadOneChar(uint32_t *code, int bytes, int *byteCount, const STREAM_OPS *ops, void *stream,
                     CHAR_FORMAT codePage)
{
    uint8_t buffer[16] = {};
    if (ops->Read(buffer, size_t(bytes), 1, stream) != 1)
        return 0;
    WaitIdle(*ops, stream);
    int length = CharCode_CharLength(buffer, codePage);
    if (length > bytes && length <= 8) {
        if (ops->Read(buffer + bytes, size_t(length - bytes), 1, stream) != 1)
            return 0;
        WaitIdle(*ops, stream);
    } else {
        length = bytes;
    }
    int size = 0;
    *code = CharCode_ReadChar(buffer, codePage, &size);
    if (byteCount)
        *byteCount = length;
    return 1;
}

// Reads one line converted to the narrow format into buffer. length counts output units including
// the terminator, so the buffer needs length × unit-size bytes. It returns the units stored, not
// counting the terminator, and -1 for a bad handle, length below 1 or a stream already at its end.
// A CR LF pair is consumed and not stored.
int ReadLineFromFileHandle(char *buffer, int length, int handle)
{
    if (AnyNull(buffer))
        return -1;
    FILE_HANDLE_DATA *d = DataOf(handle);
    if (!d)
        return -1;
    // A pending asynchronous open is finished first, and the data is looked up again because a
    // failed open deletes the handle.
    Handle_FinishASyncLoad(handle);
    d = DataOf(handle);
    if (!d || !d->Stream || length < 1)
        return -1;
    const STREAM_OPS &ops = d->Ops;
    if (ops.AtEnd(d->Stream))
        return -1;
    if (File_DetectTextCodePage(&d->Header) != 0)
        return -1;
    if (NarrowCharFormat == 0)
        InitDefaultCharFormats();
    // An undetected file is read as narrow text, so from and to are the same and the conversion
    // leaves characters as they are.
    const CHAR_FORMAT from = d->CodePage ? d->CodePage : NarrowCharFormat, to = NarrowCharFormat;
    const int inUnit = CharCode_UnitSize(from) > 0 ? CharCode_UnitSize(from) : 1;
    const int u = CharCode_UnitSize(to) > 0 ? CharCode_UnitSize(to) : 1;
    const int limit = length - 1;
    auto *out = reinterpret_cast<uint8_t *>(buffer);
    int count = 0;
    // Stores one converted character when it fits.
    auto store = [&](uint32_t c) -> bool {
        uint8_t encoded[64];
        int n = CharCode_WriteChar(CharCode_ConvertChar(c, from, to), to, encoded, sizeof encoded);
        if (count + n / u > limit)
            return false;
        MemCopy(out + size_t(count) * size_t(u), encoded, uint64_t(n));
        count += n / u;
        return true;
    };
    while (count < limit) {
        // The position before the character, so that a character which does not fit is put back by
        // seeking here.
        int64_t p = ops.Tell(d->Stream);
        uint32_t c = 0;
        // A short read or a NUL character ends the line; the NUL has been read and stays consumed.
        if (!File_ReadOneChar(&c, inUnit, nullptr, &ops, d->Stream, from) || c == 0)
            break;
        // CR handling: CR LF ends the line with both consumed. A lone CR at the end of the text is
        // stored. A CR followed by another character stores both.
        if (c == 13) {
            int64_t q = ops.Tell(d->Stream);
            uint32_t next = 0;
            if (!File_ReadOneChar(&next, inUnit, nullptr, &ops, d->Stream, from) || next == 0) {
                if (!store(13))
                    ops.Seek(d->Stream, p, 0);
                break;
            }
            if (next == 10)
                break;
            // If the CR itself does not fit, both characters are put back. If only the second does
            // not fit, the seek to q leaves the CR stored and the second for the next call.
            if (!store(13)) {
                ops.Seek(d->Stream, p, 0);
                break;
            }
            if (!store(next)) {
                ops.Seek(d->Stream, q, 0);
                break;
            }
            continue;
        }
        if (!store(c)) {
            ops.Seek(d->Stream, p, 0);
            break;
        }
    }
    // Terminator of one unit of zero bytes. It fits because count never passes limit, which is
    // length - 1.
    MemFill(out + size_t(count) * size_t(u), 0, uint64_t(u));
    return count;
}

int CloseFileHandle(int handle)
{
    return Handle_Delete(handle, 0, GetASyncLoadMode());
}

}  // namespace Nimbal
