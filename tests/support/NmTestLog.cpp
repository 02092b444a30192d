/*
 * Reads back log text written after a remembered byte offset, skipping a UTF-8 byte-order mark.
 * LogTail takes the current size of an existing file. LogCapture points the engine log at a named
 * file without time stamps and takes its size after set-up. The destructor closes the file and
 * restores the default name and time stamps.
 */
#include "NmTestLog.h"

#include "NmLog.h"
#include "NmTestFiles.h"

namespace NimbalTest {

namespace {

size_t LogFileSize(const std::string &path)
{
    return ReadTestFile(path).size();
}

std::string After(const std::string &path, size_t start)
{
    const std::string all = ReadTestFile(path);
    // An offset inside a leading byte-order mark is moved past it; a fresh file "\xEF\xBB\xBFline"
    // read from 0 gives "line".
    if (start < 3 && all.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;
    return start < all.size() ? all.substr(start) : std::string();
}

}  // namespace

LogTail::LogTail(const std::string &path) : path_(path), start_(LogFileSize(path))
{
}

std::string LogTail::Text() const
{
    return After(path_, start_);
}

LogCapture::LogCapture(const wchar_t *fileName)
{
    // Each wide character is narrowed to one char, so only plain ASCII names map to the same path.
    for (const wchar_t *c = fileName; *c != 0; c++)
        path_ += char(*c);
    Nimbal::Log_CloseFile();
    Nimbal::Log_SetNoTimeStamp(1);
    Nimbal::Log_SetUserFileName(fileName);
    // The first set-up of a file in a run starts it anew; later ones append.
    Nimbal::Log_SetupFile();
    start_ = LogFileSize(path_);
}

LogCapture::~LogCapture()
{
    Nimbal::Log_CloseFile();
    Nimbal::Log_SetUserFileName(nullptr);
    Nimbal::Log_SetNoTimeStamp(0);
}

std::string LogCapture::Text() const
{
    return After(path_, start_);
}

bool AppearInOrder(const std::string &log, std::initializer_list<std::string> texts)
{
    size_t at = 0;
    for (const std::string &text : texts) {
        const size_t found = log.find(text, at);
        if (found == std::string::npos)
            return false;
        // The next search begins after the whole match, so one occurrence never satisfies two
        // texts.
        at = found + text.size();
    }
    return true;
}

}  // namespace NimbalTest
