// Encoders and the archive builder. The layout written here is the one the engine's reader
// expects: a 64-byte header, the member data, then the head (name, file and directory tables).
#include "NmArchivePackLib.h"

#include "NmArchiveCodec.h"
#include "NmArchive_.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace Nimbal {

namespace {

constexpr uint64_t NoCoding = ~uint64_t(0);
constexpr uint32_t AttrDirectory = 0x10;
constexpr uint32_t AttrArchive = 0x20;
constexpr size_t LzMaxLength = 8195;
constexpr size_t LzMaxDistance = size_t(1) << 24;
constexpr uint8_t HuffmanWhole = 255;
constexpr size_t MemberKeyStringMax = 2040;
constexpr size_t KeyStringMax = 63;
// The reader compares names through a 1,024-byte record that holds the search name with its zero
// padding, at least one byte: a longer name could be listed but never opened, and the reader
// refuses the archive that holds one.
constexpr size_t NameBytesMax = sizeof(ARCHIVE_SEARCH_NAME::Text) - 1;

void PutU16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void PutU64(std::vector<uint8_t> &out, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}
void SetU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}
void SetU64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = uint8_t(v >> (8 * i));
}

int BitWidth(uint64_t v)
{
    int n = 1;
    while (n < 64 && (v >> n) != 0)
        n++;
    return n;
}

// MSB-first bit writer for the Huffman header.
struct BitWriterMsb {
    std::vector<uint8_t> Bytes;
    uint64_t BitCount = 0;
    void Put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; i--) {
            if ((BitCount & 7) == 0)
                Bytes.push_back(0);
            if ((value >> i) & 1)
                Bytes.back() |= uint8_t(0x80 >> (BitCount & 7));
            BitCount++;
        }
    }
};

// The search name of the archive's name records: ASCII a-z capitalised (UTF-8 bytes below 0x80 are
// always whole characters, so a byte-wise pass is exact).
std::string SearchName(const std::string &name)
{
    std::string s = name;
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

struct PackFileRecord {
    const ArchivePackNode *Node;
    uint64_t NameOffset;
    uint64_t DataOffset;
    uint64_t LzSize = NoCoding;
    uint64_t HuffmanSize = NoCoding;
    int HoldingDir;  // directory index holding this entry; -1 for the root's own record
};

struct PackDirRecord {
    uint64_t OwnFile;
    int64_t Parent;
    uint64_t Count = 0;
    uint64_t First = 0;
    std::string SearchName;
    std::string Path;  // for messages: the folder's path in the archive, ending in a slash
};

uint64_t AddName(std::vector<uint8_t> &table, const std::string &name)
{
    uint64_t offset = table.size();
    std::string search = SearchName(name);
    size_t padded = (search.size() / 4 + 1) * 4;
    uint16_t check = 0;
    for (unsigned char c : search)
        check = uint16_t(check + c);
    PutU16(table, uint16_t(padded / 4));
    PutU16(table, check);
    table.insert(table.end(), search.begin(), search.end());
    table.insert(table.end(), padded - search.size(), 0);
    table.insert(table.end(), name.begin(), name.end());
    table.push_back(0);
    return offset;
}

// Stored form of one member: P = LZ or plain, then whole or partial Huffman coding.
std::vector<uint8_t> EncodeMember(const std::vector<uint8_t> &data, const ArchivePackOptions &options,
                                  PackFileRecord &rec)
{
    if (data.empty())
        return {};
    std::vector<uint8_t> p = data;
    if (options.UseLZ) {
        std::vector<uint8_t> lz = ArchivePack_EncodeLZ(data.data(), data.size());
        if (lz.size() < data.size()) {
            p = std::move(lz);
            rec.LzSize = p.size();
        }
    }
    if (!options.Huffman)
        return p;
    const size_t part = size_t(options.HuffmanKiB) * 1024;
    if (options.HuffmanKiB == HuffmanWhole || p.size() <= 2 * part) {
        std::vector<uint8_t> h = ArchivePack_EncodeHuffman(p.data(), p.size());
        if (h.size() < p.size()) {
            rec.HuffmanSize = h.size();
            return h;
        }
        return p;
    }
    std::vector<uint8_t> ends(p.begin(), p.begin() + part);
    ends.insert(ends.end(), p.end() - part, p.end());
    std::vector<uint8_t> h = ArchivePack_EncodeHuffman(ends.data(), ends.size());
    if (h.size() >= ends.size())
        return p;
    rec.HuffmanSize = h.size();
    h.insert(h.end(), p.begin() + part, p.end() - part);
    return h;
}

bool Fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return false;
}

