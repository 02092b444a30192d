// Memory whose last byte is followed by a no-access page, so that a read past the end faults at
// once instead of picking up whatever lies behind.
//
//     NimbalTest::GuardedMemory bytes(fileImage);
//     NimbalTest::GuardPageReads reads(bytes);
//     Decode(bytes.Data, fileImage.size());
//     EXPECT_EQ(reads.Count(), 0);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace NimbalTest {

constexpr size_t kGuardPageSize = 4096;

// A copy of the bytes ending right before the guard page; Base is null when no memory was had.
class GuardedMemory {
public:
    explicit GuardedMemory(const std::vector<uint8_t> &data);
    ~GuardedMemory();
    GuardedMemory(const GuardedMemory &) = delete;
    GuardedMemory &operator=(const GuardedMemory &) = delete;

    uint8_t *Base = nullptr;
    uint8_t *Guard = nullptr;
    uint8_t *Data = nullptr;
};

// While it lives, a read of the memory's guard page, from any thread, is counted and then let
// go on: the page becomes readable zeros. A test tells a read past the end from none without
// ending the program. One at a time.
class GuardPageReads {
public:
    explicit GuardPageReads(const GuardedMemory &memory);
    ~GuardPageReads();
    GuardPageReads(const GuardPageReads &) = delete;
    GuardPageReads &operator=(const GuardPageReads &) = delete;

    int Count() const;

private:
    void *handler_;
};

}  // namespace NimbalTest
