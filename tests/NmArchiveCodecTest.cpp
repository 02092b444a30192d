// Archive codecs: worked values of the formats, encoder round trips through the engine's
// decoders, and damaged streams.
#include "NmArchiveCodec.h"
#include "NmArchivePackLib.h"

#include "NmFuzz.h"
#include "NmMemory.h"
#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, uint32_t seed) { return NimbalTest::RandomBytes(n, seed); }

// A random block followed by a copy of part of it at the given distance.
Bytes WithMatch(size_t distance, size_t length, uint32_t seed)
{
    Bytes b = Random(distance, seed);
    for (size_t i = 0; i < length; i++)
        b.push_back(b[i % b.size()]);
    return b;
}

Bytes Lz(std::initializer_list<uint8_t> body, uint32_t decoded, uint8_t escape)
{
    uint32_t coded = uint32_t(9 + body.size());
    Bytes s;
    for (uint32_t v : {decoded, coded})
        for (int i = 0; i < 4; i++)
            s.push_back(uint8_t(v >> (8 * i)));
    s.push_back(escape);
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// Measures, then decodes into a buffer one byte larger than needed; DE AD on any failure.
template <typename Decoder>
Bytes DecodeWith(Decoder decode, const Bytes &stream)
{
    int64_t n = decode(stream.data(), nullptr, stream.size());
    if (n < 0)
        return {0xDE, 0xAD};
    Bytes out(size_t(n) + 1);
    if (decode(stream.data(), out.data(), stream.size()) != n)
        return {0xDE, 0xAD};
    out.resize(size_t(n));
    return out;
}

Bytes DecodeLz(const Bytes &stream) { return DecodeWith(Archive_DecodeLZ, stream); }
Bytes DecodeHuffman(const Bytes &stream) { return DecodeWith(Archive_DecodeHuffman, stream); }

struct RoundTripCase {
    const char *Name;
    Bytes Data;
};

std::vector<RoundTripCase> RoundTripInputs()
{
    Bytes allValues;
    for (int r = 0; r < 20; r++)
        for (int v = 0; v < 256; v++)
            allValues.push_back(uint8_t(v));
    Bytes skewed(200000, 0);  // counts above 16 bits make the encoder scale its weights
    for (size_t i = 0; i < skewed.size(); i += 97)
        skewed[i] = uint8_t(i);
    Bytes text;
    for (int i = 0; i < 300; i++) {
        const char *line = "gameData\\image\\piece_";
        text.insert(text.end(), line, line + std::strlen(line));
        text.push_back(uint8_t('0' + i % 10));
    }
    Bytes periods;  // overlapping matches at every short distance, of lengths around 8 and 16
    for (size_t period = 1; period <= 24; period++) {
        const Bytes block = Random(period, uint32_t(period));
        for (size_t i = 0; i < 3 * period + 13; i++)
            periods.push_back(block[i % period]);
        periods.push_back(uint8_t(period * 37));
    }
    // Runs of a dozen values, as level data: Huffman codes of 3 and 4 bits, so the decoder's run
    // table holds three codes a look; sizes on both sides of where that table starts to be used
    // and with tails shorter than one look.
    auto dozen = [](size_t n) {
        Bytes b;
        std::mt19937 rng(11);
        while (b.size() < n) {
            const uint8_t v = uint8_t(0x30 + rng() % 12);
            for (size_t r = 1 + rng() % 6; r > 0 && b.size() < n; r--)
                b.push_back(v);
        }
        return b;
    };
    // Value v about twice as often as v + 1: codes from 1 bit to beyond the 12 the run table
    // holds, shuffled so long codes fall between short ones.
    Bytes geometric;
    for (int v = 0; v < 18; v++)
        geometric.insert(geometric.end(), size_t(1) << (17 - v), uint8_t(v * 13));
    std::shuffle(geometric.begin(), geometric.end(), std::mt19937(3));
    return {
        {"dozen values, 8191", dozen(8191)},
        {"dozen values, 8192", dozen(8192)},
        {"dozen values, 8207", dozen(8207)},
        {"dozen values, 300000", dozen(300000)},
        {"geometric", geometric},
        {"two values", [] {
             Bytes b = Random(40000, 9);
             for (uint8_t &c : b)
                 c = c & 1 ? 'y' : 'n';
             return b;
         }()},
        {"empty", {}},
        {"short periods", periods},
        {"one byte", {0x42}},
        {"run", Bytes(10000, 'x')},
        {"random", Random(5000, 1)},
        {"distance 1 byte", WithMatch(200, 600, 2)},
        {"distance 2 bytes", WithMatch(3000, 9000, 3)},
        {"distance 3 bytes", WithMatch(100000, 20000, 4)},
        {"longest distance", [] {
             // A block met again exactly 2^24 bytes later, with zeros between.
             Bytes b = Random(100, 5);
             b.resize(size_t(1) << 24, 0);
             Bytes block = Random(100, 5);
             b.insert(b.end(), block.begin(), block.end());
             return b;
         }()},
        {"every byte value (escape used)", allValues},
        {"skewed", skewed},
        {"text", text},
    };
}

}  // namespace

