// The BMP and DDS savers: 8-bit palette or 24-bit bottom-up bitmaps, and DDS files of mask,
// channel and float formats with mip levels and cube faces.
#include "NmBaseImage_.h"

#include "NmChar.h"
#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

// Blue, green and red of one pixel for a 24-bit file.
void PixelToBgr(BASEIMG *image, int x, int y, uint8_t *out)
{
    // PixelRow gives the start of row y from the pitch, and p steps x whole pixels into it.
    const COLORFORMAT &f = image->Format;
    const uint8_t *p = PixelRow(image->Pixels, image->Pitch, y) + intptr_t(x) * f.BytesPerPixel;
    // A 4-byte mask format with red in the low byte: the code takes p[0] as red, so the first
    // three bytes are reversed into blue, green, red.
    if (!IsChannelFormat(&f) && f.BytesPerPixel == 4 && f.BlueMask == 0xFF0000 && f.GreenMask == 0xFF00 &&
        f.RedMask == 0xFF) {
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
    } else if (!IsChannelFormat(&f) && f.BytesPerPixel == 4 && f.BlueMask == 0xFF && f.GreenMask == 0xFF00 &&
               f.RedMask == 0xFF0000) {
        // Blue is already the first byte here, so the bytes are copied in order and the fourth
        // byte is dropped.
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
    } else if (!IsChannelFormat(&f) && f.BytesPerPixel == 3 && f.BlueMask == 0xFF && f.GreenMask == 0xFF00 &&
               f.RedMask == 0xFF0000) {
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
    } else if (!IsChannelFormat(&f) && f.BytesPerPixel == 2) {
        // Each channel at the top of its byte; the low bits stay 0.
        const uint32_t v = ReadU16(p);
        // Each channel is masked and shifted down to bit 0, then moved up so that its width fills
        // the byte from the top. For example, red mask 0xF800, shift 11, width 5 on 0xFFFF gives
        // 0x1F, then 0x1F << 3 = 0xF8.
        const auto top = [](uint32_t value, uint32_t mask, int shift, int width) {
            return uint8_t(ShiftUp(ShiftDown(value & mask, unsigned(shift)), unsigned(8 - (width > 8 ? 8 : width))));
        };
        out[0] = top(v, f.BlueMask, f.BlueShift, f.BlueWidth);
        out[1] = top(v, f.GreenMask, f.GreenShift, f.GreenWidth);
        out[2] = top(v, f.RedMask, f.RedShift, f.RedWidth);
    } else {
        // Every other layout goes through ReadBaseImagePixel. That call takes the non-const
        // record, which is why the caller works on a copy of the image.
        int r = 0, g = 0, b = 0;
        ReadBaseImagePixel(image, x, y, &r, &g, &b, nullptr);
        out[0] = uint8_t(b), out[1] = uint8_t(g), out[2] = uint8_t(r);
    }
}

