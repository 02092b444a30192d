// File-function table, memory streams, path analysis, module settings and File handles with
// text-encoding detection, opened at once or in the background by the loader pool.
#include "NmASyncLoad.h"
#include "NmArchiveDir.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmThread.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// Opens a File handle and reads at most 20 lines into a buffer of length characters plus 4 spare,
// stopping at the first negative return. A zero handle gives the single line "<no handle>", so a
// failed open can be told apart from an empty file.
std::vector<std::string> ReadLines(const char *path, int length, int asyncRead = 0)
{
    std::vector<std::string> lines;
    int handle = OpenFileHandle(path, asyncRead);
    if (handle == 0)
        return {"<no handle>"};
    std::vector<char> buffer(size_t(length) + 4);
    // The 20-line cap bounds the loop even if the reader never returns a negative value.
    for (int i = 0; i < 20; i++) {
        int n = ReadLineFromFileHandle(buffer.data(), length, handle);
        if (n < 0)
            break;
        lines.emplace_back(buffer.data(), size_t(n));
    }
    CloseFileHandle(handle);
    return lines;
}

}  // namespace

TEST(File, MemoryStreamReadsWholeElements)
{
    uint8_t data[25];
    for (int i = 0; i < 25; i++)
        data[i] = uint8_t(i);
    // The stream reads the caller's 25 bytes. A read of three 10-byte elements finds only two
    // whole ones, returns 2 and moves to offset 20.
    MEMORY_STREAM *s = File_MemStream_Open(data, sizeof data);
    ASSERT_NE(s, nullptr);
    uint8_t buffer[40] = {};
    EXPECT_EQ(File_MemStream_Read(buffer, 10, 3, s), 2u);
    EXPECT_EQ(File_MemStream_Tell(s), 20);
    EXPECT_EQ(File_MemStream_AtEnd(s), 0);
    // The 5-byte tail is not a whole element: nothing is read, as from a disk file.
    EXPECT_EQ(File_MemStream_Read(buffer, 10, 1, s), 0u);
    EXPECT_EQ(File_MemStream_Tell(s), 20);
    // The failed read of the short tail sets the end flag; the exact read before it did not.
    EXPECT_EQ(File_MemStream_AtEnd(s), 1);
    // With element size 1 the remaining 5 bytes are read, and the last of them is 24.
    EXPECT_EQ(File_MemStream_Read(buffer, 1, 10, s), 5u);
    EXPECT_EQ(buffer[4], 24);

    struct SeekCase {
        int64_t Offset;
        int Origin;
        int64_t Expected;
    } seeks[] = {{7, 0, 7}, {3, 1, 10}, {-5, 2, 20}, {100, 0, 25}, {-100, 1, 0}, {9, 7, 0}, {30, 2, 25}};
    for (const SeekCase &c : seeks) {
        EXPECT_EQ(File_MemStream_Seek(s, c.Offset, c.Origin), 0);
        EXPECT_EQ(File_MemStream_Tell(s), c.Expected) << c.Offset << " " << c.Origin;
        // Every seek returns 0 and clears the end flag, even when the target is clamped.
        EXPECT_EQ(File_MemStream_AtEnd(s), 0);
    }
    EXPECT_EQ(File_MemStream_IsIdle(s), 1);
    EXPECT_EQ(File_MemStream_Close(s), 0);
}

