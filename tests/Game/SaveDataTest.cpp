// data\playData.dat: the best score read at a game start (never below the best already
// reached) and written, whole or not at all, at a top-out.
#include "GameFixture.h"

#include "GameState.h"
#include "NmFuzz.h"
#include "NmTestFiles.h"
#include "SaveData.h"
#include "Scenes.h"

#include <windows.h>

#include <cstring>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

// Removes every trace of the save before and after each test, so no test starts with another's
// file, folder or blocking entry.
class SaveDataTest : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        Clean();
    }
    void TearDown() override
    {
        Clean();
        GameTest::TearDown();
    }
    static void Clean()
    {
        // Files go before folders, since a folder that still holds a file cannot be removed; the
        // last call clears a plain file named data that one test makes.
        DeleteFileW(L"data\\playData.dat");
        DeleteFileW(L"data\\playData.tmp");
        RemoveDirectoryW(L"data\\playData.tmp");
        RemoveDirectoryW(L"data");
        DeleteFileW(L"data");
    }
    static void Store(const std::string &bytes)
    {
        // The folder must exist before the file inside it can be written.
        CreateDirectoryW(L"data", nullptr);
        NimbalTest::WriteTestFile(L"data\\playData.dat", bytes);
    }
    static std::string Stored() { return NimbalTest::ReadTestFile("data\\playData.dat"); }
};

// Gives the int's four bytes in memory order, the order WriteHiScore is expected to store.
std::string Bytes(int value) { return std::string(reinterpret_cast<const char *>(&value), 4); }

TEST_F(SaveDataTest, BestScoreIsTakenWhenFourBytesCanBeReadAndItIsLarger)
{
    // A missing file, or one shorter than four bytes, keeps the value in memory, and bytes after
    // the first four are ignored. The comparison is signed, so -5 beats -9 but not 0.
    struct Case {
        bool exists;
        std::string bytes;
        int inMemory, best;
    } cases[] = {
        {false, "", 77, 77},
        {true, "", 77, 77},
        {true, "\x01\x02\x03", 77, 77},
        {true, Bytes(123456), 77, 123456},
        {true, Bytes(-5), -9, -5},
        {true, Bytes(42) + "tail", 0, 42},
        // A best this run reached but could not store outlives the file's older one.
        {true, Bytes(500), 900, 900},
        {true, Bytes(-5), 0, 0},
    };
    for (const Case &c : cases) {
        Clean();
        if (c.exists)
            Store(c.bytes);
        g_HiScore = c.inMemory;
        ReadHiScore();
        // The bytes are binary, so the message shows their count rather than the bytes themselves.
        EXPECT_EQ(g_HiScore, c.best) << c.bytes.size() << " bytes, " << c.inMemory << " in memory";
    }
}

TEST_F(SaveDataTest, WritingMakesTheFolderAndStoresFourLittleEndianBytes)
{
    // Four distinct bytes expose the byte order, with 0x04 first; afterwards no temporary file may
    // be left.
    g_HiScore = 0x01020304;
    WriteHiScore();
    EXPECT_EQ(Stored(), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(GetFileAttributesW(L"data\\playData.tmp"), INVALID_FILE_ATTRIBUTES);
    g_HiScore = 10;
    WriteHiScore();
    EXPECT_EQ(Stored(), Bytes(10));
    // Zeroing memory first proves that the read takes 10 from the file rather than keeping it.
    g_HiScore = 0;
    ReadHiScore();
    EXPECT_EQ(g_HiScore, 10);
    EXPECT_TRUE(Fake.DebugTexts.empty());
}

TEST_F(SaveDataTest, FailedWriteKeepsTheOldFileAndTellsTheDebugger)
{
    const std::wstring message = L"データファイルのオープンに失敗しました。保存を中止しました。\n";
    Store(Bytes(500));
    // The temporary file cannot be made where a folder of its name stands.
    CreateDirectoryW(L"data\\playData.tmp", nullptr);
    g_HiScore = 900;
    WriteHiScore();
    EXPECT_EQ(Stored(), Bytes(500));
    ASSERT_EQ(Fake.DebugTexts.size(), 1u);
    EXPECT_EQ(Fake.DebugTexts[0], message);
    EXPECT_EQ(g_HiScore, 900) << "the best score of this run stays in memory";
    // StartGame reads 500 from the file, but reading never lowers the score in memory, so 900
    // stays.
    StartGame();
    EXPECT_EQ(g_HiScore, 900) << "and is still the one shown in the next game";
    EXPECT_EQ(Stored(), Bytes(500));

    // No folder can be made where a file named data stands.
    Clean();
    // The write fails a second time, posts one more debug text and leaves the file named data as
    // it was.
    NimbalTest::WriteTestFile(L"data", std::string("x"));
    WriteHiScore();
    EXPECT_EQ(Fake.DebugTexts.size(), 2u);
    EXPECT_EQ(NimbalTest::ReadTestFile("data"), "x");
}

TEST_F(SaveDataTest, DamagedSavesAreReadSafelyAndNeverRewrittenByReading)
{
    const int good = 123450;
    const std::string fixture = Bytes(good);
    // Varies the four-byte seed. Each input is written, read over a memory value of 55, and
    // checked against the larger of 55 and its first four bytes taken as an int.
    const int accepted = NimbalTest::FuzzReader(
        std::vector<uint8_t>(fixture.begin(), fixture.end()), 3000, 777,
        [](const uint8_t *data, size_t size) {
            const std::string bytes(reinterpret_cast<const char *>(data), size);
            Store(bytes);
            g_HiScore = 55;
            ReadHiScore();
            int expected = 55;
            if (size >= 4)
                std::memcpy(&expected, data, 4);
            expected = expected > 55 ? expected : 55;
            EXPECT_EQ(g_HiScore, expected) << size;
            EXPECT_EQ(Stored(), bytes) << "reading changed the file";
            // Inputs long enough to hold a score count as accepted, and at least one of them must
            // have been.
            return size >= 4;
        });
    EXPECT_GT(accepted, 0);
}

}  // namespace
