// Row "text": one frame of text, 10 lines of 100 characters of ASCII and Japanese from a warm
// glyph cache, drawn with DrawTextWithFontW against GDI's ExtTextOutW of the same lines in the
// same platform font into a 640 x 480 32-bit DIB section. The engine's share is timed (layout,
// glyph lookup and the image calls down to the renderer interface) behind a renderer that does
// nothing, since the device's own time is not the engine's. Before the ratio, the glyphs the
// engine drew are checked against GDI's layout of the same lines: every glyph at GDI's pen
// position and every line as wide.
#include "NmBench.h"

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmRecordingRenderer.h"
#include "NmSystem.h"
#include "NmThread.h"
#include "NmWinAPI.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace NimbalBench {

namespace {

using namespace Nimbal;

constexpr int kLines = 10;
constexpr int kLineUnits = 100;
constexpr int kLinePitch = 24;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define NM_BENCH_NOP(Result, Stem, Params, Args, None) \
    Result Nop_##Stem Params { return None; }
NM_GRAPHICS_BACKEND_OPS(NM_BENCH_NOP)
NM_GRAPHICS_BACKEND_SPECIAL(NM_BENCH_NOP)
#undef NM_BENCH_NOP
#pragma GCC diagnostic pop

int DeviceValid()
{
    return 1;
}

// Image draws that reached the renderer interface.
int IdleDraws = 0;
int CountDraw(int, int, float, float, GRAPH_DATA *, GRAPH_DATA *, int, int)
{
    IdleDraws++;
    return 0;
}

struct TextPlan {
    std::unique_ptr<NimbalTest::RecordingRenderer> Recorder;   // makes the cache textures
    GRAPHICS_BACKEND_TABLE Idle = {};                         // draws nothing
    uint32_t DrawColor = 0;
    int Font = -1;
    std::vector<std::wstring> Lines;
    HDC Dc = nullptr;
    HBITMAP Bitmap = nullptr;
    HGDIOBJ OldBitmap = nullptr, OldFont = nullptr;
    bool ASyncReady = false, GraphicsStarted = false;
    // Ends what the row started, so that no engine block outlives it: graphics (with the font
    // and its caches) on the recording renderer, then the renderer, then the loading state.
    ~TextPlan()
    {
        if (GraphicsStarted) {
            Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, Recorder->Table());
            Graphics_ShutDown();
        }
        Recorder.reset();
        if (ASyncReady)
            ASyncLoad_Shutdown();
        if (Dc != nullptr) {
            SelectObject(Dc, OldFont);
            SelectObject(Dc, OldBitmap);
            DeleteDC(Dc);
        }
        if (Bitmap != nullptr)
            DeleteObject(Bitmap);
    }
};

// Lines mixing ASCII words and Japanese, each starting at its own place in the text.
std::vector<std::wstring> MakeLines()
{
    const std::wstring source =
        L"Score 100 あいうえお漢字 OK The quick brown fox 日本語のテキストを描く jumps over 0123456789 "
        L"かきくけこさしすせそ lazy dogs 文字列描画 Tolvane ゲームオーバー PRESS Z KEY 東京大阪名古屋";
    std::vector<std::wstring> lines;
    for (int i = 0; i < kLines; i++) {
        std::wstring line;
        for (size_t at = size_t(i * 7); line.size() < size_t(kLineUnits); at++)
            line += source[at % source.size()];
        lines.push_back(line);
    }
    return lines;
}

void DrawEngineFrame(TextPlan &plan)
{
    // The image calls draw only while the engine counts as running.
    const int running = EngineInitialized;
    EngineInitialized = 1;
    for (int i = 0; i < kLines; i++)
        DrawTextWithFontW(0, i * kLinePitch, plan.Lines[size_t(i)].c_str(), kLineUnits, 0xFFFFFF, plan.Font, 0, 0);
    EngineInitialized = running;
}

// The x of every glyph image the engine asks for, in order, while one frame is drawn.
std::vector<int> *CapturedX = nullptr;
int CapturePart(int x, int, int, int, int, int, int, int, int, int)
{
    CapturedX->push_back(x);
    return 0;
}

