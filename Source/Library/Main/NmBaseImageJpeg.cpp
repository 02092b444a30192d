// JPEG through libjpeg: the loader and the saver, the engine's data source and destination,
// and the memory back end the library runs on (its allocation entry points are defined here,
// so the library's own plain-malloc back end is not linked).
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace Nimbal {

namespace {

// Size of both the read buffer and the write buffer, each taken from the library's pools.
constexpr size_t kIoBufferBytes = 4096;
// The library's own working memory; larger working sets go to the in-memory backing store.
constexpr long kJpegMemoryLimit = 1000000;

// Pub must stay first, because the exit handler casts cinfo->err back to JpegError.
struct JpegError
{
    jpeg_error_mgr Pub;
    jmp_buf Jump;
};

// Library messages are not shown: loaders report nothing, and the caller sees -1.
void JpegError_Output(j_common_ptr) {}

// Calls the no-op message output, then jumps to the setjmp in the loader or saver; control never
// returns to the library.
[[noreturn]] void JpegError_Exit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<JpegError *>(cinfo->err)->Jump, 1);
}

void SetUpError(JpegError *err)
{
    // jpeg_std_error fills in every default first; only the two handlers are then replaced.
    jpeg_std_error(&err->Pub);
    err->Pub.error_exit = JpegError_Exit;
    err->Pub.output_message = JpegError_Output;
}

// ---- Data source over an image stream ----

struct JpegSource
{
    // Pub comes first so that cinfo->src can be cast back to JpegSource.
    jpeg_source_mgr Pub;
    IMAGE_STREAM *Stream;
    JOCTET *Buffer;
    // Set by init_source and cleared after each fill, so an empty read is fatal only before any
    // byte has been delivered.
    int StartOfFile;
    int64_t Size;
};

void JpegSource_Init(j_decompress_ptr cinfo)
{
    reinterpret_cast<JpegSource *>(cinfo->src)->StartOfFile = 1;
}

boolean JpegSource_FillBuffer(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<JpegSource *>(cinfo->src);
    // Reads at most the smaller of the bytes still left and the buffer size.
    const int64_t left = ImageStream_Remaining(src->Stream, src->Size);
    uint64_t got = ImageStream_ReadUpTo(src->Stream, src->Buffer,
                                        static_cast<uint64_t>(left < int64_t(kIoBufferBytes) ? left : kIoBufferBytes));
    if (got == 0) {
        if (src->StartOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // Data that ends early decodes as far as it goes, as if an end-of-image marker followed.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // A fake end-of-image marker lets the decoder finish normally.
        src->Buffer[0] = 0xFF;
        src->Buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->Pub.next_input_byte = src->Buffer;
    src->Pub.bytes_in_buffer = static_cast<size_t>(got);
    src->StartOfFile = 0;
    return TRUE;
}

// Refills as often as needed. Past the end, each refill yields the 2-byte fake marker, so a long
// skip walks through those markers until it ends.
void JpegSource_SkipData(j_decompress_ptr cinfo, long bytes)
{
    if (bytes <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    size_t n = static_cast<size_t>(bytes);
    while (n > src->bytes_in_buffer) {
        n -= src->bytes_in_buffer;
        JpegSource_FillBuffer(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void JpegSource_Term(j_decompress_ptr) {}

void JpegSource_Setup(j_decompress_ptr cinfo, IMAGE_STREAM *stream, int64_t size)
{
    // The source and its buffer come from the permanent pool and are made once per decompressor;
    // later setups reuse them.
    if (!cinfo->src) {
        auto *src = static_cast<JpegSource *>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSource)));
        src->Buffer = static_cast<JOCTET *>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kIoBufferBytes));
        cinfo->src = &src->Pub;
    }
    auto *src = reinterpret_cast<JpegSource *>(cinfo->src);
    src->Pub.init_source = JpegSource_Init;
    src->Pub.fill_input_buffer = JpegSource_FillBuffer;
    src->Pub.skip_input_data = JpegSource_SkipData;
    src->Pub.resync_to_restart = jpeg_resync_to_restart;
    src->Pub.term_source = JpegSource_Term;
    // An empty buffer makes the first read call fill_input_buffer.
    src->Pub.bytes_in_buffer = 0;
    src->Pub.next_input_byte = nullptr;
    src->Stream = stream;
    src->Size = size;
}

// ---- Data destination into a write-only file ----

struct JpegDest
{
    // Pub comes first so that cinfo->dest can be cast back to JpegDest.
    jpeg_destination_mgr Pub;
    void *File;
    JOCTET *Buffer;
};

// Writes the first bytes of Buffer. A failed or short write leaves through the error handler to
// the saver's setjmp.
void JpegDest_Write(j_compress_ptr cinfo, size_t bytes)
{
    auto *dest = reinterpret_cast<JpegDest *>(cinfo->dest);
    uint64_t written = 0;
    if (bytes && (File_Output_Write(dest->File, dest->Buffer, bytes, &written) < 0 || written != bytes))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

void JpegDest_Init(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<JpegDest *>(cinfo->dest);
    // Taken from the image pool, so the library releases it with that pool.
    dest->Buffer = static_cast<JOCTET *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kIoBufferBytes));
    dest->Pub.next_output_byte = dest->Buffer;
    dest->Pub.free_in_buffer = kIoBufferBytes;
}