TEST(ArchiveCodec, WorkedValues)
{
    EXPECT_EQ(Archive_Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Archive_Crc32("", 0), 0u);

    char text[] = "AwAAAAYWJj";
    EXPECT_EQ(Archive_DecodeBase64(text, nullptr), 3);
    ASSERT_EQ(Archive_DecodeBase64(text, text), 3);  // in place, as the embedded data are decoded
    EXPECT_EQ(std::string(text, 3), "abc");
}

TEST(ArchiveCodec, KeyDerivation)
{
    // Key bytes 0-3: CRC of the even bytes; 4-6: low bytes of the CRC of the odd bytes.
    auto expected = [](const std::string &s) {
        std::string even, odd;
        for (size_t i = 0; i < s.size(); i++)
            (i % 2 ? odd : even).push_back(s[i]);
        uint32_t a = Archive_Crc32(even.data(), even.size()), b = Archive_Crc32(odd.data(), odd.size());
        ARCHIVE_KEY k;
        for (int i = 0; i < 4; i++)
            k.Bytes[i] = uint8_t(a >> (8 * i));
        for (int i = 0; i < 3; i++)
            k.Bytes[4 + i] = uint8_t(b >> (8 * i));
        return Bytes(k.Bytes, k.Bytes + 7);
    };
    auto key = [](const char *s, uint64_t len) {
        ARCHIVE_KEY k;
        Archive_MakeKey(s, len, &k);
        return Bytes(k.Bytes, k.Bytes + 7);
    };
    EXPECT_STREQ(Archive_GetDefaultKeyString(), "NMARCHIV");
    EXPECT_EQ(key("abcd", 4), expected("abcd"));
    EXPECT_EQ(key("abcd", 0), expected("abcd"));   // 0: measured up to the zero byte
    EXPECT_EQ(key("ab", 2), expected("abNMARCHIV"));  // short strings take the default behind them
    EXPECT_EQ(key("", 0), expected("NMARCHIV"));
    EXPECT_EQ(key("abcdefghij", 10), expected("abcdefghij"));

    EXPECT_EQ(Archive_SetDefaultKeyString("lower123"), -1);
    EXPECT_EQ(Archive_SetDefaultKeyString("SHORT"), -1);
    ASSERT_EQ(Archive_SetDefaultKeyString("ZYXWVUTS"), 0);
    EXPECT_EQ(key("ab", 2), expected("abZYXWVUTS"));
    ASSERT_EQ(Archive_SetDefaultKeyString("NMARCHIV"), 0);
}

