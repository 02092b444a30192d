// Compressed sound and movie files made in memory for tests and the benchmark: Ogg Vorbis
// through libvorbisenc (with the comments given, such as loop points), Ogg Opus through
// libopus and Ogg Theora through libtheora's encoder, paged with libogg. No test framework
// inside, so the benchmark program links it too.
#pragma once

#include <theora/codec.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace NimbalTest {

// Interleaved 16-bit PCM to an Ogg Vorbis file of the given quality (-0.1 .. 1).
std::vector<uint8_t> MakeOggVorbis(const std::vector<int16_t> &pcm, int channels, int rate,
                                   const std::vector<std::string> &comments = {}, float quality = 0.4f,
                                   int serial = 1234);

// Interleaved 16-bit PCM at 48 kHz to an Ogg Opus file; its head records inputRate as the
// original rate. Two files of different serial numbers joined give a chained file.
std::vector<uint8_t> MakeOggOpus(const std::vector<int16_t> &pcm, int channels, int inputRate = 48000,
                                 int serial = 7);

// Where the Ogg page that begins at byte `at` of a file ends: after its 27-byte header, its
// table of segment sizes and the segments.
size_t OggPageEnd(const std::vector<uint8_t> &file, size_t at = 0);
// Sets the checksum of the Ogg page that begins at byte `at` to match its bytes, so that a
// page changed on purpose is read as a whole page.
void SetOggPageChecksum(std::vector<uint8_t> &file, size_t at = 0);

// One packet of a logical stream as it was paged.
struct OggPacketCopy {
    std::vector<uint8_t> Bytes;
    int64_t Granule;
};

// What an Ogg Theora movie made here holds. Every frame is a pattern that moves with the frame
// number, so that each picture differs from the one before it.
struct TheoraMovieSpec {
    int Width = 64, Height = 48;        // the picture region
    int FrameWidth = 0, FrameHeight = 0;  // the encoded frame; 0: the picture's, rounded up to 16
    int OffsetX = 0, OffsetY = 0;       // the picture's top-left corner inside the frame
    int PixelFormat = 0;                // 0 4:2:0, 2 4:2:2, 3 4:4:4 (libtheora's numbers)
    uint32_t RateNumerator = 30000, RateDenominator = 1001;
    int KeyFrameInterval = 8;
    int Frames = 30;                    // pictures handed to the encoder
    int DuplicateEvery = 0;             // n: every n-th picture is followed by two duplicates
    bool DropDuplicates = false;        // leave the duplicates' empty packets out (a gap)
    bool PagePerPacket = false;
    std::vector<int16_t> Sound;         // mono 16-bit PCM at SoundRate, interleaved as Ogg Vorbis
    int SoundRate = 22050;
    bool CutAfterHeaders = false;       // the file ends with the page of the third header
    int Quality = 48;                   // 0-63
};

// The file, and when asked the video packets (headers first) in the order they were paged.
std::vector<uint8_t> MakeOggTheora(const TheoraMovieSpec &spec, std::vector<OggPacketCopy> *packets = nullptr);

// libtheora's own decode of a movie's packets (headers first): `picture` sees the decoder's
// output (three planes) after every data packet.
void DecodeTheoraPackets(const std::vector<OggPacketCopy> &packets,
                         const std::function<void(const th_img_plane *planes)> &picture);

// The pattern of picture `frame` at (x, y) of the frame: plane 0 luma, 1 Cb, 2 Cr.
uint8_t TheoraPatternSample(int plane, int frame, int x, int y);

}  // namespace NimbalTest
