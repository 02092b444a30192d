// Texture formats, storage descriptions, the texture split and mip sizes: the pure parts of
// graph set-up.
#include "NmGraphics.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

using namespace Nimbal;

namespace {

// Builds a descriptor with every other field zero, so the chooser sees only the values a case
// names. The trailing defaults make a case non-drawable, uncompressed, with channel count and bits
// per channel zero and integer channels. Each value is narrowed to uint8_t, and the largest depth
// used here, 128, still fits.
GRAPH_FORMAT_DESC Desc(int bits, int alpha, int alphaTest, int drawable = 0, int kind = 0, int channels = 0,
                       int bitsPerChannel = 0, int isFloat = 0)
{
    GRAPH_FORMAT_DESC d = {};
    d.ColorBitDepth = uint8_t(bits);
    d.AlphaChannel = uint8_t(alpha);
    d.AlphaTest = uint8_t(alphaTest);
    d.Drawable = uint8_t(drawable);
    d.CompressedKind = uint8_t(kind);
    d.ChannelCount = uint8_t(channels);
    d.BitsPerChannel = uint8_t(bitsPerChannel);
    d.FloatChannels = uint8_t(isFloat);
    return d;
}

// Runs the split into a fixed array of kMaxTexturePieces entries and returns the sizes as a
// vector, so a whole result can be compared in one check. The split returns how many pieces the
// size needs even when that is more than the array holds, as the 1000-piece case below shows, so
// only the stored part is copied.
std::vector<int> Split(int size, int fitInOne, int force, int overrideSize, int block)
{
    uint16_t sizes[kMaxTexturePieces];
    const int count = Graphics_Image_SplitTextureSizes(size, sizes, fitInOne, force, overrideSize, block);
    return std::vector<int>(sizes, sizes + (count < kMaxTexturePieces ? count : kMaxTexturePieces));
}

// Sets the caps the split reads from the global screen state for one block of cases, and puts the
// whole state back when the block ends, so later tests see the caps they started with. The
// conditional non-power-of-two flag is cleared so that the pow2 argument alone decides.
struct CapsScope
{
    // A default member initializer runs before the constructor body, so this copy is taken before
    // any cap is changed.
    GRAPHICS_SCREEN_STATE Saved = GraphicsScreenState;
    CapsScope(int maxSize, int pow2)
    {
        GraphicsScreenState.MaxTextureSize = maxSize;
        GraphicsScreenState.TexturePow2Required = pow2;
        GraphicsScreenState.TextureNonPow2Conditional = 0;
    }
    ~CapsScope() { GraphicsScreenState = Saved; }
};

}  // namespace

// Each row maps one descriptor to the format index the chooser must return. The rows show its
// precedence: a compressed kind wins over drawable and alpha (the DXT5 row), drawable with alpha
// gives 37 at either depth, and a channel count of zero is read as four channels.
TEST(GraphicsFormat, ChoiceOfTextureFormat)
{
    struct Case {
        GRAPH_FORMAT_DESC Desc;
        int Expected;
    } cases[] = {
        {Desc(16, 0, 1), 10},                  // 16-bit alpha test
        {Desc(32, 0, 1), 11},                  // 32-bit alpha test
        {Desc(16, 0, 0), 6},
        {Desc(32, 0, 0), 7},
        {Desc(16, 1, 0), 8},
        {Desc(32, 1, 0), 9},
        {Desc(16, 1, 0, 1), 37},               // drawable with alpha, whatever the depth
        {Desc(32, 1, 0, 1), 37},
        {Desc(16, 0, 0, 1), 35},
        {Desc(32, 0, 0, 1), 36},
        {Desc(32, 1, 1, 1, 5), 16},            // DXT5 even when drawable with alpha
        {Desc(32, 0, 0, 0, 1), 12},
        {Desc(32, 0, 0, 0, 11), 22},
        {Desc(4, 1, 0), 2},                    // palettes
        {Desc(4, 0, 1), 4},
        {Desc(8, 0, 0), 1},
        {Desc(8, 0, 1), 5},
        {Desc(8, 0, 0, 0, 0, 1, 8), 27},       // one channel
        {Desc(16, 0, 0, 0, 0, 1, 0), 28},      // bit depth decides without bits per channel
        {Desc(32, 0, 0, 0, 0, 1, 16, 1), 29},
        {Desc(32, 0, 0, 0, 0, 1, 32, 1), 30},
        {Desc(8, 0, 0, 1, 0, 1, 8), 41},
        {Desc(32, 0, 0, 1, 0, 1, 32, 1), 44},
        {Desc(16, 0, 0, 0, 0, 2, 0), 31},      // two channels: 32-bit threshold without bits per channel
        {Desc(32, 0, 0, 0, 0, 2, 0), 32},
        {Desc(32, 0, 0, 0, 0, 2, 0, 1), 33},   // 64-bit float threshold
        {Desc(64, 0, 0, 1, 0, 2, 0, 1), 48},
        {Desc(64, 0, 0, 0, 0, 0, 16, 1), 25},  // four-channel float
        {Desc(128, 0, 0, 0, 0, 0, 0, 1), 26},
        {Desc(64, 0, 0, 1, 0, 0, 0, 1), 39},
        {Desc(32, 0, 0, 0, 0, 0, 16), 24},     // 16-bit integer channels
        {Desc(32, 0, 0, 1, 0, 0, 16), 38},
    };
    // The loop gives no row number, so the message prints the fields that tell a failing row
    // apart.
    for (const Case &c : cases)
        EXPECT_EQ(Graphics_Image_ChooseTextureFormat(&c.Desc), c.Expected)
            << int(c.Desc.ColorBitDepth) << " bits, kind " << int(c.Desc.CompressedKind) << ", channels "
            << int(c.Desc.ChannelCount) << "x" << int(c.Desc.BitsPerChannel);
}

