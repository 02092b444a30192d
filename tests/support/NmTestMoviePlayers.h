// Counts how often the platform movie players are handed a file while it lives: Media
// Foundation's source readers (made over the engine's byte streams) and DirectShow's filter
// graphs. Each call goes on to the system as before; only the count is added. One counter lives
// at a time.
#pragma once

#include "NmWinAPI.h"

#include <dshow.h>

#include <atomic>

namespace NimbalTest {

class MoviePlayerCalls
{
public:
    MoviePlayerCalls()
    {
        Nimbal::WinApi_EnsureLoaded();
        Count() = 0;
        SavedReader() = Nimbal::WinApi.MFCreateSourceReaderFromByteStream;
        SavedCreate() = Nimbal::WinApi.CoCreateInstance;
        // An entry the system lacks (or a test hid) stays missing.
        if (SavedReader() != nullptr)
            Nimbal::WinApi.MFCreateSourceReaderFromByteStream = CountedReader;
        if (SavedCreate() != nullptr)
            Nimbal::WinApi.CoCreateInstance = CountedCreate;
    }
    ~MoviePlayerCalls()
    {
        Nimbal::WinApi.MFCreateSourceReaderFromByteStream = SavedReader();
        Nimbal::WinApi.CoCreateInstance = SavedCreate();
    }
    MoviePlayerCalls(const MoviePlayerCalls &) = delete;
    MoviePlayerCalls &operator=(const MoviePlayerCalls &) = delete;

    // Files handed to a player since this counter began (or since the last Reset).
    long Calls() const { return Count().load(); }
    void Reset() { Count() = 0; }

private:
    using ReaderEntry = decltype(Nimbal::WinApi.MFCreateSourceReaderFromByteStream);
    using CreateEntry = decltype(Nimbal::WinApi.CoCreateInstance);

    static std::atomic<long> &Count()
    {
        static std::atomic<long> count{0};
        return count;
    }
    static ReaderEntry &SavedReader()
    {
        static ReaderEntry saved = nullptr;
        return saved;
    }
    static CreateEntry &SavedCreate()
    {
        static CreateEntry saved = nullptr;
        return saved;
    }
    static HRESULT WINAPI CountedReader(IMFByteStream *stream, IMFAttributes *attributes, IMFSourceReader **reader)
    {
        ++Count();
        return SavedReader()(stream, attributes, reader);
    }
    static HRESULT WINAPI CountedCreate(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                        LPVOID *object)
    {
        if (IsEqualCLSID(classId, CLSID_FilterGraph))
            ++Count();
        return SavedCreate()(classId, outer, context, interfaceId, object);
    }
};

}  // namespace NimbalTest
