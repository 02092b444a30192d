// Models: the model-base and model handle types, their teardown, the deferred model draw and
// the built-in model graphs. The renderers do the device work behind the NMD_Backend_*
// operations of the renderer interface (NmGraphicsBackend.h).
#pragma once

#include "NmModelRecords.h"

#include <cstdint>

namespace Nimbal {

struct MODEL_SYSTEM_STATE
{
    uint8_t Initialized;
    MODEL_HANDLE_DATA *DeferredDrawModel;   // drawn at the next flush; null: none
    MODEL_MESH **MeshSortBuffer;            // three lists of Capacity meshes
    int MeshSortCapacity;
    int TranslucentDrawMode;                // 0 all, 1 translucent only, 2 opaque only, else none
    int NoTextureGraph[2];                  // white with alpha, black without
    int ToonTextureGraph[2];                // kind -1 the four-step ramp, kind -2 the grey ramp
    // Switches of the model back ends that nothing sets yet.
    int ModelsUseUserShaders;
    int ModelsOutputMode;
};
extern MODEL_SYSTEM_STATE ModelSystem;

int NMD_Initialize();
int NMD_Terminate();
int NMD_DeleteAllModels();
int NMD_DeleteAllModelBases();
int NMD_DeleteModelBaseData(HANDLE_HEADER *data);
int NMD_DeleteModelData(HANDLE_HEADER *data);
int NMD_ReleaseAnimAttachment(int model, int slot);
int NMD_FreeReferenceMesh(int model, int frame, int flagA, int flagB, int mesh);
int NMD_FreeCollisionInfo(int model, int frame, int mesh);
int NMD_Physics_TerminateModel(MODEL_HANDLE_DATA *model);
int NMD_Physics_DeleteWorld(MODEL_PHYSICS_WORLD *world);
// Releases the device buffers of every model before the graphics device goes.
int NMD_ReleaseAllVertexBuffers();
// Makes the bases' buffers again once a new device exists.
int NMD_SetupAllVertexBuffers(int async);

// The model's data after its pending load; null for anything that is no live model.
MODEL_HANDLE_DATA *NMD_LookupModel(int model);
MODELBASE_HANDLE_DATA *NMD_LookupModelBase(int modelBase);

// ---- Deferred drawing ----------------------------------------------------------------------------

// Draws the model whose draw is pending, if any; 0 when there was none.
int NMD_FlushDeferredDraw();
int NMD_IsDrawDeferred();
// Asks for the model to be drawn at the next flush. Another pending model is drawn first; a
// second request of a pending instanced model adds an instance to the same draw.
int NMD_RequestDraw(int model);
int NMD_DrawDeferredModel(MODEL_HANDLE_DATA *model);
void NMD_RefreshChangedState(MODEL_FRAME *frame, MODEL_MESH *mesh);
int NMD_ComputeMeshTranslucency(int model, int mesh);
void NMD_SetChangeFlags(const MODEL_CHANGE_LINK *link);
void NMD_ClearChangeFlags(const MODEL_CHANGE_LINK *link);
// At a model's draw begin: the model loads world matrices, a filter and an alpha test of its
// own, so the next 3D draw loads the program's world matrix again and the next 2D draw sets its
// filter (no mode matches 3) and alpha test again. The renderer passes its cached fields.
void NMD_ForgetCachedDrawState(int *filterMode, int *alphaTestMode, int *alphaTestRef, int *stateChanged);

// The model texture a material's index names; null when the index names none of the model's.
const MODEL_TEXTURE *NMD_ModelTexture(const MODEL_HANDLE_DATA &model, int index);
// The graph a model texture draws with: the program's, the replacing image, the base's other
// image or its own, first set first.
int NMD_ModelTextureGraph(const MODEL_TEXTURE &texture);

// The outline width widened to cover at least minDotWidth pixels (1.125 below 1e-7), given the
// pixels the unwidened width covers; and the same measured at the frame's position.
float NMD_OutlineWiden(float width, float minDotWidth, double screenDistance);
float NMD_OutlineScreenWidth(const MODEL_FRAME &frame, float width, float minDotWidth);

// ---- Built-in graphs -----------------------------------------------------------------------------

// Kind -1 the four-step toon ramp, -2 the grey ramp; -1 for any other kind.
int NMD_GetToonTextureGraph(int kind);
int NMD_CreateGreyRampGraph();
int NMD_CreateNoTextureGraphs();

// The images stored in the program: complete run-length-coded TGA files.
struct MODEL_BUILTIN_IMAGE
{
    const uint8_t *Data;
    int Size;
};
MODEL_BUILTIN_IMAGE NMD_ToonRampImage();
MODEL_BUILTIN_IMAGE NMD_NoTextureAlphaImage();
MODEL_BUILTIN_IMAGE NMD_NoTextureImage();

}  // namespace Nimbal
