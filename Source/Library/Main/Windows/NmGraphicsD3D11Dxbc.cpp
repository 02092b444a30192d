// Compiled shader code: the walk of an indexed pack, and the renderer's own check of compiled
// shader containers: the chunk table, the checksum and the signatures that input layouts and
// the vertex-to-pixel link depend on. Drivers differ in what they check (some test the checksum
// only when an input layout is made, others at every creation), so a damaged member must be
// caught here, before any driver sees it.
#include "NmGraphicsD3D11.h"

#include <cstring>

namespace Nimbal {

namespace {

// Assembles a 32-bit value from four bytes, least significant first, so the result is the same
// whatever byte order the host uses.
uint32_t Read32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Called only from Md5Block, with shifts from 4 to 23, so neither shift inside reaches 32.
uint32_t Rotate(uint32_t x, int n)
{
    return x << n | x >> (32 - n);
}

// One 64-byte block of MD5.
void Md5Block(uint32_t state[4], const uint8_t block[64])
{
    static const uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    // Each block is read as sixteen little-endian words, which the rounds then pick in a different
    // order.
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = Read32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        const int round = i / 16;
        uint32_t f;
        int g;
        // Each of the four rounds of sixteen steps has its own mixing function and word order;
        // round 1 at step i = 17 takes word (5*17+1)%16 = 6.
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const uint32_t next = b + Rotate(a + f + kSine[i] + w[g], kShift[round][i % 4]);
        // The four working values rotate one place each step, with the newly mixed value taken as
        // b.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding the block's result into the running state chains each block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Write32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Name points into the signature chunk itself and is valid only while the shader bytes it came
// from are kept.
struct SIGNATURE_ELEMENT
{
    const char *Name;
    uint32_t Index, SystemValue, ComponentType, Register;
    uint8_t Mask;
};

// The chunk of a four-character code inside a checked container, or null.
const uint8_t *FindChunk(const uint8_t *code, uint32_t *size, const char fourcc[4])
{
    // No offset here is bounds-checked, so the container must already have passed
    // Graphics_D3D11_Dxbc_Check. When two chunks share a code, the first in the table is returned,
    // and size is written only when one is found.
    const uint32_t count = Read32(code + 28);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *chunk = code + Read32(code + 32 + 4 * i);
        if (std::memcmp(chunk, fourcc, 4) == 0) {
            *size = Read32(chunk + 4);
            return chunk + 8;
        }
    }
    return nullptr;
}

// The signature chunk's elements into out (room for `room`); -1 when it is damaged.
int ReadSignature(const uint8_t *chunk, uint32_t size, SIGNATURE_ELEMENT *out, int room)
{
    if (chunk == nullptr || size < 8)
        return -1;
    const uint32_t count = Read32(chunk), offset = Read32(chunk + 4);
    // The division avoids overflowing a multiplication; a 56-byte chunk with elements at offset 8
    // has room for 48 / 24 = 2 of them. A signature with more elements than out can hold is
    // reported as damaged too.
    if (count > uint32_t(room) || offset > size || (size - offset) / 24 < count)
        return -1;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = chunk + offset + 24 * i;
        // The name offset counts from the chunk's start, and a terminating zero must come before
        // the chunk ends, or strings would be read past it.
        const uint32_t name = Read32(e);
        if (name >= size || std::memchr(chunk + name, 0, size - name) == nullptr)
            return -1;
        out[i] = {reinterpret_cast<const char *>(chunk + name), Read32(e + 4), Read32(e + 8), Read32(e + 12),
                  Read32(e + 16), e[20]};
    }
    return int(count);
}

bool SameSemantic(const char *a, const char *b)
{
    // Compares ASCII letters without regard to case, so "texcoord" matches "TEXCOORD". It succeeds
    // only if both strings end together, so "POS" does not match "POSITION".
    for (; *a != 0 && *b != 0; a++, b++) {
        const char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
        const char y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

// The register component type a vertex element of the format feeds: 1 uint, 3 float.
uint32_t FormatComponentType(DXGI_FORMAT format)
{
    // Only these three unsigned formats map to 1; every other format, signed integer formats
    // included, is treated as float.
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R16G16B16A16_UINT:
        return 1;
    default:
        return 3;
    }
}

}  // namespace

bool Graphics_D3D11_IndexShaderPack(const void *pack, int64_t size, int entries, SHADER_CODE_REF *refs)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(pack);
    // The pack begins with a table of two-byte little-endian sizes, one per entry, and the entry
    // bodies follow in the same order.
    int64_t offset = int64_t(entries) * 2;
    if (size < offset)
        return false;
    for (int i = 0; i < entries; i++) {
        // With three entries of sizes 10, 0 and 20, the table takes 6 bytes and the bodies take
        // bytes 6 to 15 and 16 to 35, so size must be at least 36.
        const int entrySize = bytes[i * 2] | bytes[i * 2 + 1] << 8;
        if (offset + entrySize > size)
            return false;
        // A zero-size entry leaves its refs slot as the caller set it and takes no bytes.
        if (entrySize != 0) {
            refs[i] = {bytes + offset, entrySize};
            offset += entrySize;
        }
    }
    return true;
}

