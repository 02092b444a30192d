// The engine log of one test in a file of its own, without time stamps, so that a test can
// read back exactly the lines an operation wrote.
//
//     NimbalTest::LogCapture log(L"FormatsLog.txt");
//     ... the operation ...
//     EXPECT_NE(log.Text().find("16bit カラーフォーマットは D3DFMT_R5G6B5 です\r\n"), std::string::npos);
#pragma once

#include <initializer_list>
#include <string>

namespace NimbalTest {

// What a log file gained since this was made (a log file made once per run is appended to
// by every later start), in UTF-8 without the byte-order mark.
class LogTail
{
public:
    explicit LogTail(const std::string &path);
    std::string Text() const;

private:
    std::string path_;
    size_t start_;
};

class LogCapture
{
public:
    explicit LogCapture(const wchar_t *fileName);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Everything written since the capture began.
    std::string Text() const;

private:
    std::string path_;
    size_t start_;
};

// Whether the texts appear in the log in this order (each searched after the one before).
bool AppearInOrder(const std::string &log, std::initializer_list<std::string> texts);

}  // namespace NimbalTest
