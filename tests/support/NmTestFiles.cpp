/*
 * Test file helpers on the Win32 API. Writing creates each parent folder on the way, reads return
 * the whole file, removal recurses through folders, and HostPath maps host paths onto Wine's drive
 * Z:. Failed writes and short reads are reported through GoogleTest non-fatal checks, so the test
 * carries on.
 */
#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <random>

namespace NimbalTest {

void RemoveTestTree(const std::wstring &path)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            // Subfolders are emptied first because RemoveDirectoryW removes only empty folders;
            // errors are ignored, so a missing path does nothing.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTestTree(path + L"\\" + name);
            else
                DeleteFileW((path + L"\\" + name).c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

std::wstring HostPath(const std::string &path)
{
    // For example, /tmp/b becomes Z:\tmp\b, while a relative path gets no drive; each char is
    // widened on its own.
    std::wstring out = !path.empty() && path[0] == '/' ? L"Z:" : L"";
    for (const char c : path)
        out.push_back(c == '/' ? L'\\' : wchar_t(c));
    return out;
}

void WriteTestFile(const std::wstring &path, const void *data, size_t size)
{
    // Each backslash after the first character ends a parent folder to create. For a\b\c.bin this
    // tries a and then a\b; folders that already exist just make the call fail.
    for (size_t i = 0; (i = path.find(L'\\', i + 1)) != std::wstring::npos;)
        CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    // CREATE_ALWAYS truncates an existing file.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot write a test file";
        return;
    }
    DWORD put = 0;
    const BOOL written = WriteFile(h, data, DWORD(size), &put, nullptr);
    CloseHandle(h);
    EXPECT_TRUE(written && put == size) << "short write of a test file";
}

void WriteTestFile(const std::wstring &path, const std::vector<uint8_t> &data)
{
    WriteTestFile(path, data.data(), data.size());
}

void WriteTestFile(const std::wstring &path, const std::string &data)
{
    WriteTestFile(path, data.data(), data.size());
}

std::string ReadTestFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::vector<uint8_t>> ReadTestFileW(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<uint8_t> data(GetFileSize(h, nullptr));
    DWORD got = 0;
    // An empty file skips ReadFile and counts as read with got equal to 0.
    const BOOL read = data.empty() || ReadFile(h, data.data(), DWORD(data.size()), &got, nullptr);
    CloseHandle(h);
    EXPECT_TRUE(read && got == data.size()) << "short read of a test file";
    return data;
}

std::vector<std::wstring> TestFilesMatching(const std::wstring &pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, uint8_t first, unsigned count)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto &x : b)
        x = uint8_t(first + rng() % count);
    return b;
}

}  // namespace NimbalTest
