// The image loading front end: reads a whole image file (or takes a file image in memory),
// offers the bytes to the chain of loaders until one recognises them, then applies the load
// options: mirror, decompression, premultiplied alpha or the transparent colour as alpha.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"
#include "NmString.h"

#include <cstdio>

namespace Nimbal {

extern const BaseImageLoader BaseImagePlatformLoaders[];

namespace {

// The built-in loaders in the order they are tried.
const BaseImageLoader kBuiltinLoaders[] = {
    BaseImage_LoadBmp,
    BaseImage_LoadJpeg,
    BaseImage_LoadPngFast,
    BaseImage_LoadPngLib,
    BaseImage_LoadTga,
    BaseImage_LoadDds,
    BaseImage_LoadTiff,
    BaseImage_LoadRawBgra,
    BaseImage_LoadNbim,
    nullptr,
};

// The engine's own decoders that know a damaged file of their format by its first bytes.
const BaseImageDamageCheck kDamageChecks[] = {
    BaseImage_BmpDamaged, BaseImage_JpegDamaged, BaseImage_PngDamaged,
    BaseImage_TgaDamaged, BaseImage_DdsDamaged,  BaseImage_RawDamaged,
};

constexpr uint64_t kDibInfoBytes = 1068;   // header, three masks and 256 palette entries

// Tries each loader of a null-ended table on a rewound stream and a cleared image.
bool RunLoaderTable(const BaseImageLoader *table, IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    for (; *table; ++table) {
        stream->Ops.Seek(stream->Stream, 0, SEEK_SET);
        MemFill(image, 0, sizeof(*image));
        if ((*table)(stream, image, headerOnly) == 0)
            return true;
    }
    return false;
}

// Whether one of the engine's decoders knows the refused data as its format, damaged.
bool KnownAsDamaged(IMAGE_STREAM *stream)
{
    uint8_t head[kDamageHeadBytes];
    const int64_t size = ImageStream_Size(stream);
    if (size < 0 || !ImageStream_SeekTo(stream, 0))
        return false;
    const uint64_t headBytes = ImageStream_ReadUpTo(stream, head, sizeof(head));
    for (const BaseImageDamageCheck check : kDamageChecks)
        if (check(head, headBytes, size))
            return true;
    return BaseImage_TiffDamaged(stream);
}

// The whole file in one engine block; null when it cannot be opened, its size is beyond the
// image size limit, or it cannot be read whole.
uint8_t *ReadWholeFile(const IMGLOAD_PARAM *param, const wchar_t *path, int64_t *size)
{
    void *file = param->FileFuncs.Open(path, 0, 1, 0);
    if (!file)
        return nullptr;
    uint8_t *data = nullptr;
    int64_t length = -1;
    if (param->FileFuncs.Seek(file, 0, SEEK_END) == 0)
        length = param->FileFuncs.Tell(file);
    if (length > 0 && length <= kBaseImageMaxBytes && param->FileFuncs.Seek(file, 0, SEEK_SET) == 0) {
        data = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(length)));
        if (data && param->FileFuncs.Read(data, static_cast<size_t>(length), 1, file) != 1) {
            NM_FREE(data);
            data = nullptr;
        }
    }
    param->FileFuncs.Close(file);
    *size = length;
    return data;
}

// The image as A8R8G8B8 with the transparent colour's pixels made fully transparent black.
int TransparentColorToAlpha(const IMGLOAD_PARAM *param, BASEIMG *image)
{
    if (BaseImage_MakeA8R8G8B8(image) < 0)
        return -1;
    const uint32_t key = 0xFF000000u | param->TransparentColor;
    for (int y = 0; y < image->Height; ++y) {
        uint8_t *p = PixelRow(image->Pixels, image->Pitch, y);
        for (int x = 0; x < image->Width; ++x, p += 4)
            if (ReadU32(p) == key)
                WriteU32(p, 0);
    }
    return 0;
}

}  // namespace

