// System information log: what the rest of the engine branches on (processor count, OS code,
// instruction sets), written into the log during start-up.
#include <windows.h>
#include <cpuid.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmLog.h"
#include "NmString.h"
#include "NmTimer.h"
#include "NmWinAPI.h"
#include "NmWindow.h"

namespace Nimbal {

// Logged as the engine's release in the first entry of the system information section.
static const char *const kEngineReleaseText = "1.0.0";

// Declared ahead because Window_LogSystemInfo calls it before its definition at the end of the
// namespace.
static void SysInfo_LogText(const wchar_t *format, const char *text);

namespace {

int64_t CounterFrequency()
{
    LARGE_INTEGER frequency;
    // Falls back to 1000 when the query fails or reports zero, so the divisions in Frequency and
    // the tenth-of-a-second window below always have a positive divisor; that window is then 100
    // counts.
    return QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 ? frequency.QuadPart : 1000;
}

// The time-stamp counter read together with the performance counter.
struct SpeedSample {
    uint64_t Stamp = 0;
    int64_t Counter = 0;

    static SpeedSample Take()
    {
        SpeedSample sample;
        LARGE_INTEGER counter;
        // The performance counter is read just before the time-stamp counter, so each sample pairs
        // two readings of nearly the same instant.
        QueryPerformanceCounter(&counter);
        sample.Stamp = __rdtsc();
        sample.Counter = counter.QuadPart;
        return sample;
    }
    // Time-stamp ticks a second between two samples.
    static uint64_t Frequency(const SpeedSample &first, const SpeedSample &last)
    {
        // Example: a 10,000,000 Hz counter that moved 1,000,000 counts gives 0.1 s; 300,000,000
        // stamp ticks over that is 3,000,000,000 ticks a second. No elapsed counter time gives 0
        // rather than a division by zero.
        const double seconds = double(last.Counter - first.Counter) / double(CounterFrequency());
        return seconds > 0 ? uint64_t(double(last.Stamp - first.Stamp) / seconds) : 0;
    }
};

// Taken when the program is loaded, so that the speed is measured over the time the program
// has run before the engine starts instead of a busy wait of its own.
const SpeedSample ProgramStart = SpeedSample::Take();

}  // namespace

int Window_BuildOsName(const OS_VERSION_INPUT &in, wchar_t *name, int nameUnits, int *osCode)
{
    // Version words are appended straight after "Windows"; add sets *osCode only for a code of 0
    // or more, so suffixes (-1) keep the code of the version before them, and an unmatched version
    // leaves *osCode as it was.
    wchar_t buffer[512] = L"Windows";
    auto add = [&](const wchar_t *text, int code) {
        CharStr_AppendBounded(CHAR_FORMAT_UTF16LE, buffer, sizeof(buffer), text);
        if (code >= 0) *osCode = code;
    };
    // A null service text becomes empty so that the first-character checks and the %s below always
    // have a string.
    const wchar_t *service = in.ServiceText ? in.ServiceText : L"";
    if (in.Platform == 0) {
        add(L"3.1", 0);
    } else if (in.Platform == 1) {
        // Platform 1 tells the 95/98/Me family apart by minor version; a service text starting
        // with 'C' or 'A' adds the OSR2 or SE suffix.
        if (in.Minor == 0) { add(L"95", 1); if (service[0] == L'C') add(L"OSR2", -1); }
        else if (in.Minor == 10) { add(L"98", 2); if (service[0] == L'A') add(L"SE", -1); }
        else if (in.Minor == 90) add(L"Me", 3);
    } else if (in.Platform == 2 && in.HasRtlGetVersion) {
        if (in.Major == 6) {
            static const wchar_t *const names[] = {L"Vista", L"7", L"8", L"8.1", L"10"};
            // Minors 0..4 index the names and give codes 264..268, e.g. minor 1 gives "7" and 265.
            if (in.Minor >= 0 && in.Minor <= 4) add(names[in.Minor], 264 + in.Minor);
        } else if (in.Major == 10 && in.Minor == 0) {
            // Both share version 10.0, so the build decides: 22631 gives "11" and code 269, 19045
            // gives "10" and 268.
            if (in.Build < 22000) add(L"10", 268); else add(L"11", 269);
        }
    } else if (in.Platform == 2 && in.HasVerifyVersion) {
        // Any version above 10.0 is reported as "10 After" under the same code 268 as 10.
        if (in.Major > 10 || (in.Major == 10 && in.Minor > 0)) add(L"10 After", 268);
        else if (in.Major == 10 || (in.Major == 6 && in.Minor >= 4)) add(L"10", 268);
        else if (in.Major == 6 && in.Minor == 3) add(L"8.1", 267);
        else add(L"8", 266);
    } else if (in.Platform == 2) {
        if (in.Major == 3) add(L"NT 3.51", 260);
        else if (in.Major == 4) add(L"4.0", 261);
        else if (in.Major == 5 && in.Minor == 0) add(L"2000", 262);
        else if (in.Major == 5 && in.Minor == 1) add(L"XP", 263);
        else if (in.Major == 6 && in.Minor >= 0 && in.Minor <= 4) {
            static const wchar_t *const names[] = {L"Vista", L"7", L"8", L"8.1", L"10"};
            add(names[in.Minor], 264 + in.Minor);
        } else if (in.Major == 10 && in.Minor == 0) add(L"10", 268);
    }
    // With a build number the name becomes, for example, "Windows11 ( Build 22631  )" for an empty
    // service text; build 0 leaves the parenthesised part out.
    if (in.Build != 0)
        WideStrFormatN(name, static_cast<uint64_t>(nameUnits), L"%s ( Build %d %s )", buffer, in.Build, service);
    else
        WideStrFormatN(name, static_cast<uint64_t>(nameUnits), L"%s", buffer);
    return 0;
}

int Window_LogSystemInfo()
{
    WinApi_EnsureLoaded();
    WINDOW_SYSTEM_STATE &s = WindowState;
    Log_AddUtf16(L"システムの情報を出力します\n");
    Log_Indent();
    SysInfo_LogText(L"Nimbal Ver%s", kEngineReleaseText);

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    s.ProcessorCount = static_cast<int>(info.dwNumberOfProcessors);
    Log_FormatUtf16(L"論理プロセッサの数 : %d", s.ProcessorCount);

    Log_AddUtf16(L"ＯＳ  ");
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExW(&version);
    OS_VERSION_INPUT in = {static_cast<int>(version.dwPlatformId), static_cast<int>(version.dwMajorVersion),
                           static_cast<int>(version.dwMinorVersion), static_cast<int>(version.dwBuildNumber),
                           version.szCSDVersion, WinApi.RtlGetVersion != nullptr,
                           WinApi.VerifyVersionInfoW && WinApi.VerSetConditionMask};
    RTL_OSVERSIONINFOEXW rtl = {};
    // Only a platform-2 version with major above 5 and minor above 1 (such as 6.2) is read again
    // through RtlGetVersion; any other keeps GetVersionExW's numbers and takes the last naming
    // branch.
    const bool newer = in.Platform == 2 && in.Major > 5 && in.Minor > 1;
    if (!newer) {
        in.HasRtlGetVersion = 0;
        in.HasVerifyVersion = 0;
    } else {
        if (WinApi.RtlGetVersion) {
            rtl.dwOSVersionInfoSize = sizeof(rtl);
            WinApi.RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&rtl));
            in.Major = static_cast<int>(rtl.dwMajorVersion);
            in.Minor = static_cast<int>(rtl.dwMinorVersion);
            in.Build = static_cast<int>(rtl.dwBuildNumber);
            in.ServiceText = rtl.szCSDVersion;
        } else {
            // Without RtlGetVersion the build is cleared, so the name is written without its build
            // part.
            in.Build = 0;
            in.ServiceText = L"";
        }
    }
    Window_BuildOsName(in, s.OsText, 256, &s.OsCode);
    Log_AddUtf16(s.OsText);
    Log_AddUtf16(L"\n");

    s.DirectXVersion = 0x70000;
    // The timer period is set once by the window's start-up and ended by its shut-down.

    unsigned int a = 0, b = 0, c = 0, d = 0;
    // Leaf 0 returns the 12 vendor characters in EBX, EDX, ECX order, copied here into a
    // terminated string.
    __get_cpuid(0, &a, &b, &c, &d);
    char vendor[13];
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    vendor[12] = 0;
    unsigned int features = 0;
    // If leaf 1 is unavailable the feature word stays 0 and every flag below reads as absent.
    if (__get_cpuid(1, &a, &b, &c, &d))
        features = d;
    // Bit 4 of leaf 1's EDX is the time-stamp counter; bits 23, 25 and 26 below are MMX, SSE and
    // SSE2.
    s.HasTsc = (features >> 4) & 1;
    if (s.HasTsc) {
        const SpeedSample now = SpeedSample::Take();
        uint64_t ticks = uint64_t(now.Counter - ProgramStart.Counter);
        // The window runs from the program's start: a program that reaches the engine's start
        // later than that waits for nothing. It is at least the tenth of a second the speed has
        // always been measured over.
        if (ProgramStart.Counter == 0 || ticks < uint64_t(CounterFrequency() / 10)) {
            const SpeedSample first = ProgramStart.Counter != 0 ? ProgramStart : now;
            SpeedSample last;
            do
                last = SpeedSample::Take();
            while (uint64_t(last.Counter - first.Counter) < uint64_t(CounterFrequency() / 10));
            s.TscFrequency = SpeedSample::Frequency(first, last);
        } else {
            s.TscFrequency = SpeedSample::Frequency(ProgramStart, now);
        }
        // A frequency of 3,000,000,000 gives 3000 MHz, logged as 3.00 GHz.
        s.ProcessorSpeedMHz = static_cast<int>(double(s.TscFrequency) / 1000000.0);
        Log_FormatUtf16(L"現時点のＣＰＵ動作速度：大体%.2fGHz", s.ProcessorSpeedMHz / 1000.0);
    }
    const bool mmx = (features >> 23) & 1, sse = (features >> 25) & 1, sse2 = (features >> 26) & 1;
    // SSE is only checked once MMX is present, and SSE2 only once SSE is.
    if (!mmx) {
        Log_AddUtf16(L"ＭＭＸは使えません\n");
    } else {
        Log_AddUtf16(L"ＭＭＸ命令を使用します\n");
        s.HasMmx = 1;
        if (sse) {
            Log_AddUtf16(L"ＳＳＥ命令が使用可能です\n");
            s.HasSse = 1;
            if (sse2) {
                Log_AddUtf16(L"ＳＳＥ２命令が使用可能です\n");
                s.HasSse2 = 1;
            }
        }
    }
    SysInfo_LogText(L"ＣＰＵベンダ：%s", vendor);
    unsigned int maxExt = __get_cpuid_max(0x80000000, nullptr);
    // Leaves 0x80000002..0x80000004 hold the 48-character brand text; the 13th word of brand stays
    // zero and terminates it.
    if (maxExt >= 0x80000004) {
        unsigned int brand[13] = {};
        for (unsigned int leaf = 0; leaf < 3; ++leaf)
            __get_cpuid(0x80000002 + leaf, &brand[leaf * 4], &brand[leaf * 4 + 1], &brand[leaf * 4 + 2], &brand[leaf * 4 + 3]);
        const char *text = reinterpret_cast<const char *>(brand);
        SysInfo_LogText(L"ＣＰＵ名：%s", text);
        // The same text is also kept as UTF-16 in ProcessorName.
        CharCode_ConvertString(text, -1, CHAR_FORMAT_ASCII, s.ProcessorName, sizeof(s.ProcessorName), CHAR_FORMAT_UTF16LE);
    }
    Log_Unindent();
    return 0;
}

// One log line with an ASCII text (engine release, processor vendor and name) in it; the
// formatted entry ends the line itself.
static void SysInfo_LogText(const wchar_t *format, const char *text)
{
    wchar_t wide[256];
    // Starting empty means the log line still gets a terminated string if the conversion writes
    // nothing.
    wide[0] = 0;
    CharCode_ConvertString(text, -1, CHAR_FORMAT_ASCII, wide, sizeof(wide), CHAR_FORMAT_UTF16LE);
    Log_FormatUtf16(format, wide);
}

}  // namespace Nimbal
