// Direct3D 9 system-memory pools: staging surfaces and textures for uploads and read-backs,
// lent out by key and kept while they are used, so that a transfer does not make and free a
// system-memory object each time. Objects nobody borrowed for two seconds are released.
#include "NmGraphicsD3D9.h"

#include "NmASyncLoad.h"
#include "NmGraphics.h"
#include "NmTimer.h"

namespace Nimbal {

D3D9_SYSMEM_POOL D3D9SysMemSurfacePool = {0, 0, {}};
D3D9_SYSMEM_POOL D3D9SysMemTexturePool = {0, 1, {}};

namespace {

int DeviceCreate(D3D9_SYSMEM_POOL *pool, D3D9_SYSMEM_POOL_ENTRY *entry)
{
    return pool->IsTexturePool ? Graphics_D3D9_SysMemTexture_Create(entry) : Graphics_D3D9_SysMemSurface_Create(entry);
}

void DeviceRelease(IUnknown *object)
{
    ComObject_Release(object);
}

// The pool walks get creation, release and the millisecond clock through this table rather than
// calling the device and timer directly.
const D3D9_SYSMEM_POOL_OPS DeviceOps = {DeviceCreate, DeviceRelease, GetMilliCount};

// Only cube map, mip levels, size and format make up the key; use count, release time and the lent
// flag do not.
bool SameKey(const D3D9_SYSMEM_POOL_ENTRY &a, const D3D9_SYSMEM_POOL_ENTRY &b)
{
    return a.CubeMap == b.CubeMap && a.MipLevels == b.MipLevels && a.Width == b.Width && a.Height == b.Height &&
           a.Format == b.Format;
}

// Must be given a valid entry: it lowers the pool's count without checking.
void ReleaseEntry(D3D9_SYSMEM_POOL *pool, D3D9_SYSMEM_POOL_ENTRY &entry, const D3D9_SYSMEM_POOL_OPS *ops)
{
    if (entry.Object != nullptr)
        ops->Release(entry.Object);
    entry.Object = nullptr;
    entry.Valid = 0;
    entry.Lent = 0;
    entry.UseCount = 0;
    pool->Count--;
}

// Calls visit for every valid entry, walking only as far as the pool's entries reach.
template <typename Visit>
void ForEachValid(D3D9_SYSMEM_POOL *pool, Visit visit)
{
    // The count is read once before the walk, so entries the visitor releases, which lower
    // pool->Count, do not cut the walk short.
    const int count = pool->Count;
    for (int i = 0, seen = 0; i < kD3D9SysMemPoolSize && seen < count; i++) {
        if (!pool->Entries[i].Valid)
            continue;
        seen++;
        visit(pool->Entries[i]);
    }
}

int SurfaceAcquireNow(int width, int height, D3DFORMAT format)
{
    D3D9_SYSMEM_POOL_ENTRY key = {};
    // Sizes are stored as 16-bit values in the key.
    key.Width = int16_t(width);
    key.Height = int16_t(height);
    key.Format = format;
    return Graphics_D3D9_SysMemPool_Acquire(&D3D9SysMemSurfacePool, key, Graphics_D3D9_SysMemPoolOps);
}

int TextureAcquireNow(int cubeMap, int width, int height, int mipLevels, D3DFORMAT format)
{
    D3D9_SYSMEM_POOL_ENTRY key = {};
    key.CubeMap = uint8_t(cubeMap != 0);
    key.MipLevels = uint8_t(mipLevels);
    key.Width = int16_t(width);
    key.Height = int16_t(height);
    key.Format = format;
    return Graphics_D3D9_SysMemPool_Acquire(&D3D9SysMemTexturePool, key, Graphics_D3D9_SysMemPoolOps);
}

int SurfaceReleaseNow(int index)
{
    return Graphics_D3D9_SysMemPool_GiveBack(&D3D9SysMemSurfacePool, index, Graphics_D3D9_SysMemPoolOps);
}

int TextureReleaseNow(int index)
{
    return Graphics_D3D9_SysMemPool_GiveBack(&D3D9SysMemTexturePool, index, Graphics_D3D9_SysMemPoolOps);
}

}  // namespace

const D3D9_SYSMEM_POOL_OPS *Graphics_D3D9_SysMemPoolOps = &DeviceOps;

// ---- The pool walks -------------------------------------------------------------------------

int Graphics_D3D9_SysMemPool_Acquire(D3D9_SYSMEM_POOL *pool, const D3D9_SYSMEM_POOL_ENTRY &key,
                                     const D3D9_SYSMEM_POOL_OPS *ops)
{
    // The walk visits only as far as the last valid entry. firstFree is the first gap before that
    // point; if there is no gap, index ends one past the last entry visited. For example, with
    // entries 0 and 1 valid and Count 2, the new entry goes to slot 2.
    int firstFree = -1, sameKey = 0, index = 0;
    for (int seen = 0; index < kD3D9SysMemPoolSize && seen < pool->Count; index++) {
        D3D9_SYSMEM_POOL_ENTRY &entry = pool->Entries[index];
        if (!entry.Valid) {
            if (firstFree < 0)
                firstFree = index;
            continue;
        }
        seen++;
        if (!SameKey(entry, key))
            continue;
        // A matching entry that nobody holds is lent again, and its use count grows.
        if (!entry.Lent) {
            entry.UseCount++;
            entry.Lent = 1;
            return index;
        }
        // Once kD3D9SysMemPoolPerKey matching entries are all lent, no further object of that key
        // is made.
        if (++sameKey == kD3D9SysMemPoolPerKey)
            return -1;
    }

    int target = firstFree >= 0 ? firstFree : index;
    if (pool->Count == kD3D9SysMemPoolSize) {
        // Full: the least used object nobody holds makes room, the later one on a tie.
        target = -1;
        for (int i = 0; i < kD3D9SysMemPoolSize; i++) {
            const D3D9_SYSMEM_POOL_ENTRY &entry = pool->Entries[i];
            // Using <= keeps the later slot on a tie. For example, use counts 3, 1, 1 in slots 0
            // to 2 pick slot 2. If every entry is lent, the result is -1.
            if (entry.Valid && !entry.Lent && (target < 0 || entry.UseCount <= pool->Entries[target].UseCount))
                target = i;
        }
        if (target < 0)
            return -1;
        ReleaseEntry(pool, pool->Entries[target], ops);
    }

    D3D9_SYSMEM_POOL_ENTRY &entry = pool->Entries[target];
    // The key's fields are copied in, then the entry's bookkeeping is reset. The entry stays
    // invalid until creation succeeds.
    entry = key;
    entry.Valid = 0;
    entry.Lent = 0;
    entry.UseCount = 1;
    entry.Object = nullptr;
    if (ops->Create(pool, &entry) != 0) {
        // Memory may be short: drop every object nobody holds and try once more.
        ForEachValid(pool, [&](D3D9_SYSMEM_POOL_ENTRY &other) {
            if (!other.Lent)
                ReleaseEntry(pool, other, ops);
        });
        // After a second failure the slot stays invalid and the pool's count is unchanged.
        if (ops->Create(pool, &entry) != 0) {
            entry.Object = nullptr;
            entry.UseCount = 0;
            return -1;
        }
    }
    entry.Valid = 1;
    entry.Lent = 1;
    pool->Count++;
    return target;
}

int Graphics_D3D9_SysMemPool_GiveBack(D3D9_SYSMEM_POOL *pool, int index, const D3D9_SYSMEM_POOL_OPS *ops)
{
    // An index out of range, such as the -1 from a failed acquire, is ignored.
    if (index < 0 || index >= kD3D9SysMemPoolSize)
        return 0;
    D3D9_SYSMEM_POOL_ENTRY &entry = pool->Entries[index];
    // Only a lent, valid entry gets a release time, and the idle clock starts from that time.
    if (entry.Valid && entry.Lent) {
        entry.Lent = 0;
        entry.ReleaseTime = ops->Now();
    }
    return 0;
}

int Graphics_D3D9_SysMemPool_FreeIdle(D3D9_SYSMEM_POOL *pool, const D3D9_SYSMEM_POOL_OPS *ops)
{
    const int now = ops->Now();
    ForEachValid(pool, [&](D3D9_SYSMEM_POOL_ENTRY &entry) {
        // An entry is released once it has been idle for at least kD3D9SysMemIdleMs.
        if (!entry.Lent && now - entry.ReleaseTime >= kD3D9SysMemIdleMs)
            ReleaseEntry(pool, entry, ops);
    });
    return 0;
}

int Graphics_D3D9_SysMemPool_ReleaseAll(D3D9_SYSMEM_POOL *pool, const D3D9_SYSMEM_POOL_OPS *ops)
{
    ForEachValid(pool, [&](D3D9_SYSMEM_POOL_ENTRY &entry) { ReleaseEntry(pool, entry, ops); });
    return 0;
}

int Graphics_D3D9_SysMemPool_DropObjects(D3D9_SYSMEM_POOL *pool, const D3D9_SYSMEM_POOL_OPS *ops)
{
    // Objects are released but the entries stay valid and counted, so Get returns null for them
    // afterwards.
    ForEachValid(pool, [&](D3D9_SYSMEM_POOL_ENTRY &entry) {
        if (entry.Object != nullptr)
            ops->Release(entry.Object);
        entry.Object = nullptr;
    });
    return 0;
}

// ---- The renderer's two pools ---------------------------------------------------------------

int Graphics_D3D9_SysMemSurface_Acquire(int width, int height, D3DFORMAT format, int async)
{
    // D3D9_CallOrQueue receives both the queued runner and the immediate function with the same
    // arguments, chosen by async.
    return D3D9_CallOrQueue(async, Graphics_D3D9_SysMemSurface_AcquireAsyncRun, SurfaceAcquireNow, width, height,
                            format);
}

int Graphics_D3D9_SysMemTexture_Acquire(int cubeMap, int width, int height, int mipLevels, D3DFORMAT format,
                                        int async)
{
    return D3D9_CallOrQueue(async, Graphics_D3D9_SysMemTexture_AcquireAsyncRun, TextureAcquireNow, cubeMap, width,
                            height, mipLevels, format);
}

int Graphics_D3D9_SysMemTexture_AcquireForPiece(const GRAPH_TEXSET *set, const GRAPH_TEXPIECE *piece, int async)
{
    // The set's own device format, so that the staging texture can be copied into the piece.
    return Graphics_D3D9_SysMemTexture_Acquire(set->Format.CubeMap, piece->TexWidth, piece->TexHeight,
                                               Graphics_Image_PieceMipLevels(set, piece->TexWidth, piece->TexHeight),
                                               Graphics_D3D9_TexSetFormat(set), async);
}

int Graphics_D3D9_SysMemSurface_Release(int index, int async)
{
    return D3D9_CallOrQueue(async, Graphics_D3D9_SysMemSurface_ReleaseAsyncRun, SurfaceReleaseNow, index);
}

int Graphics_D3D9_SysMemTexture_Release(int index, int async)
{
    return D3D9_CallOrQueue(async, Graphics_D3D9_SysMemTexture_ReleaseAsyncRun, TextureReleaseNow, index);
}

int Graphics_D3D9_SysMemSurface_AcquireAsyncRun(ASYNC_MAINCALL *call)
{
    return D3D9_RunQueued(SurfaceAcquireNow, call);
}

int Graphics_D3D9_SysMemTexture_AcquireAsyncRun(ASYNC_MAINCALL *call)
{
    return D3D9_RunQueued(TextureAcquireNow, call);
}

int Graphics_D3D9_SysMemSurface_ReleaseAsyncRun(ASYNC_MAINCALL *call)
{
    return D3D9_RunQueued(SurfaceReleaseNow, call);
}

int Graphics_D3D9_SysMemTexture_ReleaseAsyncRun(ASYNC_MAINCALL *call)
{
    return D3D9_RunQueued(TextureReleaseNow, call);
}

int Graphics_D3D9_SysMemSurface_FreeIdle()
{
    // Away from the main thread nothing is freed and the result is -1.
    if (!ASyncLoad_IsMainThread())
        return -1;
    return Graphics_D3D9_SysMemPool_FreeIdle(&D3D9SysMemSurfacePool, Graphics_D3D9_SysMemPoolOps);
}

int Graphics_D3D9_SysMemTexture_FreeIdle()
{
    if (!ASyncLoad_IsMainThread())
        return -1;
    return Graphics_D3D9_SysMemPool_FreeIdle(&D3D9SysMemTexturePool, Graphics_D3D9_SysMemPoolOps);
}

int Graphics_Backend_ReleaseSysMemCaches_D3D9()
{
    Graphics_D3D9_SysMemPool_ReleaseAll(&D3D9SysMemTexturePool, Graphics_D3D9_SysMemPoolOps);
    Graphics_D3D9_SysMemPool_ReleaseAll(&D3D9SysMemSurfacePool, Graphics_D3D9_SysMemPoolOps);
    return 0;
}

void Graphics_Backend_ProcessSysMemCaches_D3D9()
{
    Graphics_D3D9_SysMemTexture_FreeIdle();
    Graphics_D3D9_SysMemSurface_FreeIdle();
}

IDirect3DSurface9 *Graphics_D3D9_SysMemSurface_Get(int index)
{
    // Null for an index out of range or a slot holding no entry.
    if (index < 0 || index >= kD3D9SysMemPoolSize || !D3D9SysMemSurfacePool.Entries[index].Valid)
        return nullptr;
    return static_cast<IDirect3DSurface9 *>(D3D9SysMemSurfacePool.Entries[index].Object);
}

IDirect3DBaseTexture9 *Graphics_D3D9_SysMemTexture_Get(int index)
{
    if (index < 0 || index >= kD3D9SysMemPoolSize || !D3D9SysMemTexturePool.Entries[index].Valid)
        return nullptr;
    return static_cast<IDirect3DBaseTexture9 *>(D3D9SysMemTexturePool.Entries[index].Object);
}

int Graphics_D3D9_ResolveMultiSample(const GRAPH_TEXPIECE *piece, int face)
{
    const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(piece);
    // The whole multisample surface is copied into the face's surface. Nothing is done without a
    // multisample surface, for a face outside 0 to 5, or for a missing face surface.
    if (objects->MultiSampleSurface != nullptr && face >= 0 && face < 6 && objects->Surfaces[face] != nullptr)
        D3D9Dev_StretchRect(objects->MultiSampleSurface, nullptr, objects->Surfaces[face], nullptr, D3DTEXF_NONE);
    return 0;
}

}  // namespace Nimbal
