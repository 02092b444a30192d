// Archive reader and member streams over archives made by the packing library, and a fuzz of
// the reader with damaged archives.
#include "NmArchive_.h"
#include "NmArchivePackLib.h"
#include "NmMemory.h"

#include "NmFuzz.h"
#include "NmTestFiles.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// Compressible, so members are coded.
Bytes Random(size_t n, uint32_t seed) { return NimbalTest::RandomBytes(n, seed, 'a', 6); }

ArchivePackNode File(const std::string &name, Bytes data)
{
    ArchivePackNode n;
    n.Name = name;
    n.Data = std::move(data);
    return n;
}

ArchivePackNode Dir(const std::string &name, std::vector<ArchivePackNode> children)
{
    ArchivePackNode n;
    n.Name = name;
    n.IsDirectory = true;
    n.Children = std::move(children);
    return n;
}

// IMAGE (a.png, b.b.png, big.bin), SOUND (bgm as a file), four.txt, empty.
ArchivePackNode SmallTree()
{
    return Dir("", {Dir("image", {File("a.png", Random(300, 1)), File("b.b.png", Bytes(50, 'x')),
                                  File("big.bin", Random(5000, 2))}),
                    Dir("sound", {File("bgm", Bytes{1, 2, 3})}), File("four.txt", Bytes{'a', 'b', 'c', 'd'}),
                    File("empty", {})});
}

ArchivePackOptions Options(const char *key, bool noKey = false, bool huffman = false, uint8_t kib = 255,
                           bool headPlain = false)
{
    ArchivePackOptions o;
    o.KeyString = key ? key : "";
    o.NoKey = noKey;
    o.Huffman = huffman;
    o.HuffmanKiB = kib;
    o.HeadPlain = headPlain;
    return o;
}

Bytes Pack(const ArchivePackNode &root, ArchivePackOptions options)
{
    Bytes out;
    std::string error;
    EXPECT_TRUE(ArchivePack_Build(root, options, out, &error)) << error;
    return out;
}

Bytes ReadMember(ARCHIVE *a, const char *path)
{
    ARCHIVE_STREAM s;
    if (ArchiveStream_Open(&s, a, path, 0) != 0)
        return {0xDE, 0xAD};
    Bytes out(size_t(s.File.Size));
    uint64_t got = ArchiveStream_Read(&s, out.data(), out.size());
    ArchiveStream_Close(&s);
    out.resize(size_t(got));
    return out;
}

// Reads a member through an asynchronous stream in pieces. Each piece is finished by the next
// call on the stream: the idle poll for even pieces, a tell for odd ones.
Bytes ReadMemberAsync(ARCHIVE *a, const char *path, size_t piece)
{
    ARCHIVE_STREAM s;
    if (ArchiveStream_Open(&s, a, path, 1) != 0)
        return {0xDE, 0xAD};
    Bytes out(size_t(s.File.Size));
    size_t at = 0;
    for (int i = 0; at < out.size(); i++) {
        uint64_t got = ArchiveStream_Read(&s, out.data() + at, std::min(piece, out.size() - at));
        if (got == 0)
            break;
        at += size_t(got);
        if (i % 2 == 0) {
            while (!ArchiveStream_IsIdle(&s)) {
            }
        } else {
            ArchiveStream_Tell(&s);
        }
    }
    ArchiveStream_Close(&s);
    out.resize(at);
    return out;
}

std::wstring WriteTemp(const wchar_t *name, const Bytes &data)
{
    NimbalTest::WriteTestFile(name, data);
    return name;
}

}  // namespace

