// End to end: a folder tree packed by the packing tool stands in for the folder, read through
// the engine's file-function table, with and without a key and Huffman coding.
#include "NmArchiveDir.h"
#include "NmArchivePackLib.h"
#include "NmArchive_.h"
#include "NmFile.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// Relative path inside gameData -> contents. Lower case, Japanese names, three levels.
std::map<std::wstring, Bytes> TreeContents()
{
    // The fixed seed makes the tree's contents identical on every run.
    std::mt19937 rng(7);
    // Text draws from 11 characters, so it compresses, while noise is random bytes that do not.
    auto text = [&](size_t n) {
        Bytes b(n);
        for (auto &x : b)
            x = uint8_t("abcdefgh \r\n"[rng() % 11]);
        return b;
    };
    auto noise = [&](size_t n) {
        Bytes b(n);
        for (auto &x : b)
            x = uint8_t(rng());
        return b;
    };
    // The tree has three folder levels, non-ASCII names, a 10-byte file and an empty file.
    return {
        {L"image\\piece_a.png", text(6000)},
        {L"image\\背景\\冬.png", text(30000)},
        {L"image\\背景\\深い\\星.bin", noise(5000)},
        {L"sound\\効果音.wav", text(2500)},
        {L"sound\\bgm.ogg", noise(100)},
        {L"readme.txt", text(10)},
        {L"zero.dat", {}},
    };
}

std::wstring ToolPath()
{
    const char *binary = std::getenv("NM_BINARY_DIR");
    return NimbalTest::HostPath(binary ? binary : ".") + L"\\tools\\NmArchivePack.exe";
}

// The result is -1 when the process cannot start; otherwise it is the tool's exit code, with 1
// kept if that code cannot be read.
int RunTool(const std::wstring &args)
{
    // The quotes keep a tool path with spaces as one argument, and command.data() gives
    // CreateProcessW the writable buffer it needs.
    std::wstring command = L"\"" + ToolPath() + L"\" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

// The piece must be at most 4096 bytes, the buffer's size.
Bytes ReadThroughTable(const std::wstring &path, size_t piece, int *archived)
{
    void *s = File_Stream_Open(path.c_str(), 0, 1, 0);
    // A failed open returns two bytes that match no expected contents, not even the empty file's,
    // so the comparison fails instead of passing.
    if (!s)
        return {0xDE, 0xAD};
    *archived = File_Stream_IsArchived(s);
    Bytes out;
    uint8_t buffer[4096];
    size_t got;
    while ((got = File_Stream_Read(buffer, 1, piece, s)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    // Once a read returns 0, the stream must report that it is at the end.
    EXPECT_NE(File_Stream_AtEnd(s), 0);
    File_Stream_Close(s);
    return out;
}

}  // namespace

TEST(ArchivePack, PackedTreeReadsBackThroughTheFileTable)
{
    const auto contents = TreeContents();
    for (const auto &[path, data] : contents)
        NimbalTest::WriteTestFile(L"src\\gameData\\" + path, data);
    // With archive access on, the default file table and the extension "pim", a folder named X is
    // served from X.pim beside it.
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
    SetArchiveFileExtension("pim");

    struct Variant {
        const wchar_t *Folder;
        const wchar_t *Args;
        const char *Key;
    } variants[] = {
        {L"keyed", L"--key tolvane9", "tolvane9"},
        {L"nokey", L"--no-key", nullptr},
        {L"keyedhuff", L"--key tolvane9 --huffman", "tolvane9"},
        {L"nokeyhuffpart", L"--no-key --huffman=1", nullptr},
        {L"defaultkey", L"", nullptr},
        {L"keyednolz", L"--key tolvane9 --no-lz --reproducible", "tolvane9"},
    };
    // The variants cover a key, no key, Huffman coding (fully and with "=1"), the tool's defaults
    // read with the engine's default key, and no LZ.
    for (const Variant &v : variants) {
        SCOPED_TRACE(testing::Message() << std::string(v.Folder, v.Folder + wcslen(v.Folder)));
        const std::wstring root = std::wstring(v.Folder) + L"\\gameData";
        CreateDirectoryW(v.Folder, nullptr);
        // The pack command writes root.pim, which is folder\gameData.pim.
        ASSERT_EQ(RunTool(L"pack " + root + L".pim src\\gameData " + v.Args), 0);
        // A plain file the archive hides, and one only the disk has.
        NimbalTest::WriteTestFile(root + L"\\readme.txt", Bytes{'d', 'i', 's', 'k'});
        NimbalTest::WriteTestFile(root + L"\\only_on_disk.txt", Bytes{'o', 'k'});
        SetArchiveKeyString(v.Key);

        for (const auto &[path, data] : contents) {
            int archived = -1;
            EXPECT_EQ(ReadThroughTable(root + L"\\" + path, 4096, &archived), data);
            EXPECT_EQ(archived, 1);
            // Seven-byte pieces make the reads cross every internal boundary at odd offsets.
            EXPECT_EQ(ReadThroughTable(root + L"\\" + path, 7, &archived), data);

            // Seeks: from the end, back to the middle, and past the end.
            void *s = File_Stream_Open((root + L"\\" + path).c_str(), 0, 1, 0);
            ASSERT_NE(s, nullptr);
            if (!data.empty()) {
                uint8_t b = 0;
                // Origin 2 is the end and 0 is the start. For readme.txt's 10 bytes, mid is 5, and
                // the bytes from offset 5 to 9 are read back.
                File_Stream_Seek(s, -1, 2);
                EXPECT_EQ(File_Stream_Read(&b, 1, 1, s), 1u);
                EXPECT_EQ(b, data.back());
                size_t mid = data.size() / 2;
                File_Stream_Seek(s, int64_t(mid), 0);
                EXPECT_EQ(File_Stream_Tell(s), int64_t(mid));
                Bytes rest(data.size() - mid);
                EXPECT_EQ(File_Stream_Read(rest.data(), 1, rest.size(), s), rest.size());
                EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + int64_t(mid)));
            }
            // A seek 100 bytes past the end lands at the end, so Tell equals the size, 0 for
            // zero.dat.
            File_Stream_Seek(s, 100, 2);
            EXPECT_EQ(File_Stream_Tell(s), int64_t(data.size()));
            File_Stream_Close(s);
        }

        int archived = -1;
        // Archived 0 shows that this file came from the disk, because the archive does not have
        // it.
        EXPECT_EQ(ReadThroughTable(root + L"\\only_on_disk.txt", 64, &archived), (Bytes{'o', 'k'}));
        EXPECT_EQ(archived, 0);
        // A name neither the archive nor the disk has does not open at all.
        EXPECT_EQ(File_Stream_Open((root + L"\\missing.txt").c_str(), 0, 1, 0), nullptr);

        // The find calls list the archive's folders.
        std::set<std::wstring> names;
        FILE_FIND_INFO info;
        intptr_t find = FileFuncTable.FindFirst((root + L"\\image\\背景\\*").c_str(), &info);
        ASSERT_NE(find, -1);
        do {
            names.insert(std::wstring(info.Name) + (info.IsDirectory ? L"/" : L""));
        } while (FileFuncTable.FindNext(find, &info) == 0);
        FileFuncTable.FindClose(find);
        // The listing includes "." and "..", flagged as folders, along with the subfolder and the
        // one file.
        EXPECT_EQ(names, (std::set<std::wstring>{L"冬.png", L"深い/", L"./", L"../"}));
        // The pattern filters the names: only the one .wav matches, so the next call returns -1.
        find = FileFuncTable.FindFirst((root + L"\\sound\\*.wav").c_str(), &info);
        ASSERT_NE(find, -1);
        EXPECT_EQ(std::wstring(info.Name), L"効果音.wav");
        EXPECT_EQ(info.Size, contents.at(L"sound\\効果音.wav").size());
        EXPECT_EQ(FileFuncTable.FindNext(find, &info), -1);
        FileFuncTable.FindClose(find);
    }
    SetArchiveKeyString(nullptr);
}

