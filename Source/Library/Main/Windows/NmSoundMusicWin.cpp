// Music through the system's MCI sequencer: the image is written to a temporary file the
// sequencer opens, and every end-of-play notification plays it again while it loops. A file
// the sequencer refuses plays as a stream Sound handle.
#include "NmSound.h"

#include <windows.h>
#include <mmsystem.h>

#include "NmFile.h"
#include "NmLog.h"
#include "NmFilePlatform.h"
#include "NmSystem.h"
#include "NmWinAPI.h"
#include "NmWindow.h"

namespace Nimbal {

namespace {

// Deletes the file named in TempPath, if there is one, then empties the path and clears
// TempFileExists; a second call finds an empty path and deletes nothing.
void DeleteTemporaryFile()
{
    MUSIC_STATE &m = MusicState;
    if (m.TempPath[0] != 0)
        DeleteFileW_Compat(m.TempPath);
    m.TempPath[0] = 0;
    m.TempFileExists = 0;
}

// Closes the MCI device whose id is in MusicState.MciDevice.
void CloseDevice()
{
    MCI_GENERIC_PARMS close = {};
    WinApi.mciSendCommandW(MusicState.MciDevice, MCI_CLOSE, 0, reinterpret_cast<DWORD_PTR>(&close));
}

// Plays the open sequencer from position 0 with MCI_NOTIFY, so the main window is told when play
// ends. Returns 0 on success and -1 on any MCI error.
int PlayFromStart()
{
    MCI_PLAY_PARMS play = {};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(GetMainWindowHwnd());
    play.dwFrom = 0;
    return WinApi.mciSendCommandW(MusicState.MciDevice, MCI_PLAY, MCI_NOTIFY | MCI_FROM,
                                  reinterpret_cast<DWORD_PTR>(&play)) == 0
               ? 0
               : -1;
}

// The image as a stream sound, which becomes the current music.
int PlayAsSound(MUSIC_HANDLE_DATA *music, int playType)
{
    MUSIC_STATE &m = MusicState;
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.DataType = 2;
    const int sound =
        LoadSoundFromMemImageWithParam(&param, 1, -1, music->Image, music->ImageSize, 1, -1, 0, 0);
    // A load failure leaves no current music, and any previous handle is left in place.
    if (sound == -1) {
        m.Current = 0;
        return -1;
    }
    ChangeSoundHandleVolume(music->Volume, sound);
    // Current is cleared before the previous handle is deleted, so no state refers to it while it
    // goes, and it is set to the new sound only afterwards.
    const int previous = m.Current;
    m.Current = 0;
    if (previous != 0)
        Handle_Delete(previous, 0, 0);
    m.Current = sound;
    m.CurrentKind = 1;
    // A sound that cannot start is no music: it goes, and the caller hears of it.
    if (PlaySoundHandle(sound, playType, 1) != 0) {
        m.Current = 0;
        Handle_Delete(sound, 0, 0);
        return -1;
    }
    return 1;
}

}  // namespace

// Returns 0 when the sequencer plays the temporary file, 1 when the image plays as a stream sound,
// and -1 on failure.
int Music_Play_Win(MUSIC_HANDLE_DATA *music, int playType)
{
    MUSIC_STATE &m = MusicState;
    WinApi_EnsureLoaded();
    // Any earlier temporary file is removed first, so each play writes a fresh one.
    DeleteTemporaryFile();
    void *file = File_CreateTempFile_Win(m.TempPath, sizeof m.TempPath, nullptr);
    if (file == nullptr) {
        m.TempPath[0] = 0;
        return -1;
    }
    DWORD written = 0;
    WriteFile(static_cast<HANDLE>(file), music->Image, DWORD(music->ImageSize), &written, nullptr);
    CloseHandle(static_cast<HANDLE>(file));

    MCI_OPEN_PARMSW open = {};
    open.lpstrDeviceType = L"sequencer";
    open.lpstrElementName = m.TempPath;
    // A file the sequencer cannot open is deleted, and the result of PlayAsSound is passed on.
    if (WinApi.mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) !=
        0) {
        DeleteTemporaryFile();
        return PlayAsSound(music, playType);
    }
    m.MciDevice = open.wDeviceID;
    MCI_STATUS_PARMS status = {};
    status.dwItem = MCI_SEQ_STATUS_PORT;
    if (WinApi.mciSendCommandW(m.MciDevice, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)) != 0) {
        CloseDevice();
        Log_AddUtf16(L"ＭＩＤＩ演奏開始処理でエラーが起きました１\n");
    } else if (LOWORD(status.dwReturn) != LOWORD(MIDI_MAPPER)) {
        CloseDevice();
        Log_AddUtf16(L"ＭＩＤＩ演奏開始処理でエラーが起きました２\n");
    } else if (PlayFromStart() == 0) {
        // Only a successful start marks the file as existing, which Music_Stop_Win checks before
        // deleting it.
        m.TempFileExists = 1;
        return 0;
    } else {
        CloseDevice();
        Log_AddUtf16(L"ＭＩＤＩ演奏に失敗しました\n");
    }
    DeleteTemporaryFile();
    return -1;
}

int Music_Stop_Win(MUSIC_HANDLE_DATA *)
{
    MUSIC_STATE &m = MusicState;
    // With LoopFlag clear and MciPlaying set, this closes the device; with LoopFlag set, it plays
    // again from the start.
    Music_OnMciNotify_Win();
    // Gives queued window messages five rounds to be handled before the temporary file is deleted.
    for (int i = 0; i < 5; i++)
        System_PumpMessages();
    if (m.TempFileExists)
        DeleteTemporaryFile();
    return 0;
}

int Music_OnMciNotify_Win()
{
    MUSIC_STATE &m = MusicState;
    if (m.LoopFlag) {
        PlayFromStart();
        m.MciPlaying = 1;
    } else if (m.MciPlaying) {
        CloseDevice();
        m.MciPlaying = 0;
    }
    return 0;
}

int Music_IsPlaying_Win(MUSIC_HANDLE_DATA *)
{
    return MusicState.MciPlaying;
}

// The MCI path needs no per-frame work, segment loading or handle teardown, so these calls only
// report success.
int Music_Process_Win(MUSIC_HANDLE_DATA *)
{
    return 0;
}

int Music_LoadSegment_Win(MUSIC_HANDLE_DATA *)
{
    return 0;
}

int Music_TerminateHandle_Win(MUSIC_HANDLE_DATA *)
{
    return 0;
}

}  // namespace Nimbal