TEST(File, FullPathsAndSplits)
{
    struct Case {
        const wchar_t *Path, *Base, *Expected;
    } cases[] = {
        {L"a\\..\\b.png", L"C:\\GAME", L"C:\\GAME\\b.png"},
        {L"\\\\SERVER\\SHARE\\x.png", L"C:\\GAME", L"\\\\SERVER\\SHARE\\x.png"},
        {L"name", L"C:\\", L"C:\\name"},
        {L"..\\", L"C:\\", L"C:"},
        {L"a\\..\\..\\b.png", L"C:\\GAME", L"C:\\b.png"},
        {L"a\\..", L"C:\\GAME", L"C:\\GAME\\a\\.."},
        {L"\\x.png", L"D:\\WORK", L"D:\\x.png"},
        {L"ab12:x", L"C:\\GAME", L"ab12:\\x"},
        {L"./a//b/c.txt", L"C:\\GAME", L"C:\\GAME\\a\\b\\c.txt"},
        {nullptr, L"C:\\GAME", L"C:\\GAME"},
    };
    // The cases show the rules. ".." removes the component before it, but a trailing "a\.." is
    // kept as written, and ".." past the root stops at the root. A leading backslash takes only
    // the base's drive. UNC paths are kept. Forward slashes, "." and doubled separators are
    // normalised. Text before a colon is taken as the root, and a null path gives the base.
    for (const Case &c : cases) {
        wchar_t out[1024];
        // The size passed is sizeof out, the buffer's size in bytes.
        File_MakeFullPathW(c.Path, out, sizeof out, c.Base);
        EXPECT_EQ(std::wstring(out), c.Expected) << (c.Path ? c.Path : L"(null)");
    }
    // A name longer than the builder holds is cut, not overrun.
    std::wstring longName(3000, L'x');
    wchar_t out[4096];
    File_MakeFullPathW(longName.c_str(), out, sizeof out, L"C:\\");
    // Of the 3000 name characters, 1535 follow the root "C:\".
    EXPECT_EQ(std::wstring(out), L"C:\\" + std::wstring(1535, L'x'));

    struct Split {
        const wchar_t *Path, *Dir, *Name, *Base, *Ext;
    } splits[] = {
        {L"C:\\a\\b.png", L"C:\\a", L"b.png", L"b", L"png"},
        {L"C:b", L"C", L"b", L"b", L""},
        {L"dir\\", L"dir", L"", L"", L""},
        {L"a.b.png", L"", L"a.b.png", L"a.b", L"png"},
        {L"noext", L"", L"noext", L"noext", L""},
    };
    for (const Split &s : splits) {
        wchar_t dir[256], name[256], base[256], ext[256];
        // The directory is the part before the last separator or colon ("C:b" gives "C"), and the
        // name is what follows. The extension split is at the last dot, so "a.b.png" gives base
        // "a.b", and a trailing separator leaves the name empty.
        File_SplitDirAndName(s.Path, name, sizeof name, dir, sizeof dir);
        File_SplitNameAndExt(s.Path, base, sizeof base, ext, sizeof ext);
        EXPECT_EQ(std::wstring(dir), s.Dir) << s.Path;
        EXPECT_EQ(std::wstring(name), s.Name) << s.Path;
        EXPECT_EQ(std::wstring(base), s.Base) << s.Path;
        EXPECT_EQ(std::wstring(ext), s.Ext) << s.Path;
    }
}

TEST(File, ArchiveAccessSettingSwitchesOnlyTheDefaultTable)
{
    // Passing null restores the default table, which routes opens through ArchiveDir_Open while
    // archive access is on.
    SetFileFuncTableW(nullptr);
    ASSERT_EQ(File_IsDefaultFuncTable(), 1);
    EXPECT_EQ(FileFuncTable.Open, &ArchiveDir_Open);
    // Turning archive access off swaps in the disk table's Open. The table still counts as the
    // default one, and a repeated call keeps it that way.
    SetUseArchiveAccess(0);
    EXPECT_EQ(FileFuncTable.Open, File_GetDiskFuncTable()->Open);
    EXPECT_EQ(File_IsDefaultFuncTable(), 1);
    SetUseArchiveAccess(0);
    EXPECT_EQ(FileFuncTable.Open, File_GetDiskFuncTable()->Open);
    SetUseArchiveAccess(1);
    EXPECT_EQ(FileFuncTable.Open, &ArchiveDir_Open);

    // IsIdle and IsArchived do not count; a caller's own table is kept across the setting.
    FILE_FUNC_TABLE own = FileFuncTable;
    own.IsIdle = [](void *) { return 1; };
    SetFileFuncTableW(&own);
    EXPECT_EQ(File_IsDefaultFuncTable(), 1);
    // Changing Close makes the table non-default; the archive setting then leaves it alone, so
    // Close stays the caller's.
    own.Close = [](void *) { return 0; };
    SetFileFuncTableW(&own);
    EXPECT_EQ(File_IsDefaultFuncTable(), 0);
    SetUseArchiveAccess(0);
    EXPECT_EQ(FileFuncTable.Close, own.Close);
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
}

