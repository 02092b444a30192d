// Music: one current piece of background music. A music file is read into a Music handle and
// played through the system's MIDI sequencer; a file the sequencer refuses (an MP3, say) plays
// from the same image as a stream Sound handle instead, which then is the current music.
// Main thread only; the sequencer's notifications arrive through the window procedure.
#include "NmSound.h"

#include <cstring>

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSoundPlatform.h"
#include "NmSystem.h"

namespace Nimbal {

// Current is 0 when no background music is set; CurrentKind 0 means Current is a Music handle, 1
// means it is the stream Sound handle of the fallback. MciMusic is the handle the sequencer last
// started, cleared when that handle is terminated.
MUSIC_STATE MusicState;

namespace {

// Size in wide characters of each full-path buffer; File_MakeFullPathW is passed it in bytes, as
// kFullPathUnits * sizeof(wchar_t).
constexpr int kFullPathUnits = 2048;

HANDLE_TYPE_BLOCK &MusicTypeBlock()
{
    return HandleTypeTable[HANDLE_TYPE_MUSIC];
}

MUSIC_HANDLE_DATA *MusicRecord(int handle)
{
    return reinterpret_cast<MUSIC_HANDLE_DATA *>(Handle_Lookup(MusicTypeBlock(), handle));
}

struct MUSIC_LOAD_ARGS
{
    int Handle;
    const wchar_t *Path;
};

// Packs the handle, then the path; Music_LoadFileJob reads them back in that same order, so the
// two must change together.
int PackMusicLoad(void *buffer, int *offset, const void *args)
{
    const auto *a = static_cast<const MUSIC_LOAD_ARGS *>(args);
    ASyncParam_PutInt(buffer, offset, a->Handle);
    ASyncParam_PutString(buffer, offset, a->Path);
    return 0;
}

// The record for a public call, once the handle's pending load has ended.
MUSIC_HANDLE_DATA *CheckedRecord(int handle)
{
    return reinterpret_cast<MUSIC_HANDLE_DATA *>(Handle_LookupLoaded(MusicTypeBlock(), handle));
}

void DeleteHandle(int handle)
{
    // Both 0 and -1 stand for no handle here, so neither is passed to Handle_Delete.
    if (handle != 0 && handle != -1)
        Handle_Delete(handle, 0, 0);
}

// The stop and the play state of a record at hand, without waiting: the delete callback runs
// them on a handle that the deletion already holds.
int StopRecord(MUSIC_HANDLE_DATA *music)
{
    MUSIC_STATE &m = MusicState;
    // With a fallback sound current, stopping deletes that sound and clears Current, whatever
    // record was passed, and returns before the sequencer or the record's Playing flag is touched.
    if (m.Current != 0 && m.CurrentKind == 1) {
        const int sound = m.Current;
        m.Current = 0;
        StopSoundHandle(sound, 0);
        Handle_Delete(sound, 0, 0);
        return 0;
    }
    m.LoopFlag = 0;
    Music_Stop_Win(music);
    // Clearing Playing takes the record out of Music_ProcessAll's per-frame processing.
    music->Playing = 0;
    return 0;
}

int RecordPlaying(MUSIC_HANDLE_DATA *music)
{
    MUSIC_STATE &m = MusicState;
    // Routed like StopRecord: while a fallback sound is current, its state is reported for any
    // record passed.
    if (m.Current != 0 && m.CurrentKind == 1)
        return CheckSoundHandlePlaying(m.Current);
    return Music_IsPlaying_Win(music);
}

}  // namespace

// ---- Handles -------------------------------------------------------------------------------

int Music_InitHandle(HANDLE_HEADER *data)
{
    reinterpret_cast<MUSIC_HANDLE_DATA *>(data)->Volume = 255;
    return 0;
}

int Music_TerminateHandle(HANDLE_HEADER *data)
{
    auto *music = reinterpret_cast<MUSIC_HANDLE_DATA *>(data);
    // Only a result of exactly 1 counts as playing; an error result skips the stop.
    if (RecordPlaying(music) == 1)
        StopRecord(music);
    const int result = Music_TerminateHandle_Win(music);
    if (music->Image != nullptr) {
        // The image is zeroed, freed and its pointer cleared, so a later free on this record does
        // nothing twice.
        std::memset(music->Image, 0, size_t(music->ImageSize));
        NM_FREE(music->Image);
        music->Image = nullptr;
    }
    // Keeps MciMusic from naming a deleted handle, which PlayMusicHandle would otherwise try to
    // stop.
    if (MusicState.MciMusic == data->Handle)
        MusicState.MciMusic = 0;
    // Any nonzero result of the platform terminate becomes -1.
    return result == 0 ? 0 : -1;
}

// ---- Loading -------------------------------------------------------------------------------

int LoadMusicFileWithParam(const wchar_t *path, int async)
{
    if (!SoundState.Initialized || !Sound_IsSystemReady_Win())
        return -1;
    if (ASyncLoad_IsMainThread())
        Window_WaitWhileInactive();
    const int handle = Handle_Create(HANDLE_TYPE_MUSIC, 0, -1);
    if (handle == -1)
        return -1;
    int result;
    if (async) {
        // The path is made full on the calling thread before queueing, and the buffer is freed
        // right after in every outcome; a failed allocation, path resolution or queueing all give
        // -1.
        auto *full = static_cast<wchar_t *>(NM_ALLOC(kFullPathUnits * sizeof(wchar_t)));
        const MUSIC_LOAD_ARGS args = {handle, full};
        result = full != nullptr && File_MakeFullPathW(path, full, kFullPathUnits * sizeof(wchar_t), nullptr) == 0 &&
                         Sound_QueueLoad(HANDLE_TYPE_MUSIC, handle, Music_LoadFileJob, PackMusicLoad, &args)
                     ? 0
                     : -1;
        NM_FREE(full);
    } else {
        result = Music_LoadFileToHandle(handle, path, 0);
    }
    // On any failure the new handle is deleted, so the caller gets -1 and no half-loaded handle
    // remains.
    if (result != 0) {
        Handle_Delete(handle, 0, 0);
        return -1;
    }
    return handle;
}

void Music_LoadFileJob(ASYNC_REQUEST *request)
{
    int offset = 0;
    const int handle = ASyncParam_GetInt(request->Params, &offset);
    const wchar_t *path = ASyncParam_GetString(request->Params, &offset);
    // Runs on the loader thread (loaderThread 1), then hands the result to Sound_EndQueuedLoad to
    // finish the handle's pending load.
    const int result = Music_LoadFileToHandle(handle, path, 1);
    Sound_EndQueuedLoad(HANDLE_TYPE_MUSIC, handle, result, 1);
}

int Music_LoadFileToHandle(int handle, const wchar_t *path, int loaderThread)
{
    void *stream = File_Stream_Open(path, 0, 1, 0);
    if (stream == nullptr) {
        Log_FormatUtf16(L"Music File Open Error : %s", path);
        return -1;
    }
    void *image = nullptr;
    int64_t size = 0;
    // The stream is closed whether or not the read worked; the image is freed after loading
    // because Music_LoadFromImage keeps its own copy.
    const bool read = Sound_ReadWholeStream(File_GetFileStreamOps(), stream, &image, &size) == 0;
    File_GetFileStreamOps()->Close(stream);
    if (!read) {
        Log_FormatUtf16(L"Music File Memory Alloc Error : %s", path);
        return -1;
    }
    const int result = Music_LoadFromImage(handle, image, size, loaderThread);
    NM_FREE(image);
    return result;
}

int Music_LoadFromImage(int handle, const void *image, int64_t size, int)
{
    MUSIC_HANDLE_DATA *music = MusicRecord(handle);
    if (music == nullptr)
        return -1;
    // At least one byte is allocated, so a size of 0 still gets a block and copies 0 bytes.
    void *copy = NM_ALLOC(uint64_t(size > 0 ? size : 1));
    if (copy == nullptr) {
        Log_AddUtf16(L"ミュージックデータを一時的に保存しておくメモリ領域の確保に失敗しました\n");
        return -1;
    }
    std::memcpy(copy, image, size_t(size));
    // The old image is replaced before the segment load; if that load fails the new copy stays in
    // the record and -1 is returned with Playing unchanged.
    NM_FREE(music->Image);
    music->Image = copy;
    music->ImageSize = size;
    if (Music_LoadSegment_Win(music) != 0)
        return -1;
    music->Playing = 0;
    return 0;
}

// ---- Playing -------------------------------------------------------------------------------

int PlayMusicFile(const char *path, int playType)
{
    if (AnyNull(path))
        return -1;
    NARROW_TO_WIDE wide;
    if (NarrowToWide_Begin(&wide, path) == nullptr)
        return -1;
    // The wide text is released by NarrowToWide_End only after the wide call has returned.
    const int result = PlayMusicFileW(wide.Text, playType);
    NarrowToWide_End(&wide);
    return result;
}

int PlayMusicFileW(const wchar_t *path, int playType)
{
    if (AnyNull(path))
        return -1;
    MUSIC_STATE &m = MusicState;
    if (m.Current != 0) {
        const int old = m.Current;
        // Current is cleared before the deletion so the delete callback's RecordPlaying and
        // StopRecord look at the record, not at Current.
        m.Current = 0;
        DeleteHandle(old);
    }
    const int music = LoadMusicFileWithParam(path, 0);
    if (music == -1)
        return -1;
    // Set as current before playing, so PlayMusicHandle sees isCurrent and a normal play waits on
    // CheckCurrentMusicPlaying.
    m.Current = music;
    m.CurrentKind = 0;
    if (PlayMusicHandle(music, playType) == 0)
        return 0;

    // Neither the sequencer nor its fallback took the image: load the file as a sound.
    m.Current = 0;
    DeleteHandle(music);
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.DataType = 2;
    const int sound = Sound_CreateHandle(param.Is3D, param.KeepFlag, 0);
    if (sound == -1)
        return -1;
    auto *full = static_cast<wchar_t *>(NM_ALLOC(kFullPathUnits * sizeof(wchar_t)));
    const bool loaded = full != nullptr &&
                        File_MakeFullPathW(path, full, kFullPathUnits * sizeof(wchar_t), nullptr) == 0 &&
                        Sound_LoadFileToHandle(&param, sound, full, 1, -1, 0) == 0;
    NM_FREE(full);
    if (!loaded) {
        Handle_Delete(sound, 0, 0);
        return -1;
    }
    m.Current = sound;
    m.CurrentKind = 1;
    // A failed start clears Current and deletes the sound, leaving no current music.
    if (PlaySoundHandle(sound, playType, 1) != 0) {
        m.Current = 0;
        Handle_Delete(sound, 0, 0);
        return -1;
    }
    return 0;
}

int PlayMusicHandle(int handle, int playType)
{
    MUSIC_STATE &m = MusicState;
    if (!Sound_IsSystemReady_Win())
        return -1;
    // Taken before any wait; it decides how the blocking loop below checks progress and which stop
    // it calls.
    const bool isCurrent = m.Current == handle && m.CurrentKind == 0;
    if (ASyncLoad_IsMainThread())
        Window_WaitWhileInactive();
    MUSIC_HANDLE_DATA *music = CheckedRecord(handle);
    if (music == nullptr)
        return -1;
    // One sequencer piece at a time: a different handle the sequencer last started is stopped
    // first, if its record still exists.
    if (m.MciMusic != 0 && m.MciMusic != handle && MusicRecord(m.MciMusic) != nullptr)
        StopMusicHandle(m.MciMusic);
    // A negative result fails; 0 and positive results both go on.
    const int played = Music_Play_Win(music, playType);
    if (played < 0)
        return -1;
    // The fallback plays a sound handle and may have deleted this handle: the sequencer's state
    // changes only when the sequencer really plays.
    if (played == 0) {
        m.MciPlaying = 1;
        m.MciMusic = handle;
        m.LoopFlag = playType == NM_PLAYTYPE_LOOP;
        if (MUSIC_HANDLE_DATA *still = MusicRecord(handle))
            still->Playing = 1;
    }
    // Only NM_PLAYTYPE_NORMAL blocks here; every other play type returns at once.
    if (playType != NM_PLAYTYPE_NORMAL)
        return 0;
    // Pumps messages every 1 ms until pumping returns nonzero or play ends; a non-current handle
    // that stops is stopped and returns from inside the loop.
    while (System_PumpMessages() == 0) {
        if (isCurrent) {
            if (m.Current == 0 || CheckCurrentMusicPlaying() == 0)
                break;
        } else if (CheckMusicHandlePlaying(handle) != 1) {
            StopMusicHandle(handle);
            return 0;
        }
        Thread_SleepMs(1);
    }
    // StopCurrentMusic also deletes the current handle, so after a blocking play of current music
    // that handle is gone.
    if (isCurrent)
        StopCurrentMusic();
    else
        StopMusicHandle(handle);
    return 0;
}

int StopMusicHandle(int handle)
{
    MUSIC_HANDLE_DATA *music = CheckedRecord(handle);
    return music != nullptr ? StopRecord(music) : -1;
}

int StopCurrentMusic()
{
    MUSIC_STATE &m = MusicState;
    if (m.Current == 0)
        return 0;
    const int current = m.Current;
    // A fallback sound is stopped, then deleted below; a Music handle goes through StopMusicHandle
    // first. Current is cleared before DeleteHandle in both cases.
    if (m.CurrentKind == 1) {
        StopSoundHandle(current, 0);
        m.Current = 0;
    } else {
        StopMusicHandle(current);
    }
    m.Current = 0;
    DeleteHandle(current);
    return 0;
}

int CheckCurrentMusicPlaying()
{
    MUSIC_STATE &m = MusicState;
    if (m.Current == 0)
        return 0;
    // -1 comes back when the Music record cannot be found.
    return m.CurrentKind == 1 ? CheckSoundHandlePlaying(m.Current) : CheckMusicHandlePlaying(m.Current);
}

int CheckMusicHandlePlaying(int handle)
{
    MUSIC_HANDLE_DATA *music = CheckedRecord(handle);
    return music != nullptr ? RecordPlaying(music) : -1;
}

int Music_ProcessAll()
{
    HANDLE_TYPE_BLOCK &block = MusicTypeBlock();
    // Before the music handle type is set up there are no records, and 0 is returned.
    if (!block.Initialised)
        return 0;
    int result = 0;
    // Processes each live record with Playing set; any failure makes the result -1, but the
    // remaining records are still processed.
    for (HANDLE_LINK *node = block.LiveHead.Next; node != nullptr && node->Next != nullptr; node = node->Next) {
        auto *music = static_cast<MUSIC_HANDLE_DATA *>(node->Data);
        if (music != nullptr && music->Playing && Music_Process_Win(music) != 0)
            result = -1;
    }
    return result;
}

}  // namespace Nimbal
