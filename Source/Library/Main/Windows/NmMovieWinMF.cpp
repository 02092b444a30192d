// The Media Foundation movie player: a synchronous source reader, over the engine's byte stream on
// the disk file (a reader that does not come within the platform decoder bound can be cut from
// the file), decoding the first video stream to planar 4:2:0, paced by the engine's own clock; each wanted frame is copied into a Y plane and
// an interleaved U,V plane, then into plane graphs or a 32-bit XRGB image. The sound track is a
// sound handle of the sound module's own Media Foundation decoder.
#include "NmMovieWin.h"

#include <cstring>

#include "NmBaseImage.h"
#include "NmCRuntime.h"
#include "NmFile.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmMovieWinMFStart.h"
#include "NmSoundMFByteStream.h"
#include "NmSound.h"
#include "NmTimer.h"
#include "NmUseCLibOggTheora.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

constexpr uint64_t kMFUnitsPerSecond = 10000000;  // 100 ns units
const DWORD kMFFirstVideo = DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

void FreeMFBuffer(uint8_t *&buffer)
{
    if (buffer != nullptr)
        NM_FREE(buffer);
    buffer = nullptr;
}

uint32_t AlignUpTo(uint32_t value, uint32_t n)
{
    return (value + n - 1) / n * n;
}

bool MovieMFEntriesPresent()
{
    return WinApi.MfPlatModule != nullptr && WinApi.MfReadWriteModule != nullptr && WinApi.MFStartup != nullptr &&
           WinApi.MFCreateSourceReaderFromByteStream != nullptr && WinApi.MFCreateMediaType != nullptr &&
           WinApi.MFCreateAttributes != nullptr && WinApi.MFCreateAsyncResult != nullptr &&
           WinApi.MFInvokeCallback != nullptr;
}

bool GetMFPair(IMFMediaType *type, const GUID &key, uint32_t *high, uint32_t *low)
{
    UINT64 value = 0;
    if (type->GetUINT64(key, &value) != S_OK)
        return false;
    *high = uint32_t(value >> 32);
    *low = uint32_t(value);
    return true;
}

uint64_t MFPair(uint32_t high, uint32_t low)
{
    return uint64_t(high) << 32 | low;
}

// The IYUV output type with everything the source gave; a platform that refuses it (Wine's
// converter does) is asked once more with the major type and subtype alone.
bool SetMFOutputType(MOVIE_PLATFORM_DATA *p)
{
    if (FAILED(WinApi.MFCreateMediaType(&p->OutputMediaType)))
        return false;
    IMFMediaType *t = p->OutputMediaType;
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_IYUV);
    t->SetUINT32(MF_MT_DEFAULT_STRIDE, p->VideoWidth);
    t->SetUINT64(MF_MT_FRAME_RATE, MFPair(p->FrameRateNum, p->FrameRateDen));
    t->SetUINT64(MF_MT_FRAME_SIZE, MFPair(p->VideoWidth, p->VideoHeight));
    t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, MFPair(p->PixelAspectNum, p->PixelAspectDen));
    if (p->SourceReader->SetCurrentMediaType(kMFFirstVideo, nullptr, t) == S_OK)
        return true;
    ReleaseCom(p->OutputMediaType);
    if (FAILED(WinApi.MFCreateMediaType(&p->OutputMediaType)))
        return false;
    p->OutputMediaType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    p->OutputMediaType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_IYUV);
    return p->SourceReader->SetCurrentMediaType(kMFFirstVideo, nullptr, p->OutputMediaType) == S_OK;
}

int FailMFOpen(MOVIE_HANDLE_DATA *m)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    Movie_ReleaseMF_Win(p);
    // A copy made for the reader is of no use to the next player.
    Movie_DeleteTempFile_Win(p);
    m->FrameImage.Pixels = nullptr;
    m->CurrentImage = nullptr;
    return -1;
}