TEST(File, NarrowTableReceivesNarrowPaths)
{
    // These are static because the lambdas must have no captures to convert to plain function
    // pointers.
    static std::string seenPath;
    static std::string dir = "C:\\NARROW";
    FILE_FUNC_TABLE_NARROW narrow = {};
    narrow.Open = [](const char *path, int, int, int) -> void * {
        seenPath = path;
        return nullptr;
    };
    narrow.GetDir = [](char *buffer) {
        std::strcpy(buffer, dir.c_str());
        return 0;
    };
    // The narrow Open records the path it receives and returns null, so File_Stream_Open reports
    // failure.
    SetFileFuncTable(&narrow);
    EXPECT_EQ(File_Stream_Open(L"data\\a.txt", 0, 1, 0), nullptr);
    EXPECT_EQ(seenPath, "data\\a.txt");
    wchar_t current[256] = {};
    File_GetCurrentDir(current, sizeof current);  // falls back to GetDir: the table has no GetDirSized
    EXPECT_EQ(std::wstring(current), L"C:\\NARROW");
    // Null restores the default table.
    SetFileFuncTable(nullptr);
    EXPECT_EQ(File_IsDefaultFuncTable(), 1);
}

TEST(File, FileHandlesReadLinesInEveryEncoding)
{
    // Archive access is off so that handles open the files written here straight from disk.
    SetUseArchiveAccess(0);
    struct Case {
        const wchar_t *File;
        const char *Path;
        std::string Bytes;
        int Length;
        std::vector<std::string> Lines;
    } cases[] = {
        {L"crlf.txt", "crlf.txt", "one\r\ntwo\r\n", 128, {"one", "two", ""}},
        {L"last.txt", "last.txt", "one\r\ntwo", 128, {"one", "two"}},
        {L"bom8.txt", "bom8.txt", "\xEF\xBB\xBFkey=1\r\nx", 128, {"key=1", "x"}},
        {L"bom16.txt", "bom16.txt", std::string("\xFF\xFEk\0=\0\x31\0\r\0\n\0z\0", 14), 128, {"k=1", "z"}},
        {L"lf.txt", "lf.txt", "\xEF\xBB\xBF" "a\nb\nc", 128, {"a\nb\nc"}},
        {L"cut.txt", "cut.txt", "abcdefgh\r\n", 4, {"abc", "def", "gh", ""}},
        {L"lonecr.txt", "lonecr.txt", "a\rb\r\n", 128, {"a\rb", ""}},
        {L"empty.txt", "empty.txt", "", 128, {}},
    };
    // The cases show the rules. A trailing CRLF yields an empty last line. UTF-8 and UTF-16
    // byte-order marks are skipped, and UTF-16 text is narrowed. A bare LF or a lone CR does not
    // end a line. With length 4, "abcdefgh" comes back in 3-character pieces. An empty file gives
    // no lines.
    for (const Case &c : cases) {
        NimbalTest::WriteTestFile(c.File, c.Bytes);
        EXPECT_EQ(ReadLines(c.Path, c.Length), c.Lines) << c.Path;
    }
    // A length that is no multiple of four: the UTF-32 rating ends inside the detection
    // buffer, so the text is still recognised as UTF-32 (the short tail is no character).
    NimbalTest::WriteTestFile(L"utf32.txt", std::string("A\0\0\0B\0\0\0C", 9));
    {
        const int h = OpenFileHandle("utf32.txt", 0);
        char line[16] = {};
        // The return value is the character count of the line read.
        EXPECT_EQ(ReadLineFromFileHandle(line, 16, h), 2);
        EXPECT_STREQ(line, "AB");
        CloseFileHandle(h);
    }
    NimbalTest::WriteTestFile(L"one.txt", "xyz\r\n");
    int handle = OpenFileHandle("one.txt", 0);
    char tiny[4] = {'?', '?', '?', '?'};
    // With length 1 no characters are read, and tiny[0] receives the terminator.
    EXPECT_EQ(ReadLineFromFileHandle(tiny, 1, handle), 0);  // room for the terminator only
    EXPECT_EQ(tiny[0], 0);
    CloseFileHandle(handle);

    // With the immediate open, a missing file gives handle 0, and reading handle 0 returns -1.
    EXPECT_EQ(OpenFileHandle("no_such_file.txt", 0), 0);
    char buffer[16];
    EXPECT_EQ(ReadLineFromFileHandle(buffer, 16, 0), -1);
    SetUseArchiveAccess(1);
}

