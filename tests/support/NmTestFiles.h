// Files for tests: written whole (with the folders on the way) and read back whole, folders
// removed, the host's paths as Wine names them, and reproducible random contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NimbalTest {

// Records a test failure when the file cannot be made.
void WriteTestFile(const std::wstring &path, const void *data, size_t size);
void WriteTestFile(const std::wstring &path, const std::vector<uint8_t> &data);
void WriteTestFile(const std::wstring &path, const std::string &data);

// The whole file, or an empty string when it cannot be read.
std::string ReadTestFile(const std::string &path);
// Removes a folder with everything in it (one left by an earlier run, say).
void RemoveTestTree(const std::wstring &path);
// A path of the host (a folder of the build, say) as a program under Wine names it: an absolute
// one on drive Z:, which holds the host's root, with backslashes.
std::wstring HostPath(const std::string &path);

// n bytes drawn from `count` values starting at `first`, the same for the same seed.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, uint8_t first = 0, unsigned count = 256);

}  // namespace NimbalTest
