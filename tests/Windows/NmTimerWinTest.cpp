// Engine clocks, tick conversions, local date, clipboard text and the fatal-error exit.
#include "NmApiLock.h"
#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmTimer.h"
#include "NmWinAPI.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace Nimbal;

namespace {

// Reference conversion for the checks below: the 128-bit product keeps ticks * scale from
// overflowing before the division, and the result truncates, e.g. Exact(16, 3579545, 1000) =
// 57272720 / 1000 = 57272.
uint64_t Exact(uint64_t ticks, uint64_t scale, uint64_t frequency)
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * scale / frequency);
}

TEST(Timer, CountersRun)
{
    const int a = GetMilliCount();
    const int64_t m = GetMicroCount();
    Sleep(20);
    const int b = GetMilliCount();
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    // Masking to 31 bits keeps the difference non-negative even if the millisecond count wrapped
    // between the two reads; a 20 ms sleep only has to show 10.
    EXPECT_GE((b - a) & 0x7FFFFFFF, 10);   // differences wrap at 2^31
    EXPECT_GT(GetMicroCount(), m);
    EXPECT_GT(GetPerfCounterRaw(), 0u);
}

TEST(Timer, ConversionsAgreeAcrossThe128BitSwitch)
{
    // The frequency and the availability flag are saved so the overrides in the loop do not leak
    // into later tests; they are restored after the loop.
    const uint64_t saved = System_GetPerfCounterFrequency();
    const int has = System_HasPerfCounter();
    for (uint64_t frequency : {uint64_t(1000), uint64_t(3579545), uint64_t(10000000), uint64_t(2400000000)})
    {
        System_SetPerfCounterInfo(frequency, 1);
        // Counts on both sides of 2^40: 2^40 * 10^6 is about 1.1e18 and still fits in 64 bits,
        // while 2^62 * 10^6 is about 4.6e24 and matches Exact only if the product is kept wide.
        for (uint64_t t : {uint64_t(0), uint64_t(1), (1ull << 40) - 1, 1ull << 40, (1ull << 40) + 1, 1ull << 62})
            EXPECT_EQ(Exact(t, 1000000, frequency), System_PerfCountToMicros(t)) << t << " @" << frequency;
        // For nanoseconds the limits are lower: 2^32 * 10^9 is about 4.3e18 and fits, while 2^60 *
        // 10^9 does not.
        for (uint64_t t : {(1ull << 32) - 1, 1ull << 32, (1ull << 32) + 7, 1ull << 60})
            EXPECT_EQ(Exact(t, 1000000000, frequency), System_PerfCountToNanos(t)) << t << " @" << frequency;
        // Milliseconds scale by frequency / 1000; 2^40 ms times 2.4e9 overflows 64 bits, so this
        // case also needs the wide product.
        for (uint64_t ms : {uint64_t(0), uint64_t(16), uint64_t(1) << 40})
            EXPECT_EQ(Exact(ms, frequency, 1000), System_MillisToPerfCount(ms)) << ms;
    }
    System_SetPerfCounterInfo(saved, has);
}

TEST(Timer, DoubleToIntTruncates)
{
    // Conversion truncates toward zero: -1.9 gives -1, -0.5 gives 0, and the largest int converts
    // exactly.
    const struct
    {
        double in;
        int out;
    } cases[] = {{1.9, 1}, {-1.9, -1}, {0.0, 0}, {-0.5, 0}, {2147483647.0, 2147483647}};
    for (const auto &c : cases)
        EXPECT_EQ(c.out, System_DoubleToInt(c.in)) << c.in;
}

