// Direct3D 11 vertex batch and 2D draw settings: one 64 KB dynamic vertex buffer kept mapped
// between flushes, into which every 2D draw writes its vertices, drawn with one Draw call
// when full, when a setting the vertices were written under changes, and before a present;
// the settings the standard shader choice reads; and the common dynamic buffers that draws
// and copies of their own fill at once.
#include "NmGraphicsD3D11State.h"

#include "NmCommon.h"
#include "NmGraphicsFormatDecode.h"
#include "NmLog.h"
#include "NmModel.h"

namespace Nimbal {

// The one vertex batch every 2D draw writes into. MappedData is set only between a successful map
// and the next flush, and WritePos walks forward from it as vertices are reserved.
GRAPHICS_D3D11_VERTEXBATCH D3D11VertexBatch;
GRAPHICS_D3D11_DRAWSETTINGS D3D11DrawSettings;
GRAPHICS_D3D11_COMMONBUFFERS D3D11CommonBuffers;
// Draw calls issued by the batch flush since the count was last taken.
int32_t D3D11DrawCallCount;

// Hands back the count and zeroes it, so each Draw call is reported once.
int Graphics_Backend_TakeDrawCallCount_D3D11()
{
    const int count = D3D11DrawCallCount;
    D3D11DrawCallCount = 0;
    return count;
}

// [vertex type x 3 + variant]
const int32_t D3D11VertexLayoutIndexTable[6] = {VF_2D_COLOR, VF_2D_TEX, VF_2D_TEX2, VF_3D_COLOR, VF_3D_TEX, VF_2D_COLOR};

// How many vertices of each format fit in the batch buffer. Integer division drops any remainder,
// so a full batch never runs past the buffer's end.
const int32_t D3D11BatchCapacityTable[VF_COUNT] = {
    kD3D11BatchBytes / D3D11VertexStrideTable[0], kD3D11BatchBytes / D3D11VertexStrideTable[1],
    kD3D11BatchBytes / D3D11VertexStrideTable[2], kD3D11BatchBytes / D3D11VertexStrideTable[3],
    kD3D11BatchBytes / D3D11VertexStrideTable[4], kD3D11BatchBytes / D3D11VertexStrideTable[5],
    kD3D11BatchBytes / D3D11VertexStrideTable[6], kD3D11BatchBytes / D3D11VertexStrideTable[7]};

namespace {

// Short aliases for the shared batch and settings, used only inside this file.
GRAPHICS_D3D11_VERTEXBATCH &B = D3D11VertexBatch;
GRAPHICS_D3D11_DRAWSETTINGS &DS = D3D11DrawSettings;

// The layout index is VertexType * 3 + Variant. The unsigned compare sends both negative and
// too-large indices to entry 0 (VF_2D_COLOR). Example: VertexType 1, Variant 1 gives index 4,
// which is VF_3D_TEX.
int BatchFormat()
{
    const int index = B.VertexType * 3 + B.Variant;
    return D3D11VertexLayoutIndexTable[unsigned(index) < 6u ? index : 0];
}

// Does nothing while the batch is already mapped, because a second WRITE_DISCARD map would throw
// away vertices already written. Discard hands back fresh memory, so the GPU can still read the
// vertices of the last Draw.
void MapBatch()
{
    if (B.DynamicBuffer == nullptr || B.MappedData != nullptr)
        return;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // A refused map leaves the batch unmapped: the draws then refuse their vertices.
    if (D3D11Ctx_MapAsync(B.DynamicBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) == S_OK)
        B.MappedData = static_cast<uint8_t *>(mapped.pData);
}

// A draw-setting setter: an unchanged value does nothing unless forced; the drain comes
// before the store, and only while unforced when `drainUnforced` says so.
template <typename Same, typename Store>
int DrawSetter(bool drainUnforced, Same same, Store store)
{
    // Without a device nothing is stored and the setter returns -1.
    if (!D3D11Dev_IsValid())
        return -1;
    // While D3D11StateForce is set, the equality test is skipped and every value is applied again.
    if (!D3D11StateForce && same())
        return 0;
    // The drain draws the vertices written under the old value before it changes. With
    // drainUnforced true, a forced reapply stores without draining.
    if (!drainUnforced || !D3D11StateForce)
        Graphics_D3D11_Drain();
    store();
    return 0;
}

// A texture change: the shader choice must run again when a texture comes or goes.
void TextureChanged(const void *before, const void *after)
{
    // TextureDirty is raised on every change. The shader choice is redone only when a texture
    // appears or disappears: swapping one bound texture for another keeps the same textured
    // shader.
    DS.TextureDirty = 1;
    if ((before == nullptr) != (after == nullptr))
        DS.ShaderChoiceDirty = 1;
    D3D11StateChanged = 1;
}

// Turns a flag into the 1.0 or 0.0 the pixel-shader switch constants expect.
float Switch(int on)
{
    return on ? 1.0f : 0.0f;
}

// A pointer into the data of the pixel base constant buffer. Every caller skips its constant
// writes when this returns null.
D3D11_PS_CONST_BASE *PixelBase()
{
    return Graphics_D3D11_WriteConstants<D3D11_PS_CONST_BASE>(D3D11_CONSTBUFFER_PS_BASE);
}

}  // namespace

// ---- Batch ----------------------------------------------------------------------------------

int Graphics_D3D11_VertexBatch_Create()
{
    Log_AddUtf16(L"標準描画用の頂点バッファの作成.... ");
    // The buffer is dynamic with CPU write access so each flush can map it with WRITE_DISCARD. It
    // starts with no data.
    const D3D11_BUFFER_DESC desc = {kD3D11BatchBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
                                    D3D11_CPU_ACCESS_WRITE, 0, 0};
    if (D3D11Dev_CreateBuffer(&desc, nullptr, &B.DynamicBuffer) != S_OK) {
        // The pointer is nulled on failure, so MapBatch never maps and Reserve hands out no
        // memory.
        B.DynamicBuffer = nullptr;
        Log_AddUtf16(L"失敗\n");
        return -1;
    }
    Log_AddUtf16(L"成功\n");
    return 0;
}

// Runs on the main thread. It undoes the int64 packing of the vertex type and flushes unqueued.
int Graphics_Backend_FlushVertices_D3D11AsyncRun(ASYNC_MAINCALL *call)
{
    return Graphics_Backend_FlushVertices_D3D11(int(int64_t(call->Args[0])), 0);
}

int Graphics_Backend_FlushVertices_D3D11(int vertexType, int queued)
{
    if (queued) {
        ASYNC_MAINCALL call = {};
        call.Function = Graphics_Backend_FlushVertices_D3D11AsyncRun;
        // Going through int64 keeps -1 (keep the current type) intact through the 64-bit argument.
        call.Args[0] = uint64_t(int64_t(vertexType));
        return ASyncLoad_CallOnMainThread(&call);
    }
    if (!D3D11Dev_IsValid())
        return -1;
    if (B.VertexCount != 0 && !IsAppEndRequested() && !B.SuppressDraw) {
        const int format = BatchFormat();
        // The buffer must be unmapped before the GPU may read it in the Draw below.
        if (B.DynamicBuffer != nullptr && B.MappedData != nullptr) {
            D3D11Ctx_UnmapAsync(B.DynamicBuffer, 0, 0);
            B.MappedData = nullptr;
        }
        GRAPHICS_D3D11_STATE &s = D3D11State;
        // Each pipeline state is set only when it differs from the tracked one, to avoid redundant
        // device calls.
        if (s.Topology != B.Topology)
            Graphics_D3D11_State_SetPrimitiveTopology(B.Topology);
        if (s.InputLayout != D3D11InputLayouts.Base[format])
            Graphics_D3D11_State_SetInputLayout(D3D11InputLayouts.Base[format]);
        if (s.VertexShader != D3D11Shaders.StandardVS[format])
            Graphics_D3D11_State_SetVertexShader(D3D11Shaders.StandardVS[format], 1);
        // A geometry shader left bound by another kind of draw would otherwise run on the batch.
        if (s.GeometryShader != nullptr)
            Graphics_D3D11_State_ClearGeometryShader();
        const uint32_t stride = uint32_t(D3D11VertexStrideTable[format]);
        if (s.VertexBuffer != B.DynamicBuffer || s.VertexStride != stride)
            Graphics_D3D11_State_SetVertexBuffer(B.DynamicBuffer, stride);
        // State changes still pending must reach the device before the Draw.
        Graphics_D3D11_State_ApplyPending();
        // Always starts at vertex 0, because after each discard the writes begin at the start of
        // the buffer.
        D3D11Ctx_Draw(UINT(B.VertexCount), 0);
        D3D11DrawCallCount++;
    }
    B.VertexCount = 0;
    // -1 leaves the vertex type unchanged, as in the one-argument overload.
    if (vertexType >= 0)
        B.VertexType = vertexType;
    // After a failed map, WritePos stays null and Reserve returns null until a later flush maps.
    MapBatch();
    B.WritePos = B.MappedData;
    return 0;
}

int Graphics_Backend_FlushVertices_D3D11(int queued)
{
    return Graphics_Backend_FlushVertices_D3D11(-1, queued);
}

uint8_t *Graphics_D3D11_VertexBatch_Reserve(int count)
{
    if (NMD_IsDrawDeferred())
        NMD_FlushDeferredDraw();
    // Reserve only writes 2D vertices (VertexType 0). The capacity therefore comes from Variant
    // alone through layout entries 0 to 2, and an out-of-range Variant uses entry 0.
    const int capacity = D3D11BatchCapacityTable[D3D11VertexLayoutIndexTable[unsigned(B.Variant) < 3u ? B.Variant : 0]];
    // Flushes when the batch holds another vertex type or topology, or would reach its capacity.
    // Because the test is >=, the batch is never filled to the last slot. Example with a capacity
    // of 100: 90 pending plus 10 requested gives 100 >= 100, so it flushes first.
    if (B.VertexType != 0 || B.Topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST || B.VertexCount + count >= capacity) {
        Graphics_Backend_FlushVertices_D3D11(0, 0);
        B.Topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    }
    // Null when unmapped, or when one request alone needs at least a whole batch. Callers must
    // check.
    if (B.MappedData == nullptr || B.WritePos == nullptr || count >= capacity)
        return nullptr;
    uint8_t *at = B.WritePos;
    // Advances by the stride of the current layout. The caller writes `count` vertices at the
    // returned pointer.
    B.WritePos += count * D3D11VertexStrideTable[BatchFormat()];
    B.VertexCount += count;
    return at;
}

// ---- Draw colour ------------------------------------------------------------------------------

uint32_t Graphics_D3D11_Draw_PackDrawColor()
{
    // Alpha is the low byte of BlendParam when a blend mode is set, else opaque 0xFF. Tint is read
    // as 0xRRGGBB.
    const GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    const uint32_t a = draw.BlendMode != 0 ? uint32_t(draw.BlendParam) & 0xFF : 0xFF;
    const uint32_t r = (draw.Tint >> 16) & 0xFF, g = (draw.Tint >> 8) & 0xFF, b = draw.Tint & 0xFF;
    // Example: Tint 0x102030 with no blend mode packs to 0xFF102030 in D3D order, else to
    // 0xFF302010 with red in the low byte.
    return GraphicsScreenState.VertexColorInD3DOrder ? a << 24 | r << 16 | g << 8 | b
                                                     : a << 24 | b << 16 | g << 8 | r;
}

void Graphics_D3D11_RefreshDrawColor()
{
    // Vertices written later take this cached colour, so it must be refreshed after tint or blend
    // changes.
    B.PackedColor = Graphics_D3D11_Draw_PackDrawColor();
}

// ---- Draw settings --------------------------------------------------------------------------

int Graphics_D3D11_Draw_BindTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int channels)
{
    // Sameness compares the texture only: a different view of the same texture counts as
    // unchanged.
    return DrawSetter(
        true, [&] { return DS.DrawTexture == texture; },
        [&] {
            TextureChanged(DS.DrawTexture, texture);
            DS.DrawTexture = texture;
            DS.DrawTextureView = view;
            // The channel fill constants are rewritten only when the channel count changes or the
            // state is forced.
            if (DS.DrawTextureChannels != channels || D3D11StateForce) {
                DS.DrawTextureChannels = channels;
                float fill[4];
                Graphics_ChannelFill(channels, fill);
                if (D3D11_PS_CONST_BASE *c = PixelBase()) {
                    // Entry 1 (green) goes to the first slot and entry 2 (blue) to the second.
                    // Entries 0 and 3 of the fill are not used here.
                    c->ChannelFill[0] = fill[1];
                    c->ChannelFill[1] = fill[2];
                }
            }
        });
}

