// Program shaders: the handle types of programmable drawing, Shader handles made from compiled
// shader code (at once or on a loader thread), the vertex and pixel shader selection, and the
// shader model the renderer offers. The device objects behind the handles are the renderer's.
#include "NmGraphics.h"

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmMemory.h"

#include <initializer_list>

namespace Nimbal {

namespace {

template <typename Data>
int PointAtPlatformPart(HANDLE_HEADER *header)
{
    auto *data = reinterpret_cast<Data *>(header);
    data->PlatformPart = data->Platform;
    return 0;
}

struct HANDLE_TYPE_DESC
{
    int Type;
    int DataSize;
    int MaxCount;
    HandleCreateCallback OnCreate;
    HandleDeleteCallback OnDelete;
    const wchar_t *Name;
};

// Made in this order at graphics start, and gone in the reverse order at its end.
const HANDLE_TYPE_DESC kHandleTypes[] = {
    {HANDLE_TYPE_SHADER, int(sizeof(SHADER_DATA)), 4096, PointAtPlatformPart<SHADER_DATA>, Graphics_Shader_OnDelete,
     L"Shader"},
    {HANDLE_TYPE_SHADERCONSTANTBUFFER, int(sizeof(SHADERCBUF_DATA)), 32768, PointAtPlatformPart<SHADERCBUF_DATA>,
     Graphics_Buffer_OnDeleteConstantBuffer, L"ShaderConstantBuffer"},
    {HANDLE_TYPE_VERTEXBUFFER, int(sizeof(VERTEXBUF_DATA)), 16384, PointAtPlatformPart<VERTEXBUF_DATA>,
     Graphics_Buffer_OnDelete, L"VertexBuffer"},
    {HANDLE_TYPE_INDEXBUFFER, int(sizeof(INDEXBUF_DATA)), 16384, PointAtPlatformPart<INDEXBUF_DATA>,
     Graphics_Buffer_OnDelete, L"IndexBuffer"},
    {HANDLE_TYPE_SHADOWMAP, int(sizeof(SHADOWMAP_DATA)), 8192, Graphics_ShadowMap_OnCreate,
     Graphics_ShadowMap_OnDelete, L"ShadowMap"},
};
constexpr int kHandleTypeCount3D = int(sizeof(kHandleTypes) / sizeof(kHandleTypes[0]));

// A queued creation: the code is the caller's and must stay valid until the request has run.
struct SHADER_JOB
{
    int Handle, Kind;
    const void *Code;
    int CodeSize, Flag;
};

void CreateShaderJobRun(ASYNC_REQUEST *request)
{
    SHADER_JOB job;
    int offset = 0;
    MemCopy(&job, ASyncParam_GetStruct(request->Params, &offset), sizeof(job));
    const int result = Graphics_Backend_CreateShader_Win(job.Handle, job.Kind, job.Code, job.CodeSize, job.Flag, 1);
    if (HANDLE_HEADER *header = Handle_GetHeader(job.Handle))
        header->ASyncLoadResult = result;
    // Deleted before its load ends, so that no one sees the failed shader as ready meanwhile.
    if (result < 0)
        Handle_Delete(job.Handle, 1, 0);
    Handle_EndASyncLoad(job.Handle);
}

int EnqueueShaderJob(const SHADER_JOB &job)
{
    int size = 0;
    ASyncParam_PutStruct(nullptr, &size, &job, int(sizeof(job)));
    ASYNC_REQUEST *request = ASyncLoad_AllocRequest(size);
    if (request == nullptr)
        return -1;
    request->Process = CreateShaderJobRun;
    int offset = 0;
    ASyncParam_PutStruct(request->Params, &offset, &job, int(sizeof(job)));
    return Graphics_Image_EnqueueJob(request, &job.Handle, 1);
}

int SelectShader(int *selection, int handle, int kind)
{
    if (handle <= 0) {
        *selection = 0;
        return 0;
    }
    const SHADER_DATA *shader = Graphics_Shader_LookupHandle(handle, 0);
    if (shader == nullptr || shader->Kind != kind)
        return -1;
    *selection = handle;
    return 0;
}

}  // namespace

// ---- Handle types -----------------------------------------------------------------------------

int Graphics_Shader_RegisterHandleTypes()
{
    for (int i = 0; i < kHandleTypeCount3D; i++) {
        const HANDLE_TYPE_DESC &desc = kHandleTypes[i];
        if (Handle_RegisterType(desc.Type, desc.DataSize, desc.MaxCount, desc.OnCreate, desc.OnDelete, nullptr,
                                desc.Name) != 0) {
            while (--i >= 0)
                Handle_UnregisterType(kHandleTypes[i].Type);
            return -1;
        }
    }
    return 0;
}

int Graphics_Shader_UnregisterHandleTypes()
{
    for (int i = kHandleTypeCount3D - 1; i >= 0; i--)
        Handle_UnregisterType(kHandleTypes[i].Type);
    return 0;
}

// ---- Shader handles ---------------------------------------------------------------------------

SHADER_DATA *Graphics_Shader_LookupHandle(int handle, int async)
{
    return reinterpret_cast<SHADER_DATA *>(Graphics_LookupHandle(HANDLE_TYPE_SHADER, handle, async));
}

int Graphics_Shader_NewHandle(int kind, const void *code, int size, int takeOwnership, int async, int inside)
{
    if (!Graphics_Backend_IsDeviceValid_Win() || !GraphicsScreenState.ShadersUsable || !GraphicsScreenState.Started)
        return -1;
    const int handle = Handle_Create(HANDLE_TYPE_SHADER, inside, 0);
    if (handle == -1)
        return -1;
    reinterpret_cast<SHADER_DATA *>(Handle_GetHeader(handle))->Kind = kind;
    if (async && !inside) {
        if (EnqueueShaderJob(SHADER_JOB{handle, kind, code, size, takeOwnership}) == 0)
            return handle;
    } else if (Graphics_Backend_CreateShader_Win(handle, kind, code, size, takeOwnership, inside) >= 0) {
        // Made inside another handle's load: the shader is ready once it exists.
        if (inside)
            Handle_EndASyncLoad(handle);
        return handle;
    }
    Handle_Delete(handle, inside, 0);
    if (inside)
        Handle_EndASyncLoad(handle);
    return -1;
}

int Graphics_Shader_OnDelete(HANDLE_HEADER *header)
{
    auto *shader = reinterpret_cast<SHADER_DATA *>(header);
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    for (int *selection : {&d.VertexShader, &d.GeometryShader, &d.PixelShader})
        if (*selection == header->Handle)
            *selection = 0;
    // The device shader goes before the code it may still point into.
    Graphics_Backend_ReleaseShader_Win(shader);
    NM_FREE(shader->Code);
    shader->Code = nullptr;
    return 0;
}

int CreatePixelShaderFromBinary(const void *code, int size)
{
    if (AnyNull(code))
        return -1;
    return Graphics_Shader_NewHandle(SHADER_KIND_PIXEL, code, size, 0, GetASyncLoadMode(), 0);
}

int SelectVertexShader(int handle)
{
    return SelectShader(&GraphicsDrawState.VertexShader, handle, SHADER_KIND_VERTEX);
}

int SelectPixelShader(int handle)
{
    return SelectShader(&GraphicsDrawState.PixelShader, handle, SHADER_KIND_PIXEL);
}

// ---- Shader model -----------------------------------------------------------------------------

int Graphics_Shader_ModelFromFeatureLevel(int featureLevel)
{
    switch (featureLevel) {
    case 0xb000:
    case 0xb100:
        return 500;
    case 0xa000:
    case 0xa100:
        return 400;
    case 0x9100:
    case 0x9200:
    case 0x9300:
        return 200;
    default:
        return 0;
    }
}

int GetShaderModelVersion()
{
    return Graphics_Backend_GetShaderModelVersion_Win();
}

}  // namespace Nimbal
