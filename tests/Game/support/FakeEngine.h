// A recording stand-in for the engine behind the game's seam: it remembers every call with its
// arguments and the names of the pictures and sounds involved, answers from scripts (random
// numbers, keys, the start-up question, the clock, files) and draws nothing.
#pragma once

#include "EngineSeam.h"

#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace TolvaneTest {

struct Call {
    std::string Name;
    std::vector<double> Args;  // the numeric arguments in order
    std::string Text;          // the path or text, or the picture or sound a handle names
};

class CFakeEngine : public Tolvane::CEngineSeam {
public:
    // ---- Scripts
    int Answer = Tolvane::AnswerNo;
    int MouseX = 512, MouseY = 384;
    int WorkArea[4] = {0, 0, 1024, 768};
    int InitializeResult = 0;
    // ProcessWindowMessages returns -1 once it was called this many times (-1: never).
    int MessageCallsBeforeClose = -1;
    // The clock: GetMilliCount gives Clock, and Sleep advances it.
    int Clock = 1;
    // Random numbers: scripted values first (each clamped to its call's range), then Random.
    std::deque<int> RandomScript;
    std::function<int(int max)> Random = [](int) { return 0; };
    unsigned char Keys[256] = {};
    int Joypad = 0;
    // Files the engine's file functions open, by path.
    std::map<std::string, std::string> Files;
    // Size of a single picture (cells have their cell size).
    int PictureWidth = 64, PictureHeight = 64;

    // ---- What happened
    std::vector<Call> Calls;
    bool Recording = true;
    std::vector<int> RandomMaxes;
    std::vector<std::wstring> DebugTexts;
    std::wstring QuestionCaption, QuestionText;
    std::vector<int> Sleeps;

    // Handle of a loaded picture or sound by its relative path ("image/…/ice.png#2" for a cell).
    int Handle(const std::string &name) const;
    std::string NameOf(int handle) const;
    // The calls of that name, in order.
    std::vector<Call> CallsNamed(const std::string &name) const;
    int CountNamed(const std::string &name) const { return int(CallsNamed(name).size()); }
    // The names of the calls, in order; names in the filter only when it is not empty.
    std::vector<std::string> CallNames(const std::vector<std::string> &filter = {}) const;
    // Draw calls ("DrawImage", "DrawImageRotated", …) of one picture.
    std::vector<Call> DrawsOf(const std::string &picture) const;
    void ClearCalls() { Calls.clear(); }

    // ---- The seam
    int AskQuestion(const wchar_t *caption, const wchar_t *text) override;
    void Sleep(int milliseconds) override;
    void OutputDebugText(const wchar_t *text) override;
    void GetWorkArea(int x, int y, int *left, int *top, int *right, int *bottom) override;
    int SetDisplayIndex(int index) override;
    int ChangeWindowMode(int windowed) override;
    int GetMousePosition(int *x, int *y) override;
    int SetMainWindowPosition(int x, int y) override;
    int SetRunWhenInactive(int flag) override;
    int SetDisableDesktopComposition(int flag) override;
    int SelectDirect3DVersion(int version) override;
    int SetUseArchiveAccess(int flag) override;
    int SetArchiveKeyString(const char *key) override;
    int SetArchiveFileExtension(const char *extension) override;
    int SetMainWindowTitle(const char *title) override;
    int InitializeEngine() override;
    int ShutdownEngine() override;
    int SetSystemKeyHook(int flag) override;
    int ProcessWindowMessages() override;
    int GetMilliCount() override;
    int GetRandomInt(int max) override;
    int GetAllKeyStates(unsigned char *keys) override;
    int GetJoypadStateBits(int inputType) override;
    int OpenFileHandle(const char *path, int async) override;
    int ReadLineFromFileHandle(char *buffer, int length, int handle) override;
    int CloseFileHandle(int handle) override;
    int SetDrawTarget(int screen) override;
    int SetTextureFilterMode(int mode) override;
    int ClearDrawTarget() override;
    int PresentScreen() override;
    int SaveDrawTargetToFile(int x1, int y1, int x2, int y2, const char *path, int type, int jpegQuality,
                             int jpegSample2x1, int pngLevel) override;
    int SetColorKey(int red, int green, int blue) override;
    int LoadGraphFromFile(const char *path, int flag) override;
    int LoadDivGraphFromFile(const char *path, int total, int across, int down, int cellWidth, int cellHeight,
                             int *handles) override;
    int QueryImageSize(int graph, int *width, int *height) override;
    int SetBlendMode(int mode, int parameter) override;
    int SetDrawTint(int red, int green, int blue) override;
    unsigned MakeScreenColor(int red, int green, int blue) override;
    int DrawImage(int x, int y, int graph, int transparent) override;
    int DrawImageRotated(int x, int y, double scale, double angle, int graph, int transparent, int mirrorX,
                         int mirrorY) override;
    int DrawImageRotatedFloat(float x, float y, double scale, double angle, int graph, int transparent) override;
    int DrawImageStretched(int x1, int y1, int x2, int y2, int graph, int transparent) override;
    int DrawRectangle(int x1, int y1, int x2, int y2, unsigned color, int fill) override;
    int DrawFormattedText(int x, int y, unsigned color, const char *text) override;
    int LoadSoundFile(const char *path, int bufferCount, int unionHandle) override;
    int ChangeSoundHandleVolume(int volume, int sound) override;
    int PlaySoundHandle(int sound, int playType, int fromStart) override;
    int StopSoundHandle(int sound, int flag) override;
    int PlayMusicFile(const char *path, int playType) override;
    int StopCurrentMusic() override;
    int CheckCurrentMusicPlaying() override;

    int MusicPlaying = 0;

private:
    // Both build nothing while not recording, so that long plays stay cheap.
    void Record(const char *name, std::initializer_list<double> args, const char *text = "");
    // The text is the name of the handle's picture or sound.
    void RecordOf(const char *name, std::initializer_list<double> args, int handle);
    int NewHandle(const std::string &name, int width, int height);

    int m_NextHandle = 1000;
    int m_MessageCalls = 0;
    std::map<int, std::string> m_Names;
    std::map<std::string, int> m_Handles;
    std::map<int, std::pair<int, int>> m_Sizes;
    struct OpenFile {
        std::string Data;
        size_t Position;
    };
    std::map<int, OpenFile> m_Open;
};

// "gameData\image/…" without its prefix.
std::string AssetName(const char *path);

}  // namespace TolvaneTest