int Graphics_D3D11_Draw_BindGraphTexture(const GRAPH_TEXTURE_D3D11 *record)
{
    return Graphics_D3D11_Draw_BindTexture(record->Texture, record->ShaderResourceView, record->ChannelCount);
}

int Graphics_D3D11_Draw_SetBlendGraphTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int width,
                                             int height)
{
    return DrawSetter(
        true, [&] { return DS.BlendTexture == texture; },
        [&] {
            TextureChanged(DS.BlendTexture, texture);
            DS.BlendTexture = texture;
            DS.BlendTextureView = view;
            // Size and inverse size are kept only for a real texture. A zero dimension gives an
            // inverse of 0 instead of dividing by zero; width 256 gives 0.00390625.
            if (texture != nullptr) {
                DS.BlendTexSize[0] = float(width);
                DS.BlendTexSize[1] = float(height);
                DS.BlendTexInvSize[0] = width != 0 ? 1.0f / float(width) : 0.0f;
                DS.BlendTexInvSize[1] = height != 0 ? 1.0f / float(height) : 0.0f;
            }
        });
}

int Graphics_D3D11_Draw_SetBlendGraphType(int type, const int *params)
{
    return DrawSetter(
        true,
        [&] {
            // Type 0 compares the ratio, type 1 compares the border level and range, type 2 has no
            // parameters, and any other type always counts as changed. With null params, types 0
            // and 1 also always count as changed.
            if (DS.BlendGraphType != type)
                return false;
            if (type == 0)
                return params != nullptr && DS.BlendGraphRatio == params[0];
            if (type == 1)
                return params != nullptr && DS.BorderLevel == params[0] && DS.BorderRange == params[1];
            return type == 2;
        },
        [&] {
            // Parameters are stored only for their own type. Null params keep the old values, but
            // the type is still set.
            if (type == 0 && params != nullptr) {
                DS.BlendGraphRatio = params[0];
            } else if (type == 1 && params != nullptr) {
                DS.BorderLevel = params[0];
                DS.BorderRange = params[1];
            }
            DS.BlendGraphType = type;
            DS.ShaderChoiceDirty = 1;
            D3D11StateChanged = 1;
        });
}

