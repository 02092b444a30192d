// Build-time tool: packs a folder into a resource archive, embeds a file in the program as
// base64 text of its LZ coding, or LZ-codes one file. Runs under Wine; Unix paths given by the
// build are mapped to Z:.
//
// Usage: NmArchivePack pack OUTPUT FOLDER [--key KEY | --no-key] [--huffman[=KIB]] [--no-lz] [--reproducible]
//        NmArchivePack embed OUTPUT.cpp INPUT SYMBOL
//        NmArchivePack lz OUTPUT INPUT      (the LZ coding of one file, as font files hold theirs)
//
// --no-lz stores members without LZ coding: quicker for files that are compressed already.
// --reproducible stores no file times and only the plain attributes, so that the same files
// always make the same archive, byte for byte.
#include "NmArchivePackLib.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

int Fail(const std::string &message)
{
    std::fprintf(stderr, "NmArchivePack: %s\n", message.c_str());
    return 1;
}

std::wstring WindowsPath(std::wstring path)
{
    if (!path.empty() && path[0] == L'/')
        path = L"Z:" + path;
    for (wchar_t &c : path)
        if (c == L'/')
            c = L'\\';
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

std::string Narrow(const std::wstring &text)
{
    std::string s;
    for (wchar_t c : text)
        s.push_back(c < 0x80 ? char(c) : '?');
    return s;
}

bool WriteWholeFile(const std::wstring &path, const void *data, size_t size)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    bool ok = true;
    while (ok && size > 0) {
        DWORD chunk = DWORD(size > (1u << 30) ? (1u << 30) : size), written = 0;
        ok = WriteFile(h, p, chunk, &written, nullptr) && written == chunk;
        p += written;
        size -= written;
    }
    return CloseHandle(h) && ok;
}

bool ReadWholeFile(const std::wstring &path, std::vector<uint8_t> &data)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    DWORD got = 0;
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (1ll << 31);
    if (ok) {
        data.resize(size_t(size.QuadPart));
        ok = data.empty() || (ReadFile(h, data.data(), DWORD(data.size()), &got, nullptr) && got == data.size());
    }
    CloseHandle(h);
    return ok;
}

// Drops what the disk adds to the files' contents: times, and attributes such as read-only.
void ForgetFileTimes(ArchivePackNode &node)
{
    node.CreationTime = node.LastAccessTime = node.LastWriteTime = 0;
    node.Attributes = 0;
    for (ArchivePackNode &child : node.Children)
        ForgetFileTimes(child);
}

int Pack(const std::vector<std::wstring> &args)
{
    if (args.size() < 4)
        return Fail("usage: NmArchivePack pack OUTPUT FOLDER [--key KEY | --no-key] [--huffman[=KIB]] [--no-lz] "
                    "[--reproducible]");
    ArchivePackOptions options;
    bool reproducible = false;
    for (size_t i = 4; i < args.size(); i++) {
        const std::wstring &a = args[i];
        if (a == L"--no-key") {
            options.NoKey = true;
        } else if (a == L"--key" && i + 1 < args.size()) {
            options.KeyString = Narrow(args[++i]);
        } else if (a == L"--no-lz") {
            options.UseLZ = false;
        } else if (a == L"--reproducible") {
            reproducible = true;
        } else if (a == L"--huffman") {
            options.Huffman = true;
        } else if (a.rfind(L"--huffman=", 0) == 0) {
            long kib = std::wcstol(a.c_str() + 10, nullptr, 10);
            if (kib < 1 || kib > 255)
                return Fail("--huffman= takes 1 to 255 (255: whole members)");
            options.Huffman = true;
            options.HuffmanKiB = uint8_t(kib);
        } else {
            return Fail("unknown argument " + Narrow(a));
        }
    }
    ArchivePackNode root;
    std::string error;
    std::vector<uint8_t> archive;
    if (!ArchivePack_ScanFolder(WindowsPath(args[3]), root, &error))
        return Fail(error);
    if (reproducible)
        ForgetFileTimes(root);
    if (!ArchivePack_Build(root, options, archive, &error))
        return Fail(error);
    if (!WriteWholeFile(WindowsPath(args[2]), archive.data(), archive.size()))
        return Fail("cannot write " + Narrow(args[2]));
    return 0;
}

int Embed(const std::vector<std::wstring> &args)
{
    if (args.size() != 5)
        return Fail("usage: NmArchivePack embed OUTPUT.cpp INPUT SYMBOL");
    std::vector<uint8_t> data;
    if (!ReadWholeFile(WindowsPath(args[3]), data))
        return Fail("cannot read " + Narrow(args[3]));
    std::string source = ArchivePack_MakeEmbedSource(data.data(), data.size(), Narrow(args[4]));
    if (!WriteWholeFile(WindowsPath(args[2]), source.data(), source.size()))
        return Fail("cannot write " + Narrow(args[2]));
    return 0;
}

int CodeLz(const std::vector<std::wstring> &args)
{
    if (args.size() != 4)
        return Fail("usage: NmArchivePack lz OUTPUT INPUT");
    std::vector<uint8_t> data;
    if (!ReadWholeFile(WindowsPath(args[3]), data))
        return Fail("cannot read " + Narrow(args[3]));
    const std::vector<uint8_t> coded = ArchivePack_EncodeLZ(data.data(), data.size());
    if (!WriteWholeFile(WindowsPath(args[2]), coded.data(), coded.size()))
        return Fail("cannot write " + Narrow(args[2]));
    return 0;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return Fail("cannot read the command line");
    std::vector<std::wstring> args(argv, argv + argc);
    LocalFree(argv);
    if (args.size() >= 2 && args[1] == L"pack")
        return Pack(args);
    if (args.size() >= 2 && args[1] == L"embed")
        return Embed(args);
    if (args.size() >= 2 && args[1] == L"lz")
        return CodeLz(args);
    return Fail("usage: NmArchivePack pack|embed|lz ...");
}