// The DDS pixel format fields (flags, code, bit count, four masks) of an image's format;
// false (after logging) for channel layouts the file cannot describe.
bool DdsPixelFormat(const COLORFORMAT &f, uint32_t *fields, bool *alpha)
{
    *alpha = false;
    if (f.IsFloat && IsChannelFormat(&f)) {
        // The index is added to the base code: 1, 2 and 4 channels give 0, 1 and 2, and 3 channels
        // are refused. For example, 4 channels of 32 bits give 114 + 2 = 116.
        const int count = f.ChannelCount == 1 ? 0 : f.ChannelCount == 2 ? 1 : f.ChannelCount == 4 ? 2 : -1;
        if (count < 0) {
            Log_AddUtf16(L"ＤＤＳセーブエラー：非対応のfloat型チャンネル数です\n");
            return false;
        }
        if (f.ChannelBits != 16 && f.ChannelBits != 32) {
            Log_AddUtf16(L"ＤＤＳセーブエラー：非対応のfloat型ビット数です\n");
            return false;
        }
        // A code-based entry sets only the flag word and the code. The bit count and masks stay 0
        // from the caller's zeroed array.
        fields[0] = 4;
        fields[1] = (f.ChannelBits == 16 ? 111 : 114) + count;
        return true;
    }
    if (IsChannelFormat(&f) && f.ChannelBits == 16) {
        // The table is indexed by channel count. Its zero entries refuse 0 and 3 channels, and any
        // count above 4 is refused before the table is read.
        const uint32_t codes[5] = {0, 81, 34, 0, 36};
        if (f.ChannelCount > 4 || codes[f.ChannelCount] == 0) {
            Log_AddUtf16(L"ＤＤＳセーブエラー：非対応の整数型1チャンネル16ビットの型チャンネル数です\n");
            return false;
        }
        fields[0] = 4;
        fields[1] = codes[f.ChannelCount];
        return true;
    }
    if (IsChannelFormat(&f) && f.ChannelBits == 8) {
        // Three and four channels are stored red first, so red is the lowest byte; one and two
        // channels keep the layouts the loader reads back as channel formats.
        const uint32_t masks[5][4] = {{0, 0, 0, 0},
                                      {0xFF, 0, 0, 0},
                                      {0xFF00, 0xFF, 0, 0},
                                      {0xFF, 0xFF00, 0xFF0000, 0},
                                      {0xFF, 0xFF00, 0xFF0000, 0xFF000000}};
        // More than four channels fails here without a log entry, unlike the other refusals.
        if (f.ChannelCount > 4)
            return false;
        fields[0] = 0x40;
        // Each channel takes 8 bits, and the mask row matching the count is copied into fields 3
        // to 6.
        fields[2] = 8u * f.ChannelCount;
        MemCopy(fields + 3, masks[f.ChannelCount], sizeof(masks[0]));
        return true;
    }
    *alpha = f.AlphaWidth != 0;
    fields[0] = *alpha ? 0x41 : 0x40;
    fields[2] = f.BitsPerPixel;
    fields[3] = f.RedMask;
    fields[4] = f.GreenMask;
    fields[5] = f.BlueMask;
    fields[6] = f.AlphaMask;
    return true;
}

}  // namespace

const wchar_t *BaseImage_SaverPath(const wchar_t *widePath, const char *narrowPath, wchar_t (&buffer)[1024])
{
    // A wide path is always used as given. The narrow path is converted only when no wide path
    // exists, and both missing returns null for the caller to refuse.
    if (widePath || !narrowPath)
        return widePath;
    buffer[0] = 0;
    CharCode_ConvertString(narrowPath, -1, GetNarrowCharFormat(), buffer, sizeof(buffer), GetWideCharFormat());
    return buffer;
}

int WriteBaseImageBmp(const wchar_t *path, const BASEIMG *source)
{
    BASEIMG image = *source;   // pixel reads of converted formats take a writable record
    const COLORFORMAT &f = image.Format;
    if (!BaseImage_IsSavable(image))
        return -1;
    // Only one-byte, 8-bit indexed formats keep their palette; every other savable format is
    // written as 24-bit.
    const bool palette = !IsChannelFormat(&f) && f.BytesPerPixel == 1 && f.BitsPerPixel == 8;
    // Rows are padded to 4 bytes. For example, width 5 gives 15 bytes rounded up to 16 as 24-bit,
    // or 8 bytes as palette indices.
    const int64_t stride = palette ? (int64_t(image.Width) + 3) & ~int64_t(3) : (int64_t(image.Width) * 3 + 3) & ~int64_t(3);
    const int64_t dataBytes = stride * image.Height;
    // 54 bytes cover the 14-byte file header and the 40-byte info header. A palette adds 256
    // entries of 4 bytes.
    const uint32_t offset = palette ? 54 + 1024 : 54;
    // The file size field is 32 bits, so larger images are refused before anything is allocated.
    if (dataBytes + offset > INT32_MAX)
        return -1;

    // Zero-filling leaves unused header fields and each palette entry's fourth byte at 0.
    uint8_t *header = static_cast<uint8_t *>(NM_CALLOC(offset));
    if (!header) {
        Log_AddUtf16(L"BITMAPINFO構造体用メモリの確保に失敗しました\n");
        return -1;
    }
    header[0] = 'B';
    header[1] = 'M';
    WriteU32(header + 2, static_cast<uint32_t>(offset + dataBytes));
    WriteU32(header + 10, offset);
    WriteU32(header + 14, 40);
    WriteU32(header + 18, static_cast<uint32_t>(image.Width));
    WriteU32(header + 22, static_cast<uint32_t>(image.Height));
    WriteU16(header + 26, 1);
    WriteU16(header + 28, palette ? 8 : 24);
    if (palette) {
        for (int i = 0; i < 256; ++i) {
            header[54 + 4 * i] = f.Palette[i][0];
            header[54 + 4 * i + 1] = f.Palette[i][1];
            header[54 + 4 * i + 2] = f.Palette[i][2];
        }
    }
    uint8_t *rows = static_cast<uint8_t *>(NM_CALLOC(static_cast<uint64_t>(dataBytes)));
    if (!rows) {
        Log_AddUtf16(L"グラフィック保存用メモリの確保に失敗しました\n");
        NM_FREE(header);
        return -1;
    }
    for (int y = 0; y < image.Height; ++y) {
        // The height is written positive, which makes the file bottom-up, so image row y goes to
        // file row Height-1-y.
        uint8_t *out = rows + (image.Height - 1 - y) * stride;
        if (palette) {
            // Only Width index bytes are copied; the row padding stays zero from the zero-filled
            // allocation.
            MemCopy(out, PixelRow(image.Pixels, image.Pitch, y), static_cast<uint64_t>(image.Width));
            continue;
        }
        for (int x = 0; x < image.Width; ++x)
            PixelToBgr(&image, x, y, out + 3 * x);
    }
    int result = -1;
    {
        // The file is closed at the end of this block, before the buffers are freed.
        SaverFile file(path);
        file.Write(header, offset);
        file.Write(rows, static_cast<uint64_t>(dataBytes));
        result = file.Commit();
        // A target that cannot be replaced is one that could not be opened for writing.
        if (result < 0)
            Log_AddUtf16(L"ＢＭＰセーブ用ファイルのオープンに失敗しました\n");
    }
    NM_FREE(rows);
    NM_FREE(header);
    return result;
}

