// Software images: creation and its refusals, views and their lifetimes, the static colour
// formats, the draw state and its tables, copy, fill and conversion with the transparency run
// table and the premultiplied plane, and soft-image handles.
#include "NmBaseImage.h"
#include "NmHandle.h"
#include "NmMemImg.h"
#include "NmMemory.h"
#include "NmSoftImage.h"
#include "NmTestMemImg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using MemImgTest = NimbalTest::MemImgFixture;
using NimbalTest::BytesOf;
using NimbalTest::OwnedMemImg;
using NimbalTest::PixelAt;
using NimbalTest::Read;
using NimbalTest::Write;

// Formats bytes as two upper-case hex digits and a space each, for failure messages; the four-byte
// buffer holds the two digits, the space and the terminating nul that snprintf writes.
std::string Hex(const uint8_t *bytes, size_t count)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < count; i++) {
        std::snprintf(b, sizeof(b), "%02X ", bytes[i]);
        s += b;
    }
    return s;
}

// ---- Creation ----------------------------------------------------------------------------------

TEST_F(MemImgTest, CreationSettlesPitchShiftPixelSizeAndFlags)
{
    // One creation case: the requested width, pitch (-1 for none), colour type, palette and alpha
    // flags, then the pitch, shift, pixel size and flags the store should settle on.
    struct Row
    {
        int Width, Pitch, ColorType, Palette, Alpha;
        int WantPitch, WantShift, WantBytes, WantPalette, WantAlpha;
    };
    // Across these rows the pitch is the row size rounded up to a multiple of 16, so 33 pixels of
    // 4 bytes give 132, then 144. PitchShift is log2 of the pitch only when the row size itself
    // already equals that power of two (64 x 4 = 256 gives 8), and -1 otherwise. A given pitch
    // stands in for the row size: 64 gives 6, but 48 gives -1.
    const Row rows[] = {
        {33, -1, 1, 0, 0, 144, -1, 4, 0, 0},
        {64, -1, 1, 0, 0, 256, 8, 4, 0, 0},
        {4, -1, 0, 0, 0, 16, -1, 2, 0, 0},      // the row size is 8, not the pitch
        {4, -1, 0, 0, 1, 16, 4, 4, 0, 1},       // R5G6B5 with alpha takes 4 bytes
        {5, -1, 0, 1, 1, 16, -1, 1, 1, 0},      // a palette turns alpha off
        {16, -1, 1, 1, 0, 16, 4, 1, 1, 0},
        {3, -1, 2, 1, 1, 16, -1, 1, 0, 0},      // single channels never have either
        {8, -1, 3, 1, 1, 16, 4, 2, 0, 0},
        {1, -1, 2, 0, 0, 16, -1, 1, 0, 0},
        {10, 64, 1, 0, 0, 64, 6, 4, 0, 0},      // a given pitch counts as the row size
        {10, 48, 1, 0, 0, 48, -1, 4, 0, 0},
    };
    // Each row builds a fresh image 3 rows high with transparent colour 7 and no planes, then
    // checks the store and the image record against it.
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "width " << r.Width << " pitch " << r.Pitch << " type " << r.ColorType);
        OwnedMemImg image;
        // The arguments run: record, width, height, pitch, transparent colour, colour type,
        // palette flag, alpha flag, planes flag and a caller's buffer, where null lets the engine
        // allocate the pixels.
        ASSERT_EQ(MemImg_Create(image.get(), r.Width, 3, r.Pitch, 7, r.ColorType, r.Palette, r.Alpha, 0, nullptr), 0);
        const MEMIMG_STORE &s = *image->Store;
        EXPECT_EQ(s.Pitch, r.WantPitch);
        EXPECT_EQ(s.PitchShift, r.WantShift);
        EXPECT_EQ(s.ColorFormat->BytesPerPixel, r.WantBytes);
        EXPECT_EQ(s.UsePalette, r.WantPalette);
        EXPECT_EQ(s.UseAlpha, r.WantAlpha);
        // The store's format must be the shared static one for the flags as settled, not as asked,
        // so a palette row with alpha looks up the no-alpha format.
        EXPECT_EQ(s.ColorFormat, MemImg_GetColorFormat(r.ColorType, r.WantAlpha, r.WantPalette));
        EXPECT_EQ(s.RefCount, 1);
        // A fresh store takes the transparent colour as given and has transparency switched on
        // whatever the flags.
        EXPECT_EQ(s.UseTransparent, 1);
        EXPECT_EQ(s.TransparentColor, 7u);
        EXPECT_EQ(s.Palette != nullptr, r.WantPalette == 1);
        if (s.Palette != nullptr) {
            // The palette and its copy come from one block: the copy begins 1024 bytes in, which
            // is room for 256 four-byte entries.
            EXPECT_EQ(s.PaletteCopy, static_cast<uint8_t *>(s.Palette) + 1024);
        }
        EXPECT_EQ(MemImg_IsValid(image.get()), 1);
        // A new image is the whole of its store, so its pixel pointer is the start of the store's
        // buffer.
        EXPECT_EQ(image->Pixels, s.Buffer);
        EXPECT_EQ(image->Width, r.Width);
        EXPECT_EQ(image->Height, 3);
    }
}

// Checks which extra planes a store gets. The premultiplied plane appears only with alpha, no
// palette and the planes flag set. The run table appears for colour types 0, 1 and 3 when planes
// are asked for, but not for type 2. Neither plane starts valid.
TEST_F(MemImgTest, PlanesFollowAlphaAndColourType)
{
    struct Row
    {
        int ColorType, Palette, Alpha, Planes;
        bool WantPremul, WantRunTable;
    };
    // Each row gives colour type, palette, alpha and planes flags, then whether a premultiplied
    // plane and a run table are expected.
    const Row rows[] = {
        {1, 0, 1, 1, true, true},   {0, 0, 1, 1, true, true},  {1, 0, 0, 1, false, true},
        {0, 1, 0, 1, false, true},  {3, 0, 0, 1, false, true}, {2, 0, 0, 1, false, false},
        {1, 0, 1, 0, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.ColorType << " alpha " << r.Alpha << " planes " << r.Planes);
        OwnedMemImg image;
        ASSERT_EQ(MemImg_Create(image.get(), 9, 4, -1, 0, r.ColorType, r.Palette, r.Alpha, r.Planes, nullptr), 0);
        EXPECT_EQ(image->Store->PremulBuffer != nullptr, r.WantPremul);
        // The image's premultiplied pointer follows the store's buffer, and both are null when
        // there is no plane.
        EXPECT_EQ(image->PremulPixels, image->Store->PremulBuffer);
        EXPECT_EQ(image->Store->RunTable != nullptr, r.WantRunTable);
        EXPECT_EQ(image->Store->PremulValid, 0);
        EXPECT_EQ(image->Store->RunTableValid, 0);
    }
}

