// The seam bound to the engine's public calls and to Windows, as Tolvane.exe runs it. Tests
// that run the game on the real engine derive from it to script the player and the clock.
#pragma once

#include "EngineSeam.h"

#include "Nimbal.h"

#include <windows.h>


namespace Tolvane {

// Binds the seam to the Nimbal engine and to Windows. Most overrides pass their arguments straight
// to the Nimbal call of the matching name and return its result. The ones that clamp a value, add
// fixed arguments or go to Windows directly have their own comment. Every member is a virtual
// override, so a test subclass can replace any one of them and keep the rest.
class CNimbalSeam : public CEngineSeam {
public:
    // ---- Platform
    int AskQuestion(const wchar_t *caption, const wchar_t *text) override
    {
        // The wide call: the narrow one garbles Japanese under other code pages.
        return MessageBoxW(nullptr, text, caption, MB_YESNOCANCEL);
    }
    // The scope operator reaches the Windows Sleep rather than this member, which would call
    // itself. A negative count converts to a large DWORD: -1 becomes 0xFFFFFFFF, the value Windows
    // treats as INFINITE.
    void Sleep(int milliseconds) override { ::Sleep(DWORD(milliseconds)); }
    // The wide variant, so the wchar_t text goes through with no conversion.
    void OutputDebugText(const wchar_t *text) override { OutputDebugStringW(text); }
    // Uses the display nearest to (x, y); MONITOR_DEFAULTTONEAREST maps a point that lies off
    // every display to the closest one. Right and bottom are exclusive, as in every Windows RECT.
    void GetWorkArea(int x, int y, int *left, int *top, int *right, int *bottom) override
    {
        // cbSize must be set before GetMonitorInfoW, which reads it to learn which structure it is
        // filling.
        MONITORINFO info = {};
        info.cbSize = sizeof info;
        // The fallback when the monitor query fails is the whole primary screen, for example (0,
        // 0, 1920, 1080) on a 1920 × 1080 display, with the taskbar included.
        RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (GetMonitorInfoW(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &info))
            area = info.rcWork;
        *left = area.left;
        *top = area.top;
        *right = area.right;
        *bottom = area.bottom;
    }

    // ---- Engine settings and life
    int ChangeWindowMode(int windowed) override { return Nimbal::ChangeWindowMode(windowed); }
    int SetMainWindowPosition(int x, int y) override { return Nimbal::SetMainWindowPosition(x, y); }
    int SetRunWhenInactive(int flag) override { return Nimbal::SetRunWhenInactive(flag); }
    int SetUseArchiveAccess(int flag) override { return Nimbal::SetUseArchiveAccess(flag); }
    int SetArchiveKeyString(const char *key) override { return Nimbal::SetArchiveKeyString(key); }
    int SetArchiveFileExtension(const char *extension) override { return Nimbal::SetArchiveFileExtension(extension); }
    int SetMainWindowTitle(const char *title) override { return Nimbal::SetMainWindowTitle(title); }
    int SetDisplayIndex(int index) override { return Nimbal::SetDisplayIndex(index); }
    int InitializeEngine() override { return Nimbal::InitializeEngine(); }
    int ShutdownEngine() override { return Nimbal::ShutdownEngine(); }
    int SetSystemKeyHook(int flag) override { return Nimbal::SetSystemKeyHook(flag); }
    int ProcessWindowMessages() override { return Nimbal::ProcessWindowMessages(); }
    int GetMilliCount() override { return Nimbal::GetMilliCount(); }
    int GetRandomInt(int max) override { return Nimbal::GetRandomInt(max); }

    // ---- Input
    int GetMousePosition(int *x, int *y) override { return Nimbal::GetMousePosition(x, y); }
    int GetAllKeyStates(unsigned char *keys) override { return Nimbal::GetAllKeyStates(keys); }
    int GetJoypadStateBits(int inputType) override
    {
        // A failed read is no pad, not every button held.
        const int bits = Nimbal::GetJoypadStateBits(inputType);
        // Example: a read that returns -1 gives 0, a pad with no button down. Any value of zero or
        // more passes through unchanged.
        return bits < 0 ? 0 : bits;
    }

    // ---- Files
    int OpenFileHandle(const char *path, int async) override { return Nimbal::OpenFileHandle(path, async); }
    int ReadLineFromFileHandle(char *buffer, int length, int handle) override
    {
        return Nimbal::ReadLineFromFileHandle(buffer, length, handle);
    }
    int CloseFileHandle(int handle) override { return Nimbal::CloseFileHandle(handle); }

