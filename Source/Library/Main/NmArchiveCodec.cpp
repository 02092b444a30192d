// Archive codecs: CRC-32, key derivation and scrambling, and the LZ, Huffman and base64
// decoders. Archives come from outside the program, so every decoder checks each field
// against what is left of its input and its stated output before it reads or writes.
#include "NmArchiveCodec.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace Nimbal {

namespace {

struct ArchiveCodecStateRecord {
    char DefaultKeyString[ARCHIVE_DEFAULT_KEY_LENGTH + 1];
};

ArchiveCodecStateRecord ArchiveCodecState = {"NMARCHIV"};

// The table is made at compile time, which also makes the first call safe from any thread.
constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

const int8_t *Base64Values();

// The most output one coded LZ byte can stand for (a match of 8195 bytes coded in 4), rounded up.
constexpr uint64_t LzMostPerCodedByte = 2049;

// Bit reader over a bounded buffer; a read past the end marks the reader failed.
struct BitReaderMsb {
    const uint8_t *Data;
    uint64_t Size;
    uint64_t BitPos;
    bool Failed;

    uint64_t Read(int bits)
    {
        uint64_t value = 0;
        for (int i = 0; i < bits; i++) {
            uint64_t byte = BitPos >> 3;
            if (byte >= Size) {
                Failed = true;
                return 0;
            }
            value = (value << 1) | ((Data[byte] >> (7 - (BitPos & 7))) & 1);
            BitPos++;
        }
        return value;
    }
};

// Copies a match that starts distance bytes back, within an output of room bytes from to. When
// source and match overlap, the match repeats what it has just written, as a byte-by-byte copy
// does: a step never reads beyond what earlier steps wrote. Steps of 16 or 8 bytes may write
// past the match's end while the output has room; what follows overwrites those bytes.
void CopyMatch(uint8_t *to, uint64_t distance, uint64_t length, uint64_t room)
{
    const uint8_t *from = to - distance;
    uint64_t i = 0;
    if (distance >= 16 && room - length >= 15) {
        for (; i < length; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
        return;
    }
    if (distance >= 8 && room - length >= 7) {
        for (; i < length; i += 8)
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to + i),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + i)));
        return;
    }
    for (; i < length; i++)
        to[i] = from[i];
}

uint32_t ReadU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// ---- Key strings, CRC and scrambling -------------------------------------------------------

const char *Archive_GetDefaultKeyString()
{
    return ArchiveCodecState.DefaultKeyString;
}

int Archive_SetDefaultKeyString(const char *keyString)
{
    if (!keyString)
        return -1;
    for (int i = 0; i < ARCHIVE_DEFAULT_KEY_LENGTH; i++)
        if (keyString[i] < 'A' || keyString[i] > 'Z')
            return -1;
    if (keyString[ARCHIVE_DEFAULT_KEY_LENGTH] != '\0')
        return -1;
    std::memcpy(ArchiveCodecState.DefaultKeyString, keyString, ARCHIVE_DEFAULT_KEY_LENGTH + 1);
    return 0;
}