TEST(GraphicsFormat, TableOfColourFormats)
{
    // Indices from 49 up, and every negative one down to INT_MIN, give null, while 48 is a result
    // the chooser returns above, so 48 is the last entry.
    for (int index : {49, 50, 51, -1, INT_MIN})
        EXPECT_EQ(Graphics_Image_GetTextureFormatByIndex(index), nullptr) << index;

    // These entries exist but are all zero, so a caller gets a non-null layout with no masks; 1
    // and 5 are among them although the chooser returns both for 8-bit descriptors.
    const COLORFORMAT zero = {};
    for (int index : {0, 1, 5, 23})
        EXPECT_EQ(std::memcmp(Graphics_Image_GetTextureFormatByIndex(index), &zero, sizeof zero), 0) << index;

    // 0xF800 is the top five bits of a 16-bit pixel; the 16-bit alpha-test entry below instead
    // gives its top bit, 0x8000, to alpha and moves red down to 0x7C00.
    const COLORFORMAT *r5g6b5 = Graphics_Image_GetTextureFormatByIndex(6);
    EXPECT_EQ(r5g6b5->BytesPerPixel, 2);
    EXPECT_EQ(r5g6b5->RedMask, 0xF800u);
    EXPECT_EQ(r5g6b5->AlphaMask, 0u);
    const COLORFORMAT *a1 = Graphics_Image_GetTextureFormatByIndex(10);
    EXPECT_EQ(a1->AlphaMask, 0x8000u);
    EXPECT_EQ(a1->RedMask, 0x7C00u);
    const COLORFORMAT *argb = Graphics_Image_GetTextureFormatByIndex(9);
    EXPECT_EQ(argb->BytesPerPixel, 4);
    EXPECT_EQ(argb->AlphaMask, 0xFF000000u);
    // The 32-bit alpha-test entry is byte for byte the same as index 9, so both choices store
    // pixels alike.
    EXPECT_EQ(std::memcmp(Graphics_Image_GetTextureFormatByIndex(11), argb, sizeof *argb), 0);

    // Block kinds keep the layout they decode to, with their own kind and density.
    const COLORFORMAT *dxt1 = Graphics_Image_GetTextureFormatByIndex(12);
    // Block-compressed entries keep the 32-bit layout they decode to, alpha mask included, but
    // carry their own kind and bits per pixel: 4 for kind 1 and 8 for kind 5.
    EXPECT_EQ(dxt1->Kind, 1);
    EXPECT_EQ(dxt1->BitsPerPixel, 4);
    EXPECT_EQ(dxt1->AlphaMask, 0xFF000000u);
    EXPECT_EQ(Graphics_Image_GetTextureFormatByIndex(16)->Kind, 5);
    EXPECT_EQ(Graphics_Image_GetTextureFormatByIndex(16)->BitsPerPixel, 8);

    const COLORFORMAT *float4 = Graphics_Image_GetTextureFormatByIndex(26);
    EXPECT_EQ(float4->ChannelCount, 4);
    EXPECT_EQ(float4->ChannelBits, 32);
    EXPECT_EQ(float4->IsFloat, 1);
    // 16 bytes per pixel is four channels of 32 bits each: 4 × 32 / 8.
    EXPECT_EQ(float4->BytesPerPixel, 16);
    // The drawable twins.
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(std::memcmp(Graphics_Image_GetTextureFormatByIndex(24 + i), Graphics_Image_GetTextureFormatByIndex(38 + i),
                              sizeof(COLORFORMAT)),
                  0)
            << i;
    // Above, entries 24 to 34 match 38 to 48 byte for byte, each the drawable form of the other;
    // here the drawable 32-bit entry without alpha, 36, matches the plain 32-bit entry, 7.
    EXPECT_EQ(std::memcmp(Graphics_Image_GetTextureFormatByIndex(36), Graphics_Image_GetTextureFormatByIndex(7),
                          sizeof(COLORFORMAT)),
              0);

    // These compare pointers, not contents: GetTextureFormatDesc hands back the table's own entry
    // at the index named here.
    EXPECT_EQ(GetTextureFormatDesc(1, 0, 1, 0), Graphics_Image_GetTextureFormatByIndex(9));
    EXPECT_EQ(GetTextureFormatDesc(0, 1, 0, 0), Graphics_Image_GetTextureFormatByIndex(10));
    EXPECT_EQ(GetTextureFormatDesc(0, 0, 1, 1), Graphics_Image_GetTextureFormatByIndex(36));
}

