// Image filters and blends without graphs: how every kind reads its arguments, how a run is
// clipped, and the CPU arithmetic of every kind pinned on small images.
#include "NmImageFilter.h"

#include "NmGraphicsSession.h"
#include "NmTestFilterPixels.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

using namespace Nimbal;
using NimbalTest::Argb;
using NimbalTest::Args;
using NimbalTest::GraphicsSession;

namespace {

// An A8R8G8B8 image the test owns.
struct Image
{
    // Zeroed, so a default Image holds no pixels and can be handed to ImageFilter_ComputeImages as
    // the output, which sets its size and pixels.
    BASEIMG Img = {};
    Image() = default;
    // Allocates zeroed pixels and then writes fill to every pixel. EXPECT_EQ is used rather than
    // ASSERT_EQ because gtest's fatal assertions need a function that returns void, which a
    // constructor is not.
    Image(int width, int height, uint32_t fill = 0)
    {
        EXPECT_EQ(ImageFilter_AllocZeroedImage(width, height, &Img), 0);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                At(x, y) = fill;
    }
    // Copying is removed because two copies would free the same pixels twice in the destructor.
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image() { FreeBaseImage(&Img); }
    uint32_t &At(int x, int y)
    {
        // Pitch is a row's length in bytes, so the row address is found in bytes and x then
        // indexes 32-bit pixels; with a pitch of 64, pixel (2, 3) starts at byte 192 plus 8.
        // Widening y to int64_t first keeps y times Pitch from overflowing int.
        return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(Img.Pixels) + int64_t(y) * Img.Pitch)[x];
    }
    // Flattens row by row and leaves out any pitch padding, so two images compare by content
    // alone, whatever their pitches.
    std::vector<uint32_t> Pixels()
    {
        std::vector<uint32_t> all;
        for (int y = 0; y < Img.Height; y++)
            for (int x = 0; x < Img.Width; x++)
                all.push_back(At(x, y));
        return all;
    }
};

// A fixed seed gives the same image on every run. Each pixel takes a full 32-bit draw, alpha
// included, so every byte varies.
void FillRandom(Image &image, uint32_t seed)
{
    std::mt19937 random(seed);
    for (int y = 0; y < image.Img.Height; y++)
        for (int x = 0; x < image.Img.Width; x++)
            image.At(x, y) = uint32_t(random());
}

// The premultiply tables the pixel functions read, and screen colours that are 0xRRGGBB as on
// a 32-bit screen, for every test of this program.
class PixelTables : public testing::Environment
{
public:
    // BaseImage_Initialize builds the tables that the pixel functions read. ColorBits is saved
    // before it is set to 32 so that TearDown can put back the value it found.
    void SetUp() override
    {
        BaseImage_Initialize();
        savedBits_ = GraphicsScreenState.ColorBits;
        GraphicsScreenState.ColorBits = 32;
    }
    // Undoes SetUp in reverse order: the colour depth first, then the tables.
    void TearDown() override
    {
        GraphicsScreenState.ColorBits = savedBits_;
        BaseImage_Terminate();
    }

private:
    int savedBits_ = 0;
};
// Initialising this namespace-scope constant registers the environment when the program starts,
// before any test runs. The pointer itself is never read.
const testing::Environment *const kPixelTables = NimbalTest::AddProgramEnvironment(__FILE__, new PixelTables);

// Passes the ten argument slots of Args in order and always passes nullptr as the second image.
// isBlend chooses between a filter and a blend. The filter helpers pass a ratio of 0. The result
// is the call's status, and every helper treats 0 as success.
int Compute(int isBlend, int kind, int ratio, const BASEIMG *source, const BASEIMG *blend, const BASEIMG *keep,
            Image *out, const Args &a)
{
    return ImageFilter_ComputeImages(isBlend, kind, ratio, source, nullptr, blend, keep, &out->Img, a.V[0], a.V[1], a.V[2],
                                     a.V[3], a.V[4], a.V[5], a.V[6], a.V[7], a.V[8], a.V[9]);
}

// The CPU result of a filter kind on one pixel; 0xDEADBEEF when it fails.
uint32_t FilterPixel(int kind, uint32_t pixel, const Args &args, uint32_t keep = 0)
{
    // The kept image starts as keep, so a case can see whether a filter left the destination pixel
    // alone. The BRIGHTCLIP cases expect kKept back for exactly that.
    Image source(1, 1, pixel), kept(1, 1, keep), out;
    return Compute(0, kind, 0, &source.Img, nullptr, &kept.Img, &out, args) == 0 ? out.At(0, 0) : 0xDEADBEEFu;
}

// The base goes in as the source and the blend as the second image. No kept image is given.
uint32_t BlendPixel(int kind, int ratio, uint32_t base, uint32_t blend, const Args &args = {})
{
    Image source(1, 1, base), over(1, 1, blend), out;
    return Compute(1, kind, ratio, &source.Img, &over.Img, nullptr, &out, args) == 0 ? out.At(0, 0) : 0xDEADBEEFu;
}

// Failure gives an empty vector, so callers check for emptiness before they compare, and a failed
// run cannot pass as a result.
std::vector<uint32_t> FilterImage(int kind, Image &source, const Args &args)
{
    Image out;
    if (Compute(0, kind, 0, &source.Img, nullptr, nullptr, &out, args) != 0)
        return {};
    return out.Pixels();
}

// Run and param are reset first, so any field a kind does not read stays zero, which the
// BRIGHTCLIP check of ClipFillColor relies on. IsBlend and Kind are set before unpacking because
// they decide which variadic arguments are read. Floating arguments arrive promoted to double,
// which is why the tests pass 1.5 and not 1.5f.
int Unpack(IMGFILTER_RUN *run, IMGFILTER_PARAM *param, int isBlend, int kind, ...)
{
    *run = IMGFILTER_RUN{};
    *param = IMGFILTER_PARAM{};
    run->IsBlend = isBlend;
    run->Kind = kind;
    va_list args;
    va_start(args, kind);
    // The va_list is passed by pointer, so the unpacker reads from this same list that va_end then
    // closes.
    const int result = ImageFilter_UnpackParams(run, param, &args);
    va_end(args);
    return result;
}

