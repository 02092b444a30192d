// Renderer interface: one dispatcher per operation, choosing the active renderer's table.
#include "NmGraphicsBackendWin.h"

#include "NmGraphicsBackend.h"

#include "NmASyncLoad.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D9.h"
#include "NmThread.h"
#include "NmWinAPI.h"
#include "NmWindow.h"

namespace Nimbal {

// The renderer kind that every dispatcher reads; a value other than the Direct3D 9 or 11 kind
// makes the dispatchers give their no-renderer results.
int32_t ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;

namespace {

// Indexed by renderer kind; the first slot never holds a table, and Graphics_Backend_InstallTable
// can replace the other two at run time.
const GRAPHICS_BACKEND_TABLE *Tables[3] = {nullptr, &Graphics_D3D9_BackendTable, &Graphics_D3D11_BackendTable};

inline const GRAPHICS_BACKEND_TABLE *ActiveTable()
{
    const int kind = ActiveGraphicsBackend;
    // The check keeps the none kind, or any out-of-range value, from indexing the array.
    return kind == GRAPHICS_BACKEND_D3D9 || kind == GRAPHICS_BACKEND_D3D11 ? Tables[kind] : nullptr;
}

inline const GRAPHICS_BACKEND_TABLE *D3D9Table()
{
    // Returns the Direct3D 9 table whichever renderer is active, so callers that must act only
    // under Direct3D 9 check the active kind themselves.
    return Tables[GRAPHICS_BACKEND_D3D9];
}

// The Direct3D 9 draw colour: the tint with the blend parameter as alpha while blending.
void StoreD3D9DrawColor()
{
    const GRAPHICS_BACKEND_TABLE *table = D3D9Table();
    if (table == nullptr || table->DrawColor == nullptr)
        return;
    // Example: with blending on, BlendParam 128 and Tint 0x123456, the stored colour is
    // 0x80123456; with BlendMode 0 it is 0xFF123456 whatever BlendParam holds.
    const uint32_t alpha = GraphicsDrawState.BlendMode != 0 ? uint32_t(GraphicsDrawState.BlendParam) & 0xFF : 0xFF;
    *table->DrawColor = alpha << 24 | (GraphicsDrawState.Tint & 0xFFFFFF);
}

void RefreshDrawColor()
{
    // With no renderer active nothing is refreshed.
    if (ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9) {
        StoreD3D9DrawColor();
    } else if (ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D11) {
        const GRAPHICS_BACKEND_TABLE *table = ActiveTable();
        if (table != nullptr && table->Graphics_D3D11_RefreshDrawColor != nullptr)
            table->Graphics_D3D11_RefreshDrawColor();
    }
}

}  // namespace

// An out-of-range kind stores nothing and returns nullptr; otherwise the previous table is
// returned so the caller can put it back, and the next dispatch already uses the new one.
const GRAPHICS_BACKEND_TABLE *Graphics_Backend_InstallTable(int kind, const GRAPHICS_BACKEND_TABLE *table)
{
    if (kind != GRAPHICS_BACKEND_D3D9 && kind != GRAPHICS_BACKEND_D3D11)
        return nullptr;
    const GRAPHICS_BACKEND_TABLE *previous = Tables[kind];
    Tables[kind] = table;
    return previous;
}

const GRAPHICS_BACKEND_TABLE *Graphics_Backend_GetTable(int kind)
{
    return kind == GRAPHICS_BACKEND_D3D9 || kind == GRAPHICS_BACKEND_D3D11 ? Tables[kind] : nullptr;
}

// Defines one Stem_Win function for each operation listed by NM_GRAPHICS_BACKEND_OPS: it calls the
// active table's entry, or returns None converted to Result when there is no renderer or the entry
// is null.
#define NM_BACKEND_DISPATCH(Result, Stem, Params, Args, None)                                                \
    Result Stem##_Win Params                                                                                 \
    {                                                                                                        \
        const GRAPHICS_BACKEND_TABLE *table = ActiveTable();                                                 \
        if (table != nullptr && table->Stem != nullptr)                                                      \
            return table->Stem Args;                                                                         \
        return Result(None);                                                                                 \
    }
NM_GRAPHICS_BACKEND_OPS(NM_BACKEND_DISPATCH)
#undef NM_BACKEND_DISPATCH

int Graphics_Backend_RebuildSystem_Win(int change, int width, int height, int colorBits, int rate)
{
    // The rebuild re-creates what loads may be filling: let them finish first.
    ASyncLoad_FinishPending();
    // A renderer whose last rebuild lost the device is still the renderer: only it can make
    // the device again.
    if (!GraphicsScreenState.HardwareInUse && ActiveGraphicsBackend == GRAPHICS_BACKEND_NONE)
        return Graphics_Software_RebuildSystem(change, width, height, colorBits, rate);
    // Reached when hardware is in use or a renderer kind is set; with no table or no rebuild entry
    // the result is 0 and nothing is rebuilt.
    const GRAPHICS_BACKEND_TABLE *table = ActiveTable();
    return table != nullptr && table->Graphics_Backend_RebuildSystem != nullptr
               ? table->Graphics_Backend_RebuildSystem(change, width, height, colorBits, rate)
               : 0;
}

// Uses the Direct3D 9 table even while Direct3D 11 is active.
int Graphics_Backend_SetDialogBoxMode_Win(int flag)
{
    const GRAPHICS_BACKEND_TABLE *table = D3D9Table();
    return table != nullptr && table->Graphics_Backend_SetDialogBoxMode != nullptr
               ? table->Graphics_Backend_SetDialogBoxMode(flag)
               : 0;
}

// Like the dialog-box mode, this always asks the Direct3D 9 table, and gives nullptr without it.
void *Graphics_Backend_GetDirectDraw7_Win()
{
    const GRAPHICS_BACKEND_TABLE *table = D3D9Table();
    return table != nullptr && table->Graphics_Backend_GetDirectDraw7 != nullptr
               ? table->Graphics_Backend_GetDirectDraw7()
               : nullptr;
}

// The arguments go unused: the colour is rebuilt from GraphicsDrawState, which must already hold
// the new blend mode and parameter.
void Graphics_Backend_SetBlendMode_Win(int, int)
{
    RefreshDrawColor();
}

void Graphics_Backend_SetDrawTintPacked_Win(uint32_t)
{
    RefreshDrawColor();
}

void Graphics_Backend_SetDrawTint_Win(int, int, int)
{
    RefreshDrawColor();
}

int Graphics_Backend_AfterSetDrawTarget_Win(int target)
{
    // Loads the API table before WinApi.SetTimer is read below.
    WinApi_EnsureLoaded();
    const GRAPHICS_BACKEND_TABLE *table = ActiveTable();
    // With a renderer present the timer is never started, even when the renderer has no entry of
    // its own for this step.
    if (table != nullptr) {
        return table->Graphics_Backend_AfterSetDrawTarget != nullptr
                   ? table->Graphics_Backend_AfterSetDrawTarget(target)
                   : 0;
    }
    // Without a renderer nothing presents a front-screen target by itself: a timer does.
    if (target == -4 && WinApi.SetTimer != nullptr)
        WinApi.SetTimer(GetMainWindowHwnd(), kFrontScreenTimerId, kFrontScreenTimerMs,
                        Graphics_Backend_FrontScreenTimerProc_Win);
    return 0;
}

int Graphics_Backend_CheckDepthBufferGraph_Win(int target, GRAPH_DATA *graph)
{
    // Outside Direct3D 9, or with no graph, the check passes with 0; a graph lacking a depth
    // surface fails with -1 before the renderer is asked.
    if (ActiveGraphicsBackend != GRAPHICS_BACKEND_D3D9 || graph == nullptr)
        return 0;
    if (graph->TexSet == nullptr || graph->TexSet->DepthSurface == 0)
        return -1;
    // Whether the first piece really got its depth surface only the renderer knows.
    const GRAPHICS_BACKEND_TABLE *table = D3D9Table();
    return table != nullptr && table->Graphics_Backend_CheckDepthBufferGraph != nullptr
               ? table->Graphics_Backend_CheckDepthBufferGraph(target, graph)
               : 0;
}

int Graphics_Backend_ReleaseConstantBuffer_Win(SHADERCBUF_DATA *buffer)
{
    // Direct3D 9 has no constant-buffer objects to release.
    if (ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9)
        return -1;
    const GRAPHICS_BACKEND_TABLE *table = ActiveTable();
    return table != nullptr && table->Graphics_Backend_ReleaseConstantBuffer != nullptr
               ? table->Graphics_Backend_ReleaseConstantBuffer(buffer)
               : 0;
}

// The model base needs no renderer-specific teardown here, so this reports success.
int NMD_Backend_TerminateModelBase_Win(MODELBASE_HANDLE_DATA *)
{
    return 0;
}

void CALLBACK Graphics_Backend_FrontScreenTimerProc_Win(HWND, UINT, UINT_PTR, DWORD)
{
    // The timer is killed first and re-armed only at the end, so each tick is one-shot and the
    // chain stops once the target is no longer -4, a target surface is set, or a layered window
    // mode is on.
    WinApi_EnsureLoaded();
    HWND window = GetMainWindowHwnd();
    if (WinApi.KillTimer != nullptr)
        WinApi.KillTimer(window, kFrontScreenTimerId);
    if (GraphicsDrawState.DrawTargets[0] != -4 || GraphicsDrawState.TargetSurface != 0 ||
        WindowState.LayeredAlphaMode || WindowState.LayeredColorKeyMode)
        return;
    // An inactive window skips this refresh but still re-arms the timer.
    if (Window_IsActive())
        Graphics_Screen_RefreshFront();
    if (WinApi.SetTimer != nullptr)
        WinApi.SetTimer(window, kFrontScreenTimerId, kFrontScreenTimerMs, Graphics_Backend_FrontScreenTimerProc_Win);
}

}  // namespace Nimbal