TEST(ArchiveCodec, XorKeyPositions)
{
    ARCHIVE_KEY key = {{1, 2, 4, 8, 16, 32, 64}};
    uint8_t data[4] = {};
    Archive_XorKey(data, 4, 5, &key);  // key bytes 5, 6, 0, 1
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{32, 64, 1, 2}));

    // Scrambling in pieces from their own positions equals scrambling at once, and twice restores.
    Bytes whole = Random(100, 9), pieces = whole, original = whole;
    Archive_XorKey(whole.data(), 100, 1234, &key);
    Archive_XorKey(pieces.data(), 37, 1234, &key);
    Archive_XorKey(pieces.data() + 37, 63, 1234 + 37, &key);
    EXPECT_EQ(whole, pieces);
    Archive_XorKey(whole.data(), 100, 1234, &key);
    EXPECT_EQ(whole, original);

    // Long runs are scrambled in blocks: every length and start against byte i taking key byte
    // (position + i) % 7.
    for (uint64_t position : {0ull, 3ull, 6ull, 7000001ull})
        for (size_t n : {1u, 55u, 56u, 57u, 112u, 200u}) {
            Bytes data = Random(n, uint32_t(n)), expected = data;
            for (size_t i = 0; i < n; i++)
                expected[i] ^= key.Bytes[(position + i) % 7];
            Archive_XorKey(data.data(), n, position, &key);
            EXPECT_EQ(data, expected) << position << " " << n;
        }
}

TEST(ArchiveCodec, HuffmanTreeJoinsTheTwoLightestLowerNodeFirst)
{
    // The rule itself: every join scans all free nodes for the two of least weight, the lower
    // node number first on equal weights.
    auto byScan = [](const uint16_t weights[256]) {
        ARCHIVE_HUFFMAN_TREE t = {};
        for (int i = 0; i < 511; i++) {
            t.Weight[i] = i < 256 ? weights[i] : 0;
            t.Parent[i] = -1;
        }
        for (int n = 256; n < 511; n++) {
            int a = -1, b = -1;
            for (int i = 0; i < n; i++) {
                if (t.Parent[i] != -1)
                    continue;
                if (a < 0 || t.Weight[i] < t.Weight[a]) {
                    b = a;
                    a = i;
                } else if (b < 0 || t.Weight[i] < t.Weight[b]) {
                    b = i;
                }
            }
            t.Child[n][0] = int16_t(a);
            t.Child[n][1] = int16_t(b);
            t.Weight[n] = t.Weight[a] + t.Weight[b];
            t.Parent[a] = t.Parent[b] = int16_t(n);
        }
        return t;
    };
    std::mt19937 rng(5);
    for (int shape = 0; shape < 6; shape++) {
        uint16_t weights[256];
        for (int i = 0; i < 256; i++)
            weights[i] = shape == 0   ? 0
                         : shape == 1 ? 7
                         : shape == 2 ? uint16_t(rng() % 4)  // many ties
                         : shape == 3 ? uint16_t(i % 12 == 0 ? 60000 : 0)
                         : shape == 4 ? uint16_t(1u << (i % 16))
                                      : uint16_t(rng());
        const ARCHIVE_HUFFMAN_TREE expected = byScan(weights);
        ARCHIVE_HUFFMAN_TREE tree;
        Archive_BuildHuffmanTree(weights, &tree);
        for (int n = 0; n < 511; n++) {
            EXPECT_EQ(tree.Parent[n], expected.Parent[n]) << "shape " << shape << " node " << n;
            EXPECT_EQ(tree.Weight[n], expected.Weight[n]) << "shape " << shape << " node " << n;
        }
        for (int n = 256; n < 511; n++) {
            EXPECT_EQ(tree.Child[n][0], expected.Child[n][0]) << "shape " << shape << " node " << n;
            EXPECT_EQ(tree.Child[n][1], expected.Child[n][1]) << "shape " << shape << " node " << n;
        }
    }
}

