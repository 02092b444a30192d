// Path analysis: full paths built against a base directory, and file-name splitters.
// Backslash and slash both separate; a colon ends a drive.
#include "NmFile.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

// One name is at most 1,535 units; longer names are cut there rather than overrunning.
constexpr size_t NameUnits = 1535;
// Capacity of the path builder and of the narrow form's wide buffers: a built path keeps at most
// 4,095 units, and longer results are cut there.
constexpr size_t WorkUnits = 4096;

bool IsSep(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Copies count units and a terminator, bounded by the destination's size in bytes.
void CopyUnits(wchar_t *dest, size_t destBytes, const wchar_t *src, size_t count)
{
    size_t room = destBytes / sizeof(wchar_t);
    // With no room nothing is written, not even a terminator. Otherwise count is cut to room - 1,
    // so the terminator always fits.
    if (room == 0)
        return;
    if (count > room - 1)
        count = room - 1;
    for (size_t i = 0; i < count; i++)
        dest[i] = src[i];
    dest[count] = 0;
}

// Units that may form a drive name before ':' are ASCII letters, digits and any surrogate unit, so
// both "C:" and a longer run such as "dev0:" count as a drive prefix.
bool IsDriveChar(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           (c >= 0xD800 && c <= 0xDFFF);
}

// Accumulates the full path. Every Append stops at WorkUnits - 1 units and rewrites the
// terminator, so Text is always terminated.
struct PathBuilder {
    wchar_t Text[WorkUnits];
    size_t Length = 0;
    void Append(const wchar_t *s, size_t n)
    {
        for (size_t i = 0; i < n && Length + 1 < WorkUnits; i++)
            Text[Length++] = s[i];
        Text[Length] = 0;
    }
    bool EndsWithSep() const
    {
        return Length > 0 && IsSep(Text[Length - 1]);
    }
    // Steps back over the last name and the separator before it: "C:\a\b" becomes "C:\a", and
    // "C:\a" becomes "C:". When Text ends in a separator or ':', nothing is removed.
    void RemoveLastName()
    {
        size_t end = Length;
        while (end > 0 && !IsSep(Text[end - 1]) && Text[end - 1] != L':')
            end--;
        if (end == Length)
            return;  // a bare drive: nothing to step back over
        if (end > 0 && IsSep(Text[end - 1]))
            end--;
        Length = end;
        Text[Length] = 0;
    }
};

}  // namespace

int File_MakeFullPathW(const wchar_t *path, wchar_t *out, size_t outBytes, const wchar_t *baseDir)
{
    // Per-thread buffers, so threads never share the base or the result. A baseDir longer than the
    // buffer is cut by the bounded copy.
    static thread_local wchar_t base[1536];
    if (baseDir) {
        WideStrCopyBounded(base, sizeof base, baseDir);
    } else {
        base[0] = 0;
        File_GetCurrentDir(base, sizeof base);
    }
    // A null path yields the base directory itself.
    if (!path) {
        WideStrCopyBounded(out, outBytes, base);
        return 0;
    }
    static thread_local PathBuilder r;
    r.Length = 0;
    r.Text[0] = 0;
    const wchar_t *p = path;
    size_t run = 0;
    while (IsDriveChar(p[run]))
        run++;
    // Two leading separators are tested before a drive, so a UNC path always starts as two
    // backslashes.
    if (IsSep(p[0]) && IsSep(p[1])) {
        r.Append(L"\\\\", 2);
        p += 2;
    } else if (run > 0 && p[run] == L':') {
        r.Append(p, run + 1);
        p += run + 1;
        if (IsSep(*p))
            p++;
    } else if (IsSep(p[0])) {
        // A rooted path takes at most the first two units of the base, its drive: with base
        // "C:\work", "\tmp" becomes "C:\tmp".
        size_t n = 0;
        while (n < 2 && base[n])
            n++;
        r.Append(base, n);
        p++;
    } else {
        // A relative path starts from the whole base minus one trailing separator. With base
        // "C:\work\", "sub\..\x.txt" gives "C:\work", then "C:\work\sub", back to "C:\work", then
        // "C:\work\x.txt".
        size_t n = 0;
        while (base[n])
            n++;
        if (n > 0 && IsSep(base[n - 1]))
            n--;
        r.Append(base, n);
    }
    while (*p) {
        // Runs of separators collapse into one.
        if (IsSep(*p)) {
            p++;
            continue;
        }
        size_t n = 0;
        while (p[n] && !IsSep(p[n]))
            n++;
        // A name longer than NameUnits is cut there, but p still moves past the whole name.
        size_t kept = n > NameUnits ? NameUnits : n;
        // Only a name followed by a separator is checked for "." (dropped) and ".." (steps back).
        // The final name is appended as written.
        if (p[n]) {
            if (n == 1 && p[0] == L'.') {
            } else if (n == 2 && p[0] == L'.' && p[1] == L'.') {
                r.RemoveLastName();
            } else {
                // A separator is added unless the builder is empty or already ends in one, as it
                // does after the UNC prefix.
                if (r.Length > 0 && !r.EndsWithSep())
                    r.Append(L"\\", 1);
                r.Append(p, kept);
            }
        } else {
            if (r.Length > 0 && !r.EndsWithSep())
                r.Append(L"\\", 1);
            r.Append(p, kept);
        }
        p += n;
    }
    WideStrCopyBounded(out, outBytes, r.Text);
    return 0;
}