bool Graphics_D3D11_Dxbc_Checksum(const void *code, size_t size, uint32_t checksum[4])
{
    // Keeping the hashed length below UINT32_MAX / 8 lets its bit count fit in 32 bits.
    if (size < 20 || size - 20 > UINT32_MAX / 8)
        return false;
    // Everything after the checksum field; the padding of the last block differs from MD5's.
    const uint8_t *data = static_cast<const uint8_t *>(code) + 20;
    const uint32_t length = uint32_t(size - 20);
    const uint32_t bits = length * 8, bitsTail = (bits >> 2) | 1;
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // Full 64-byte blocks are hashed directly; the remaining 0 to 63 bytes go into the final
    // block, or the final two.
    const uint32_t whole = length / 64 * 64, left = length - whole;
    for (uint32_t i = 0; i < whole; i += 64)
        Md5Block(state, data + i);
    uint8_t block[64] = {};
    // From 56 remaining bytes upward, the data and its 0x80 marker fill one block, and the bit
    // count and tail go in an extra block. With 60 bytes left, the marker sits at byte 60.
    if (left >= 56) {
        std::memcpy(block, data + whole, left);
        block[left] = 0x80;
        Md5Block(state, block);
        std::memset(block, 0, sizeof block);
        Write32(block, bits);
        Write32(block + 60, bitsTail);
    } else {
        // Otherwise a single block carries the bit count first, then the data, then the marker.
        // For 100 hashed bytes, 36 are left; the count 800 goes at byte 0, the data at bytes 4 to
        // 39, 0x80 at 40, and (800 >> 2) | 1 = 201 at byte 60.
        Write32(block, bits);
        std::memcpy(block + 4, data + whole, left);
        block[4 + left] = 0x80;
        Write32(block + 60, bitsTail);
    }
    Md5Block(state, block);
    std::memcpy(checksum, state, 16);
    return true;
}

const char *Graphics_D3D11_Dxbc_Check(const void *code, size_t size)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(code);
    if (code == nullptr || size < 32 || std::memcmp(bytes, "DXBC", 4) != 0)
        return "not a shader container";
    // The stored size must equal the given length exactly, so trailing bytes are rejected as well.
    if (Read32(bytes + 24) != size)
        return "the container's size is not its length";
    const uint32_t count = Read32(bytes + 28);
    // Each table entry takes 4 bytes after the 32-byte header; a 64-byte container can list at
    // most 8 chunks.
    if (count > (size - 32) / 4)
        return "the chunk table runs past the end";
    bool shader = false;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t offset = Read32(bytes + 32 + 4 * i);
        // A chunk must start after the table, leave room for its 8-byte header, and have a length
        // that ends inside the container.
        if (offset < 32 + 4 * count || offset > size - 8 || Read32(bytes + offset + 4) > size - 8 - offset)
            return "a chunk lies outside the container";
        shader = shader || std::memcmp(bytes + offset, "SHDR", 4) == 0 || std::memcmp(bytes + offset, "SHEX", 4) == 0;
    }
    if (!shader)
        return "no shader chunk";
    uint32_t sum[4];
    Graphics_D3D11_Dxbc_Checksum(code, size, sum);
    // The stored checksum is the 16 bytes right after the "DXBC" tag, which is why hashing starts
    // at byte 20.
    if (std::memcmp(sum, bytes + 4, 16) != 0)
        return "the checksum does not match";
    // A message whose first character is zero means the container passed; every other result is a
    // reason for rejecting it.
    return "";
}

