/*
 * Registers the Live2D model handle type with an init and a delete callback, then builds the
 * framework-wide JSON statics and ID table and runs the platform start. If the platform start
 * fails, Cubism_Terminate undoes whatever was already set up, so it has to tolerate a partial
 * start. The shader archive is loaded separately through Cubism_SetupShaderArchive: the text is
 * base64-decoded in place once, LZ-decoded into an engine block, and opened as an in-memory
 * archive. Cubism_Terminate releases that archive and its image together with everything else.
 */
#include "NmLive2DCubism4.h"

#include "NmArchiveCodec.h"
#include "NmMemory.h"
#include "NmUseCLibLive2DCubism4.h"

namespace Nimbal {

CUBISM_STATE CubismState = {};
int32_t CubismShaderTextD3D9Decoded = 0;
int32_t CubismShaderTextD3D11Decoded = 0;

constexpr int kCubismMaxModels = 32768;

// Yields a pointer into a five-TAB literal that leaves n TABs; for example, n = 3 starts at offset
// 2, so three TABs remain.
#define NM_TABS(n) (L"\t\t\t\t\t" + 5 - (n))
// Separators as the messages have them: tabs, some after one space.
const CUBISM_CORE_EXPORT CubismCoreExports[kCubismCoreEntryCount] = {
    {"csmGetVersion", nullptr, "_csmGetVersion@0", NM_TABS(5)},
    {"csmGetLatestMocVersion", NM_TABS(3), "_csmGetLatestMocVersion@0", NM_TABS(3)},
    {"csmGetMocVersion", NM_TABS(4), "_csmGetMocVersion@8", NM_TABS(4)},
    {"csmGetLogFunction", NM_TABS(4), "_csmGetLogFunction@0", NM_TABS(4)},
    {"csmSetLogFunction", NM_TABS(4), "_csmSetLogFunction@4", NM_TABS(4)},
    {"csmReviveMocInPlace", NM_TABS(3), "_csmReviveMocInPlace@8", NM_TABS(4)},
    {"csmGetSizeofModel", NM_TABS(4), "_csmGetSizeofModel@4", NM_TABS(4)},
    {"csmInitializeModelInPlace", NM_TABS(2), "_csmInitializeModelInPlace@12", NM_TABS(2)},
    {"csmUpdateModel", NM_TABS(5), "_csmUpdateModel@4", NM_TABS(5)},
    {"csmReadCanvasInfo", NM_TABS(4), "_csmReadCanvasInfo@16", NM_TABS(4)},
    {"csmGetParameterCount", NM_TABS(3), "_csmGetParameterCount@4", NM_TABS(3)},
    {"csmGetParameterIds", L" \t\t\t", "_csmGetParameterIds@4", NM_TABS(4)},
    {"csmGetParameterMinimumValues", NM_TABS(1), "_csmGetParameterMinimumValues@4", NM_TABS(1)},
    {"csmGetParameterMaximumValues", NM_TABS(1), "_csmGetParameterMaximumValues@4", NM_TABS(1)},
    {"csmGetParameterDefaultValues", NM_TABS(1), "_csmGetParameterDefaultValues@4", NM_TABS(1)},
    {"csmGetParameterValues", NM_TABS(3), "_csmGetParameterValues@4", NM_TABS(3)},
    {"csmGetPartCount", NM_TABS(4), "_csmGetPartCount@4", NM_TABS(5)},
    {"csmGetPartIds", NM_TABS(5), "_csmGetPartIds@4", NM_TABS(5)},
    {"csmGetPartOpacities", NM_TABS(3), "_csmGetPartOpacities@4", NM_TABS(4)},
    {"csmGetPartParentPartIndices", L" \t", "_csmGetPartParentPartIndices@4", NM_TABS(2)},
    {"csmGetDrawableCount", NM_TABS(3), "_csmGetDrawableCount@4", NM_TABS(4)},
    {"csmGetDrawableIds", NM_TABS(4), "_csmGetDrawableIds@4", NM_TABS(4)},
    {"csmGetDrawableConstantFlags", L" \t", "_csmGetDrawableConstantFlags@4", NM_TABS(2)},
    {"csmGetDrawableDynamicFlags", NM_TABS(2), "_csmGetDrawableDynamicFlags@4", NM_TABS(2)},
    {"csmGetDrawableTextureIndices", NM_TABS(1), "_csmGetDrawableTextureIndices@4", NM_TABS(1)},
    {"csmGetDrawableDrawOrders", NM_TABS(2), "_csmGetDrawableDrawOrders@4", NM_TABS(2)},
    {"csmGetDrawableRenderOrders", NM_TABS(2), "_csmGetDrawableRenderOrders@4", NM_TABS(2)},
    {"csmGetDrawableOpacities", NM_TABS(2), "_csmGetDrawableOpacities@4", NM_TABS(3)},
    {"csmGetDrawableMaskCounts", L" \t\t", "_csmGetDrawableMaskCounts@4", NM_TABS(2)},
    {"csmGetDrawableMasks", NM_TABS(3), "_csmGetDrawableMasks@4", NM_TABS(4)},
    {"csmGetDrawableVertexCounts", NM_TABS(2), "_csmGetDrawableVertexCounts@4", NM_TABS(2)},
    {"csmGetDrawableVertexPositions", NM_TABS(1), "_csmGetDrawableVertexPositions@4", NM_TABS(1)},
    {"csmGetDrawableVertexUvs", NM_TABS(2), "_csmGetDrawableVertexUvs@4", NM_TABS(3)},
    {"csmGetDrawableIndexCounts", NM_TABS(2), "_csmGetDrawableIndexCounts@4", NM_TABS(2)},
    {"csmGetDrawableIndices", L" \t\t\t", "_csmGetDrawableIndices@4", NM_TABS(3)},
    {"csmResetDrawableDynamicFlags", NM_TABS(1), "_csmResetDrawableDynamicFlags@4", NM_TABS(1)},
};
#undef NM_TABS

// Sets only the defaults a new handle needs: the scale is 1 on both axes and the index is -1.
// Model is not touched here.
int Cubism_InitModelHandle(HANDLE_HEADER *data)
{
    auto *model = reinterpret_cast<CUBISM_MODEL_DATA *>(data);
    model->Value64 = 0;
    model->Scale[0] = model->Scale[1] = 1.0f;
    model->Value32 = 0;
    model->Index = -1;
    return 0;
}

int Cubism_DeleteModelHandle(HANDLE_HEADER *data)
{
    auto *model = reinterpret_cast<CUBISM_MODEL_DATA *>(data);
    // The model object comes from the engine allocator, so it is destroyed by an explicit
    // destructor call and then Memory_Free rather than delete. Clearing the pointer afterwards
    // makes a second call do nothing.
    if (model->Model != nullptr) {
        model->Model->~N_CubismModelObject();
        Memory_Free(model->Model);
    }
    model->Model = nullptr;
    return 0;
}

int Cubism_Initialize()
{
    // A repeated start returns at once, so the handle type is never registered twice.
    if (CubismState.Initialized == 1)
        return 0;
    Handle_RegisterType(HANDLE_TYPE_LIVE2DMODEL, sizeof(CUBISM_MODEL_DATA), kCubismMaxModels, Cubism_InitModelHandle,
                        Cubism_DeleteModelHandle, nullptr, L"Live2DModel");
    Cubism_CreateJsonStatics();
    CubismState.IdTable = Cubism_CreateIdTable();
    if (Cubism_Initialize_Win() < 0) {
        Cubism_Terminate();
        return -1;
    }
    CubismState.Initialized = 1;
    return 0;
}

int Cubism_Terminate()
{
    // Every model is deleted while the type is still registered, so each one passes through
    // Cubism_DeleteModelHandle before the type disappears.
    Handle_DeleteAll(HANDLE_TYPE_LIVE2DMODEL, nullptr);
    Handle_UnregisterType(HANDLE_TYPE_LIVE2DMODEL);
    Cubism_Terminate_Win();
    Cubism_ReleaseJsonStatics();
    Cubism_DeleteIdTable(CubismState.IdTable);
    CubismState.IdTable = nullptr;
    Cubism_ReleaseRendererStatics();
    Archive_Terminate(&CubismState.ShaderArchive);
    if (CubismState.ShaderArchiveImage != nullptr) {
        Memory_Free(CubismState.ShaderArchiveImage);
        CubismState.ShaderArchiveImage = nullptr;
    }
    CubismState.Initialized = 0;
    return 0;
}

int Cubism_DeleteAllModels()
{
    return Handle_DeleteAll(HANDLE_TYPE_LIVE2DMODEL, nullptr);
}

int Cubism_SetupShaderArchive(int32_t *decoded, char *text)
{
    // The flag is set before decoding. A null flag skips the base64 step, which lets text that is
    // already decoded be passed in.
    if (decoded != nullptr && *decoded == 0) {
        *decoded = 1;
        Archive_DecodeBase64(text, text);
    }
    // A null destination asks only for the decoded size; a negative size means the data is
    // unusable.
    const int64_t size = Archive_DecodeLZ(text, nullptr);
    if (size < 0)
        return -1;
    CubismState.ShaderArchiveImage = Memory_Alloc(uint64_t(size), __FILE__, __LINE__);
    if (CubismState.ShaderArchiveImage == nullptr)
        return -1;
    Archive_DecodeLZ(text, CubismState.ShaderArchiveImage);
    Archive_Initialize(&CubismState.ShaderArchive);
    if (Archive_OpenFromMemory(&CubismState.ShaderArchive, CubismState.ShaderArchiveImage, int32_t(size), 0, 0,
                               nullptr, nullptr) == 0)
        return 0;
    // If the archive cannot be opened, the image is freed and the pointer is cleared, so
    // Cubism_Terminate does not free it again.
    Memory_Free(CubismState.ShaderArchiveImage);
    CubismState.ShaderArchiveImage = nullptr;
    return -1;
}

}  // namespace Nimbal