TEST(File, HandleDumpIsOneLine)
{
    SetUseArchiveAccess(0);
    NimbalTest::WriteTestFile(L"dump.txt", std::string("0123456789"));
    const int handle = OpenFileHandle("dump.txt", 0);
    ASSERT_NE(handle, 0);
    // The log file is set up so that the dump can be read back from Log.txt.
    Log_SetupFile();
    File_DumpFileHandle(Handle_GetHeader(handle));
    CloseFileHandle(handle);
    const std::string log = NimbalTest::ReadTestFile("Log.txt");
    // Type, size and position must appear on one CRLF-ended line, and no numbered line may follow
    // it.
    EXPECT_TRUE(std::regex_search(log, std::regex("Type:Normal    FileSize:10 CurrentPos:0\r\n")));
    EXPECT_FALSE(std::regex_search(log, std::regex("CurrentPos:0\r\n\\d+:\r\n")));
}

TEST(File, OutputFilesReplaceAndWrite)
{
    NimbalTest::WriteTestFile(L"out.bin", "old contents");
    // Opening for output replaces the existing contents instead of appending to them.
    void *h = File_Output_Open(L"out.bin");
    ASSERT_NE(h, nullptr);
    uint64_t written = 0;
    File_Output_Write(h, "abcdef", 6, &written);
    EXPECT_EQ(written, 6u);
    // Seeking to offset 1 from origin 0 and writing "X" overwrites the second byte, giving
    // "aXcdef". A null written pointer is accepted.
    File_Output_Seek(h, 1, 0);
    File_Output_Write(h, "X", 1, nullptr);
    File_Output_Close(h);
    // The file is read back through Win32 directly, so the check does not rely on the engine's
    // readers.
    HANDLE r = CreateFileW(L"out.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char back[32] = {};
    DWORD got = 0;
    ReadFile(r, back, sizeof back, &got, nullptr);
    CloseHandle(r);
    EXPECT_EQ(std::string(back, got), "aXcdef");
    File_Remove(L"out.bin");
    // After File_Remove, a missing file reports INVALID_FILE_ATTRIBUTES.
    EXPECT_EQ(GetFileAttributesW(L"out.bin"), INVALID_FILE_ATTRIBUTES);
}

// Background opens: the loader pool runs the open, and the first read finishes it first.
class FileHandleAsync : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The loader is set up with the current thread's id, and four threads are started once for
        // the whole suite.
        ASSERT_EQ(0, ASyncLoad_Setup(Thread_GetSelfId()));
        ASSERT_EQ(0, ASyncLoad_StartThreads(4));
    }

    static void TearDownTestSuite()
    {
        // The threads are stopped before the loader is shut down.
        EXPECT_EQ(0, ASyncLoad_StopThreads());
        EXPECT_EQ(0, ASyncLoad_Shutdown());
    }

    void TearDown() override
    {
        // Async mode is reset to 0 and deferred deletes are run, so the next test starts with no
        // loading mode and no pending deletions.
        SetASyncLoadMode(0);
        Handle_ProcessDeferredDeletes(1);
    }
};

