// Helpers shared by the benchmark rows: the input file set, file writing, output comparison,
// the clock and the machine's cost of fresh memory.
#include "NmBench.h"

#include "NmArchiveDir.h"
#include "NmMemory.h"

#include <windows.h>

#include <cstdio>
#include <random>

namespace NimbalBench {

namespace {

// Runs of a few byte values, like map or level data: LZ finds little, Huffman much.
std::vector<uint8_t> LowEntropyBytes(size_t size)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> data;
    data.reserve(size);
    while (data.size() < size) {
        const uint8_t value = uint8_t(0x30 + rng() % 12);
        for (size_t run = 1 + rng() % 6; run > 0 && data.size() < size; run--)
            data.push_back(value);
    }
    return data;
}

// BGRA pixels: a gradient under a repeated 16 x 16 tile, as a sprite sheet would be.
std::vector<uint8_t> ImageBytes(int width, int height)
{
    std::vector<uint8_t> data;
    data.reserve(size_t(width) * height * 4);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const bool tile = ((x / 16) + (y / 16)) % 2 == 0 && (x % 16) > 3 && (y % 16) > 3;
            data.push_back(uint8_t(tile ? 0x20 : x * 255 / width));
            data.push_back(uint8_t(tile ? 0xC0 : y * 255 / height));
            data.push_back(uint8_t(tile ? 0x40 : 0x80));
            data.push_back(tile ? 0xFF : 0x00);
        }
    return data;
}

// 16-bit stereo samples of a slow ramp with a little noise.
std::vector<uint8_t> RampBytes(size_t samples)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> data;
    data.reserve(samples * 4);
    for (size_t i = 0; i < samples; i++) {
        const int value = int((i * 37) % 65536) - 32768 + int(rng() % 5) - 2;
        for (int channel = 0; channel < 2; channel++) {
            data.push_back(uint8_t(value));
            data.push_back(uint8_t(value >> 8));
        }
    }
    return data;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    for (uint8_t &b : data)
        b = uint8_t(rng() >> 24);
    return data;
}

// Random bytes where every 16 to 48 bytes a run of 4 to 8 repeats bytes from far back (up to the
// start): an LZ coder finds many matches that barely pay, the worst case for its decoder's
// branches, and a byte coder finds nothing.
std::vector<uint8_t> FarMatchBytes(size_t size)
{
    std::mt19937 rng(23);
    std::vector<uint8_t> data;
    data.reserve(size);
    while (data.size() < size) {
        for (size_t n = 16 + rng() % 33; n > 0 && data.size() < size; n--)
            data.push_back(uint8_t(rng() >> 24));
        if (data.size() < 64)
            continue;
        const size_t from = rng() % (data.size() - 16);
        for (size_t n = 4 + rng() % 5; n > 0 && data.size() < size; n--)
            data.push_back(data[from + (n & 7)]);
    }
    return data;
}

std::vector<uint8_t> TextBytes(const char *topic, int lines)
{
    std::string text;
    for (int i = 0; i < lines; i++) {
        char line[128];
        std::snprintf(line, sizeof line, "%s %03d = the quick brown squirrel stores %d nuts for winter\r\n", topic,
                      i, (i * 7919) % 1000);
        text += line;
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

std::vector<BenchFile> Bench_MakeFileSet(const BenchScale &scale)
{
    std::vector<BenchFile> files;
    files.push_back({"level.dat", LowEntropyBytes(scale.Pick(1500000, 20000))});
    files.push_back({"sprites.raw", ImageBytes(256, int(scale.Pick(128, 8)))});
    files.push_back({"ramp.pcm", RampBytes(scale.Pick(16384, 512))});
    files.push_back({"readme.txt", TextBytes("readme", int(scale.Pick(48, 4)))});
    files.push_back({"config.ini", TextBytes("key", int(scale.Pick(32, 3)))});
    return files;
}

std::vector<BenchFile> Bench_MakeColdFileSet(const BenchScale &scale)
{
    std::vector<BenchFile> files = Bench_MakeFileSet(scale);
    files.push_back({"noise.bin", RandomBytes(scale.Pick(262144, 4096), 5)});
    files.push_back({"farmatch.bin", FarMatchBytes(scale.Pick(524288, 8192))});
    // Tiny members of every kind: a byte, a short line, random bytes and text of a few hundred.
    std::mt19937 rng(31);
    for (int i = 0; i < 24; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "tiny%02d.%s", i, i % 2 ? "bin" : "txt");
        const size_t size = i == 0 ? 1 : 2 + rng() % 300;
        std::vector<uint8_t> data = i % 2 ? RandomBytes(size, uint32_t(100 + i)) : TextBytes("tiny", 4);
        data.resize(size, ' ');
        files.push_back({name, data});
    }
    return files;
}

bool Bench_WriteFile(const std::wstring &path, const std::vector<uint8_t> &data)
{
    for (size_t i = 0; (i = path.find(L'\\', i + 1)) != std::wstring::npos;)
        CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    const BOOL written = WriteFile(h, data.data(), DWORD(data.size()), &put, nullptr);
    CloseHandle(h);
    return written && put == data.size();
}

std::wstring Bench_Widen(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

std::string Bench_CompareBytes(const char *what, const uint8_t *engine, size_t engineSize, const uint8_t *reference,
                               size_t referenceSize)
{
    size_t at = 0;
    while (at < engineSize && at < referenceSize && engine[at] == reference[at])
        at++;
    if (at == engineSize && at == referenceSize)
        return {};
    char text[160];
    std::snprintf(text, sizeof text, "%s: %zu bytes against %zu, first difference at byte %zu", what, engineSize,
                  referenceSize, at);
    return text;
}

namespace {

// One block above and one below the size that divides the two heaps; gone with the heaps.
bool HeldBlocksLive = false;

}  // namespace

void Bench_HoldEngineHeaps()
{
    if (HeldBlocksLive)
        return;
    NM_ALLOC(256 * 1024);
    NM_ALLOC(64);
    HeldBlocksLive = true;
}

void Bench_ForgetHeldBlocks()
{
    HeldBlocksLive = false;
}

std::string Bench_ReleaseEngineHeaps()
{
    Nimbal::ArchiveDir_Terminate();
    const int held = HeldBlocksLive ? 2 : 0;
    if (Nimbal::Memory_GetBlockCount() != held)
        return "engine blocks of another row are still live; the heaps cannot be released";
    Nimbal::Memory_ReleaseHeaps();
    HeldBlocksLive = false;
    return "";
}

double Bench_Now()
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / frequency;
}

std::string Bench_FreshMemoryNote()
{
    constexpr size_t kSize = size_t(64) << 20;
    auto *memory = static_cast<volatile uint8_t *>(VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (memory == nullptr)
        return "fresh memory: none to be had";
    const double start = Bench_Now();
    for (size_t offset = 0; offset < kSize; offset += 4096)
        memory[offset] = 1;
    const double seconds = Bench_Now() - start;
    VirtualFree(const_cast<uint8_t *>(memory), 0, MEM_RELEASE);
    char text[96];
    std::snprintf(text, sizeof text, "fresh memory: 64 MiB first touched in %.0f ms", seconds * 1e3);
    return text;
}

}  // namespace NimbalBench
