// Fonts from engine font files made in the test: 1-, 4- and 8-bit glyphs, packed and plain,
// fill the cells the cell writer fills when fed directly; version 0 files; repeated and large
// code points; damaged heads and glyphs; loads on a loader thread; the rebuild; and a fuzz run.
#include "NmFont.h"

#include "NmLog.h"
#include "NmMemory.h"

#include "NmFuzz.h"
#include "NmTestFontFiles.h"
#include "NmTestFonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

int Load(const std::vector<uint8_t> &file, int edge = 0, int async = 0)
{
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    return Font_LoadFromFileImage(&param, file.data(), int(file.size()), edge, -1, async);
}

// The cell's rows in the memory cache.
std::vector<uint8_t> CellBytes(const FONT_HANDLE_DATA *font, const FONT_CACHE_CELL *cell)
{
    const int side = font->Info.MaxWidth;
    const uint8_t *from = font->MemCache + int64_t(cell->Row) * side * font->MemCachePitch;
    return std::vector<uint8_t>(from, from + side * font->MemCachePitch);
}

const FONT_CACHE_CELL *Lookup(FONT_HANDLE_DATA *font, uint32_t code, uint32_t variant = 0)
{
    FONT_HANDLE_DATA *holder = nullptr;
    int x = 0, y = 0;
    return Font_CacheLookupGlyph(font, code, variant, &holder, &x, &y, 1, 0);
}

class FontFileTest : public FontFixture
{
};

}  // namespace

// Each depth, each storage, plain and edged: the glyph's cell is what the cell writer makes of
// the glyph's pixels given directly.
TEST_F(FontFileTest, GlyphsFillTheCellsTheWriterFills)
{
    for (int format : {0, 1, 2}) {
        for (int edge : {0, 1}) {
            const TestFile file = SampleFile(1, format);
            const int handle = Load(BuildFontFile(file), edge);
            ASSERT_NE(handle, -1) << format;
            FONT_HANDLE_DATA *font = Data(handle);
            const uint32_t types[3][2] = {{NM_FONTTYPE_NORMAL, NM_FONTTYPE_EDGE},
                                          {NM_FONTTYPE_ANTIALIASING_4X4, NM_FONTTYPE_ANTIALIASING_EDGE_4X4},
                                          {NM_FONTTYPE_ANTIALIASING_8X8, NM_FONTTYPE_ANTIALIASING_EDGE_8X8}};
            EXPECT_EQ(font->FontType, types[format][edge]);
            EXPECT_EQ(font->FileBitDepth, format == 0 ? 0 : format == 1 ? 4 : 8);
            EXPECT_EQ(std::wstring(font->FaceName), L"Test Face");
            FONT_CACHE_CELL *direct = &font->Cells[font->CellCount - 1];
            for (const TestGlyph &g : file.Glyphs) {
                const FONT_CACHE_CELL *cell = Lookup(font, g.Code);
                ASSERT_NE(cell, nullptr) << format << " " << g.Code;
                EXPECT_EQ(cell->Advance, g.Advance + 2 * edge);
                const std::vector<uint8_t> loaded = CellBytes(font, cell);
                const FONT_CACHE_CELL metrics = *cell;
                ASSERT_EQ(Font_CacheWriteGlyphImage(font, direct, 0xE000, 0, 0, font->FileBitDepth, g.Pixels.data(),
                                                    g.Width, g.Height, g.Pitch, g.OffsetX, g.OffsetY, g.Advance, 1),
                          0);
                EXPECT_EQ(CellBytes(font, direct), loaded) << "format " << format << " code " << g.Code;
                EXPECT_EQ(direct->Width, metrics.Width);
                EXPECT_EQ(direct->OffsetY, metrics.OffsetY);
            }
            EXPECT_EQ(Lookup(font, 'A')->KerningCount, 1u);
            EXPECT_EQ(Lookup(font, 'A')->Kerning->Amount, -2);
            // Characters the file lacks, and any with a variation selector, have no glyph.
            EXPECT_EQ(Lookup(font, 'Z'), nullptr);
            EXPECT_EQ(Lookup(font, 'A', 0xE0100), nullptr);
            Handle_Delete(handle, 0, 0);
        }
    }
}