std::string ToUtf8(const wchar_t *text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
    s.resize(size_t(n - 1));
    return s;
}

uint64_t FileTime64(const FILETIME &t)
{
    return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

bool ReadWholeFile(const std::wstring &path, std::vector<uint8_t> &data)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(h, &size) != 0;
    if (ok) {
        data.resize(size_t(size.QuadPart));
        size_t done = 0;
        while (ok && done < data.size()) {
            DWORD chunk = DWORD(std::min<size_t>(data.size() - done, 1u << 30)), got = 0;
            ok = ReadFile(h, data.data() + done, chunk, &got, nullptr) && got == chunk;
            done += got;
        }
    }
    CloseHandle(h);
    return ok;
}

}  // namespace

// ---- LZ ------------------------------------------------------------------------------------

std::vector<uint8_t> ArchivePack_EncodeLZ(const uint8_t *data, size_t size)
{
    size_t counts[256] = {};
    for (size_t i = 0; i < size; i++)
        counts[data[i]]++;
    const uint8_t escape = uint8_t(std::min_element(counts, counts + 256) - counts);

    std::vector<uint8_t> out(9);
    out.reserve(size + size / 8 + 16);
    out[8] = escape;

    // Hash buckets of the 8 latest positions per 4-byte prefix (the shortest match the format
    // has), each kept with its 4 bytes: a lookup touches one cache line, which keeps large
    // incompressible members fast. The 16 MiB table is made once per thread and only the
    // buckets a member used are emptied after it: filling fresh pages for every member cost
    // more than compressing a small one.
    constexpr int hashBits = 18, ways = 8;
    constexpr uint32_t empty = 0xFFFFFFFFu;
    struct Slot {
        uint32_t Pos;
        uint32_t Prefix;
    };
    struct Table {
        std::vector<Slot> Buckets = std::vector<Slot>((size_t(1) << hashBits) * ways, Slot{empty, 0});
        std::vector<uint8_t> NextWay = std::vector<uint8_t>(size_t(1) << hashBits, 0);
        std::vector<uint32_t> Used;
    };
    static thread_local Table table;
    // Empties what this member used on every way out, so the next one finds the table fresh.
    struct Reset {
        Table &T;
        ~Reset()
        {
            for (uint32_t h : T.Used) {
                std::fill_n(&T.Buckets[size_t(h) * ways], ways, Slot{empty, 0});
                T.NextWay[h] = 0;
            }
            T.Used.clear();
        }
    } reset{table};
    std::vector<Slot> &buckets = table.Buckets;
    std::vector<uint8_t> &nextWay = table.NextWay;
    auto prefixAt = [&](size_t pos) {
        uint32_t v;
        std::memcpy(&v, data + pos, 4);
        return v;
    };
    auto hashOf = [](uint32_t v) { return (v * 2654435761u) >> (32 - hashBits); };
    auto insert = [&](size_t pos) {
        if (pos + 4 > size)
            return;
        uint32_t v = prefixAt(pos), h = hashOf(v);
        if (nextWay[h] == 0)
            table.Used.push_back(h);
        buckets[size_t(h) * ways + (nextWay[h]++ & (ways - 1))] = {uint32_t(pos), v};
    };
    auto longest = [&](size_t pos, size_t &bestDistance) -> size_t {
        if (pos + 4 > size)
            return 0;
        uint32_t v = prefixAt(pos);
        const Slot *slots = &buckets[size_t(hashOf(v)) * ways];
        size_t best = 0, maxLength = std::min(LzMaxLength, size - pos);
        for (int w = 0; w < ways; w++) {
            if (slots[w].Pos == empty || slots[w].Prefix != v || slots[w].Pos >= pos)
                continue;
            size_t cand = slots[w].Pos, distance = pos - cand;
            if (distance > LzMaxDistance)
                continue;
            size_t len = 4;
            while (len < maxLength && data[cand + len] == data[pos + len])
                len++;
            if (len > best || (len == best && distance < bestDistance)) {
                best = len;
                bestDistance = distance;
            }
        }
        return best;
    };
    auto matchCost = [](size_t length, size_t distance) -> size_t {
        size_t d = distance - 1;
        return 2 + (length - 4 >= 32 ? 1 : 0) + (d < 0x100 ? 1 : d < 0x10000 ? 2 : 3);
    };
    auto literal = [&](uint8_t b) {
        out.push_back(b);
        if (b == escape)
            out.push_back(b);
    };

    size_t pos = 0;
    while (pos < size) {
        size_t distance = 0;
        size_t length = longest(pos, distance);
        if (length >= 4 && matchCost(length, distance) < length) {
            // One step of lazy matching: a clearly longer match one byte on wins.
            size_t nextDistance = 0;
            insert(pos);
            size_t next = longest(pos + 1, nextDistance);
            if (next > length + 1) {
                literal(data[pos]);
                pos++;
                continue;
            }
            size_t field = length - 4, d = distance - 1;
            unsigned distBytes = d < 0x100 ? 1 : d < 0x10000 ? 2 : 3;
            unsigned c = unsigned(field & 31) << 3 | (field >= 32 ? 4u : 0u) | (distBytes - 1);
            out.push_back(escape);
            out.push_back(uint8_t(c >= escape ? c + 1 : c));
            if (field >= 32)
                out.push_back(uint8_t(field >> 5));
            for (unsigned i = 0; i < distBytes; i++)
                out.push_back(uint8_t(d >> (8 * i)));
            for (size_t i = 1; i < length; i++)
                insert(pos + i);
            pos += length;
        } else {
            insert(pos);
            literal(data[pos]);
            pos++;
        }
    }
    SetU32(out.data(), uint32_t(size));
    SetU32(out.data() + 4, uint32_t(out.size()));
    return out;
}

