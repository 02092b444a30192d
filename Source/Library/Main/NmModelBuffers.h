// The shared vertex and index buffers of a model base as both renderers lay them out: the
// limits a tri-list must keep, the packing of tri-lists into the buffer records of their vertex
// group, the record chains and their release, the triangle and outline indices of every
// instance copy, and the visit of a base's models. Each renderer supplies its group numbering,
// its device block and how a record's device buffers are released.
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
