// The README's first program, compiled from the README's own text by the build: it starts, ends
// with status 0 and leaves a log of an engine that started, ended and freed every block.
#include <gtest/gtest.h>

#include <windows.h>

#include "NmTestFiles.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(ReadmeExample, RunsAndEndsWithEveryBlockFreed)
{
    DeleteFileW(L"Log.txt");
    // The build gives the program's path on the host.
    std::wstring commandLine = L"\"" + NimbalTest::HostPath(NM_README_EXAMPLE) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << "error " << GetLastError();
    // ctest's time-out stands guard over a program that never ends.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(status, 0u);

    std::ifstream file("Log.txt", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Nimbalの初期化処理終了"), std::string::npos) << log;
    // The leak list at the end of the shut-down lists nothing.
    const size_t dump = log.rfind("Alloc memory dump");
    ASSERT_NE(dump, std::string::npos) << log;
    EXPECT_NE(log.find("Alloc num:0", dump), std::string::npos) << log.substr(dump);
}

}  // namespace
