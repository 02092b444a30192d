// Each cross-built third-party library links into a Windows program and does real work:
// headers, static archives and their link order all have to agree for these to pass.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>
#include <jpeglib.h>
#include <ogg/ogg.h>
#include <opus.h>
#include <opusfile.h>
#include <png.h>
#include <theora/theora.h>
#include <tiffio.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A small image with distinct channels per pixel, so swapped or shifted data shows.
std::vector<unsigned char> TestPixels(int width, int height, int channels)
{
    std::vector<unsigned char> pixels(size_t(width) * height * channels);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i * 37 + 11) & 0xFF);
    return pixels;
}

}  // namespace

TEST(Dependencies, ZlibRoundTripAndCorruption)
{
    // The header's version string must match the library's, which catches a header and an archive
    // from different builds.
    EXPECT_STREQ(zlibVersion(), ZLIB_VERSION);
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "falling pieces " + std::to_string(i % 7) + "\n";

    // compressBound gives the worst-case output size. compress2 then overwrites packedSize with
    // the actual length.
    uLongf packedSize = compressBound(uLong(text.size()));
    std::vector<Bytef> packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef *>(text.data()),
                        uLong(text.size()), Z_BEST_COMPRESSION), Z_OK);
    EXPECT_LT(packedSize, text.size() / 4);

    std::string back(text.size(), '\0');
    // backSize goes in as the buffer's capacity and comes back as the number of bytes written.
    uLongf backSize = uLongf(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(back.data()), &backSize, packed.data(), packedSize), Z_OK);
    EXPECT_EQ(back, text);

    packed[packedSize / 2] ^= 0x55;  // the Adler-32 check or the stream itself must notice
    // The capacity has to be reset because the previous call overwrote it.
    backSize = uLongf(back.size());
    EXPECT_NE(uncompress(reinterpret_cast<Bytef *>(back.data()), &backSize, packed.data(), packedSize), Z_OK);
}

TEST(Dependencies, PngEncodeDecodeInMemory)
{
    EXPECT_STREQ(png_get_libpng_ver(nullptr), PNG_LIBPNG_VER_STRING);
    // The image is 3 x 2 RGBA pixels, which is 24 bytes.
    const std::vector<unsigned char> pixels = TestPixels(3, 2, 4);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The size query only computes the encoded size, and that size then allocates the buffer for
    // the real write.
    ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr)) << image.message;
    std::vector<unsigned char> file(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr)) << image.message;
    // The write sets size to the bytes it actually used, so the vector is trimmed to that length.
    file.resize(size);

    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&read, file.data(), file.size())) << read.message;
    EXPECT_EQ(read.width, 3u);
    EXPECT_EQ(read.height, 2u);
    // Asking for RGBA again makes the decoded bytes directly comparable with the input.
    read.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> back(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, back.data(), 0, nullptr)) << read.message;
    EXPECT_EQ(back, pixels);

    // A cut-off file must fail through libpng's own error path, not crash.
    png_image cut{};
    cut.version = PNG_IMAGE_VERSION;
    // Either stage may report the cut-off data, so a success from begin_read still has to meet a
    // failing finish_read.
    bool ok = png_image_begin_read_from_memory(&cut, file.data(), file.size() - 20);
    if (ok) {
        cut.format = PNG_FORMAT_RGBA;
        ok = png_image_finish_read(&cut, nullptr, back.data(), 0, nullptr);
    }
    EXPECT_FALSE(ok);
    // png_image_free releases whatever begin_read left allocated.
    png_image_free(&cut);
}