// The reader on the path, or on a temporary copy of the file (one inside an archive is seen by
// no platform reader). The copy keeps the extension: the platform picks its reader by it.
// The disk file under the engine's byte stream, as a stream.
const STREAM_OPS &MFDiskOps()
{
    static const STREAM_OPS ops = {File_GetDiskFuncTable()->Tell,  File_GetDiskFuncTable()->Seek,
                                   File_GetDiskFuncTable()->Read,  File_GetDiskFuncTable()->AtEnd,
                                   File_GetDiskFuncTable()->IsIdle, File_GetDiskFuncTable()->Close};
    return ops;
}

// The file's reader and what it reads go together: the byte stream is cut from the file before
// the file closes, since a source may still read while it shuts down.
void ReleaseMFFile(MOVIE_PLATFORM_DATA *p)
{
    if (p->MfByteStream != nullptr) {
        p->MfByteStream->Detach();
        p->MfByteStream->Release();
    }
    p->MfByteStream = nullptr;
    if (p->MfFile != nullptr)
        File_Disk_Close(p->MfFile);
    p->MfFile = nullptr;
}

// A reader on the disk file at FilePath through the engine's byte stream, which keeps the name
// (the platform picks its source by the extension). A reader that did not come within the bound
// marks the open stuck: the source that may still read gets nothing more of the file.
bool MakeMFReader(MOVIE_PLATFORM_DATA *p)
{
    p->MfFile = File_Disk_Open(p->FilePath, 0, 1, 0);
    if (p->MfFile == nullptr)
        return false;
    const int64_t length = int64_t(File_Disk_GetSize(p->MfFile));
    p->MfByteStream = SoundConvert_CreateMFByteStream_Win(&MFDiskOps(), p->MfFile, length);
    IMFAttributes *attributes = nullptr;
    if (length <= 0 || p->MfByteStream == nullptr || FAILED(p->MfByteStream->StartReadThread()) ||
        FAILED(p->MfByteStream->QueryInterface(IID_IMFAttributes, reinterpret_cast<void **>(&attributes)))) {
        ReleaseMFFile(p);
        return false;
    }
    attributes->SetString(MF_BYTESTREAM_ORIGIN_NAME, p->FilePath);
    attributes->Release();
    const HRESULT made = MediaFoundation_ReaderFromByteStream_Win(p->MfByteStream, &p->SourceReader);
    if (made == kMediaFoundationStuck)
        p->PlatformStuck = 1;
    if (SUCCEEDED(made) && p->SourceReader != nullptr)
        return true;
    ReleaseCom(p->SourceReader);
    ReleaseMFFile(p);
    return false;
}

bool CreateMFReader(MOVIE_PLATFORM_DATA *p, const wchar_t *path, int async)
{
    if (MakeMFReader(p))
        return true;
    if (p->PlatformStuck)
        return false;
    // Plain reads even on a loading thread: the copy writes each piece as its read returns, and
    // an asynchronous read returns before its bytes are in.
    void *stream = File_Stream_Open(path, 0, 1, 0);
    if (stream == nullptr || Movie_CopyToTempFile_Win(p, path, stream, async) != 0)
        return false;
    if (MakeMFReader(p))
        return true;
    Movie_DeleteTempFile_Win(p);
    return false;
}

bool HasMFAudioStream(IMFSourceReader *reader)
{
    IMFMediaType *type = nullptr;
    const bool has = SUCCEEDED(reader->GetCurrentMediaType(DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM), &type));
    ReleaseCom(type);
    return has;
}

int LoadMFSoundTrack(const wchar_t *path, int async)
{
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.KeepFlag = 1;
    param.DecoderFlags = -65;  // Media Foundation's decoder alone
    param.AlternateOggReader = 1;
    param.DataType = 3;
    return LoadSoundFileWithParam(&param, path, 1, -1, 0, async);
}

bool WantMFPlanes(const MOVIE_HANDLE_DATA *m)
{
    return Movie_DrawsFromPlanes(m) != 0;
}

int ReadMFWantedFrame(MOVIE_HANDLE_DATA *m, int async)
{
    const bool planes = WantMFPlanes(m);
    return Movie_ReadMFFrame_Win(m, planes ? 0 : 1, planes ? 1 : 0, async);
}