// The library calls this only when the buffer is full, so the whole buffer is written whatever
// free_in_buffer holds.
boolean JpegDest_EmptyBuffer(j_compress_ptr cinfo)
{
    JpegDest_Write(cinfo, kIoBufferBytes);
    auto *dest = reinterpret_cast<JpegDest *>(cinfo->dest);
    dest->Pub.next_output_byte = dest->Buffer;
    dest->Pub.free_in_buffer = kIoBufferBytes;
    return TRUE;
}

void JpegDest_Term(j_compress_ptr cinfo)
{
    // Writes only the filled part of the last buffer.
    JpegDest_Write(cinfo, kIoBufferBytes - cinfo->dest->free_in_buffer);
}

void JpegDest_Setup(j_compress_ptr cinfo, void *file)
{
    auto *dest = static_cast<JpegDest *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegDest)));
    dest->Pub.init_destination = JpegDest_Init;
    dest->Pub.empty_output_buffer = JpegDest_EmptyBuffer;
    dest->Pub.term_destination = JpegDest_Term;
    dest->File = file;
    dest->Buffer = nullptr;
    cinfo->dest = &dest->Pub;
}

// Stores one decoded row: grey as it is, RGB as blue, green, red, CMYK scaled by K.
void StoreRow(const JSAMPLE *in, int components, int width, uint8_t *out)
{
    for (int x = 0; x < width; ++x, in += components) {
        if (components == 1) {
            out[x] = in[0];
        } else if (components == 3) {
            out[3 * x] = in[2], out[3 * x + 1] = in[1], out[3 * x + 2] = in[0];
        } else {
            const int k = in[3];
            out[3 * x] = uint8_t(k * in[2] / 255), out[3 * x + 1] = uint8_t(k * in[1] / 255),
            out[3 * x + 2] = uint8_t(k * in[0] / 255);
        }
    }
}

}  // namespace