TEST(GraphicsFormat, TextureSplit)
{
    {
        // With power-of-two sizes required and a 4096 maximum, 800 rounds up to one 1024 texture,
        // while 5000 takes a full 4096 piece and the 904 left over rounds to 1024.
        CapsScope caps(4096, 1);   // a device that wants power-of-two sizes
        EXPECT_EQ(Split(800, 1, 0, 0, 0), (std::vector<int>{1024}));
        EXPECT_EQ(Split(4096, 1, 0, 0, 0), (std::vector<int>{4096}));
        EXPECT_EQ(Split(5000, 1, 0, 0, 0), (std::vector<int>{4096, 1024}));
        EXPECT_EQ(Split(1, 1, 0, 0, 0), (std::vector<int>{1}));
        // With the block flag the smallest size is 4, so 1 and 3 both give 4.
        EXPECT_EQ(Split(1, 1, 0, 0, 1), (std::vector<int>{4}));
        EXPECT_EQ(Split(3, 1, 0, 0, 1), (std::vector<int>{4}));
        // Without fitting in one: falling steps, a remainder over three quarters rounds up.
        EXPECT_EQ(Split(3000, 0, 0, 4096, 0), (std::vector<int>{2048, 1024}));
        // 2500 leaves 452 after 2048; that is over 384, three quarters of 512, so it becomes one
        // 512.
        EXPECT_EQ(Split(2500, 0, 0, 4096, 0), (std::vector<int>{2048, 512}));
        // The override caps each piece at 16: 40 becomes 16, 16 and the 8 left over.
        EXPECT_EQ(Split(40, 1, 0, 16, 0), (std::vector<int>{16, 16, 8}));
        // Up to the screen width a size fits one texture even without the flag.
        EXPECT_EQ(Split(600, 0, 0, 0, 0), (std::vector<int>{1024}));
        // 700 does not go whole: 512 leaves 188, under 192 (three quarters of 256), so the next
        // step is 128; the 60 left is over 48 and rounds up to 64.
        EXPECT_EQ(Split(700, 0, 0, 0, 0), (std::vector<int>{512, 128, 64}));
    }
    {
        CapsScope caps(4096, 0);   // any size that fits goes whole
        // Without the pow2 requirement 800 stays 800, and the block flag only rounds 6 up to the
        // next multiple of 4, which is 8.
        EXPECT_EQ(Split(800, 1, 0, 0, 0), (std::vector<int>{800}));
        EXPECT_EQ(Split(6, 1, 0, 0, 1), (std::vector<int>{8}));
        EXPECT_EQ(Split(800, 1, 1, 0, 0), (std::vector<int>{1024}));   // unless forced
        // Once a size is over the maximum the pieces are powers of two here too: the 904 left over
        // still becomes 1024.
        EXPECT_EQ(Split(5000, 1, 0, 0, 0), (std::vector<int>{4096, 1024}));
        // A maximum below one piece still ends.
        EXPECT_EQ(Graphics_Image_SplitTextureSizes(10, nullptr, 1, 0, -5, 0), 10);
        // Far more pieces than a set holds: counted, not stored past the list.
        EXPECT_EQ(Graphics_Image_SplitTextureSizes(1000, nullptr, 1, 0, 1, 0), 1000);
    }
}

