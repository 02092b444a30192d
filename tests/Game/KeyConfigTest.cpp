// key_config.ini: its lines as the game reads them, missing and short files, and key codes
// that name no key.
#include "GameFixture.h"

#include "GameDriver.h"
#include "GameState.h"
#include "KeyConfig.h"
#include "Nimbal.h"
#include "NmFuzz.h"
#include "NmTestFiles.h"
#include "PlayRules.h"

#include <algorithm>
#include <climits>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

// The fixture adds nothing to GameTest; its Fake engine serves key_config.ini from the Files map
// and records each engine call for the checks below.
class KeyConfigTest : public GameTest {};

const char StandardFile[] =
    "[key_config]\r\nKEY_SWAP = 44\r\nKEY_PAUSE = 57\r\nKEY_MOVE_LEFT = 203\r\nKEY_MOVE_RIGHT = 205\r\n"
    "KEY_MOVE_UP = 200\r\nKEY_MOVE_DOWN = 208\r\n";

// A line binds the last key name found in it, with spaces inside the name ignored, to the number
// after its first equals sign. In KEY_SWAP=KEY_PAUSE=12 the slot is KEY_PAUSE, and the text after
// the first equals begins with a name, so the value is 0. Trailing junk is dropped, overflow
// saturates at INT_MAX or INT_MIN, and a lowercase or empty line binds nothing (-1).
TEST_F(KeyConfigTest, LinesBindTheLastNamedSlotToTheNumberAfterTheFirstEquals)
{
    struct Case {
        const char *line;
        int slot;
        int value;
    } cases[] = {
        {"KEY_MOVE_LEFT = 203", KeyMoveLeft, 203},
        {"KEY_MOVE_LEFT=203", KeyMoveLeft, 203},
        {"K E Y_MOVE_LEFT=203", KeyMoveLeft, 203},
        {"KEY_SWAP=KEY_PAUSE=12", KeyPause, 0},
        {"KEY_PAUSE57", KeyPause, 0},
        {"KEY_MOVE_DOWN=KEY_SWAP", KeyMoveDown, 0},
        {"KEY_MOVE_UP=-5", KeyMoveUp, -5},
        {"KEY_SWAP=\t44abc", KeySwap, 44},
        {"KEY_MOVE_RIGHT=99999999999999999999", KeyMoveRight, INT_MAX},
        {"KEY_MOVE_RIGHT=-99999999999999999999", KeyMoveRight, INT_MIN},
        {"key_swap=44", -1, 0},
        {"", -1, 0},
    };
    for (const Case &c : cases) {
        int value = 0;
        EXPECT_EQ(ParseKeyConfigLine(c.line, &value), c.slot) << c.line;
        // The value is compared only when a slot was named; on -1 the parser's output carries no
        // binding.
        if (c.slot >= 0) {
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

TEST_F(KeyConfigTest, StandardFileGivesItsSixBindings)
{
    Fake.Files["key_config.ini"] = StandardFile;
    LoadKeyConfig(g_KeyTable);
    EXPECT_EQ(std::vector<int>(g_KeyTable, g_KeyTable + 6), (std::vector<int>{44, 57, 203, 205, 200, 208}));
    // Seven reads for the heading and the six binding lines.
    EXPECT_EQ(Fake.CountNamed("ReadLineFromFileHandle"), 7);
    // The first read asks for 128 bytes, which fits the 127-character cut noted below plus a
    // terminator.
    EXPECT_EQ(Fake.CallsNamed("ReadLineFromFileHandle")[0].Args[0], 128);
    EXPECT_EQ(Fake.CountNamed("CloseFileHandle"), 1);
}

TEST_F(KeyConfigTest, MissingAndShortFilesLeaveSlotsOrRepeatTheLastLine)
{
    // With no key_config.ini in Files, every slot keeps its zero.
    LoadKeyConfig(g_KeyTable);
    EXPECT_EQ(std::vector<int>(g_KeyTable, g_KeyTable + 6), std::vector<int>(6, 0));

    Fake.Files["key_config.ini"] = "heading\r\nKEY_SWAP=1\r\nKEY_PAUSE=2";
    LoadKeyConfig(g_KeyTable);
    EXPECT_EQ(std::vector<int>(g_KeyTable, g_KeyTable + 6), (std::vector<int>{1, 2, 0, 0, 0, 0}));

    // Lines end only at CR LF: a file with bare line feeds is one long line, cut after 127
    // characters, and only its heading line counts.
    std::fill(g_KeyTable, g_KeyTable + 6, 0);
    Fake.Files["key_config.ini"] = "[key_config]\nKEY_SWAP = 44\nKEY_PAUSE = 57\n";
    LoadKeyConfig(g_KeyTable);
    // The one long line's last key name is KEY_PAUSE and its first equals sign is followed by 44,
    // so slot 1 gets 44.
    EXPECT_EQ(std::vector<int>(g_KeyTable, g_KeyTable + 6), (std::vector<int>{0, 44, 0, 0, 0, 0}));
}

TEST_F(KeyConfigTest, CodesOutsideTheKeyArrayAreNeverDown)
{
    // Every entry reads down, so only the range check can make a code read up; 255 still reads
    // held, so codes 0 to 255 index the array.
    std::fill(std::begin(g_KeyNow), std::end(g_KeyNow), 1);
    for (const int code : {-1, 256, 1000, INT_MAX, INT_MIN})
        EXPECT_FALSE(IsKeyHeld(code) || IsKeyPressed(code)) << code;
    EXPECT_TRUE(IsKeyHeld(255));

    // These values saturate or fall outside 0 to 255, so with every fake key down none of the four
    // moves binds a key.
    Fake.Files["key_config.ini"] =
        "h\r\nKEY_MOVE_LEFT=99999999999\r\nKEY_MOVE_RIGHT=-3\r\nKEY_MOVE_UP=256\r\nKEY_MOVE_DOWN=-2147483649\r\n";
    LoadKeyConfig(g_KeyTable);
    CBlock &piece = PlaceFalling(Nut, 308, 100);
    std::fill(std::begin(Fake.Keys), std::end(Fake.Keys), 1);
    g_Scene = ScenePlay;
    g_SceneFrame = 51;
    Frame();
    EXPECT_EQ(piece.x, 308);
    // The nut falls only its plain 0.4 a frame: no sideways move, no extra fall and no drop score.
    EXPECT_NEAR(piece.y, 100.4, 1e-9);
    EXPECT_EQ(g_Score, 0);
}

// The fake engine with the real engine's file handles and line reader.
class CRealFiles : public CFakeEngine {
public:
    int OpenFileHandle(const char *path, int async) override { return Nimbal::OpenFileHandle(path, async); }
    int ReadLineFromFileHandle(char *buffer, int length, int handle) override
    {
        return Nimbal::ReadLineFromFileHandle(buffer, length, handle);
    }
    int CloseFileHandle(int handle) override { return Nimbal::CloseFileHandle(handle); }
};

// Reads the generated key file, from game data copied into the working directory, through the real
// engine's file calls.
TEST_F(KeyConfigTest, GeneratedKeyFileBindsSwapPauseAndTheArrows)
{
    CRealFiles files;
    g_Engine = &files;
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    CopyGameData(here);
    LoadKeyConfig(g_KeyTable);
    EXPECT_EQ(std::vector<int>(g_KeyTable, g_KeyTable + 6), (std::vector<int>{44, 57, 203, 205, 200, 208}));
    // files is a local, so g_Engine goes back to Fake before files is destroyed.
    g_Engine = &Fake;
}

TEST_F(KeyConfigTest, DamagedKeyFilesBindWhatTheyCanAndNothingElse)
{
    CRealFiles files;
    g_Engine = &files;
    Nimbal::SetUseArchiveAccess(0);
    const std::string standard = StandardFile;
    const std::vector<uint8_t> fixture(standard.begin(), standard.end());
    // The File handle type sets up its slot table on first use, before the run counts.
    NimbalTest::WriteTestFile(L"key_config.ini", standard);
    LoadKeyConfig(g_KeyTable);
    // Each mutated file is loaded into a table prefilled with -7, and the callback returns true
    // when any slot changed. The test needs at least one such file.
    const int accepted = NimbalTest::FuzzReader(fixture, 2000, 20240907, [](const uint8_t *data, size_t size) {
        NimbalTest::WriteTestFile(L"key_config.ini", data, size);
        int table[6] = {-7, -7, -7, -7, -7, -7};
        LoadKeyConfig(table);
        return std::count(table, table + 6, -7) < 6;
    });
    EXPECT_GT(accepted, 0);
    Nimbal::SetUseArchiveAccess(1);
    g_Engine = &Fake;
}

}  // namespace