int Graphics_D3D11_Draw_SetAlphaTest(int mode, int reference)
{
    // drainUnforced is false here, so the batch drains even on a forced reapply.
    return DrawSetter(
        false, [&] { return DS.AlphaTestMode == mode && DS.AlphaTestRef == reference; },
        [&] {
            DS.AlphaTestMode = mode;
            DS.AlphaTestRef = reference;
            D3D11StateChanged = 1;
            DS.ShaderChoiceDirty = 1;
        });
}

int Graphics_D3D11_Draw_SetBlendModeParams(int blendMode, const int *customBlend, int alphaTest, int alphaBlend)
{
    // customBlend must point at seven ints; both the comparison and the store read all of them.
    return DrawSetter(
        false,
        [&] {
            for (int i = 0; i < 7; i++)
                if (DS.CustomBlend[i] != customBlend[i])
                    return false;
            return DS.BlendMode == blendMode && DS.AlphaTestSwitch == alphaTest && DS.AlphaBlendSwitch == alphaBlend;
        },
        [&] {
            DS.BlendMode = blendMode;
            for (int i = 0; i < 7; i++)
                DS.CustomBlend[i] = customBlend[i];
            DS.AlphaTestSwitch = alphaTest;
            DS.AlphaBlendSwitch = alphaBlend;
            D3D11StateChanged = 1;
            DS.ShaderChoiceDirty = 1;
        });
}