    // ---- Graphics
    int SetColorKey(int red, int green, int blue) override { return Nimbal::SetColorKey(red, green, blue); }
    // LoadImages sends pictures with Total 0 here, with flag 0, and sends sheets to the call
    // below.
    int LoadGraphFromFile(const char *path, int flag) override { return Nimbal::LoadGraphFromFile(path, flag); }
    int LoadDivGraphFromFile(const char *path, int total, int across, int down, int cellWidth, int cellHeight,
                             int *handles) override
    {
        // Nimbal takes three more arguments than the seam does; they are always 0 here, so callers
        // of the seam cannot set them.
        return Nimbal::LoadDivGraphFromFile(path, total, across, down, cellWidth, cellHeight, handles, 0, 0, 0);
    }
    int QueryImageSize(int graph, int *width, int *height) override
    {
        return Nimbal::QueryImageSize(graph, width, height);
    }
    unsigned MakeScreenColor(int red, int green, int blue) override
    {
        return Nimbal::MakeScreenColor(red, green, blue);
    }
    int DrawRectangle(int x1, int y1, int x2, int y2, unsigned color, int fill) override
    {
        return Nimbal::DrawRectangle(x1, y1, x2, y2, color, fill);
    }
    int SetDisableDesktopComposition(int flag) override { return Nimbal::SetDisableDesktopComposition(flag); }
    int SelectDirect3DVersion(int version) override { return Nimbal::SelectDirect3DVersion(version); }
    int SetDrawTarget(int target) override { return Nimbal::SetDrawTarget(target); }
    // A null rectangle clears the whole target.
    int ClearDrawTarget() override { return Nimbal::ClearDrawTarget(nullptr); }
    int SaveDrawTargetToFile(int x1, int y1, int x2, int y2, const char *path, int type, int jpegQuality,
                             int jpegSample2x1, int pngLevel) override
    {
        return Nimbal::SaveDrawTargetToFile(x1, y1, x2, y2, path, type, jpegQuality, jpegSample2x1, pngLevel);
    }
    int DrawImage(int x, int y, int graph, int transparent) override
    {
        return Nimbal::DrawImage(x, y, graph, transparent);
    }
    int DrawImageRotated(int x, int y, double scale, double angle, int graph, int transparent, int mirrorX,
                         int mirrorY) override
    {
        return Nimbal::DrawImageRotated(x, y, scale, angle, graph, transparent, mirrorX, mirrorY);
    }
    int DrawImageRotatedFloat(float x, float y, double scale, double angle, int graph, int transparent) override
    {
        // The two extra trailing Nimbal arguments are fixed at 0, as in LoadDivGraphFromFile.
        return Nimbal::DrawImageRotatedFloat(x, y, scale, angle, graph, transparent, 0, 0);
    }
    int DrawImageStretched(int x1, int y1, int x2, int y2, int graph, int transparent) override
    {
        return Nimbal::DrawImageStretched(x1, y1, x2, y2, graph, transparent);
    }
    int SetTextureFilterMode(int mode) override { return Nimbal::SetTextureFilterMode(mode); }
    int SetBlendMode(int mode, int param) override { return Nimbal::SetBlendMode(mode, param); }
    int SetDrawTint(int red, int green, int blue) override { return Nimbal::SetDrawTint(red, green, blue); }
    int PresentScreen() override { return Nimbal::PresentScreen(); }
    // The text goes in as an argument: a per cent sign in it is drawn, never read as a format.
    int DrawFormattedText(int x, int y, unsigned color, const char *text) override
    {
        // Example: the text 100% is drawn as 100%.
        return Nimbal::DrawFormattedText(x, y, color, "%s", text);
    }

    // ---- Sound
    int LoadSoundFile(const char *path, int bufferCount, int unionHandle) override
    {
        // bufferCount and unionHandle go through as given; LoadSe passes 3 and -1.
        return Nimbal::LoadSoundFile(path, bufferCount, unionHandle);
    }
    // Volume comes first, then the handle; Assets applies its 1.8 and 1.5 scales before calling.
    int ChangeSoundHandleVolume(int volume, int sound) override { return Nimbal::ChangeSoundHandleVolume(volume, sound); }
    int PlaySoundHandle(int sound, int playType, int fromStart) override
    {
        // PlaySe passes play type 1 and SwitchBgm passes 3, both with fromStart 1.
        return Nimbal::PlaySoundHandle(sound, playType, fromStart);
    }
    // StopCurrentBgm passes flag 0.
    int StopSoundHandle(int sound, int flag) override { return Nimbal::StopSoundHandle(sound, flag); }
    // These three work on the engine's music by file path, not on a loaded sound handle.
    int PlayMusicFile(const char *path, int playType) override { return Nimbal::PlayMusicFile(path, playType); }
    int StopCurrentMusic() override { return Nimbal::StopCurrentMusic(); }
    int CheckCurrentMusicPlaying() override { return Nimbal::CheckCurrentMusicPlaying(); }
};


}  // namespace Tolvane