// Copies the sample's planes, laid out as the decoder pads them, into YPlane and UVPlane. A
// pitch the decoder gives (0: none) decides the rows' pitch; else the layout is found by size.
bool CopyMFPlanes(MOVIE_PLATFORM_DATA *p, const uint8_t *data, DWORD length, uint32_t pitch)
{
    MOVIE_MF_PLANE_LAYOUT layout;
    if ((pitch != 0 ? MovieMF_PlaneLayoutForPitch(p->VideoWidth, p->VideoHeight, pitch, length, &layout)
                    : MovieMF_FindPlaneLayout(p->VideoWidth, p->VideoHeight, length, &layout)) == 0)
        return false;
    if (layout.YPitch == uint32_t(p->YPlanePitch)) {
        std::memcpy(p->YPlane, data, size_t(p->YPlanePitch) * p->VideoHeight);
    } else {
        for (int y = 0; y < p->YPlaneHeight; y++)
            std::memcpy(p->YPlane + size_t(y) * size_t(p->YPlanePitch), data + size_t(y) * layout.YPitch,
                        size_t(p->YPlaneWidth));
    }
    const uint8_t *u = data + size_t(layout.YPitch) * layout.YRows;
    const uint8_t *v = u + size_t(layout.UVPitch) * layout.UVRows;
    for (int y = 0; y < p->UVPlaneHeight; y++) {
        const uint8_t *uRow = u + size_t(y) * layout.UVPitch, *vRow = v + size_t(y) * layout.UVPitch;
        uint8_t *out = p->UVPlane + size_t(y) * size_t(p->UVPlanePitch);
        for (int x = 0; x < p->UVPlaneWidth; x++) {
            out[2 * x] = uRow[x];
            out[2 * x + 1] = vRow[x];
        }
    }
    return true;
}

// The row pitch the output type gives (its default stride), or 0.
uint32_t MFTypeStride(IMFSourceReader *reader)
{
    IMFMediaType *type = nullptr;
    UINT32 stride = 0;
    if (FAILED(reader->GetCurrentMediaType(kMFFirstVideo, &type)) || type == nullptr ||
        FAILED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) || int32_t(stride) <= 0)
        stride = 0;
    ReleaseCom(type);
    return stride;
}

// Locks a sample's buffer: a 2D buffer gives its rows' pitch (a bottom-up one is read as plain
// bytes); any other, the output type's stride when it has one. False when no lock succeeds.
bool LockMFBuffer(IMFSourceReader *reader, IMFMediaBuffer *buffer, IMF2DBuffer **twoD, BYTE **data, DWORD *length,
                  uint32_t *pitch)
{
    *pitch = 0;
    if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void **>(twoD))) && *twoD != nullptr) {
        LONG rowPitch = 0;
        if (SUCCEEDED((*twoD)->Lock2D(data, &rowPitch)) && *data != nullptr && rowPitch > 0 &&
            SUCCEEDED(buffer->GetCurrentLength(length))) {
            *pitch = uint32_t(rowPitch);
            return true;
        }
        if (*data != nullptr)
            (*twoD)->Unlock2D();
        ReleaseCom(*twoD);
    }
    *data = nullptr;
    DWORD maximum = 0;
    if (FAILED(buffer->Lock(data, &maximum, length)))
        return false;
    *pitch = MFTypeStride(reader);
    return true;
}