// ---- Huffman -------------------------------------------------------------------------------

std::vector<uint8_t> ArchivePack_EncodeHuffman(const uint8_t *data, size_t size)
{
    uint64_t counts[256] = {};
    for (size_t i = 0; i < size; i++)
        counts[data[i]]++;
    uint64_t most = *std::max_element(counts, counts + 256);
    uint16_t weights[256];
    for (int i = 0; i < 256; i++) {
        uint64_t w = counts[i];
        if (most > 0xFFFF && w)
            w = std::max<uint64_t>(1, w * 0xFFFF / most);
        weights[i] = uint16_t(w);
    }

    ARCHIVE_HUFFMAN_TREE tree;
    Archive_BuildHuffmanTree(weights, &tree);
    std::vector<uint8_t> codes[256];  // bits from the root down
    for (int v = 0; v < 256; v++) {
        for (int node = v; tree.Parent[node] != -1; node = tree.Parent[node]) {
            int parent = tree.Parent[node];
            codes[v].push_back(tree.Child[parent][1] == node ? 1 : 0);
        }
        std::reverse(codes[v].begin(), codes[v].end());
    }

    BitWriterMsb weightBits;
    for (int i = 0; i < 256; i++) {
        int delta = i == 0 ? weights[0] : int(weights[i]) - int(weights[i - 1]);
        uint32_t magnitude = uint32_t(delta < 0 ? -delta : delta);
        int widthCode = 0;
        while (widthCode < 7 && magnitude >= (uint32_t(1) << (2 * (widthCode + 1))))
            widthCode++;
        weightBits.Put(uint64_t(widthCode), 3);
        weightBits.Put(delta < 0 ? 1 : 0, 1);
        weightBits.Put(magnitude, 2 * (widthCode + 1));
    }
    uint64_t symbolBits = 0;
    for (int v = 0; v < 256; v++)
        symbolBits += counts[v] * codes[v].size();

    // The coded size (the whole stream in bytes) is written in a field whose width depends on it.
    const int sizeBits = BitWidth(size);
    int codedBits = 1;
    uint64_t total = 0;
    for (;;) {
        uint64_t headerBits = 6 + uint64_t(sizeBits) + 6 + uint64_t(codedBits) + weightBits.BitCount;
        total = (headerBits + 7) / 8 + (symbolBits + 7) / 8;
        if (BitWidth(total) <= codedBits)
            break;
        codedBits = BitWidth(total);
    }

    BitWriterMsb header;
    header.Put(uint64_t(sizeBits - 1), 6);
    header.Put(size, sizeBits);
    header.Put(uint64_t(codedBits - 1), 6);
    header.Put(total, codedBits);
    std::vector<uint8_t> out = header.Bytes;
    uint64_t bitCount = header.BitCount;
    for (uint64_t i = 0; i < weightBits.BitCount; i++) {
        if ((bitCount & 7) == 0)
            out.push_back(0);
        if ((weightBits.Bytes[i >> 3] >> (7 - (i & 7))) & 1)
            out.back() |= uint8_t(0x80 >> (bitCount & 7));
        bitCount++;
    }

    // Symbols start at a byte boundary and fill each byte from its lowest bit up.
    size_t start = out.size();
    out.resize(start + size_t((symbolBits + 7) / 8), 0);
    uint64_t bit = 0;
    for (size_t i = 0; i < size; i++) {
        for (uint8_t b : codes[data[i]]) {
            if (b)
                out[start + size_t(bit >> 3)] |= uint8_t(1u << (bit & 7));
            bit++;
        }
    }
    return out;
}