uint32_t Archive_Crc32Update(uint32_t crc, const void *data, uint64_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t c = ~crc;
    for (uint64_t i = 0; i < length; i++)
        c = CrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t Archive_Crc32(const void *data, uint64_t length)
{
    return Archive_Crc32Update(0, data, length);
}

void Archive_XorKey(void *data, uint64_t length, uint64_t keyPosition, const ARCHIVE_KEY *key)
{
    uint8_t *p = static_cast<uint8_t *>(data);
    unsigned k = unsigned(keyPosition % 7);
    // 56 bytes hold the key eight times: seven words of it, from the current key byte on, serve
    // whole blocks and leave the key byte where it was.
    if (length >= 56) {
        uint8_t expanded[56];
        for (unsigned i = 0; i < 56; i++)
            expanded[i] = key->Bytes[(k + i) % 7];
        uint64_t words[7];
        std::memcpy(words, expanded, sizeof words);
        for (; length >= 56; length -= 56, p += 56)
            for (int w = 0; w < 7; w++) {
                uint64_t v;
                std::memcpy(&v, p + 8 * w, 8);
                v ^= words[w];
                std::memcpy(p + 8 * w, &v, 8);
            }
    }
    for (uint64_t i = 0; i < length; i++) {
        p[i] ^= key->Bytes[k];
        if (++k == 7)
            k = 0;
    }
}

void Archive_MakeKey(const void *keyString, uint64_t length, ARCHIVE_KEY *key)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(keyString);
    if (length == 0)
        while (bytes[length] != 0)
            length++;

    // A short string is lengthened by the default key string; the combined text is at most 3 + 8
    // bytes, so it lives on the stack.
    uint8_t shortText[4 + ARCHIVE_DEFAULT_KEY_LENGTH];
    if (length < 4) {
        uint64_t n = 0;
        while (n < length && bytes[n] != 0) {
            shortText[n] = bytes[n];
            n++;
        }
        std::memcpy(shortText + n, ArchiveCodecState.DefaultKeyString, ARCHIVE_DEFAULT_KEY_LENGTH);
        bytes = shortText;
        length = n + ARCHIVE_DEFAULT_KEY_LENGTH;
    }

    // Even and odd bytes run through two CRCs side by side: the same values as CRCs over the two
    // gathered halves, without a work buffer.
    uint32_t even = 0xFFFFFFFFu, odd = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < length; i++) {
        if (i & 1)
            odd = CrcTable[(odd ^ bytes[i]) & 0xFF] ^ (odd >> 8);
        else
            even = CrcTable[(even ^ bytes[i]) & 0xFF] ^ (even >> 8);
    }
    even = ~even;
    odd = ~odd;
    for (int i = 0; i < 4; i++)
        key->Bytes[i] = uint8_t(even >> (8 * i));
    for (int i = 0; i < 3; i++)
        key->Bytes[4 + i] = uint8_t(odd >> (8 * i));
}

// ---- LZ ------------------------------------------------------------------------------------

namespace {

// The LZ decoder; InPlace: the input lies in the output buffer, inputOffset bytes in, and every
// write must stay below the input not read yet (else -2, nothing of that input overwritten).
template <bool InPlace>
int64_t DecodeLZ(const uint8_t *in, uint8_t *out, uint64_t srcSize, uint64_t inputOffset)
{
    if (srcSize < 9)
        return -1;
    const uint64_t decoded = ReadU32(in);
    const uint64_t coded = ReadU32(in + 4);
    if (coded < 9 || coded > srcSize)
        return -1;
    // A match of up to 8195 bytes takes at least 4 coded bytes: a stated size beyond that is damage.
    if (decoded > Archive_LzMostDecoded(coded))
        return -1;
    if (!out)
        return int64_t(decoded);

    const uint8_t escape = in[8];
    const __m128i escapes = _mm_set1_epi8(char(escape));
    uint64_t ip = 9, op = 0;
    // Bytes from the output position to the input not read yet (in place only; never negative).
    auto gap = [&] { return inputOffset + ip - op; };
    while (ip < coded) {
        // A match right after a match is the common case in coded data: the escape is tested
        // alone first, which keeps the literal scan off the path from one match to the next.
        if (in[ip] != escape) {
            if (coded - ip < 16 || decoded - op < 16 || (InPlace && gap() < 16)) {
                if (op >= decoded)
                    return -1;
                out[op++] = in[ip++];
                continue;
            }
            // Sixteen bytes at once: stored whole, kept up to the first escape among them.
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + ip));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + op), block);
            const unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, escapes)));
            const unsigned literals = hits ? unsigned(__builtin_ctz(hits)) : 16u;
            op += literals;
            ip += literals;
            if (literals == 16)
                continue;
        }
        ip++;  // the escape
        if (ip >= coded)
            return -1;
        uint8_t codeByte = in[ip++];
        if (codeByte == escape) {
            if (op >= decoded)
                return -1;
            out[op++] = escape;
            continue;
        }
        unsigned c = codeByte > escape ? codeByte - 1u : codeByte;
        uint64_t lengthField = c >> 3;
        if (c & 4) {
            if (ip >= coded)
                return -1;
            lengthField |= uint64_t(in[ip++]) << 5;
        }
        unsigned distBytes = (c & 3) + 1;
        if (distBytes == 4 || coded - ip < distBytes)
            return -1;
        uint64_t distance = 0;
        if (coded - ip >= 4) {
            uint32_t word;
            std::memcpy(&word, in + ip, 4);
            distance = word & (0xFFFFFFFFu >> (32 - 8 * distBytes));
            ip += distBytes;
        } else {
            for (unsigned i = 0; i < distBytes; i++)
                distance |= uint64_t(in[ip++]) << (8 * i);
        }
        distance += 1;
        uint64_t length = lengthField + 4;
        if (distance > op || length > decoded - op)
            return -1;
        uint64_t room = decoded - op;
        if (InPlace) {
            if (length > gap())
                return -2;
            room = room < gap() ? room : gap();
        }
        CopyMatch(out + op, distance, length, room);
        op += length;
    }
    return op == decoded ? int64_t(decoded) : -1;
}

}  // namespace