int Graphics_D3D11_Draw_SetShaderRgbSwitch(int enable)
{
    return DrawSetter(
        false, [&] { return DS.ShaderRgbSwitch == enable; },
        [&] {
            DS.ShaderRgbSwitch = enable;
            // The switch setters write their pixel constants directly and mark only the shader
            // choice, not D3D11StateChanged.
            if (D3D11_PS_CONST_BASE *c = PixelBase())
                c->RgbSwitch[0] = c->RgbSwitch[1] = c->RgbSwitch[2] = Switch(enable);
            DS.ShaderChoiceDirty = 1;
        });
}

int Graphics_D3D11_Draw_SetShaderAlphaSwitch(int enable)
{
    return DrawSetter(
        false, [&] { return DS.ShaderAlphaSwitch == enable; },
        [&] {
            DS.ShaderAlphaSwitch = enable;
            if (D3D11_PS_CONST_BASE *c = PixelBase())
                c->AlphaSwitch = Switch(enable);
            DS.ShaderChoiceDirty = 1;
        });
}

int Graphics_D3D11_Draw_SetShaderIntSwitch(int enable)
{
    return DrawSetter(
        false, [&] { return DS.ShaderIntSwitch == enable; },
        [&] {
            DS.ShaderIntSwitch = enable;
            if (D3D11_PS_CONST_BASE *c = PixelBase())
                c->IntSwitch = enable ? 1 : 0;
            DS.ShaderChoiceDirty = 1;
        });
}