TEST(ArchiveCodec, LzWorkedStreams)
{
    struct Case {
        const char *Name;
        Bytes Stream;
        Bytes Expected;
    };
    const Bytes elevenA(11, 0x61);
    const Case cases[] = {
        {"escape twice is one literal escape", Lz({0x10, 0x10}, 1, 0x10), {0x10}},
        // Length field 6 (bits 3-7 of 48), one distance byte, distance 0 + 1.
        {"match of distance 1 repeats", Lz({0x61, 0xFF, 48, 0x00}, 11, 0xFF), elevenA},
        {"code byte E+1 stands for E", Lz({0x61, 0x30, 0x31, 0x00}, 11, 0x30), elevenA},
        {"code byte below E is itself", Lz({0x61, 0x40, 0x30, 0x00}, 11, 0x40), elevenA},
        // Bit 2: a second length byte gives bits 5-12 (field 32 + 4 = 36 bytes); two distance bytes.
        {"long length and two distance bytes", Lz({1, 2, 0xFF, 0x05, 0x01, 0x01, 0x00}, 38, 0xFF),
         [] { Bytes b; for (int i = 0; i < 19; i++) { b.push_back(1); b.push_back(2); } return b; }()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeLz(c.Stream), c.Expected) << c.Name;
}

// Decoded in place with no room after the output, a long match followed by escaped literals
// would write over input not read yet: the decoder refuses before it writes.
TEST(ArchiveCodec, LzInPlaceRefusesToOverrunItsInput)
{
    // 'a', a match of 1,000 at distance 1 (length field 996: low bits 4, extra byte 31), then a
    // hundred literal escapes.
    Bytes body = {'a', 0xFF, (4 << 3) | 4, 31, 0x00};
    for (int i = 0; i < 100; i++)
        body.insert(body.end(), {0xFF, 0xFF});
    Bytes stream = {0x4D, 0x04, 0, 0};  // 1,101 decoded bytes
    const uint32_t coded = uint32_t(9 + body.size());
    for (int i = 0; i < 4; i++)
        stream.push_back(uint8_t(coded >> (8 * i)));
    stream.push_back(0xFF);
    stream.insert(stream.end(), body.begin(), body.end());
    Bytes expected(1001, 'a');
    expected.insert(expected.end(), 100, 0xFF);
    ASSERT_EQ(DecodeLz(stream), expected);

    Bytes tight(expected.size());
    std::copy(stream.begin(), stream.end(), tight.end() - stream.size());
    EXPECT_EQ(Archive_DecodeLZInPlace(tight.data(), tight.size() - stream.size(), stream.size()), -2);
    // The match was refused once read: the input after it (from byte 14) is as it was.
    EXPECT_TRUE(std::equal(stream.begin() + 14, stream.end(), tight.end() - stream.size() + 14));
    Bytes roomy(expected.size() + 4096);
    std::copy(stream.begin(), stream.end(), roomy.end() - stream.size());
    EXPECT_EQ(Archive_DecodeLZInPlace(roomy.data(), roomy.size() - stream.size(), stream.size()), 1101);
    roomy.resize(expected.size());
    EXPECT_EQ(roomy, expected);
}

TEST(ArchiveCodec, LzDamagedStreamsFail)
{
    struct Case {
        const char *Name;
        Bytes Stream;
        uint64_t SrcSize;
    };
    const Bytes good = Lz({0x61, 0xFF, 48, 0x00}, 11, 0xFF);
    const Case cases[] = {
        {"shorter than its header", Bytes(good.begin(), good.begin() + 5), 5},
        {"coded size beyond the buffer", good, good.size() - 1},
        {"match reaches before the start", Lz({0x61, 0xFF, 48, 0x05}, 11, 0xFF), 13},
        {"match writes past the stated size", Lz({0x61, 0xFF, 48, 0x00}, 8, 0xFF), 13},
        {"fewer bytes than stated", Lz({0x61}, 5, 0xFF), 10},
        {"four distance bytes", Lz({0x61, 0xFF, 3, 0, 0, 0, 0}, 8, 0xFF), 16},
        {"escape at the end", Lz({0x61, 0xFF}, 1, 0xFF), 11},
        {"distance bytes cut off", Lz({0x61, 0xFF, 49}, 10, 0xFF), 12},
    };
    for (const Case &c : cases) {
        Bytes out(64, 0xEE);
        EXPECT_EQ(Archive_DecodeLZ(c.Stream.data(), out.data(), c.SrcSize), -1) << c.Name;
    }
    // The size query already refuses what a body cannot produce: a caller allocates its answer.
    EXPECT_EQ(Archive_DecodeLZ(Lz({0x61, 0x62, 0x63, 0x64}, 4 * 2049, 0xFF).data(), nullptr, 13), 4 * 2049);
    EXPECT_EQ(Archive_DecodeLZ(Lz({0x61, 0x62, 0x63, 0x64}, 4 * 2049 + 1, 0xFF).data(), nullptr, 13), -1);
    EXPECT_EQ(Archive_DecodeLZ(Lz({}, 0xFFFFFFFF, 0xFF).data(), nullptr, 9), -1);
}

TEST(ArchiveCodec, HuffmanAllZeroWeightsDecodeByNodeNumber)
{
    // Equal weights pair nodes in number order: a perfect tree in which each value's code is
    // its own 8 bits from the top, read from the lowest bit of each coded byte up.
    Bytes stream;
    uint64_t bits = 0;
    auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--, bits++) {
            if ((bits & 7) == 0)
                stream.push_back(0);
            if ((v >> i) & 1)
                stream.back() |= uint8_t(0x80 >> (bits & 7));
        }
    };
    put(1, 6);  // size field of 2 bits
    put(3, 2);
    put(0, 6);  // coded size field of 1 bit
    put(0, 1);
    for (int i = 0; i < 256; i++)
        put(0, 6);  // width 0, sign 0, 2 bits of magnitude 0
    auto reversed = [](uint8_t v) {
        uint8_t r = 0;
        for (int i = 0; i < 8; i++)
            r |= uint8_t(((v >> i) & 1) << (7 - i));
        return r;
    };
    stream.push_back(reversed('a'));
    stream.push_back(reversed('b'));
    stream.push_back(reversed('c'));
    EXPECT_EQ(DecodeHuffman(stream), (Bytes{'a', 'b', 'c'}));
    // One coded byte short: the stream claims more than it holds.
    Bytes out(3);
    EXPECT_EQ(Archive_DecodeHuffman(stream.data(), out.data(), stream.size() - 1), -1);
    // A size that needs more bits than the whole stream holds is refused by the size query.
    stream.clear();
    bits = 0;
    put(39, 6);
    put(uint64_t(1) << 39, 40);
    put(0, 6);
    put(0, 1);
    EXPECT_EQ(Archive_DecodeHuffman(stream.data(), nullptr, stream.size()), -1);
}

