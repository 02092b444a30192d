// Common engine values and the MT19937 generator with its 1998 seeding.
#include "Nimbal.h"
#include "NmCommon.h"

#include <gtest/gtest.h>

#include <string>

using namespace Nimbal;

namespace {

// The 1998 reference generator, written from the published algorithm: sgenrand's
// congruential seeding and genrand's block regeneration.
class Reference1998
{
public:
    // Each of the N words comes from two successive congruential steps: the high 16 bits of the
    // current seed form the word's top half, and the high 16 bits of the next seed form its bottom
    // half, so 1248 steps fill the table.
    explicit Reference1998(uint32_t seed)
    {
        for (int i = 0; i < N; i++)
        {
            mt[i] = seed & 0xffff0000u;
            seed = 69069 * seed + 1;
            mt[i] |= (seed & 0xffff0000u) >> 16;
            seed = 69069 * seed + 1;
        }
        // Setting mti to N makes the first Next call regenerate the whole table before it returns
        // any word.
        mti = N;
    }
    uint32_t Next()
    {
        static const uint32_t mag01[2] = {0x0, 0x9908b0dfu};
        uint32_t y;
        // When all 624 words have been used, the table is regenerated in three passes so that
        // index kk+M wraps around: words below N-M read ahead, the rest read mt[kk+M-N], and the
        // last word pairs with mt[0].
        if (mti >= N)
        {
            int kk;
            for (kk = 0; kk < N - M; kk++)
            {
                // y joins the top bit of one word with the low 31 bits of the next, and its low
                // bit selects which mag01 entry is XORed in.
                y = (mt[kk] & 0x80000000u) | (mt[kk + 1] & 0x7fffffffu);
                mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 0x1];
            }
            for (; kk < N - 1; kk++)
            {
                y = (mt[kk] & 0x80000000u) | (mt[kk + 1] & 0x7fffffffu);
                mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1];
            }
            y = (mt[N - 1] & 0x80000000u) | (mt[0] & 0x7fffffffu);
            mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 0x1];
            mti = 0;
        }
        // The raw word is tempered by four shift-and-mask steps. mti advances, so the 625th call
        // triggers the next regeneration.
        y = mt[mti++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

private:
    static constexpr int N = 624, M = 397;
    uint32_t mt[N];
    int mti;
};

// Runs first: the generator has not been touched yet in this process. It seeds itself
// with 4357 and hands out the words of its second regeneration.
TEST(Random, AUnseededGeneratorStartsAtTheSecondBlockOf4357)
{
    Reference1998 ref(4357);
    for (int i = 0; i < 624; ++i)
        ref.Next();
    // The 700 outputs run through the whole second block and then 76 words into a third
    // regeneration.
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(ref.Next(), MtRandom_Next()) << i;
}

TEST(Random, SeededOutputsMatchThe1998Reference)
{
    // Each seed resets the engine's state, so the outputs of the previous seed must leave no
    // trace. The list covers both ends of the 32-bit range.
    for (uint32_t seed : {1u, 4357u, 0x12345678u, 0xFFFFFFFFu, 0u})
    {
        MtRandom_Seed(seed);
        Reference1998 ref(seed);
        // Past 624 the generator regenerates (the 625th output).
        for (int i = 0; i < 1500; ++i)
            ASSERT_EQ(ref.Next(), MtRandom_Next()) << "seed " << seed << " output " << i;
    }
}

TEST(Random, GetRandomIntScalesTheWholeWord)
{
    // The expected value is floor(r*(max+1)/2^32). So max 0 and -1 always give 0, and max -2 gives
    // values from -1 to 0.
    for (int max : {0, -1, 1, 5, 99, 0x7FFFFFFE, -2, -100})
    {
        MtRandom_Seed(777);
        Reference1998 ref(777);
        for (int i = 0; i < 300; ++i)
        {
            const uint32_t r = ref.Next();
            const int v = GetRandomInt(max);
            // (r * (max + 1)) >> 32 with an arithmetic shift.
            const long double exact = static_cast<long double>(r) * (static_cast<long double>(max) + 1) / 4294967296.0L;
            long long floorValue = static_cast<long long>(exact);
            // The cast truncates toward zero, so a negative quotient with a fraction lands one
            // above its floor; for example -0.5 truncates to 0, and the decrement makes it -1.
            if (static_cast<long double>(floorValue) > exact)
                --floorValue;
            ASSERT_EQ(floorValue, v) << "max " << max;
            if (max >= 0)
            {
                ASSERT_TRUE(v >= 0 && v <= max);
            }
            else
            {
                // For negative max, max+1 is at most 0, so the result lies between max+1 and 0;
                // for example max -100 gives -99..0.
                ASSERT_TRUE(v >= max + 1 && v <= 0);
            }
            if (max == 1)
            {
                // With max 1 the result is (r*2)>>32, which is just the top bit of r.
                ASSERT_EQ(r >= 0x80000000u ? 1 : 0, v);
            }
            if (max == 0 || max == -1)
            {
                ASSERT_EQ(0, v);
            }
        }
    }
}

TEST(CommonState, FlagsAndLastError)
{
    // The end request starts cleared. RequestAppEnd sets both the query result and the
    // AppEndRequested variable to 1.
    EXPECT_EQ(0, IsAppEndRequested());
    RequestAppEnd();
    EXPECT_EQ(1, IsAppEndRequested());
    EXPECT_EQ(1, AppEndRequested);
    ClearAppEndRequest();
    EXPECT_EQ(0, IsAppEndRequested());

    // A nonzero mode is stored as given in ASyncLoadMode, while GetASyncLoadMode reports it as 1.
    SetASyncLoadMode(5);
    EXPECT_EQ(1, GetASyncLoadMode());
    EXPECT_EQ(5, ASyncLoadMode);
    SetASyncLoadMode(0);
    EXPECT_EQ(0, GetASyncLoadMode());

    // The 5000-character text comes back cut to its first 4095 characters. A null text afterwards
    // clears it to empty.
    const std::wstring longText(5000, L'e');
    SetLastEngineError(7, longText.c_str());
    EXPECT_EQ(7, GetLastEngineErrorCode());
    EXPECT_EQ(std::wstring(4095, L'e'), GetLastEngineErrorText());
    SetLastEngineError(0, nullptr);
    EXPECT_EQ(std::wstring(), GetLastEngineErrorText());
}

}  // namespace
