// The shared vertex and index buffers of a model base as both renderers lay them out: the
// limits a tri-list must keep, the packing of tri-lists into the buffer records of their vertex
// group, the record chains and their release, the triangle and outline indices of every
// instance copy, the order of a base's set-up and release, and the visit of a base's models and
// of a model's shape lists. Each renderer supplies its group numbering, its device block and
// its device steps.
#pragma once

#include "NmModel.h"

#include <cstddef>
#include <cstdint>

namespace Nimbal {

// A record takes tri-lists until one more would pass either count.
constexpr int kModelRecordMaxVertices = 0x5FFFF;
constexpr int kModelRecordMaxIndices = 0xBFFFF;
constexpr int kModelMaxTexCoordSlots = 8;

// Source records of the vertex types 0-2: size, and the offsets of the position, the weights
// and the two groups of bone bytes (-1: none). Free-bone lists step by SourceVertexStride.
struct MODEL_SOURCE_LAYOUT
{
    int Size, Position, Weights, Bones, Bones2;
};
extern const MODEL_SOURCE_LAYOUT kModelSourceLayouts[3];

// 1 when the list's mesh carries tangents and binormals (a material with normal layers).
int NMD_ListHasTangents(const MODELBASE_TRILIST &list);
// The copies of the list's geometry the buffers hold: InstanceCapacity on instanced bases.
int NMD_ListCapacity(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list);

// The limits the buffers and the drawing rely on, checked before anything is read: texture
// sets (up to maxTexCoordSets), the record limits, 16-bit index copies, the bone palette
// (54 matrices a draw, instance copies included) and the bone bytes (three registers a bone
// in one byte, so every byte must lie inside the list's palette).
bool NMD_ListFitsBuffers(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list, int maxTexCoordSets);

// The renderer's group of a list, or -1 for a list it keeps no buffers for.
using NMD_GROUP_OF = int (*)(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list);
// Releases a record's device buffers (and whatever system copies the set-up still holds).
using NMD_RECORD_RELEASE = void (*)(MODELBASE_VERTEXBUFFER *record, int async);

// Empties every group of the base.
void NMD_ClearBufferGroups(MODELBASE_HANDLE_DATA *base);
// Places every list with a group into the current record of its group, opening a record
// (deviceBlock bytes of device block behind it) when one more list would pass the limits;
// a list past the limits gets no record and one log line. -1 when a record cannot be made.
int NMD_GroupLists(MODELBASE_HANDLE_DATA *base, NMD_GROUP_OF groupOf, size_t deviceBlock, int maxTexCoordSets);
// Unlinks and frees one record; the lists placed in it lose their record.
void NMD_RemoveBufferRecord(MODELBASE_HANDLE_DATA *base, int group, MODELBASE_VERTEXBUFFER *record,
                            NMD_RECORD_RELEASE release, int async);
// A group's last record that holds no index is dropped.
void NMD_DropEmptyLastRecords(MODELBASE_HANDLE_DATA *base, NMD_RECORD_RELEASE release, int async);
// Releases every record of the base and clears every list's placement.
void NMD_ReleaseAllBufferRecords(MODELBASE_HANDLE_DATA *base, NMD_RECORD_RELEASE release, int async);
// Triangle indices of every copy, then outline indices of every copy, at the list's starts,
// each copy's raised by the vertices of the copies before it.
void NMD_FillListIndices(const MODELBASE_TRILIST &list, int capacity, uint16_t *indexData);
// Copies 1 and up of an instanced list behind copy 0, each bone byte raised by the copy's
// matrices (in 8-bit arithmetic, as the bytes hold three registers a bone); a rigid list's
// first bone byte is the copy's own matrix. bones1 is -1 for a layout with one group of four.
void NMD_FillInstanceCopies(const MODELBASE_TRILIST &list, int capacity, uint8_t *copy0, uint32_t stride, int bones0,
                            int bones1);

// What a renderer does its own way while a base's shared buffers are set up; the order of the
// steps, the records and the failure handling are the same on both.
struct NMD_BASE_BUFFER_STEPS
{
    NMD_GROUP_OF GroupOf;
    size_t DeviceBlock;          // bytes of device block behind each record
    int MaxTexCoordSets;
    NMD_RECORD_RELEASE Release;
    // Makes the record's device buffers and the memory its vertices and indices are written
    // to. -1 fails the set-up; 0 without them leaves the record to be dropped at the end.
    int (*BuildRecord)(MODELBASE_VERTEXBUFFER *record, int group, int async);
    // Writes the list's vertices at copy0, its instance copies included.
    void (*WriteList)(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list, int capacity, uint8_t *copy0,
                      uint32_t stride);
    // Hands what was written to the device buffers and lets go of the memory: 0, or -1 for a
    // record that has no device buffers, which is dropped (its lists are drawn from memory).
    int (*FinishRecord)(MODELBASE_VERTEXBUFFER *record, int async);
};
// A base's shared buffers, then the own buffers of each of its models: 0 (also when they are
// set up already), -1 for no base or a failure, which leaves no record behind.
int NMD_SetupBaseBuffers(int handle, int setup, int async, const NMD_BASE_BUFFER_STEPS &steps);
// Releases a base's shared buffers, then the own buffers of each of its models.
int NMD_FreeBaseBuffers(int handle, NMD_RECORD_RELEASE release);

// The model whose own buffers are to be made, looked up as the handle is (an async set-up
// takes a model whose load is still pending); null when there is none or no model system.
MODEL_HANDLE_DATA *NMD_ModelForBufferSetup(int handle, int async);
// Every tri-list of the model's shape meshes that has an own-buffer record: visit(list, own)
// returns 1 when it made the list's own buffer (the model and frame then write their shapes
// again), 0 when it left the list, -1 to stop with -1.
template <typename Visit>
int NMD_ForEachShapeList(MODEL_HANDLE_DATA *model, Visit visit)
{
    MODELBASE_HANDLE_DATA *base = model->ModelBase;
    for (int f = 0; f < base->FrameCount; f++) {
        const MODELBASE_FRAME &baseFrame = base->Frames[f];
        MODEL_FRAME &frame = model->Frames[f];
        if (baseFrame.ShapeCount == 0)
            continue;
        for (int m = 0; m < baseFrame.MeshCount; m++) {
            const MODELBASE_MESH &baseMesh = baseFrame.Meshes[m];
            MODEL_MESH &mesh = frame.Meshes[m];
            if (!baseMesh.UseShapeVertices)
                continue;
            for (int t = 0; t < baseMesh.TriListCount; t++) {
                MODEL_VERTEXBUFFER *own = mesh.TriLists[t].Buffers;
                if (own == nullptr)
                    continue;
                const int made = visit(baseMesh.TriLists[t], *own);
                if (made < 0)
                    return -1;
                if (made > 0)
                    model->ShapeUpdateNeeded = frame.ShapeUpdateNeeded = 1;
            }
        }
    }
    return 0;
}

// Every model of the base without a pending load, in slot order; the highest slot is read
// again after each visit.
template <typename Visit>
void NMD_ForEachModelOf(const MODELBASE_HANDLE_DATA *base, Visit visit)
{
    HANDLE_TYPE_BLOCK &models = HandleTypeTable[HANDLE_TYPE_MODEL];
    if (!models.Initialised || models.LiveCount == 0)
        return;
    for (int index = models.LowestIndex; index <= models.HighestIndex && index < models.MaxCount; index++) {
        auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(models.Slots[index]);
        if (model != nullptr && model->ModelBase == base && model->Header.ASyncLoadCount == 0)
            visit(model->Header.Handle);
    }
}

}  // namespace Nimbal
