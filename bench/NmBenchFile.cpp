// Rows of the file layer, both through the file-function table with archive access on:
// "archive-read/*" reads every member of an archive lying beside its folder, whole, against
// zlib's uncompress of the same bytes from memory; "disk-read" reads plain files (no archive
// anywhere on their path) in 64 KiB pieces against CreateFileW / ReadFile / CloseHandle.
// Both hold engine blocks alive, as a running game does. "archive-read-cold/*" reads members
// as a loader meets them: every call starts with the heaps released and the archive closed. The
// engine decodes each member into a buffer of its own and the read copies it out; zlib gets the
// same: a buffer allocated for each member, copied out after.
#include "NmBench.h"

#include "NmArchivePackLib.h"
#include "NmFile.h"

#include <windows.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace NimbalBench {

namespace {

// Size of each disk-read piece, and also the slack left past the expected bytes in both output
// buffers.
constexpr size_t kReadPiece = 64 * 1024;

// Shared by the row's closures through a shared_ptr, so it lives as long as the run. Paths, Sizes
// and Packed are indexed alike, in the file set's order.
struct FilePlan {
    std::vector<std::wstring> Paths;            // as the engine and the reference open them
    std::vector<std::vector<uint8_t>> Packed;   // zlib level 6 of each file (archive rows)
    std::vector<size_t> Sizes;                  // each file's size
    std::vector<uint8_t> Expected;              // every file's bytes, one after another
    std::vector<uint8_t> EngineOut, ReferenceOut;
    std::string EngineError, ReferenceError;
};

// Key string "benchkey" and extension "pim" match the archive PrepareArchive writes as folder +
// ".pim". Both the archive rows and the disk row call this after their inputs are on disk.
void UseArchives()
{
    Bench_HoldEngineHeaps();
    Nimbal::SetUseArchiveAccess(1);
    Nimbal::SetFileFuncTableW(nullptr);
    Nimbal::SetArchiveFileExtension("pim");
    Nimbal::SetArchiveKeyString("benchkey");
}

// Each path is folder + "\" + name, so "benchdisk" and a file "a.bin" give L"benchdisk\a.bin".
// Expected concatenates the files in the same order the readers walk Paths.
std::shared_ptr<FilePlan> MakePlan(const std::vector<BenchFile> &files, const wchar_t *folder)
{
    auto plan = std::make_shared<FilePlan>();
    for (const BenchFile &file : files) {
        plan->Paths.push_back(std::wstring(folder) + L"\\" + Bench_Widen(file.Name));
        plan->Sizes.push_back(file.Data.size());
        plan->Expected.insert(plan->Expected.end(), file.Data.begin(), file.Data.end());
    }
    // Room for one more piece: a reader that returned too much would show in the output.
    plan->EngineOut.resize(plan->Expected.size() + kReadPiece);
    plan->ReferenceOut.resize(plan->Expected.size() + kReadPiece);
    return plan;
}

// Errors come first, engine before reference. Only the first Expected.size() bytes of each output
// are checked, and the engine's difference is reported before the reference's.
std::string CompareOutputs(const FilePlan &plan)
{
    if (!plan.EngineError.empty())
        return plan.EngineError;
    if (!plan.ReferenceError.empty())
        return plan.ReferenceError;
    const size_t n = plan.Expected.size();
    std::string difference = Bench_CompareBytes("engine", plan.EngineOut.data(), n, plan.Expected.data(), n);
    if (difference.empty())
        difference = Bench_CompareBytes("reference", plan.ReferenceOut.data(), n, plan.Expected.data(), n);
    return difference;
}

// ---- archive-read ----

void ReadMembersWhole(FilePlan &plan)
{
    // Cleared on every call because the plan is reused across timed rounds. A failed read leaves
    // the cursor short, which shifts the later members and shows in the comparison.
    plan.EngineError.clear();
    uint8_t *out = plan.EngineOut.data();
    for (const std::wstring &path : plan.Paths) {
        void *stream = Nimbal::File_Stream_Open(path.c_str(), 0, 1, 0);
        // A stream that opens but is not archived came from a plain file, so the archive path was
        // not exercised. The stream is closed before giving up.
        if (!stream || !Nimbal::File_Stream_IsArchived(stream)) {
            plan.EngineError = "a member was not read from its archive";
            if (stream)
                Nimbal::File_Stream_Close(stream);
            return;
        }
        // Seeking with origin 2 and telling gives the member's size, then origin 0 rewinds so the
        // whole member is read in one call.
        Nimbal::File_Stream_Seek(stream, 0, 2);
        const int64_t size = Nimbal::File_Stream_Tell(stream);
        Nimbal::File_Stream_Seek(stream, 0, 0);
        out += Nimbal::File_Stream_Read(out, 1, size_t(size), stream);
        Nimbal::File_Stream_Close(stream);
    }
}

// Cold reference: a buffer of the member's recorded size is allocated, at least 1 byte so an empty
// member still gets one. The member is unpacked into it, copied out and freed, as the engine does
// per member.
void UncompressIntoOwnBuffers(FilePlan &plan)
{
    plan.ReferenceError.clear();
    uint8_t *out = plan.ReferenceOut.data();
    for (size_t i = 0; i < plan.Packed.size(); i++) {
        const std::vector<uint8_t> &packed = plan.Packed[i];
        // uncompress takes the room in length and rewrites it with the bytes it produced, which is
        // what the cursor then advances by.
        uLongf length = uLongf(plan.Sizes[i]);
        auto *buffer = static_cast<uint8_t *>(std::malloc(length ? length : 1));
        if (uncompress(buffer, &length, packed.data(), uLong(packed.size())) != Z_OK) {
            std::free(buffer);
            plan.ReferenceError = "zlib could not unpack its own data";
            return;
        }
        std::memcpy(out, buffer, length);
        std::free(buffer);
        out += length;
    }
}

// Warm reference: each member unpacks straight into the output. The room offered is everything
// left up to the end of ReferenceOut, so a member larger than expected would not fail here.
void UncompressAll(FilePlan &plan)
{
    plan.ReferenceError.clear();
    uint8_t *out = plan.ReferenceOut.data();
    const uint8_t *end = out + plan.ReferenceOut.size();
    for (const std::vector<uint8_t> &packed : plan.Packed) {
        uLongf length = uLongf(end - out);
        if (uncompress(out, &length, packed.data(), uLong(packed.size())) != Z_OK) {
            plan.ReferenceError = "zlib could not unpack its own data";
            return;
        }
        out += length;
    }
}

// Packs each file at zlib level 6 for the reference and builds the archive from the same bytes
// with the chosen options. Setup goes on after an error, so a later failure overwrites an earlier
// message.
BenchRun PrepareArchive(const BenchScale &scale, const wchar_t *folder, bool noKey, bool huffman, bool cold = false)
{
    const std::vector<BenchFile> files = cold ? Bench_MakeColdFileSet(scale) : Bench_MakeFileSet(scale);
    auto plan = MakePlan(files, folder);
    BenchRun run;
    Nimbal::ArchivePackNode root;
    root.IsDirectory = true;
    for (const BenchFile &file : files) {
        root.Children.push_back({file.Name, false, file.Data, 0, 0, 0, 0, {}});
        // compressBound gives enough room; compress2 rewrites bound with the packed length, and
        // the resize trims to it.
        uLongf bound = compressBound(uLong(file.Data.size()));
        std::vector<uint8_t> packed(bound);
        if (compress2(packed.data(), &bound, file.Data.data(), uLong(file.Data.size()), 6) != Z_OK)
            run.Error = "zlib could not pack the inputs";
        packed.resize(bound);
        plan->Packed.push_back(std::move(packed));
    }
    Nimbal::ArchivePackOptions options;
    options.KeyString = "benchkey";
    options.NoKey = noKey;
    options.Huffman = huffman;
    std::vector<uint8_t> archive;
    std::string error;
    if (!Nimbal::ArchivePack_Build(root, options, archive, &error))
        run.Error = "the archive could not be built: " + error;
    else if (!Bench_WriteFile(std::wstring(folder) + L".pim", archive))
        run.Error = "the archive could not be written";
    // Called even after an error, so the engine is configured the same way whichever branch ran.
    UseArchives();
    if (cold) {
        // The heaps are released once before the first timed call, and only when nothing failed,
        // so an earlier error is kept.
        if (run.Error.empty())
            run.Error = Bench_ReleaseEngineHeaps();
        run.Between = [] { return Bench_ReleaseEngineHeaps(); };
        run.Engine = [plan] { ReadMembersWhole(*plan); };
        run.Reference = [plan] { UncompressIntoOwnBuffers(*plan); };
    } else {
        run.Engine = [plan] { ReadMembersWhole(*plan); };
        run.Reference = [plan] { UncompressAll(*plan); };
    }
    run.Compare = [plan] { return CompareOutputs(*plan); };
    return run;
}

// lz rows set NoKey, huffman rows set Huffman, keyed rows set neither; cold rows pass true as the
// last argument.
BenchRun PrepareArchiveLz(const BenchScale &scale)
{
    return PrepareArchive(scale, L"benchlz", true, false);
}

BenchRun PrepareArchiveKeyed(const BenchScale &scale)
{
    return PrepareArchive(scale, L"benchkeyed", false, false);
}

BenchRun PrepareArchiveHuffman(const BenchScale &scale)
{
    return PrepareArchive(scale, L"benchhuffman", false, true);
}

BenchRun PrepareColdLz(const BenchScale &scale)
{
    return PrepareArchive(scale, L"benchcoldlz", true, false, true);
}

BenchRun PrepareColdKeyed(const BenchScale &scale)
{
    return PrepareArchive(scale, L"benchcoldkeyed", false, false, true);
}

BenchRun PrepareColdHuffman(const BenchScale &scale)
{
    return PrepareArchive(scale, L"benchcoldhuffman", false, true, true);
}

// ---- disk-read ----

void ReadFilesThroughTable(FilePlan &plan)
{
    // Every file is read in 64 KiB pieces until a read returns 0. Archive membership is not
    // checked, since PrepareDisk removes the archive.
    plan.EngineError.clear();
    uint8_t *out = plan.EngineOut.data();
    for (const std::wstring &path : plan.Paths) {
        void *stream = Nimbal::File_Stream_Open(path.c_str(), 0, 1, 0);
        if (!stream) {
            plan.EngineError = "a file could not be opened";
            return;
        }
        // A zero-byte result ends the loop both at end of file and on failure.
        while (size_t n = Nimbal::File_Stream_Read(out, 1, kReadPiece, stream))
            out += n;
        Nimbal::File_Stream_Close(stream);
    }
}

void ReadFilesDirectly(FilePlan &plan)
{
    plan.ReferenceError.clear();
    uint8_t *out = plan.ReferenceOut.data();
    for (const std::wstring &path : plan.Paths) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            plan.ReferenceError = "a file could not be opened by the system";
            return;
        }
        DWORD got = 0;
        // Stops when ReadFile fails or reports 0 bytes, which for a synchronous handle means end
        // of file.
        while (ReadFile(h, out, DWORD(kReadPiece), &got, nullptr) && got != 0)
            out += got;
        CloseHandle(h);
    }
}