int64_t Archive_DecodeLZ(const void *src, void *dest, uint64_t srcSize)
{
    return DecodeLZ<false>(static_cast<const uint8_t *>(src), static_cast<uint8_t *>(dest), srcSize, 0);
}

uint64_t Archive_LzMostDecoded(uint64_t codedSize)
{
    return codedSize < 9 ? 0 : (codedSize - 9) * LzMostPerCodedByte;
}

int64_t Archive_DecodeLZInPlace(void *buffer, uint64_t inputOffset, uint64_t srcSize)
{
    uint8_t *b = static_cast<uint8_t *>(buffer);
    return DecodeLZ<true>(b + inputOffset, b, srcSize, inputOffset);
}

// ---- Huffman -------------------------------------------------------------------------------

void Archive_BuildHuffmanTree(const uint16_t weights[256], ARCHIVE_HUFFMAN_TREE *tree)
{
    // The two free nodes of smallest weight are joined, the lower node number first on equal
    // weights: a min-heap on (weight, node) picks the same pair as a scan of every free node.
    uint64_t heap[256];
    for (int i = 0; i < 511; i++) {
        tree->Weight[i] = i < 256 ? weights[i] : 0;
        tree->Parent[i] = -1;
        tree->Child[i][0] = tree->Child[i][1] = -1;
    }
    for (int i = 0; i < 256; i++)
        heap[i] = uint64_t(weights[i]) << 16 | unsigned(i);
    std::make_heap(heap, heap + 256, std::greater<>());
    int size = 256;
    for (int n = 256; n < 511; n++) {
        std::pop_heap(heap, heap + size--, std::greater<>());
        const int a = int(heap[size] & 0xFFFF);
        std::pop_heap(heap, heap + size--, std::greater<>());
        const int b = int(heap[size] & 0xFFFF);
        tree->Child[n][0] = int16_t(a);
        tree->Child[n][1] = int16_t(b);
        tree->Weight[n] = tree->Weight[a] + tree->Weight[b];
        tree->Parent[a] = tree->Parent[b] = int16_t(n);
        heap[size++] = uint64_t(tree->Weight[n]) << 16 | unsigned(n);
        std::push_heap(heap, heap + size, std::greater<>());
    }
}