TEST_F(FontFileTest, VersionZeroFilesLackTheHeaderGap)
{
    // The missing bytes hold the kerning count: a version 1 file without kerning is the same.
    TestFile v1 = SampleFile(1, 2), v0 = SampleFile(0, 2);
    v1.Kerning.clear();
    v0.Kerning.clear();
    const int one = Load(BuildFontFile(v1));
    const int zero = Load(BuildFontFile(v0));
    ASSERT_NE(one, -1);
    ASSERT_NE(zero, -1);
    FONT_HANDLE_DATA *a = Data(one), *b = Data(zero);
    EXPECT_EQ(std::memcmp(&a->Info, &b->Info, sizeof(FONT_BASE_INFO)), 0);
    EXPECT_EQ(std::wstring(a->FaceName), std::wstring(b->FaceName));
    for (uint32_t code : {uint32_t('A'), uint32_t('B'), 0x3042u, 0x20B9Fu}) {
        const FONT_CACHE_CELL *x = Lookup(a, code), *y = Lookup(b, code);
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(CellBytes(a, x), CellBytes(b, y)) << code;
        EXPECT_EQ(x->Advance, y->Advance);
    }
    Handle_Delete(one, 0, 0);
    Handle_Delete(zero, 0, 0);
}

TEST_F(FontFileTest, TheLastRecordOfACodePointCounts)
{
    TestFile f = SampleFile(1, 0);
    TestGlyph second = Glyph('A', 0, true, 4, 4);
    second.Advance = 31;
    f.Glyphs.push_back(second);
    const int handle = Load(BuildFontFile(f));
    ASSERT_NE(handle, -1);
    EXPECT_EQ(Lookup(Data(handle), 'A')->Advance, 31);
    Handle_Delete(handle, 0, 0);
}

// A damaged head fails the load with a log line and leaves no handle; a damaged glyph record
// fails only that glyph.
TEST_F(FontFileTest, DamagedFiles)
{
    const std::vector<uint8_t> good = BuildFontFile(SampleFile(1, 1));
    struct Damage
    {
        const char *what;
        std::vector<uint8_t> file;
    };
    std::vector<Damage> heads;
    auto changed = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> file = good;
        std::memcpy(file.data() + at, &value, 4);
        return file;
    };
    heads.push_back({"magic", changed(0, 0x58544E46)});
    heads.push_back({"version 2", changed(4, 2)});
    heads.push_back({"data offset past the end", changed(8, uint32_t(good.size() + 1))});
    heads.push_back({"more records than the block holds", changed(16, 6)});
    heads.push_back({"more large code points than records", changed(20, 5)});
    heads.push_back({"packed size past the end", changed(28, 0x7FFFFFFF)});
    heads.push_back({"cut in the packed block", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
    TestFile kerning = SampleFile(1, 1);
    kerning.KerningCountField = 1000;
    heads.push_back({"more kerning pairs than the block holds", BuildFontFile(kerning)});
    TestFile large = SampleFile(1, 1);
    large.Height = 1025;
    heads.push_back({"a cell larger than font files may ask for", BuildFontFile(large)});
    TestFile version0 = SampleFile(0, 1);
    version0.Glyphs.clear();
    version0.Kerning.clear();
    version0.OverflowCount = 0;
    std::vector<uint8_t> shortZero = BuildFontFile(version0);
    heads.push_back({"version 0 without its header", shortZero});
    std::memcpy(heads.back().file.data() + 4, "\x01\x00", 2);   // the same bytes as version 1: too short

    for (const Damage &d : heads) {
        StartLog();
        EXPECT_EQ(Load(d.file), -1) << d.what;
        EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, 1) << d.what;
        EXPECT_NE(LogText().find("フォントファイルのデータが壊れています"), std::string::npos) << d.what;
    }
    // The same file is whole when it says version 0.
    const int whole = Load(shortZero);
    EXPECT_NE(whole, -1);
    Handle_Delete(whole, 0, 0);

    // Glyph records pointing outside the data, or unpacking past the decode buffer.
    TestFile glyphs = SampleFile(1, 2);
    glyphs.DecodeBufferField = 20;   // 'B' unpacks to 13 x 7 bytes
    std::vector<uint8_t> file = BuildFontFile(glyphs);
    const int handle = Load(file);
    ASSERT_NE(handle, -1);
    FONT_HANDLE_DATA *font = Data(handle);
    EXPECT_EQ(Lookup(font, 'B'), nullptr);
    EXPECT_NE(Lookup(font, 0x3042), nullptr);   // 2 x 4 bytes fit
    auto *records = static_cast<FONT_FILE_GLYPH *>(font->FileGlyphRecords);
    records[0].ImageOffset = 0xFFFFFF00;
    Font_ClearCache(font);
    EXPECT_EQ(Lookup(font, 'A'), nullptr);
    records[3].Height = 60000;
    EXPECT_EQ(Lookup(font, 0x20B9F), nullptr);
    Handle_Delete(handle, 0, 0);
}