TEST(ArchivePack, ReproduciblePacksIgnoreFileTimes)
{
    NimbalTest::WriteTestFile(L"rp\\src\\a\\one.txt", Bytes(2000, 'a'));
    NimbalTest::WriteTestFile(L"rp\\src\\two.bin", NimbalTest::RandomBytes(3000, 5));
    // Each source is packed twice, with and without --reproducible, before and after its file
    // times change.
    ASSERT_EQ(RunTool(L"pack rp\\first.pim rp\\src --key rightkey --reproducible"), 0);
    ASSERT_EQ(RunTool(L"pack rp\\timed.pim rp\\src --key rightkey"), 0);
    // Later times on the same files: the reproducible archive stays the same, byte for byte.
    HANDLE h = CreateFileW(L"rp\\src\\two.bin", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // This is just some time other than the file's current one.
    FILETIME later = {0x12345678u, 0x01DA0000u};
    EXPECT_TRUE(SetFileTime(h, &later, &later, &later));
    CloseHandle(h);
    ASSERT_EQ(RunTool(L"pack rp\\second.pim rp\\src --key rightkey --reproducible"), 0);
    ASSERT_EQ(RunTool(L"pack rp\\retimed.pim rp\\src --key rightkey"), 0);
    const std::string first = NimbalTest::ReadTestFile("rp\\first.pim");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(NimbalTest::ReadTestFile("rp\\second.pim"), first);
    // Without the option the times are kept, so the archive changes with them.
    EXPECT_NE(NimbalTest::ReadTestFile("rp\\retimed.pim"), NimbalTest::ReadTestFile("rp\\timed.pim"));
}

TEST(ArchivePack, WrongKeyFailsCleanly)
{
    NimbalTest::WriteTestFile(L"wk\\src\\gameData\\a.txt", Bytes(3000, 'q'));
    ASSERT_EQ(RunTool(L"pack wk\\gameData.pim wk\\src\\gameData --key rightkey"), 0);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString("wrongkey");
    // The head does not decode with the wrong key: the archive is refused and the disk is tried.
    EXPECT_EQ(File_Stream_Open(L"wk\\gameData\\a.txt", 0, 1, 0), nullptr);
    SetArchiveKeyString(nullptr);
}

// The reader compares names through a 1,024-byte record that keeps a byte for the padding: the
// packer refuses a longer name, of a file or a folder, naming it, rather than write an archive
// the engine refuses whole. What it packs, the reader opens and reads.
TEST(ArchivePack, NamesLongerThanTheReaderHoldsAreRefusedByName)
{
    // 350 characters of three UTF-8 bytes each make 1,050 bytes.
    std::string japanese;
    for (int i = 0; i < 350; i++)
        japanese += "\xE3\x81\x82";
    struct Case {
        const char *What;
        std::string Name;
        bool Packed;
    } cases[] = {
        {"1,004 bytes", std::string(1004, 'a'), true},
        {"1,023 bytes", std::string(1023, 'a'), true},
        {"1,024 bytes", std::string(1024, 'a'), false},
        {"1,104 bytes", std::string(1104, 'a'), false},
        {"350 Japanese characters in 1,050 bytes", japanese, false},
    };
    for (const Case &c : cases) {
        for (const bool folder : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.What << (folder ? ", a folder" : ", a file"));
            ArchivePackNode file;
            // In the folder case the long name goes on the folder, and a short file sits inside
            // it.
            file.Name = folder ? "a.txt" : c.Name;
            file.Data = Bytes{'o', 'k'};
            ArchivePackNode member = file;
            if (folder) {
                member = ArchivePackNode();
                member.Name = c.Name;
                member.IsDirectory = true;
                member.Children.push_back(file);
            }
            ArchivePackNode image;
            image.Name = "image";
            image.IsDirectory = true;
            image.Children.push_back(member);
            ArchivePackNode root;
            root.IsDirectory = true;
            root.Children.push_back(image);

            Bytes archive;
            std::string error;
            // Build's result must match the expectation, and its message is printed when it does
            // not.
            ASSERT_EQ(ArchivePack_Build(root, ArchivePackOptions(), archive, &error), c.Packed) << error;
            if (!c.Packed) {
                // The message gives the member's path inside the tree with '/' separators, plus
                // its length in bytes.
                EXPECT_NE(error.find("image/" + c.Name), std::string::npos) << "the message names the member";
                EXPECT_NE(error.find(std::to_string(c.Name.size()) + " bytes"), std::string::npos) << error;
                continue;
            }
            ARCHIVE a;
            Archive_Initialize(&a);
            // The archive is read straight from memory, without the packing tool or the disk.
            ASSERT_EQ(Archive_OpenFromMemory(&a, archive.data(), int32_t(archive.size()), 1, 0, nullptr, nullptr), 0);
            // The reader takes backslash-separated paths.
            const std::string path = "image\\" + (folder ? c.Name + "\\a.txt" : c.Name);
            ARCHIVE_STREAM s;
            ASSERT_EQ(ArchiveStream_Open(&s, &a, path.c_str(), 0), 0);
            Bytes read(2);
            EXPECT_EQ(ArchiveStream_Read(&s, read.data(), 2), 2u);
            EXPECT_EQ(read, file.Data);
            ArchiveStream_Close(&s);
            Archive_Terminate(&a);
        }
    }
}

