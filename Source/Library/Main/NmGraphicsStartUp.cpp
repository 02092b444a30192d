// Graphics start-up and shut-down: the handle types, the renderer or the software screens,
// the draw-state defaults and the first cleared frames, and the way back.
#include "NmGraphics.h"

#include "NmCRuntime.h"
#include "NmFont.h"
#include "NmLive2DCubism4.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmString.h"
#include "NmTimer.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

constexpr int kStartFrames = 6;

MEMIMG *SoftwareScreens[] = {&GraphicsScreenState.MainScreenImage, &GraphicsScreenState.AuxScreenImage,
                             &GraphicsScreenState.TextImage, &GraphicsScreenState.TextAlphaImage};

void ReleaseSoftwareScreens()
{
    for (MEMIMG *image : SoftwareScreens)
        if (MemImg_IsValid(image))
            MemImg_Release(image);
    GraphicsScreenState.SoftwareTarget = nullptr;
}

}  // namespace

void Graphics_Screen_SetApiName(const wchar_t *name)
{
    if (WideCharFormat == 0)
        InitDefaultCharFormats();
    CharStr_Copy(CHAR_FORMAT(WideCharFormat), GraphicsScreenState.GraphicsApiName, name != nullptr ? name : L"");
}

int Graphics_Software_CreateScreens()
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    const int bits32 = s.ColorBits != 16;
    const int colorType = bits32 ? MEMIMG_COLOR_X8R8G8B8 : MEMIMG_COLOR_R5G6B5;
    if (MemImg_CreateScreen(&s.MainScreenImage, s.Width, s.Height, bits32) != 0) {
        Log_AddUtf16(L"仮画面用の MEMIMG の作成に失敗しました\n");
        return -1;
    }
    if (MemImg_CreateScreen(&s.AuxScreenImage, s.Width, s.Height, bits32) != 0) {
        Log_AddUtf16(L"補助用の MEMIMG の作成に失敗しました\n");
        ReleaseSoftwareScreens();
        return -1;
    }
    if (MemImg_Create(&s.TextImage, s.Width, s.Height, -1, 0, colorType, 0, 0, 0, nullptr) != 0 ||
        MemImg_Create(&s.TextAlphaImage, s.Width, s.Height, -1, 0, colorType, 0, 1, 0, nullptr) != 0) {
        ReleaseSoftwareScreens();
        return -1;
    }
    MemImg_Fill(&s.MainScreenImage, nullptr,
                EncodeFormatColor(s.MainScreenImage.Store->ColorFormat, uint32_t(s.BackgroundRed),
                                  uint32_t(s.BackgroundGreen), uint32_t(s.BackgroundBlue), 255));
    s.SoftwareTarget = &s.MainScreenImage;
    return 0;
}

int Graphics_StartUp()
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (s.Started)
        return 0;
    if (s.Width == 0 || s.Height == 0) {
        s.Width = 640;
        s.Height = 480;
    }
    if (s.ColorBits == 0) {
        s.ColorBits = 16;
        MemImg_SetDefaultColorType(MEMIMG_COLOR_R5G6B5);
    }
    // Graphs kept through a screen-mode change keep their type registered.
    const bool graphsKept = HandleTypeTable[HANDLE_TYPE_GRAPH].Initialised != 0;
    if (!graphsKept && Graphics_Image_RegisterHandleType() != 0)
        return -1;
    if (Graphics_Shader_RegisterHandleTypes() != 0) {
        if (!graphsKept)
            Handle_UnregisterType(HANDLE_TYPE_GRAPH);
        return -1;
    }
    if (Graphics_Backend_InitPhase0_Win() < 0) {
        Graphics_Shader_UnregisterHandleTypes();
        if (!graphsKept)
            Handle_UnregisterType(HANDLE_TYPE_GRAPH);
        return -1;
    }
    s.Started = 1;
    // Without screens software drawing has nowhere to draw: that fails the start.
    const int screens = s.HardwareInUse ? Graphics_Backend_SetupDevice_Win() : Graphics_Software_CreateScreens();
    if (screens < 0) {
        Graphics_ShutDown();
        return -1;
    }
    Graphics_DrawState_InitDefaults();
    MemImg_InitTables();
    Font_Startup();
    Mask_InitModule();
    if (Graphics_Backend_InitPhase1_Win() < 0) {
        Graphics_ShutDown();
        return -1;
    }
    for (int frame = 0; frame < kStartFrames; frame++) {
        ClearDrawTarget(nullptr);
        s.InPresent = 1;
        Graphics_Backend_Present_Win();
        s.PreviousPresentTime = s.LastPresentTime;
        s.InPresent = 0;
        s.LastPresentTime = GetPerfCounterRaw();
    }
    return 0;
}

int Graphics_ShutDown()
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    Font_Shutdown();
    if (!s.Started)
        return 0;
    // A screen-mode change keeps the graphs made to outlive it; only the program's end takes
    // them.
    const int modeChange = s.ModeChangeInProgress;
    s.ShuttingDown = modeChange ? 0 : 1;
    Mask_EndModule();
    NMD_DeleteAllModels();
    NMD_DeleteAllModelBases();
    Cubism_DeleteAllModels();
    Handle_DeleteAll(HANDLE_TYPE_GRAPH, Graphics_Image_KeepOnDeleteAll);
    Handle_DeleteAll(HANDLE_TYPE_SHADOWMAP, nullptr);
    Graphics_Backend_ReleaseSysMemCaches_Win();
    Handle_DeleteAll(HANDLE_TYPE_VERTEXBUFFER, nullptr);
    Handle_DeleteAll(HANDLE_TYPE_INDEXBUFFER, nullptr);
    Handle_DeleteAll(HANDLE_TYPE_SHADERCONSTANTBUFFER, nullptr);
    Handle_DeleteAll(HANDLE_TYPE_SHADER, nullptr);
    Graphics_Light_DeleteAll();
    const bool keepGraphs = modeChange && Graphics_Image_CountLiveGraphs() > 0;
    if (keepGraphs)
        Graphics_Image_ReleaseKeptGraphTextures();
    ReleaseSoftwareScreens();
    Graphics_Backend_Terminate_Win();
    Graphics_Display_FreeInfo_Win();
    NM_FREE(GraphCreateSettings.PresetHandles);
    GraphCreateSettings.PresetHandles = nullptr;
    GraphCreateSettings.PresetHandleCount = 0;
    Graphics_Shader_UnregisterHandleTypes();
    if (!keepGraphs)
        Handle_UnregisterType(HANDLE_TYPE_GRAPH);
    Graphics_Draw_FreeWorkBuffers();
    // The graphs that outlive the deletions above give their textures back here; after that no
    // call may reach a renderer whose device is gone.
    ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
    s.HardwareInUse = 0;
    // The next start may be another renderer's, or software drawing, which names none.
    Graphics_Screen_SetApiName(nullptr);
    s.Started = 0;
    s.ShuttingDown = 0;
    return 0;
}

}  // namespace Nimbal