TEST_F(FileHandleAsync, ReadsTheSameLinesAsAnImmediateOpen)
{
    struct Case {
        const wchar_t *File;
        const char *Path;
        std::string Bytes;
        int Length;
    } cases[] = {
        {L"acrlf.txt", "acrlf.txt", "one\r\ntwo\r\n", 128},
        {L"abom16.txt", "abom16.txt", std::string("\xFF\xFEk\0=\0\x31\0\r\0\n\0z\0", 14), 128},
        {L"acut.txt", "acut.txt", "abcdefgh\r\n", 4},
        {L"aempty.txt", "aempty.txt", "", 128},
    };
    for (const Case &c : cases)
        NimbalTest::WriteTestFile(c.File, c.Bytes);
    // Each file is read under both archive settings and both read flags, first with async loading
    // off and then on. The background open must yield the same lines.
    for (int archiveAccess : {0, 1}) {
        SetUseArchiveAccess(archiveAccess);
        for (const Case &c : cases) {
            for (int asyncRead : {0, 1}) {
                SCOPED_TRACE(testing::Message() << c.Path << " archive " << archiveAccess << " read " << asyncRead);
                SetASyncLoadMode(0);
                const std::vector<std::string> now = ReadLines(c.Path, c.Length, asyncRead);
                SetASyncLoadMode(1);
                EXPECT_EQ(ReadLines(c.Path, c.Length, asyncRead), now);
            }
        }
    }
    SetUseArchiveAccess(1);
}

TEST_F(FileHandleAsync, MissingFileAndEarlyClosesLeaveNothingBehind)
{
    NimbalTest::WriteTestFile(L"many.txt", std::string("line\r\n"));
    // Initialisation and a deferred-delete pass run before the block count is taken, so the final
    // comparison counts only what these opens allocate.
    File_Initialize();
    Handle_ProcessDeferredDeletes(1);
    const int blocks = Memory_GetBlockCount();

    // A missing file is only found by the loader: the handle exists until then, reads fail,
    // and it is deleted once the deferred deletes run.
    SetASyncLoadMode(1);
    int missing = OpenFileHandle("no_such_async.txt", 0);
    // In async mode even a missing file gets a positive handle.
    ASSERT_GT(missing, 0);
    char line[32];
    // The read waits for the load, finds that it failed and returns -1.
    EXPECT_EQ(ReadLineFromFileHandle(line, 32, missing), -1);
    Handle_ProcessDeferredDeletes(1);
    EXPECT_EQ(Handle_GetHeader(missing), nullptr);

    // Closed at once, queued, running or done: deferred (loading mode) and immediate closes.
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        std::vector<int> handles;
        SetASyncLoadMode(1);
        // 64 opens with alternating read flags queue jobs on four threads, so the closes reach
        // jobs in different states.
        for (int i = 0; i < 64; i++)
            handles.push_back(OpenFileHandle("many.txt", i % 2));
        // Mode 1 closes while the loading mode is still on, and mode 0 closes after switching it
        // off. Either way no header may survive the deferred deletes.
        SetASyncLoadMode(mode);
        for (int h : handles) {
            ASSERT_GT(h, 0);
            EXPECT_EQ(CloseFileHandle(h), 0);
        }
        Handle_ProcessDeferredDeletes(1);
        for (int h : handles)
            EXPECT_EQ(Handle_GetHeader(h), nullptr);
    }
    // Nothing may remain queued, the block count must return to its start and the heaps must check
    // clean.
    EXPECT_EQ(ASyncLoad_GetPendingCount(), 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(Memory_CheckHeaps(), 0);
}
