// The one door between the game and everything outside it: the engine calls it makes, the
// start-up question box, the clock and the debugger output. Tolvane.exe installs the binding
// to the real engine; tests install a recording fake and script the random numbers.
#pragma once

namespace Tolvane {

// The answers of the start-up question, as the Windows message box gives them.
enum StartupAnswer { AnswerClosed = 0, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7 };

class CEngineSeam {
public:
    virtual ~CEngineSeam() = default;

    // ---- Platform: the question box, the clock, the debugger output, the desktop
    // A Yes/No/Cancel box without an owner window; the StartupAnswer given.
    virtual int AskQuestion(const wchar_t *caption, const wchar_t *text) = 0;
    virtual void Sleep(int milliseconds) = 0;
    virtual void OutputDebugText(const wchar_t *text) = 0;
    // The work area of the display under the desktop point (x, y).
    virtual void GetWorkArea(int x, int y, int *left, int *top, int *right, int *bottom) = 0;

    // ---- Engine settings and life
    virtual int SetDisplayIndex(int index) = 0;
    virtual int ChangeWindowMode(int windowed) = 0;
    virtual int GetMousePosition(int *x, int *y) = 0;
    virtual int SetMainWindowPosition(int x, int y) = 0;
    virtual int SetRunWhenInactive(int flag) = 0;
    virtual int SetDisableDesktopComposition(int flag) = 0;
    virtual int SelectDirect3DVersion(int version) = 0;
    virtual int SetUseArchiveAccess(int flag) = 0;
    virtual int SetArchiveKeyString(const char *key) = 0;
    virtual int SetArchiveFileExtension(const char *extension) = 0;
    virtual int SetMainWindowTitle(const char *title) = 0;
    virtual int InitializeEngine() = 0;
    virtual int ShutdownEngine() = 0;
    virtual int SetSystemKeyHook(int flag) = 0;
    virtual int ProcessWindowMessages() = 0;
    virtual int GetMilliCount() = 0;
    virtual int GetRandomInt(int max) = 0;

    // ---- Input
    virtual int GetAllKeyStates(unsigned char *keys) = 0;
    virtual int GetJoypadStateBits(int inputType) = 0;

    // ---- Files
    virtual int OpenFileHandle(const char *path, int async) = 0;
    virtual int ReadLineFromFileHandle(char *buffer, int length, int handle) = 0;
    virtual int CloseFileHandle(int handle) = 0;

    // ---- Graphics
    virtual int SetDrawTarget(int screen) = 0;
    virtual int SetTextureFilterMode(int mode) = 0;
    virtual int ClearDrawTarget() = 0;
    virtual int PresentScreen() = 0;
    virtual int SaveDrawTargetToFile(int x1, int y1, int x2, int y2, const char *path, int type,
                                     int jpegQuality, int jpegSample2x1, int pngLevel) = 0;
    virtual int SetColorKey(int red, int green, int blue) = 0;
    virtual int LoadGraphFromFile(const char *path, int flag) = 0;
    virtual int LoadDivGraphFromFile(const char *path, int total, int across, int down, int cellWidth,
                                     int cellHeight, int *handles) = 0;
    virtual int QueryImageSize(int graph, int *width, int *height) = 0;
    virtual int SetBlendMode(int mode, int parameter) = 0;
    virtual int SetDrawTint(int red, int green, int blue) = 0;
    virtual unsigned MakeScreenColor(int red, int green, int blue) = 0;
    virtual int DrawImage(int x, int y, int graph, int transparent) = 0;
    virtual int DrawImageRotated(int x, int y, double scale, double angle, int graph, int transparent,
                                 int mirrorX, int mirrorY) = 0;
    virtual int DrawImageRotatedFloat(float x, float y, double scale, double angle, int graph,
                                      int transparent) = 0;
    virtual int DrawImageStretched(int x1, int y1, int x2, int y2, int graph, int transparent) = 0;
    virtual int DrawRectangle(int x1, int y1, int x2, int y2, unsigned color, int fill) = 0;
    virtual int DrawFormattedText(int x, int y, unsigned color, const char *text) = 0;

    // ---- Sound
    virtual int LoadSoundFile(const char *path, int bufferCount, int unionHandle) = 0;
    virtual int ChangeSoundHandleVolume(int volume, int sound) = 0;
    virtual int PlaySoundHandle(int sound, int playType, int fromStart) = 0;
    virtual int StopSoundHandle(int sound, int flag) = 0;
    virtual int PlayMusicFile(const char *path, int playType) = 0;
    virtual int StopCurrentMusic() = 0;
    virtual int CheckCurrentMusicPlaying() = 0;
};

// The seam in use; set once before the game runs.
extern CEngineSeam *g_Engine;

// The binding to the engine that Tolvane.exe uses.
CEngineSeam *NimbalEngineSeam();

}  // namespace Tolvane