TEST(Archive, SearchNamesOfWorkedExamples)
{
    ARCHIVE a;
    Archive_Initialize(&a);
    a.NameCodePage = CHAR_FORMAT_UTF8;
    struct Case {
        const char *Name;
        const char *Search;
        int Bytes;
        uint16_t Length, Check;
    } cases[] = {
        {"abc", "ABC\0", 3, 1, 0xC6},
        {"abcd", "ABCD\0\0\0\0", 4, 2, 0x10A},
        {"a.png\\rest", "A.PNG\0\0\0", 5, 2, uint16_t('A' + '.' + 'P' + 'N' + 'G')},
    };
    for (const Case &c : cases) {
        ARCHIVE_SEARCH_NAME sn;
        int bytes = 0;
        Archive_MakeSearchName(&a, c.Name, &sn, &bytes);
        EXPECT_EQ(bytes, c.Bytes) << c.Name;
        EXPECT_EQ(sn.Length, c.Length) << c.Name;
        EXPECT_EQ(sn.Check, c.Check) << c.Name;
        EXPECT_EQ(std::memcmp(sn.Text, c.Search, c.Length * 4u), 0) << c.Name;
    }
}

TEST(Archive, ACharacterCutByTheTerminatorEndsAName)
{
    // A lead byte, a partial UTF-8 sequence and a high surrogate right before the terminator:
    // the name ends there, and nothing after the terminator is read.
    ARCHIVE a;
    Archive_Initialize(&a);
    struct Case {
        CHAR_FORMAT Page;
        Bytes Name;
        int Bytes;
        uint16_t Length;
    } cases[] = {
        {CHAR_FORMAT_SHIFTJIS, {'a', 'b', 0x82, 0, 'c', 'd', 0}, 2, 1},
        {CHAR_FORMAT_UTF8, {'a', 'b', 0xE3, 0x81, 0, 'c', 'd', 0}, 2, 1},
        {CHAR_FORMAT_UTF16LE, {'a', 0, 'b', 0, 0x00, 0xD8, 0, 0, 'c', 0, 0, 0}, 4, 2},
    };
    for (const Case &c : cases) {
        a.NameCodePage = c.Page;
        ARCHIVE_SEARCH_NAME sn;
        int bytes = 0;
        Archive_MakeSearchName(&a, c.Name.data(), &sn, &bytes);
        EXPECT_EQ(bytes, c.Bytes) << c.Page;
        EXPECT_EQ(sn.Length, c.Length) << c.Page;
    }

    // A search path whose pattern is cut to its room right after a lead byte.
    Bytes image = Pack(SmallTree(), Options(nullptr));
    ASSERT_EQ(Archive_OpenFromMemory(&a, image.data(), int32_t(image.size()), 1, 0, nullptr, nullptr), 0);
    std::string path = "image\\" + std::string(1534, 'a') + "\x82\xA0";
    EXPECT_EQ(Archive_FindFirst(&a, path.c_str(), nullptr), -1);
    Archive_Terminate(&a);
}

TEST(Archive, RefusesWrongMagicAndVersion)
{
    Bytes good = Pack(SmallTree(), Options(nullptr));
    Bytes version7 = good, magic = good;
    version7[2] = 7;
    magic[0] = 'X';
    for (Bytes *image : {&version7, &magic}) {
        ARCHIVE a;
        Archive_Initialize(&a);
        EXPECT_EQ(Archive_OpenFromMemory(&a, image->data(), int32_t(image->size()), 1, 0, nullptr, nullptr), -1);
        EXPECT_EQ(Archive_GetMemoryImage(&a), nullptr);
    }
    // A file archive takes its name code page from the header; unknown values read as 932.
    Bytes odd = Pack(Dir("", {File("x", {1})}), Options(nullptr, true));
    uint32_t cp = 32765;
    std::memcpy(&odd[40], &cp, 4);
    WriteTemp(L"odd.pim", odd);
    ARCHIVE a;
    Archive_Initialize(&a);
    ASSERT_EQ(Archive_OpenFromFile(&a, L"odd.pim", nullptr), 0);
    EXPECT_EQ(a.NameCodePage, CHAR_FORMAT_SHIFTJIS);
    Archive_Terminate(&a);
}

