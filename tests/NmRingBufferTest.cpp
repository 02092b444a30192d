// The ring buffer: growth sizes, wrapping reads, peeks and the refused over-read.
#include "NmLog.h"
#include "NmRingBuffer.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {
// Writes as the buffer's owners do.
void Write(RING_BUFFER &rb, const void *data, int n)
{
    // Reserve first, so the loop below can place all n bytes without further size checks.
    ASSERT_EQ(RingBuffer_Reserve(&rb, n), 0);
    const uint8_t *src = static_cast<const uint8_t *>(data);
    // A WritePos equal to Size means the last write ended at the very end, so the next byte goes
    // to index 0.
    int pos = rb.WritePos == rb.Size ? 0 : rb.WritePos;
    for (int i = 0; i < n; ++i)
    {
        rb.Data[pos++] = src[i];
        if (pos == rb.Size)
            pos = 0;
    }
    rb.WritePos = pos;
    // Held counts the bytes written and not yet read; Reserve and Read both rely on it.
    rb.Held += n;
}
}  // namespace

TEST(RingBufferTest, GrowthKeepsTheDataContiguousFromZero)
{
    RING_BUFFER rb;
    RingBuffer_Init(&rb);
    ASSERT_EQ(RingBuffer_Reserve(&rb, 10), 0);
    // An empty buffer grows to the request plus held*3/2 plus 1000: 10 + 0 + 1000 = 1010.
    EXPECT_EQ(rb.Size, 1010);
    // With nothing held, 1010 bytes fit exactly, so no growth happens.
    EXPECT_EQ(RingBuffer_Reserve(&rb, 1010), 0);
    EXPECT_EQ(rb.Size, 1010);

    // Wrap the held bytes round the end, then grow: 50 + 1000 * 3 / 2 + 1000.
    std::vector<uint8_t> bytes(1000);
    for (int i = 0; i < 1000; ++i)
        bytes[i] = uint8_t(i * 7);
    Write(rb, bytes.data(), 900);
    std::vector<uint8_t> sink(900);
    // 100 bytes stay held at positions 800..899, with WritePos at 900.
    ASSERT_EQ(RingBuffer_Read(&rb, sink.data(), 800, 0), 0);
    Write(rb, bytes.data(), 900);  // 100 + 900 held, wrapped
    // The 900 bytes run from 900 past the end at 1010 and stop at 790, below ReadPos 800.
    EXPECT_LT(rb.WritePos, rb.ReadPos);
    ASSERT_EQ(RingBuffer_Reserve(&rb, 50), 0);
    // 50 requested + 1000 held * 3 / 2 + 1000 = 2550.
    EXPECT_EQ(rb.Size, 50 + 1000 * 3 / 2 + 1000);
    EXPECT_EQ(rb.ReadPos, 0);
    EXPECT_EQ(rb.WritePos, 1000);
    // Growth unwraps the data: the oldest 100 bytes come first, then the 900 that wrapped.
    EXPECT_EQ(memcmp(rb.Data, bytes.data() + 800, 100), 0);
    EXPECT_EQ(memcmp(rb.Data + 100, bytes.data(), 900), 0);
    RingBuffer_Free(&rb);
    EXPECT_EQ(rb.Data, nullptr);
    EXPECT_EQ(rb.Size, 0);
}

TEST(RingBufferTest, ReadsPeeksAndWraps)
{
    RING_BUFFER rb;
    RingBuffer_Init(&rb);
    std::vector<uint8_t> bytes(1010);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    Write(rb, bytes.data(), 10);  // capacity 1010
    uint8_t out[1010];
    // Asking for more than is held fails and consumes nothing.
    EXPECT_EQ(RingBuffer_Read(&rb, out, 11, 0), -1);
    EXPECT_EQ(rb.Held, 10);
    uint8_t peeked[4], read[4];
    // A last argument of 1 peeks: the bytes are copied and Held stays the same.
    ASSERT_EQ(RingBuffer_Read(&rb, peeked, 4, 1), 0);
    EXPECT_EQ(rb.Held, 10);
    ASSERT_EQ(RingBuffer_Read(&rb, read, 4, 0), 0);
    EXPECT_EQ(memcmp(peeked, read, 4), 0);
    ASSERT_EQ(RingBuffer_Read(&rb, out, 6, 0), 0);
    EXPECT_EQ(rb.Held, 0);

    // Fill up to the very end, read exactly to it: ReadPos equals Size, and the next
    // operation starts again at 0.
    Write(rb, bytes.data(), 1000);
    ASSERT_EQ(RingBuffer_Read(&rb, out, 1000, 0), 0);
    // 10 bytes were already read, so 1000 more end exactly at Size (1010).
    EXPECT_EQ(rb.ReadPos, rb.Size);
    Write(rb, bytes.data() + 3, 5);
    ASSERT_EQ(RingBuffer_Read(&rb, out, 5, 0), 0);
    EXPECT_EQ(memcmp(out, bytes.data() + 3, 5), 0);
    // The 5 bytes wrapped to index 0, so the read ends at 5.
    EXPECT_EQ(rb.ReadPos, 5);

    // A read across the end.
    Write(rb, bytes.data(), 1003);
    ASSERT_EQ(RingBuffer_Read(&rb, out, 1003, 0), 0);
    EXPECT_EQ(memcmp(out, bytes.data(), 1003), 0);
    RingBuffer_Free(&rb);
}

TEST(RingBufferTest, FailedGrowthKeepsTheHeldBytes)
{
    RING_BUFFER rb;
    RingBuffer_Init(&rb);
    Write(rb, "abc", 3);
    const int size = rb.Size;
    // A request near the int limit is refused, and the old storage and size stay in place.
    EXPECT_EQ(RingBuffer_Reserve(&rb, 0x7FFFFFF0), -1);
    EXPECT_EQ(rb.Size, size);
    char out[3];
    ASSERT_EQ(RingBuffer_Read(&rb, out, 3, 0), 0);
    EXPECT_EQ(memcmp(out, "abc", 3), 0);
    RingBuffer_Free(&rb);
}

TEST(RingBufferTest, RefusedGrowthLogsOneLine)
{
    RING_BUFFER rb;
    RingBuffer_Init(&rb);
    Write(rb, "abc", 3);
    // Sends log output to Log.txt, so the refusal message can be read back below.
    Log_SetupFile();
    EXPECT_EQ(RingBuffer_Reserve(&rb, 0x7FFFFFFF), -1);
    EXPECT_EQ(rb.Held, 3) << "the held bytes stay";
    // The message ends its line once: no empty line follows it.
    const std::string log = NimbalTest::ReadTestFile("Log.txt");
    EXPECT_TRUE(std::regex_search(log, std::regex("byte\\)\r\n")));
    EXPECT_FALSE(std::regex_search(log, std::regex("byte\\)\r\n\\d+:\r\n")));
    RingBuffer_Free(&rb);
}