// Reads samples up to the wanted frame and copies the last one's planes: 0 or -1.
int ReadMFUpToWanted(MOVIE_PLATFORM_DATA *p)
{
    IMFSample *sample = nullptr;
    while (p->LastSampleFrame < p->WantedFrame) {
        ReleaseCom(sample);
        DWORD index = 0, flags = 0;
        LONGLONG stamp = 0;
        const HRESULT read = p->MfBoundReads
                                 ? MediaFoundation_ReadSample_Win(p->SourceReader, kMFFirstVideo, &flags, &stamp, &sample)
                                 : p->SourceReader->ReadSample(kMFFirstVideo, 0, &index, &flags, &stamp, &sample);
        if (read == kMediaFoundationStuck)
            p->PlatformStuck = 1;
        p->MfPositionSet = 0;
        if (FAILED(read) || (flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == nullptr) {
            ReleaseCom(sample);
            return -1;
        }
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)
            continue;
        p->LastSampleTime = stamp;
        p->LastSampleFrame = MovieMF_SampleFrame(stamp, p->FrameTime, p->FrameRateNum, p->FrameRateDen);
        if (p->LastSampleFrame < p->WantedFrame)
            continue;
        IMFMediaBuffer *buffer = nullptr;
        IMF2DBuffer *twoD = nullptr;
        BYTE *data = nullptr;
        DWORD length = 0;
        uint32_t pitch = 0;
        if (FAILED(sample->GetBufferByIndex(0, &buffer)) ||
            !LockMFBuffer(p->SourceReader, buffer, &twoD, &data, &length, &pitch)) {
            ReleaseCom(buffer);
            ReleaseCom(sample);
            return -1;
        }
        const bool copied = CopyMFPlanes(p, data, length, pitch);
        const bool unlocked = SUCCEEDED(twoD != nullptr ? twoD->Unlock2D() : buffer->Unlock());
        ReleaseCom(twoD);
        ReleaseCom(buffer);
        ReleaseCom(sample);
        return copied && unlocked ? 0 : -1;
    }
    ReleaseCom(sample);
    return 0;
}

void StopMFSound(MOVIE_PLATFORM_DATA *p)
{
    if (p->MfSoundHandle >= 0)
        StopSoundHandle(p->MfSoundHandle, 0);
}

// The sound track plays once even in a looping movie: a wrap seeks it again.
void PlayMFSound(MOVIE_PLATFORM_DATA *p)
{
    if (p->MfSoundHandle >= 0)
        PlaySoundHandle(p->MfSoundHandle, kMoviePlayBack, 0);
}

int64_t MFPlayTimeOfFrame(const MOVIE_PLATFORM_DATA *p, int32_t frame)
{
    return int64_t(UMulDiv64(uint64_t(frame) * p->FrameRateDen, 1000000, p->FrameRateNum));
}

// A due frame two ahead of the shown one is taken one at a time while the last change is
// recent, so that a late update does not skip a frame at once.
int32_t MFStepTowards(const MOVIE_HANDLE_DATA *m, const MOVIE_PLATFORM_DATA *p, int32_t step, int64_t now)
{
    const int64_t tenth = p->FrameTime / 10;
    if (step == 2 && tenth > 0 && (p->FrameTime / 100 + m->LastFrameChangeTime - now) / tenth < 2)
        return 1;
    return step;
}

}  // namespace

uint32_t MovieMF_DueFrame(int64_t playTime, uint32_t num, uint32_t den)
{
    if (playTime <= 0 || den == 0)
        return 0;
    const uint64_t r = uint64_t(num) * 65536 / den;
    return uint32_t(UMulDiv64(uint64_t(playTime), r, 65536000000ull));
}

int32_t MovieMF_SampleFrame(int64_t stamp, int64_t frameTime, uint32_t num, uint32_t den)
{
    // A stamp near the top of the 64-bit range would pass it with the quarter frame added.
    const int64_t quarter = frameTime / 4;
    const int64_t start = quarter > 0 && stamp > INT64_MAX - quarter ? INT64_MAX : stamp + quarter;
    if (start <= 0 || den == 0)
        return 0;
    const uint64_t r = uint64_t(num) * 4096 / den;
    return int32_t(uint32_t(UMulDiv64(uint64_t(start), r, kMFUnitsPerSecond * 4096)));
}

namespace {

// The paddings decoders are seen to use, the largest first: Y width and rows, then the halves'
// width and rows, each rounded up to the given multiple.
const uint32_t kMFPadding[5][4] = {{16, 32, 8, 16}, {16, 16, 8, 8}, {8, 8, 4, 4}, {4, 4, 2, 2}, {2, 2, 1, 1}};

uint64_t MFLayoutBytes(const MOVIE_MF_PLANE_LAYOUT &c)
{
    return uint64_t(c.YPitch) * c.YRows + 2 * uint64_t(c.UVPitch) * c.UVRows;
}

}  // namespace