// ---- Arguments ---------------------------------------------------------------------------------

TEST(ImageFilterArgumentsTest, DownScaleFactorsBecomeOneTwoFourOrEight)
{
    // A factor is rounded up to a power of two and kept between 1 and 8. Values of 1 or below give
    // 1, 3 becomes 4, 5 becomes 8, and 1000 stops at 8.
    const int cases[][2] = {{INT_MIN, 1}, {-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 8}};
    for (const auto &c : cases) {
        IMGFILTER_RUN run;
        IMGFILTER_PARAM param;
        ASSERT_EQ(Unpack(&run, &param, 0, NM_IMAGEFILTER_DOWNSCALE, c[0]), 0);
        EXPECT_EQ(run.DownScale, c[1]) << c[0];
        // Every factor, 1 included, sets this flag.
        EXPECT_EQ(run.ClearSrcAfterFirstPass, 1);
    }
}

TEST(ImageFilterArgumentsTest, EveryKindFillsItsOwnFields)
{
    // The screen colours of a 32-bit software screen are 0xRRGGBB.
    GraphicsSession session(GraphicsSession::Software, 16, 16);
    // The session has to start, because the colour arguments below are turned into channels in the
    // screen's colour format.
    ASSERT_EQ(session.StartResult(), 0);
    IMGFILTER_RUN run;
    IMGFILTER_PARAM p;

    // Mono chroma arguments are scaled by 100/255, so 255 becomes 100.0 and -255 becomes -100.0.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_MONO, 255, -255), 0);
    EXPECT_FLOAT_EQ(p.MonoCb, 100.0f);
    EXPECT_FLOAT_EQ(p.MonoCr, -100.0f);
    // The width is taken as given and the parameter is divided by 100: 150 becomes 1.5.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_GAUSS, 16, 150), 0);
    EXPECT_EQ(p.GaussPixelWidth, 16);
    EXPECT_FLOAT_EQ(p.GaussParam, 1.5f);

    // Without the fill flag the colour and alpha are not read: what follows is ignored.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_BRIGHTCLIP, 5, 128, 0, int(0xFF336699), 51), 0);
    EXPECT_EQ(p.ClipCmp, 5);
    EXPECT_FLOAT_EQ(p.ClipValue, 128.0f);
    EXPECT_EQ(p.ClipFill, 0);
    for (const float channel : p.ClipFillColor)
        EXPECT_EQ(channel, 0.0f);
    // With the fill flag set, each channel of the screen colour is divided by 255, and the alpha
    // argument is too: 51 gives 0.2.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_PMA_BRIGHTCLIP, 2, 300, 1, int(0xFF336699), 51), 0);
    EXPECT_FLOAT_EQ(p.ClipFillColor[0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(p.ClipFillColor[1], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(p.ClipFillColor[2], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(p.ClipFillColor[3], 0.2f);

    // Mode and hue are taken as they stand. Saturation and brightness are scaled like the mono
    // chroma, ±255 to ±100.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_HSB, 1, 270, 255, -255), 0);
    EXPECT_EQ(p.HsbMode, 1);
    EXPECT_FLOAT_EQ(p.HsbHue, 270.0f);
    EXPECT_FLOAT_EQ(p.HsbSaturation, 100.0f);
    EXPECT_FLOAT_EQ(p.HsbBright, -100.0f);
    // The third argument is the gamma in hundredths, so 150 gives 1.5. The last argument is the
    // upper output bound, stored as a float.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_LEVEL, 10, 200, 150, 5, 250), 0);
    EXPECT_FLOAT_EQ(p.LevelGamma, 1.5f);
    EXPECT_FLOAT_EQ(p.LevelAfterMax, 250.0f);
    // After the threshold come a low colour with its alpha and a high colour with its alpha. Index
    // 0 is the red channel (0xFF0000 gives 1.0) and index 2 the blue. An alpha of 0 gives 0.0 at
    // index 3.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_TWOCOLOR, 90, int(0x00FF0000), 255, int(0x000000FF), 0), 0);
    EXPECT_FLOAT_EQ(p.TwoColorThreshold, 90.0f);
    EXPECT_FLOAT_EQ(p.TwoColorLow[0], 1.0f);
    EXPECT_FLOAT_EQ(p.TwoColorHigh[2], 1.0f);
    EXPECT_FLOAT_EQ(p.TwoColorHigh[3], 0.0f);
    // Only the low byte of each channel counts.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_REPLACEMENT, 1, 2, 3, 4, 0x105, 6, 7, 8), 0);
    // The fourth argument, the alpha, becomes the top byte and the first three follow it: 1, 2, 3,
    // 4 pack to 0x04010203. Of 0x105 only 0x05 survives.
    EXPECT_EQ(p.ReplaceFrom, 0x04010203u);
    EXPECT_EQ(p.ReplaceTo, 0x08050607u);
    // This kind reads no arguments, and its graph field comes out as -1.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_Y2UV2TORGB_RRA), 0);
    EXPECT_EQ(p.UvGraph, -1);
    // One int fills both the depth graph and the colour graph. The doubles are narrowed to float,
    // the colour is an int, and the last double follows it.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_SSAO, 7, 1.5, 2.5, 3.5, 4.5, 0x123456, 5.5), 0);
    EXPECT_EQ(p.SsaoDepthGraph, 7);
    EXPECT_EQ(p.SsaoColorGraph, 7);
    EXPECT_FLOAT_EQ(p.SsaoParam4, 4.5f);
    EXPECT_EQ(p.SsaoColor, 0x123456);
    EXPECT_FLOAT_EQ(p.SsaoParam5, 5.5f);
    // Eight doubles: the first four fill FloatColorParam1 and the next four FloatColorParam2.
    ASSERT_EQ(Unpack(&run, &p, 0, NM_IMAGEFILTER_FLOATCOLORSCALE, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0), 0);
    EXPECT_FLOAT_EQ(p.FloatColorParam1[3], 4.0f);
    EXPECT_FLOAT_EQ(p.FloatColorParam2[0], 5.0f);
    ASSERT_EQ(Unpack(&run, &p, 1, NM_IMAGEBLEND_PMA_RGBAMIX, 4, 5, 6, 3), 0);
    // The four selectors are packed as decimal digits so that one assertion checks both their
    // values and their order.
    EXPECT_EQ(p.MixSelectR * 1000 + p.MixSelectG * 100 + p.MixSelectB * 10 + p.MixSelectA, 4563);
}

// ---- Clipping ----------------------------------------------------------------------------------

struct ClipCase
{
    // Coordinates are 64-bit so the cases can reach the ends of the int range and a little beyond
    // without overflowing in the test itself.
    int64_t X1, Y1, X2, Y2, DestX, DestY;
    int SrcW, SrcH, DestW, DestH, Factor;
    // 1 when something is left to draw, otherwise 0. The Out fields are compared only when it is
    // 1.
    int Kept;
    int64_t OutX1, OutY1, OutX2, OutY2, OutDestX, OutDestY;
};

TEST(ImageFilterClipTest, RectanglesAreCutToSourceAndDestination)
{
    // Case 1: X1 of -3 is cut to 0 and DestX moves from 5 to 8. Case 4: with factor 4 and a
    // destination 5 wide, x 2 leaves 3 reduced pixels, which is 12 source pixels, so X2 becomes
    // 12. Case 12: X2 is first cut to the source's 100 and then to the 40 left after DestX 10 in a
    // destination 50 wide.
    const ClipCase cases[] = {
        // A left edge before the source moves the destination point right by as much.
        {-3, 0, 10, 10, 5, 0, 20, 20, 40, 40, 1, 1, 0, 0, 10, 10, 8, 0},
        // A destination point before the destination starts the source further in.
        {0, 0, 10, 10, -4, -2, 20, 20, 40, 40, 1, 1, 4, 2, 10, 10, 0, 0},
        // A small destination cuts the right and bottom edges.
        {0, 0, 20, 20, 5, 5, 20, 20, 12, 10, 1, 1, 0, 0, 7, 5, 5, 5},
        // A down-scale keeps whole reduced pixels: 3 of them across from x 2 of 5.
        {0, 0, 20, 20, 2, 0, 20, 20, 5, 5, 4, 1, 0, 0, 12, 20, 2, 0},
        {0, 0, 20, 20, 0, 0, 20, 20, 20, 20, 8, 1, 0, 0, 20, 20, 0, 0},
        // Nothing left.
        {0, 0, 10, 10, 40, 0, 20, 20, 40, 40, 1, 0, 0, 0, 0, 0, 0, 0},
        {-10, 0, -5, 10, 0, 0, 20, 20, 40, 40, 1, 0, 0, 0, 0, 0, 0, 0},
        {25, 0, 30, 10, 0, 0, 20, 20, 40, 40, 1, 0, 0, 0, 0, 0, 0, 0},
        // Edges near the ends of the int range: nothing wraps into view.
        {INT_MIN, 0, INT_MAX, 10, 0, 0, 100, 100, 100, 100, 1, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 10, 10, int64_t(INT_MIN) + 5, 0, 100, 100, 100, 100, 1, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 10, 10, INT_MAX - 3, 0, 100, 100, 100, 100, 1, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, INT_MAX, INT_MAX, 10, 0, 100, 100, 50, 100, 1, 1, 0, 0, 40, 100, 10, 0},
        {0, 0, INT_MAX, INT_MAX, 1, 1, 64, 64, 64, 64, 8, 1, 0, 0, 64, 64, 1, 1},
        {INT_MIN, INT_MIN, 4, 4, INT_MAX, INT_MAX, 100, 100, 100, 100, 1, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const ClipCase &c : cases) {
        // The fields after the source corners are the blend rectangle (zero here), the destination
        // point, two blend flags and two blend scales. Both flags are off, so only the source and
        // destination fields matter.
        IMGFILTER_CLIP clip = {c.X1, c.Y1, c.X2, c.Y2, 0, 0, 0, 0, c.DestX, c.DestY, 0, 0, 1.0, 1.0};
        const int kept = ImageFilter_ClipRect(&clip, c.SrcW, c.SrcH, c.DestW, c.DestH, c.Factor);
        const testing::Message where = testing::Message() << "(" << c.X1 << ", " << c.Y1 << ")-(" << c.X2 << ", "
                                                         << c.Y2 << ") to (" << c.DestX << ", " << c.DestY << ")";
        ASSERT_EQ(kept, c.Kept) << where;
        if (kept) {
            EXPECT_EQ(clip.X1, c.OutX1) << where;
            EXPECT_EQ(clip.Y1, c.OutY1) << where;
            EXPECT_EQ(clip.X2, c.OutX2) << where;
            EXPECT_EQ(clip.Y2, c.OutY2) << where;
            EXPECT_EQ(clip.DestX, c.OutDestX) << where;
            EXPECT_EQ(clip.DestY, c.OutDestY) << where;
        }
    }
}

TEST(ImageFilterClipTest, TheBlendRectangleFollowsTheCuts)
{
    // A blend rectangle twice the source's size moves two blend pixels per source pixel.
    IMGFILTER_CLIP scaled = {-4, 0, 30, 10, 100, 100, 160, 120, 0, -3, 1, 1, 2.0, 2.0};
    // The two flags after the destination point are both set. The first gives a blend position and
    // the second makes the cuts scale by 2.0. Cuts: X1 of -4 is 4 pixels, DestY of -3 is 3 rows,
    // and X2 of 30 against a width of 20 is 10 pixels.
    ASSERT_EQ(ImageFilter_ClipRect(&scaled, 20, 20, 40, 40, 1), 1);
    EXPECT_EQ(scaled.BlendX1, 108);     // the left cut of 4
    EXPECT_EQ(scaled.BlendY1, 106);     // the destination's top cut of 3
    EXPECT_EQ(scaled.BlendX2, 140);     // the right cut of 10
    // Without a blend rectangle the plain amounts; without a blend position nothing.
    IMGFILTER_CLIP plain = {-4, 0, 30, 10, 100, 100, 160, 120, 0, 0, 1, 0, 2.0, 2.0};
    // With only the first flag set the edges move by the source cuts themselves: 100 + 4 = 104 and
    // 160 - 10 = 150.
    ASSERT_EQ(ImageFilter_ClipRect(&plain, 20, 20, 40, 40, 1), 1);
    EXPECT_EQ(plain.BlendX1, 104);
    EXPECT_EQ(plain.BlendX2, 150);
    IMGFILTER_CLIP none = {-4, 0, 30, 10, 100, 100, 160, 120, 0, 0, 0, 1, 2.0, 2.0};
    // With the first flag off, the blend rectangle comes back as it went in.
    ASSERT_EQ(ImageFilter_ClipRect(&none, 20, 20, 40, 40, 1), 1);
    EXPECT_EQ(none.BlendX1, 100);
    EXPECT_EQ(none.BlendX2, 160);
}

// ---- Point filters -------------------------------------------------------------------------------

struct PixelCase
{
    const char *What;
    int Kind;
    Args Arguments;
    uint32_t Source, Expected;
};

TEST(ImageFilterPixelTest, PointFiltersComputeTheirBytes)
{
    // The destination's earlier contents. No case computes this value, so getting it back shows
    // the destination was left untouched.
    constexpr uint32_t kKept = Argb(0x12, 0x34, 0x56, 0x78);
    // Worked numbers: premultiply gives 200·128 >> 8 = 100. Un-premultiply truncates 100·255/128 =
    // 199.2 to 199, and likewise 99 and 49. The stretched grey comes out at 127, not 128.
    const PixelCase cases[] = {
        {"mono of red is its luma grey", NM_IMAGEFILTER_MONO, {0, 0}, Argb(255, 255, 0, 0), Argb(255, 76, 76, 76)},
        {"premultiply shifts by 8", NM_IMAGEFILTER_PREMULALPHA, {}, Argb(128, 200, 100, 50), Argb(128, 100, 50, 25)},
        {"un-premultiply divides", NM_IMAGEFILTER_INTERPALPHA, {}, Argb(128, 100, 50, 25), Argb(128, 199, 99, 49)},
        {"un-premultiply of alpha 0 is black", NM_IMAGEFILTER_INTERPALPHA, {}, Argb(0, 9, 9, 9), 0},
        {"clip above 128 without fill keeps the destination", NM_IMAGEFILTER_BRIGHTCLIP, {5, 128, 0},
         Argb(255, 255, 255, 255), kKept},
        {"clip above 128 without fill copies black", NM_IMAGEFILTER_BRIGHTCLIP, {5, 128, 0}, Argb(255, 0, 0, 0),
         Argb(255, 0, 0, 0)},
        {"clip fill flag 2 fills as flag 1 does", NM_IMAGEFILTER_BRIGHTCLIP, {5, 128, 2, 0xFF0000, 255},
         Argb(255, 255, 255, 255), Argb(255, 255, 0, 0)},
        {"clip fill flag -1 likewise", NM_IMAGEFILTER_BRIGHTCLIP, {2, 128, -1, 0x00FF00, 255}, Argb(255, 0, 0, 0),
         Argb(255, 0, 255, 0)},
        {"clip value 300 is 255: white is below", NM_IMAGEFILTER_BRIGHTCLIP, {2, 300, 1, 0xFF0000, 255},
         Argb(255, 255, 255, 255), Argb(255, 255, 0, 0)},
        {"clip value 255 likewise", NM_IMAGEFILTER_BRIGHTCLIP, {2, 255, 1, 0xFF0000, 255}, Argb(255, 255, 255, 255),
         Argb(255, 255, 0, 0)},
        {"clip value -5 is 0: nothing is below", NM_IMAGEFILTER_BRIGHTCLIP, {2, -5, 1, 0xFF0000, 255},
         Argb(255, 0, 0, 0), Argb(255, 0, 0, 0)},
        {"clip fill premultiplied by its alpha", NM_IMAGEFILTER_PMA_BRIGHTCLIP, {5, 0, 1, 0xFF8000, 128},
         Argb(255, 255, 255, 255), Argb(128, 128, 64, 0)},
        {"invert keeps alpha", NM_IMAGEFILTER_INVERT, {}, Argb(0x80, 0x10, 0x20, 0x30), Argb(0x80, 0xEF, 0xDF, 0xCF)},
        {"replace matches all four bytes", NM_IMAGEFILTER_REPLACEMENT, {0x10, 0x20, 0x30, 0x40, 1, 2, 3, 4},
         Argb(0x40, 0x10, 0x20, 0x30), Argb(4, 1, 2, 3)},
        {"replace ignores another alpha", NM_IMAGEFILTER_REPLACEMENT, {0x10, 0x20, 0x30, 0x40, 1, 2, 3, 4},
         Argb(0x41, 0x10, 0x20, 0x30), Argb(0x41, 0x10, 0x20, 0x30)},
        {"two colour: a huge threshold puts everything low", NM_IMAGEFILTER_TWOCOLOR,
         {INT_MAX, 0xFF0000, 255, 0x0000FF, 255}, Argb(255, 255, 255, 255), Argb(255, 255, 0, 0)},
        {"two colour: a negative one puts everything high", NM_IMAGEFILTER_TWOCOLOR,
         {INT_MIN, 0xFF0000, 255, 0x0000FF, 255}, Argb(255, 0, 0, 0), Argb(255, 0, 0, 255)},
        {"level with lo = hi is a step at lo (255 maps to 254)", NM_IMAGEFILTER_LEVEL, {100, 100, 100, 0, 255},
         Argb(7, 100, 101, 100), Argb(7, 0, 254, 0)},
        {"level output range reversed uses its top for both ends", NM_IMAGEFILTER_LEVEL, {0, 255, 100, 200, 100},
         Argb(255, 0, 255, 128), Argb(255, 100, 100, 100)},
        {"brightness beyond 255 saturates (white is 254 at lightness 255)", NM_IMAGEFILTER_HSB, {0, 0, 0, 1000}, Argb(9, 10, 20, 30),
         Argb(9, 254, 254, 254)},
        {"brightness beyond -255 blackens", NM_IMAGEFILTER_HSB, {0, 0, 0, -1000}, Argb(9, 10, 20, 30),
         Argb(9, 0, 0, 0)},
        {"saturation -255 greys at the lightness", NM_IMAGEFILTER_HSB, {0, 0, -255, 0}, Argb(255, 200, 100, 50),
         Argb(255, 125, 125, 125)},
        {"brightness scale keeps a grey grey", NM_IMAGEFILTER_BRIGHTSCALE, {0, 255}, Argb(255, 128, 128, 128),
         Argb(255, 128, 128, 128)},
        {"brightness scale stretches a grey", NM_IMAGEFILTER_BRIGHTSCALE, {64, 192}, Argb(255, 128, 128, 128),
         Argb(255, 127, 127, 127)},
        // Two channels at the maximum make a pure channel of 256; at lightness 128 it must not
        // wrap to 0.
        {"brightness scale of yellow at lightness 128", NM_IMAGEFILTER_BRIGHTSCALE, {0, 252},
         Argb(255, 255, 255, 0), Argb(255, 255, 255, 0)},
    };
    // Every case runs on a single pixel with kKept in the destination beforehand.
    for (const PixelCase &c : cases)
        EXPECT_EQ(FilterPixel(c.Kind, c.Source, c.Arguments, kKept), c.Expected) << c.What;
}

TEST(ImageFilterPixelTest, EquivalentParametersGiveEqualImages)
{
    // 16 × 16 pixels filled from seed 7, so every byte value is well represented.
    Image source(16, 16);
    FillRandom(source, 7);
    struct Pair
    {
        const char *What;
        int Kind;
        Args A, B;
    };
    // Each pair names two argument sets that must clamp or wrap to the same effective values; the
    // images must then match bit for bit.
    const Pair pairs[] = {
        {"brightness scale 255-255 is 254-255", NM_IMAGEFILTER_BRIGHTSCALE, {255, 255}, {254, 255}},
        {"brightness scale min above max", NM_IMAGEFILTER_BRIGHTSCALE, {-9, 0}, {0, 1}},
        {"hue 360 set is hue 0", NM_IMAGEFILTER_HSB, {1, 360, 40, 10}, {1, 0, 40, 10}},
        {"a shift of 270 degrees is one of 180", NM_IMAGEFILTER_HSB, {0, 270, 40, 10}, {0, 180, 40, 10}},
        {"level gamma 0 is 0.001", NM_IMAGEFILTER_PMA_LEVEL, {10, 240, 0, 0, 255}, {10, 240, -5, 0, 255}},
        {"two-colour threshold 255 and above", NM_IMAGEFILTER_TWOCOLOR, {255, 0x102030, 40, 0x405060, 80},
         {5000, 0x102030, 40, 0x405060, 80}},
    };
    for (const Pair &p : pairs) {
        // Both sets run on the same source image.
        const std::vector<uint32_t> a = FilterImage(p.Kind, source, p.A), b = FilterImage(p.Kind, source, p.B);
        // This check keeps a kind that fails from passing as two equal empty vectors.
        ASSERT_FALSE(a.empty()) << p.What;
        EXPECT_EQ(a, b) << p.What;
    }
}

TEST(ImageFilterPixelTest, PremultipliedKindsWorkOnUnpremultipliedColour)
{
    // Invert of a premultiplied pixel: un-premultiplied, inverted, premultiplied again.
    const uint32_t pixel = Argb(128, 100, 50, 25);
    // Un-premultiplied, 100, 50, 25 at alpha 128 is 199, 99, 49. Inverted that is 56, 156, 206,
    // and premultiplied again 28, 78, 103.
    EXPECT_EQ(FilterPixel(NM_IMAGEFILTER_PMA_INVERT, pixel, {}), Argb(128, 28, 78, 103));
    // A pixel that a replacement does not match goes through untouched, not round-tripped.
    EXPECT_EQ(FilterPixel(NM_IMAGEFILTER_PMA_REPLACEMENT, pixel, {1, 2, 3, 128, 4, 5, 6, 7}), pixel);
    // One that matches in straight colour becomes the target premultiplied by its own alpha.
    EXPECT_EQ(FilterPixel(NM_IMAGEFILTER_PMA_REPLACEMENT, pixel, {199, 99, 49, 128, 200, 100, 50, 128}),
              Argb(128, 100, 50, 25));
    // A clip that passes a pixel through leaves it as it was.
    EXPECT_EQ(FilterPixel(NM_IMAGEFILTER_PMA_BRIGHTCLIP, pixel, {5, 255, 1, 0xFFFFFF, 255}), pixel);
}

TEST(ImageFilterPixelTest, KindsWithoutACpuPathFail)
{
    Image source(4, 4, Argb(255, 1, 2, 3)), out;
    // Besides the kinds with no CPU path, 29 and -1 are numbers outside the named kinds. Each
    // returns -1.
    for (const int kind : {int(NM_IMAGEFILTER_Y2UV2TORGB), int(NM_IMAGEFILTER_Y2UV2TORGB_RRA), int(NM_IMAGEFILTER_BICUBICSCALE),
                           int(NM_IMAGEFILTER_LANCZOS3SCALE), int(NM_IMAGEFILTER_SSAO), int(NM_IMAGEFILTER_FLOATCOLORSCALE), 29, -1})
        EXPECT_EQ(Compute(0, kind, 0, &source.Img, nullptr, nullptr, &out, {4, 4, 0, 0}), -1) << kind;
    // Compare modes other than less (2) and greater (5) are refused.
    EXPECT_EQ(Compute(0, NM_IMAGEFILTER_BRIGHTCLIP, 0, &source.Img, nullptr, nullptr, &out, {3, 10, 0}), -1);
}

// ---- Gaussian blur and down-scale -----------------------------------------------------------------

TEST(ImageFilterGaussTest, KernelSizesAndTheWeightCache)
{
    // A width is rounded up to 8, 16 or 32 and kept within that range: 9 gives 16, 17 gives 32,
    // and anything up to 8 gives 8.
    const int sizes[][2] = {{INT_MIN, 8}, {0, 8}, {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {32, 32}, {1000, 32}};
    for (const auto &s : sizes)
        EXPECT_EQ(ImageFilter_GaussKernelSize(s[0]), s[1]) << s[0];

    // The parameter is the variance: weights e^(-l² / 2) for 1.0, counted twice beyond l = 0.
    ImageFilter_UpdateGaussWeights(8, 1.0f);
    // A width of 8 uses four taps, l = 0 to 3. The sides are counted twice, and the table is
    // normalised by this sum.
    const double sum = 1 + 2 * (std::exp(-0.5) + std::exp(-2.0) + std::exp(-4.5));
    for (int l = 0; l < 4; l++)
        EXPECT_NEAR(GaussWeightTable[l], std::exp(-l * l / 2.0) / sum, 1e-6) << l;
    // 1.01 is further than 0.0002 away: a new table.
    ImageFilter_UpdateGaussWeights(8, 1.01f);
    EXPECT_EQ(GaussWeightParam, 1.01f);
    // A change of width alone, with the same parameter, rebuilds the table.
    ImageFilter_UpdateGaussWeights(16, 1.01f);
    EXPECT_EQ(GaussWeightPixelWidth, 16);
    // A change below the tolerance keeps the table, its parameter included.
    ImageFilter_UpdateGaussWeights(16, 1.0101f);
    EXPECT_EQ(GaussWeightParam, 1.01f);
    // Widths 16 and 12 share the 16-pixel kernel.
    Image source(8, 8);
    FillRandom(source, 3);
    // Entry 7 exists only in a 16-wide table. If it is unchanged after the run, the run did not
    // rebuild the table.
    const float before = GaussWeightTable[7];
    // {12, 101} means width 12, which rounds up to the 16 kernel, and parameter 1.01, which
    // matches the cached one within tolerance.
    ASSERT_FALSE(FilterImage(NM_IMAGEFILTER_GAUSS, source, {12, 101}).empty());
    EXPECT_EQ(GaussWeightPixelWidth, 16);
    EXPECT_EQ(GaussWeightTable[7], before);
}

TEST(ImageFilterGaussTest, PinnedResults)
{
    // The truncated fixed weights add up to 4 less than 65536: each pass loses a level.
    Image white(16, 16, 0xFFFFFFFFu);
    // Two passes each lose one level, so 255 becomes 254 and then 253 (0xFD) in every byte, alpha
    // included.
    for (const uint32_t pixel : FilterImage(NM_IMAGEFILTER_GAUSS, white, {8, 50}))
        ASSERT_EQ(pixel, 0xFDFDFDFDu);
    Image one(1, 1, 0xFFFFFFFFu);
    // One pixel repeats itself at every border, so it ends like the white image.
    EXPECT_EQ(FilterImage(NM_IMAGEFILTER_GAUSS, one, {8, 50}), std::vector<uint32_t>{0xFDFDFDFDu});
    // Parameter 1 (0.01) puts the whole weight on the centre; 0 and below copy.
    Image random(13, 9);
    FillRandom(random, 11);
    // Each parameter runs on the same image with the largest kernel and must return the source
    // unchanged.
    for (const int param : {1, 0, -50})
        EXPECT_EQ(FilterImage(NM_IMAGEFILTER_GAUSS, random, {32, param}), random.Pixels()) << param;
}

// The tap formula as written: every tap and channel clamped to the row or column on its own.
uint8_t TapAt(Image &image, int x, int y, int c, bool across, int i)
{
    // Length is taken along the pass: the width across and the height down.
    const int length = across ? image.Img.Width : image.Img.Height;
    // Clamps each tap on its own: an index of -3 reads index 0, and length + 2 reads length - 1.
    i = i < 0 ? 0 : i >= length ? length - 1 : i;
    const uint32_t pixel = across ? image.At(i, y) : image.At(x, i);
    // c counts bytes from the least significant: 0 is the lowest byte and 3 the top one.
    return uint8_t(pixel >> (8 * c));
}

// For each side distance l ≥ 1, the four samples at ±(2l-1) and ±2l share weight l. Their sum is
// halved and added to the centre's weighted sample, and the total shifted down by 16 is the output
// byte.
void TapPass(Image &from, Image &to, const int *weights, int taps, bool across)
{
    for (int y = 0; y < from.Img.Height; y++)
        for (int x = 0; x < from.Img.Width; x++) {
            uint32_t out = 0;
            const int at = across ? x : y;
            for (int c = 0; c < 4; c++) {
                int sum = 0;
                for (int l = 1; l < taps; l++)
                    sum += weights[l] * (TapAt(from, x, y, c, across, at - 2 * l + 1) +
                                         TapAt(from, x, y, c, across, at - 2 * l) +
                                         TapAt(from, x, y, c, across, at + 2 * l - 1) +
                                         TapAt(from, x, y, c, across, at + 2 * l));
                // The order of the shifts, halving the side sum before it is added and then
                // shifting the total down by 16, sets the truncation, and the comparison below
                // needs the bytes to be equal exactly.
                out |= uint32_t((weights[0] * TapAt(from, x, y, c, across, at) + (sum >> 1)) >> 16) << (8 * c);
            }
            to.At(x, y) = out;
        }
}

TEST(ImageFilterGaussTest, BothPassesFollowTheTapFormulaToTheEdges)
{
    // Images narrower and lower than the kernel's reach repeat their borders.
    const int sizes[][2] = {{37, 23}, {3, 40}, {61, 2}};
    // The table is built for taps·2 pixels, so 4, 8 and 16 taps use the 8, 16 and 32 kernels.
    for (const int taps : {4, 8, 16}) {
        ImageFilter_UpdateGaussWeights(taps * 2, 9.0f);
        int weights[16];
        for (int l = 0; l < taps; l++)
            weights[l] = int(GaussWeightTable[l] * 65536.0f);
        for (const auto &size : sizes) {
            Image source(size[0], size[1]), work(size[0], size[1]), dest(size[0], size[1]);
            Image refWork(size[0], size[1]), refDest(size[0], size[1]);
            FillRandom(source, uint32_t(taps * 100 + size[0]));
            // The routine blurs across into work and then down into dest. The reference makes the
            // same two passes through refWork.
            ASSERT_EQ(ImageFilter_GaussBlurImages(&source.Img, &work.Img, &dest.Img, weights, taps), 0);
            TapPass(source, refWork, weights, taps, true);
            TapPass(refWork, refDest, weights, taps, false);
            EXPECT_EQ(dest.Pixels(), refDest.Pixels()) << taps << " taps, " << size[0] << " x " << size[1];
        }
    }
}

TEST(ImageFilterGaussTest, DownScaleAveragesWholeBlocks)
{
    // 5 x 3 by 2 is 2 x 1; the last column and row are not read.
    Image source(5, 3, 0xFFFFFFFFu);
    // The first 2 × 2 block is 0, 0, 0 and a pixel of 3 in every channel, so each channel averages
    // (0+0+0+3) >> 2 = 0.
    source.At(0, 0) = source.At(1, 0) = source.At(0, 1) = 0;
    source.At(1, 1) = Argb(3, 3, 3, 3);
    // These two pixels sit in the column and row left over after whole blocks. Zeroing them
    // changes nothing only if they are never read.
    source.At(4, 0) = source.At(0, 2) = 0;
    Image out;
    ASSERT_EQ(Compute(0, NM_IMAGEFILTER_DOWNSCALE, 0, &source.Img, nullptr, nullptr, &out, {2}), 0);
    // Width·10 + height = 21 checks 2 × 1 in one assertion.
    ASSERT_EQ(out.Img.Width * 10 + out.Img.Height, 21);
    EXPECT_EQ(out.At(0, 0), 0u);              // (0 + 0 + 0 + 3) >> 2
    EXPECT_EQ(out.At(1, 0), 0xFFFFFFFFu);     // four 255s
    // A factor of 3 works as 4; 1 copies.
    Image random(9, 9);
    FillRandom(random, 5);
    // 9 / 4 = 2 each way, so the result is 2 × 2. A factor of 2 would have made it 4 × 4.
    ASSERT_EQ(Compute(0, NM_IMAGEFILTER_DOWNSCALE, 0, &random.Img, nullptr, nullptr, &out, {3}), 0);
    EXPECT_EQ(out.Img.Width * 10 + out.Img.Height, 22);
    EXPECT_EQ(FilterImage(NM_IMAGEFILTER_DOWNSCALE, random, {1}), random.Pixels());
    // Smaller than one block: nothing to write.
    Image tiny(3, 9, 0xFFFFFFFFu);
    // A width of 3 holds no whole block of 4, so there is nothing to write and the call returns
    // -1.
    EXPECT_EQ(Compute(0, NM_IMAGEFILTER_DOWNSCALE, 0, &tiny.Img, nullptr, nullptr, &out, {4}), -1);
}

// ---- Blends ------------------------------------------------------------------------------------

struct BlendCase
{
    const char *What;
    int Kind, Ratio;
    uint32_t Base, Blend, Expected;
    // Only the channel-mix kinds read these arguments. The other cases leave them empty.
    Args Selectors;
};

TEST(ImageBlendPixelTest, EveryKindComputesItsBytes)
{
    // The 128-and-128 case moves the base 100 a quarter of the way to 200, giving 125, with the
    // base alpha of 40 kept. In channel mix, selectors 0 to 3 take the base's red, green, blue and
    // alpha, 4 to 7 take the blend's, and any other value gives 0.
    const BlendCase cases[] = {
        {"normal, ratio 255: base 0 under 255", NM_IMAGEBLEND_NORMAL, 255, Argb(255, 0, 0, 0),
         Argb(255, 255, 255, 255), Argb(255, 254, 254, 254), {}},
        {"normal, ratio 254 weighs 254", NM_IMAGEBLEND_NORMAL, 254, Argb(255, 0, 0, 0), Argb(255, 255, 255, 255),
         Argb(255, 252, 252, 252), {}},
        {"normal, ratio 255: base 255 under 0", NM_IMAGEBLEND_NORMAL, 255, Argb(255, 255, 255, 255),
         Argb(255, 0, 0, 0), Argb(255, 0, 0, 0), {}},
        {"normal, ratio and blend alpha 128", NM_IMAGEBLEND_NORMAL, 128, Argb(40, 100, 100, 100),
         Argb(128, 200, 200, 200), Argb(40, 125, 125, 125), {}},
        {"multiply 255 by 255", NM_IMAGEBLEND_MULTIPLE, 255, 0xFFFFFFFFu, 0xFFFFFFFFu, Argb(255, 254, 254, 254), {}},
        {"screen black on black", NM_IMAGEBLEND_SCREEN, 255, Argb(255, 0, 0, 0), Argb(255, 0, 0, 0),
         Argb(255, 0, 0, 0), {}},
        {"difference clamps", NM_IMAGEBLEND_DIFFERENCE, 255, Argb(255, 100, 150, 0), Argb(255, 150, 100, 0),
         Argb(255, 0, 50, 0), {}},
        {"add clamps at 255 before the weight", NM_IMAGEBLEND_ADD, 255, Argb(255, 200, 10, 0), Argb(255, 100, 10, 0), Argb(255, 254, 19, 0),
         {}},
        {"burn by 0", NM_IMAGEBLEND_BURN, 255, Argb(255, 254, 255, 0), Argb(255, 0, 0, 0), Argb(255, 0, 255, 0),
         {}},
        {"dodge by 255", NM_IMAGEBLEND_DODGE, 255, Argb(255, 0, 0, 0), 0xFFFFFFFFu, Argb(255, 254, 254, 254), {}},
        {"overlay below and above the middle", NM_IMAGEBLEND_OVERLAY, 255, Argb(255, 64, 192, 0),
         Argb(255, 128, 128, 128), Argb(255, 64, 192, 0), {}},
        {"hard light decided by the blend", NM_IMAGEBLEND_HARDLIGHT, 255, Argb(255, 100, 100, 0),
         Argb(255, 64, 192, 0), Argb(255, 50, 178, 0), {}},
        {"soft light of 128 by 0 and 255", NM_IMAGEBLEND_SOFTLIGHT, 255, Argb(255, 128, 128, 0),
         Argb(255, 0, 255, 0), Argb(255, 64, 179, 0), {}},
        {"darken and lighten", NM_IMAGEBLEND_DARKEN, 255, Argb(255, 10, 200, 0), Argb(255, 100, 100, 0),
         Argb(255, 10, 100, 0), {}},
        {"exclusion", NM_IMAGEBLEND_EXCLUSION, 255, Argb(255, 255, 0, 128), Argb(255, 255, 255, 128),
         Argb(255, 1, 254, 128), {}},
        {"normal with alpha: clear base under an opaque blend", NM_IMAGEBLEND_NORMAL_ALPHACH, 255, 0,
         Argb(255, 0x33, 0x66, 0x99), Argb(255, 0x33, 0x66, 0x99), {}},
        {"normal with alpha: both opaque", NM_IMAGEBLEND_NORMAL_ALPHACH, 255, Argb(255, 0, 0, 0), 0xFFFFFFFFu,
         Argb(255, 254, 254, 254), {}},
        {"normal with alpha: no alpha at all writes 0", NM_IMAGEBLEND_NORMAL_ALPHACH, 0, Argb(0, 9, 9, 9),
         Argb(255, 7, 7, 7), 0, {}},
        {"add with alpha: both opaque", NM_IMAGEBLEND_ADD_ALPHACH, 255, Argb(255, 100, 100, 100),
         Argb(255, 100, 100, 100), Argb(255, 200, 200, 200), {}},
        {"add with alpha: no alpha at all writes 0", NM_IMAGEBLEND_ADD_ALPHACH, 255, Argb(0, 9, 9, 9),
         Argb(0, 7, 7, 7), 0, {}},
        // Combined alpha 2.99 levels, written as 2: the colours are divided by the 2 written, so
        // colour times alpha keeps the sum, and clamp.
        {"add with alpha: divided by the alpha written", NM_IMAGEBLEND_ADD_ALPHACH, 255, Argb(2, 200, 200, 200),
         Argb(1, 200, 200, 200), Argb(2, 255, 255, 255), {}},
        {"add with alpha: 3.99 levels divide by 3", NM_IMAGEBLEND_ADD_ALPHACH, 255, Argb(3, 30, 60, 90),
         Argb(1, 90, 30, 0), Argb(3, 60, 70, 90), {}},
        {"premultiplied normal with alpha: no alpha writes 0", NM_IMAGEBLEND_PMA_NORMAL_ALPHACH, 0, Argb(0, 0, 0, 0),
         Argb(200, 7, 7, 7), 0, {}},
        {"multiply alpha only by blend alpha 0", NM_IMAGEBLEND_MULTIPLE_AONLY, 255, Argb(255, 1, 2, 3),
         Argb(0, 9, 9, 9), Argb(0, 1, 2, 3), {}},
        {"multiply alpha only by blend alpha 255", NM_IMAGEBLEND_MULTIPLE_AONLY, 255, Argb(255, 1, 2, 3),
         Argb(255, 9, 9, 9), Argb(254, 1, 2, 3), {}},
        {"two-step normal", NM_IMAGEBLEND_MASK, 255, Argb(255, 0, 0, 0), 0xFFFFFFFFu, Argb(255, 254, 254, 254), {}},
        {"premultiplied normal of a half-covered pixel", NM_IMAGEBLEND_PMA_NORMAL, 255, Argb(128, 100, 50, 25),
         Argb(255, 0, 0, 0), Argb(128, 0, 0, 0), {}},
        {"channel mix: the blend's colour, the base's alpha", NM_IMAGEBLEND_RGBAMIX, 0, Argb(10, 20, 30, 40),
         Argb(50, 60, 70, 80), Argb(10, 60, 70, 80), {4, 5, 6, 3}},
        {"channel mix: swapped and repeated channels", NM_IMAGEBLEND_PMA_RGBAMIX, 255, Argb(10, 20, 30, 40),
         Argb(50, 60, 70, 80), Argb(50, 40, 20, 30), {2, 0, 1, 7}},
        {"channel mix: unknown selectors give 0", NM_IMAGEBLEND_RGBAMIX, 0, Argb(10, 20, 30, 40),
         Argb(50, 60, 70, 80), Argb(10, 0, 0, 40), {8, -1, 2, 3}},
    };
    // The ratio is the weight of the blend, and it is the only blend argument that goes outside
    // Args.
    for (const BlendCase &c : cases)
        EXPECT_EQ(BlendPixel(c.Kind, c.Ratio, c.Base, c.Blend, c.Selectors), c.Expected) << c.What;
}

TEST(ImageBlendPixelTest, NoWeightLeavesTheBaseAndPremultipliedClearPixelsStayClear)
{
    // Every channel differs between base and blend, so any leak of the blend shows.
    const uint32_t base = Argb(77, 10, 120, 250), blend = Argb(200, 250, 3, 90);
    // Kind 1 is left out of this list. Each listed kind must leave the base alone when the ratio
    // is 0 or the blend alpha is 0, and must keep the base alpha at any weight.
    const int colorKinds[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    for (const int kind : colorKinds) {
        EXPECT_EQ(BlendPixel(kind, 0, base, blend), base) << kind << " ratio 0";
        // Masking clears only the blend's alpha byte and keeps its colour.
        EXPECT_EQ(BlendPixel(kind, 255, base, blend & 0x00FFFFFFu), base) << kind << " blend alpha 0";
        EXPECT_EQ(BlendPixel(kind, 200, base, blend) >> 24, 77u) << kind << " keeps the base alpha";
    }
    for (int kind = NM_IMAGEBLEND_PMA_NORMAL; kind <= NM_IMAGEBLEND_PMA_MASK; kind++) {
        // Among the premultiplied kinds, RGBAMIX and the range from PMA_NORMAL_ALPHACH to 34 are
        // skipped. Every other kind must turn a fully clear base into 0.
        if (kind == NM_IMAGEBLEND_PMA_RGBAMIX || (kind >= NM_IMAGEBLEND_PMA_NORMAL_ALPHACH && kind <= 34))
            continue;
        EXPECT_EQ(BlendPixel(kind, 255, Argb(0, 0, 0, 0), blend), 0u) << kind;
    }
}

}  // namespace
