#include "NmFuzz.h"

#include "NmLog.h"
#include "NmMemory.h"
#include "NmTestGuardedMemory.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace NimbalTest {

namespace {

using Bytes = std::vector<uint8_t>;

// What the exception handler reports when a load crashes.
struct FuzzRunRecord {
    int Input;  // -1: the unchanged fixture
    uint32_t Seed;
    const uint8_t *GuardPage;
    bool Rows;  // inputs of a table rather than mutations
};
FuzzRunRecord FuzzRun = {0, 0, nullptr, false};
bool FuzzRunning = false;

// The input being loaded, as the messages name it.
std::string InputName()
{
    if (FuzzRun.Rows)
        return "row " + std::to_string(FuzzRun.Input);
    return "input " + std::to_string(FuzzRun.Input) + " of seed " + std::to_string(FuzzRun.Seed) +
           (FuzzRun.Input < 0 ? " (the fixture)" : "");
}

// Names the input whose load touched memory it must not; the crash itself goes on as before.
LONG CALLBACK ReportCrash(EXCEPTION_POINTERS *info)
{
    const EXCEPTION_RECORD *r = info->ExceptionRecord;
    if (!FuzzRunning || r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto *address = reinterpret_cast<const uint8_t *>(r->ExceptionInformation[1]);
    const bool pastEnd = address >= FuzzRun.GuardPage && address < FuzzRun.GuardPage + kGuardPageSize;
    if (FuzzRun.Rows)
        std::fprintf(stderr, "fuzz: row %d: ", FuzzRun.Input);
    else
        std::fprintf(stderr, "fuzz: input %d of seed %u (-1: the fixture): ", FuzzRun.Input, FuzzRun.Seed);
    std::fprintf(stderr, "access violation at %p%s\n", static_cast<const void *>(address),
                 pastEnd ? ", past the end of the input" : "");
    return EXCEPTION_CONTINUE_SEARCH;
}

void PutLittleEndian(uint8_t *at, uint64_t value, int width)
{
    for (int i = 0; i < width; i++)
        at[i] = uint8_t(value >> (8 * i));
}

// A place where the fixture holds a value that could be a length or an offset into it.
struct FuzzField {
    size_t At;
    int Width;
};

uint64_t GetLittleEndian(const uint8_t *at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = value << 8 | at[i];
    return value;
}

// Every 2-, 4- and 8-byte little-endian value from 1 to the fixture's size: where a format keeps
// its lengths and offsets, so that extreme values land on them and not only on data bytes.
std::vector<FuzzField> FindFields(const Bytes &fixture)
{
    std::vector<FuzzField> fields;
    for (int width : {2, 4, 8})
        for (size_t at = 0; at + size_t(width) <= fixture.size(); at++) {
            const uint64_t value = GetLittleEndian(fixture.data() + at, width);
            if (value >= 1 && value <= fixture.size())
                fields.push_back({at, width});
        }
    return fields;
}

// 1 to 4 mutations, chosen by a generator seeded with the run's seed and the input's number.
Bytes Mutate(const Bytes &fixture, const std::vector<FuzzField> &fields, uint32_t seed, int input)
{
    std::seed_seq seq{seed, uint32_t(input)};
    std::mt19937 rng(seq);
    Bytes b = fixture;
    const int count = 1 + int(rng() % 4);
    for (int m = 0; m < count; m++) {
        switch (rng() % 9) {
        case 0:
        case 1:  // bit flip
            if (!b.empty())
                b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        case 2:
        case 3: {  // byte set
            static const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
            if (!b.empty())
                b[rng() % b.size()] = rng() % 2 ? values[rng() % 5] : uint8_t(rng());
            break;
        }
        case 4:  // truncation
            if (!b.empty())
                b.resize(rng() % b.size());
            break;
        case 5: {  // insertion
            const size_t at = rng() % (b.size() + 1);
            const size_t n = 1 + rng() % 16;
            Bytes inserted(n);
            for (auto &x : inserted)
                x = uint8_t(rng());
            b.insert(b.begin() + ptrdiff_t(at), inserted.begin(), inserted.end());
            break;
        }
        default: {  // a length or offset field set to an extreme
            static const int widths[] = {2, 4, 8};
            FuzzField f = {0, widths[rng() % 3]};
            if (!fields.empty() && rng() % 4 != 0)
                f = fields[rng() % fields.size()];
            else if (b.size() >= size_t(f.Width))
                f.At = rng() % (b.size() - size_t(f.Width) + 1);
            if (f.At + size_t(f.Width) > b.size())
                break;  // cut off by an earlier truncation
            const uint64_t top = f.Width == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * f.Width)) - 1;
            const uint64_t old = GetLittleEndian(b.data() + f.At, f.Width);
            const uint64_t values[] = {0, top, top >> 1, (top >> 1) + 1, top - 1, b.size(), b.size() + 1, old * 2 + 1};
            PutLittleEndian(b.data() + f.At, values[rng() % 8] & top, f.Width);
            break;
        }
        }
    }
    return b;
}

