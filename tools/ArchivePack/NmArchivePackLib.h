// The writer side of the engine's resource archives: LZ, Huffman and base64 encoders and the
// archive builder. Shared by the packing tool and the tests, which read the results back
// through the engine's own decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Nimbal {

// One file or folder to pack. Names are UTF-8; the archive stores them in code page 65001.
struct ArchivePackNode {
    std::string Name;
    bool IsDirectory = false;
    std::vector<uint8_t> Data;
    uint32_t Attributes = 0;  // 0: FILE_ATTRIBUTE_ARCHIVE for files, FILE_ATTRIBUTE_DIRECTORY for folders
    uint64_t CreationTime = 0, LastAccessTime = 0, LastWriteTime = 0;  // Windows file times
    std::vector<ArchivePackNode> Children;
};

struct ArchivePackOptions {
    std::string KeyString;    // empty: the engine's default key string
    bool NoKey = false;       // store nothing scrambled
    bool Huffman = false;     // Huffman-code members where that makes them smaller
    uint8_t HuffmanKiB = 255; // size of the coded head and tail of a member; 255 = whole members
    bool UseLZ = true;        // LZ-code members where that makes them smaller
    bool HeadPlain = false;   // store the head without LZ and Huffman coding
};

// LZ stream with its 9-byte header; the escape byte is the least frequent byte value.
std::vector<uint8_t> ArchivePack_EncodeLZ(const uint8_t *data, size_t size);
// Huffman stream whose tree is the engine's; leaf weights are the byte counts scaled to 16 bits.
std::vector<uint8_t> ArchivePack_EncodeHuffman(const uint8_t *data, size_t size);
// Base64 text with the 6-character length prefix that the engine's decoder reads.
std::string ArchivePack_EncodeBase64(const uint8_t *data, size_t size);

// Builds a whole archive of the root folder's children. false with a message on failure.
bool ArchivePack_Build(const ArchivePackNode &root, const ArchivePackOptions &options,
                       std::vector<uint8_t> &archive, std::string *error);

// Reads a folder tree from disk (names, data, attributes and times).
bool ArchivePack_ScanFolder(const std::wstring &folder, ArchivePackNode &root, std::string *error);

// Writes a .cpp that defines `char <symbol>[]` in namespace Nimbal: the base64 text of the LZ
// coding of the data. The array is writable so that it can be decoded in place.
std::string ArchivePack_MakeEmbedSource(const uint8_t *data, size_t size, const std::string &symbol);

}  // namespace Nimbal