std::string Compare(TextPlan &plan)
{
    // The timed frame reaches the renderer interface with one draw per glyph.
    IdleDraws = 0;
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &plan.Idle);
    DrawEngineFrame(plan);
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, plan.Recorder->Table());
    const int reached = IdleDraws;

    std::vector<int> drawn;
    CapturedX = &drawn;
    const FONT_DRAW_CALLS saved = FontDrawCalls;
    FontDrawCalls.DrawImagePart = CapturePart;
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &plan.Idle);
    DrawEngineFrame(plan);
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, plan.Recorder->Table());
    FontDrawCalls = saved;

    FONT_HANDLE_DATA *font = Font_GetHandleData(plan.Font);
    size_t next = 0;
    for (int i = 0; i < kLines; i++) {
        const std::wstring &line = plan.Lines[size_t(i)];
        std::vector<INT> extents(line.size());
        SIZE size = {};
        if (!GetTextExtentExPointW(plan.Dc, line.c_str(), int(line.size()), 0, nullptr, extents.data(), &size))
            return "GDI measured no line";
        const int width = GetTextWidthWithFontW(line.c_str(), int(line.size()), -1, plan.Font, 0);
        if (width != size.cx)
            return "line " + std::to_string(i) + ": width " + std::to_string(width) + ", GDI " +
                   std::to_string(size.cx);
        for (size_t c = 0; c < line.size(); c++) {
            FONT_HANDLE_DATA *holder = nullptr;
            int ox = 0, oy = 0;
            const FONT_CACHE_CELL *glyph = Font_CacheLookupGlyph(font, line[c], 0, &holder, &ox, &oy, 1, 0);
            if (glyph == nullptr || glyph->Width == 0 || line[c] == L' ' || line[c] == 0x3000)
                continue;
            const int pen = c == 0 ? 0 : extents[c - 1];
            if (next >= drawn.size())
                return "line " + std::to_string(i) + ": too few glyphs drawn";
            if (drawn[next] - glyph->OffsetX != pen)
                return "line " + std::to_string(i) + ", character " + std::to_string(c) + ": at " +
                       std::to_string(drawn[next] - glyph->OffsetX) + ", GDI " + std::to_string(pen);
            next++;
        }
    }
    if (next != drawn.size())
        return "more glyphs drawn than the lines hold";
    // Glyphs right of the 640-pixel screen are clipped away, by GDI as well.
    const int visible = int(std::count_if(drawn.begin(), drawn.end(), [](int x) { return x < 640; }));
    if (reached != visible)
        return std::to_string(reached) + " of " + std::to_string(visible) + " glyphs reached the renderer";
    return "";
}

BenchRun PrepareText(const BenchScale &)
{
    BenchRun run;
    auto plan = std::make_shared<TextPlan>();
    WinApi_EnsureLoaded();
    InitDefaultCharFormats();
    plan->ASyncReady = ASyncLoad_Setup(Thread_GetSelfId()) == 0;
    plan->Recorder = std::make_unique<NimbalTest::RecordingRenderer>();
    plan->Recorder->SetTextureCaps(4096, 1, 0, 0);
    plan->Recorder->SetResult("Graphics_Backend_IsDeviceValid", 1);
    plan->GraphicsStarted = Graphics_StartUp() == 0;
    if (!plan->GraphicsStarted) {
        run.Error = "graphics did not start on the recording renderer";
        return run;
    }
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    plan->Font = CreateFontToHandle(&param, L"IPAGothic", 16, -1, NM_FONTTYPE_NORMAL, 1, -1, 0, -1, 0);
    FONT_HANDLE_DATA *font = Font_GetHandleData(plan->Font);
    if (font == nullptr || !font->UseTextureCache) {
        run.Error = "no font with a texture cache";
        return run;
    }
    plan->Lines = MakeLines();
    SetDrawClipRect(0, 0, 640, 480);
    DrawEngineFrame(*plan);   // warms the cache
    plan->Recorder->ClearCalls();

    const GRAPHICS_BACKEND_TABLE &recording = *plan->Recorder->Table();
#define NM_BENCH_IDLE(Result, Stem, Params, Args, None) plan->Idle.Stem = Nop_##Stem;
    NM_GRAPHICS_BACKEND_OPS(NM_BENCH_IDLE)
    NM_GRAPHICS_BACKEND_SPECIAL(NM_BENCH_IDLE)
#undef NM_BENCH_IDLE
    plan->Idle.GraphTextureRecordSize = recording.GraphTextureRecordSize;
    plan->Idle.DrawColor = &plan->DrawColor;
    plan->Idle.Graphics_Backend_IsDeviceValid = DeviceValid;
    plan->Idle.Graphics_Backend_DrawImage = CountDraw;

    // GDI: the same platform font selected into a DC over a 640 x 480 32-bit DIB section.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 640;
    info.bmiHeader.biHeight = -480;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    plan->Dc = CreateCompatibleDC(nullptr);
    plan->Bitmap = CreateDIBSection(plan->Dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (plan->Dc == nullptr || plan->Bitmap == nullptr || font->Platform->OsFont == nullptr) {
        run.Error = "no GDI device context";
        return run;
    }
    plan->OldBitmap = SelectObject(plan->Dc, plan->Bitmap);
    plan->OldFont = SelectObject(plan->Dc, font->Platform->OsFont);
    SetTextColor(plan->Dc, RGB(255, 255, 255));
    SetBkMode(plan->Dc, TRANSPARENT);

    run.Engine = [plan] {
        Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &plan->Idle);
        DrawEngineFrame(*plan);
        Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, plan->Recorder->Table());
    };
    run.Reference = [plan] {
        for (int i = 0; i < kLines; i++) {
            const std::wstring &line = plan->Lines[size_t(i)];
            ExtTextOutW(plan->Dc, 0, i * kLinePitch, 0, nullptr, line.c_str(), UINT(line.size()), nullptr);
        }
        GdiFlush();
    };
    run.Compare = [plan] { return Compare(*plan); };
    return run;
}

const BenchRow TextRows[] = {{"text", 1.0, PrepareText}};

}  // namespace

NM_BENCH_ROWS(TextRows);

}  // namespace NimbalBench