TEST(Archive, NavigationLookupAndSearch)
{
    Bytes image = Pack(SmallTree(), Options("key string"));
    ARCHIVE a;
    Archive_Initialize(&a);
    ASSERT_EQ(Archive_OpenFromMemory(&a, image.data(), int32_t(image.size()), 1, 0, "key string", nullptr), 0);

    ARCHIVE_FILE_RECORD f;
    EXPECT_TRUE(Archive_LookupFile(&a, "image\\a.png", &f, nullptr));
    EXPECT_TRUE(Archive_LookupFile(&a, "IMAGE/A.PNG", &f, nullptr));
    EXPECT_FALSE(Archive_LookupFile(&a, "image", &f, nullptr));           // a directory
    EXPECT_FALSE(Archive_LookupFile(&a, "sound\\bgm\\a.ogg", &f, nullptr));  // bgm is a file
    EXPECT_FALSE(Archive_LookupFile(&a, "nothing\\a.png", &f, nullptr));
    EXPECT_TRUE(Archive_LookupFile(&a, "four.txt", &f, nullptr));
    EXPECT_EQ(f.Size, 4u);

    EXPECT_EQ(Archive_ChangeDir(&a, "..", 1, nullptr), -1);
    EXPECT_EQ(Archive_ChangeDir(&a, "image\\", 1, nullptr), 0);
    EXPECT_TRUE(Archive_LookupFile(&a, "a.png", &f, nullptr));
    EXPECT_EQ(Archive_ChangeDir(&a, "..", 1, nullptr), 0);
    EXPECT_EQ(a.CurrentDir, 0u);
    EXPECT_EQ(Archive_ChangeDir(&a, "image\\missing", 1, nullptr), -1);
    EXPECT_EQ(a.CurrentDir, 0u);

    // "*" lists the entries in table order, then "." and ".."; "*.PNG" does not backtrack.
    auto list = [&](const char *pattern) {
        std::vector<std::wstring> names;
        FILE_FIND_INFO info;
        intptr_t find = Archive_FindFirst(&a, pattern, &info);
        if (find == -1)
            return names;
        auto *handle = reinterpret_cast<ARCHIVE_FIND *>(find);
        do {
            names.push_back(info.Name);
        } while (Archive_FindNextEntry(handle, &info) == 0 && ++handle->Next);
        NM_FREE(handle);
        return names;
    };
    EXPECT_EQ(list("image\\*"), (std::vector<std::wstring>{L"a.png", L"b.b.png", L"big.bin", L".", L".."}));
    EXPECT_EQ(list("image\\*.png"), (std::vector<std::wstring>{L"a.png"}));
    EXPECT_EQ(list("image\\?.png"), (std::vector<std::wstring>{L"a.png"}));
    EXPECT_EQ(list("*"), (std::vector<std::wstring>{L"empty", L"four.txt", L"image", L"sound", L"."}));
    EXPECT_TRUE(list("image\\*.wav").empty());
    Archive_Terminate(&a);
}

namespace {

void PutLittle(Bytes &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(uint8_t(value >> (8 * i)));
}

// An archive of one member named `name` (UTF-8, no lower-case ASCII), written here without the
// packing library, which refuses names past the reader's record: no key, a plain head.
Bytes ArchiveOfOneMember(const std::string &name, const Bytes &data)
{
    Bytes names;
    auto addName = [&names](const std::string &n) {
        const uint64_t offset = names.size();
        const size_t padded = (n.size() / 4 + 1) * 4;
        uint16_t check = 0;
        for (unsigned char c : n)
            check = uint16_t(check + c);
        PutLittle(names, padded / 4, 2);
        PutLittle(names, check, 2);
        names.insert(names.end(), n.begin(), n.end());
        names.insert(names.end(), padded - n.size(), 0);
        names.insert(names.end(), n.begin(), n.end());
        names.push_back(0);
        return offset;
    };
    const uint64_t rootName = addName(""), memberName = addName(name);
    Bytes head = names;
    const uint64_t fileTable = head.size();
    for (uint64_t record : {uint64_t(0), uint64_t(1)}) {
        PutLittle(head, record == 0 ? rootName : memberName, 8);
        PutLittle(head, record == 0 ? 0x10 : 0x20, 8);
        PutLittle(head, 0, 8 * 3);
        PutLittle(head, 0, 8);  // the root's directory record, the member's data
        PutLittle(head, record == 0 ? 0 : data.size(), 8);
        PutLittle(head, ARCHIVE_NO_CODING, 8);
        PutLittle(head, ARCHIVE_NO_CODING, 8);
    }
    const uint64_t dirTable = head.size();
    PutLittle(head, 0, 8);
    PutLittle(head, uint64_t(-1), 8);
    PutLittle(head, 1, 8);
    PutLittle(head, 72, 8);

    Bytes archive = {'N', 'M'};
    PutLittle(archive, 8, 2);
    PutLittle(archive, head.size(), 4);
    PutLittle(archive, 64, 8);
    PutLittle(archive, 64 + data.size(), 8);
    PutLittle(archive, fileTable, 8);
    PutLittle(archive, dirTable, 8);
    PutLittle(archive, 65001, 4);
    PutLittle(archive, 3, 4);  // no key, head stored plain
    PutLittle(archive, 255, 1);
    archive.resize(64, 0);
    archive.insert(archive.end(), data.begin(), data.end());
    archive.insert(archive.end(), head.begin(), head.end());
    return archive;
}

std::string Repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += text;
    return out;
}

}  // namespace