int64_t Archive_DecodeHuffman(const void *src, void *dest, uint64_t srcSize)
{
    BitReaderMsb header{static_cast<const uint8_t *>(src), srcSize, 0, false};
    int sizeBits = int(header.Read(6)) + 1;
    uint64_t decoded = header.Read(sizeBits);
    int codedBits = int(header.Read(6)) + 1;
    header.Read(codedBits);
    if (header.Failed || decoded > uint64_t(INT64_MAX))
        return -1;
    // Every code is one bit or more: a stated size beyond the bits the stream holds is damage.
    if (srcSize < (UINT64_MAX >> 3) && decoded > srcSize * 8 - header.BitPos)
        return -1;
    if (!dest)
        return int64_t(decoded);

    uint16_t weights[256];
    uint16_t previous = 0;
    for (int i = 0; i < 256; i++) {
        int widthCode = int(header.Read(3));
        bool negative = header.Read(1) != 0;
        uint16_t magnitude = uint16_t(header.Read(2 * (widthCode + 1)));
        if (i == 0)
            previous = magnitude;
        else
            previous = negative ? uint16_t(previous - magnitude) : uint16_t(previous + magnitude);
        weights[i] = previous;
    }
    if (header.Failed)
        return -1;

    ARCHIVE_HUFFMAN_TREE tree;
    Archive_BuildHuffmanTree(weights, &tree);

    // A table over the next 9 bits gives the byte value whose code they begin (and that code's
    // length), or the node reached after 9 bits for longer codes.
    struct TableEntry {
        int16_t Node;
        uint8_t Bits;
    };
    TableEntry table[512];
    for (int v = 0; v < 512; v++) {
        int node = 510;
        int bits = 0;
        while (node >= 256 && bits < 9) {
            node = tree.Child[node][(v >> bits) & 1];
            bits++;
        }
        table[v] = {int16_t(node), uint8_t(bits)};
    }

    // For longer outputs a table over the next 12 bits also gives up to three whole codes that
    // they hold: their total length in bits 0-5, how many in bits 6-7 (0 when the first code is
    // longer) and their bytes from bit 8. The length comes first so that the bit buffer shifts
    // by the entry itself, one step less on the chain from one look to the next. It is made from
    // a table of the first code alone (byte value and length, length 0 when longer than 12 bits),
    // which every code of up to 12 bits fills wherever the bits above it vary.
    constexpr int RunBits = 12;
    uint32_t runs[1 << RunBits];
    const bool useRuns = decoded >= 8192;
    if (useRuns) {
        uint16_t first[1 << RunBits] = {};
        struct Pending {
            int16_t Node;
            uint8_t Length;
            uint16_t Code;
        };
        Pending stack[RunBits + 2];
        int depth = 0;
        stack[depth++] = {510, 0, 0};
        while (depth > 0) {
            const Pending p = stack[--depth];
            if (p.Node < 256) {
                for (unsigned v = p.Code; v < (1u << RunBits); v += 1u << p.Length)
                    first[v] = uint16_t(p.Node | p.Length << 8);
            } else if (p.Length < RunBits) {
                for (int bit = 0; bit < 2; bit++)
                    stack[depth++] = {tree.Child[p.Node][bit], uint8_t(p.Length + 1),
                                      uint16_t(p.Code | bit << p.Length)};
            }
        }
        for (unsigned v = 0; v < (1u << RunBits); v++) {
            uint32_t entry = 0;
            unsigned used = 0, count = 0;
            while (count < 3) {
                const unsigned code = first[v >> used], length = code >> 8;
                if (length == 0 || used + length > RunBits)
                    break;
                entry |= uint32_t(code & 0xFF) << (8 * count++);
                used += length;
            }
            runs[v] = used | count << 6 | entry << 8;
        }
    }

    const uint8_t *in = static_cast<const uint8_t *>(src);
    const uint64_t totalBits = srcSize >= (UINT64_MAX >> 3) ? UINT64_MAX : srcSize * 8;
    uint64_t bitPos = (header.BitPos + 7) & ~uint64_t(7);
    auto bitAt = [&](uint64_t pos) -> unsigned {
        return pos < totalBits ? (in[pos >> 3] >> (pos & 7)) & 1 : 0;
    };
    uint8_t *out = static_cast<uint8_t *>(dest);
    uint64_t o = 0;
    while (o < decoded) {
        // Away from both ends the bits wait in a 64-bit buffer refilled eight bytes at a time,
        // 56 bits or more after each refill: four looks into the run table (12 bits each) need
        // no other check. The refill's load depends only on the count of bits held, not on the
        // buffer itself, so it runs beside the looks instead of between them. Each look stores
        // four bytes, of which the codes' take up to three; the next store overwrites the rest.
        // The loop stays here until a code longer than the table or an end comes near.
        if (useRuns && bitPos + 64 <= totalBits && decoded - o >= 16) {
            uint64_t next = bitPos >> 3;
            const uint64_t last = (totalBits >> 3) - 8;
            uint64_t buffer;
            std::memcpy(&buffer, in + next, 8);
            next += 7;
            buffer >>= bitPos & 7;
            unsigned held = 56 - unsigned(bitPos & 7);
            for (;;) {
                bool shortCodes = true;
#pragma GCC unroll 4
                for (int looks = 0; looks < 4 && shortCodes; looks++) {
                    const uint32_t entry = runs[buffer & ((1 << RunBits) - 1)];
                    shortCodes = (entry & 0xC0) != 0;
                    if (!shortCodes)
                        break;
                    const uint32_t bytes = entry >> 8;
                    std::memcpy(out + o, &bytes, 4);
                    o += entry >> 6 & 3;
                    buffer >>= entry & 63;
                    held -= entry & 63;
                }
                if (!shortCodes || next > last || decoded - o < 16)
                    break;
                uint64_t word;
                std::memcpy(&word, in + next, 8);
                buffer |= word << held;
                next += (63 - held) >> 3;
                held |= 56;
            }
            bitPos = next * 8 - held;
        }
        unsigned peek;
        if (bitPos + 24 <= totalBits) {
            const uint8_t *p = in + (bitPos >> 3);
            peek = ((unsigned(p[0]) | unsigned(p[1]) << 8 | unsigned(p[2]) << 16) >> (bitPos & 7)) & 511;
        } else {
            peek = 0;
            for (int i = 0; i < 9; i++)
                peek |= bitAt(bitPos + i) << i;
        }
        int node = table[peek].Node;
        bitPos += table[peek].Bits;
        while (node >= 256) {
            if (bitPos >= totalBits)
                return -1;
            node = tree.Child[node][bitAt(bitPos)];
            bitPos++;
        }
        // Bits read past the end were padding, not data: the stream claimed more than it holds.
        if (bitPos > totalBits)
            return -1;
        out[o++] = uint8_t(node);
    }
    return int64_t(decoded);
}