TEST(ArchiveCodec, EncodersRoundTripThroughDecoders)
{
    for (const RoundTripCase &c : RoundTripInputs()) {
        SCOPED_TRACE(c.Name);
        Bytes lz = ArchivePack_EncodeLZ(c.Data.data(), c.Data.size());
        EXPECT_EQ(DecodeLz(lz), c.Data);
        // In place, as the reader decodes a member in its own buffer: the stream at the end, a
        // page of room after the member.
        Bytes buffer(std::max(c.Data.size() + 4096, lz.size()));
        std::copy(lz.begin(), lz.end(), buffer.end() - lz.size());
        EXPECT_EQ(Archive_DecodeLZInPlace(buffer.data(), buffer.size() - lz.size(), lz.size()),
                  int64_t(c.Data.size()));
        buffer.resize(c.Data.size());
        EXPECT_EQ(buffer, c.Data);
        Bytes huffman = ArchivePack_EncodeHuffman(c.Data.data(), c.Data.size());
        EXPECT_EQ(DecodeHuffman(huffman), c.Data);
        Bytes both = ArchivePack_EncodeHuffman(lz.data(), lz.size());
        EXPECT_EQ(DecodeLz(DecodeHuffman(both)), c.Data);

        std::string text = ArchivePack_EncodeBase64(lz.data(), lz.size());
        ASSERT_EQ(Archive_DecodeBase64(text.c_str(), nullptr), int64_t(lz.size()));
        ASSERT_EQ(Archive_DecodeBase64(text.data(), text.data()), int64_t(lz.size()));
        EXPECT_EQ(DecodeLz(Bytes(text.begin(), text.begin() + lz.size())), c.Data);
    }
}