const char *Graphics_D3D11_Dxbc_CheckInputLayout(const void *code, size_t size,
                                                 const D3D11_INPUT_ELEMENT_DESC *elements, int count)
{
    const char *whole = Graphics_D3D11_Dxbc_Check(code, size);
    if (*whole != 0)
        return whole;
    uint32_t chunkSize = 0;
    const uint8_t *chunk = FindChunk(static_cast<const uint8_t *>(code), &chunkSize, "ISGN");
    SIGNATURE_ELEMENT inputs[32];
    const int inputCount = ReadSignature(chunk, chunkSize, inputs, 32);
    if (inputCount < 0)
        return "no readable input signature";
    for (int i = 0; i < inputCount; i++) {
        // Inputs with a nonzero system value are not matched against the layout.
        if (inputs[i].SystemValue != 0)
            continue;
        int found = -1;
        // The first layout element with the same semantic name and index is used. Layout elements
        // that the shader does not read are not checked.
        for (int j = 0; j < count && found < 0; j++)
            if (SameSemantic(inputs[i].Name, elements[j].SemanticName) && inputs[i].Index == elements[j].SemanticIndex)
                found = j;
        if (found < 0)
            return "the layout lacks an input of the shader";
        if (FormatComponentType(elements[found].Format) != inputs[i].ComponentType)
            return "an element's format does not feed its input's type";
    }
    return "";
}

const char *Graphics_D3D11_Dxbc_CheckLinkage(const void *vertexCode, size_t vertexSize, const void *pixelCode,
                                             size_t pixelSize)
{
    // The vertex shader is checked first, so its message is reported when both containers are
    // damaged.
    const char *whole = Graphics_D3D11_Dxbc_Check(vertexCode, vertexSize);
    if (*whole == 0)
        whole = Graphics_D3D11_Dxbc_Check(pixelCode, pixelSize);
    if (*whole != 0)
        return whole;
    uint32_t outSize = 0, inSize = 0;
    const uint8_t *outChunk = FindChunk(static_cast<const uint8_t *>(vertexCode), &outSize, "OSGN");
    const uint8_t *inChunk = FindChunk(static_cast<const uint8_t *>(pixelCode), &inSize, "ISGN");
    SIGNATURE_ELEMENT outputs[32], inputs[32];
    const int outputCount = ReadSignature(outChunk, outSize, outputs, 32);
    const int inputCount = ReadSignature(inChunk, inSize, inputs, 32);
    if (outputCount < 0 || inputCount < 0)
        return "no readable signature";
    for (int i = 0; i < inputCount; i++) {
        bool found = false;
        // The input's mask must be a subset of the output's: xy (0x3) read from a 0xF output
        // passes, while 0x7 read from a 0x3 output fails. Outputs that the pixel shader does not
        // read are allowed.
        for (int j = 0; j < outputCount && !found; j++)
            found = SameSemantic(inputs[i].Name, outputs[j].Name) && inputs[i].Index == outputs[j].Index &&
                    inputs[i].Register == outputs[j].Register && (inputs[i].Mask & ~outputs[j].Mask) == 0;
        if (!found)
            return "a pixel shader input is not the vertex shader's output in the same register";
    }
    return "";
}

}  // namespace Nimbal
