// Disk files, direct and through a read thread, temporary files and directory searches.
#include "NmFile.h"
#include "NmFilePlatform.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace Nimbal;

namespace {

std::vector<uint8_t> WriteNumbered(const wchar_t *path, size_t n)
{
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; i++)
        data[i] = uint8_t(i * 7 + i / 256);
    NimbalTest::WriteTestFile(path, data);
    return data;
}

}  // namespace

TEST(FileWin, DiskFilesReadWholeElementsAndClampSeeks)
{
    WriteNumbered(L"ten.bin", 10);
    // Direct, cached (read thread with read-ahead) and asynchronous (read thread) files behave alike.
    for (int mode = 0; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        DISK_FILE *f = File_Disk_Open(L"ten.bin", mode == 1, 1, mode == 2);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(File_Disk_GetSize(f), 10u);
        uint8_t buffer[16];
        File_Disk_Seek(f, 4, 0);
        EXPECT_EQ(File_Disk_Read(buffer, 4, 3, f), 1u);  // 6 bytes left: one 4-byte element
        while (!File_Disk_IsIdle(f))
            Sleep(0);
        EXPECT_EQ(File_Disk_Tell(f), 8);
        EXPECT_EQ(buffer[0], 4 * 7);
        EXPECT_EQ(File_Disk_Read(buffer, 4, 1, f), 0u);  // the 2-byte tail is not read
        EXPECT_EQ(File_Disk_AtEnd(f), -1);
        EXPECT_EQ(File_Disk_Tell(f), 8);
        EXPECT_EQ(File_Disk_Seek(f, 100, 2), 0);
        EXPECT_EQ(File_Disk_Tell(f), 10);
        EXPECT_EQ(File_Disk_Read(buffer, 1, 1, f), 0u);
        EXPECT_EQ(File_Disk_AtEnd(f), -1);
        EXPECT_EQ(File_Disk_Seek(f, -3, 1), 0);
        EXPECT_EQ(File_Disk_AtEnd(f), 0);
        EXPECT_EQ(File_Disk_Seek(f, 0, 3), -1);
        EXPECT_EQ(File_Disk_Tell(f), 7);
        EXPECT_EQ(File_Disk_Close(f), 0);
    }
    EXPECT_EQ(File_Disk_Open(L"missing.bin", 0, 1, 0), nullptr);
    EXPECT_EQ(File_Disk_Open(L"missing.bin", 1, 1, 1), nullptr);

    // A direct file reads before it knows its size: a short read sets the size and the rule of
    // whole elements is kept.
    DISK_FILE *f = File_Disk_Open(L"ten.bin", 0, 1, 0);
    ASSERT_NE(f, nullptr);
    uint8_t buffer[16] = {};
    EXPECT_EQ(File_Disk_Read(buffer, 4, 2, f), 2u);  // exactly 8 of the 10 bytes
    EXPECT_EQ(File_Disk_AtEnd(f), 0);
    EXPECT_EQ(File_Disk_Read(buffer, 4, 3, f), 0u);  // the 2-byte tail is no whole element
    EXPECT_EQ(File_Disk_AtEnd(f), -1);
    EXPECT_EQ(File_Disk_Tell(f), 8);
    EXPECT_EQ(File_Disk_Seek(f, 100, 1), 0);
    EXPECT_EQ(File_Disk_Tell(f), 10);
    EXPECT_EQ(File_Disk_Seek(f, 2, 0), 0);
    EXPECT_EQ(File_Disk_Read(buffer, 1, 16, f), 8u);
    EXPECT_EQ(buffer[7], uint8_t(9 * 7));
    EXPECT_EQ(File_Disk_Close(f), 0);
}

TEST(FileWin, ThreadedReadsMatchDirectReads)
{
    const std::vector<uint8_t> data = WriteNumbered(L"large.bin", 300000);
    for (int mode = 1; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        DISK_FILE *f = File_Disk_Open(L"large.bin", mode == 1, 1, mode == 2);
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> back(data.size());
        size_t at = 0;
        for (size_t piece : {1000u, 50000u, 200000u, 100000u}) {
            size_t n = File_Disk_Read(back.data() + at, 1, piece, f);
            while (!File_Disk_IsIdle(f))
                Sleep(0);
            at += n;
            if (mode == 1)
                Sleep(150);  // let the read-ahead fill the cache between reads
        }
        EXPECT_EQ(at, data.size());
        EXPECT_EQ(back, data);
        File_Disk_Close(f);
    }
}

TEST(FileWin, TemporaryFilesAndSearches)
{
    wchar_t path[1536];
    void *h = File_CreateTempFile_Win(path, sizeof path, L"mp4");
    ASSERT_NE(h, nullptr);
    std::wstring name = path;
    EXPECT_EQ(name.substr(name.size() - 8), L".tmp.mp4");
    CloseHandle(h);
    // The reserved placeholder does not stay behind.
    EXPECT_EQ(GetFileAttributesW(name.substr(0, name.size() - 4).c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(path);

    CreateDirectoryW(L"finddir", nullptr);
    WriteNumbered(L"finddir\\one.txt", 3);
    WriteNumbered(L"finddir\\two.txt", 5);
    FILE_FIND_INFO info;
    intptr_t find = File_Disk_FindFirst(L"finddir\\*.txt", &info);
    ASSERT_NE(find, -1);
    int count = 0;
    uint64_t total = 0;
    do {
        count++;
        total += info.Size;
        EXPECT_EQ(info.IsDirectory, 0);
    } while (File_Disk_FindNext(find, &info) == 0);
    EXPECT_EQ(File_Disk_FindClose(find), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(total, 8u);
    EXPECT_EQ(File_Disk_FindFirst(L"finddir\\*.none", &info), -1);
}