int Graphics_D3D11_Draw_SetKeepTargetAlpha(int enable)
{
    return DrawSetter(
        false, [&] { return DS.KeepTargetAlpha == enable; },
        [&] {
            DS.KeepTargetAlpha = enable;
            D3D11StateChanged = 1;
            DS.ShaderChoiceDirty = 1;
        });
}

// ---- Renderer-interface operations ----------------------------------------------------------

int Graphics_Backend_SetBlendGraph_D3D11(GRAPH_DATA *graph, int blendType, const void *params)
{
    if (!D3D11Dev_IsValid())
        return -1;
    // Only a hardware-textured graph whose first draw piece has a texture becomes the blend graph,
    // and only that piece's texture and size are used.
    if (graph != nullptr && graph->TexSet != nullptr && graph->TexSet->Format.Hardware && graph->DrawPieceCount > 0 &&
        graph->DrawPieces[0].TexPiece != nullptr && graph->DrawPieces[0].TexPiece->Texture != nullptr) {
        const GRAPH_TEXPIECE *piece = graph->DrawPieces[0].TexPiece;
        const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(piece->Texture);
        Graphics_D3D11_Draw_SetBlendGraphTexture(record->Texture, record->ShaderResourceView, piece->TexWidth,
                                                 piece->TexHeight);
        Graphics_D3D11_Draw_SetBlendGraphType(blendType, static_cast<const int *>(params));
        return 0;
    }
    // Any other graph clears the blend graph and marks it as none with -1.
    GraphicsDrawState.BlendGraph = -1;
    // Already clear and not forced: there is nothing to drain or change.
    if (!D3D11StateForce && DS.BlendTexture == nullptr)
        return 0;
    if (!D3D11StateForce)
        Graphics_D3D11_Drain();
    DS.TextureDirty = 1;
    // The shader choice is redone only when a blend texture actually goes away.
    if (DS.BlendTexture != nullptr)
        DS.ShaderChoiceDirty = 1;
    DS.BlendTexture = nullptr;
    DS.BlendTextureView = nullptr;
    D3D11StateChanged = 1;
    return 0;
}

int Graphics_Backend_SetAddedColor_D3D11(int r, int g, int b)
{
    if (!D3D11Dev_IsValid())
        return -1;
    // Drains on every call, since there is no sameness check.
    Graphics_D3D11_Drain();
    if (D3D11_PS_CONST_BASE *c = PixelBase()) {
        // Maps 0–255 to 0–1 (128 becomes about 0.502). The alpha of the added colour is always 0.
        c->AddColor[0] = float(r / 255.0);
        c->AddColor[1] = float(g / 255.0);
        c->AddColor[2] = float(b / 255.0);
        c->AddColor[3] = 0.0f;
    }
    return 0;
}

int Graphics_Backend_SetClipRect_D3D11(int, int, int, int)
{
    if (!D3D11Dev_IsValid())
        return -1;
    // The arguments are ignored; the viewport follows the front end's draw area.
    const RECT area = GraphicsDrawState.DrawArea;
    // An empty area returns -1 and leaves the viewport and matrices as they were.
    if (area.right == area.left || area.bottom == area.top)
        return -1;
    Graphics_D3D11_State_SetViewportRect(float(area.left), float(area.top), float(area.right), float(area.bottom));
    Graphics_D3D11_UploadProjection();
    GraphicsTransformState.ProjectionLoaded = 1;
    const float *inverse = GraphicsTransformState.InverseDrawArea;
    // Scale sits on the diagonal and the offset in the last row, taken from InverseDrawArea
    // entries 0–1 and 2–3.
    const MAT4F matrix = {{{inverse[0], 0.0f, 0.0f, 0.0f},
                           {0.0f, inverse[1], 0.0f, 0.0f},
                           {0.0f, 0.0f, 1.0f, 0.0f},
                           {inverse[2], inverse[3], 0.0f, 1.0f}}};
    Graphics_D3D11_State_SetInverseViewportMatrix(&matrix);
    return 0;
}