// After the 0xFF check the stream is rewound so the library reads it from the start. Any library
// error returns through the setjmp below with the record zeroed and -1.
int BaseImage_DecodeJpeg(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    uint8_t first = 0;
    if (!ImageStream_Read(stream, &first, 1) || first != 0xFF)
        return -1;
    ImageStream_SeekTo(stream, 0);
    const int64_t size = ImageStream_Size(stream);

    jpeg_decompress_struct cinfo = {};
    JpegError err;
    cinfo.err = &err.Pub;
    SetUpError(&err);
    // volatile so the error path sees the pointer stored after the allocation.
    uint8_t *volatile pixels = nullptr;
    if (setjmp(err.Jump)) {
        if (pixels)
            NM_FREE(pixels);
        jpeg_destroy_decompress(&cinfo);
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    JpegSource_Setup(&cinfo, stream, size);
    jpeg_read_header(&cinfo, TRUE);
    const int64_t width = cinfo.image_width, height = cinfo.image_height;
    // Only Width, Height and Pitch are set; Pixels and Format are left as they were.
    if (headerOnly) {
        image->Width = static_cast<int32_t>(width);
        image->Height = static_cast<int32_t>(height);
        image->Pitch = 0;
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    // The library's buffers and the image both follow the stated size: refuse sizes its data
    // cannot describe before any of them is made.
    const int64_t sampleBytes = width * height * cinfo.num_components;
    if (width == 0 || height == 0 || sampleBytes > kBaseImageMaxBytes || !DecodedSizeFits(sampleBytes, size)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_start_decompress(&cinfo);
    const int components = cinfo.output_components;
    // Checked after start_decompress, when the output component count is known.
    if (components != 1 && components != 3 && components != 4) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    // CMYK also comes out as 3 bytes per pixel. Rows are not rounded up to 4: width 5 gives a
    // pitch of 15.
    const int outComponents = components == 1 ? 1 : 3;
    const int64_t pitch = int64_t(cinfo.output_width) * outComponents;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * components, 1);
    pixels = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(pitch * cinfo.output_height)));
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    // If a read returns no row the loop stops, and the rows not yet read keep whatever the
    // allocation held.
    while (cinfo.output_scanline < cinfo.output_height) {
        // Read before the call, because jpeg_read_scanlines advances output_scanline.
        const JDIMENSION y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1)
            break;
        StoreRow(row[0], components, int(cinfo.output_width), pixels + pitch * y);
    }
    // Finished before the record is filled, so an error here still returns a zeroed record.
    jpeg_finish_decompress(&cinfo);
    if (components == 1)
        InitColorFormatGray8(&image->Format);
    else
        InitColorFormatR8G8B8(&image->Format);
    image->Width = static_cast<int32_t>(cinfo.output_width);
    image->Height = static_cast<int32_t>(cinfo.output_height);
    image->Pitch = static_cast<int32_t>(pitch);
    image->Pixels = pixels;
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