// A name is compared through a 1,024-byte record that keeps a byte for the padding: names up to
// 1,023 bytes are read, an archive holding a longer one is refused with a line, and a looked-up
// name too long for the record matches no member, not even one that is its beginning.
TEST(Archive, NamesAreReadUpToTheirRecordAndLongerOnesRefusedWithALine)
{
    const Bytes data = {'o', 'k'};
    struct Case {
        const char *What;
        std::string Name;
        bool Read;
    } cases[] = {
        {"1,004 bytes", std::string(1004, 'A'), true},
        {"1,020 bytes", std::string(1020, 'A'), true},
        {"1,023 bytes", std::string(1023, 'A'), true},
        {"1,024 bytes", std::string(1024, 'A'), false},
        {"1,104 bytes", std::string(1104, 'A'), false},
        {"350 Japanese characters in 1,050 bytes", Repeat("\xE3\x81\x82", 350), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        WriteTemp(L"longname.pim", ArchiveOfOneMember(c.Name, data));
        NimbalTest::LogCapture log(L"LongNameLog.txt");
        ARCHIVE a;
        Archive_Initialize(&a);
        ASSERT_EQ(Archive_OpenFromFile(&a, L"longname.pim", nullptr), c.Read ? 0 : -1);
        if (c.Read) {
            EXPECT_EQ(ReadMember(&a, c.Name.c_str()), data);
            EXPECT_EQ(log.Text(), "");
        } else {
            EXPECT_NE(log.Text().find("アーカイブファイル longname.pim を開けません"), std::string::npos) << log.Text();
        }
        Archive_Terminate(&a);
    }

    WriteTemp(L"longname.pim", ArchiveOfOneMember(std::string(1020, 'A'), data));
    ARCHIVE a;
    Archive_Initialize(&a);
    ASSERT_EQ(Archive_OpenFromFile(&a, L"longname.pim", nullptr), 0);
    for (int longer : {1021, 1023, 1025}) {
        SCOPED_TRACE(longer);
        ARCHIVE_FILE_RECORD f;
        EXPECT_FALSE(Archive_LookupFile(&a, std::string(size_t(longer), 'A').c_str(), &f, nullptr));
        int bytes = 0;
        ARCHIVE_SEARCH_NAME sn;
        Archive_MakeSearchName(&a, (std::string(size_t(longer), 'A') + "\\next").c_str(), &sn, &bytes);
        EXPECT_EQ(bytes, longer) << "the whole component is walked";
    }
    Archive_Terminate(&a);
}

// With every coding on, a member is stored coded only where the coding makes it smaller: a short
// text (whose Huffman table alone is larger) and random bytes are stored plainly and read back
// without a tree; a long repetitive text keeps both codings.
TEST(Archive, MembersWhoseCodingDoesNotPayAreStoredPlainly)
{
    const Bytes shortText = {'d', 'o', 'n', 'e', ' ', 'w', 'h', 'e', 'n', ' ', 'c', 'o', 'd', 'i',
                             'n', 'g', ' ', 'd', 'o', 'e', 's', ' ', 'p', 'a', 'y', '.'};
    const ArchivePackNode tree = Dir("", {File("short.txt", shortText), File("noise.bin", NimbalTest::RandomBytes(3000, 9)),
                                          File("long.txt", Random(20000, 4))});
    Bytes image = Pack(tree, Options("key", false, true));
    ARCHIVE a;
    Archive_Initialize(&a);
    ASSERT_EQ(Archive_OpenFromMemory(&a, image.data(), int32_t(image.size()), 1, 0, "key", nullptr), 0);
    struct Case {
        const char *Name;
        bool Coded;
    };
    const Case cases[] = {{"short.txt", false}, {"noise.bin", false}, {"long.txt", true}};
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        ARCHIVE_FILE_RECORD f;
        ASSERT_TRUE(Archive_LookupFile(&a, c.Name, &f, nullptr)) << c.Name;
        EXPECT_EQ(f.LzSize != ARCHIVE_NO_CODING, c.Coded) << c.Name;
        EXPECT_EQ(f.HuffmanSize != ARCHIVE_NO_CODING, c.Coded) << c.Name;
        EXPECT_EQ(ReadMember(&a, c.Name), tree.Children[i].Data) << c.Name;
    }
    Archive_Terminate(&a);
}