int MovieMF_FindPlaneLayout(uint32_t width, uint32_t height, uint64_t length, MOVIE_MF_PLANE_LAYOUT *layout)
{
    const uint32_t w2 = width / 2, h2 = height / 2;
    for (int i = 0; i < 5; i++) {
        const uint32_t *a = kMFPadding[i];
        const MOVIE_MF_PLANE_LAYOUT c = {i + 1, AlignUpTo(width, a[0]), AlignUpTo(height, a[1]), AlignUpTo(w2, a[2]),
                                         AlignUpTo(h2, a[3])};
        if (MFLayoutBytes(c) <= length) {
            // A buffer that this guess leaves bytes of but that rows starting on four bytes
            // fill exactly (the platform's own layout: 66 pixels in rows of 68 and 36) is that.
            const MOVIE_MF_PLANE_LAYOUT rows4 = {6, AlignUpTo(width, 4), AlignUpTo(height, 2), AlignUpTo((width + 1) / 2, 4),
                                                 (height + 1) / 2};
            *layout = MFLayoutBytes(c) != length && MFLayoutBytes(rows4) == length ? rows4 : c;
            return layout->Candidate;
        }
    }
    return 0;
}

int MovieMF_PlaneLayoutForPitch(uint32_t width, uint32_t height, uint32_t pitch, uint64_t length,
                                MOVIE_MF_PLANE_LAYOUT *layout)
{
    if (pitch < width)
        return 0;
    const uint32_t h2 = height / 2;
    for (int i = 0; i < 5; i++) {
        const MOVIE_MF_PLANE_LAYOUT c = {i + 1, pitch, AlignUpTo(height, kMFPadding[i][1]), pitch / 2,
                                         AlignUpTo(h2, kMFPadding[i][3])};
        if (MFLayoutBytes(c) <= length) {
            *layout = c;
            return c.Candidate;
        }
    }
    return 0;
}

int MovieMF_SetupImages(MOVIE_HANDLE_DATA *m)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    const uint32_t w = p->VideoWidth, h = p->VideoHeight;
    // Sizes a frame image can describe: pitches and whole images within 31 bits.
    if (w == 0 || h == 0 || w > 0x10000000u || uint64_t(AlignUpTo(w * 4, 16)) * h > uint64_t(kBaseImageMaxBytes))
        return -1;
    const uint32_t pitch = AlignUpTo(w * 4, 16);
    p->YPlaneWidth = int32_t(w);
    p->YPlaneHeight = int32_t(h);
    p->YPlanePitch = int32_t(AlignUpTo(w, 16));
    p->UVPlaneWidth = int32_t(w / 2);
    p->UVPlaneHeight = int32_t(h / 2);
    p->UVPlanePitch = p->YPlanePitch;
    p->XrgbBuffer = static_cast<uint8_t *>(NM_CALLOC(size_t(pitch) * h));
    p->YPlane = static_cast<uint8_t *>(NM_CALLOC(size_t(p->YPlanePitch) * h));
    // At least one row of pairs: a picture one pixel wide or high still reads its edge pair.
    p->UVPlane = static_cast<uint8_t *>(NM_CALLOC(size_t(p->UVPlanePitch) * (h / 2 > 0 ? h / 2 : 1)));
    if (p->XrgbBuffer == nullptr || p->YPlane == nullptr || p->UVPlane == nullptr)
        return -1;
    std::memset(&m->FrameImage, 0, sizeof m->FrameImage);
    InitColorFormatX8R8G8B8(&m->FrameImage.Format);
    m->FrameImage.Width = int32_t(w);
    m->FrameImage.Height = int32_t(h);
    m->FrameImage.Pitch = int32_t(pitch);
    m->FrameImage.Pixels = p->XrgbBuffer;
    m->FrameImageBorrowed = 1;
    m->CurrentImage = &m->FrameImage;
    return 0;
}