// The global screen state is saved by hand and put back at the end; only EXPECT checks run in
// between, so the restore is always reached.
TEST(GraphicsFormat, StorageDescriptionAndMipLevels)
{
    GRAPHICS_SCREEN_STATE saved = GraphicsScreenState;
    GraphicsScreenState.HardwareInUse = 1;
    GraphicsScreenState.ColorBits = 16;
    GRAPH_CREATE_PARAM p;
    Graphics_Image_InitCreateParams(&p, 0, 0, 1);
    GRAPH_FORMAT_DESC d;

    // For a 256 × 64 image, a request of -1 with an argument of -1 gives the full chain of 9
    // levels, one per halving of 256 down to 1. A request of 0 gives 1, and an argument other than
    // -1 (2 here) wins over a request of -1.
    struct MipCase {
        int Request, Argument, Expected;
    } mips[] = {{-1, -1, 9}, {0, -1, 1}, {1, -1, 1}, {3, -1, 3}, {-1, 2, 2}};
    for (const MipCase &c : mips) {
        p.MipLevels = c.Request;
        Graphics_Image_DescribeFormat(&d, &p, 256, 64, 0, 0, 0, 0, c.Argument);
        EXPECT_EQ(d.MipLevels, c.Expected) << c.Request << " " << c.Argument;
    }
    // Depth: the screen's without alpha, 32 with it; alpha clears the alpha test.
    p.MipLevels = 1;
    // Without the alpha argument the depth follows the screen's 16 bits, the alpha test stays on
    // and Hardware mirrors HardwareInUse.
    Graphics_Image_DescribeFormat(&d, &p, 8, 8, 0, 0, 0, 0, -1);
    EXPECT_EQ(d.ColorBitDepth, 16);
    EXPECT_EQ(d.AlphaTest, 1);
    EXPECT_EQ(d.Hardware, 1);
    // Setting the fifth argument to 1 raises the depth to 32 and turns the alpha test off.
    Graphics_Image_DescribeFormat(&d, &p, 8, 8, 1, 0, 0, 0, -1);
    EXPECT_EQ(d.ColorBitDepth, 32);
    EXPECT_EQ(d.AlphaTest, 0);
    // A drawable graph has one level, no alpha test and is not managed; a blend graph is 32-bit.
    GRAPH_CREATE_PARAM drawable;
    Graphics_Image_InitCreateParamsDrawable(&drawable, 32, 1);
    drawable.MipLevels = -1;
    // The drawable parameters ask for -1 levels, yet the drawable description is held to one
    // level, unmanaged, with an alpha channel.
    Graphics_Image_DescribeFormat(&d, &drawable, 64, 64, 0, 0, 0, 0, -1);
    EXPECT_EQ(d.Drawable, 1);
    EXPECT_EQ(d.MipLevels, 1);
    EXPECT_EQ(d.Managed, 0);
    EXPECT_EQ(d.AlphaChannel, 1);
    // BlendGraph alone forces 32 bits and an alpha channel while the alpha argument is still 0.
    p.BlendGraph = 1;
    Graphics_Image_DescribeFormat(&d, &p, 8, 8, 0, 0, 0, 0, -1);
    EXPECT_EQ(d.ColorBitDepth, 32);
    EXPECT_EQ(d.AlphaChannel, 1);
    // Software storage: no compression, the palette flag and the software marker.
    GraphicsScreenState.HardwareInUse = 0;
    p.BlendGraph = 0;
    // With software storage the description drops the requested compressed kind, 5, keeps the
    // palette flag, has no mip levels and is marked drawable although p is not.
    Graphics_Image_DescribeFormat(&d, &p, 8, 8, 0, 1, 8, 5, -1);
    EXPECT_EQ(d.Hardware, 0);
    EXPECT_EQ(d.SoftwareMarker, 1);
    EXPECT_EQ(d.CompressedKind, 0);
    EXPECT_EQ(d.PaletteImage, 1);
    EXPECT_EQ(d.Drawable, 1);
    EXPECT_EQ(d.MipLevels, 0);
    GraphicsScreenState = saved;
}

// Each level halves both sides, drops the fraction and never goes below 1: 5 × 3 at level 2 goes
// 5→2→1 and 3→1→1, and 1024 × 1 at level 4 is 64 × 1. The floor of 1 holds even for a 0 × 0 size
// at level 0.
TEST(GraphicsFormat, MipLevelSizes)
{
    struct Case {
        int Width, Height, Level, ExpectedWidth, ExpectedHeight;
    } cases[] = {{5, 3, 2, 1, 1}, {256, 64, 3, 32, 8}, {1, 1, 0, 1, 1}, {1024, 1, 4, 64, 1}, {0, 0, 0, 1, 1}};
    for (const Case &c : cases) {
        int w = -1, h = -1;
        EXPECT_EQ(Graphics_Image_MipLevelSize(c.Width, c.Height, c.Level, &w, &h), 0);
        EXPECT_EQ(w, c.ExpectedWidth) << c.Width << "x" << c.Height << " level " << c.Level;
        EXPECT_EQ(h, c.ExpectedHeight) << c.Width << "x" << c.Height << " level " << c.Level;
    }
    // Null outputs are accepted and the call still returns 0.
    EXPECT_EQ(Graphics_Image_MipLevelSize(8, 8, 1, nullptr, nullptr), 0);
}
