// Shape vertices, shared by the renderers: the effective rate of a shape and the recomputation
// of a model's morphed shape-mesh vertices, which hands each tri-list of a rewritten mesh to
// the renderer's writer.
#pragma once

#include "NmModel.h"

namespace Nimbal {

// Writes one tri-list of a shape mesh from the mesh's ShapeVertices into the renderer's storage.
using NMD_SHAPE_WRITER = void (*)(void *context, const MODELBASE_TRILIST &list, const MODEL_MESH &mesh,
                                  MODEL_TRILIST &instance);

// The rate of shape `shape` of frame `frame`: 0 when its rate mode leaves it out.
int NMD_ShapeRate(const MODEL_HANDLE_DATA &model, int frame, int shape, float *rate);
// 0 when done or nothing was due, -1 for a handle that is no live model. A shape whose target
// vertex lies outside its mesh is left out with a log line.
int NMD_RecomputeShapeVertices(int model, NMD_SHAPE_WRITER write, void *context);

}  // namespace Nimbal