BenchRun PrepareDisk(const BenchScale &scale)
{
    const std::vector<BenchFile> files = Bench_MakeFileSet(scale);
    auto plan = MakePlan(files, L"benchdisk");
    BenchRun run;
    // Removes any archive named for the folder so the reads go through plain files only.
    DeleteFileW(L"benchdisk.pim");
    // plan->Paths[i] is file i's path because MakePlan kept the file set's order.
    for (size_t i = 0; i < files.size(); i++)
        if (!Bench_WriteFile(plan->Paths[i], files[i].Data))
            run.Error = "the input files could not be written";
    UseArchives();
    run.Engine = [plan] { ReadFilesThroughTable(*plan); };
    run.Reference = [plan] { ReadFilesDirectly(*plan); };
    run.Compare = [plan] { return CompareOutputs(*plan); };
    return run;
}

// Each row pairs its name and a number with the function that prepares its run.
const BenchRow FileRows[] = {
    {"archive-read/lz", 1.0, PrepareArchiveLz},
    {"archive-read/keyed", 1.0, PrepareArchiveKeyed},
    {"archive-read/huffman", 1.0, PrepareArchiveHuffman},
    {"archive-read-cold/lz", 1.0, PrepareColdLz},
    {"archive-read-cold/keyed", 1.0, PrepareColdKeyed},
    {"archive-read-cold/huffman", 1.0, PrepareColdHuffman},
    {"disk-read", 1.2, PrepareDisk},
};

}  // namespace

NM_BENCH_ROWS(FileRows);

}  // namespace NimbalBench