TEST(ArchiveCodec, EncodersCompress)
{
    // Repeats at every distance width must come out as matches, not literals.
    for (size_t distance : {200u, 3000u, 100000u}) {
        Bytes data = WithMatch(distance, 3 * distance, uint32_t(distance));
        Bytes lz = ArchivePack_EncodeLZ(data.data(), data.size());
        EXPECT_LT(lz.size(), data.size() * 4 / 10) << distance;
    }
    Bytes run(100000, 7);
    EXPECT_LT(ArchivePack_EncodeLZ(run.data(), run.size()).size(), 100u);
    Bytes skewed(10000, 'a');
    for (size_t i = 0; i < skewed.size(); i += 10)
        skewed[i] = 'b';
    EXPECT_LT(ArchivePack_EncodeHuffman(skewed.data(), skewed.size()).size(), 2000u);
}

TEST(ArchiveCodec, Base64DamagedAndShortTexts)
{
    for (size_t n = 0; n < 8; n++) {
        Bytes data = Random(n, uint32_t(n));
        std::string text = ArchivePack_EncodeBase64(data.data(), data.size());
        Bytes out(n + 1);
        ASSERT_EQ(Archive_DecodeBase64(text.c_str(), out.data()), int64_t(n));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), data) << n;
        if (n > 0) {
            text.pop_back();  // one character short of what the prefix asks for
            EXPECT_EQ(Archive_DecodeBase64(text.c_str(), out.data()), -1) << n;
        }
    }
    EXPECT_EQ(Archive_DecodeBase64("AwAA", nullptr), -1);
    EXPECT_EQ(Archive_DecodeBase64("", nullptr), -1);
}

TEST(ArchiveCodec, FuzzedStreamsStayInBounds)
{
    // Mutated streams either fail or decode exactly their stated size into a buffer of that
    // size, which the guard bytes behind it check. An LZ stream may truly expand 2049 times.
    Bytes source = WithMatch(700, 2000, 77);
    const Bytes lz = ArchivePack_EncodeLZ(source.data(), source.size());
    const Bytes huffman = ArchivePack_EncodeHuffman(lz.data(), lz.size());
    for (auto decode : {Archive_DecodeLZ, Archive_DecodeHuffman}) {
        const bool isLz = decode == Archive_DecodeLZ;
        auto load = [decode](const uint8_t *data, size_t size) {
            int64_t n = decode(data, nullptr, size);
            if (n < 0)
                return false;
            auto *out = static_cast<uint8_t *>(NM_ALLOC(uint64_t(n) + 16));
            if (!out)
                return false;
            std::memset(out + n, 0xA5, 16);
            int64_t r = decode(data, out, size);
            EXPECT_TRUE(r == -1 || r == n);
            for (int i = 0; i < 16; i++)
                EXPECT_EQ(out[n + i], 0xA5);
            NM_FREE(out);
            return r == n;
        };
        NimbalTest::FuzzLimits limits;
        if (isLz)
            limits.PerInputByte = 2100;
        EXPECT_GT(NimbalTest::FuzzReader(isLz ? lz : huffman, 1500, 20240611, load, limits), 0);
    }
}