// ---- Base64 --------------------------------------------------------------------------------

std::string ArchivePack_EncodeBase64(const uint8_t *data, size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(6 + (size + 2) / 3 * 4);
    auto group = [&](const uint8_t *p, size_t n) {
        uint32_t v = uint32_t(p[0]) << 16 | (n > 1 ? uint32_t(p[1]) << 8 : 0) | (n > 2 ? p[2] : 0);
        for (size_t i = 0; i <= n; i++)
            text.push_back(alphabet[(v >> (18 - 6 * i)) & 63]);
    };
    uint8_t length[4];
    SetU32(length, uint32_t(size));
    group(length, 3);
    group(length + 3, 1);
    size_t i = 0;
    for (; i + 3 <= size; i += 3)
        group(data + i, 3);
    if (i < size)
        group(data + i, size - i);
    return text;
}

// ---- Archive builder -----------------------------------------------------------------------

bool ArchivePack_Build(const ArchivePackNode &root, const ArchivePackOptions &options,
                       std::vector<uint8_t> &archive, std::string *error)
{
    std::string keyString = options.KeyString.empty() ? Archive_GetDefaultKeyString() : options.KeyString;
    if (keyString.size() > KeyStringMax)
        keyString.resize(KeyStringMax);

    std::vector<uint8_t> names;
    std::vector<PackFileRecord> files;
    std::vector<PackDirRecord> dirs;

    files.push_back({&root, AddName(names, ""), 0, NoCoding, NoCoding, -1});
    dirs.push_back({0, -1, 0, 0, "", ""});
    std::deque<std::pair<const ArchivePackNode *, int>> queue{{&root, 0}};
    while (!queue.empty()) {
        auto [node, dirIndex] = queue.front();
        queue.pop_front();
        std::vector<const ArchivePackNode *> children;
        for (const ArchivePackNode &child : node->Children)
            children.push_back(&child);
        std::sort(children.begin(), children.end(),
                  [](const ArchivePackNode *a, const ArchivePackNode *b) { return a->Name < b->Name; });
        dirs[size_t(dirIndex)].First = files.size() * 72;
        dirs[size_t(dirIndex)].Count = children.size();
        size_t firstIndex = files.size();
        const std::string folder = dirs[size_t(dirIndex)].Path;  // a copy: the folders grow below
        for (const ArchivePackNode *child : children) {
            if (child->Name.empty() || child->Name.find_first_of("\\/") != std::string::npos)
                return Fail(error, "bad member name \"" + folder + child->Name + "\"");
            if (child->Name.size() > NameBytesMax)
                return Fail(error, "member name of " + std::to_string(child->Name.size()) + " bytes, longer than the " +
                                       std::to_string(NameBytesMax) + " an archive holds: " + folder + child->Name);
            files.push_back({child, AddName(names, child->Name), 0, NoCoding, NoCoding, dirIndex});
        }
        for (size_t i = 0; i < children.size(); i++) {
            if (!children[i]->IsDirectory)
                continue;
            int sub = int(dirs.size());
            dirs.push_back({(firstIndex + i) * 72, int64_t(dirIndex) * 32, 0, 0, SearchName(children[i]->Name),
                            folder + children[i]->Name + "/"});
            files[firstIndex + i].DataOffset = uint64_t(sub) * 32;
            queue.push_back({children[i], sub});
        }
    }

    std::vector<uint8_t> data;
    for (PackFileRecord &rec : files) {
        if (rec.HoldingDir < 0 || rec.Node->IsDirectory)
            continue;
        if (rec.Node->Data.size() > 0xFFFFFFFFu)
            return Fail(error, "member larger than 4 GiB: " + rec.Node->Name);
        std::vector<uint8_t> stored = EncodeMember(rec.Node->Data, options, rec);
        if (!options.NoKey && !stored.empty()) {
            // Member key string: archive key, then the member's and its folders' search names.
            std::string memberKey = keyString + SearchName(rec.Node->Name);
            for (int d = rec.HoldingDir; d > 0; d = int(dirs[size_t(d)].Parent / 32))
                memberKey += dirs[size_t(d)].SearchName;
            if (memberKey.size() > MemberKeyStringMax)
                memberKey.resize(MemberKeyStringMax);
            ARCHIVE_KEY key;
            Archive_MakeKey(memberKey.data(), memberKey.size(), &key);
            Archive_XorKey(stored.data(), stored.size(), rec.Node->Data.size(), &key);
        }
        rec.DataOffset = data.size();
        data.insert(data.end(), stored.begin(), stored.end());
    }

    std::vector<uint8_t> head = names;
    const uint64_t fileTableOffset = head.size();
    for (const PackFileRecord &rec : files) {
        const ArchivePackNode &n = *rec.Node;
        uint32_t attributes = n.Attributes ? n.Attributes : (n.IsDirectory ? AttrDirectory : AttrArchive);
        if (n.IsDirectory)
            attributes |= AttrDirectory;
        else
            attributes &= ~AttrDirectory;
        PutU64(head, rec.NameOffset);
        PutU64(head, attributes);
        PutU64(head, n.CreationTime);
        PutU64(head, n.LastAccessTime);
        PutU64(head, n.LastWriteTime);
        PutU64(head, rec.DataOffset);
        PutU64(head, n.IsDirectory ? 0 : n.Data.size());
        PutU64(head, rec.LzSize);
        PutU64(head, rec.HuffmanSize);
    }
    const uint64_t dirTableOffset = head.size();
    for (const PackDirRecord &d : dirs) {
        PutU64(head, d.OwnFile);
        PutU64(head, uint64_t(d.Parent));
        PutU64(head, d.Count);
        PutU64(head, d.First);
    }
    if (head.size() > 0xFFFFFFFFu)
        return Fail(error, "too many members for one archive");

    std::vector<uint8_t> storedHead = head;
    if (!options.HeadPlain) {
        std::vector<uint8_t> lz = ArchivePack_EncodeLZ(head.data(), head.size());
        storedHead = ArchivePack_EncodeHuffman(lz.data(), lz.size());
    }
    if (!options.NoKey) {
        ARCHIVE_KEY key;
        Archive_MakeKey(keyString.data(), keyString.size(), &key);
        Archive_XorKey(storedHead.data(), storedHead.size(), 0, &key);
    }

    archive.assign(64, 0);
    archive[0] = 'N';
    archive[1] = 'M';
    archive[2] = 8;
    SetU32(&archive[4], uint32_t(head.size()));
    SetU64(&archive[8], 64);
    SetU64(&archive[16], 64 + data.size());
    SetU64(&archive[24], fileTableOffset);
    SetU64(&archive[32], dirTableOffset);
    SetU32(&archive[40], 65001);
    SetU32(&archive[44], (options.NoKey ? 1u : 0u) | (options.HeadPlain ? 2u : 0u));
    archive[48] = options.Huffman ? options.HuffmanKiB : 0;
    archive.insert(archive.end(), data.begin(), data.end());
    archive.insert(archive.end(), storedHead.begin(), storedHead.end());
    return true;
}