// ---- Base64 --------------------------------------------------------------------------------

int64_t Archive_DecodeBase64(const char *text, void *dest)
{
    const int8_t *values = Base64Values();
    auto value = [&](char c) -> uint32_t { return uint32_t(values[uint8_t(c)]); };

    uint64_t textLength = 0;
    while (textLength < 6 && text[textLength] != 0)
        textLength++;
    if (textLength < 6)
        return -1;
    uint32_t group = value(text[0]) << 18 | value(text[1]) << 12 | value(text[2]) << 6 | value(text[3]);
    uint32_t fourth = (value(text[4]) << 2 | value(text[5]) >> 4) & 0xFF;
    uint64_t length = (group >> 16 & 0xFF) | (group >> 8 & 0xFF) << 8 | (group & 0xFF) << 16 |
                      uint64_t(fourth) << 24;

    uint64_t groups = length / 3, tail = length % 3;
    uint64_t needed = 6 + groups * 4 + (tail ? tail + 1 : 0);
    while (textLength < needed && text[textLength] != 0)
        textLength++;
    if (textLength < needed)
        return -1;
    if (!dest)
        return int64_t(length);

    // Output index 3g never passes input index 6 + 4g, so decoding in place is safe.
    uint8_t *out = static_cast<uint8_t *>(dest);
    const char *in = text + 6;
    for (uint64_t g = 0; g < groups; g++, in += 4) {
        uint32_t v = value(in[0]) << 18 | value(in[1]) << 12 | value(in[2]) << 6 | value(in[3]);
        out[0] = uint8_t(v >> 16);
        out[1] = uint8_t(v >> 8);
        out[2] = uint8_t(v);
        out += 3;
    }
    if (tail) {
        uint32_t v = value(in[0]) << 18 | value(in[1]) << 12 | (tail == 2 ? value(in[2]) << 6 : 0);
        out[0] = uint8_t(v >> 16);
        if (tail == 2)
            out[1] = uint8_t(v >> 8);
    }
    return int64_t(length);
}

namespace {

const int8_t *Base64Values()
{
    // Characters outside the alphabet, "=" included, count as 0.
    static constexpr auto table = [] {
        std::array<int8_t, 256> t{};
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; i++)
            t[uint8_t(alphabet[i])] = int8_t(i);
        return t;
    }();
    return table.data();
}

}  // namespace

}  // namespace Nimbal
