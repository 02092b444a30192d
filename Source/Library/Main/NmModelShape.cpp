// Shape vertices: the current morphed positions and normals of a model's shape meshes, worked
// out again when the model's shape state changed, before a renderer writes them into the
// storage it draws from.
#include "NmModelShape.h"

#include "NmHandle.h"
#include "NmLog.h"

namespace Nimbal {

namespace {

// Copies each vertex's rest position and normal into ShapeVertices, so the deltas added afterwards
// start from the rest pose each time instead of piling onto the last update. Position j is found
// through PositionIndex and PositionStride; for example, index 5 with stride 12 reads the floats
// at byte 60 of Positions.
void ResetMesh(const MODELBASE_MESH &base, MODEL_MESH &mesh)
{
    const MODELBASE_FRAME &frame = *base.Frame;
    const auto *vertices = reinterpret_cast<const uint8_t *>(base.Vertices);
    const auto *positions = static_cast<const uint8_t *>(frame.Positions);
    for (int j = 0; j < base.VertexCount; j++) {
        const auto &vertex = *reinterpret_cast<const MODELBASE_MESH_VERTEX *>(vertices + size_t(j) * base.VertexStride);
        const auto *position = reinterpret_cast<const float *>(positions + size_t(vertex.PositionIndex) * frame.PositionStride);
        mesh.ShapeVertices[j].Position = {position[0], position[1], position[2]};
        mesh.ShapeVertices[j].Normal = frame.Normals[vertex.NormalIndex].Normal;
    }
}

// Every target of the shape inside its mesh, checked before the shape moves anything.
bool ShapeFits(const MODELBASE_HANDLE_DATA &base, const MODELBASE_SHAPE &shape)
{
    for (int k = 0; k < shape.MeshCount; k++) {
        const MODELBASE_SHAPE_MESH &shapeMesh = shape.Meshes[k];
        // The shape mesh's slot is found by pointer difference from base.Meshes; a pointer outside
        // that array rejects the whole shape.
        const int64_t index = shapeMesh.Mesh - base.Meshes;
        if (index < 0 || index >= base.MeshCount)
            return false;
        for (uint32_t v = 0; v < shapeMesh.VertexCount; v++) {
            const int target = shapeMesh.Vertices[v].TargetVertex;
            if (target < 0 || target >= shapeMesh.Mesh->VertexCount)
                return false;
        }
    }
    return true;
}

// Adds rate times each delta to the targeted position and normal; normals are not renormalised.
// Because ShapeFits runs first, a shape is applied either fully or not at all.
void ApplyShape(MODEL_HANDLE_DATA *model, const MODELBASE_SHAPE &shape, float rate)
{
    const MODELBASE_HANDLE_DATA &base = *model->ModelBase;
    if (!ShapeFits(base, shape)) {
        Log_AddUtf16(L"シェイプの対象頂点がメッシュの頂点数を超えているためシェイプを適用しません\n");
        return;
    }
    for (int k = 0; k < shape.MeshCount; k++) {
        const MODELBASE_SHAPE_MESH &shapeMesh = shape.Meshes[k];
        MODEL_MESH &mesh = model->Meshes[shapeMesh.Mesh - base.Meshes];
        for (uint32_t v = 0; v < shapeMesh.VertexCount; v++) {
            const MODELBASE_SHAPE_VERTEX &delta = shapeMesh.Vertices[v];
            MODEL_SHAPE_VERTEX &out = mesh.ShapeVertices[delta.TargetVertex];
            out.Position.x += rate * delta.PositionDelta.x;
            out.Position.y += rate * delta.PositionDelta.y;
            out.Position.z += rate * delta.PositionDelta.z;
            out.Normal.x += rate * delta.NormalDelta.x;
            out.Normal.y += rate * delta.NormalDelta.y;
            out.Normal.z += rate * delta.NormalDelta.z;
        }
    }
}

}  // namespace

// With RateMode 1 the shape's own Rate is the result. With mode 0, each attachment slot in use
// whose animation does not exclude shapes adds its shape rate times its BlendRate. For example,
// Rate 0.2 plus one link of shape rate 0.5 and blend 0.6 gives 0.5. Links are stored frame-major,
// AnimAttachMax per frame.
int NMD_ShapeRate(const MODEL_HANDLE_DATA &model, int frame, int shape, float *rate)
{
    const MODEL_SHAPE &s = model.Frames[frame].Shapes[shape];
    if (s.RateMode == 1) {
        *rate = s.Rate;
        return 1;
    }
    if (s.RateMode != 0)
        return 0;
    float r = s.Rate;
    for (int e = 0; e < model.AnimAttachMax; e++) {
        const MODEL_FRAME_ANIM_LINK &link = model.FrameAnimLinks[size_t(frame) * model.AnimAttachMax + e];
        if (link.InUse && !model.AnimAttachments[e].ExcludeShapes)
            r += link.AnimFrame->ShapeRates[shape] * link.BlendRate;
    }
    *rate = r;
    return 1;
}

// Nothing is done unless the model is flagged, and the flag is cleared before any work.
int NMD_RecomputeShapeVertices(int handle, NMD_SHAPE_WRITER write, void *context)
{
    if (!ModelSystem.Initialized)
        return -1;
    MODEL_HANDLE_DATA *model = NMD_LookupModel(handle);
    if (model == nullptr)
        return -1;
    if (!model->ShapeUpdateNeeded)
        return 0;
    model->ShapeUpdateNeeded = 0;
    const MODELBASE_HANDLE_DATA &base = *model->ModelBase;
    for (int m = 0; m < base.MeshCount; m++) {
        MODEL_MESH &mesh = model->Meshes[m];
        // Resets must come before the frame loop, which clears the frame flag tested here; a mesh
        // whose frame is not flagged keeps its previous shape vertices.
        if (base.Meshes[m].UseShapeVertices && mesh.Frame->ShapeUpdateNeeded)
            ResetMesh(base.Meshes[m], mesh);
    }
    for (int f = 0; f < base.FrameCount; f++) {
        const MODELBASE_FRAME &baseFrame = base.Frames[f];
        MODEL_FRAME &frame = model->Frames[f];
        if (baseFrame.ShapeCount == 0 || !frame.ShapeUpdateNeeded)
            continue;
        frame.ShapeUpdateNeeded = 0;
        // With ShapeDisabled no shape is applied, but the frame's flag is still cleared and its
        // meshes are still written, so they are drawn at rest.
        for (int s = 0; s < baseFrame.ShapeCount && !model->ShapeDisabled; s++) {
            float rate;
            // Below the threshold nothing moves; a rate that is not a number still applies.
            if (!NMD_ShapeRate(*model, f, s, &rate) || rate < 1e-7f)
                continue;
            ApplyShape(model, *frame.Shapes[s].BaseShape, rate);
        }
        // frame.Meshes runs parallel to baseFrame.Meshes, and each instance tri-list parallels the
        // base mesh's; with a null writer the vertices are computed but nothing is written.
        for (int m = 0; m < baseFrame.MeshCount; m++) {
            const MODELBASE_MESH &baseMesh = baseFrame.Meshes[m];
            if (!baseMesh.UseShapeVertices || write == nullptr)
                continue;
            MODEL_MESH &mesh = frame.Meshes[m];
            for (int t = 0; t < baseMesh.TriListCount; t++)
                write(context, baseMesh.TriLists[t], mesh, mesh.TriLists[t]);
        }
    }
    return 0;
}

}  // namespace Nimbal
