// The music front end on the device-less test output: an MP3 the sequencer refuses plays as a
// looping stream Sound handle whose output is the decoder's own PCM again and again; a new
// music replaces the old; stopping deletes the handle; a MIDI file leaves no temporary file.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Nimbal.h"
#include "NmFile.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// Lists the name of every entry in the temporary folder, "." and ".." included, in the order
// FindFirstFileW and FindNextFileW give them. GetTempPathW ends its path with a backslash, so
// appending "*" matches the whole folder. A folder that cannot be listed gives an empty vector,
// and two such listings still compare equal.
std::vector<std::wstring> TempFiles()
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((std::wstring(folder) + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do
            names.push_back(found.cFileName);
        while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return names;
}

// A format-0 MIDI file: one note on and off.
Bytes Midi()
{
    // Delta 0, note on for key 60, then 0x60 ticks later note off, then the end-of-track meta
    // event. With the header's division of 96, the note lasts 96 ticks.
    const Bytes track = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    // The header has a length of 6, format 0, one track and a division of 96. Only the last byte
    // of the track length is filled in, so this layout holds only for a track under 256 bytes;
    // this one is 12.
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    for (uint8_t b : track)
        out.push_back(b);
    return out;
}

class NmSoundMusic : public ::testing::Test
{
protected:
    NimbalTest::TestOutputScope Output{2, 44100, 16, 16, false};

    // Mixes whole 441-frame blocks (10 ms at 44100 Hz) and runs the stream and music services
    // after each one, as the sound thread would. The last block can overshoot, so the result is
    // cut to frames stereo pairs. For example, 1000 frames mixes three blocks (1323 frames) and
    // keeps 2000 samples.
    std::vector<int16_t> Play(int frames)
    {
        std::vector<int16_t> out;
        for (int done = 0; done < frames; done += 441) {
            const std::vector<int16_t> block = NimbalTest::MixInt16(441);
            out.insert(out.end(), block.begin(), block.end());
            Sound_ProcessStreamsAndBeeps();
            Music_ProcessAll();
        }
        out.resize(size_t(frames) * 2);
        return out;
    }
};

}  // namespace

TEST_F(NmSoundMusic, AnMp3PlaysAsALoopingStreamSoundUntilStopped)
{
    const Bytes mp3 = NimbalTest::SoundFixture("tone44.mp3");
    ASSERT_FALSE(mp3.empty());
    NimbalTest::WriteTestFile(L"bgm\\tone.mp3", mp3);
    const std::vector<int16_t> pcm = NimbalTest::DecodedPcm(mp3);
    ASSERT_GT(pcm.size(), 44100u * 2);

    ASSERT_EQ(PlayMusicFile("bgm\\tone.mp3", NM_PLAYTYPE_LOOP), 0);
    // A CurrentKind of 1 is the stream Sound fallback, so Current holds a Sound handle that
    // Sound_CheckHandle can resolve.
    ASSERT_EQ(MusicState.CurrentKind, 1) << "the sequencer refuses MP3: a stream Sound handle plays it";
    const int sound = MusicState.Current;
    SOUND_HANDLE_DATA *record = Sound_CheckHandle(sound, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->StreamFlag, 1);
    EXPECT_EQ(CheckCurrentMusicPlaying(), 1);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_MUSIC].LiveCount, 0) << "the Music handle of the fallback is gone";

    // Two and a half passes check the wrap back to frame 0 twice and end partway through a pass.
    // The index i % pcm.size() models a loop with no gap at the seam.
    const int frames = int(pcm.size() / 2);
    const std::vector<int16_t> heard = Play(frames * 2 + frames / 2);
    for (size_t i = 0; i < heard.size(); i++)
        ASSERT_EQ(heard[i], pcm[i % pcm.size()]) << "frame " << i / 2 << " of a " << frames << "-frame loop";

    EXPECT_EQ(StopCurrentMusic(), 0);
    EXPECT_EQ(MusicState.Current, 0);
    EXPECT_EQ(CheckSoundHandlePlaying(sound), -1) << "stopping deletes the handle";
    EXPECT_EQ(CheckCurrentMusicPlaying(), 0);
    // Stopping when nothing is current still returns 0.
    EXPECT_EQ(StopCurrentMusic(), 0) << "nothing to stop";
}

TEST_F(NmSoundMusic, ANewMusicReplacesTheCurrentOne)
{
    NimbalTest::WriteTestFile(L"a.mp3", NimbalTest::SoundFixture("tone44.mp3"));
    NimbalTest::WriteTestFile(L"b.mp3", NimbalTest::SoundFixture("tone48.mp3"));
    ASSERT_EQ(PlayMusicFile("a.mp3", NM_PLAYTYPE_BACK), 0);
    const int first = MusicState.Current;
    ASSERT_EQ(PlayMusicFile("b.mp3", NM_PLAYTYPE_LOOP), 0);
    EXPECT_EQ(CheckSoundHandlePlaying(first), -1) << "the first music is deleted";
    EXPECT_NE(MusicState.Current, first);
    EXPECT_EQ(CheckCurrentMusicPlaying(), 1);
    // An unreadable file returns -1 and also clears Current, so the b.mp3 music is no longer
    // current.
    EXPECT_EQ(PlayMusicFile("missing.mp3", NM_PLAYTYPE_LOOP), -1);
    EXPECT_EQ(MusicState.Current, 0) << "a file that cannot be read leaves no current music";
    StopCurrentMusic();
}

// Points the temporary folder at a folder of the test's own while it lives: the shared one
// sees other test programs' files come and go.
class PrivateTempFolder
{
public:
    // CreateDirectoryW's result is ignored, so a folder left by an earlier run is reused, and its
    // files appear in both listings. TMP and TEMP are both pointed at it because GetTempPathW
    // consults TMP first and then TEMP.
    PrivateTempFolder()
    {
        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        Folder = std::wstring(current) + L"\\music-temp";
        CreateDirectoryW(Folder.c_str(), nullptr);
        for (const wchar_t *name : {L"TMP", L"TEMP"}) {
            wchar_t value[MAX_PATH];
            const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
            // GetEnvironmentVariableW returns 0 for an unset variable and the needed size when the
            // value does not fit. In both cases an empty string is saved.
            Saved.emplace_back(name, length > 0 && length < MAX_PATH ? std::wstring(value) : std::wstring());
            SetEnvironmentVariableW(name, Folder.c_str());
        }
    }
    ~PrivateTempFolder()
    {
        for (const auto &[name, value] : Saved)
            SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }

private:
    std::wstring Folder;
    std::vector<std::pair<std::wstring, std::wstring>> Saved;
};

TEST_F(NmSoundMusic, AMidiFileLeavesNoTemporaryFile)
{
    // This must be built before the first TempFiles call, so that both listings look at the
    // private folder.
    const PrivateTempFolder temp;
    NimbalTest::WriteTestFile(L"song.mid", Midi());
    const std::vector<std::wstring> before = TempFiles();
    // Wine's sequencer may or may not open it without a device; either way the copy goes.
    const int result = PlayMusicFile("song.mid", NM_PLAYTYPE_BACK);
    // The playing state is checked only when playback started. A refused open skips it, but the
    // temporary file must still be gone.
    if (result == 0) {
        EXPECT_GE(CheckCurrentMusicPlaying(), 0);
    }
    StopCurrentMusic();
    // Comparing ordered vectors relies on the folder enumerating in the same order both times. Any
    // copy left behind adds a name.
    EXPECT_EQ(TempFiles(), before);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_MUSIC].LiveCount, 0);
}
