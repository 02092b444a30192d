// The shared fuzz run for every reader of a file format: seeded mutations of a small valid
// fixture, each handed to the reader in memory that ends at a no-access page.
//
//     int accepted = NimbalTest::FuzzReader(fixture, 4000, 1234, [](const uint8_t *data, size_t size) {
//         return LoadSomething(data, size) == 0;
//     });
//
// The run records a test failure (and stops) when an input leaks engine blocks or asks the
// allocator for more than the limit below, and at the end when the log shows an allocation
// failure's dump. A read past the end of an input crashes on the no-access page, and the run
// names the input that did it; the heap check after every input ends the program on damage. A
// hang is left to the test runner's timeout unless the limits bound it (HangSeconds). The same
// seed always gives the same inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace NimbalTest {

// The largest single allocation one input may ask for: Floor + PerInputByte × input size.
// Readers whose format legitimately expands (compressed pixels) raise PerInputByte.
struct FuzzLimits {
    uint64_t Floor = 64 * 1024;
    uint64_t PerInputByte = 64;
    // Readers handing their input to a platform decoder, each call of which the engine bounds:
    // an input not done after this many seconds is a hang of the engine, and ends the program
    // with a line naming it and a failed status. 0: no bound of the run's own.
    unsigned HangSeconds = 0;
};

// Loads one input and releases everything it made; true when the reader accepted the input.
using FuzzLoad = std::function<bool(const uint8_t *data, size_t size)>;

// Runs the fixture unchanged (it must be accepted), then `mutations` mutated inputs: bit flips,
// byte sets, truncations, insertions and 2-, 4- or 8-byte fields set to extreme values.
// Returns how many mutated inputs the reader accepted.
int FuzzReader(const std::vector<uint8_t> &fixture, int mutations, uint32_t seed, const FuzzLoad &load,
               FuzzLimits limits = {});

// Runs each input of a table once under the same checks: the exact hostile values (sizes near
// 2^32 and 2^64, lengths a file cannot hold) that mutations do not reach by chance. Returns
// how many the reader accepted.
int FuzzRows(const std::vector<std::vector<uint8_t>> &rows, const FuzzLoad &load, FuzzLimits limits = {});

}  // namespace NimbalTest