int File_MakeFullPath(const char *path, char *out, size_t outBytes, const char *baseDir)
{
    // The narrow form runs the same steps on the text converted to UTF-16, so a second byte of a
    // double-byte character is never taken for a separator.
    if (NarrowCharFormat == 0 || WideCharFormat == 0)
        InitDefaultCharFormats();
    // Thread-local buffers sized like the wide form's work and base buffers. A null argument is
    // passed on as null, so the wide form still falls back to the current directory.
    static thread_local wchar_t widePath[WorkUnits], wideBase[1536], wideOut[WorkUnits];
    if (path)
        CharCode_ConvertString(path, -1, NarrowCharFormat, widePath, sizeof widePath, CHAR_FORMAT_UTF16LE);
    if (baseDir)
        CharCode_ConvertString(baseDir, -1, NarrowCharFormat, wideBase, sizeof wideBase, CHAR_FORMAT_UTF16LE);
    File_MakeFullPathW(path ? widePath : nullptr, wideOut, sizeof wideOut, baseDir ? wideBase : nullptr);
    CharCode_ConvertString(wideOut, -1, CHAR_FORMAT_UTF16LE, out, outBytes, NarrowCharFormat);
    return 0;
}

int File_SplitDirAndName(const wchar_t *path, wchar_t *name, size_t nameBytes, wchar_t *dir, size_t dirBytes)
{
    // Finds the last separator or ':'. After a high surrogate the loop skips the next unit, so a
    // pair is never split.
    const wchar_t *split = nullptr;
    for (const wchar_t *p = path; *p; p++) {
        if (*p >= 0xD800 && *p <= 0xDBFF && p[1]) {
            p++;
            continue;
        }
        if (IsSep(*p) || *p == L':')
            split = p;
    }
    // For "C:\a\b.txt" the split is the last '\': name "b.txt" and dir "C:\a", without the
    // separator. With no split, the name is the whole path and dir is empty.
    if (name)
        WideStrCopyBounded(name, nameBytes, split ? split + 1 : path);
    if (dir) {
        if (!split)
            WideStrCopyBounded(dir, dirBytes, L"");
        else
            CopyUnits(dir, dirBytes, path, size_t(split - path));
    }
    return 0;
}

int File_SplitNameAndExt(const wchar_t *path, wchar_t *base, size_t baseBytes, wchar_t *ext, size_t extBytes)
{
    // The name is cut to 255 units, and base and ext below to 127 units each.
    wchar_t name[256];
    File_SplitDirAndName(path, name, sizeof name, nullptr, 0);
    const wchar_t *dot = nullptr;
    // The last dot separates the parts: "archive.tar.gz" gives base "archive.tar" and ext "gz",
    // ".profile" gives an empty base, and a name with no dot gives an empty ext.
    for (const wchar_t *p = name; *p; p++)
        if (*p == L'.')
            dot = p;
    size_t baseCap = baseBytes < 128 * sizeof(wchar_t) ? baseBytes : 128 * sizeof(wchar_t);
    size_t extCap = extBytes < 128 * sizeof(wchar_t) ? extBytes : 128 * sizeof(wchar_t);
    if (base) {
        if (dot)
            CopyUnits(base, baseCap, name, size_t(dot - name));
        else
            WideStrCopyBounded(base, baseCap, name);
    }
    if (ext)
        WideStrCopyBounded(ext, extCap, dot ? dot + 1 : L"");
    return 0;
}

}  // namespace Nimbal