int BaseImage_InitLoadParam(IMGLOAD_PARAM *param, int headerOnly)
{
    const BASEIMAGE_STATE &s = BaseImageState;
    MemCopy(param->ExtraLoaders, s.ExtraLoaders, sizeof(param->ExtraLoaders));
    param->ExtraLoaderCount = s.ExtraLoaderCount;
    param->HeaderOnly = headerOnly;
    param->FileFuncs = *File_GetFuncTable();
    param->FileOps = *File_GetFileStreamOps();
    // The file module sets its stream operations when it starts; loads before that use the
    // memory stream's functions, which are the same operations.
    const STREAM_OPS *memOps = File_GetMemoryStreamOps();
    param->MemOps = memOps->Read ? *memOps
                                 : STREAM_OPS{File_MemStream_Tell, File_MemStream_Seek, File_MemStream_Read,
                                              File_MemStream_AtEnd, File_MemStream_IsIdle, File_MemStream_Close};
    param->Premultiply = s.Premultiply;
    param->NormalFormat = s.NormalFormat;
    param->UseTransparentColor = s.UseTransparentColor;
    param->TransparentColor = s.TransparentColor;
    param->RefusedAsDamaged = nullptr;
    return 0;
}

int RunImageLoaders(const IMGLOAD_PARAM *param, IMAGE_STREAM *stream, BASEIMG *image)
{
    MemFill(image, 0, sizeof(*image));
    const int extra = param->ExtraLoaderCount < kBaseImageExtraLoaderSlots ? param->ExtraLoaderCount
                                                                           : kBaseImageExtraLoaderSlots;
    for (int i = 0; i < extra; ++i) {
        stream->Ops.Seek(stream->Stream, 0, SEEK_SET);
        MemFill(image, 0, sizeof(*image));
        if (param->ExtraLoaders[i] && param->ExtraLoaders[i](stream, image) == 0)
            return 0;
    }
    const bool platformLast = BaseImageState.PlatformLoadersLast != 0;
    if (!platformLast && RunLoaderTable(BaseImagePlatformLoaders, stream, image, param->HeaderOnly))
        return 0;
    if (RunLoaderTable(kBuiltinLoaders, stream, image, param->HeaderOnly))
        return 0;
    // A damaged file of a format the engine reads itself goes no further: the platform codec
    // may spend seconds on it, and movie players given it may never return.
    if (KnownAsDamaged(stream)) {
        if (param->RefusedAsDamaged)
            *param->RefusedAsDamaged = 1;
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    if (platformLast && RunLoaderTable(BaseImagePlatformLoaders, stream, image, param->HeaderOnly))
        return 0;
    MemFill(image, 0, sizeof(*image));
    return -1;
}

int LoadBaseImageFromSource(const IMGLOAD_PARAM *param, const wchar_t *path, const void *memImage,
                            int64_t memSize, int fromMemory, int makeDib, int mirror, int noTransparentColor,
                            BASEIMG *image, BITMAPINFO **dibInfo, void **dibBits)
{
    uint8_t *fileData = nullptr;
    const uint8_t *data;
    int64_t size;
    if (fromMemory) {
        if (!memImage || memSize <= 0 || memSize > kBaseImageMaxBytes)
            return -1;
        data = static_cast<const uint8_t *>(memImage);
        size = memSize;
    } else {
        if (!path)
            return -1;
        fileData = ReadWholeFile(param, path, &size);
        if (!fileData)
            return -1;
        data = fileData;
    }
    MEMORY_STREAM *memStream = File_MemStream_Open(data, static_cast<uint64_t>(size));
    if (!memStream) {
        NM_FREE(fileData);
        return -1;
    }
    IMAGE_STREAM stream = {param->MemOps, memStream};
    BASEIMG local;
    const int found = RunImageLoaders(param, &stream, &local);
    param->MemOps.Close(memStream);
    if (found < 0) {
        NM_FREE(fileData);
        return -1;
    }

    // Some loaders (the platform codec above all) decode whole images anyway.
    if (param->HeaderOnly) {
        if (local.Pixels) {
            NM_FREE(local.Pixels);
            local.Pixels = nullptr;
        }
        *image = local;
        NM_FREE(fileData);
        return 0;
    }
    NM_FREE(fileData);

    if (mirror == 1) {
        DecompressBaseImage(&local, 1);
        MirrorBaseImageLeftRight(&local);
    }
    if (param->NormalFormat)
        DecompressBaseImage(&local, 1);
    if (param->Premultiply) {
        const bool keyToAlpha = local.Format.AlphaWidth == 0 && param->UseTransparentColor && !noTransparentColor;
        const int result = keyToAlpha ? TransparentColorToAlpha(param, &local) : PremultiplyBaseImageAlpha(&local);
        if (result < 0) {
            FreeBaseImage(&local);
            return -1;
        }
    }
    if (makeDib) {
        *dibInfo = nullptr;
        BITMAPINFO *info = nullptr;
        uint8_t *bits = nullptr;
        int made = -1;
        if (DecompressBaseImage(&local, 1) == 0 &&
            (info = static_cast<BITMAPINFO *>(NM_CALLOC(kDibInfoBytes))) != nullptr)
            made = MakeDibFromBaseImage(&local, info, &bits, 0, 0);
        if (made < 0) {
            FreeBaseImage(&local);
            NM_FREE(info);
            return -1;
        }
        if (made == 1)
            FreeBaseImage(&local);
        *dibInfo = info;
        *dibBits = bits;
        return 0;
    }
    *image = local;
    return 0;
}

int LoadBaseImageAndAlpha(const IMGLOAD_PARAM *param, const wchar_t *path, const void *memImage,
                          int64_t memSize, int fromMemory, const void *alphaMemImage, int64_t alphaMemSize,
                          int alphaSource, BASEIMG *image, BASEIMG *alphaImage, int mirror,
                          int noTransparentColor)
{
    if (LoadBaseImageFromSource(param, path, memImage, memSize, fromMemory, 0, mirror, noTransparentColor, image,
                                nullptr, nullptr) < 0)
        return -1;
    if (!alphaImage)
        return 1;
    int result = -1;
    if (alphaSource == 0 && path) {
        wchar_t alphaPath[1536];
        MakeAlphaImageFileName(path, alphaPath, sizeof(alphaPath));
        result = LoadBaseImageFromSource(param, alphaPath, nullptr, 0, 0, 0, mirror, 0, alphaImage, nullptr, nullptr);
    } else if (alphaSource == 1) {
        result = LoadBaseImageFromSource(param, nullptr, alphaMemImage, alphaMemSize, 1, 0, mirror, 0, alphaImage,
                                         nullptr, nullptr);
    }
    return result == 0 ? 0 : 1;
}

int MakeAlphaImageFileName(const wchar_t *path, wchar_t *out, size_t outSize)
{
    const CHAR_FORMAT format = GetWideCharFormat();
    const int unit = CharCode_UnitSize(format);
    if (outSize < static_cast<size_t>(unit))
        return 0;
    const uint8_t *src = reinterpret_cast<const uint8_t *>(path);
    size_t dot = SIZE_MAX, end = 0;
    for (int size = 0;; end += static_cast<size_t>(size)) {
        const uint32_t code = CharCode_ReadChar(src + end, format, &size);
        if (code == 0 || size <= 0)
            break;
        if (code == '.')
            dot = end;
    }
    if (dot == SIZE_MAX)
        dot = end;
    // Room for the terminator is kept back; a character that does not fit ends the copy.
    uint8_t *dest = reinterpret_cast<uint8_t *>(out);
    const uint64_t room = outSize - static_cast<size_t>(unit);
    uint64_t used = 0;
    bool full = false;
    const auto put = [&](uint32_t code) {
        const int n = full ? 0 : CharCode_WriteChar(code, format, dest + used, room - used);
        if (n <= 0)
            full = true;
        used += static_cast<uint64_t>(n > 0 ? n : 0);
    };
    int size = 0;
    for (size_t at = 0; at < dot && !full; at += static_cast<size_t>(size))
        put(CharCode_ReadChar(src + at, format, &size));
    put('_');
    put('a');
    for (size_t at = dot; at < end && !full; at += static_cast<size_t>(size))
        put(CharCode_ReadChar(src + at, format, &size));
    MemFill(dest + used, 0, static_cast<uint64_t>(unit));
    return 0;
}

}  // namespace Nimbal
