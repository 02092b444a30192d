// Rows "open-small/folder" and "open-small/archive": 200 files under 1 KiB in a tree three
// folders deep, each opened, read whole and closed through the file-function table with archive
// access on, as a loader meets them (every call starts with the heaps released and no archive
// open). The folder row has no archive anywhere on the paths; the archive row reads the same
// files as members of one archive beside the tree. Both against CreateFileW / ReadFile /
// CloseHandle of the loose files.
#include "NmBench.h"

#include "NmArchivePackLib.h"
#include "NmFile.h"

#include <windows.h>

#include <memory>
#include <random>

namespace NimbalBench {

namespace {

// Larger than any file: one read takes a file whole.
constexpr size_t ReadRoom = 1024;

struct SmallPlan {
    std::vector<std::wstring> EnginePaths, ReferencePaths;
    std::vector<uint8_t> Expected, EngineOut, ReferenceOut;
    std::string EngineError, ReferenceError;
};

// Text, random bytes and a few one-byte files, 1 to 1023 bytes.
std::vector<uint8_t> SmallFile(std::mt19937 &rng, int index)
{
    const size_t size = index % 50 == 0 ? 1 : 1 + rng() % 1023;
    std::vector<uint8_t> data(size);
    const bool text = index % 3 != 0;
    for (size_t i = 0; i < size; i++)
        data[i] = text ? uint8_t("key = value; the squirrel\r\n"[(i + index) % 27]) : uint8_t(rng() >> 24);
    return data;
}

void ReadThroughTable(SmallPlan &plan)
{
    plan.EngineError.clear();
    uint8_t *out = plan.EngineOut.data();
    for (const std::wstring &path : plan.EnginePaths) {
        void *stream = Nimbal::File_Stream_Open(path.c_str(), 0, 1, 0);
        if (!stream) {
            plan.EngineError = "a file could not be opened";
            return;
        }
        out += Nimbal::File_Stream_Read(out, 1, ReadRoom, stream);
        Nimbal::File_Stream_Close(stream);
    }
}

void ReadDirectly(SmallPlan &plan)
{
    plan.ReferenceError.clear();
    uint8_t *out = plan.ReferenceOut.data();
    for (const std::wstring &path : plan.ReferencePaths) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            plan.ReferenceError = "a file could not be opened by the system";
            return;
        }
        DWORD got = 0;
        ReadFile(h, out, DWORD(ReadRoom), &got, nullptr);
        out += got;
        CloseHandle(h);
    }
}

BenchRun PrepareSmall(const BenchScale &scale, bool archive)
{
    const wchar_t *top = archive ? L"smallarchive" : L"smallfolder";
    auto plan = std::make_shared<SmallPlan>();
    BenchRun run;
    Nimbal::ArchivePackNode root;
    root.IsDirectory = true;
    std::mt19937 rng(41);
    const int files = int(scale.Pick(200, 20));
    // 4 x 5 x 2 folders of 5 files each: the tree is three folders deep below its top.
    for (int i = 0; i < files; i++) {
        const int leaf = i / 5;
        const std::string folders[3] = {"a" + std::to_string(leaf / 10), "b" + std::to_string(leaf / 2 % 5),
                                        "c" + std::to_string(leaf % 2)};
        const std::string name = "f" + std::to_string(i) + (i % 3 ? ".txt" : ".bin");
        const std::vector<uint8_t> data = SmallFile(rng, i);
        std::wstring relative;
        for (const std::string &folder : folders)
            relative += Bench_Widen(folder) + L"\\";
        relative += Bench_Widen(name);
        const std::wstring loose = std::wstring(L"smallfolder\\") + relative;
        if (!Bench_WriteFile(loose, data))
            run.Error = "the input files could not be written";
        plan->ReferencePaths.push_back(loose);
        plan->EnginePaths.push_back(std::wstring(top) + L"\\" + relative);
        plan->Expected.insert(plan->Expected.end(), data.begin(), data.end());
        Nimbal::ArchivePackNode *parent = &root;
        for (const std::string &folder : folders) {
            Nimbal::ArchivePackNode *found = nullptr;
            for (Nimbal::ArchivePackNode &child : parent->Children)
                if (child.Name == folder)
                    found = &child;
            if (!found) {
                parent->Children.push_back({folder, true, {}, 0, 0, 0, 0, {}});
                found = &parent->Children.back();
            }
            parent = found;
        }
        parent->Children.push_back({name, false, data, 0, 0, 0, 0, {}});
    }
    DeleteFileW(L"smallfolder.pim");
    if (archive) {
        // Every coding on: the packer keeps only what pays.
        Nimbal::ArchivePackOptions options;
        options.KeyString = "benchkey";
        options.Huffman = true;
        std::vector<uint8_t> bytes;
        std::string error;
        if (!Nimbal::ArchivePack_Build(root, options, bytes, &error))
            run.Error = "the archive could not be built: " + error;
        else if (!Bench_WriteFile(L"smallarchive.pim", bytes))
            run.Error = "the archive could not be written";
    }
    plan->EngineOut.resize(plan->Expected.size() + ReadRoom);
    plan->ReferenceOut.resize(plan->Expected.size() + ReadRoom);
    Nimbal::SetUseArchiveAccess(1);
    Nimbal::SetFileFuncTableW(nullptr);
    Nimbal::SetArchiveFileExtension("pim");
    Nimbal::SetArchiveKeyString("benchkey");
    if (run.Error.empty())
        run.Error = Bench_ReleaseEngineHeaps();
    run.Between = [] { return Bench_ReleaseEngineHeaps(); };
    // Both sides are mostly the system's opens, whose speed drifts with the machine's state
    // (the reference's best time moved from 16 to 25 ms between runs): rounds paired.
    run.Paired = true;
    run.Engine = [plan] { ReadThroughTable(*plan); };
    run.Reference = [plan] { ReadDirectly(*plan); };
    run.Compare = [plan] {
        if (!plan->EngineError.empty())
            return plan->EngineError;
        if (!plan->ReferenceError.empty())
            return plan->ReferenceError;
        const size_t n = plan->Expected.size();
        std::string difference = Bench_CompareBytes("engine", plan->EngineOut.data(), n, plan->Expected.data(), n);
        if (difference.empty())
            difference = Bench_CompareBytes("reference", plan->ReferenceOut.data(), n, plan->Expected.data(), n);
        return difference;
    };
    return run;
}

BenchRun PrepareSmallFolder(const BenchScale &scale)
{
    return PrepareSmall(scale, false);
}

BenchRun PrepareSmallArchive(const BenchScale &scale)
{
    return PrepareSmall(scale, true);
}

const BenchRow OpenSmallRows[] = {
    {"open-small/folder", 1.5, PrepareSmallFolder},
    {"open-small/archive", 1.5, PrepareSmallArchive},
};

}  // namespace

NM_BENCH_ROWS(OpenSmallRows);

}  // namespace NimbalBench