TEST(Timer, LocalDates)
{
    LOCAL_DATE_TIME now;
    // 0 means the current local time was read.
    ASSERT_EQ(0, GetLocalDateTime(&now));
    EXPECT_GE(now.Year, 2000);
    EXPECT_TRUE(now.Month >= 1 && now.Month <= 12);
    EXPECT_TRUE(now.Day >= 1 && now.Day <= 31);
    EXPECT_TRUE(now.Hour >= 0 && now.Hour <= 23);
    // SYSTEMTIME fields in order are year, month, weekday, day, hour, minute, second and
    // milliseconds: 14 March 2021, 15:09:26, taken as local time.
    SYSTEMTIME st = {2021, 3, 0, 14, 15, 9, 26, 0};
    FILETIME local, utc;
    SystemTimeToFileTime(&st, &local);
    // Turning that local time into UTC gives the input System_FileTimeToLocalDate takes, so it
    // must give back the same local fields.
    LocalFileTimeToFileTime(&local, &utc);
    LOCAL_DATE_TIME d;
    const uint64_t packed = static_cast<uint64_t>(utc.dwHighDateTime) << 32 | utc.dwLowDateTime;
    // The return value is expected to be the seconds field, 26.
    EXPECT_EQ(26, System_FileTimeToLocalDate(packed, &d));
    EXPECT_EQ(2021, d.Year);
    EXPECT_EQ(3, d.Month);
    EXPECT_EQ(14, d.Day);
    EXPECT_EQ(15, d.Hour);
    EXPECT_EQ(9, d.Minute);
}

TEST(Timer, ClipboardText)
{
    ASSERT_EQ(0, System_WriteClipboardText_Win(L"abc"));
    // A null buffer with size 0 asks for the needed size; -1 means the clipboard could not be
    // read.
    const int size = System_ReadClipboardText_Win(nullptr, 0);
    ASSERT_NE(-1, size);
    EXPECT_GE(size, 9);
    wchar_t text[16] = {};
    // The size is passed in bytes (sizeof gives 32 here), not in wide characters.
    EXPECT_EQ(0, System_ReadClipboardText_Win(text, sizeof(text)));
    EXPECT_EQ(std::wstring(L"abc"), text);
    wchar_t small[2] = {L'x', L'x'};   // room for one unit and the terminator
    // Four bytes hold one character and the terminator, so the text is cut to "a" and still
    // returns 0.
    EXPECT_EQ(0, System_ReadClipboardText_Win(small, sizeof(small)));
    EXPECT_EQ(L'a', small[0]);
    EXPECT_EQ(0, small[1]);
}

TEST(Timer, FatalExitLogsShutsDownAndExits)
{
    // The "threadsafe" style runs each death test in a freshly started copy of the test binary
    // instead of a forked process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must run the shutdown callback and then end with exit code -1; the empty pattern
    // accepts any stderr output.
    EXPECT_EXIT(
        {
            Log_SetUserFileName(L"fatal.txt");
            System_SetErrorExitShutdown([] { Log_AddUtf16(L"shut down\n"); });
            System_ErrorExitUTF16(L"致命的なエラー");
        },
        ::testing::ExitedWithCode(-1), "");
    // The parent reads the log only after the child has exited, so the fatal exit must have
    // written the message and the callback's line to the file first.
    const std::string log = NimbalTest::ReadTestFile("fatal.txt");
    // The escaped bytes must follow a colon and end with CRLF, even though the message was given
    // as UTF-16.
    EXPECT_NE(std::string::npos, log.find(":\xE8\x87\xB4\xE5\x91\xBD\xE7\x9A\x84\xE3\x81\xAA\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find("shut down\r\n")) << log;

    // After a shut-down that released the engine lock's events and the entry-point table, as
    // the engine's own does, the exit still ends the process with -1.
    EXPECT_EXIT(
        {
            Window_ApiLock_Enter();
            Window_ApiLock_Leave();
            System_SetErrorExitShutdown([] {
                // The callback frees the lock's events and the entry-point table before the exit
                // path finishes, so the rest of that path must not need them.
                Window_ApiLock_Release();
                WinApi_Release();
            });
            System_ErrorExitUTF16(L"late");
        },
        ::testing::ExitedWithCode(-1), "");

    // A UTF-16 message reaches the log whole when the wide format is UTF-16 big-endian.
    EXPECT_EXIT(
        {
            Log_SetUserFileName(L"fatalwide.txt");
            Log_SetupFile();
            System_SetErrorExitShutdown(nullptr);
            SetWideCharFormat(CHAR_FORMAT_UTF16BE);
            System_ErrorExitUTF16(L"wide fatal");
        },
        ::testing::ExitedWithCode(-1), "");
    // With the wide format set to UTF-16 big-endian, the message still appears in the file as
    // single-byte text after a colon.
    EXPECT_NE(std::string::npos, NimbalTest::ReadTestFile("fatalwide.txt").find(":wide fatal\r\n"));
}

}  // namespace