int WriteBaseImageDds(const wchar_t *path, const BASEIMG *images, int cubeMap, int mipCount)
{
    // Only the first image decides the pixel format and the pitch written in the header.
    const BASEIMG &first = images[0];
    if (first.Format.Kind != 0 || first.Width <= 0 || first.Height <= 0)
        return -1;
    uint32_t pixelFields[7] = {};
    bool alpha = false;
    if (!DdsPixelFormat(first.Format, pixelFields, &alpha))
        return -1;
    // A mipCount of 0 or 1 writes a single level and no mip count.
    const bool mips = mipCount >= 2;
    uint8_t header[128] = {};
    MemCopy(header, "DDS ", 4);
    uint8_t *h = header + 4;
    WriteU32(h, 124);
    WriteU32(h + 4, mips ? 0x2100F : 0x100F);
    WriteU32(h + 8, static_cast<uint32_t>(first.Height));
    WriteU32(h + 12, static_cast<uint32_t>(first.Width));
    // The pitch is unpadded, matching the rows written below.
    WriteU32(h + 16, static_cast<uint32_t>(first.Width) * first.Format.BytesPerPixel);
    if (mips)
        WriteU32(h + 24, static_cast<uint32_t>(mipCount));
    WriteU32(h + 72, 32);
    WriteU32(h + 76, pixelFields[0]);
    for (int i = 1; i < 7; ++i)
        WriteU32(h + 76 + 4 * i, pixelFields[i]);
    WriteU32(h + 104, (mips ? 0x401008 : 0x1000) | (alpha ? 0x2 : 0));
    WriteU32(h + 108, cubeMap ? 0xFE00 : 0);

    // Every level is checked before the file is touched.
    const int faces = cubeMap ? 6 : 1, levels = mips ? mipCount : 1;
    // The images are read in array order as faces * levels records, so the caller must supply that
    // many.
    for (int n = 0; n < faces * levels; ++n) {
        const BASEIMG &level = images[n];
        const uint64_t row = uint64_t(level.Width) * level.Format.BytesPerPixel;
        // A level with no bytes may have null pixels; a negative size or a block format refuses
        // the whole save.
        if (level.Format.Kind != 0 || level.Width < 0 || level.Height < 0 ||
            (row * uint64_t(level.Height) != 0 && !level.Pixels))
            return -1;
    }
    SaverFile file(path);
    file.Write(header, sizeof(header));
    // Each level's rows follow the previous level's without padding, as readers of the file
    // step through a chain.
    for (int n = 0; n < faces * levels; ++n) {
        const BASEIMG &level = images[n];
        const uint64_t row = uint64_t(level.Width) * level.Format.BytesPerPixel;
        for (int y = 0; y < level.Height; ++y)
            file.Write(PixelRow(level.Pixels, level.Pitch, y), row);
    }
    // A failed commit is logged as a failure to open the file for saving.
    if (file.Commit() < 0) {
        Log_AddUtf16(L"ＤＤＳセーブ用ファイルのオープンに失敗しました\n");
        return -1;
    }
    return 0;
}

}  // namespace Nimbal