namespace {

// libjpeg reports fatal errors by calling error_exit, which must not return.
struct JpegError {
    // manager is the first member, so the err pointer libjpeg holds, which points at it, is also
    // the JpegError's address. JpegErrorExit relies on that cast.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info)
{
    // Jumps back to the setjmp in DecodeJpeg instead of returning into libjpeg.
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

// Decodes a JPEG held in memory to RGB; false on any libjpeg error.
bool DecodeJpeg(const unsigned char *data, size_t size, std::vector<unsigned char> &rgb, int &width, int &height)
{
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    // setjmp returns nonzero only when JpegErrorExit jumps here. The decompressor is then
    // destroyed and the decode reports failure.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Forcing RGB output gives three bytes per pixel, whatever the file's colour space.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    rgb.assign(size_t(width) * height * 3, 0);
    while (info.output_scanline < info.output_height) {
        // output_scanline counts the rows already read, so it gives the next row's offset. Each
        // call reads one row.
        JSAMPROW row = rgb.data() + size_t(info.output_scanline) * width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

TEST(Dependencies, JpegEncodeDecodeInMemory)
{
    static_assert(JPEG_LIB_VERSION == 80, "the libjpeg API with jpeg8 emulation");
    // Smooth gradients survive lossy coding closely; noise would not.
    const int width = 16, height = 8;
    std::vector<unsigned char> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char *p = &pixels[(size_t(y) * width + x) * 3];
            // Red rises by 16 per column and green by 32 per row, so they span 0 to 240 and 0 to
            // 224.
            p[0] = static_cast<unsigned char>(x * 16);
            p[1] = static_cast<unsigned char>(y * 32);
            p[2] = 128;
        }

    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *file = nullptr;
    unsigned long fileSize = 0;
    // libjpeg allocates the output buffer itself, and the test releases it with std::free at the
    // end.
    jpeg_mem_dest(&info, &file, &fileSize);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // TRUE forces baseline-compatible quantization tables.
    jpeg_set_quality(&info, 95, TRUE);
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;  // full-resolution colour
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &pixels[size_t(info.next_scanline) * width * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    ASSERT_NE(file, nullptr);
    ASSERT_GT(fileSize, 2u);
    // Every JPEG stream begins with the start-of-image marker 0xFF 0xD8.
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);

    std::vector<unsigned char> back;
    int backWidth = 0, backHeight = 0;
    ASSERT_TRUE(DecodeJpeg(file, fileSize, back, backWidth, backHeight));
    EXPECT_EQ(backWidth, width);
    EXPECT_EQ(backHeight, height);
    int worst = 0;
    // Both bounds keep the loop inside the shorter buffer if the sizes differ.
    for (size_t i = 0; i < pixels.size() && i < back.size(); ++i)
        worst = std::max(worst, std::abs(int(back[i]) - int(pixels[i])));
    std::printf("jpeg: largest channel error %d\n", worst);
    EXPECT_LE(worst, 6) << "largest channel error after a quality-95 4:4:4 round trip";

    const std::vector<unsigned char> garbage(64, 0x5A);
    // 64 copies of one byte value carry no JPEG marker, so the error path must end the decode with
    // false.
    EXPECT_FALSE(DecodeJpeg(garbage.data(), garbage.size(), back, backWidth, backHeight));
    std::free(file);
}

TEST(Dependencies, TiffWritesAndReadsDeflateFile)
{
    // Both codecs must be built into the archive, even though only deflate is written here.
    EXPECT_TRUE(TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE));
    EXPECT_TRUE(TIFFIsCODECConfigured(COMPRESSION_JPEG));
    const std::string path = (std::filesystem::temp_directory_path() / "NmDependenciesTest.tif").string();
    const int width = 4, height = 3;
    const std::vector<unsigned char> pixels = TestPixels(width, height, 3);

    TIFF *out = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(out, nullptr) << path;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // One strip holds all the rows.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    for (int y = 0; y < height; ++y)
        ASSERT_EQ(TIFFWriteScanline(out, const_cast<unsigned char *>(&pixels[size_t(y) * width * 3]), y, 0), 1);
    TIFFClose(out);

    TIFF *in = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(in, nullptr) << path;
    uint32_t readWidth = 0, readHeight = 0;
    uint16_t compression = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &readWidth);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &readHeight);
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(readWidth, uint32_t(width));
    EXPECT_EQ(readHeight, uint32_t(height));
    // Reading the compression tag back shows the file really was written with deflate.
    EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
    std::vector<unsigned char> back(pixels.size());
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(TIFFReadScanline(in, &back[size_t(y) * width * 3], y, 0), 1);
    TIFFClose(in);
    EXPECT_EQ(back, pixels);
    std::filesystem::remove(path);
}

TEST(Dependencies, OggPacketSurvivesPageRoundTripAndCrcCatchesDamage)
{
    ogg_stream_state writer;
    // The reader takes the serial number from the page, so any value works here.
    ASSERT_EQ(ogg_stream_init(&writer, 0x4E4D), 0);
    unsigned char payload[] = "one packet of a logical stream";
    ogg_packet packet{};
    packet.packet = payload;
    // sizeof includes the terminating zero, so the packet is 31 bytes.
    packet.bytes = sizeof payload;
    packet.b_o_s = 1;
    packet.e_o_s = 1;
    ASSERT_EQ(ogg_stream_packetin(&writer, &packet), 0);
    ogg_page page;
    // Flushing forces the packet onto a page even though it is far smaller than a full page.
    ASSERT_NE(ogg_stream_flush(&writer, &page), 0);
    // A page's header and body are separate buffers, so they are joined into one byte run.
    std::vector<unsigned char> bytes(page.header, page.header + page.header_len);
    bytes.insert(bytes.end(), page.body, page.body + page.body_len);
    ogg_stream_clear(&writer);

    // Feeds bytes to a fresh reader; returns the first packet, or an empty string.
    auto readBack = [](const std::vector<unsigned char> &data) {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        char *buffer = ogg_sync_buffer(&sync, long(data.size()));
        std::memcpy(buffer, data.data(), data.size());
        ogg_sync_wrote(&sync, long(data.size()));
        std::string result;
        ogg_page in;
        // pageout returns 1 only for a page whose checksum verifies. A damaged page yields no
        // page, and the result stays empty.
        if (ogg_sync_pageout(&sync, &in) == 1) {
            ogg_stream_state reader;
            ogg_stream_init(&reader, ogg_page_serialno(&in));
            ogg_stream_pagein(&reader, &in);
            ogg_packet out;
            if (ogg_stream_packetout(&reader, &out) == 1)
                result.assign(reinterpret_cast<const char *>(out.packet), size_t(out.bytes));
            ogg_stream_clear(&reader);
        }
        ogg_sync_clear(&sync);
        return result;
    };
    EXPECT_EQ(readBack(bytes), std::string(reinterpret_cast<const char *>(payload), sizeof payload));
    // Flipping one bit of the body's last byte breaks the page checksum.
    bytes.back() ^= 0x01;
    EXPECT_EQ(readBack(bytes), "");
}

namespace {

struct MemoryReader {
    const unsigned char *data;
    // position counts the bytes already handed out.
    size_t size, position;
};

size_t MemoryRead(void *target, size_t size, size_t count, void *source)
{
    auto *reader = static_cast<MemoryReader *>(source);
    // The copy never goes past the end; once the data is used up, the copy is empty.
    const size_t bytes = std::min(size * count, reader->size - reader->position);
    std::memcpy(target, reader->data + reader->position, bytes);
    reader->position += bytes;
    // Like fread, it returns whole items. An item size of 0 returns 0 instead of dividing by zero.
    return size ? bytes / size : 0;
}

}  // namespace

TEST(Dependencies, VorbisReportsVersionAndRejectsNonVorbisStreams)
{
    const std::string version = vorbis_version_string();
    std::printf("vorbis: %s\n", version.c_str());
    EXPECT_NE(version.find("libVorbis"), std::string::npos);

    const std::vector<unsigned char> garbage(4096, 0x33);
    MemoryReader reader{garbage.data(), garbage.size(), 0};
    // Only the read callback is given. With no seek callback, the file is opened as an unseekable
    // stream.
    ov_callbacks callbacks{MemoryRead, nullptr, nullptr, nullptr};
    OggVorbis_File file;
    // Bytes that form no Ogg page are refused as not Vorbis.
    EXPECT_EQ(ov_test_callbacks(&reader, &file, nullptr, 0, callbacks), OV_ENOTVORBIS);
}

TEST(Dependencies, OpusDecodesLossConcealmentAndOpusfileRejectsGarbage)
{
    const std::string version = opus_get_version_string();
    std::printf("opus: %s\n", version.c_str());
    // rfind from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(version.rfind("libopus", 0), 0u);

    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(48000, 2, &error);
    ASSERT_EQ(error, OPUS_OK);
    ASSERT_NE(decoder, nullptr);
    // 960 samples per channel at 48 kHz is 20 ms, interleaved here for two channels. The buffer is
    // pre-filled with 0x1234, so zeros prove the decoder wrote every sample.
    std::vector<opus_int16> pcm(960 * 2, 0x1234);
    // No packet: the decoder conceals a lost 20 ms frame, which from a fresh state is silence.
    EXPECT_EQ(opus_decode(decoder, nullptr, 0, pcm.data(), 960, 0), 960);
    EXPECT_EQ(pcm[0], 0);
    // 1919 is the last interleaved sample of the 1920 in the frame.
    EXPECT_EQ(pcm[1919], 0);
    opus_decoder_destroy(decoder);

    const std::vector<unsigned char> garbage(4096, 0x33);
    EXPECT_EQ(op_test_memory(garbage.data(), garbage.size(), &error), nullptr);
    EXPECT_EQ(error, OP_ENOTFORMAT);
}

TEST(Dependencies, TheoraLegacyInterface)
{
    const std::string version = theora_version_string();
    std::printf("theora: %s\n", version.c_str());
    EXPECT_NE(version.find("libtheora"), std::string::npos);
    // The upper 16 bits of the version number hold the bitstream major version.
    EXPECT_EQ(theora_version_number() >> 16, 3u) << "bitstream major version";

    theora_info info;
    theora_comment comment;
    theora_info_init(&info);
    theora_comment_init(&comment);
    unsigned char junk[] = "\x80notheora-header-at-all";
    ogg_packet packet{};
    packet.packet = junk;
    packet.bytes = sizeof junk;
    packet.b_o_s = 1;
    // The packet is marked as a stream's first but holds no Theora header, so decode_header
    // returns a negative code.
    EXPECT_LT(theora_decode_header(&info, &comment, &packet), 0);
    theora_comment_clear(&comment);
    theora_info_clear(&info);
}

TEST(Dependencies, BulletDropsABodyOntoTheGround)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, -10, 0));

    btStaticPlaneShape groundShape(btVector3(0, 1, 0), 0);
    btDefaultMotionState groundMotion;
    // A mass of 0 makes the ground body static.
    btRigidBody ground(0, &groundMotion, &groundShape);
    world.addRigidBody(&ground);

    btSphereShape ballShape(0.5);
    btVector3 inertia(0, 0, 0);
    // The sphere's inertia is computed for its mass of 1 before the body is built with it.
    ballShape.calculateLocalInertia(1, inertia);
    btDefaultMotionState ballMotion(btTransform(btQuaternion::getIdentity(), btVector3(0, 10, 0)));
    btRigidBody ball(1, &ballMotion, &ballShape, inertia);
    world.addRigidBody(&ball);

    // Half a second of free fall covers about g t^2 / 2 = 1.25 m.
    for (int i = 0; i < 30; ++i)
        world.stepSimulation(1.0 / 60, 1, 1.0 / 60);
    // Thirty steps of 1/60 s make 0.5 s. Starting 10 m up, the fall then gives 10 - 1.25 = 8.75.
    EXPECT_NEAR(ball.getCenterOfMassPosition().getY(), 8.75, 0.1);
    // Long enough to land and settle: the sphere rests on the plane, not in it.
    for (int i = 0; i < 300; ++i)
        world.stepSimulation(1.0 / 60, 1, 1.0 / 60);
    // A resting sphere of radius 0.5 has its centre 0.5 above the plane.
    EXPECT_NEAR(ball.getCenterOfMassPosition().getY(), 0.5, 0.05);

    // The bodies are locals destroyed before the world, which was declared first, so they are
    // taken out of it first.
    world.removeRigidBody(&ball);
    world.removeRigidBody(&ground);
}