TEST(ArchivePack, EmbeddedSourceHoldsBase64OfLz)
{
    // 5,000 identical bytes with one change at offset 100 compress well under LZ.
    Bytes data(5000, 'z');
    data[100] = 'y';
    NimbalTest::WriteTestFile(L"embed_in.bin", data);
    ASSERT_EQ(RunTool(L"embed embed_out.cpp embed_in.bin NmTestBlob"), 0);
    HANDLE h = CreateFileW(L"embed_out.cpp", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char source[65536];
    DWORD got = 0;
    // At most 65,535 bytes are read, leaving room for the terminator.
    ReadFile(h, source, sizeof source - 1, &got, nullptr);
    CloseHandle(h);
    source[got] = 0;
    std::string text(source);
    EXPECT_NE(text.find("char NmTestBlob[]"), std::string::npos);
    // Gather the string literal pieces and decode them the way the engine does.
    std::string base64;
    // Starting after "=\n", each pair of quotes delimits one literal piece, and the pieces are
    // joined. Base64 has no quotes or escapes that could break this.
    for (size_t at = text.find("=\n"); (at = text.find('"', at)) != std::string::npos;) {
        size_t end = text.find('"', at + 1);
        base64 += text.substr(at + 1, end - at - 1);
        at = end + 1;
    }
    // Decoding happens in place, and the result is the LZ data's length.
    int64_t lzSize = Archive_DecodeBase64(base64.data(), base64.data());
    ASSERT_GT(lzSize, 0);
    // A null destination asks only for the decoded size.
    ASSERT_EQ(Archive_DecodeLZ(base64.data(), nullptr), int64_t(data.size()));
    Bytes out(data.size());
    EXPECT_EQ(Archive_DecodeLZ(base64.data(), out.data(), uint64_t(lzSize)), int64_t(data.size()));
    EXPECT_EQ(out, data);
    // The LZ data must be under 500 bytes for these 5,000.
    EXPECT_LT(size_t(lzSize), data.size() / 10);
}