namespace {

// Every pixel of the planes into the frame image through colour(y, u, v, out): an odd last
// column or row has no pair of its own and takes the one beside it, never one past the plane.
template <class Colour> void MFPlanesPerPixel(MOVIE_HANDLE_DATA *m, Colour colour)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    const int lastPair = p->UVPlaneWidth > 0 ? p->UVPlaneWidth - 1 : 0;
    const int lastRow = p->UVPlaneHeight > 0 ? p->UVPlaneHeight - 1 : 0;
    for (int y = 0; y < p->YPlaneHeight; y++) {
        const uint8_t *luma = p->YPlane + size_t(y) * size_t(p->YPlanePitch);
        const uint8_t *uv = p->UVPlane + size_t(y / 2 < lastRow ? y / 2 : lastRow) * size_t(p->UVPlanePitch);
        uint8_t *out = p->XrgbBuffer + size_t(y) * size_t(m->FrameImage.Pitch);
        for (int x = 0; x < p->YPlaneWidth; x++) {
            const int pair = x / 2 < lastPair ? x / 2 : lastPair;
            colour(luma[x], uv[2 * pair], uv[2 * pair + 1], out + 4 * x);
            out[4 * x + 3] = 255;
        }
    }
}

}  // namespace

void MovieMF_PlanesToXrgb(MOVIE_HANDLE_DATA *m)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    const int width = p->YPlaneWidth, height = p->YPlaneHeight;
    if (p->FullRange) {
        // A type that says its values run 0 to 255 (a JPEG picture's): the base-image module's
        // full-range BT.601 terms in 17.15 fixed point.
        MFPlanesPerPixel(m, [](int y, int u, int v, uint8_t *out) {
            auto clip = [](int t) { return uint8_t(t < 0 ? 0 : t > 255 * 32768 ? 255 : t >> 15); };
            const int yy = y * 32768, uu = u - 128, vv = v - 128;
            out[0] = clip(yy + 58064 * uu);
            out[1] = clip(yy - 11272 * uu - 23396 * vv);
            out[2] = clip(yy + 45940 * vv);
        });
        return;
    }
    if (p->UVPlaneWidth * 2 == width && p->UVPlaneHeight * 2 == height) {
        // Exact 4:2:0 is the Theora player's layout too: its fixed-point conversion serves both.
        THEORA_FRAME_STOCK planes = {1, 0, p->YPlane, p->UVPlane, width, height, p->YPlanePitch,
                                     p->UVPlaneWidth, p->UVPlaneHeight, p->UVPlanePitch};
        TheoraMovie_ConvertStock(&planes, &m->FrameImage);
        return;
    }
    MFPlanesPerPixel(m, [](int y, int u, int v, uint8_t *out) {
        auto channel = [](float value) {
            const int c = int(value);
            return uint8_t(c < 0 ? 0 : c > 255 ? 255 : c);
        };
        const float yy = 1.164f * float(y - 16), uu = float(u - 128), vv = float(v - 128);
        out[0] = channel(yy + 2.018f * uu);
        out[1] = channel(yy - 0.391f * uu - 0.813f * vv);
        out[2] = channel(yy + 1.596f * vv);
    });
}

void Movie_ReleaseMF_Win(MOVIE_PLATFORM_DATA *p)
{
    const bool held = p->SourceReader != nullptr;
    // Under Wine a reader released while its source still carries out a new position has
    // crashed in the source's shut-down: one read lets the seek end.
    if (held && p->MfPositionSet) {
        DWORD index = 0, flags = 0;
        LONGLONG stamp = 0;
        IMFSample *sample = nullptr;
        p->SourceReader->ReadSample(kMFFirstVideo, 0, &index, &flags, &stamp, &sample);
        ReleaseCom(sample);
    }
    p->MfPositionSet = 0;
    ReleaseCom(p->SourceReader);
    ReleaseMFFile(p);
    ReleaseCom(p->ReaderMediaType);
    ReleaseCom(p->OutputMediaType);
    FreeMFBuffer(p->XrgbBuffer);
    FreeMFBuffer(p->YPlane);
    FreeMFBuffer(p->UVPlane);
    if (held)
        MediaFoundation_Drop_Win();
}