uint64_t FileSize(const wchar_t *path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return 0;
    return uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// What the log gained from `from` on.
std::string LogTail(const wchar_t *path, uint64_t from)
{
    std::string text;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return text;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(from);
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(h);
    return text;
}

// Ends the program when one load outlives the run's bound: its thread is stuck in code the
// run cannot interrupt, so no later check could run.
// One watcher serves a whole run (a thread for each input cost 4 ms an input under Wine): each
// load's start and end step a count, odd while a load runs, and a whole bound without a step
// during a load is a hang.
class HangWatch {
public:
    explicit HangWatch(unsigned seconds) : Seconds(seconds)
    {
        if (seconds == 0)
            return;
        Wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (Wake != nullptr)
            Thread = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }
    ~HangWatch()
    {
        if (Thread != nullptr) {
            InterlockedExchange(&Quit, 1);
            SetEvent(Wake);
            WaitForSingleObject(Thread, INFINITE);
            CloseHandle(Thread);
        }
        if (Wake != nullptr)
            CloseHandle(Wake);
    }
    HangWatch(const HangWatch &) = delete;
    HangWatch &operator=(const HangWatch &) = delete;

    // At the start and at the end of each load.
    void Step()
    {
        if (Thread == nullptr)
            return;
        InterlockedIncrement(&Count);
        SetEvent(Wake);
    }

private:
    static DWORD WINAPI Watch(void *self)
    {
        auto *watch = static_cast<HangWatch *>(self);
        LONG seen = -1;
        while (InterlockedCompareExchange(&watch->Quit, 0, 0) == 0) {
            const bool quiet = WaitForSingleObject(watch->Wake, DWORD(watch->Seconds) * 1000) == WAIT_TIMEOUT;
            const LONG count = InterlockedCompareExchange(&watch->Count, 0, 0);
            if (quiet && count == seen && (count & 1) != 0)
                watch->Report();
            seen = count;
        }
        return 0;
    }
    void Report() const
    {
        // The load's thread is stuck, not running: the engine bounds every platform decoder call,
        // so this is the engine's own failure.
        std::fprintf(stderr, "fuzz: %s did not finish in %u s: a hang\n", InputName().c_str(), Seconds);
        std::fflush(stderr);
        RecordExitStatus(3);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    unsigned Seconds;
    HANDLE Wake = nullptr;
    HANDLE Thread = nullptr;
    volatile LONG Count = 0;
    volatile LONG Quit = 0;
};

// Loads one input; false (with a test failure recorded) when the load broke a rule. The
// fixture's load may leave what a reader sets up once, so its blocks are not counted.
bool RunOne(const Bytes &input, const FuzzLoad &load, const FuzzLimits &limits, HangWatch &hangs, bool countBlocks,
            bool *accepted)
{
    GuardedMemory guarded(input);
    if (!guarded.Base) {
        ADD_FAILURE() << "fuzz: no memory for " << InputName();
        return false;
    }
    FuzzRun.GuardPage = guarded.Guard;
    const int blocks = Nimbal::Memory_GetBlockCount();
    Nimbal::Memory_TakeLargestRequest();
    hangs.Step();
    *accepted = load(guarded.Data, input.size());
    hangs.Step();
    const uint64_t largest = Nimbal::Memory_TakeLargestRequest();
    const uint64_t limit = limits.Floor + limits.PerInputByte * input.size();
    const int left = countBlocks ? Nimbal::Memory_GetBlockCount() - blocks : 0;
    // Damage ends the program here, with the heap's message in the log, close to its cause.
    Nimbal::Memory_CheckHeaps();
    if (largest > limit) {
        ADD_FAILURE() << "fuzz: " << InputName() << " (" << input.size() << " bytes) asked for " << largest
                      << " bytes at once; the limit is " << limit;
        return false;
    }
    if (left != 0) {
        ADD_FAILURE() << "fuzz: " << InputName() << " left " << left << " engine blocks behind";
        return false;
    }
    return true;
}

// What a run watches besides each load: crashes named by input, and the log, where a failed
// allocation leaves the heap's dump.
class RunWatch {
public:
    RunWatch()
    {
        static PVOID handler = AddVectoredExceptionHandler(1, ReportCrash);
        (void)handler;
        Nimbal::Log_MakeFilePath(LogPath, sizeof LogPath);
        LogStart = FileSize(LogPath);
    }
    void ExpectNoFailedAllocation() const
    {
        EXPECT_EQ(LogTail(LogPath, LogStart).find("Alloc memory dump"), std::string::npos)
            << "fuzz: an allocation failed during the run (the log holds the heap dump)";
    }

private:
    wchar_t LogPath[1024];
    uint64_t LogStart = 0;
};

}  // namespace

int FuzzReader(const Bytes &fixture, int mutations, uint32_t seed, const FuzzLoad &load, FuzzLimits limits)
{
    const RunWatch watch;
    HangWatch hangs(limits.HangSeconds);

    FuzzRunning = true;
    FuzzRun = {-1, seed, nullptr, false};
    bool accepted = false;
    int acceptedCount = 0;
    // The fixture first: it must load, and whatever the reader sets up once is then in place
    // before blocks are counted.
    const std::vector<FuzzField> fields = FindFields(fixture);
    bool ok = RunOne(fixture, load, limits, hangs, false, &accepted);
    EXPECT_TRUE(accepted) << "fuzz: the unchanged fixture was refused";
    for (int i = 0; ok && i < mutations; i++) {
        FuzzRun.Input = i;
        ok = RunOne(Mutate(fixture, fields, seed, i), load, limits, hangs, true, &accepted);
        acceptedCount += accepted ? 1 : 0;
    }
    FuzzRunning = false;
    watch.ExpectNoFailedAllocation();
    return acceptedCount;
}

int FuzzRows(const std::vector<Bytes> &rows, const FuzzLoad &load, FuzzLimits limits)
{
    const RunWatch watch;
    HangWatch hangs(limits.HangSeconds);

    FuzzRunning = true;
    int acceptedCount = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < rows.size(); i++) {
        FuzzRun = {int(i), 0, nullptr, true};
        bool accepted = false;
        ok = RunOne(rows[i], load, limits, hangs, true, &accepted);
        acceptedCount += accepted ? 1 : 0;
    }
    FuzzRunning = false;
    watch.ExpectNoFailedAllocation();
    return acceptedCount;
}

}  // namespace NimbalTest
