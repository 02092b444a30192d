// Fonts made from engine font files ("FNTF") held in memory: the loading of a file image into
// a font handle, at once or on a loader thread, and the glyphs such a font writes into its
// cache from the file's own glyph images.
//
// Every count, offset and size of a file is checked against the image before it is used: a
// damaged head fails the load with a log line, a damaged glyph record only that glyph.
#include "NmFont.h"

#include "NmArchiveCodec.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSystem.h"

#include <algorithm>
#include <cstring>

namespace Nimbal {

namespace {

// Font-header bytes 276-319 are missing from version 0 files; they read as zero.
constexpr uint64_t kVersion0GapAt = 276;
constexpr uint64_t kVersion0Gap = 44;

// The largest glyph cell a font file may ask for: its memory cache holds at least 20 cells.
constexpr uint16_t kFileLargestMetric = 1024;

// Most bytes the LZ coder makes of one coded byte: no glyph image unpacks to more than this
// many times the bytes of the file's glyph data.
constexpr uint64_t kLzMostPerCodedByte = 2049;

uint64_t AlignUp8(uint64_t value)
{
    return (value + 7) & ~uint64_t(7);
}

void LogDamagedFile()
{
    Log_AddUtf16(L"フォントファイルのデータが壊れています\n");
}

const FONT_FILE_HEADER *HeaderOf(const FONT_HANDLE_DATA *font)
{
    return static_cast<const FONT_FILE_HEADER *>(font->FileHeader);
}

// The file's bytes of glyph images: from the data offset to the end of the image copy.
uint64_t GlyphDataBytes(const FONT_HANDLE_DATA *font)
{
    return uint64_t(font->FileImageSize) - HeaderOf(font)->DataOffset;
}

const FONT_FILE_GLYPH *FindRecord(const FONT_HANDLE_DATA *font, uint32_t code)
{
    if (code < 0x10000)
        return static_cast<const FONT_FILE_GLYPH *const *>(font->FileGlyphTable)[code];
    const auto *overflow = static_cast<const FONT_FILE_GLYPH *const *>(font->FileGlyphOverflow);
    for (uint32_t i = 0; i < HeaderOf(font)->OverflowCount; i++)
        if (overflow[i] != nullptr && overflow[i]->Code == code)
            return overflow[i];
    return nullptr;
}

// Packs a load's arguments in the order the job reads them; a null buffer only measures.
int PackLoadJob(void *buffer, const FONT_CREATE_PARAM *param, int handle, const void *image, int size, int edgeSize)
{
    int offset = 0;
    ASyncParam_PutStruct(buffer, &offset, param, int(sizeof(*param)));
    ASyncParam_PutInt(buffer, &offset, handle);
    ASyncParam_PutPointer(buffer, &offset, image);
    ASyncParam_PutInt(buffer, &offset, size);
    ASyncParam_PutInt(buffer, &offset, edgeSize);
    return offset;
}

// Reads the file image into the font; -1 (logged when the file is damaged) leaves FileImage
// for the caller to free.
int ReadFileImage(FONT_HANDLE_DATA *font, const uint8_t *image, uint64_t size)
{
    FONT_FILE_HEADER header;
    if (size < sizeof(header) + 9) {
        LogDamagedFile();
        return -1;
    }
    std::memcpy(&header, image, sizeof(header));
    if (std::memcmp(header.Magic, "FNTF", 4) != 0 || header.Version > 1) {
        LogDamagedFile();
        return -1;
    }
    const int64_t unpacked = Archive_DecodeLZ(image + sizeof(header), nullptr, size - sizeof(header));
    const uint64_t gap = header.Version == 0 ? kVersion0Gap : 0;
    const uint64_t records = uint64_t(header.RecordCount) * sizeof(FONT_FILE_GLYPH);
    if (unpacked < 0 || uint64_t(unpacked) + gap < kFontFileHeaderBytes + records ||
        (header.Version == 0 && uint64_t(unpacked) < kVersion0GapAt) || header.OverflowCount > header.RecordCount ||
        header.DataOffset > size) {
        LogDamagedFile();
        return -1;
    }
    const uint64_t blockBytes = uint64_t(unpacked) + gap;
    // No glyph can unpack to more than its coded bytes allow.
    const uint64_t decodeBytes = std::min<uint64_t>(header.DecodeBufferSize, (size - header.DataOffset) * kLzMostPerCodedByte);

    const uint64_t headerAt = AlignUp8(size);
    const uint64_t blockAt = headerAt + sizeof(header);
    const uint64_t tableAt = AlignUp8(blockAt + blockBytes);
    const uint64_t overflowAt = tableAt + uint64_t(kFontGlyphTableSize) * sizeof(void *);
    const uint64_t decodeAt = overflowAt + uint64_t(header.OverflowCount) * sizeof(void *);
    auto *base = static_cast<uint8_t *>(NM_ALLOC(decodeAt + decodeBytes));
    if (base == nullptr)
        return -1;
    font->FileImage = base;
    std::memcpy(base, image, size);
    font->FileImageSize = int(size);
    std::memcpy(base + headerAt, &header, sizeof(header));
    uint8_t *block = base + blockAt;
    if (Archive_DecodeLZ(image + sizeof(header), block, size - sizeof(header)) != unpacked) {
        LogDamagedFile();
        return -1;
    }
    if (gap != 0) {
        std::memmove(block + kVersion0GapAt + gap, block + kVersion0GapAt, uint64_t(unpacked) - kVersion0GapAt);
        std::memset(block + kVersion0GapAt, 0, gap);
    }
    FONT_BASE_INFO info;
    std::memcpy(&info, block + kFontFileInfoAt, sizeof(info));
    if (kFontFileHeaderBytes + records + uint64_t(info.KerningPairCount) * sizeof(FONT_KERNING_PAIR) > blockBytes ||
        info.Height > kFileLargestMetric || info.MaxWidth > kFileLargestMetric) {
        LogDamagedFile();
        return -1;
    }
    // The face is read up to its terminator: it ends within its 256 bytes.
    block[kFontFileFaceBytes - 2] = block[kFontFileFaceBytes - 1] = 0;

    font->FileHeader = base + headerAt;
    font->FileGlyphRecords = block + kFontFileHeaderBytes;
    font->KerningPairs =
        info.KerningPairCount != 0 ? reinterpret_cast<FONT_KERNING_PAIR *>(block + kFontFileHeaderBytes + records) : nullptr;
    font->FileImageData = base + header.DataOffset;
    font->FileGlyphTable = base + tableAt;
    font->FileGlyphOverflow = base + overflowAt;
    font->FileDecodeBuffer = base + decodeAt;
    font->FileDecodeBufferSize = decodeBytes;
    std::memset(base + tableAt, 0, decodeAt - tableAt);

    // A later record of a code point replaces an earlier one; records beyond the header's
    // count of large code points are not reachable.
    auto *table = static_cast<const FONT_FILE_GLYPH **>(font->FileGlyphTable);
    auto *overflow = static_cast<const FONT_FILE_GLYPH **>(font->FileGlyphOverflow);
    const auto *record = static_cast<const FONT_FILE_GLYPH *>(font->FileGlyphRecords);
    uint32_t overflowUsed = 0;
    for (uint32_t i = 0; i < header.RecordCount; i++, record++) {
        if (record->Code < 0x10000)
            table[record->Code] = record;
        else if (overflowUsed < header.OverflowCount)
            overflow[overflowUsed++] = record;
    }
    font->Info = info;
    switch (block[kFontFileImageFormatAt]) {
    case 0: font->FileBitDepth = 0; break;
    case 1: font->FileBitDepth = 4; break;
    case 2: font->FileBitDepth = 8; break;
    default: font->FileBitDepth = 0; break;
    }
    return 0;
}

}  // namespace

int Font_LoadFromFileImage(const FONT_CREATE_PARAM *param, const void *image, int size, int edgeSize,
                           int presetHandle, int async)
{
    if (image == nullptr || size <= 0)
        return -1;
    Window_WaitWhileInactive();
    const int handle = Handle_Create(HANDLE_TYPE_FONT, 0, presetHandle);
    if (handle == -1)
        return -1;
    if (!async) {
        if (Font_LoadFileImageCore(param, handle, image, size, edgeSize, 0) == 0)
            return handle;
    } else if (void *copy = NM_ALLOC(uint64_t(size))) {
        // The caller may free its image at once, as with graph loads: the job reads a copy.
        std::memcpy(copy, image, uint64_t(size));
        const int bytes = PackLoadJob(nullptr, param, handle, copy, size, edgeSize);
        if (ASYNC_REQUEST *request = ASyncLoad_AllocRequest(bytes)) {
            request->Process = Font_LoadAsyncJob;
            PackLoadJob(request->Params, param, handle, copy, size, edgeSize);
            if (Font_EnqueueJob(request, handle) == 0)
                return handle;
        }
        NM_FREE(copy);
    }
    Handle_Delete(handle, 0, async);
    return -1;
}

void Font_LoadAsyncJob(ASYNC_REQUEST *request)
{
    int offset = 0;
    FONT_CREATE_PARAM param;
    std::memcpy(&param, ASyncParam_GetStruct(request->Params, &offset), sizeof(param));
    const int handle = ASyncParam_GetInt(request->Params, &offset);
    void *image = ASyncParam_GetPointer(request->Params, &offset);
    const int size = ASyncParam_GetInt(request->Params, &offset);
    const int edgeSize = ASyncParam_GetInt(request->Params, &offset);
    const int result = Font_LoadFileImageCore(&param, handle, image, size, edgeSize, 1);
    NM_FREE(image);
    Font_EndAsyncJob(handle, result);
}

int Font_LoadFileImageCore(const FONT_CREATE_PARAM *param, int handle, const void *image, int size, int edgeSize,
                           int asyncThread)
{
    // No wait: the handle was just made, and on a loader thread its load is this job.
    FONT_HANDLE_DATA *font = Font_DataOf(handle);
    if (font == nullptr || image == nullptr || size <= 0)
        return -1;
    if (edgeSize < 0)
        edgeSize = 0;
    font->FromFontFile = 1;
    if (ReadFileImage(font, static_cast<const uint8_t *>(image), uint64_t(size)) != 0) {
        NM_FREE(font->FileImage);
        font->FileImage = nullptr;
        font->KerningPairs = nullptr;
        return -1;
    }
    const bool edge = edgeSize > 0;
    switch (font->FileBitDepth) {
    case 4: font->FontType = edge ? NM_FONTTYPE_ANTIALIASING_EDGE_4X4 : NM_FONTTYPE_ANTIALIASING_4X4; break;
    case 8: font->FontType = edge ? NM_FONTTYPE_ANTIALIASING_EDGE_8X8 : NM_FONTTYPE_ANTIALIASING_8X8; break;
    default: font->FontType = edge ? NM_FONTTYPE_EDGE : NM_FONTTYPE_NORMAL; break;
    }
    font->EdgeSize = uint32_t(edgeSize);
    font->Spacing = 0;
    font->LineSpacingSet = 0;
    font->LineSpacing = 0;
    font->CharCodeFormat = -1;
    font->LostNotify = nullptr;
    const auto *face = reinterpret_cast<const uint8_t *>(HeaderOf(font) + 1);
    CharCode_ConvertString(face, -1, CHAR_FORMAT_UTF16LE, font->FaceName, sizeof(font->FaceName), GetWideCharFormat());
    CharCode_ConvertString(font->FaceName, -1, GetWideCharFormat(), font->FaceNameNarrow, sizeof(font->FaceNameNarrow),
                           GetNarrowCharFormat());

    if (Font_MakeEdgeBrush(font) == 0 && Font_CreateOsFont_Win(param, font, 0) == 0 &&
        Font_SetupCache(param, font, asyncThread) == 0)
        return 0;
    Font_ReleaseOsFont_Win(font);
    NM_FREE(font->FileImage);
    font->FileImage = nullptr;
    font->KerningPairs = nullptr;
    return -1;
}

int Font_WriteFileGlyph(FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t variant, int markDirty)
{
    if (variant != 0)
        return -1;
    const FONT_FILE_GLYPH *record = FindRecord(font, code);
    if (record == nullptr)
        return -1;
    const uint64_t available = GlyphDataBytes(font);
    if (record->ImageOffset > available)
        return -1;
    const uint8_t *pixels = static_cast<const uint8_t *>(font->FileImageData) + record->ImageOffset;
    const uint64_t needed = uint64_t(record->Height) * record->Pitch;
    if (record->Packed) {
        const int64_t unpacked = Archive_DecodeLZ(pixels, nullptr, available - record->ImageOffset);
        if (unpacked < 0 || uint64_t(unpacked) > font->FileDecodeBufferSize || uint64_t(unpacked) < needed ||
            Archive_DecodeLZ(pixels, font->FileDecodeBuffer, available - record->ImageOffset) != unpacked)
            return -1;
        pixels = static_cast<const uint8_t *>(font->FileDecodeBuffer);
    } else if (needed > available - record->ImageOffset) {
        return -1;
    }
    // A kind this font's cache does not take leaves the cell empty, as a failed OS glyph does not.
    Font_CacheWriteGlyphImage(font, cell, code, 0, 0, font->FileBitDepth, pixels, record->Width, record->Height,
                              record->Pitch, record->OffsetX, record->OffsetY, record->Advance, markDirty);
    return 0;
}

}  // namespace Nimbal