int Movie_OpenMF_Win(MOVIE_HANDLE_DATA *m, const wchar_t *path, int *width, int *height, int noSound, int async)
{
    WinApi_EnsureLoaded();
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    m->FrameImage.Pixels = nullptr;
    p->LastSampleTime = -1;
    p->LastSampleFrame = -1;
    if (!MovieMFEntriesPresent())
        return -1;
    if (MediaFoundation_Start_Win() != 0) {
        Log_AddUtf16(L"MFStartup Error\n");
        return -1;
    }
    Movie_SetFilePath_Win(p, path);
    if (!CreateMFReader(p, path, async))
        return FailMFOpen(m);
    MediaFoundation_Hold_Win();
    if (p->SourceReader->GetCurrentMediaType(kMFFirstVideo, &p->ReaderMediaType) != S_OK ||
        !GetMFPair(p->ReaderMediaType, MF_MT_FRAME_SIZE, &p->VideoWidth, &p->VideoHeight) ||
        !GetMFPair(p->ReaderMediaType, MF_MT_FRAME_RATE, &p->FrameRateNum, &p->FrameRateDen))
        return FailMFOpen(m);
    // Studio range unless the type says its values run 0 to 255.
    UINT32 range = 0;
    p->FullRange = SUCCEEDED(p->ReaderMediaType->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &range)) &&
                   range == UINT32(MFNominalRange_0_255);
    // A type without a pixel aspect has square pixels, the platform's documented default.
    if (!GetMFPair(p->ReaderMediaType, MF_MT_PIXEL_ASPECT_RATIO, &p->PixelAspectNum, &p->PixelAspectDen))
        p->PixelAspectNum = p->PixelAspectDen = 1;
    PROPVARIANT duration;
    std::memset(&duration, 0, sizeof duration);
    if (p->SourceReader->GetPresentationAttribute(DWORD(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION, &duration) !=
            S_OK ||
        duration.vt != VT_UI8)
        return FailMFOpen(m);
    p->Duration = int64_t(duration.uhVal.QuadPart);
    p->StopTime = p->Duration;
    // Every division of the clock and of the frame numbering is by the rate's terms, and a
    // movie of no frames has no frame to show: such a source is refused.
    if (p->FrameRateNum == 0 || p->FrameRateDen == 0 || p->Duration <= 0)
        return FailMFOpen(m);
    const uint64_t count =
        UMulDiv64(uint64_t(p->Duration), p->FrameRateNum, uint64_t(p->FrameRateDen) * kMFUnitsPerSecond);
    p->MfFrameCount = int32_t(uint32_t(count));
    if (p->MfFrameCount <= 0 || !SetMFOutputType(p))
        return FailMFOpen(m);
    p->FrameTime = int64_t(uint64_t(p->FrameRateDen) * kMFUnitsPerSecond / p->FrameRateNum);
    p->MfSpeed = 1.0;
    if (MovieMF_SetupImages(m) != 0)
        return FailMFOpen(m);
    if (width != nullptr)
        *width = int(p->VideoWidth);
    if (height != nullptr)
        *height = int(p->VideoHeight);
    p->XrgbReady = 0;
    p->PlanesReady = 0;
    // The first frame is the first data the decoder sees: a stuck read fails the open.
    p->MfBoundReads = 1;
    ReadMFWantedFrame(m, async);
    p->MfBoundReads = 0;
    if (p->PlatformStuck)
        return FailMFOpen(m);
    // A movie without a sound track asks the sound loader for nothing (its failure is logged).
    p->MfSoundHandle = noSound || !HasMFAudioStream(p->SourceReader) ? -1 : LoadMFSoundTrack(p->FilePath, async);
    return 0;
}

int Movie_ReadMFFrame_Win(MOVIE_HANDLE_DATA *m, int wantXrgb, int wantPlanes, int async)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    if (!(wantPlanes && !p->PlanesReady) && !(wantXrgb && !p->XrgbReady))
        return 0;
    if (ReadMFUpToWanted(p) != 0)
        return -1;
    if (wantPlanes && GetShaderModelVersion() >= 200) {
        if (Movie_PlaneGraph(&m->YGraph, 1, p->YPlaneWidth, p->YPlaneHeight, async) != -1)
            Movie_BlitPlaneToGraph(m->YGraph, 1, p->YPlaneWidth, p->YPlaneHeight, p->YPlanePitch, p->YPlane, 1, async);
        if (Movie_PlaneGraph(&m->UVGraph, 2, p->UVPlaneWidth, p->UVPlaneHeight, async) != -1)
            Movie_BlitPlaneToGraph(m->UVGraph, 2, p->UVPlaneWidth, p->UVPlaneHeight, p->UVPlanePitch, p->UVPlane, 1,
                                   async);
        p->PlanesReady = 1;
    }
    if (wantXrgb && !p->XrgbReady) {
        MovieMF_PlanesToXrgb(m);
        p->XrgbReady = 1;
    }
    return 0;
}