TEST(Archive, FileLocationPointsAtAPlainMemberInTheImage)
{
    // As the shader packs are read: members stored without coding, the image unscrambled in place,
    // each member read at image + position.
    ArchivePackNode tree = Dir("", {Dir("ps", {File("blur.bin", Random(700, 8))}), File("top.bin", Bytes{1, 2, 3})});
    ArchivePackOptions options = Options(nullptr);
    options.UseLZ = false;
    Bytes image = Pack(tree, options);
    ARCHIVE a;
    Archive_Initialize(&a);
    ASSERT_EQ(Archive_OpenFromMemory(&a, image.data(), int32_t(image.size()), 0, 0, nullptr, nullptr), 0);
    const uint8_t *base = static_cast<const uint8_t *>(Archive_GetMemoryImage(&a));
    ASSERT_EQ(base, image.data());
    struct Case {
        const char *Path;
        const Bytes &Expected;
    } cases[] = {{"ps\\blur.bin", tree.Children[0].Children[0].Data}, {"TOP.BIN", tree.Children[1].Data}};
    for (const Case &c : cases) {
        int position = -1, size = -1;
        ASSERT_EQ(Archive_GetFileLocation(&a, CHAR_FORMAT_ASCII, c.Path, &position, &size), 0) << c.Path;
        ASSERT_EQ(size_t(size), c.Expected.size()) << c.Path;
        EXPECT_EQ(Bytes(base + position, base + position + size), c.Expected) << c.Path;
    }
    const wchar_t wide[] = L"ps/blur.bin";
    int size = -1;
    EXPECT_EQ(Archive_GetFileLocation(&a, CHAR_FORMAT_UTF16LE, wide, nullptr, &size), 0);
    EXPECT_EQ(size, 700);
    Archive_Terminate(&a);
}

TEST(Archive, MemberStreamsReadSeekAndEnd)
{
    Bytes image = Pack(SmallTree(), Options(nullptr));
    ARCHIVE a;
    Archive_Initialize(&a);
    ASSERT_EQ(Archive_OpenFromMemory(&a, image.data(), int32_t(image.size()), 1, 0, nullptr, nullptr), 0);
    ARCHIVE_STREAM s;
    ASSERT_EQ(ArchiveStream_Open(&s, &a, "four.txt", 0), 0);
    uint8_t buffer[10];
    EXPECT_EQ(ArchiveStream_Read(&s, buffer, 10), 4u);
    EXPECT_EQ(ArchiveStream_Read(&s, buffer, 10), 0u);
    EXPECT_EQ(ArchiveStream_AtEnd(&s), -1);
    ArchiveStream_Seek(&s, 0, 0);
    EXPECT_EQ(ArchiveStream_AtEnd(&s), 0);
    ArchiveStream_Seek(&s, -1, 2);
    EXPECT_EQ(ArchiveStream_Read(&s, buffer, 10), 1u);
    EXPECT_EQ(buffer[0], 'd');
    ArchiveStream_Seek(&s, -2, 1);
    ArchiveStream_Seek(&s, 1000, 1);
    EXPECT_EQ(ArchiveStream_Tell(&s), 4);
    ArchiveStream_Close(&s);
    EXPECT_EQ(ReadMember(&a, "empty"), Bytes{});
    EXPECT_EQ(ArchiveStream_Open(&s, &a, "image\\none", 0), -1);
    Archive_Terminate(&a);
}

