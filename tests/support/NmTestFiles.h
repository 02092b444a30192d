// Files for tests: written whole (with the folders on the way) and read back whole, folders
// removed, the host's paths as Wine names them, fields written into file images, and
// reproducible random contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace NimbalTest {

// Records a test failure when the file cannot be made.
void WriteTestFile(const std::wstring &path, const void *data, size_t size);
void WriteTestFile(const std::wstring &path, const std::vector<uint8_t> &data);
void WriteTestFile(const std::wstring &path, const std::string &data);

// The whole file, or an empty string when it cannot be read.
std::string ReadTestFile(const std::string &path);
// The same for a name of any characters; nullopt when there is no file to read.
std::optional<std::vector<uint8_t>> ReadTestFileW(const std::wstring &path);
// The names in the working folder (or the folder the pattern names) that match the pattern.
std::vector<std::wstring> TestFilesMatching(const std::wstring &pattern);
// Removes a folder with everything in it (one left by an earlier run, say).
void RemoveTestTree(const std::wstring &path);
// A path of the host (a folder of the build, say) as a program under Wine names it: an absolute
// one on drive Z:, which holds the host's root, with backslashes.
std::wstring HostPath(const std::string &path);

// Little-endian fields written over a file image's bytes at `at`.
inline void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// n bytes drawn from `count` values starting at `first`, the same for the same seed.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, uint8_t first = 0, unsigned count = 256);

}  // namespace NimbalTest