int Movie_PauseMF_Win(MOVIE_HANDLE_DATA *m)
{
    StopMFSound(MoviePlatform(m));
    Movie_Update(m->Header.Handle, 0);
    return 0;
}

int Movie_PlayMF_Win(MOVIE_HANDLE_DATA *m)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    ReadMFWantedFrame(m, 0);
    PlayMFSound(p);
    p->MfClockBase = GetMicroCount();
    p->MfPlayTime = MFPlayTimeOfFrame(p, p->WantedFrame);
    return 0;
}

int Movie_SeekToFrame_Win(MOVIE_HANDLE_DATA *m, int frame)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    if (p == nullptr || p->SourceReader == nullptr || frame < 0 || frame >= p->MfFrameCount)
        return -1;
    PROPVARIANT position;
    std::memset(&position, 0, sizeof position);
    position.vt = VT_I8;
    position.hVal.QuadPart = LONGLONG(UMulDiv64(uint64_t(frame) * p->FrameRateDen, kMFUnitsPerSecond, p->FrameRateNum));
    if (FAILED(p->SourceReader->SetCurrentPosition(GUID_NULL, position)))
        return -1;
    p->MfPositionSet = 1;
    p->WantedFrame = frame;
    p->LastSampleTime = -1;
    p->LastSampleFrame = -1;
    p->MfPlayTime = MFPlayTimeOfFrame(p, frame);
    p->XrgbReady = 0;
    p->PlanesReady = 0;
    if (m->Playing)
        StopMFSound(p);
    if (p->MfSoundHandle >= 0)
        SetSoundHandleCurrentTime(int(p->MfPlayTime / 1000), p->MfSoundHandle);
    if (m->Playing)
        PlayMFSound(p);
    return 0;
}

int Movie_UpdateMF_Win(MOVIE_HANDLE_DATA *m)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    if (m->Paused) {
        ReadMFWantedFrame(m, 0);
    } else {
        const int64_t now = GetMicroCount();
        int64_t elapsed = now - p->MfClockBase;
        if (elapsed > 0 && (p->MfSpeed < 0.999999999 || p->MfSpeed > 1.0000000001)) {
            // The speed in 16.16 fixed point, truncated as the Theora clock takes it.
            const double scaled = p->MfSpeed * 65536.0;
            const bool usable = scaled >= 1.0 && scaled < 2147483648.0;
            elapsed = usable ? int64_t(UMulDiv64(uint64_t(elapsed), uint64_t(scaled), 65536)) : 0;
        }
        p->MfPlayTime += elapsed;
        p->MfClockBase = now;
        const bool loop = (m->PlayType & kMoviePlayLoopBit) != 0;
        int64_t due = MovieMF_DueFrame(p->MfPlayTime, p->FrameRateNum, p->FrameRateDen);
        if (due >= p->MfFrameCount)
            due = loop ? due % p->MfFrameCount : p->MfFrameCount - 1;
        if (due < p->WantedFrame) {
            Movie_SeekToFrame_Win(m, int(due));
            m->LastFrameChangeTime = now;
        } else if (due > p->WantedFrame) {
            p->WantedFrame += MFStepTowards(m, p, int32_t(due - p->WantedFrame), now);
            if (p->LastSampleFrame < p->WantedFrame) {
                p->XrgbReady = 0;
                p->PlanesReady = 0;
                ReadMFWantedFrame(m, 0);
            }
            m->LastFrameChangeTime = now;
        } else if (due >= p->MfFrameCount - 1 && !loop &&
                   (p->MfSoundHandle == -1 || CheckSoundHandlePlaying(p->MfSoundHandle) != 1)) {
            m->Playing = 0;
            m->Paused = 1;
        }
    }
    if (m->UpdateCallback != nullptr)
        m->UpdateCallback(m, m->UpdateCallbackData);
    return 0;
}

}  // namespace Nimbal
