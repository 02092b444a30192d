// Compressed sound files made in memory for tests and the benchmark: Ogg Vorbis through
// libvorbisenc (with the comments given, such as loop points) and Ogg Opus through libopus,
// paged with libogg. No test framework inside, so the benchmark program links it too.
#pragma once

#include <cstdint>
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

}  // namespace NimbalTest
