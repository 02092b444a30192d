// The platform movie tests' shared pieces: the AVI fixtures written at build time
// (NM_MOVIE_FIXTURES_DIR), a capture of what a movie hands its graph, updates until a condition
// holds, and a switch that hides Media Foundation so that movies go to DirectShow.
#pragma once

#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "NmArchivePackLib.h"
#include "NmBaseImage.h"
#include "NmMovie.h"
#include "NmPlatformCall.h"
#include "NmTestFiles.h"
#include "NmTestGoodFileBound.h"
#include "NmTestStudioColour.h"
#include "Nimbal.h"

namespace NimbalTest {

using MovieBytes = std::vector<uint8_t>;
using MovieImage = std::vector<uint32_t>;  // 0xAARRGGBB, top row first

// Wine reads a host path from the root of the drive the tests run on.
inline std::wstring MovieFixturePath(const std::string &name)
{
    const std::string path = std::string(NM_MOVIE_FIXTURES_DIR) + "/" + name;
    return std::wstring(path.begin(), path.end());
}

inline MovieBytes ReadMovieFixture(const std::string &name)
{
    MovieBytes bytes;
    if (FILE *f = std::fopen((std::string(NM_MOVIE_FIXTURES_DIR) + "/" + name).c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// What a movie handed its graph, as 0xAARRGGBB.
struct MovieShown
{
    std::vector<MovieImage> Frames;
};

// The movie's current image: 24- or 32-bit colour (alpha only with an alpha mask), or 8-bit
// indices through the image's palette.
inline MovieImage MovieImageOf(const Nimbal::BASEIMG &image)
{
    const Nimbal::COLORFORMAT &f = image.Format;
    MovieImage copy(size_t(image.Width) * size_t(image.Height));
    for (int y = 0; y < image.Height; y++) {
        const uint8_t *row = static_cast<const uint8_t *>(image.Pixels) + size_t(y) * size_t(image.Pitch);
        for (int x = 0; x < image.Width; x++) {
            const uint8_t *p = row + size_t(x) * f.BytesPerPixel;
            uint32_t argb;
            if (f.BytesPerPixel == 1)
                argb = uint32_t(f.Palette[*p][3]) << 24 | uint32_t(f.Palette[*p][2]) << 16 |
                       uint32_t(f.Palette[*p][1]) << 8 | f.Palette[*p][0];
            else
                argb = (f.AlphaMask != 0 && f.BytesPerPixel == 4 ? uint32_t(p[3]) : 0xFFu) << 24 |
                       uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            copy[size_t(y) * size_t(image.Width) + size_t(x)] = argb;
        }
    }
    return copy;
}

// An update callback keeping each image it is handed that differs from the one before.
inline int CaptureMovieFrame(Nimbal::MOVIE_HANDLE_DATA *m, intptr_t data)
{
    auto *shown = reinterpret_cast<MovieShown *>(data);
    const Nimbal::BASEIMG *image = m->CurrentImage;
    if (image == nullptr || image->Pixels == nullptr)
        return -1;
    MovieImage copy = MovieImageOf(*image);
    if (shown->Frames.empty() || shown->Frames.back() != copy)
        shown->Frames.push_back(std::move(copy));
    return 0;
}

inline Nimbal::MOVIE_HANDLE_DATA *OpenMovie(const std::wstring &path, MovieShown *shown, int platformAlpha = 0,
                                            int noSound = 0)
{
    Nimbal::MOVIE_OPEN_PARAM param;
    Nimbal::Movie_InitOpenParam(&param);
    param.PlatformAlpha = platformAlpha;
    const int movie =
        Nimbal::Movie_OpenWithParam(-1, &param, path.c_str(), nullptr, 0, nullptr, nullptr, 0, noSound, 0);
    if (movie == -1)
        return nullptr;
    Nimbal::Movie_SetUpdateCallback(movie, CaptureMovieFrame, reinterpret_cast<intptr_t>(shown));
    return Nimbal::Movie_GetHandleData(movie);
}

// Opens a good fixture with the platform's calls bounded far beyond any open of it.
inline Nimbal::MOVIE_HANDLE_DATA *OpenGoodMovie(const std::wstring &path, MovieShown *shown, int platformAlpha = 0,
                                                int noSound = 0)
{
    const GoodFileBound bound;
    return OpenMovie(path, shown, platformAlpha, noSound);
}

// Updates the movie until `done` says so; false when that never happens.
template <class Done>
bool UpdateMovieUntil(Nimbal::MOVIE_HANDLE_DATA *m, Done done)
{
    for (int i = 0; i < 4000; i++) {
        Nimbal::Movie_Update(m->Header.Handle, 0);
        if (done())
            return true;
        Sleep(5);
    }
    return false;
}

// Writes an archive (extension "pim", key "moviekey") holding one fixture as "clip.avi" and
// turns archive access on; false when the archive could not be built.
inline bool WriteMovieArchive(const std::wstring &archivePath, const std::string &fixture)
{
    Nimbal::ArchivePackNode root;
    root.IsDirectory = true;
    root.Children.push_back({"clip.avi", false, ReadMovieFixture(fixture), 0, 0, 0, 0, {}});
    Nimbal::ArchivePackOptions options;
    options.KeyString = "moviekey";
    std::vector<uint8_t> archive;
    if (!Nimbal::ArchivePack_Build(root, options, archive, nullptr))
        return false;
    WriteTestFile(archivePath, archive);
    Nimbal::SetUseArchiveAccess(1);
    Nimbal::SetArchiveFileExtension("pim");
    Nimbal::SetArchiveKeyString("moviekey");
    return true;
}

inline void EndMovieArchive()
{
    Nimbal::SetArchiveKeyString(nullptr);
    Nimbal::SetUseArchiveAccess(0);
}

// Hides Media Foundation's reader entry while it lives: the platform then finds it missing.
class MediaFoundationHidden
{
public:
    MediaFoundationHidden() : Saved(Nimbal::WinApi.MFCreateSourceReaderFromByteStream)
    {
        Nimbal::WinApi_EnsureLoaded();
        Saved = Nimbal::WinApi.MFCreateSourceReaderFromByteStream;
        Nimbal::WinApi.MFCreateSourceReaderFromByteStream = nullptr;
    }
    ~MediaFoundationHidden() { Nimbal::WinApi.MFCreateSourceReaderFromByteStream = Saved; }
    MediaFoundationHidden(const MediaFoundationHidden &) = delete;
    MediaFoundationHidden &operator=(const MediaFoundationHidden &) = delete;

private:
    decltype(Nimbal::WinApi.MFCreateSourceReaderFromByteStream) Saved;
};

// Makes DirectShow's graph fail to be created while it lives: a file Media Foundation refuses
// then fails the open rather than going on to DirectShow.
class DirectShowHidden
{
public:
    DirectShowHidden()
    {
        Nimbal::WinApi_EnsureLoaded();
        Saved = Nimbal::WinApi.CoCreateInstance;
        Nimbal::WinApi.CoCreateInstance = NoComponent;
    }
    ~DirectShowHidden() { Nimbal::WinApi.CoCreateInstance = Saved; }
    DirectShowHidden(const DirectShowHidden &) = delete;
    DirectShowHidden &operator=(const DirectShowHidden &) = delete;

private:
    static HRESULT WINAPI NoComponent(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *out)
    {
        *out = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    decltype(Nimbal::WinApi.CoCreateInstance) Saved;
};

}  // namespace NimbalTest
