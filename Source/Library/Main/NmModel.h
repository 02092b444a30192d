// Models: the entry points engine start-up and shut-down call.
#pragma once

namespace Nimbal {

int NMD_Initialize();
int NMD_Terminate();
// Draws a deferred model draw, if any; 0 when there was none.
int NMD_FlushDeferredDraw();
// Releases the vertex buffers of every model before the graphics device goes.
int NMD_ReleaseAllVertexBuffers();
// Makes them again once a new graphics device exists.
int NMD_SetupAllVertexBuffers(int async);
int NMD_IsDrawDeferred();
int NMD_DeleteAllModels();
int NMD_DeleteAllModelBases();

}  // namespace Nimbal