// A queued load reads a copy of the image: the caller's buffer may go at once.
TEST_F(FontFileTest, LoadsOnALoaderThreadAndTheRebuild)
{
    std::vector<uint8_t> file = BuildFontFile(SampleFile(1, 2));
    const int handle = Load(file, 2, 1);
    std::fill(file.begin(), file.end(), 0);
    ASSERT_NE(handle, -1);
    FONT_HANDLE_DATA *font = Data(handle);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->EdgeSize, 2u);
    EXPECT_NE(Lookup(font, 'B'), nullptr);
    SetFontHandleSpacing(5, handle);

    StartLog();
    Font_DumpHandle(&font->Header);
    EXPECT_NE(LogText().find("IsFontFile:true  FontName:Test Face FontType:NM_FONTTYPE_ANTIALIASING_EDGE_8X8 Size:16 "
                             "Thickness:0 Height:"),
              std::string::npos);

    EXPECT_EQ(Font_RebuildAllCaches(), 0);
    font = Data(handle);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->FromFontFile, 1);
    EXPECT_EQ(font->Spacing, 5);
    EXPECT_EQ(font->EdgeSize, 2u);
    EXPECT_NE(Lookup(font, 0x20B9F), nullptr);
    Handle_Delete(handle, 0, 0);
}

// Mutations of small valid files: both versions, each depth, packed and plain glyphs, a large
// code point and kerning. Every accepted file has every glyph looked up.
TEST_F(FontFileTest, Fuzz)
{
    const std::vector<std::vector<uint8_t>> fixtures = {BuildFontFile(SampleFile(1, 0)),
                                                        BuildFontFile(SampleFile(0, 1)),
                                                        BuildFontFile(SampleFile(1, 2))};
    NimbalTest::FuzzLimits limits;
    // The handle's block, its glyph table and the memory cache of the largest cell a font file
    // may ask for do not grow with the file; glyph images may unpack to what the LZ coder allows.
    limits.Floor = 24 << 20;
    limits.PerInputByte = 2100;
    uint32_t seed = 7001;
    for (const std::vector<uint8_t> &fixture : fixtures) {
        const int accepted = NimbalTest::FuzzReader(
            fixture, 1500, seed++,
            [](const uint8_t *data, size_t size) {
                FONT_CREATE_PARAM param;
                Font_InitCreateParams(&param);
                const int handle = Font_LoadFromFileImage(&param, data, int(size), 1, -1, 0);
                if (handle == -1)
                    return false;
                FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
                for (uint32_t code : {uint32_t('A'), uint32_t('B'), 0x3042u, 0x20B9Fu, uint32_t('Z')})
                    Lookup(font, code);
                Handle_Delete(handle, 0, 0);
                return true;
            },
            limits);
        EXPECT_GT(accepted, 0);
    }
}
