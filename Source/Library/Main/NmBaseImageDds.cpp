// The DDS loader: block-compressed (DXT1-5, BC7), mask, channel and float formats, with mip
// levels and cube faces.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kExtensionBytes = 20;   // the "DX10" header after the main one
constexpr uint32_t kFlagPitch = 0x8;
constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelRgb = 0x40;
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCapsMipMap = 0x400000;
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2AllFaces = 0xFC00;

// Direct3D format numbers a file may give as its four-character code.
struct DdsFormatRow
{
    int Number;
    uint8_t IsFloat, Channels, Bits;
    uint32_t Red, Green, Blue, Alpha;
};

constexpr DdsFormatRow kFormats[] = {
    {20, 0, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 0, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 0, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 0, 0, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 0, 0, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 0, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 0, 0, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 0, 0, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 0, 0, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 0, 0, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 0, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 0, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 0, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {34, 0, 2, 16, 0, 0, 0, 0},
    {35, 0, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {36, 0, 4, 16, 0, 0, 0, 0},
    {81, 0, 1, 16, 0, 0, 0, 0},
    {111, 1, 1, 16, 0, 0, 0, 0},
    {112, 1, 2, 16, 0, 0, 0, 0},
    {113, 1, 4, 16, 0, 0, 0, 0},
    {114, 1, 1, 32, 0, 0, 0, 0},
    {115, 1, 2, 32, 0, 0, 0, 0},
    {116, 1, 4, 32, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0, 0, 0, 0},
};

constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

struct DdsHeader
{
    uint32_t Flags, Height, Width, Pitch, MipCount;
    uint32_t PixelFlags, Code, BitCount, Masks[4];
    uint32_t Caps, Caps2;
};

DdsHeader ParseHeader(const uint8_t *h)
{
    DdsHeader d;
    d.Flags = ReadU32(h + 4);
    d.Height = ReadU32(h + 8);
    d.Width = ReadU32(h + 12);
    d.Pitch = ReadU32(h + 16);
    d.MipCount = ReadU32(h + 24);
    d.PixelFlags = ReadU32(h + 76);
    d.Code = ReadU32(h + 80);
    d.BitCount = ReadU32(h + 84);
    for (int i = 0; i < 4; ++i)
        d.Masks[i] = ReadU32(h + 88 + 4 * i);
    d.Caps = ReadU32(h + 104);
    d.Caps2 = ReadU32(h + 108);
    return d;
}

// The format from the table row of a Direct3D format number; false when the code is none.
bool TableFormat(uint32_t code, COLORFORMAT *f)
{
    for (const DdsFormatRow *row = kFormats; row->Number >= 0; ++row) {
        if (uint32_t(row->Number) != code)
            continue;
        if (row->Channels != 0)
            InitColorFormatFromMasks(f, 0, 0, 0, 0, 0, row->Channels, row->Bits, row->IsFloat);
        else
            InitColorFormatFromMasks(f, row->Bits, row->Red, row->Green, row->Blue, row->Alpha, 0, 0, 0);
        return true;
    }
    return false;
}

// The block kind of a four-character code (the extension header's DXGI format for "DX10",
// null when the file ends inside it); 0 for none.
int BlockKind(uint32_t code, const uint8_t *extension)
{
    if (code == FourCC("DX10")) {
        const uint32_t dxgi = extension != nullptr ? ReadU32(extension) : 0;
        return dxgi == 98 ? COLORFORMAT_KIND_BC7 : dxgi == 99 ? COLORFORMAT_KIND_BC7_SRGB : 0;
    }
    const uint32_t codes[] = {FourCC("DXT1"), FourCC("DXT2"), FourCC("DXT3"), FourCC("DXT4"), FourCC("DXT5")};
    for (int i = 0; i < 5; ++i)
        if (code == codes[i])
            return COLORFORMAT_KIND_DXT1 + i;
    return 0;
}

// The mask formats of the RGB flag; false for a pixel size that is none of 8, 16, 24, 32.
bool MaskFormat(const DdsHeader &d, COLORFORMAT *f)
{
    if (!(d.PixelFlags & kPixelRgb))
        return false;
    if (d.BitCount == 8 && d.Masks[0] == 0xFF)
        InitColorFormatFromMasks(f, 0, 0, 0, 0, 0, 1, 8, 0);
    else if (d.BitCount == 16 && d.Masks[0] == 0xFF00 && d.Masks[1] == 0xFF)
        InitColorFormatFromMasks(f, 0, 0, 0, 0, 0, 2, 8, 0);
    else if (d.BitCount == 8 || d.BitCount == 16 || d.BitCount == 24 || d.BitCount == 32)
        InitColorFormatFromMasks(f, static_cast<int>(d.BitCount), d.Masks[0], d.Masks[1], d.Masks[2], d.Masks[3], 0,
                                 0, 0);
    else
        return false;
    return true;
}

// Levels of a full mip chain down to 1 x 1.
uint32_t FullChainLevels(uint32_t width, uint32_t height)
{
    uint32_t side = width > height ? width : height, levels = 1;
    while (side > 1) {
        side /= 2;
        ++levels;
    }
    return levels;
}

// What a header says of the pixel data that follows it: the format, the levels and faces, and
// how many of its bytes the loader must find.
struct DdsPlan
{
    DdsHeader H;
    COLORFORMAT Format;
    int Kind;            // block kind, 0 for the others
    int Levels, Faces;
    int64_t Pitch;       // of level 0; 0 for block formats
    int64_t DataStart;   // after the extension header of "DX10" when it was read
    int64_t Total;       // every level of every face; -1 beyond the image size limit
    int64_t Needed;      // the share without which the file is refused; -1 likewise
    bool UnknownFormat;  // refused for a pixel format this loader does not read
};

// Plans the data of a header of 4 + 124 bytes, followed by the "DX10" extension when
// `extension` is not null, in a file of `size` bytes. False for a header of no kind this loader
// reads; data beyond the image size limit gives Total and Needed -1.
bool PlanData(const uint8_t *raw, const uint8_t *extension, int64_t size, DdsPlan *plan)
{
    *plan = {};
    const DdsHeader d = ParseHeader(raw + 4);
    plan->H = d;
    if (d.Width == 0 || d.Height == 0 || d.Width > uint32_t(INT32_MAX) || d.Height > uint32_t(INT32_MAX))
        return false;
    COLORFORMAT &f = plan->Format;
    bool known = d.PixelFlags == kPixelFourCC && TableFormat(d.Code, &f);
    plan->DataStart = 4 + kHeaderBytes;
    if (!known && (d.PixelFlags & kPixelFourCC)) {
        if (d.Code == FourCC("DX10") && extension != nullptr)
            plan->DataStart += kExtensionBytes;
        plan->Kind = BlockKind(d.Code, extension);
        known = plan->Kind != 0;
    }
    if (!known && !MaskFormat(d, &f)) {
        plan->UnknownFormat = true;
        return false;
    }

    int levels = 0;
    if ((d.Flags & kFlagMipCount) && (d.Caps & kCapsMipMap) && (d.Caps & kCapsComplex)) {
        // A count beyond the full chain describes levels smaller than one pixel.
        const uint32_t full = FullChainLevels(d.Width, d.Height);
        levels = static_cast<int>(d.MipCount < full ? d.MipCount : full);
    }
    const int faces = (d.Caps2 & kCaps2CubeMap) && (d.Caps2 & kCaps2AllFaces) == kCaps2AllFaces ? 6 : 1;
    plan->Levels = levels;
    plan->Faces = faces;

    if (plan->Kind != 0) {
        InitColorFormatA8R8G8B8(&f);
        f.Kind = static_cast<uint8_t>(plan->Kind);
        f.BitsPerPixel = plan->Kind == COLORFORMAT_KIND_DXT1 ? 4 : 8;
        const int64_t perFace = StoredImageBytes(d.Width, d.Height, levels < 2 ? 1 : levels,
                                                 plan->Kind == COLORFORMAT_KIND_DXT1 ? 8 : 16, 0);
        plan->Total = plan->Needed = perFace < 0 || perFace * faces > kBaseImageMaxBytes ? -1 : perFace * faces;
        return true;
    }
    const int64_t row = int64_t(f.BytesPerPixel) * d.Width;
    if (f.BytesPerPixel == 0 || CheckedImageBytes(row, d.Height) < 0)
        return false;
    // The levels of a chain are stored without row padding, the first one too. A single level
    // has padded rows only where the pitch field pads them and the file holds them: writers often
    // put a wrong value in that field (the row plus 4, the size of all the data, 0), and such a
    // file holds its rows packed.
    int64_t pitch = row;
    if ((d.Flags & kFlagPitch) && levels < 2 && d.Pitch > row) {
        const int64_t padded = CheckedImageBytes(d.Pitch, d.Height);
        if (padded >= 0 && padded <= kBaseImageMaxBytes / faces && size - plan->DataStart >= padded * faces)
            pitch = d.Pitch;
    }
    plan->Pitch = pitch;
    const int64_t level0 = pitch * d.Height;
    const int64_t perFace = levels < 2 ? level0 : StoredImageBytes(d.Width, d.Height, levels, 0, f.BytesPerPixel);
    if (perFace < 0 || perFace * faces > kBaseImageMaxBytes) {
        plan->Total = plan->Needed = -1;
        return true;
    }
    plan->Total = perFace * faces;
    // A chain of one face may end early (ReadPlainLevels); one level or a cube is read whole.
    plan->Needed = levels >= 2 && faces == 1 ? level0 : plan->Total;
    return true;
}

// Reads a plain format's chain of one face level by level, each level's rows packed; a later
// level that is missing ends the reading and lowers *levels to the levels read. (A cube is read
// at once: each face holds its whole chain, so a cube cut short cannot keep fewer levels, its
// later faces would be read from the wrong places.)
void ReadPlainLevels(IMAGE_STREAM *stream, uint8_t *pixels, const DdsPlan &plan, int *levels)
{
    const int bpp = plan.Format.BytesPerPixel;
    int64_t at = 0;
    for (int i = 0; i < *levels; ++i) {
        const int64_t bytes = StoredLevelBytes(MipLevelSide(plan.H.Width, i), MipLevelSide(plan.H.Height, i), 0, bpp);
        if (!ImageStream_Read(stream, pixels + at, static_cast<uint64_t>(bytes))) {
            *levels = i;
            return;
        }
        at += bytes;
    }
}

}  // namespace

bool BaseImage_DdsDamaged(const uint8_t *head, uint64_t headBytes, int64_t size)
{
    // A DDS signature with its header cut short or of another size, or a header of a pixel
    // format this loader reads: its refusal of such a file is final. Pixel formats it does not
    // know stay the platform codec's.
    if (headBytes < 4 || head[0] != 'D' || head[1] != 'D' || head[2] != 'S' || head[3] != ' ')
        return false;
    if (size < int64_t(4 + kHeaderBytes) || headBytes < 4 + kHeaderBytes || ReadU32(head + 4) != kHeaderBytes)
        return true;
    const DdsHeader d = ParseHeader(head + 4);
    const bool extended = (d.PixelFlags & kPixelFourCC) && d.Code == FourCC("DX10");
    if (extended && (size < int64_t(4 + kHeaderBytes + kExtensionBytes) || headBytes < 4 + kHeaderBytes + kExtensionBytes))
        return true;
    DdsPlan plan;
    return PlanData(head, extended ? head + 4 + kHeaderBytes : nullptr, size, &plan) || !plan.UnknownFormat;
}

int BaseImage_LoadDds(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    const int64_t size = ImageStream_Size(stream);
    uint8_t raw[4 + kHeaderBytes + kExtensionBytes];
    if (size < 0)
        return -1;
    const uint64_t got = ImageStream_ReadUpTo(stream, raw, sizeof(raw));
    if (got < 4 + kHeaderBytes || raw[0] != 'D' || raw[1] != 'D' || raw[2] != 'S' || ReadU32(raw + 4) != kHeaderBytes)
        return -1;
    DdsPlan plan;
    if (!PlanData(raw, got == sizeof(raw) ? raw + 4 + kHeaderBytes : nullptr, size, &plan))
        return -1;

    int levels = plan.Levels;
    image->Format = plan.Format;
    image->Width = static_cast<int32_t>(plan.H.Width);
    image->Height = static_cast<int32_t>(plan.H.Height);
    image->Pitch = static_cast<int32_t>(plan.Pitch);
    image->MipCount = levels;
    image->ImageCount = plan.Faces == 6 ? 6 : 0;
    if (headerOnly)
        return 0;

    uint8_t *pixels = nullptr;
    if (plan.Total > 0 && ImageStream_SeekTo(stream, plan.DataStart) &&
        ImageStream_Remaining(stream, size) >= plan.Needed)
        pixels = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(plan.Total)));
    if (pixels != nullptr) {
        if (plan.Kind == 0 && levels >= 2 && plan.Faces == 1) {
            ReadPlainLevels(stream, pixels, plan, &levels);
        } else if (!ImageStream_Read(stream, pixels, static_cast<uint64_t>(plan.Total))) {
            NM_FREE(pixels);
            pixels = nullptr;
        }
    }
    if (pixels == nullptr) {
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    image->Pixels = pixels;
    image->MipCount = levels;
    return 0;
}

}  // namespace Nimbal