// True whenever the head starts with 0xFF 0xD8 0xFF; the third argument is not used.
bool BaseImage_JpegDamaged(const uint8_t *head, uint64_t headBytes, int64_t)
{
    // The library reads every JPEG the platform codec reads: whatever it refused is damaged.
    return headBytes >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

int BaseImage_LoadJpeg(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    return BaseImage_DecodeJpeg(stream, image, headerOnly);
}

int BaseImage_SaveJpeg(const wchar_t *widePath, const char *narrowPath, const BASEIMG *source, int quality)
{
    wchar_t converted[1024];
    // The wide or narrow path is resolved into one wide path, using converted as storage.
    const wchar_t *path = BaseImage_SaverPath(widePath, narrowPath, converted);
    BASEIMG image = *source;   // pixel reads of converted formats take a writable record
    if (!path || !BaseImage_IsSavable(image))
        return -1;
    SaverFile file(path);
    if (!file.Handle())
        return -1;
    jpeg_compress_struct cinfo = {};
    JpegError err;
    cinfo.err = &err.Pub;
    SetUpError(&err);
    uint8_t *volatile rows = nullptr;
    JSAMPROW *volatile rowPointers = nullptr;
    // Commit runs only on the success path.
    if (setjmp(err.Jump)) {
        if (rows)
            NM_FREE(rows);
        if (rowPointers)
            NM_FREE(rowPointers);
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    JpegDest_Setup(&cinfo, file.Handle());
    cinfo.image_width = static_cast<JDIMENSION>(image.Width);
    cinfo.image_height = static_cast<JDIMENSION>(image.Height);
    // Always 3-component RGB, whatever the source format; alpha is not read.
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const uint64_t pitch = uint64_t(image.Width) * 3;
    rows = static_cast<uint8_t *>(NM_ALLOC(pitch * uint64_t(image.Height)));
    rowPointers = static_cast<JSAMPROW *>(NM_ALLOC(sizeof(JSAMPROW) * uint64_t(image.Height)));
    // Allocation failure leaves through the same cleanup as a library error.
    if (!rows || !rowPointers)
        longjmp(err.Jump, 1);
    for (int y = 0; y < image.Height; ++y) {
        uint8_t *out = rows + pitch * uint64_t(y);
        rowPointers[y] = out;
        for (int x = 0; x < image.Width; ++x) {
            int r = 0, g = 0, b = 0;
            ReadBaseImagePixel(&image, x, y, &r, &g, &b, nullptr);
            out[3 * x] = uint8_t(r), out[3 * x + 1] = uint8_t(g), out[3 * x + 2] = uint8_t(b);
        }
    }
    // Looping because jpeg_write_scanlines may take fewer rows than offered.
    while (cinfo.next_scanline < cinfo.image_height)
        jpeg_write_scanlines(&cinfo, rowPointers + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
    // Flushes the last partial buffer through JpegDest_Term.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    NM_FREE(rows);
    NM_FREE(rowPointers);
    return file.Commit();
}

int WriteBaseImageJpeg(const wchar_t *path, const BASEIMG *image, int quality)
{
    return BaseImage_SaveJpeg(path, nullptr, image, quality);
}

}  // namespace Nimbal

// ---- The library's memory back end ----
// Blocks come from the C library; the working memory is limited, and the backing store the
// library asks for beyond that lives in memory, growing as it is written.

extern "C" {

// The library's backing-store object: its three operations, then room for the back end's
// own fields (the library reserves a file pointer and a 64-byte name there).
struct backing_store_struct;
typedef backing_store_struct *backing_store_ptr;
struct backing_store_struct
{
    void (*read_backing_store)(j_common_ptr, backing_store_ptr, void *, long, long);
    void (*write_backing_store)(j_common_ptr, backing_store_ptr, void *, long, long);
    void (*close_backing_store)(j_common_ptr, backing_store_ptr);
    // The store's contents, with Size being the bytes allocated and not the bytes written.
    uint8_t *Buffer;
    size_t Size;
};

// Plain C allocation; the size arguments of the free calls are ignored.
void *jpeg_get_small(j_common_ptr, size_t bytes)
{
    return malloc(bytes);
}

void jpeg_free_small(j_common_ptr, void *object, size_t)
{
    free(object);
}

void *jpeg_get_large(j_common_ptr, size_t bytes)
{
    return malloc(bytes);
}

void jpeg_free_large(j_common_ptr, void *object, size_t)
{
    free(object);
}

// The working memory left under max_memory_to_use, which the library takes from jpeg_mem_init.
// Example: a 1,000,000 limit with 600,000 in use leaves 400,000; at or past the limit this returns
// 0.
size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t, size_t alreadyAllocated)
{
    const size_t limit = static_cast<size_t>(cinfo->mem->max_memory_to_use);
    return limit > alreadyAllocated ? limit - alreadyAllocated : 0;
}

static void MemoryStore_Read(j_common_ptr, backing_store_ptr info, void *buffer, long offset, long bytes)
{
    // A request outside the stored range copies nothing and leaves buffer unchanged.
    if (offset >= 0 && bytes >= 0 && size_t(offset) + size_t(bytes) <= info->Size)
        memcpy(buffer, info->Buffer + offset, size_t(bytes));
}

static void MemoryStore_Write(j_common_ptr cinfo, backing_store_ptr info, void *buffer, long offset, long bytes)
{
    // A store that is too short is regrown to end plus 64 KiB and its old contents are copied.
    // Example: the first 100-byte write at offset 0 makes a 65,636-byte block.
    const size_t end = size_t(offset) + size_t(bytes);
    if (!info->Buffer || info->Size < end) {
        const size_t grown = end + 65536;
        auto *block = static_cast<uint8_t *>(malloc(grown));
        if (!block)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        if (info->Buffer) {
            memcpy(block, info->Buffer, info->Size);
            free(info->Buffer);
        }
        info->Buffer = block;
        info->Size = grown;
    }
    memcpy(info->Buffer + offset, buffer, size_t(bytes));
}

static void MemoryStore_Close(j_common_ptr, backing_store_ptr info)
{
    free(info->Buffer);
    info->Buffer = nullptr;
    info->Size = 0;
}

void jpeg_open_backing_store(j_common_ptr, backing_store_ptr info, long)
{
    // The requested total size is ignored; the store starts empty and grows as it is written.
    info->Buffer = nullptr;
    info->Size = 0;
    info->read_backing_store = MemoryStore_Read;
    info->write_backing_store = MemoryStore_Write;
    info->close_backing_store = MemoryStore_Close;
}

long jpeg_mem_init(j_common_ptr)
{
    // The library uses this value as its max_memory_to_use.
    return Nimbal::kJpegMemoryLimit;
}

void jpeg_mem_term(j_common_ptr) {}

}  // extern "C"
