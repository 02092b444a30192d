// Model base buffer records shared by both renderers: limits, grouping, record chains, indices,
// instance copies and the order of a base's set-up. The layouts inside the records are each
// renderer's own.
#include "NmModelBuffers.h"

#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmModelSkin.h"

#include <cstring>

namespace Nimbal {

// Indexed by vertex type. Type 0 records are 32 bytes with no weights or bones. Type 1 records are
// 48 bytes, with weights at 16 and bones at 44. Type 2 records are 64 bytes and add a second bone
// group at 60.
const MODEL_SOURCE_LAYOUT kModelSourceLayouts[3] = {{32, 0, -1, -1, -1}, {48, 16, 0, 44, -1}, {64, 48, 0, 44, 60}};

namespace {

void ClearPlacement(MODELBASE_TRILIST &list)
{
    // OutlineStartIndex is not reset here; NMD_GroupLists rewrites it whenever it places a list.
    list.BufferSet = nullptr;
    list.BaseVertex = 0;
    list.StartIndex = 0;
}

void Unlink(MODELBASE_HANDLE_DATA *base, int group, MODELBASE_VERTEXBUFFER *record)
{
    (record->Prev != nullptr ? record->Prev->Next : base->VertexBufferFirst[group]) = record->Next;
    (record->Next != nullptr ? record->Next->Prev : base->VertexBufferLast[group]) = record->Prev;
    base->VertexBufferGroupCounts[group]--;
    base->VertexBufferCount--;
}

MODELBASE_VERTEXBUFFER *NewRecord(size_t deviceBlock)
{
    // The record and its device block share one allocation: Device points just past the record, so
    // freeing the record frees the block too.
    auto *record = static_cast<MODELBASE_VERTEXBUFFER *>(NM_CALLOC(sizeof(MODELBASE_VERTEXBUFFER) + deviceBlock));
    if (record != nullptr)
        record->Device = record + 1;
    return record;
}

}  // namespace

int NMD_ListHasTangents(const MODELBASE_TRILIST &list)
{
    return list.Mesh->Material != nullptr && list.Mesh->Material->NormalLayerCount != 0 ? 1 : 0;
}

int NMD_ListCapacity(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list)
{
    // A non-instanced base always holds one copy.
    return base.InstancedDrawing ? list.InstanceCapacity : 1;
}

bool NMD_ListFitsBuffers(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list, int maxTexCoordSets)
{
    const MODELBASE_MESH &mesh = *list.Mesh;
    const int64_t capacity = NMD_ListCapacity(base, list);
    // The counts are checked in 64 bits so VertexCount * capacity cannot wrap before the compare.
    // For example, 30000 vertices at capacity 3 gives 90000: within the record limit but over
    // 65536, so the instanced list is refused for 16-bit indices, while the same list at capacity
    // 1 passes.
    if (mesh.TexCoordCount < 0 || mesh.TexCoordCount > maxTexCoordSets || capacity < 1 || list.VertexCount <= 0 ||
        int64_t(list.VertexCount) * capacity > kModelRecordMaxVertices ||
        (int64_t(list.IndexCount) + list.OutlineIndexCount) * capacity > kModelRecordMaxIndices ||
        (capacity > 1 && int64_t(list.VertexCount) * capacity > 65536))
        return false;
    if (list.VertexType == MODEL_VERTEX_RIGID)
        return capacity <= kModelMaxTriListBones;
    if (list.VertexType == MODEL_VERTEX_FREEBONE)
        return true;     // skinned on the CPU, which checks its own bones
    // Type values above free-bone are refused. A skinned list needs at least one bone, no more
    // than the palette, and all its copies' bones together within the palette: for example, 18
    // bones at capacity 3 need 54 entries.
    if (list.VertexType > MODEL_VERTEX_FREEBONE || list.BoneCount < 1 || list.BoneCount > kModelMaxTriListBones ||
        capacity * list.BoneCount > kModelMaxTriListBones)
        return false;
    const MODEL_SOURCE_LAYOUT &source = kModelSourceLayouts[list.VertexType];
    const uint8_t *record = NMD_SourceRecords(list.SourceVertices);
    // Every bone byte of every source record must index a bone of the list; the second group is
    // checked only for layouts that have one.
    for (int v = 0; v < list.VertexCount; v++, record += source.Size) {
        for (int b = 0; b < 4; b++) {
            if (record[source.Bones + b] >= list.BoneCount)
                return false;
            if (source.Bones2 >= 0 && record[source.Bones2 + b] >= list.BoneCount)
                return false;
        }
    }
    return true;
}

void NMD_ClearBufferGroups(MODELBASE_HANDLE_DATA *base)
{
    for (int group = 0; group < kModelVertexGroups; group++) {
        base->VertexBufferFirst[group] = base->VertexBufferLast[group] = nullptr;
        base->VertexBufferGroupCounts[group] = 0;
    }
    base->VertexBufferCount = 0;
}

int NMD_GroupLists(MODELBASE_HANDLE_DATA *base, NMD_GROUP_OF groupOf, size_t deviceBlock, int maxTexCoordSets)
{
    // Each group's current record is the one opened last. Lists are packed in tri-list order and
    // never go back to an earlier record.
    MODELBASE_VERTEXBUFFER *current[kModelVertexGroups] = {};
    for (int i = 0; i < base->TriListCount; i++) {
        MODELBASE_TRILIST &list = base->TriLists[i];
        // Each list loses its old placement first, so a list skipped below ends with no record.
        ClearPlacement(list);
        const int group = groupOf(*base, list);
        if (group < 0 || group >= kModelVertexGroups)
            continue;
        if (!NMD_ListFitsBuffers(*base, list, maxTexCoordSets)) {
            Log_AddUtf16(L"モデルのトライアングルリストが頂点バッファの制限を超えているため頂点バッファを作成しません\n");
            continue;
        }
        const int capacity = NMD_ListCapacity(*base, list);
        const int vertices = list.VertexCount * capacity;
        const int indices = (list.IndexCount + list.OutlineIndexCount) * capacity;
        MODELBASE_VERTEXBUFFER *record = current[group];
        // A new record opens when the group has none or this list would pass either limit. For
        // example, a record at 0x5F000 vertices cannot take 0x1000 more, because 0x60000 >
        // 0x5FFFF.
        if (record == nullptr || record->VertexCount + vertices > kModelRecordMaxVertices ||
            record->IndexCount + indices > kModelRecordMaxIndices) {
            MODELBASE_VERTEXBUFFER *added = NewRecord(deviceBlock);
            if (added == nullptr)
                return -1;
            added->Prev = record;
            (record != nullptr ? record->Next : base->VertexBufferFirst[group]) = added;
            base->VertexBufferLast[group] = current[group] = record = added;
            base->VertexBufferGroupCounts[group]++;
            base->VertexBufferCount++;
        }
        list.BufferSet = record;
        // The list starts at the record's current counts. Its outline indices follow the triangle
        // indices of all copies: for example, StartIndex 600 with 30 indices at capacity 2 gives
        // OutlineStartIndex 660.
        list.BaseVertex = uint32_t(record->VertexCount);
        list.StartIndex = record->IndexCount;
        list.OutlineStartIndex = list.StartIndex + list.IndexCount * capacity;
        record->VertexCount += vertices;
        record->IndexCount += indices;
    }
    return 0;
}

void NMD_RemoveBufferRecord(MODELBASE_HANDLE_DATA *base, int group, MODELBASE_VERTEXBUFFER *record,
                            NMD_RECORD_RELEASE release, int async)
{
    Unlink(base, group, record);
    // Released after unlinking and before the memory goes. Lists placed in the record are cleared
    // so none keeps a pointer to freed memory.
    release(record, async);
    for (int i = 0; i < base->TriListCount; i++)
        if (base->TriLists[i].BufferSet == record)
            base->TriLists[i].BufferSet = nullptr;
    NM_FREE(record);
}

void NMD_DropEmptyLastRecords(MODELBASE_HANDLE_DATA *base, NMD_RECORD_RELEASE release, int async)
{
    for (int group = 0; group < kModelVertexGroups; group++) {
        MODELBASE_VERTEXBUFFER *last = base->VertexBufferLast[group];
        // Only the last record of each group is checked, once per call.
        if (last != nullptr && last->IndexCount == 0)
            NMD_RemoveBufferRecord(base, group, last, release, async);
    }
}

void NMD_ReleaseAllBufferRecords(MODELBASE_HANDLE_DATA *base, NMD_RECORD_RELEASE release, int async)
{
    for (int group = 0; group < kModelVertexGroups; group++) {
        for (MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr;) {
            // Next is read before the record is freed.
            MODELBASE_VERTEXBUFFER *next = record->Next;
            release(record, async);
            NM_FREE(record);
            record = next;
        }
    }
    NMD_ClearBufferGroups(base);
    for (int i = 0; i < base->TriListCount; i++)
        ClearPlacement(base->TriLists[i]);
}

void NMD_FillListIndices(const MODELBASE_TRILIST &list, int capacity, uint16_t *indexData)
{
    const struct
    {
        const uint16_t *Source;
        int Count, Start;
    } runs[2] = {{list.Indices, list.IndexCount, list.StartIndex},
                 {list.OutlineIndices, list.OutlineIndexCount, list.OutlineStartIndex}};
    for (const auto &run : runs) {
        // An empty or absent run writes nothing.
        if (run.Count == 0 || run.Source == nullptr)
            continue;
        uint16_t *out = indexData + run.Start;
        // Each copy's indices are raised by VertexCount per copy. For example, with VertexCount
        // 100 and capacity 3, source index 5 is written as 5, 105 and 205, one run after another.
        for (int m = 0; m < capacity; m++, out += run.Count)
            for (int k = 0; k < run.Count; k++)
                out[k] = uint16_t(run.Source[k] + m * list.VertexCount);
    }
}

void NMD_FillInstanceCopies(const MODELBASE_TRILIST &list, int capacity, uint8_t *copy0, uint32_t stride, int bones0,
                            int bones1)
{
    const size_t bytes = size_t(stride) * size_t(list.VertexCount);
    // Copy 0 must already be written; each later copy starts as a byte copy of it, placed
    // stride*VertexCount bytes further on per copy.
    for (int m = 1; m < capacity; m++) {
        uint8_t *copy = copy0 + bytes * size_t(m);
        std::memcpy(copy, copy0, bytes);
        uint8_t *vertex = copy;
        for (int v = 0; v < list.VertexCount; v++, vertex += stride) {
            if (list.VertexType == MODEL_VERTEX_RIGID) {
                // Rigid copy m takes matrix register 3*m; for example, copy 2 gets 6.
                vertex[bones0] = uint8_t(3 * m);
                continue;
            }
            for (int b = 0; b < 4; b++) {
                // Skinned copy m moves each bone byte by 3*m*BoneCount. For example, with
                // BoneCount 10, copy 2 adds 60, so byte 4 becomes 64.
                vertex[bones0 + b] = uint8_t(vertex[bones0 + b] + 3 * m * list.BoneCount);
                if (bones1 >= 0)
                    vertex[bones1 + b] = uint8_t(vertex[bones1 + b] + 3 * m * list.BoneCount);
            }
        }
    }
}

int NMD_SetupBaseBuffers(int handle, int setup, int async, const NMD_BASE_BUFFER_STEPS &steps)
{
    MODELBASE_HANDLE_DATA *base = NMD_LookupModelBase(handle);
    if (base == nullptr)
        return -1;
    // A base that is already set up is left alone and counts as success.
    if (base->VertexBuffersSetUp)
        return 0;
    base->VertexBufferSetupFlag = setup;
    NMD_ClearBufferGroups(base);
    // Every failure after this point releases the records made so far, so a failed set-up leaves
    // none.
    auto fail = [&] {
        NMD_ReleaseAllBufferRecords(base, steps.Release, async);
        return -1;
    };
    if (NMD_GroupLists(base, steps.GroupOf, steps.DeviceBlock, steps.MaxTexCoordSets) != 0)
        return fail();
    // Empty last records are dropped before BuildRecord runs, so no device buffers are made for
    // them.
    NMD_DropEmptyLastRecords(base, steps.Release, async);
    for (int group = 0; group < kModelVertexGroups; group++)
        for (MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr; record = record->Next)
            if (steps.BuildRecord(record, group, async) != 0)
                return fail();

    for (int i = 0; i < base->TriListCount; i++) {
        const MODELBASE_TRILIST &list = base->TriLists[i];
        MODELBASE_VERTEXBUFFER *record = list.BufferSet;
        // Lists with no record, or whose record got no memory to write to, are skipped.
        if (record == nullptr || record->VertexData == nullptr || record->IndexData == nullptr)
            continue;
        const int capacity = NMD_ListCapacity(*base, list);
        // copy0 is the list's first vertex in the record, BaseVertex strides in.
        uint8_t *copy0 = static_cast<uint8_t *>(record->VertexData) + size_t(record->VertexStride) * list.BaseVertex;
        steps.WriteList(*base, list, capacity, copy0, record->VertexStride);
        NMD_FillListIndices(list, capacity, static_cast<uint16_t *>(record->IndexData));
    }

    for (int group = 0; group < kModelVertexGroups; group++) {
        for (MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr;) {
            MODELBASE_VERTEXBUFFER *next = record->Next;
            // A record that FinishRecord refuses is removed; next was read first because the
            // removal frees the record.
            if (steps.FinishRecord(record, async) != 0)
                NMD_RemoveBufferRecord(base, group, record, steps.Release, async);
            record = next;
        }
    }
    base->VertexBuffersSetUp = 1;

    // Each model's own buffers are made only after the base is marked set up.
    NMD_ForEachModelOf(base, [async](int model) { NMD_Backend_SetupVertexBuffers_Win(model, async); });
    return 0;
}

int NMD_FreeBaseBuffers(int handle, NMD_RECORD_RELEASE release)
{
    MODELBASE_HANDLE_DATA *base = NMD_LookupModelBase(handle);
    if (base == nullptr)
        return -1;
    if (!base->VertexBuffersSetUp)
        return 0;
    // Releases with async 0; a base that is not set up returns 0 without touching its models.
    NMD_ReleaseAllBufferRecords(base, release, 0);
    base->VertexBuffersSetUp = 0;
    NMD_ForEachModelOf(base, [](int model) { NMD_Backend_FreeVertexBuffers_Win(model); });
    return 0;
}

MODEL_HANDLE_DATA *NMD_ModelForBufferSetup(int handle, int async)
{
    if (!ModelSystem.Initialized)
        return nullptr;
    auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MODEL], handle));
    // An async set-up takes the slot even while its load is pending. A synchronous one goes
    // through NMD_LookupModel, which finishes the load and can still return null.
    if (model == nullptr || (!async && (model = NMD_LookupModel(handle)) == nullptr))
        return nullptr;
    return model;
}

}  // namespace Nimbal