TEST(Archive, EveryOpeningReadsTheSameBytes)
{
    // A partially Huffman-coded member (P beyond 2 KiB with k = 1), a plain member read in
    // pieces, all from a file, an image unscrambled at opening and an image kept scrambled.
    // long.bin's stored bytes come from a file in several pieces, each unscrambled at its place.
    ArchivePackNode tree = Dir("", {File("part.bin", Random(20000, 3)), File("plain.bin", [] {
                                         std::mt19937 rng(4);
                                         Bytes b(3000);
                                         for (auto &x : b)
                                             x = uint8_t(rng());
                                         return b;
                                     }()),
                                    File("long.bin", Random(900000, 5))});
    const Bytes part = tree.Children[0].Data, plain = tree.Children[1].Data, longer = tree.Children[2].Data;
    Bytes image = Pack(tree, Options("abcdefgh", false, true, 1));
    WriteTemp(L"every.pim", image);

    // Mode 4 loads the file into memory in the background; the first read finishes the load.
    for (int mode = 0; mode < 5; mode++) {
        SCOPED_TRACE(mode);
        Bytes caller = image;
        ARCHIVE a;
        Archive_Initialize(&a);
        int r = mode == 0   ? Archive_OpenFromFile(&a, L"every.pim", "abcdefgh")
                : mode == 1 ? Archive_OpenFromFileToMemory(&a, L"every.pim", "abcdefgh", 0)
                : mode == 4 ? Archive_OpenFromFileToMemory(&a, L"every.pim", "abcdefgh", 1)
                : Archive_OpenFromMemory(&a, caller.data(), int32_t(caller.size()), 0, mode == 3, "abcdefgh",
                                         nullptr);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(ReadMember(&a, "part.bin"), part);
        EXPECT_EQ(ReadMember(&a, "plain.bin"), plain);
        EXPECT_EQ(ReadMember(&a, "long.bin"), longer);
        ARCHIVE_STREAM s;
        ASSERT_EQ(ArchiveStream_Open(&s, &a, "plain.bin", 0), 0);
        Bytes pieces(plain.size());
        for (size_t at = 0; at < pieces.size(); at += 7)
            ArchiveStream_Read(&s, pieces.data() + at, std::min<size_t>(7, pieces.size() - at));
        ArchiveStream_Close(&s);
        EXPECT_EQ(pieces, plain);
        EXPECT_EQ(ReadMemberAsync(&a, "part.bin", 20000), part);
        EXPECT_EQ(ReadMemberAsync(&a, "part.bin", 999), part);
        EXPECT_EQ(ReadMemberAsync(&a, "plain.bin", 7), plain);
        Archive_Terminate(&a);
        if (mode == 2 || mode == 3) {
            EXPECT_EQ(caller, image);  // the caller's bytes come back as they were
        }
    }
}