int Graphics_Backend_SetTextureFilterMode_D3D11(int mode)
{
    // Returns 0 even without a device.
    Graphics_D3D11_State_SetFilterMode(mode);
    return 0;
}

// ---- Common buffers -------------------------------------------------------------------------

namespace {

int IndexSlot(DXGI_FORMAT format)
{
    // R16_UINT uses slot 0; every other format shares slot 1.
    return format == DXGI_FORMAT_R16_UINT ? 0 : 1;
}

// The size a buffer grows to for n bytes: 16 KB of headroom, a multiple of 16; -1 when that
// is no valid buffer size.
int GrownSize(int64_t size)
{
    // Adds 16384 bytes of headroom and rounds up to 16. Example: 100 bytes gives (100 + 16399) /
    // 16 * 16 = 16496, and 0 bytes gives 16384.
    const int64_t grown = (size + 16399) / 16 * 16;
    return size < 0 || grown > INT32_MAX ? -1 : int(grown);
}

}  // namespace

int Graphics_D3D11_CommonBuffer_ReserveVertices(int64_t size)
{
    GRAPHICS_D3D11_COMMONBUFFERS &c = D3D11CommonBuffers;
    // A buffer already large enough is kept. Otherwise it is replaced, and its old contents are
    // not carried over.
    if (c.VertexBufferSize >= size && c.VertexBuffer != nullptr)
        return 0;
    Graphics_D3D11_State_ReleaseBuffer(c.VertexBuffer);
    // The size is zeroed before the new buffer is made, so a failure leaves size 0 and a null
    // buffer.
    c.VertexBufferSize = 0;
    const int grown = GrownSize(size);
    const D3D11_BUFFER_DESC desc = {UINT(grown), D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE,
                                    0, 0};
    // The || stops the create when GrownSize refused the size; the log then shows -1.
    if (grown < 0 || D3D11Dev_CreateBuffer(&desc, nullptr, &c.VertexBuffer) != S_OK) {
        c.VertexBuffer = nullptr;
        Log_FormatUtf16(L"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )", grown);
        return -1;
    }
    c.VertexBufferSize = grown;
    return 0;
}

int Graphics_D3D11_CommonBuffer_ReserveIndices(int64_t size, DXGI_FORMAT format)
{
    GRAPHICS_D3D11_COMMONBUFFERS &c = D3D11CommonBuffers;
    const int slot = IndexSlot(format);
    if (c.IndexBufferSizes[slot] >= size && c.IndexBuffers[slot] != nullptr)
        return 0;
    // Also zeroes the slot's recorded size before the larger buffer is made.
    Graphics_D3D11_CommonBuffer_ReleaseIndices(format);
    const int grown = GrownSize(size);
    const D3D11_BUFFER_DESC desc = {UINT(grown), D3D11_USAGE_DYNAMIC, D3D11_BIND_INDEX_BUFFER, D3D11_CPU_ACCESS_WRITE,
                                    0, 0};
    if (grown < 0 || D3D11Dev_CreateBuffer(&desc, nullptr, &c.IndexBuffers[slot]) != S_OK) {
        c.IndexBuffers[slot] = nullptr;
        Log_FormatUtf16(L"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )", grown);
        return -1;
    }
    c.IndexBufferSizes[slot] = grown;
    return 0;
}

int Graphics_D3D11_CommonBuffer_ReleaseIndices(DXGI_FORMAT format)
{
    GRAPHICS_D3D11_COMMONBUFFERS &c = D3D11CommonBuffers;
    const int slot = IndexSlot(format);
    // Only the slot is released, so R32_UINT and any other non-R16 format free the same buffer.
    Graphics_D3D11_State_ReleaseBuffer(c.IndexBuffers[slot]);
    c.IndexBufferSizes[slot] = 0;
    return 0;
}

void Graphics_D3D11_CommonBuffer_ReleaseAll()
{
    GRAPHICS_D3D11_COMMONBUFFERS &c = D3D11CommonBuffers;
    Graphics_D3D11_State_ReleaseBuffer(c.VertexBuffer);
    c.VertexBufferSize = 0;
    // Goes through both slots, 16-bit and 32-bit.
    for (DXGI_FORMAT format : {DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R32_UINT})
        Graphics_D3D11_CommonBuffer_ReleaseIndices(format);
}

}  // namespace Nimbal
