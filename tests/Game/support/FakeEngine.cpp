/*
 * Each seam call is appended to Calls through Record or RecordOf while Recording is set, and every
 * answer comes from the public script fields. NewHandle gives pictures and sounds numbers from one
 * counter, also used by OpenFileHandle, and keeps two maps: handle to asset name and size, and
 * name to newest handle. Later draw and sound calls therefore record the asset's name instead of a
 * bare number. Files open from the Files map into m_Open, each with its own read position. Sleep
 * is the only thing that moves Clock forward.
 */
#include "FakeEngine.h"

#include <algorithm>
#include <cstring>

namespace TolvaneTest {

// Only a leading "gameData\\" is removed: "gameData\\image/ice.png" becomes "image/ice.png", and
// any other path comes back unchanged.
std::string AssetName(const char *path)
{
    const std::string p = path;
    const std::string prefix = "gameData\\";
    return p.compare(0, prefix.size(), prefix) == 0 ? p.substr(prefix.size()) : p;
}

// Every character outside ASCII becomes '?', so the recorded text stays plain while
// QuestionCaption and QuestionText keep the wide strings.
static std::string Narrow(const wchar_t *text)
{
    std::string out;
    for (; *text; ++text)
        out += *text < 128 ? char(*text) : '?';
    return out;
}

void CFakeEngine::Record(const char *name, std::initializer_list<double> args, const char *text)
{
    // With Recording off no Call is built, but callers that also fill their own lists (Sleeps,
    // DebugTexts, RandomMaxes) still do so.
    if (Recording)
        Calls.push_back({name, args, text});
}

void CFakeEngine::RecordOf(const char *name, std::initializer_list<double> args, int handle)
{
    // The text is NameOf(handle), so a handle this fake never issued is recorded as "#" followed
    // by its number.
    if (Recording)
        Calls.push_back({name, args, NameOf(handle)});
}

int CFakeEngine::NewHandle(const std::string &name, int width, int height)
{
    // Numbering starts at 1000 and is shared with OpenFileHandle, so a picture, a sound and an
    // open file never get the same number.
    const int handle = m_NextHandle++;
    m_Names[handle] = name;
    // After a second load of the same name, Handle returns the newer number, while the older one
    // still names the asset through m_Names.
    m_Handles[name] = handle;  // the latest load of a name
    m_Sizes[handle] = {width, height};
    return handle;
}

int CFakeEngine::Handle(const std::string &name) const
{
    const auto found = m_Handles.find(name);
    return found == m_Handles.end() ? -1 : found->second;
}

std::string CFakeEngine::NameOf(int handle) const
{
    const auto found = m_Names.find(handle);
    return found == m_Names.end() ? "#" + std::to_string(handle) : found->second;
}

std::vector<Call> CFakeEngine::CallsNamed(const std::string &name) const
{
    std::vector<Call> out;
    for (const Call &c : Calls)
        if (c.Name == name)
            out.push_back(c);
    return out;
}

std::vector<std::string> CFakeEngine::CallNames(const std::vector<std::string> &filter) const
{
    std::vector<std::string> out;
    for (const Call &c : Calls)
        if (filter.empty() || std::find(filter.begin(), filter.end(), c.Name) != filter.end())
            out.push_back(c.Name);
    return out;
}

std::vector<Call> CFakeEngine::DrawsOf(const std::string &picture) const
{
    std::vector<Call> out;
    for (const Call &c : Calls)
        if (c.Name.compare(0, 4, "Draw") == 0 && c.Text == picture)
            out.push_back(c);
    return out;
}

int CFakeEngine::AskQuestion(const wchar_t *caption, const wchar_t *text)
{
    // The call is recorded before the wide texts are stored, so Calls holds "caption|text" in
    // narrowed form.
    Record("AskQuestion", {}, (Narrow(caption) + "|" + Narrow(text)).c_str());
    QuestionCaption = caption;
    QuestionText = text;
    return Answer;
}

void CFakeEngine::Sleep(int milliseconds)
{
    Record("Sleep", {double(milliseconds)});
    Sleeps.push_back(milliseconds);
    // Clock grows by exactly the requested milliseconds, so a loop pacing itself with
    // GetMilliCount sees time pass only through these sleeps.
    Clock += milliseconds;
}

void CFakeEngine::OutputDebugText(const wchar_t *text)
{
    Record("OutputDebugText", {});
    DebugTexts.push_back(text);
}

// The point is ignored and nothing is recorded; the four WorkArea values are copied out as they
// stand.
void CFakeEngine::GetWorkArea(int, int, int *left, int *top, int *right, int *bottom)
{
    *left = WorkArea[0];
    *top = WorkArea[1];
    *right = WorkArea[2];
    *bottom = WorkArea[3];
}

// The comma operator records the call and then returns 0; the one-line members below follow the
// same pattern.
int CFakeEngine::SetDisplayIndex(int index) { return Record("SetDisplayIndex", {double(index)}), 0; }
int CFakeEngine::ChangeWindowMode(int windowed) { return Record("ChangeWindowMode", {double(windowed)}), 0; }

int CFakeEngine::GetMousePosition(int *x, int *y)
{
    Record("GetMousePosition", {});
    *x = MouseX;
    *y = MouseY;
    return 0;
}

int CFakeEngine::SetMainWindowPosition(int x, int y) { return Record("SetMainWindowPosition", {double(x), double(y)}), 0; }
int CFakeEngine::SetRunWhenInactive(int flag) { return Record("SetRunWhenInactive", {double(flag)}), 0; }
int CFakeEngine::SetDisableDesktopComposition(int flag)
{
    return Record("SetDisableDesktopComposition", {double(flag)}), 0;
}
int CFakeEngine::SelectDirect3DVersion(int version) { return Record("SelectDirect3DVersion", {double(version)}), 0; }
int CFakeEngine::SetUseArchiveAccess(int flag) { return Record("SetUseArchiveAccess", {double(flag)}), 0; }
int CFakeEngine::SetArchiveKeyString(const char *key) { return Record("SetArchiveKeyString", {}, key), 0; }
int CFakeEngine::SetArchiveFileExtension(const char *extension)
{
    return Record("SetArchiveFileExtension", {}, extension), 0;
}
int CFakeEngine::SetMainWindowTitle(const char *title) { return Record("SetMainWindowTitle", {}, title), 0; }
int CFakeEngine::InitializeEngine() { return Record("InitializeEngine", {}), InitializeResult; }
int CFakeEngine::ShutdownEngine() { return Record("ShutdownEngine", {}), 0; }
int CFakeEngine::SetSystemKeyHook(int flag) { return Record("SetSystemKeyHook", {double(flag)}), 0; }

int CFakeEngine::ProcessWindowMessages()
{
    Record("ProcessWindowMessages", {});
    ++m_MessageCalls;
    // With MessageCallsBeforeClose at 2, calls one and two return 0 and the third returns -1; a
    // negative setting never closes.
    return MessageCallsBeforeClose >= 0 && m_MessageCalls > MessageCallsBeforeClose ? -1 : 0;
}

int CFakeEngine::GetMilliCount()
{
    Record("GetMilliCount", {});
    return Clock;
}

int CFakeEngine::GetRandomInt(int max)
{
    // Each range is logged even while Recording is off, so tests can check how many random numbers
    // were drawn.
    RandomMaxes.push_back(max);
    int value = 0;
    if (!RandomScript.empty()) {
        value = RandomScript.front();
        RandomScript.pop_front();
    } else {
        value = Random(max);
    }
    // Scripted or generated values are clamped to 0..max: with max 5, a script value of 9 gives 5
    // and -2 gives 0; a negative max clamps to 0.
    return std::clamp(value, 0, std::max(max, 0));
}

int CFakeEngine::GetAllKeyStates(unsigned char *keys)
{
    Record("GetAllKeyStates", {});
    // The whole 256-byte Keys script is copied on every call, whatever the game pressed before.
    std::memcpy(keys, Keys, sizeof Keys);
    return 0;
}

int CFakeEngine::GetJoypadStateBits(int inputType) { return Record("GetJoypadStateBits", {double(inputType)}), Joypad; }

int CFakeEngine::OpenFileHandle(const char *path, int async)
{
    Record("OpenFileHandle", {double(async)}, path);
    const auto found = Files.find(path);
    // An unknown path opens nothing and returns 0; a known one copies the file's text into a new
    // entry read from position 0.
    if (found == Files.end())
        return 0;
    const int handle = m_NextHandle++;
    m_Open[handle] = {found->second, 0};
    return handle;
}

// As the engine reads: a line ends at CR LF (both consumed), a NUL or the end of the data,
// or once length - 1 characters are stored; nothing is touched at the end of the file.
int CFakeEngine::ReadLineFromFileHandle(char *buffer, int length, int handle)
{
    Record("ReadLineFromFileHandle", {double(length), double(handle)});
    const auto found = m_Open.find(handle);
    if (found == m_Open.end() || found->second.Position >= found->second.Data.size())
        return -1;
    OpenFile &f = found->second;
    int stored = 0;
    while (stored < length - 1 && f.Position < f.Data.size()) {
        const char c = f.Data[f.Position];
        if (c == 0) {
            ++f.Position;
            break;
        }
        // For "ab\r\ncd" the first read stores "ab", returns 2 and moves past the CR LF, the
        // second returns "cd", and the third returns -1. A lone CR is stored as an ordinary
        // character. A length of 1 stores nothing, returns 0 and does not move.
        if (c == '\r' && f.Position + 1 < f.Data.size() && f.Data[f.Position + 1] == '\n') {
            f.Position += 2;
            break;
        }
        buffer[stored++] = c;
        ++f.Position;
    }
    buffer[stored] = 0;
    return stored;
}

int CFakeEngine::CloseFileHandle(int handle)
{
    Record("CloseFileHandle", {double(handle)});
    // erase reports how many entries it removed, so closing the same handle twice gives 0 and then
    // -1.
    return m_Open.erase(handle) ? 0 : -1;
}

int CFakeEngine::SetDrawTarget(int screen) { return Record("SetDrawTarget", {double(screen)}), 0; }
int CFakeEngine::SetTextureFilterMode(int mode) { return Record("SetTextureFilterMode", {double(mode)}), 0; }
int CFakeEngine::ClearDrawTarget() { return Record("ClearDrawTarget", {}), 0; }
int CFakeEngine::PresentScreen() { return Record("PresentScreen", {}), 0; }

int CFakeEngine::SaveDrawTargetToFile(int x1, int y1, int x2, int y2, const char *path, int type, int jpegQuality,
                                      int jpegSample2x1, int pngLevel)
{
    Record("SaveDrawTargetToFile",
           {double(x1), double(y1), double(x2), double(y2), double(type), double(jpegQuality), double(jpegSample2x1),
            double(pngLevel)},
           path);
    return 0;
}

int CFakeEngine::SetColorKey(int red, int green, int blue)
{
    return Record("SetColorKey", {double(red), double(green), double(blue)}), 0;
}

int CFakeEngine::LoadGraphFromFile(const char *path, int flag)
{
    Record("LoadGraphFromFile", {double(flag)}, path);
    // Single pictures take the current PictureWidth and PictureHeight as their size at load time,
    // so tests must set those before loading.
    return NewHandle(AssetName(path), PictureWidth, PictureHeight);
}

int CFakeEngine::LoadDivGraphFromFile(const char *path, int total, int across, int down, int cellWidth,
                                      int cellHeight, int *handles)
{
    Record("LoadDivGraphFromFile",
           {double(total), double(across), double(down), double(cellWidth), double(cellHeight)}, path);
    // Cell i is named "path#i" and sized cellWidth by cellHeight; handles must have room for total
    // entries, and across and down are only recorded.
    for (int i = 0; i < total; ++i)
        handles[i] = NewHandle(AssetName(path) + "#" + std::to_string(i), cellWidth, cellHeight);
    return 0;
}

int CFakeEngine::QueryImageSize(int graph, int *width, int *height)
{
    // The query is not recorded; a null output pointer is skipped, and a handle never issued gives
    // -1.
    const auto found = m_Sizes.find(graph);
    if (found == m_Sizes.end())
        return -1;
    if (width)
        *width = found->second.first;
    if (height)
        *height = found->second.second;
    return 0;
}

int CFakeEngine::SetBlendMode(int mode, int parameter)
{
    return Record("SetBlendMode", {double(mode), double(parameter)}), 0;
}

int CFakeEngine::SetDrawTint(int red, int green, int blue)
{
    return Record("SetDrawTint", {double(red), double(green), double(blue)}), 0;
}

unsigned CFakeEngine::MakeScreenColor(int red, int green, int blue)
{
    // Alpha is fixed at FF, then red, green and blue fill the lower three bytes: (255, 128, 0)
    // gives 0xFFFF8000.
    return 0xFF000000u | unsigned(red) << 16 | unsigned(green) << 8 | unsigned(blue);
}

int CFakeEngine::DrawImage(int x, int y, int graph, int transparent)
{
    return RecordOf("DrawImage", {double(x), double(y), double(transparent)}, graph), 0;
}

int CFakeEngine::DrawImageRotated(int x, int y, double scale, double angle, int graph, int transparent, int mirrorX,
                                  int mirrorY)
{
    RecordOf("DrawImageRotated",
           {double(x), double(y), scale, angle, double(transparent), double(mirrorX), double(mirrorY)}, graph);
    return 0;
}

int CFakeEngine::DrawImageRotatedFloat(float x, float y, double scale, double angle, int graph, int transparent)
{
    RecordOf("DrawImageRotatedFloat", {double(x), double(y), scale, angle, double(transparent)}, graph);
    return 0;
}

int CFakeEngine::DrawImageStretched(int x1, int y1, int x2, int y2, int graph, int transparent)
{
    RecordOf("DrawImageStretched", {double(x1), double(y1), double(x2), double(y2), double(transparent)}, graph);
    return 0;
}

int CFakeEngine::DrawRectangle(int x1, int y1, int x2, int y2, unsigned color, int fill)
{
    // The packed colour is recorded as a double, so a test compares it with MakeScreenColor's
    // result converted the same way.
    Record("DrawRectangle", {double(x1), double(y1), double(x2), double(y2), double(color), double(fill)});
    return 0;
}

int CFakeEngine::DrawFormattedText(int x, int y, unsigned color, const char *text)
{
    return Record("DrawFormattedText", {double(x), double(y), double(color)}, text), 0;
}

int CFakeEngine::LoadSoundFile(const char *path, int bufferCount, int unionHandle)
{
    Record("LoadSoundFile", {double(bufferCount), double(unionHandle)}, path);
    // Sounds get handles from the same maps with size 0 by 0, so Handle finds them by name and
    // QueryImageSize reports 0 by 0.
    return NewHandle(AssetName(path), 0, 0);
}

int CFakeEngine::ChangeSoundHandleVolume(int volume, int sound)
{
    return RecordOf("ChangeSoundHandleVolume", {double(volume)}, sound), 0;
}

int CFakeEngine::PlaySoundHandle(int sound, int playType, int fromStart)
{
    return RecordOf("PlaySoundHandle", {double(playType), double(fromStart)}, sound), 0;
}

int CFakeEngine::StopSoundHandle(int sound, int flag) { return RecordOf("StopSoundHandle", {double(flag)}, sound), 0; }

int CFakeEngine::PlayMusicFile(const char *path, int playType)
{
    Record("PlayMusicFile", {double(playType)}, path);
    // MusicPlaying is the only music state: PlayMusicFile sets it, StopCurrentMusic clears it, and
    // CheckCurrentMusicPlaying returns it.
    MusicPlaying = 1;
    return 0;
}

int CFakeEngine::StopCurrentMusic()
{
    Record("StopCurrentMusic", {});
    MusicPlaying = 0;
    return 0;
}

int CFakeEngine::CheckCurrentMusicPlaying() { return Record("CheckCurrentMusicPlaying", {}), MusicPlaying; }

}  // namespace TolvaneTest
