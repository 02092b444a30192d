// Direct3D 9 vertex batch and scenes: 2D primitives are written into static arrays, one per
// vertex layout, and handed to the device many quads per DrawPrimitiveUP call.
#include "NmCommon.h"
#include "NmGraphicsD3D9.h"
#include "NmLog.h"
#include "NmModel.h"

namespace Nimbal {

namespace {

// About 64 KB each: one DrawPrimitiveUP call at most.
VERTEX_NOTEX_2D UntexturedArray[3225];
VERTEX_TEX_2D TexturedArray[2340];
VERTEX_BLENDTEX_2D BlendTexturedArray[1638];
alignas(16) uint8_t WorldArray[65536];

uint8_t *SlotArray(int family, int kind)
{
    return D3D9Batch.Arrays[family * 3 + kind];
}

// Draws what is queued with the current slot's layout.
void DrawQueued()
{
    const int slot = D3D9Batch.Family * 3 + D3D9Batch.Kind;
    Graphics_D3D9_SetVertexType(D3D9BatchSlots[slot].VertexType);
    D3D9Dev_DrawPrimitiveUP(D3DPRIMITIVETYPE(D3D9Batch.PrimitiveType),
                            UINT(Graphics_D3D9_PrimitiveCount(D3D9Batch.PrimitiveType, D3D9Batch.Count)),
                            SlotArray(D3D9Batch.Family, D3D9Batch.Kind), UINT(D3D9BatchSlots[slot].Stride));
    D3D9DrawCallCount++;
}

}  // namespace

const D3D9_BATCH_SLOT D3D9BatchSlots[6] = {
    {1, 20, 3225}, {2, 28, 2340}, {3, 40, 1638}, {5, 16, 4096}, {6, 24, 2730}, {0, 0, 0},
};

GRAPHICS_D3D9_VERTEXBATCH D3D9Batch = {{}, 0, 1, 0, D3DPT_POINTLIST, 0xFFFFFFFF, 0, nullptr};
int D3D9DrawCallCount = 0;
int D3D9InScene = 0;

int Graphics_Backend_TakeDrawCallCount_D3D9()
{
    const int count = D3D9DrawCallCount;
    D3D9DrawCallCount = 0;
    return count;
}

void Graphics_D3D9_Batch_Setup()
{
    for (VERTEX_NOTEX_2D &v : UntexturedArray) {
        v.Z = 0.0f;
        v.Rhw = 1.0f;
    }
    for (VERTEX_TEX_2D &v : TexturedArray) {
        v.Z = 0.0f;
        v.Rhw = 1.0f;
    }
    for (VERTEX_BLENDTEX_2D &v : BlendTexturedArray) {
        v.Z = 0.0f;
        v.Rhw = 1.0f;
        v.Specular = 0xFFFFFFFF;
    }
    D3D9Batch.Arrays[0] = reinterpret_cast<uint8_t *>(UntexturedArray);
    D3D9Batch.Arrays[1] = reinterpret_cast<uint8_t *>(TexturedArray);
    D3D9Batch.Arrays[2] = reinterpret_cast<uint8_t *>(BlendTexturedArray);
    D3D9Batch.Arrays[3] = WorldArray;
    D3D9Batch.Arrays[4] = WorldArray;
    D3D9Batch.Arrays[5] = nullptr;
}

void Graphics_D3D9_Batch_Reset()
{
    D3D9Batch.Count = 0;
    D3D9Batch.WritePos = SlotArray(D3D9Batch.Family, D3D9Batch.Kind);
}

int Graphics_D3D9_PrimitiveCount(int primitiveType, int vertexCount)
{
    switch (primitiveType) {
    case D3DPT_POINTLIST:
        return vertexCount;
    case D3DPT_LINELIST:
        return vertexCount / 2;
    case D3DPT_LINESTRIP:
        return vertexCount - 1;
    case D3DPT_TRIANGLELIST:
        return vertexCount / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return vertexCount - 2;
    default:
        return 0;
    }
}

int Graphics_D3D9_Scene_Begin()
{
    if (D3D9Obj_IsValid() && D3D9InScene != 1)
        D3D9Dev_BeginScene();
    D3D9InScene = 1;
    // The first draw of every scene prepares its states again.
    D3D9DrawParams.LastPrepareFlags = 0;
    return 0;
}

void *Graphics_D3D9_Batch_Reserve(int count, int primitiveType)
{
    NMD_FlushDeferredDraw();
    // A request that an empty array could not hold, or an array the set-up has not given, has
    // nowhere to go: the caller draws nothing rather than write past the array.
    if (D3D9Batch.Kind < 0 || D3D9Batch.Kind > 2 || count <= 0 ||
        count >= D3D9BatchSlots[D3D9Batch.Kind].Capacity || SlotArray(0, D3D9Batch.Kind) == nullptr)
        return nullptr;
    if (D3D9Batch.Family != 0 || D3D9Batch.PrimitiveType != primitiveType ||
        D3D9Batch.Count + count >= D3D9BatchSlots[D3D9Batch.Kind].Capacity) {
        // A full batch is drawn whatever the skip-draw flag and the end request say; only
        // the flush looks at them.
        if (D3D9Batch.Count > 0)
            DrawQueued();
        D3D9Batch.Count = 0;
        D3D9Batch.Family = 0;
        D3D9Batch.PrimitiveType = primitiveType;
        D3D9Batch.WritePos = SlotArray(0, D3D9Batch.Kind);
    }
    uint8_t *at = D3D9Batch.WritePos;
    D3D9Batch.WritePos += count * D3D9BatchSlots[D3D9Batch.Kind].Stride;
    D3D9Batch.Count += count;
    return at;
}

int Graphics_D3D9_FlushVerticesAsyncRun(ASYNC_MAINCALL *call)
{
    (void)call;
    return Graphics_Backend_FlushVertices_D3D9(0);
}

int Graphics_Backend_FlushVertices_D3D9(int queue)
{
    if (queue != 0) {
        ASYNC_MAINCALL call = {};
        call.Function = Graphics_D3D9_FlushVerticesAsyncRun;
        return ASyncLoad_CallOnMainThread(&call);
    }
    if (!D3D9Dev_IsValid())
        return -1;
    if (D3D9Batch.Count > 0 && !IsAppEndRequested()) {
        if (D3D9InScene == 0)
            Graphics_D3D9_Scene_Begin();
        if (!D3D9Batch.SkipDraw)
            DrawQueued();
    }
    Graphics_D3D9_Batch_Reset();
    return 0;
}

int Graphics_D3D9_CheckDepthStencilFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                          D3DFORMAT targetFormat, D3DFORMAT depthFormat)
{
    if (D3D9Obj_CheckDeviceFormat(adapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                  depthFormat) != D3D_OK)
        return -1;
    if (D3D9Obj_CheckDepthStencilMatch(adapter, deviceType, adapterFormat, targetFormat, depthFormat) != D3D_OK)
        return -1;
    return 0;
}

// The model renderer samples it; until that renderer exists nothing needs the volume.
int Graphics_D3D9_CreateFullBrightnessVolume()
{
    return 0;
}

}  // namespace Nimbal