TEST(Archive, FuzzedArchivesAreRefusedOrReadSafely)
{
    // A keyed archive with a coded head and partly Huffman-coded members, and two archives whose
    // head and members lie open to the mutations: LZ-coded members, and whole Huffman-coded ones.
    ArchivePackNode tree = Dir("", {Dir("d", {File("a", Random(400, 5)), File("b", Bytes{9, 8, 7})}),
                                    File("c", Random(3000, 6))});
    const Bytes variants[] = {Pack(tree, Options("fuzzkey", false, true, 1)),
                              Pack(tree, Options(nullptr, true, false, 255, true)),
                              Pack(tree, Options(nullptr, true, true, 255, true))};
    int round = 0;
    // Read in place (unscrambled there or kept scrambled), and every fourth input from a file.
    auto load = [&round](const uint8_t *data, size_t size) {
        const int mode = round++ % 4;
        ARCHIVE a;
        Archive_Initialize(&a);
        int opened;
        if (mode == 3) {
            NimbalTest::WriteTestFile(L"fuzz.pim", data, size);
            opened = Archive_OpenFromFile(&a, L"fuzz.pim", "fuzzkey");
        } else {
            opened = Archive_OpenFromMemory(&a, const_cast<uint8_t *>(data), int32_t(size), 0, mode == 1, "fuzzkey",
                                            nullptr);
        }
        if (opened != 0)
            return false;
        for (const char *member : {"d\\a", "d\\b", "c"})
            ReadMember(&a, member);
        int position = 0, length = 0;
        Archive_GetFileLocation(&a, CHAR_FORMAT_ASCII, "c", &position, &length);
        for (const char *pattern : {"*", "d\\*"}) {
            FILE_FIND_INFO info;
            intptr_t find = Archive_FindFirst(&a, pattern, &info);
            if (find == -1)
                continue;
            while (Archive_FindNextEntry(reinterpret_cast<ARCHIVE_FIND *>(find), &info) == 0)
                reinterpret_cast<ARCHIVE_FIND *>(find)->Next++;
            NM_FREE(reinterpret_cast<void *>(find));
        }
        Archive_Terminate(&a);
        return true;
    };
    for (uint32_t v = 0; v < 3; v++) {
        SCOPED_TRACE(v);
        EXPECT_GT(NimbalTest::FuzzReader(variants[v], 1500, 12345 + v, load), 0);
    }
}

TEST(Archive, PendingLoadsAndReadsCloseCleanlyAndDamageFailsLater)
{
    ArchivePackNode tree = Dir("", {File("coded.bin", Random(6000, 7)), File("four.txt", Bytes{'a', 'b', 'c', 'd'})});
    Bytes image = Pack(tree, Options("closekey"));
    WriteTemp(L"pending.pim", image);
    Bytes damaged = image;
    std::memset(damaged.data() + 16, 0xFF, 8);  // head offset beyond the end of the file
    WriteTemp(L"damaged.pim", damaged);
    const int blocks = Memory_GetBlockCount();

    // Closed while the whole-file load may still be under way.
    for (int i = 0; i < 20; i++) {
        ARCHIVE a;
        Archive_Initialize(&a);
        ASSERT_EQ(Archive_OpenFromFileToMemory(&a, L"pending.pim", "closekey", 1), 0);
        EXPECT_EQ(Archive_Close(&a), 0);
    }

    // Streams closed with their decoding or their unscrambling still pending.
    ARCHIVE a;
    Archive_Initialize(&a);
    ASSERT_EQ(Archive_OpenFromFile(&a, L"pending.pim", "closekey"), 0);
    ARCHIVE_STREAM s;
    ASSERT_EQ(ArchiveStream_Open(&s, &a, "coded.bin", 1), 0);
    EXPECT_EQ(ArchiveStream_Close(&s), 0);
    ASSERT_EQ(ArchiveStream_Open(&s, &a, "four.txt", 1), 0);
    uint8_t four[4];
    EXPECT_EQ(ArchiveStream_Read(&s, four, 4), 4u);
    EXPECT_EQ(ArchiveStream_Close(&s), 0);
    Archive_Terminate(&a);

    // Damage is found when the background load finishes: every later use fails.
    Archive_Initialize(&a);
    EXPECT_EQ(Archive_OpenFromFileToMemory(&a, L"damaged.pim", "closekey", 0), -1);
    ASSERT_EQ(Archive_OpenFromFileToMemory(&a, L"damaged.pim", "closekey", 1), 0);
    int position = 0, size = 0;
    EXPECT_EQ(Archive_GetFileLocation(&a, 32765, "four.txt", &position, &size), -1);
    EXPECT_EQ(ArchiveStream_Open(&s, &a, "four.txt", 0), -1);
    EXPECT_EQ(Archive_ChangeDir(&a, "\\", 0, nullptr), -1);
    EXPECT_EQ(Archive_GetMemoryImage(&a), nullptr);
    EXPECT_EQ(Archive_Close(&a), 0);

    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(Memory_CheckHeaps(), 0);
}