bool ArchivePack_ScanFolder(const std::wstring &folder, ArchivePackNode &root, std::string *error)
{
    root.IsDirectory = true;
    WIN32_FIND_DATAW find;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &find);
    if (h == INVALID_HANDLE_VALUE)
        return Fail(error, "cannot list folder " + ToUtf8(folder.c_str()));
    bool ok = true;
    do {
        if (!std::wcscmp(find.cFileName, L".") || !std::wcscmp(find.cFileName, L".."))
            continue;
        ArchivePackNode node;
        node.Name = ToUtf8(find.cFileName);
        node.Attributes = find.dwFileAttributes;
        node.IsDirectory = (find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        node.CreationTime = FileTime64(find.ftCreationTime);
        node.LastAccessTime = FileTime64(find.ftLastAccessTime);
        node.LastWriteTime = FileTime64(find.ftLastWriteTime);
        std::wstring path = folder + L"\\" + find.cFileName;
        if (node.IsDirectory)
            ok = ArchivePack_ScanFolder(path, node, error);
        else if (!ReadWholeFile(path, node.Data))
            ok = Fail(error, "cannot read " + ToUtf8(path.c_str()));
        root.Children.push_back(std::move(node));
    } while (ok && FindNextFileW(h, &find));
    FindClose(h);
    return ok;
}

std::string ArchivePack_MakeEmbedSource(const uint8_t *data, size_t size, const std::string &symbol)
{
    std::vector<uint8_t> lz = ArchivePack_EncodeLZ(data, size);
    std::string text = ArchivePack_EncodeBase64(lz.data(), lz.size());
    std::string source = "// Generated by NmArchivePack: base64 text of LZ-coded data. Do not edit.\n"
                         "namespace Nimbal {\nextern char " + symbol + "[];\nchar " + symbol + "[] =\n";
    for (size_t i = 0; i < text.size(); i += 100)
        source += "    \"" + text.substr(i, 100) + "\"\n";
    if (text.empty())
        source += "    \"\"\n";
    source += ";\n}  // namespace Nimbal\n";
    return source;
}

}  // namespace Nimbal
