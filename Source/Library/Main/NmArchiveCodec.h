// Archive codecs: CRC-32, key derivation and scrambling, and the LZ, Huffman and base64
// decoders. The decoders work on whole buffers and allocate nothing.
#pragma once

#include <cstdint>

namespace Nimbal {

// The 7-byte key made from a key string; data byte i is combined with byte (position + i) % 7.
struct ARCHIVE_KEY {
    uint8_t Bytes[7];
};

// Length of the built-in default key string (it stands in for a missing or short key string).
constexpr int ARCHIVE_DEFAULT_KEY_LENGTH = 8;

// The built-in default key string: eight upper-case ASCII letters, "NMARCHIV" unless changed.
const char *Archive_GetDefaultKeyString();
// Changes the default key string; anything but eight upper-case ASCII letters is refused (-1).
int Archive_SetDefaultKeyString(const char *keyString);

uint32_t Archive_Crc32(const void *data, uint64_t length);

// Continues a CRC-32 over more bytes (crc is the value returned by a previous call, 0 at first).
uint32_t Archive_Crc32Update(uint32_t crc, const void *data, uint64_t length);

void Archive_XorKey(void *data, uint64_t length, uint64_t keyPosition, const ARCHIVE_KEY *key);

// length 0: measure up to the first zero byte.
void Archive_MakeKey(const void *keyString, uint64_t length, ARCHIVE_KEY *key);

// Every decoder returns the decoded size from the stream's header; with an output buffer (which
// must hold that many bytes) it also decodes. -1 when the stream is damaged: it is shorter than
// its header, claims more than srcSize holds, states a decoded size that its coded length cannot
// produce (so a caller may allocate what the size query returns), or decodes to other than its
// stated size. The default srcSize trusts the stream's own header, which is right only for the
// program's own data.
int64_t Archive_DecodeLZ(const void *src, void *dest, uint64_t srcSize = UINT64_MAX);
int64_t Archive_DecodeHuffman(const void *src, void *dest, uint64_t srcSize = UINT64_MAX);
// Decodes an LZ stream of srcSize bytes that lies in the output buffer itself, inputOffset bytes
// in (a member read into the end of its own buffer): the buffer holds the larger of the decoded
// size and inputOffset + srcSize. -2 when a write would reach input not read yet, before it
// does (the caller decodes from a copy instead); else as Archive_DecodeLZ.
int64_t Archive_DecodeLZInPlace(void *buffer, uint64_t inputOffset, uint64_t srcSize);
// The most bytes an LZ stream of that many coded bytes (its header included) can decode to.
uint64_t Archive_LzMostDecoded(uint64_t codedSize);

// Base64 text with the 6-character length prefix, zero-terminated. dest may be the text itself.
// -1 when the prefix asks for more characters than the text has.
int64_t Archive_DecodeBase64(const char *text, void *dest);

// Huffman tree shared by the decoder and the project's encoder, which must build the same one.
struct ARCHIVE_HUFFMAN_TREE {
    uint32_t Weight[511];
    int16_t Parent[511];     // -1 for the root
    int16_t Child[511][2];   // children of nodes 256..510
};
void Archive_BuildHuffmanTree(const uint16_t weights[256], ARCHIVE_HUFFMAN_TREE *tree);

}  // namespace Nimbal