// Walks all ten static formats: types 0 and 1 with every alpha and palette combination, and the
// single-channel types 2 and 3. For each it checks bit and byte sizes and the channel masks.
TEST_F(MemImgTest, TheTenColourFormats)
{
    struct Row
    {
        int ColorType, Alpha, Palette, Bits, Bytes;
        uint32_t Red, Green, Blue, AlphaMask;
    };
    // Palette formats take 8 bits whatever the colour type but keep that type's masks. With alpha,
    // type 0 grows to 32 bits and puts its alpha mask at 0xFF0000.
    const Row rows[] = {
        {0, 0, 0, 16, 2, 0xF800, 0x07E0, 0x001F, 0},
        {0, 1, 0, 32, 4, 0xF800, 0x07E0, 0x001F, 0xFF0000},
        {0, 0, 1, 8, 1, 0xF800, 0x07E0, 0x001F, 0},
        {0, 1, 1, 8, 1, 0xF800, 0x07E0, 0x001F, 0xFF0000},
        {1, 0, 0, 32, 4, 0xFF0000, 0xFF00, 0xFF, 0},
        {1, 1, 0, 32, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {1, 0, 1, 8, 1, 0xFF0000, 0xFF00, 0xFF, 0},
        {1, 1, 1, 8, 1, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {2, 0, 0, 8, 1, 0xFF, 0xFF, 0xFF, 0xFF},
        {3, 0, 0, 16, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.ColorType << " alpha " << r.Alpha << " palette " << r.Palette);
        const COLORFORMAT *f = MemImg_GetColorFormat(r.ColorType, r.Alpha, r.Palette);
        ASSERT_NE(f, nullptr);
        // Two lookups with the same flags must return the same pointer, because callers compare
        // formats by address, as the creation test does.
        EXPECT_EQ(f, MemImg_GetColorFormat(r.ColorType, r.Alpha, r.Palette)) << "built once and shared";
        EXPECT_EQ(f->BitsPerPixel, r.Bits);
        EXPECT_EQ(f->BytesPerPixel, r.Bytes);
        EXPECT_EQ(f->RedMask, r.Red);
        EXPECT_EQ(f->GreenMask, r.Green);
        EXPECT_EQ(f->BlueMask, r.Blue);
        EXPECT_EQ(f->AlphaMask, r.AlphaMask);
        // Single-channel formats give every channel the whole pixel width with no shift. They
        // ignore the alpha and palette flags, so all four flag pairs return the same format.
        if (r.ColorType >= 2) {
            const int width = r.Bits;
            EXPECT_EQ(f->RedWidth, width);
            EXPECT_EQ(f->AlphaWidth, width);
            EXPECT_EQ(f->RedShift + f->GreenShift + f->BlueShift + f->AlphaShift, 0);
            for (int flags = 1; flags < 4; flags++)
                EXPECT_EQ(MemImg_GetColorFormat(r.ColorType, flags & 1, flags >> 1), f) << "flags do not matter";
        } else {
            EXPECT_NE(f->RedWidth, 0);
        }
    }
    // Colour types outside 0..3 have no format and return null.
    EXPECT_EQ(MemImg_GetColorFormat(4, 0, 0), nullptr);
    EXPECT_EQ(MemImg_GetColorFormat(-1, 0, 0), nullptr);
}

// Every bad size, pitch or type must fail with -1 before any memory is taken, leaving the zeroed
// record unset. It includes sizes whose byte counts pass 2^31 or overflow 32 bits, such as 46341 x
// 46341 pixels of 4 bytes.
TEST_F(MemImgTest, RefusedCreationsLeaveTheRecordUnsetAndTakeNothing)
{
    struct Row
    {
        const char *What;
        int Width, Height, Pitch, ColorType;
    };
    const Row rows[] = {
        {"zero width", 0, 4, -1, 1},
        {"zero height", 4, 0, -1, 1},
        {"negative width", -3, 4, -1, 1},
        {"negative height", 4, -1, -1, 1},
        {"pitch below the row", 4, 4, 15, 1},
        {"negative pitch", 4, 4, -2, 1},
        {"lowest pitch", 4, 4, INT_MIN, 1},
        {"unknown colour type", 4, 4, -1, 4},
        {"negative colour type", 4, 4, -1, -1},
        {"pixels beyond 2^31 bytes", 46341, 46341, -1, 1},
        {"row size beyond 32 bits", INT_MAX, 1, -1, 1},
        {"16-bit rows of 2^31 bytes", 0x40000000, 2, -1, 0},
        {"widest pitch, two rows", 16, 2, INT_MAX, 1},
        {"run table beyond 2^31 bytes", INT_MAX - 2, 1, INT_MAX - 2, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.What);
        // A zeroed record is what Create expects to fill; on refusal its marker and store must
        // stay zero.
        MEMIMG image = {};
        const int blocks = Memory_GetBlockCount();
        // Takes and discards the largest request recorded so far, so the check after Create sees
        // only what Create itself asked of the heap.
        Memory_TakeLargestRequest();
        EXPECT_EQ(MemImg_Create(&image, r.Width, r.Height, r.Pitch, 0, r.ColorType, 0, 0, 1, nullptr), -1);
        EXPECT_EQ(image.Marker, 0u);
        EXPECT_EQ(image.Store, nullptr);
        EXPECT_EQ(MemImg_IsValid(&image), 0);
        EXPECT_EQ(Memory_GetBlockCount(), blocks);
        EXPECT_EQ(Memory_TakeLargestRequest(), 0u) << "refused before anything is asked of the heap";
    }

    // A record still set up is refused as it stands.
    OwnedMemImg image;
    ASSERT_EQ(MemImg_Create(image.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // A byte copy of the set-up record, so that after both refused calls every field, not just the
    // store pointer, can be compared.
    const MEMIMG before = image.Img;
    EXPECT_EQ(MemImg_Create(image.get(), 8, 8, -1, 0, 0, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(MemImg_CreateScreen(image.get(), 8, 8, 0), -1);
    EXPECT_EQ(std::memcmp(&before, image.get(), sizeof(MEMIMG)), 0);
    EXPECT_EQ(image->Store->Width, 4);
}

// Screens made with type -1 take whatever MemImg_SetDefaultColorType last set. Both defaults are
// tried, with the other type passed explicitly alongside.
TEST_F(MemImgTest, ScreensTakeTheDefaultColourTypeAndAUserBufferStaysTheCallers)
{
    for (const int defaultType : {0, 1}) {
        // Sets a global default, so the result depends on this call coming before each
        // CreateScreen below.
        MemImg_SetDefaultColorType(defaultType);
        OwnedMemImg byDefault, given;
        ASSERT_EQ(MemImg_CreateScreen(byDefault.get(), 20, 10, -1), 0);
        ASSERT_EQ(MemImg_CreateScreen(given.get(), 20, 10, 1 - defaultType), 0);
        EXPECT_EQ(byDefault->Store->ColorType, defaultType);
        EXPECT_EQ(given->Store->ColorType, 1 - defaultType);
        // A screen gets neither alpha nor a palette, whichever type it takes.
        EXPECT_EQ(byDefault->Store->UseAlpha + byDefault->Store->UsePalette, 0);
    }

    // Only the store is the engine's; releasing the image leaves the caller's pixels alone.
    std::vector<uint8_t> pixels(64 * 4, 0xAB);
    // With a caller's buffer, Create takes exactly one block, for the store. Release gives that
    // block back and leaves the caller's bytes, filled with 0xAB, untouched.
    const int blocks = Memory_GetBlockCount();
    MEMIMG image = {};
    ASSERT_EQ(MemImg_Create(&image, 16, 4, 64, 0, 1, 0, 0, 0, pixels.data()), 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks + 1);
    EXPECT_EQ(image.Pixels, pixels.data());
    EXPECT_EQ(image.Store->UserBuffer, 1);
    MemImg_Release(&image);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(pixels[0], 0xAB);
}

// ---- Views -------------------------------------------------------------------------------------

TEST_F(MemImgTest, SubViewsAreMadeOnlyWhollyInsideTheirParent)
{
    // An 8 x 6 parent with alpha and planes, so views also get a premultiplied pointer to check.
    OwnedMemImg parent;
    ASSERT_EQ(MemImg_Create(parent.get(), 8, 6, -1, 0, 1, 0, 1, 1, nullptr), 0);
    struct Row
    {
        int X, Y, Width, Height;
        bool Made;
    };
    // A view must lie wholly inside its parent with positive size. (6, 4) with 2 x 2 reaches the
    // corner exactly, while (7, 4) with 2 x 2 ends one pixel past the right edge. The INT_MAX rows
    // make sure a sum like 2 + INT_MAX does not wrap around into range.
    const Row rows[] = {
        {0, 0, 8, 6, true},       {6, 4, 2, 2, true},        {7, 4, 2, 2, false},      {6, 5, 2, 2, false},
        {-1, 0, 2, 2, false},     {0, -1, 2, 2, false},      {0, 0, 0, 3, false},      {0, 0, 3, -1, false},
        {2, 0, INT_MAX, 1, false}, {0, 3, 1, INT_MAX, false}, {INT_MAX, 0, 2, 2, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.X << ", " << r.Y << " " << r.Width << " x " << r.Height);
        MEMIMG view;
        // The view starts as a 0x5A pattern, so a refused call that wrote any byte of the record
        // shows up in the memcmp.
        std::memset(&view, 0x5A, sizeof(view));
        const MEMIMG before = view;
        MemImg_MakeSubView(&view, parent.get(), r.X, r.Y, r.Width, r.Height);
        if (!r.Made) {
            EXPECT_EQ(std::memcmp(&view, &before, sizeof(view)), 0);
            // A refused view takes no reference on the parent's store.
            EXPECT_EQ(parent->Store->RefCount, 1);
            continue;
        }
        EXPECT_EQ(MemImg_IsValid(&view), 1);
        EXPECT_EQ(view.Store, parent->Store);
        EXPECT_EQ(parent->Store->RefCount, 2);
        EXPECT_EQ(view.Pixels, PixelAt(parent.Img, r.X, r.Y));
        // Both planes move by the same byte offset into the view, so here the premultiplied plane
        // shares the pixels' layout.
        EXPECT_EQ(view.PremulPixels - parent->PremulPixels, view.Pixels - parent->Pixels);
        // Releasing the view drops the shared reference back to the parent's single one.
        MemImg_Release(&view);
        EXPECT_EQ(parent->Store->RefCount, 1);
    }

    // A view asked of an unset record is not made, so the zeroed target stays invalid.
    MEMIMG unset = {}, view = {};
    MemImg_MakeSubView(&view, &unset, 0, 0, 1, 1);
    EXPECT_EQ(MemImg_IsValid(&view), 0);
}

// Builds a parent, a view of it and a view of that view, then releases them in each of the six
// orders. Whatever goes first, the remaining records must still reach usable pixels, and every
// block must be freed at the end.
TEST_F(MemImgTest, ViewsKeepTheirPixelsAliveInAnyReleaseOrder)
{
    // Parent, a view of it and a view of that view, released in each of the six orders.
    int order[3] = {0, 1, 2};
    // next_permutation starts from the sorted order 0, 1, 2 and steps through all six orders
    // before returning false.
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        const int blocks = Memory_GetBlockCount();
        MEMIMG images[3] = {};
        ASSERT_EQ(MemImg_Create(&images[0], 10, 8, -1, 0, 1, 0, 1, 1, nullptr), 0);
        MemImg_MakeSubView(&images[1], &images[0], 2, 1, 6, 5);
        MemImg_MakeSubView(&images[2], &images[1], 1, 2, 3, 2);   // relative to its parent view
        ASSERT_EQ(MemImg_IsValid(&images[2]), 1);
        // The inner view's offsets add up: (2, 1) in the parent plus (1, 2) in the first view give
        // (3, 3) of the parent.
        EXPECT_EQ(images[2].Pixels, PixelAt(images[0], 3, 3));
        // All three records share one store, so its count is 3.
        EXPECT_EQ(images[0].Store->RefCount, 3);
        for (int step = 0; step < 3; step++) {
            MEMIMG &gone = images[order[step]];
            // Release must unset the record it is given even when other records still hold the
            // store.
            MemImg_Release(&gone);
            EXPECT_EQ(MemImg_IsValid(&gone), 0);
            for (int i = step + 1; i < 3; i++) {
                // Each remaining view still writes and reads its own corner of the pixels.
                const MEMIMG &left = images[order[i]];
                // Writing and reading back the bottom-right pixel of each record that is left
                // shows its pixels are still allocated after the others have gone. The value
                // differs per record.
                Write(left, left.Width - 1, left.Height - 1, 0xC0FFEE00u + uint32_t(i));
                EXPECT_EQ(Read(left, left.Width - 1, left.Height - 1), 0xC0FFEE00u + uint32_t(i));
                // One reference goes with each release, so after step s the count is 3 - (s + 1).
                EXPECT_EQ(left.Store->RefCount, 2 - step);
            }
        }
        // The store and its pixels are freed only with the last reference, whatever the order.
        EXPECT_EQ(Memory_GetBlockCount(), blocks);
    } while (std::next_permutation(order, order + 3));
}

// Remaking a view on another parent must drop its reference to the old store, freeing it if that
// was the last one. Remaking a view from itself must keep the store alive through the change.
TEST_F(MemImgTest, RemakingAViewLetsGoOfItsOldStore)
{
    const int blocks = Memory_GetBlockCount();
    MEMIMG first = {}, second = {}, view = {};
    ASSERT_EQ(MemImg_Create(&first, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(&second, 8, 8, -1, 0, 0, 0, 0, 0, nullptr), 0);
    MemImg_MakeSubView(&view, &first, 1, 1, 4, 4);
    // After this the view is the only holder of the first store.
    MemImg_Release(&first);
    const int withBoth = Memory_GetBlockCount();
    // Moving the view to the second image drops the last reference to the first store, so the
    // store and its pixel buffer, two blocks, are freed.
    MemImg_MakeSubView(&view, &second, 2, 2, 3, 3);
    EXPECT_EQ(Memory_GetBlockCount(), withBoth - 2) << "the first store and its pixels are freed";
    EXPECT_EQ(second.Store->RefCount, 2);

    // A view remade from itself keeps its store.
    MemImg_MakeSubView(&view, &view, 1, 1, 2, 2);
    ASSERT_EQ(MemImg_IsValid(&view), 1);
    EXPECT_EQ(second.Store->RefCount, 2);
    EXPECT_EQ(view.Pixels, PixelAt(second, 3, 3));
    MemImg_Release(&view);
    MemImg_Release(&view);   // an unset record: nothing
    EXPECT_EQ(second.Store->RefCount, 1);
    MemImg_Release(&second);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

// ---- Tables and draw state ---------------------------------------------------------------------

TEST_F(MemImgTest, ProductSignedAndMixTables)
{
    // The product table's entries fit a * b / 255 rounded down: 128 x 128 gives 64, 255 x 254
    // gives 254 and 1 x 254 gives 0.
    EXPECT_EQ(MemImgMulTable[255][255], 255);
    EXPECT_EQ(MemImgMulTable[255][254], 254);
    EXPECT_EQ(MemImgMulTable[128][128], 64);
    EXPECT_EQ(MemImgMulTable[1][254], 0);
    // MulRow(k) is row k of the product table, so entry 255 of row 200 is 200.
    EXPECT_EQ(MemImg_MulRow(200)[255], 200);

    // SignedMulCentre(k) points at the middle of a row indexed -255..255. With k = 255 each entry
    // is d itself.
    for (int d = -255; d <= 255; d++)
        ASSERT_EQ(MemImg_SignedMulCentre(255)[d], d) << d;
    EXPECT_EQ(MemImg_SignedMulCentre(128)[-255], -128);
    EXPECT_EQ(MemImg_SignedMulCentre(128)[255], 128);
    EXPECT_EQ(MemImg_SignedMulCentre(1)[-254], 0) << "toward zero, not down";
    // 200 x -100 / 255 is -78.4, which truncates toward zero to -78; the row at 1 takes -254 to 0
    // by the same rule.
    EXPECT_EQ(MemImg_SignedMulCentre(200)[-100], -78);
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(MemImgSignedMulTable[k][0], 0) << "column 0 is never written";

    // Mix6Table[w][b][a] blends a toward b in 64 steps: weight 0 gives a and weight 63 gives b.
    for (int b = 0; b < 64; b++)
        for (int a = 0; a < 64; a++) {
            ASSERT_EQ(MemImgMix6Table[0][b][a], a);
            ASSERT_EQ(MemImgMix6Table[63][b][a], b);
        }
    // At weight 32, 0 toward 63 gives 32.
    EXPECT_EQ(MemImgMix6Table[32][63][0], 32);
    // The table is laid out as 64 x 64 x 64 entries with a varying fastest, so [1][2][3] lies 4096
    // + 2 x 64 + 3 entries from the start.
    EXPECT_EQ(&MemImgMix6Table[1][2][3], &MemImgMix6Table[0][0][0] + 4096 + 128 + 3) << "a varies fastest";
}

// MemImg_SetBlendImageParams must rebuild all 256 entries of the blend table from a border and a
// range. The border sets where the ramp starts, and the range sets how steep it rises: 4, 2 or 1
// per value.
TEST_F(MemImgTest, BlendImageTableIsTheWipeOfTheBorderAndRange)
{
    // Each row's table, written out from the threshold or the ramp the devices draw.
    auto table = [](auto entry) {
        std::vector<int> t(256);
        for (int i = 0; i < 256; i++)
            t[size_t(i)] = entry(i);
        return t;
    };
    // Zero up to the offset, then rising by steepness per value and capped at 255: ramp(97, 4)
    // gives 12 at entry 100 and 255 from entry 161.
    auto ramp = [&](int offset, int steepness) {
        return table([=](int i) { return std::min(255, std::max(0, i - offset) * steepness); });
    };
    const std::vector<int> allOpaque = table([](int) { return 255; });
    const std::vector<int> nothing = table([](int) { return 0; });
    const std::vector<int> threshold128 = table([](int i) { return i < 128 ? 0 : 255; });
    struct Case
    {
        int Border, Range;
        std::vector<int> Want;
    };
    const Case cases[] = {
        {0, 0, allOpaque},
        {128, 0, threshold128},
        {128, 1, threshold128},
        // Border 255 lets nothing through, whatever the range.
        {255, 0, nothing},
        {255, 255, nothing},
        // Ranges up to 64 rise 4 a value: u = 1280 - 642, offset 255 - 638 * 255 / 1024.
        {128, 64, ramp(97, 4)},
        {128, 2, ramp(97, 4)},
        // Up to 128, 2 a value: u = 768 - 602, offset 255 - 166 * 255 / 512.
        {200, 100, ramp(173, 2)},
        // Above, 1 a value: u = 512 - 257, offset 255 - 255 * 255 / 256.
        {128, 255, ramp(1, 1)},
        // Border 0 adds (1280 - 1024) / 4 = 64 before the steepness: every value shows.
        {0, 64, allOpaque},
        {-7, -1, allOpaque},   // clamped to 0..255 first
        {999, 300, nothing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "border " << c.Border << " range " << c.Range);
        // Every entry is spoiled with 0x77 first, so an entry the setter failed to write cannot
        // pass.
        std::memset(MemImgBlendImageTable, 0x77, sizeof(MemImgBlendImageTable));
        ASSERT_EQ(MemImg_SetBlendImageParams(c.Border, c.Range), 0);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(MemImgBlendImageTable[i], c.Want[size_t(i)]) << "entry " << i;
    }
}

// MemImg_SetBlend stores the mode as given and clamps the parameter to 0..255, so 300 becomes 255
// and -4 becomes 0.
TEST_F(MemImgTest, SettersStoreTheStateAndClampTheBlendParameter)
{
    struct Row
    {
        int Mode, Param, WantParam;
    };
    for (const Row &r : {Row{1, 300, 255}, Row{3, -4, 0}, Row{12, 128, 128}, Row{-1, 255, 255}}) {
        MemImg_SetBlend(r.Mode, r.Param);
        EXPECT_EQ(MemImgDrawState.BlendMode, r.Mode) << "modes pass through unchanged";
        EXPECT_EQ(MemImgDrawState.BlendParam, r.WantParam);
    }
    // The brightness goes into the global draw state as given.
    MemImg_SetBright(0x00FF00);
    EXPECT_EQ(MemImgDrawState.DrawBright, 0x00FF00u);
    EXPECT_FALSE(MemImg_BrightIsOff(0x00FF00));
    EXPECT_TRUE(MemImg_BrightIsOff(0xFFFFFFFF));
    // A value-initialised draw state already holds a brightness that counts as off.
    EXPECT_TRUE(MemImg_BrightIsOff(MEMIMG_DRAW_STATE{}.DrawBright)) << "a fresh state draws unscaled";
}

// MemImg_GetDrawClip must return the global clip rectangle cut to the destination, or 0 when
// nothing is left. Inverted and outside rectangles give 0, and extreme coordinates must not
// overflow.
TEST_F(MemImgTest, TheDrawClipIsTheClipRectangleInsideTheDestination)
{
    OwnedMemImg dest;
    ASSERT_EQ(MemImg_Create(dest.get(), 10, 8, -1, 0, 1, 0, 0, 0, nullptr), 0);
    struct Row
    {
        RECT Clip;
        int Want;
        RECT WantRect;
    };
    // The refused rows expect the output rectangle zeroed, not left as passed.
    const Row rows[] = {
        {{0, 0, 10, 8}, 1, {0, 0, 10, 8}},     {{-5, -5, 100, 100}, 1, {0, 0, 10, 8}},
        {{2, 3, 5, 6}, 1, {2, 3, 5, 6}},        {{8, 6, 20, 20}, 1, {8, 6, 10, 8}},
        {{5, 5, 2, 9}, 0, {0, 0, 0, 0}},        {{10, 0, 12, 8}, 0, {0, 0, 0, 0}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 1, {0, 0, 10, 8}},
        {{0, 0, 0, 0}, 0, {0, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.Clip.left << ", " << r.Clip.top << ", " << r.Clip.right << ", "
                                        << r.Clip.bottom);
        // The clip lives in the global draw state, so each row's set must come before its
        // GetDrawClip.
        MemImg_SetClipRect(&r.Clip);
        // Starting at -1 shows whether GetDrawClip writes the rectangle on every path, including
        // the refused ones.
        RECT got = {-1, -1, -1, -1};
        EXPECT_EQ(MemImg_GetDrawClip(dest.get(), &got), r.Want);
        EXPECT_EQ(got.left, r.WantRect.left);
        EXPECT_EQ(got.top, r.WantRect.top);
        EXPECT_EQ(got.right, r.WantRect.right);
        EXPECT_EQ(got.bottom, r.WantRect.bottom);
    }
    const RECT kept = MemImgDrawState.ClipRect;
    // A null rectangle leaves the stored clip as it was.
    MemImg_SetClipRect(nullptr);
    EXPECT_EQ(MemImgDrawState.ClipRect.right, kept.right);
    MEMIMG unset = {};
    RECT got;
    const RECT whole = {0, 0, 10, 8};
    MemImg_SetClipRect(&whole);
    // An unset destination gives no clip, even under a clip covering the whole image.
    EXPECT_EQ(MemImg_GetDrawClip(&unset, &got), 0);
}

// ---- Run table, premultiplied plane and palette ------------------------------------------------

// A BASEIMG released at the end of the scope.
using NimbalTest::OwnedImage;

// Copies the first BytesPerPixel bytes of value's in-memory representation to pixel (x, y) of a
// base image, using its pitch. For an 8-bit palette image that is one byte, the index.
void PutSource(BASEIMG &image, int x, int y, uint32_t value)
{
    std::memcpy(static_cast<uint8_t *>(image.Pixels) + size_t(y) * size_t(image.Pitch) +
                    size_t(x) * image.Format.BytesPerPixel,
                &value, image.Format.BytesPerPixel);
}

// Reads the run table from its start through the first kMemImgRunLineEnd byte, so it returns the
// first row's line only. The table must exist and hold that end byte.
std::vector<uint8_t> RunLine(const MEMIMG &image)
{
    const uint8_t *table = image.Store->RunTable;
    std::vector<uint8_t> line;
    do
        line.push_back(table[line.size()]);
    while (line.back() != kMemImgRunLineEnd);
    return line;
}

// Builds one-row images from chosen sources and checks the first run line byte for byte. Each byte
// follows ReferenceRunTable below: kind << 6 | (run length - 1), with kind 0 transparent, 1 opaque
// and 2 partial.
TEST_F(MemImgTest, RunTableBytes)
{
    struct Row
    {
        const char *What;
        int ColorType, Alpha, Width;
        uint32_t Key;
        uint32_t (*Pixel)(int x);   // source pixel, 0xAARRGGBB
        std::vector<uint8_t> Want;
    };
    // Six pixels that alternate key and non-key give runs of one each, so 0x00 (transparent) and
    // 0x40 (opaque) in turn, then the line end.
    std::vector<uint8_t> alternating;
    for (int i = 0; i < 6; i++)
        alternating.push_back(i % 2 ? 0x40 : 0x00);
    alternating.push_back(0xC0);
    // Runs are cut at 64 pixels. 100 transparent pixels give 0x3F (64) and 0x23 (36). In the alpha
    // row, 0, 0 gives 0x01, 128 gives 0x80 as a partial run and 255, 255 gives 0x41. In the 16-bit
    // key row, the first 65 pixels match key 0xF800, giving 0x3F and 0x00, then one opaque pixel
    // gives 0x40.
    const Row rows[] = {
        {"100 transparent 32-bit pixels", 1, 0, 100, 0x00123456, [](int) { return 0x00123456u; }, {0x3F, 0x23, 0xC0}},
        {"alternating", 1, 0, 6, 0x00123456, [](int x) { return x % 2 ? 0x00FFFFFFu : 0x00123456u; }, alternating},
        {"alpha 0, 0, 128, 255, 255", 1, 1, 5, 0,
         [](int x) { return uint32_t(x < 2 ? 0 : x == 2 ? 128 : 255) << 24 | 0x336699u; }, {0x01, 0x80, 0x41, 0xC0}},
        {"16-bit alpha in the third byte", 0, 1, 3, 0,
         [](int x) { return uint32_t(x == 0 ? 0 : x == 1 ? 128 : 255) << 24 | 0xFFFFFFu; }, {0x00, 0x80, 0x40, 0xC0}},
        {"16-bit key", 0, 0, 66, 0xF800, [](int x) { return x < 65 ? 0x00FF0000u : 0x00000000u; },
         {0x3F, 0x00, 0x40, 0xC0}},
        {"65 opaque", 1, 0, 65, 0x00000001, [](int) { return 0x00000000u; }, {0x7F, 0x40, 0xC0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.What);
        OwnedImage source;
        // Sources of images without alpha carry no alpha either, so their fourth byte is copied.
        ASSERT_EQ(r.Alpha ? AllocBaseImageA8R8G8B8(r.Width, 1, &source.Img)
                          : AllocBaseImageX8R8G8B8(r.Width, 1, &source.Img),
                  0);
        for (int x = 0; x < r.Width; x++)
            PutSource(source.Img, x, 0, r.Pixel(x));
        OwnedMemImg dest;
        // The destination takes the row's key, type and alpha, with planes on, so it has a run
        // table to check.
        ASSERT_EQ(MemImg_Create(dest.get(), r.Width, 1, -1, r.Key, r.ColorType, 0, r.Alpha, 1, nullptr), 0);
        // A copy over the whole image rebuilds the run table even with transparency off.
        ASSERT_EQ(MemImg_CopyFromBaseImage(&source.Img, nullptr, dest.get(), 0, 0, r.Width, 1, 0, 0, 0), 0);
        EXPECT_EQ(dest->Store->RunTableValid, 1);
        const std::vector<uint8_t> line = RunLine(dest.Img);
        EXPECT_EQ(line, r.Want) << Hex(line.data(), line.size());
    }
}

// Premultiplied pixels after a whole copy, for each colour type with alpha.
TEST_F(MemImgTest, PremultipliedPlanePerColourType)
{
    // X8R8G8B8 with alpha: each colour byte times alpha, shifted down by 8.
    OwnedImage source;
    ASSERT_EQ(AllocBaseImageA8R8G8B8(2, 1, &source.Img), 0);
    PutSource(source.Img, 0, 0, 0x80C86432u);   // alpha 128, red 200, green 100, blue 50
    PutSource(source.Img, 1, 0, 0xFFFFFFFFu);
    OwnedMemImg wide, narrow;
    ASSERT_EQ(MemImg_Create(wide.get(), 2, 1, -1, 0, 1, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(MemImg_CopyFromBaseImage(&source.Img, nullptr, wide.get(), 0, 0, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(wide->Store->PremulValid, 1);
    uint32_t premul[2];
    std::memcpy(premul, wide->PremulPixels, 8);
    // 200, 100 and 50 times 128, shifted down by 8, give 100, 50 and 25 (0x64, 0x32, 0x19), and
    // alpha 0x80 stays in the top byte.
    EXPECT_EQ(premul[0], 0x80643219u);
    EXPECT_EQ(premul[1], 0xFFFEFEFEu) << "255 x 255 >> 8 is 254";

    // R5G6B5 with alpha: each channel on its own width, alpha in the third byte, fourth 0.
    ASSERT_EQ(MemImg_Create(narrow.get(), 2, 1, -1, 0, 0, 0, 1, 1, nullptr), 0);
    // The first source pixel becomes white at alpha 128 for the 16-bit case.
    PutSource(source.Img, 0, 0, 0x80FFFFFFu);
    ASSERT_EQ(MemImg_CopyFromBaseImage(&source.Img, nullptr, narrow.get(), 0, 0, 2, 1, 0, 0, 0), 0);
    // The stored pixel is white 0xFFFF in the low two bytes, with alpha 0x80 in the third.
    ASSERT_EQ(Read(narrow.Img, 0, 0) & 0xFFFFFF, 0x0080FFFFu);   // the top byte is not read
    std::memcpy(premul, narrow->PremulPixels, 8);
    // Written as 15 << 11 | 31 << 5 | 15 = 0x7BEF, with alpha at bits 16..23.
    EXPECT_EQ(premul[0], 0x00807BEFu);   // 31, 63, 31 at alpha 128 give 15, 31, 15
    // 31 x 255 >> 8 is 30 and 63 x 255 >> 8 is 62, so 30 << 11 | 62 << 5 | 30 = 0xF7DE.
    EXPECT_EQ(premul[1], 0x00FFF7DEu);   // at alpha 255: 30, 62, 30
}

// Copying from an 8-bit palette source rebuilds the destination's palette in its own format,
// refreshes the palette copy, stores the indices unchanged and sets PaletteCount from the highest
// index used.
TEST_F(MemImgTest, PaletteConversionRebuildsThePaletteFromTheSource)
{
    OwnedImage source;
    ASSERT_EQ(AllocBaseImagePal8(3, 2, &source.Img, 0), 0);
    const uint8_t entry[4] = {0xFF, 0x80, 0x10, 0x77};   // blue, green, red, alpha
    std::memcpy(source.Img.Format.Palette[0], entry, 4);
    std::memcpy(source.Img.Format.Palette[9], entry, 4);
    // The highest index written is 9, and index 3 matches the key of 3 given at creation.
    const uint8_t indices[2][3] = {{0, 9, 3}, {1, 0, 2}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            PutSource(source.Img, x, y, indices[y][x]);
    for (const int type : {0, 1}) {
        SCOPED_TRACE(type);
        OwnedMemImg dest;
        // Palette destinations of both colour types, key 3, planes on.
        ASSERT_EQ(MemImg_Create(dest.get(), 3, 2, -1, 3, type, 1, 0, 1, nullptr), 0);
        for (const int trans : {0, 1}) {
            // UseTransparent follows the last copy's flag, so the second copy leaves it at 1.
            ASSERT_EQ(MemImg_CopyFromBaseImage(&source.Img, nullptr, dest.get(), 0, 0, 3, 2, 0, 0, trans), 0);
            EXPECT_EQ(dest->Store->UseTransparent, trans);
        }
        const MEMIMG_STORE &s = *dest->Store;
        // Index 9 is the highest copied, so PaletteCount is 10.
        EXPECT_EQ(s.PaletteCount, 10) << "the highest index copied, plus one";
        if (type == 0) {
            // Red 0x10, green 0x80 and blue 0xFF shift down to 2, 32 and 31, and 2 << 11 | 32 << 5
            // | 31 = 0x141F.
            EXPECT_EQ(static_cast<const uint16_t *>(s.Palette)[0], 0x141F);
            EXPECT_EQ(std::memcmp(s.PaletteCopy, s.Palette, 512), 0);
        } else {
            // The 32-bit entry keeps red, green and blue as 0x001080FF and drops the source's
            // alpha byte 0x77.
            EXPECT_EQ(static_cast<const uint32_t *>(s.Palette)[9], 0x001080FFu) << "alpha dropped";
            EXPECT_EQ(std::memcmp(s.PaletteCopy, s.Palette, 1024), 0);
        }
        // Indices go through unchanged. Row 0 holds 0, 9 and 3, so its run line is two opaque
        // pixels (0x41), one transparent (0x00) and the line end.
        EXPECT_EQ(Read(dest.Img, 1, 0), 9u);
        // Index 3 is the transparent colour.
        EXPECT_EQ(RunLine(dest.Img), (std::vector<uint8_t>{0x41, 0x00, 0xC0}));
    }
}

// The run table and premultiplied plane stay valid only after a copy that covers the whole store.
// A partial copy, a clipped copy, a fill or a copy into the image marks them stale, while an
// operation that writes nothing leaves them valid.
TEST_F(MemImgTest, PlanesAreValidOnlyWhileTheyMatchThePixels)
{
    OwnedImage source;
    ASSERT_EQ(AllocBaseImageA8R8G8B8(8, 4, &source.Img), 0);
    PaintBaseImage(&source.Img, 10, 20, 30, 128);
    OwnedMemImg dest, other;
    ASSERT_EQ(MemImg_Create(dest.get(), 8, 4, -1, 0, 1, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(MemImg_Create(other.get(), 8, 4, -1, 0, 1, 0, 1, 0, nullptr), 0);
    const MEMIMG_STORE &s = *dest->Store;
    // Restores both planes to valid with a full copy before each case, so each check sees only the
    // effect of that one call.
    auto whole = [&] {
        ASSERT_EQ(MemImg_CopyFromBaseImage(&source.Img, nullptr, dest.get(), 0, 0, 8, 4, 0, 0, 1), 0);
        ASSERT_EQ(s.RunTableValid + s.PremulValid, 2);
    };
    whole();
    EXPECT_EQ(MemImg_CopyFromBaseImage(&source.Img, nullptr, dest.get(), 0, 0, 8, 3, 0, 0, 1), 0);
    EXPECT_EQ(s.RunTableValid + s.PremulValid, 0) << "a part of the image";
    whole();
    // The whole source placed at x = 1 is clipped by the destination, so it covers only part of
    // the store.
    EXPECT_EQ(MemImg_CopyFromBaseImage(&source.Img, nullptr, dest.get(), 0, 0, 8, 4, 1, 0, 1), 0);
    EXPECT_EQ(s.RunTableValid + s.PremulValid, 0) << "the whole source, but clipped by the destination";
    whole();
    const RECT one = {2, 2, 3, 3};
    MemImg_Fill(dest.get(), &one, 0);
    EXPECT_EQ(s.RunTableValid + s.PremulValid, 0) << "a fill";
    whole();
    // MemImg_CopyRect takes the destination first, then the source, the source rectangle and the
    // destination position.
    EXPECT_EQ(MemImg_CopyRect(dest.get(), other.get(), &one, 0, 0), 0);
    EXPECT_EQ(s.RunTableValid + s.PremulValid, 0) << "a copy into it";
    whole();
    const RECT outside = {20, 20, 30, 30};
    // A rectangle wholly outside the image writes no pixel, and the copy of it is refused with -1,
    // so neither call marks the planes stale.
    MemImg_Fill(dest.get(), &outside, 0);
    EXPECT_EQ(MemImg_CopyRect(dest.get(), other.get(), &outside, 0, 0), -1);
    EXPECT_EQ(s.RunTableValid + s.PremulValid, 2) << "nothing written";

    // A view of the same size as its store is the whole image; a smaller one is not.
    MEMIMG view = {};
    // The 8 x 3 view is smaller than its 8 x 4 store, so a copy filling the view is still only
    // part of the store.
    MemImg_MakeSubView(&view, dest.get(), 0, 0, 8, 3);
    EXPECT_EQ(MemImg_CopyFromBaseImage(&source.Img, nullptr, &view, 0, 0, 8, 4, 0, 0, 1), 0);
    EXPECT_EQ(s.RunTableValid + s.PremulValid, 0);
    MemImg_Release(&view);
}

// MemImg_Fill clamps the rectangle into the image, treats null as the whole image and writes
// nothing for an inverted or outside rectangle. The value is cut to the pixel size of each colour
// type.
TEST_F(MemImgTest, FillRectangles)
{
    struct Row
    {
        const char *What;
        bool HasRect;
        RECT Rect;
        int WantLeft, WantTop, WantRight, WantBottom;
    };
    // Each row gives the rectangle (or none) and the filled area expected after clamping; an empty
    // area is written 0, 0, 0, 0.
    const Row rows[] = {
        {"inverted", true, {5, 5, 2, 9}, 0, 0, 0, 0},
        {"from outside the top left", true, {-3, -3, 2, 2}, 0, 0, 2, 2},
        {"whole", false, {}, 0, 0, 6, 4},
        {"past the bottom right", true, {4, 3, 100, 100}, 4, 3, 6, 4},
        {"wholly outside", true, {6, 0, 9, 4}, 0, 0, 0, 0},
        {"extremes", true, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, 0, 6, 4},
    };
    for (const int type : {0, 1, 2}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << r.What << ", type " << type);
            OwnedMemImg image;
            ASSERT_EQ(MemImg_Create(image.get(), 6, 4, -1, 0, type, 0, 0, 0, nullptr), 0);
            // Clears the whole image to 0 first, so any pixel the second fill missed or overran
            // shows against the expected value.
            MemImg_Fill(image.get(), nullptr, 0);
            MemImg_Fill(image.get(), r.HasRect ? &r.Rect : nullptr, 0x12345678u);
            // Only the pixel's width of the value is stored: 4 bytes for type 1, 2 for type 0 and
            // 1 for type 2.
            const uint32_t value = type == 1 ? 0x12345678u : type == 0 ? 0x5678u : 0x78u;
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 6; x++) {
                    const bool inside = x >= r.WantLeft && x < r.WantRight && y >= r.WantTop && y < r.WantBottom;
                    ASSERT_EQ(Read(image.Img, x, y), inside ? value : 0u) << x << ", " << y;
                }
        }
    }
}

// Long runs are stored in blocks from the first 16-byte boundary: every start within a block and
// every length around the block sizes fills exactly its pixels, on rows starting anywhere a whole
// pixel may.
TEST_F(MemImgTest, FillLongRunsExactly)
{
    for (const int type : {0, 1}) {
        const int bytes = type == 1 ? 4 : 2;
        for (int offset = 0; offset < 16; offset += bytes) {
            // 16 guard bytes before and after room for 96 pixels of up to 4 bytes, all set to
            // 0xEE, so a write outside the run changes a guard.
            std::vector<uint8_t> buffer(16 + 96 * 4 + 16, 0xEE);
            MEMIMG image = {};
            // The rows start 16 + offset bytes in, with the offset stepping by the pixel size, so
            // every start a whole pixel may take within a 16-byte block is tried.
            ASSERT_EQ(MemImg_Create(&image, 96, 1, 96 * bytes, 0, type, 0, 0, 0, buffer.data() + 16 + offset), 0);
            // Lefts 0..8 with every right up to 96 cover each start within a block and every
            // length across the block sizes.
            for (int left = 0; left < 9; left++)
                for (int right = left; right <= 96; right++) {
                    SCOPED_TRACE(testing::Message() << bytes << " bytes, offset " << offset << ", " << left << " to "
                                                    << right);
                    std::fill(buffer.begin(), buffer.end(), 0xEE);
                    const RECT rect = {left, 0, right, 1};
                    MemImg_Fill(&image, &rect, 0x89ABCDEFu);
                    for (size_t i = 0; i < buffer.size(); i++) {
                        const ptrdiff_t at = ptrdiff_t(i) - 16 - offset;
                        const bool inside = at >= left * bytes && at < right * bytes;
                        // Inside the run, byte at % bytes of each pixel is taken from the value,
                        // low byte first, which is the order the fill stores.
                        const uint8_t want = inside ? uint8_t(0x89ABCDEFu >> (8 * (at % bytes))) : 0xEE;
                        ASSERT_EQ(buffer[i], want) << "byte " << at;
                    }
                }
            MemImg_Release(&image);
        }
    }
}

// ---- Copy, fill and conversion against a slow reference ----------------------------------------

struct DestKind
{
    // One destination image kind: colour type, palette flag and alpha flag.
    int ColorType, Palette, Alpha;
};
// Types 0 and 1 plain, with alpha and with a palette, then the two single-channel types. These are
// the combinations the random tests choose from.
constexpr DestKind kDestKinds[] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0},
                                   {1, 0, 1}, {1, 1, 0}, {2, 0, 0}, {3, 0, 0}};

// The bytes per pixel each kind takes, matching the format table: 1 for any palette, and 4 for
// type 0 only with alpha.
int PixelBytes(const DestKind &k)
{
    if (k.Palette)
        return 1;
    switch (k.ColorType) {
    case 0: return k.Alpha ? 4 : 2;
    case 1: return 4;
    case 2: return 1;
    default: return 2;
    }
}

// A value from low to high inclusive. The modulo bias is small for these ranges, and high - low +
// 1 must fit in uint32_t.
int Pick(std::mt19937 &rng, int low, int high)   // low..high inclusive
{
    return low + int(rng() % uint32_t(high - low + 1));
}

// An image in a caller's buffer between guard bytes, with a padded pitch and a start that
// need not be aligned, or a sub-view of such an image: whatever an operation writes outside
// the rectangle it should shows in Bytes.
class GuardedImage
{
public:
    // Width 1..20 and height 1..10, rows padded by 0..8 bytes, and the first pixel 16..19 bytes in
    // so it may be unaligned. At least 16 guard bytes follow the last row, and every byte starts
    // random, so any stray write changes a byte.
    GuardedImage(std::mt19937 &rng, const DestKind &kind, int planes, bool allowView)
        : bytes_(PixelBytes(kind))
    {
        const int width = Pick(rng, 1, 20), height = Pick(rng, 1, 10);
        pitch_ = width * bytes_ + Pick(rng, 0, 8);
        offset_ = size_t(Pick(rng, 16, 19));
        Bytes.resize(offset_ + size_t(pitch_) * size_t(height) + 16);
        for (uint8_t &b : Bytes)
            b = uint8_t(rng());
        EXPECT_EQ(MemImg_Create(&whole_, width, height, pitch_, 0, kind.ColorType, kind.Palette, kind.Alpha, planes,
                                Bytes.data() + offset_),
                  0);
        // A palette image gets 1024 random bytes of palette, filling 256 entries of up to four
        // bytes.
        if (kind.Palette)
            for (int i = 0; i < 1024; i++)
                static_cast<uint8_t *>(whole_.Store->Palette)[i] = uint8_t(rng());
        // When allowed, half the time a random sub-view inside the image is made, which Image()
        // then returns.
        if (allowView && rng() % 2) {
            viewX_ = Pick(rng, 0, width - 1);
            viewY_ = Pick(rng, 0, height - 1);
            MemImg_MakeSubView(&view_, &whole_, viewX_, viewY_, Pick(rng, 1, width - viewX_),
                               Pick(rng, 1, height - viewY_));
        }
    }
    // The view is released before the image, though either order frees the store. Releasing the
    // unset view is harmless.
    ~GuardedImage()
    {
        MemImg_Release(&view_);
        MemImg_Release(&whole_);
    }
    GuardedImage(const GuardedImage &) = delete;
    GuardedImage &operator=(const GuardedImage &) = delete;

    // The view when one was made, else the whole image.
    MEMIMG &Image() { return MemImg_IsValid(&view_) ? view_ : whole_; }
    // Always the whole image's store, which a view shares, so the planes and flags checked are the
    // store's.
    MEMIMG_STORE &Store() { return *whole_.Store; }
    int PixelSize() const { return bytes_; }
    // Where pixel (x, y) of Image() lies in Bytes.
    size_t At(int x, int y) const
    {
        // Adds the view's origin, so coordinates of Image() map to the right bytes whether or not
        // it is a view.
        return offset_ + size_t(viewY_ + y) * size_t(pitch_) + size_t(viewX_ + x) * size_t(bytes_);
    }

    std::vector<uint8_t> Bytes;

private:
    // The whole image and an optional view; a zeroed view counts as unset.
    MEMIMG whole_ = {}, view_ = {};
    int bytes_, pitch_ = 0, viewX_ = 0, viewY_ = 0;
    size_t offset_ = 0;
};

// The pixels of a destination of width x height that a copy of (left, top) with the given
// size from a source limited to limitW x limitH, placed at (destX, destY), writes: found pixel
// by pixel. The copy is a rectangle; false when it is empty.
struct Placement
{
    int DestX, DestY, Width, Height;
    RECT Source;
};
// Tries every destination pixel, maps it back to a source pixel so that (destX, destY) takes
// (left, top), and keeps it if that pixel is in the rectangle, not negative and inside the limit.
// The test is an intersection of ranges, so the kept pixels form a rectangle, and their bounds
// give the placement. 64-bit arithmetic keeps INT_MIN and INT_MAX coordinates from wrapping.
bool PlaceCopy(int64_t left, int64_t top, int64_t right, int64_t bottom, int limitW, int limitH, int64_t destX,
               int64_t destY, int width, int height, Placement *out)
{
    int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int64_t sx = x - destX + left, sy = y - destY + top;
            if (sx >= left && sx < right && sy >= top && sy < bottom && sx >= 0 && sy >= 0 && sx < limitW &&
                sy < limitH) {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
        }
    // No pixel was kept, so the copy writes nothing.
    if (maxX < 0)
        return false;
    out->DestX = minX;
    out->DestY = minY;
    out->Width = maxX - minX + 1;
    out->Height = maxY - minY + 1;
    // The source rectangle starts at the source pixel of the top-left kept destination pixel and
    // has the placement's size.
    const LONG sx = LONG(minX - destX + left), sy = LONG(minY - destY + top);
    out->Source = RECT{sx, sy, sx + out->Width, sy + out->Height};
    return true;
}

// A coordinate for a random case: mostly near the image, sometimes at the ends of int.
int Coordinate(std::mt19937 &rng, int low, int high)
{
    const int extremes[] = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1};
    return rng() % 24 == 0 ? extremes[rng() % 4] : Pick(rng, low, high);
}

// The run kind of one pixel and the premultiplied pixel, from the rules for each image kind.
int ReferenceKind(const MEMIMG_STORE &s, const uint8_t *pixel)
{
    if (s.UsePalette)
        return pixel[0] == s.TransparentColor ? 0 : 1;
    if (s.UseAlpha) {
        const int alpha = pixel[s.ColorType == MEMIMG_COLOR_R5G6B5 ? 2 : 3];
        return alpha == 0 ? 0 : alpha == 255 ? 1 : 2;
    }
    uint32_t value = 0;
    std::memcpy(&value, pixel, s.ColorType == MEMIMG_COLOR_X8R8G8B8 ? 4 : 2);
    return value == s.TransparentColor ? 0 : 1;
}

// Builds the whole run table as the engine should: each row is split into runs of equal kind, each
// run is split into pieces of at most 64, each piece is one byte kind << 6 | (length - 1), and
// every row ends with 0xC0. A run of 100 gives 0x3F then 0x23.
std::vector<uint8_t> ReferenceRunTable(const MEMIMG_STORE &s)
{
    std::vector<uint8_t> table;
    const int bytes = s.ColorFormat->BytesPerPixel;
    for (int y = 0; y < s.Height; y++) {
        std::vector<int> kinds;
        for (int x = 0; x < s.Width; x++)
            kinds.push_back(ReferenceKind(s, s.Buffer + size_t(y) * size_t(s.Pitch) + size_t(x * bytes)));
        for (size_t start = 0; start < kinds.size();) {
            size_t end = start;
            while (end < kinds.size() && kinds[end] == kinds[start])
                end++;
            for (size_t left = end - start; left > 0;) {
                const size_t run = std::min<size_t>(left, 64);
                table.push_back(uint8_t(kinds[start] << 6 | int(run - 1)));
                left -= run;
            }
            start = end;
        }
        table.push_back(0xC0);
    }
    return table;
}

// The 32-bit case multiplies each colour byte by alpha and shifts down by 8, keeping alpha on top.
// The 16-bit case scales the 5-, 6- and 5-bit channels the same way and puts alpha in bits 16..23.
uint32_t ReferencePremul(const MEMIMG_STORE &s, const uint8_t *pixel)
{
    if (s.ColorType == MEMIMG_COLOR_X8R8G8B8) {
        const uint32_t a = pixel[3];
        return (pixel[0] * a >> 8) | (pixel[1] * a >> 8) << 8 | (pixel[2] * a >> 8) << 16 | a << 24;
    }
    const uint32_t a = pixel[2], c = uint32_t(pixel[0] | pixel[1] << 8);
    const uint32_t red = c >> 11, green = c >> 5 & 63, blue = c & 31;
    return (red * a >> 8) << 11 | (green * a >> 8) << 5 | (blue * a >> 8) | a << 16;
}

// Checks the store's planes after a copy: rebuilt to match the pixels after a copy over the
// whole store, else not valid.
void ExpectPlanes(MEMIMG_STORE &s, bool whole)
{
    const bool rebuilt = whole && s.RunTable != nullptr && s.ColorType <= MEMIMG_COLOR_X8R8G8B8;
    EXPECT_EQ(s.RunTableValid, rebuilt ? 1 : 0);
    EXPECT_EQ(s.PremulValid, rebuilt && s.PremulBuffer != nullptr ? 1 : 0);
    if (!rebuilt)
        return;
    const std::vector<uint8_t> table = ReferenceRunTable(s);
    // The engine's table is compared only over the reference's length, which must not exceed Width
    // + 5 bytes per row.
    ASSERT_LE(table.size(), size_t(s.Width + 5) * size_t(s.Height));
    EXPECT_EQ(std::memcmp(s.RunTable, table.data(), table.size()), 0) << Hex(s.RunTable, table.size()) << "\n"
                                                                        << Hex(table.data(), table.size());
    if (s.PremulBuffer == nullptr)
        return;
    for (int y = 0; y < s.Height; y++)
        for (int x = 0; x < s.Width; x++) {
            // The premultiplied plane uses the pixels' offsets with four bytes a pixel.
            const size_t at = size_t(y) * size_t(s.Pitch) + size_t(x) * 4;
            uint32_t got;
            std::memcpy(&got, s.PremulBuffer + at, 4);
            ASSERT_EQ(got, ReferencePremul(s, s.Buffer + at)) << x << ", " << y;
        }
}

// The first differing byte of two buffers, for the failure message.
std::string FirstDifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want)
{
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
                   std::to_string(want[i]);
    return "";
}

// Copies packed rows of rowBytes each into a guarded buffer at the placement, using the image's
// own offsets.
void PlaceRows(std::vector<uint8_t> &bytes, const GuardedImage &g, const Placement &p, const uint8_t *rows,
               size_t rowBytes)
{
    for (int y = 0; y < p.Height; y++)
        std::memcpy(bytes.data() + g.At(p.DestX, p.DestY + y), rows + size_t(y) * rowBytes, rowBytes);
}

// 800 random copies from base images of four formats, with or without an alpha source and with
// random clipping. Each is checked against a reference: it must write exactly the placed rectangle
// in the guarded buffer, return -1 only when nothing is placed, and leave the store's planes,
// palette and transparency as the rules say.
TEST_F(MemImgTest, ConversionMatchesAReferenceAndWritesNothingElse)
{
    // A fixed seed, so a failing iteration can be found again from the SCOPED_TRACE number.
    std::mt19937 rng(44);
    int copies = 0, wholeCopies = 0;
    for (int iteration = 0; iteration < 800 && !HasFatalFailure(); iteration++) {
        SCOPED_TRACE(iteration);
        const DestKind kind = kDestKinds[rng() % 8];
        // One case in three copies over the whole store. Those images get no view, so the planes
        // get rebuilt.
        const bool wantWhole = rng() % 3 == 0;
        // Planes are asked for in three cases out of four.
        GuardedImage g(rng, kind, rng() % 4 != 0, !wantWhole);
        MEMIMG &dest = g.Image();
        MEMIMG_STORE &store = g.Store();
        const bool single = kind.ColorType >= MEMIMG_COLOR_SINGLE8;

        // The source: palette images take palette sources, as the graphs give them.
        enum { A8R8G8B8, X8R8G8B8, R5G6B5, PAL8 };
        // Palette destinations take only palette sources.
        const int format = kind.Palette ? PAL8 : Pick(rng, 0, 3);
        // A whole copy needs a source at least the destination's size, so up to 2 pixels are
        // added; other cases take any small source.
        const int sourceW = wantWhole ? dest.Width + Pick(rng, 0, 2) : Pick(rng, 1, 24);
        const int sourceH = wantWhole ? dest.Height + Pick(rng, 0, 2) : Pick(rng, 1, 12);
        OwnedImage source;
        COLORFORMAT r5g6b5;
        InitColorFormatR5G6B5(&r5g6b5);
        const int made = format == A8R8G8B8   ? AllocBaseImageA8R8G8B8(sourceW, sourceH, &source.Img)
                         : format == X8R8G8B8 ? AllocBaseImageX8R8G8B8(sourceW, sourceH, &source.Img)
                         : format == R5G6B5   ? AllocBaseImageWithFormat(sourceW, sourceH, &r5g6b5, &source.Img)
                                              : AllocBaseImagePal8(sourceW, sourceH, &source.Img, 0);
        ASSERT_EQ(made, 0);
        if (format == PAL8)
            for (auto &entry : source.Img.Format.Palette)
                for (uint8_t &b : entry)
                    b = uint8_t(rng());
        // Four values, so that neighbours repeat into runs and the key turns up; alpha 0 and
        // 255 as often as the rest.
        uint32_t values[4];
        for (int i = 0; i < 4; i++) {
            values[i] = rng();
            // For A8R8G8B8 sources, the first two values are forced to alpha 0 and alpha 255,
            // keeping the transparent and opaque run kinds common.
            if (format == A8R8G8B8 && i < 2)
                values[i] = (values[i] & 0xFFFFFF) | (i == 0 ? 0u : 0xFF000000u);
        }
        for (int y = 0; y < sourceH; y++)
            for (int x = 0; x < sourceW; x++)
                PutSource(source.Img, x, y, values[rng() % 4]);
        OwnedImage alpha;
        const BASEIMG *alphaSource = nullptr;
        // A separate alpha source is used sometimes, only for destinations without a palette and
        // not single-channel. It may be up to 3 pixels smaller than the source, limiting the copy,
        // or 1 larger.
        if (!kind.Palette && !single && rng() % 4 == 0) {
            ASSERT_EQ(AllocBaseImageA8R8G8B8(std::max(1, sourceW + Pick(rng, -3, 1)),
                                             std::max(1, sourceH + Pick(rng, -3, 1)), &alpha.Img),
                      0);
            for (int y = 0; y < alpha.Img.Height; y++)
                for (int x = 0; x < alpha.Img.Width; x++)
                    PutSource(alpha.Img, x, y, rng());
            alphaSource = &alpha.Img;
        }
        // The key: a palette index of the source, or a source value as the destination holds it.
        uint32_t key = 0;
        if (kind.Palette) {
            key = values[rng() % 4] & 0xFF;
        } else {
            const RECT first = {0, 0, 1, 1};
            // The key is the source's pixel (0, 0) converted to the destination's format, so
            // matches with the key really occur in the copied pixels.
            ConvertBlitPixelRect(&key, 4, store.ColorFormat, source.Img.Pixels, source.Img.Pitch,
                                 &source.Img.Format, nullptr, 0, nullptr, POINT{0, 0}, &first, 0, 0, 0, 0, 0, 0, 0,
                                 0);
        }
        // The key is set in the store directly, as the engine would have it.
        store.TransparentColor = key;

        // By default the whole destination from the source's origin.
        int srcX = 0, srcY = 0, width = dest.Width, height = dest.Height, destX = 0, destY = 0;
        if (!wantWhole) {
            srcX = Coordinate(rng, -4, sourceW + 2);
            srcY = Coordinate(rng, -4, sourceH + 2);
            width = Coordinate(rng, -2, sourceW + 6);
            height = Coordinate(rng, -2, sourceH + 6);
            destX = Coordinate(rng, -6, dest.Width + 2);
            destY = Coordinate(rng, -6, dest.Height + 2);
        }
        const int trans = int(rng() % 2);
        // An alpha source smaller than the source limits the copy to the smaller size in each
        // direction.
        const int limitW = alphaSource != nullptr ? std::min(sourceW, alphaSource->Width) : sourceW;
        const int limitH = alphaSource != nullptr ? std::min(sourceH, alphaSource->Height) : sourceH;
        Placement p;
        const bool any = PlaceCopy(srcX, srcY, int64_t(srcX) + width, int64_t(srcY) + height, limitW, limitH, destX,
                                   destY, dest.Width, dest.Height, &p);

        std::vector<uint8_t> want = g.Bytes;
        int highestIndex = -1;
        if (any) {
            const size_t rowBytes = size_t(p.Width) * size_t(g.PixelSize());
            std::vector<uint8_t> rows(rowBytes * size_t(p.Height));
            // Rows are copied raw when there is no alpha source and either the destination has a
            // palette or, with transparency off, the source's layout is the destination's.
            // Otherwise the rows are converted into the destination's format.
            const bool sameLayout = alphaSource == nullptr && (kind.Palette || (!trans && ((format == A8R8G8B8 && kind.ColorType == 1 && kind.Alpha) ||
                                                     (format == X8R8G8B8 && kind.ColorType == 1 && !kind.Alpha) ||
                                                     (format == R5G6B5 && kind.ColorType == 0 && !kind.Alpha))));
            if (sameLayout) {
                for (int y = 0; y < p.Height; y++)
                    std::memcpy(rows.data() + size_t(y) * rowBytes,
                                static_cast<const uint8_t *>(source.Img.Pixels) +
                                    size_t(p.Source.top + y) * size_t(source.Img.Pitch) +
                                    size_t(p.Source.left) * size_t(g.PixelSize()),
                                rowBytes);
            } else {
                ConvertBlitPixelRect(rows.data(), int(rowBytes), store.ColorFormat, source.Img.Pixels,
                                     source.Img.Pitch, &source.Img.Format,
                                     alphaSource != nullptr ? alphaSource->Pixels : nullptr,
                                     alphaSource != nullptr ? alphaSource->Pitch : 0,
                                     alphaSource != nullptr ? &alphaSource->Format : nullptr, POINT{0, 0}, &p.Source,
                                     0, single ? 0 : trans, single ? 0 : key, 0, single, single, 0, 0);
            }
            PlaceRows(want, g, p, rows.data(), rowBytes);
            // Palette rows hold indices, so their largest byte is the highest index copied.
            if (kind.Palette)
                highestIndex = *std::max_element(rows.begin(), rows.end());
        }
        store.RunTableValid = store.PremulValid = 1;   // as a stale earlier state
        const int paletteCount = store.PaletteCount;

        const int result =
            MemImg_CopyFromBaseImage(&source.Img, alphaSource, &dest, srcX, srcY, width, height, destX, destY, trans);
        // The copy succeeds exactly when some pixel is placed.
        ASSERT_EQ(result, any ? 0 : -1) << srcX << ", " << srcY << " " << width << " x " << height << " at " << destX
                                        << ", " << destY;
        // The whole buffer, guards included, must match, so a write outside the placement fails
        // here.
        ASSERT_EQ(g.Bytes, want) << FirstDifference(g.Bytes, want);
        if (!any) {
            EXPECT_EQ(store.RunTableValid + store.PremulValid, 2) << "a refused copy changes nothing";
            continue;
        }
        copies++;
        // Only a placement the size of the store counts as whole.
        const bool whole = p.Width == store.Width && p.Height == store.Height;
        // Counts the whole copies that can rebuild planes, to show the random cases reach them.
        wholeCopies += whole && store.RunTable != nullptr && !single;
        ExpectPlanes(store, whole);
        // For destinations without alpha that are not single-channel, UseTransparent follows the
        // copy's flag.
        if (!single && !kind.Alpha) {
            EXPECT_EQ(store.UseTransparent, trans);
        }
        if (kind.Palette) {
            EXPECT_EQ(store.PaletteCount, alphaSource == nullptr ? highestIndex + 1 : paletteCount);
            // Every one of the 256 entries is rebuilt from the source's blue, green, red bytes: as
            // 0x00RRGGBB for type 1, or with the channels shifted down to 5, 6 and 5 bits for type
            // 0.
            for (int i = 0; i < 256; i++) {
                const uint8_t *e = source.Img.Format.Palette[i];
                const uint32_t wantEntry = kind.ColorType == 1
                                               ? uint32_t(e[2] << 16 | e[1] << 8 | e[0])
                                               : uint32_t((e[2] >> 3) << 11 | (e[1] >> 2) << 5 | e[0] >> 3);
                const uint32_t got = kind.ColorType == 1 ? static_cast<const uint32_t *>(store.Palette)[i]
                                                         : static_cast<const uint16_t *>(store.Palette)[i];
                ASSERT_EQ(got, wantEntry) << "entry " << i;
            }
            EXPECT_EQ(std::memcmp(store.PaletteCopy, store.Palette, kind.ColorType == 1 ? 1024 : 512), 0);
        }
    }
    // The random cases reach what they are meant to.
    EXPECT_GT(copies, 250);
    // Shows the whole-copy path, with its plane checks, ran often enough.
    EXPECT_GT(wholeCopies, 50);
}

// 800 random copies between engine images of any two kinds, with random rectangles and positions.
// Each is compared against the conversion of the placed rectangle, and the test checks that the
// return value matches and nothing outside is written.
TEST_F(MemImgTest, CopiesBetweenImagesMatchAReferenceAndWriteNothingElse)
{
    std::mt19937 rng(4401);
    for (int iteration = 0; iteration < 800 && !HasFatalFailure(); iteration++) {
        SCOPED_TRACE(iteration);
        // Planes are off here, but the validity flags are still checked.
        GuardedImage from(rng, kDestKinds[rng() % 8], 0, true);
        GuardedImage to(rng, kDestKinds[rng() % 8], 0, true);
        MEMIMG &source = from.Image();
        MEMIMG &dest = to.Image();
        RECT rect = {0, 0, source.Width, source.Height};
        // A null rectangle, in one case out of five, means the whole source.
        const bool nullRect = rng() % 5 == 0;
        if (!nullRect) {
            rect.left = Coordinate(rng, -4, source.Width + 2);
            rect.top = Coordinate(rng, -4, source.Height + 2);
            rect.right = Coordinate(rng, -4, source.Width + 6);
            rect.bottom = Coordinate(rng, -4, source.Height + 6);
        }
        const int destX = Coordinate(rng, -8, dest.Width + 2), destY = Coordinate(rng, -8, dest.Height + 2);
        Placement p;
        // Only the source's size limits the copy, as there is no alpha source.
        const bool any = PlaceCopy(rect.left, rect.top, rect.right, rect.bottom, source.Width, source.Height, destX,
                                   destY, dest.Width, dest.Height, &p);
        std::vector<uint8_t> want = to.Bytes;
        int wantResult = -1;
        if (any) {
            const size_t rowBytes = size_t(p.Width) * size_t(to.PixelSize());
            std::vector<uint8_t> rows(rowBytes * size_t(p.Height));
            // The expected result is whatever the converter returns for the placed rectangle, and
            // -1 when nothing is placed.
            wantResult = ConvertBlitPixelRect(rows.data(), int(rowBytes), dest.Store->ColorFormat, source.Pixels,
                                              source.Store->Pitch, source.Store->ColorFormat, nullptr, 0, nullptr,
                                              POINT{0, 0}, &p.Source, 0, 0, 0, 0, 0, 0, 0, 0);
            // With the same format the rows are copied raw instead.
            if (source.Store->ColorFormat == dest.Store->ColorFormat)
                for (int y = 0; y < p.Height; y++)
                    std::memcpy(rows.data() + size_t(y) * rowBytes, PixelAt(source, p.Source.left, p.Source.top + y),
                                rowBytes);
            PlaceRows(want, to, p, rows.data(), rowBytes);
        }
        to.Store().RunTableValid = to.Store().PremulValid = 1;
        ASSERT_EQ(MemImg_CopyRect(&dest, &source, nullRect ? nullptr : &rect, destX, destY), wantResult)
            << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << " at " << destX << ", "
            << destY;
        ASSERT_EQ(to.Bytes, want) << FirstDifference(to.Bytes, want);
        // Any write marks the destination's planes stale; a refused copy leaves them as they were.
        EXPECT_EQ(to.Store().RunTableValid + to.Store().PremulValid, any ? 0 : 2);
    }
}

// 800 random fills, checked against a reference rectangle, with guards around the pixels.
TEST_F(MemImgTest, FillsMatchAReferenceAndWriteNothingElse)
{
    std::mt19937 rng(4402);
    for (int iteration = 0; iteration < 800 && !HasFatalFailure(); iteration++) {
        SCOPED_TRACE(iteration);
        GuardedImage g(rng, kDestKinds[rng() % 8], 0, true);
        MEMIMG &image = g.Image();
        const bool nullRect = rng() % 5 == 0;
        const RECT rect = {Coordinate(rng, -6, image.Width + 6), Coordinate(rng, -6, image.Height + 6),
                           Coordinate(rng, -6, image.Width + 6), Coordinate(rng, -6, image.Height + 6)};
        const uint32_t value = rng();
        // The rectangle as the fill reads it: right and bottom raised to left and top, then
        // everything clamped into the image.
        int64_t left = 0, top = 0, right = image.Width, bottom = image.Height;
        if (!nullRect) {
            // Holds a coordinate to 0..high in 64-bit arithmetic, so extreme values cannot wrap.
            auto clamp = [](int64_t v, int64_t high) { return std::max<int64_t>(0, std::min(v, high)); };
            left = clamp(rect.left, image.Width);
            top = clamp(rect.top, image.Height);
            // A right edge below the left is raised to it, giving an empty span rather than a
            // reversed one.
            right = clamp(std::max(rect.left, rect.right), image.Width);
            bottom = clamp(std::max(rect.top, rect.bottom), image.Height);
        }
        std::vector<uint8_t> want = g.Bytes;
        for (int64_t y = top; y < bottom; y++)
            for (int64_t x = left; x < right; x++)
                std::memcpy(want.data() + g.At(int(x), int(y)), &value, size_t(g.PixelSize()));
        g.Store().RunTableValid = g.Store().PremulValid = 1;
        MemImg_Fill(&image, nullRect ? nullptr : &rect, value);
        ASSERT_EQ(g.Bytes, want) << FirstDifference(g.Bytes, want);
        // Planes go stale only when some pixel was written.
        EXPECT_EQ(g.Store().RunTableValid + g.Store().PremulValid, right > left && bottom > top ? 0 : 2);
    }
}

// ---- Soft-image handles ------------------------------------------------------------------------

TEST_F(MemImgTest, SoftImageHandlesFreeTheirImagesWhicheverWayTheyGo)
{
    // The soft-image handle type: module start and end, the type's limits, and deletion freeing
    // each handle's image, whether deleted alone or all at once.
    const HANDLE_TYPE_BLOCK &type = HandleTypeTable[HANDLE_TYPE_SOFTIMAGE];
    // The module starts once; a second start is refused.
    ASSERT_EQ(SoftImage_InitModule(), 0);
    EXPECT_EQ(SoftImage_InitModule(), -1);
    EXPECT_EQ(type.Initialised, 1);
    EXPECT_EQ(type.MaxCount, 8192);
    EXPECT_EQ(type.DataSize, int(sizeof(SOFTIMAGE_DATA)));
    // Deleting with none live succeeds.
    EXPECT_EQ(DeleteAllSoftImages(), 0) << "none to delete";

    // Nothing makes soft images yet: a handle is made here as a maker would, with its image.
    auto make = [] {
        const int handle = Handle_Create(HANDLE_TYPE_SOFTIMAGE, 0, -1);
        // The handle's header is its SOFTIMAGE_DATA, which holds the image.
        auto *data = reinterpret_cast<SOFTIMAGE_DATA *>(Handle_GetHeader(handle));
        EXPECT_NE(data, nullptr);
        if (data != nullptr) {
            EXPECT_EQ(AllocBaseImageA8R8G8B8(16, 8, &data->Image), 0);
        }
        return handle;
    };
    // Counted before the handles, so after deletion every handle's block and image must be gone.
    const int blocks = Memory_GetBlockCount();
    const int first = make();
    make();
    make();
    // One handle deleted alone, then DeleteAllSoftImages takes the other two.
    EXPECT_EQ(Handle_Delete(first, 0, 0), 0);
    EXPECT_EQ(DeleteAllSoftImages(), 0);
    EXPECT_EQ(type.LiveCount, 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks) << "each handle's image went with it";

    // One handle is left live across EndModule.
    make();
    EXPECT_EQ(SoftImage_EndModule(), 0);
    EXPECT_EQ(type.Initialised, 0);
    // A second end is refused, as is deleting soft images with the type ended.
    EXPECT_EQ(SoftImage_EndModule(), -1);
    EXPECT_EQ(DeleteAllSoftImages(), -1) << "no type to delete from";
}

}  // namespace
