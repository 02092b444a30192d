// Graph handles and texture sets: the creation parameters, the storage description, the
// split of an image into power-of-two texture pieces, the draw pieces each graph draws, and
// the lookup every graph entry point starts with.
#include "NmGraphics.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"

namespace Nimbal {

// The program's settings for the graphs it makes next. FillCreateParamsFromSettings and
// FillLoadParamsFromSettings copy them into a parameter block, so a change here reaches only
// blocks filled after it.
GRAPH_CREATE_SETTINGS GraphCreateSettings;

namespace {

int Min(int a, int b)
{
    return a < b ? a : b;
}

// The graph's data without waiting for a pending load.
GRAPH_DATA *GraphData(int handle)
{
    // Reads the handle's block directly. Unlike Graphics_LookupHandle it neither finishes a
    // pending asynchronous load nor hides a handle that is waiting for deferred deletion, so
    // Graphics_Image_SetupGraph can fill a graph while its load is still in progress.
    return reinterpret_cast<GRAPH_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_GRAPH], handle));
}

int RendererRecordSize()
{
    // Without a backend table each piece gets no renderer record, and the record area after the
    // pieces has zero size.
    const GRAPHICS_BACKEND_TABLE *table = Graphics_Backend_GetTable(ActiveGraphicsBackend);
    return table != nullptr ? table->GraphTextureRecordSize : 0;
}

struct PIECE_AXIS
{
    int Pos, Used;          // where the piece starts and what it covers, in image pixels
};

// One axis of a draw piece: where it starts in the graph and in the piece, and how far.
template <typename T>
void ClipAxis(T graphPos, T graphSize, T piecePos, T pieceUsed, T *dest, T *src, T *extent)
{
    // Example: a graph at 100 of size 300 and a piece at 256 using 256 give dest 156, src 0 and
    // extent min(256, 144) = 144. A graph at 300 of size 50 on the same piece gives dest 0, src 44
    // and extent min(50, 212) = 50.
    if (graphPos < piecePos) {
        *dest = piecePos - graphPos;
        *src = 0;
        *extent = pieceUsed < graphPos + graphSize - piecePos ? pieceUsed : graphPos + graphSize - piecePos;
    } else {
        *dest = 0;
        *src = graphPos - piecePos;
        *extent = graphSize < piecePos + pieceUsed - graphPos ? graphSize : piecePos + pieceUsed - graphPos;
    }
}

// The integer extent of a float-positioned piece: whole pixels of the covered span, one more
// when more than 0.01 of a pixel was cut off, but never past what the piece holds.
int IntExtent(float srcF, float extentF, int srcInt, int used)
{
    // Example: srcF 10.5, extentF 20.2 and srcInt 10 give span 20.7. The extent is 20, then 21
    // because 0.7 is over 0.01, and it is cut back if 10 + 21 would pass used.
    const float span = srcF + extentF - float(srcInt);
    int extent = int(span);
    if (span - float(extent) > 0.01f) {
        extent++;
        if (srcInt + extent > used)
            extent = used - srcInt;
    }
    return extent;
}

// The software image a texture set of this description is: a blend graph's one byte a pixel,
// else 16 or 32 bits with the description's palette and alpha.
struct SOFT_IMAGE_KIND
{
    int ColorType, Palette, Alpha;
};

// Graphics_Image_SetupGraph uses this twice: once for the size check on every renderer, and again
// for the colour type of a software image.
SOFT_IMAGE_KIND SoftImageKind(const GRAPH_FORMAT_DESC &desc)
{
    if (desc.BlendGraph)
        return {MEMIMG_COLOR_SINGLE8, 0, 0};
    return {desc.ColorBitDepth == 16 ? MEMIMG_COLOR_R5G6B5 : MEMIMG_COLOR_X8R8G8B8, desc.PaletteImage,
            desc.AlphaChannel};
}

}  // namespace

// The number of levels halving down to 1x1, with each side stopping at 1. Example: 256x64 gives 9
// levels (256, 128, …, 1). A 1x1 image gives 1.
int Graphics_Image_FullMipChain(int width, int height)
{
    int levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        levels++;
    }
    return levels;
}

int Graphics_Image_PieceMipLevels(const GRAPH_TEXSET *set, int textureWidth, int textureHeight)
{
    // A set with 0 or 1 mip levels still has its base level.
    const int levels = set->MipLevels > 1 ? set->MipLevels : 1;
    // A piece cannot have more levels than its own texture size halves through.
    const int fits = Graphics_Image_FullMipChain(textureWidth, textureHeight);
    return levels < fits ? levels : fits;
}

bool Graphics_Image_HasTargetLevel(const GRAPH_DATA *graph, int surface, int mip)
{
    const GRAPH_TEXSET *set = graph != nullptr ? graph->TexSet : nullptr;
    if (set == nullptr || surface < 0 || mip < 0)
        return false;
    // A software set, or one without pieces, has only surface 0 at level 0.
    if (!set->Format.Hardware || set->PieceCount < 1)
        return surface == 0 && mip == 0;
    // The first piece's texture size is used. A drawable set has one piece, because
    // Graphics_Image_SetupGraph refuses to split one.
    const GRAPH_TEXPIECE &piece = set->Pieces[0];
    // A cube map has 6 surfaces; any other set has 1.
    return surface < (set->Format.CubeMap ? 6 : 1) &&
           mip < Graphics_Image_PieceMipLevels(set, piece.TexWidth, piece.TexHeight);
}

// ---- Creation parameters -------------------------------------------------------------------

int Graphics_Image_RegisterHandleType()
{
    // Each graph handle's block starts at sizeof(GRAPH_DATA). Graphics_Image_BuildDrawPieces
    // enlarges it when there are more draw pieces than fit inline.
    return Handle_RegisterType(HANDLE_TYPE_GRAPH, int(sizeof(GRAPH_DATA)), kGraphMaxHandles, nullptr,
                               Graphics_Image_FreeGraphData, Graphics_Image_DumpGraph, L"Graph");
}

namespace {

// Every setting but the handle values the program set for its own next graphs.
void FillCreateParamsFromSettings(GRAPH_CREATE_PARAM *p)
{
    const GRAPH_CREATE_SETTINGS &s = GraphCreateSettings;
    // The block is zeroed first, so every field not copied below, including PresetHandle and
    // PresetHandles, reads 0 or null.
    MemFill(p, 0, sizeof(*p));
    p->TransColor = s.TransColor;
    p->ColorBitDepth = s.ColorBitDepth;
    p->BitsPerChannel = s.BitsPerChannel;
    p->AlphaTest = s.AlphaTest;
    p->AlphaChannel = s.AlphaChannel;
    p->CubeMap = s.CubeMap;
    p->BlendGraph = s.BlendGraph;
    // The settings hold the negations, so they default to a managed graph with a depth surface.
    p->Managed = !s.NoManaged;
    p->ExplicitFormat = s.ExplicitFormat;
    p->Drawable = s.Drawable;
    p->DrawableAlpha = s.DrawableAlpha;
    p->DrawableFloat = s.DrawableFloat;
    p->DepthSurface = !s.NoDepthSurface;
    p->DrawableMipLevels = s.DrawableMipLevels;
    p->DrawableChannelCount = s.DrawableChannelCount;
    p->DepthBitDepth = s.DepthBitDepth;
    p->MultiSampleCount = s.MultiSampleCount;
    p->MultiSampleQuality = s.MultiSampleQuality;
    p->MipLevels = s.MipLevels;
    p->MaxTextureSize = s.MaxTextureSize;
    p->CarriedFlag = s.CarriedFlag;
    p->NoSeparateAlphaFile = s.NoSeparateAlphaFile;
    p->NoPalette = s.NoPalette;
    p->ExemptFromReset = s.ExemptFromReset;
}

// The load flags, the image and movie parts; the creation part is left zeroed.
void FillLoadParamsFromSettings(GRAPH_LOAD_PARAM *p)
{
    // The image and movie parts are initialised after the zeroing; the other order would wipe
    // them.
    MemFill(p, 0, sizeof(*p));
    BaseImage_InitLoadParam(&p->ImageLoad, 0);
    Movie_InitOpenParam(&p->Movie);
    p->NoTransColor = GraphCreateSettings.NoTransColor;
    p->ColorKeyToAlpha = GraphCreateSettings.ColorKeyToAlpha;
    p->TopLeftTransparent = GraphCreateSettings.TopLeftTransparent;
    p->KeepNoRestoreSource = GraphCreateSettings.KeepNoRestoreSource;
}

}  // namespace

int Graphics_Image_InitCreateParamsFromSettings(GRAPH_CREATE_PARAM *p)
{
    const GRAPH_CREATE_SETTINGS &s = GraphCreateSettings;
    FillCreateParamsFromSettings(p);
    p->PresetHandle = s.PresetHandle;
    // The parameters get their own copy of the program's array, so changing the settings later
    // does not alter a block already filled. If the allocation fails, the block keeps a null array
    // and a count of 0 from the zeroing. The failure is only logged, and 0 is still returned.
    if (s.PresetHandles != nullptr && s.PresetHandleCount > 0) {
        const int bytes = s.PresetHandleCount * int(sizeof(int));
        p->PresetHandles = static_cast<int *>(NM_ALLOC(uint64_t(bytes)));
        if (p->PresetHandles == nullptr) {
            Log_FormatUtf16(L"分割画像グラフィックハンドル値指定用配列のメモリ %dbyte の確保に失敗しました", bytes);
        } else {
            MemCopy(p->PresetHandles, s.PresetHandles, uint64_t(bytes));
            p->PresetHandleCount = s.PresetHandleCount;
        }
    }
    return 0;
}

int Graphics_Image_InitCreateParams(GRAPH_CREATE_PARAM *p, int colorBitDepth, int alpha, int alphaTest)
{
    // These defaults ignore GraphCreateSettings: a managed graph with one mip level, the given
    // depth and the given alpha flags.
    MemFill(p, 0, sizeof(*p));
    p->TransColor = 0xFF00FF;
    p->ColorBitDepth = colorBitDepth;
    p->AlphaChannel = alpha;
    p->AlphaTest = alphaTest;
    p->Managed = 1;
    p->MipLevels = 1;
    p->CarriedFlag = 1;
    p->NoSeparateAlphaFile = 1;
    return 0;
}

int Graphics_Image_InitCreateParamsDrawable(GRAPH_CREATE_PARAM *p, int colorBitDepth, int alpha)
{
    // The caller's handle array and count are saved across the zeroing in
    // Graphics_Image_InitCreateParams and restored afterwards, so they survive this reset.
    int *handles = p->PresetHandles;
    const int count = p->PresetHandleCount;
    Graphics_Image_InitCreateParams(p, colorBitDepth, alpha, 0);
    // A drawable graph is never managed, and its alpha comes from DrawableAlpha.
    p->Managed = 0;
    p->Drawable = 1;
    p->DrawableAlpha = alpha;
    p->PresetHandles = handles;
    p->PresetHandleCount = count;
    return 0;
}

int Graphics_Image_InitLoadParams(GRAPH_LOAD_PARAM *p)
{
    // The load fill zeroes the whole block, including Create, so the creation part has to be
    // filled after it.
    FillLoadParamsFromSettings(p);
    Graphics_Image_InitCreateParamsFromSettings(&p->Create);
    return 0;
}

// The handle values the program set for its next graphs are for its own creation calls: a graph
// the engine makes for itself takes any free handle and owns no copy of the program's array.
int Graphics_Image_InitEngineLoadParams(GRAPH_LOAD_PARAM *p)
{
    FillLoadParamsFromSettings(p);
    // The same as Graphics_Image_InitLoadParams but without the preset handles, so nothing is
    // allocated that the caller would have to free.
    FillCreateParamsFromSettings(&p->Create);
    return 0;
}

// ---- Storage description and texture split -------------------------------------------------

int Graphics_Image_UsesHardware()
{
    return GraphicsScreenState.HardwareInUse ? 1 : 0;
}

int Graphics_Image_DescribeFormat(GRAPH_FORMAT_DESC *d, const GRAPH_CREATE_PARAM *p, int width, int height,
                                  int alpha, int palette, int paletteBits, int compressedKind, int mipCount)
{
    MemFill(d, 0, sizeof(*d));
    const int hardware = Graphics_Image_UsesHardware();
    d->Hardware = uint8_t(hardware);
    d->Managed = uint8_t(p->Managed != 0);
    d->CubeMap = uint8_t(p->CubeMap != 0);
    d->Reserved = uint8_t(p->Reserved);
    d->ExplicitFormat = uint8_t(p->ExplicitFormat);
    d->CompressedKind = uint8_t(compressedKind);

    int mips = mipCount;
    // A mipCount of -1 defers to the parameters. A MipLevels of -1 then means the full chain; any
    // other value is used, but never less than 1.
    if (mips == -1)
        mips = p->MipLevels != -1 ? (p->MipLevels < 1 ? 1 : p->MipLevels) : Graphics_Image_FullMipChain(width, height);

    if (p->Drawable) {
        d->Drawable = 1;
        d->AlphaChannel = uint8_t(p->DrawableAlpha != 0);
        // Drawable graphs start with one level. On hardware this is replaced below by
        // DrawableMipLevels.
        mips = 1;
    } else {
        d->AlphaChannel = uint8_t(alpha != 0);
        d->AlphaTest = uint8_t(p->AlphaTest != 0);
        d->BlendGraph = uint8_t(p->BlendGraph != 0);
    }
    if (p->Drawable)
        d->Managed = 0;

    // Software path: no compression, alpha test, cube map or mips. Every graph except a blend
    // graph counts as drawable, and a depth of 0 takes the screen's.
    if (!hardware) {
        d->CompressedKind = 0;
        d->ColorBitDepth = uint8_t(p->ColorBitDepth != 0 ? p->ColorBitDepth : GetScreenColorDepth());
        d->PaletteImage = uint8_t(palette != 0);
        d->Drawable = uint8_t(!d->BlendGraph);
        d->AlphaTest = 0;
        d->CubeMap = 0;
        d->SoftwareMarker = 1;
        d->MipLevels = 0;
        return 0;
    }

    // With no depth requested, an alpha graph is 32-bit and the others follow the screen's depth.
    d->ColorBitDepth = uint8_t(p->ColorBitDepth != 0 ? p->ColorBitDepth : d->AlphaChannel ? 32 : GetScreenColorDepth());
    d->ChannelCount = uint8_t(p->ChannelCount);
    // Bits per channel count only for a channel request. The drawable branch below takes them
    // regardless.
    d->BitsPerChannel = uint8_t(p->ChannelCount >= 1 ? p->BitsPerChannel : 0);
    d->FloatChannels = uint8_t(p->FloatChannels != 0);
    // An alpha channel supersedes alpha test.
    if (d->AlphaChannel)
        d->AlphaTest = 0;
    // A blend graph is always a 32-bit alpha texture and is never drawable, whatever was asked
    // for.
    if (d->BlendGraph) {
        d->ColorBitDepth = 32;
        d->AlphaTest = 0;
        d->AlphaChannel = 1;
        d->Drawable = 0;
    } else if (d->Drawable) {
        mips = p->DrawableMipLevels > 1 ? p->DrawableMipLevels : 1;
        d->ChannelCount = uint8_t(p->DrawableChannelCount);
        d->BitsPerChannel = uint8_t(p->BitsPerChannel);
        d->FloatChannels = uint8_t(p->DrawableFloat != 0);
        d->MultiSampleCount = uint8_t(p->MultiSampleCount);
        d->MultiSampleQuality = uint8_t(p->MultiSampleQuality);
    } else if (palette) {
        // Palette depths 4 and 8 are the ones Graphics_Image_ChooseTextureFormat maps to its
        // palette formats 0 to 5. Any palette bit count other than 4 is treated as 8.
        d->ColorBitDepth = uint8_t(paletteBits == 4 ? 4 : 8);
    }
    d->MipLevels = uint8_t(mips);
    return 0;
}

int Graphics_Image_SplitTextureSizes(int size, uint16_t *sizes, int fitInOne, int forcePow2, int maxSizeOverride,
                                     int block)
{
    // Compressed pieces work in 4-pixel steps, so no piece is smaller than 4 and an exact size is
    // rounded up to a multiple of 4.
    const int minPiece = block ? 4 : 1;
    int maxSize = maxSizeOverride != 0 ? maxSizeOverride : GraphicsScreenState.MaxTextureSize;
    if (maxSize < minPiece)
        maxSize = minPiece;   // a maximum below one piece would never use up the size
    int count = 0, previous = 0, last = 0;
    auto emit = [&](int pieceSize) {
        // Pieces past kMaxTexturePieces are still counted but not written, so the caller can
        // detect too many from the returned count. A null array only counts.
        if (sizes != nullptr && count < kMaxTexturePieces)
            sizes[count] = uint16_t(pieceSize);
        previous = last;
        last = pieceSize;
        count++;
    };
    auto replaceLast = [&](int pieceSize) {
        if (sizes != nullptr && count - 1 < kMaxTexturePieces)
            sizes[count - 1] = uint16_t(pieceSize);
        last = pieceSize;
    };

    const bool exactAllowed = !GraphicsScreenState.TexturePow2Required || GraphicsScreenState.TextureNonPow2Conditional;
    if (!forcePow2 && exactAllowed && size <= maxSize) {
        // Example: with 2048 as the maximum and non-power-of-two textures allowed, 600 becomes one
        // piece of 600, or 604 for a block kind.
        emit(block ? (size + 3) / 4 * 4 : size);
        return count;
    }
    if (size <= minPiece) {
        emit(minPiece);
        return count;
    }
    int step = maxSize;
    // The largest power-of-two step of the maximum that is not above the size. For example, 2048
    // halves to 512 for a size of 600.
    while (step > minPiece && step > size)
        step /= 2;
    // One texture that covers everything. With fitInOne set, 600 gives a step of 512 and one piece
    // of 1024, as long as 1024 fits the maximum.
    if ((fitInOne || (maxSizeOverride == 0 && size <= GraphicsScreenState.Width)) && step * 2 <= maxSize) {
        emit(step < size ? step * 2 : step);
        return count;
    }
    // Pieces of falling power-of-two sizes; a remainder of more than three quarters of a step
    // takes one piece of the next size up instead of more small ones.
    for (;;) {
        emit(step);
        size -= step;
        if (size < 1)
            break;
        // Example: with a step of 128, a remainder of 122 is above 96, so the last 128 becomes 256
        // and the pieces are {256}.
        if (size > step * 3 / 4 && step < maxSize) {
            replaceLast(step * 2);
            break;
        }
        // The step halves until it is not above what remains, but never below the minimum piece.
        while (size < step && step > minPiece)
            step /= 2;
    }
    // Two equal last pieces that fit one texture become one.
    if (count >= 2 && previous == last && last * 2 <= maxSize) {
        count--;
        replaceLast(last * 2);
    }
    return count;
}

// ---- Set-up --------------------------------------------------------------------------------

int Graphics_Image_SetupGraph(const GRAPH_CREATE_PARAM *p, int handle, int width, int height, int alpha, int palette,
                              int paletteBits, int compressedKind, int mipCount, int async)
{
    GRAPH_DATA *graph = GraphData(handle);
    // A graph that already has a texture set, or an empty size, is refused before anything is
    // allocated.
    if (graph == nullptr || graph->TexSet != nullptr || width < 1 || height < 1)
        return -1;
    const int hardware = Graphics_Image_UsesHardware();
    // A renderer whose device could not be made again: a graph made now would be a software
    // image that no draw on the device can use once the device is back.
    if (!hardware && ActiveGraphicsBackend != GRAPHICS_BACKEND_NONE) {
        Log_AddUtf16(L"グラフィックスデバイスが無いためグラフィックを作成できません\n");
        return -1;
    }
    GRAPH_FORMAT_DESC desc;
    Graphics_Image_DescribeFormat(&desc, p, width, height, alpha, palette, paletteBits, compressedKind, mipCount);
    // One size rule on every renderer: what the software image of this graph could not hold, no
    // device texture set is made for either.
    const SOFT_IMAGE_KIND kind = SoftImageKind(desc);
    if (!MemImg_SizeFits(width, height, kind.ColorType, kind.Palette, kind.Alpha)) {
        Log_FormatUtf16(L"グラフィックのサイズが大きすぎます( %d x %d )\n", width, height);
        return -1;
    }

    // Hardware: the texture sizes of the columns and rows.
    uint16_t columnSizes[kMaxTexturePieces], rowSizes[kMaxTexturePieces];
    int columns = 1, rows = 1, pieceCount = 0;
    if (hardware) {
        if (p->UserTexture != nullptr) {
            columnSizes[0] = uint16_t(width);
            rowSizes[0] = uint16_t(height);
        } else {
            // Compressed kinds 1 to 7 are split in 4-pixel blocks; other kinds split like
            // uncompressed images.
            const int block = compressedKind >= 1 && compressedKind <= 7;
            // Both axes are asked for one covering piece, which still falls back to falling pieces
            // when doubling would pass the maximum.
            columns = Graphics_Image_SplitTextureSizes(width, columnSizes, 1, 0, p->MaxTextureSize, block);
            rows = Graphics_Image_SplitTextureSizes(height, rowSizes, 1, 0, p->MaxTextureSize, block);
        }
        // The draw-piece marking holds this many; more would need a device far too small.
        if (columns > kMaxTexturePieces || rows > kMaxTexturePieces || columns * rows > kMaxTexturePieces) {
            Log_FormatUtf16(L"テクスチャの分割数が多すぎます( %d x %d )", columns, rows);
            return -1;
        }
        pieceCount = columns * rows;
        // A drawable graph must be a single texture.
        if (desc.Drawable && pieceCount > 1)
            return -1;
        if (GraphicsScreenState.TextureSquareOnly) {
            for (int r = 0; r < rows; r++)
                for (int c = 0; c < columns; c++) {
                    const int w = columnSizes[c], h = rowSizes[r];
                    if (w != h)
                        pieceCount += (w > h ? w / h : h / w) - 1;
                }
        }
        if (pieceCount > kMaxTexturePieces) {
            Log_FormatUtf16(L"テクスチャの分割数が多すぎます( %d x %d )", columns, rows);
            return -1;
        }
    }

    const int recordSize = hardware ? RendererRecordSize() : 0;
    // One allocation holds the header, every piece, and then one renderer record per piece
    // directly after the last piece.
    const uint64_t bytes = offsetof(GRAPH_TEXSET, Pieces) + uint64_t(pieceCount) * (sizeof(GRAPH_TEXPIECE) + uint64_t(recordSize));
    auto *set = static_cast<GRAPH_TEXSET *>(NM_CALLOC(bytes));
    if (set == nullptr) {
        Log_AddUtf16(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return -1;
    }
    set->RefCount = 1;
    set->MovieHandle = -1;
    set->Format = desc;
    set->TransColor = p->TransColor;
    set->UserTexture = p->UserTexture;
    set->Width = width;
    set->Height = height;
    // The set is attached before the device textures are made, so the backend call below can
    // already see it through the graph.
    graph->TexSet = set;
    graph->NeverDelete = p->NeverDelete;
    graph->ExemptFromReset = p->ExemptFromReset;
    graph->PosX = graph->PosY = 0;
    graph->PosXF = graph->PosYF = 0.0f;
    graph->Width = width;
    graph->Height = height;
    graph->WidthF = float(width);
    graph->HeightF = float(height);

    if (hardware) {
        set->FormatIndex = Graphics_Image_ChooseTextureFormat(&desc);
        set->PieceCount = pieceCount;
        set->MipLevels = desc.MipLevels;
        // The records start just past Pieces[pieceCount - 1], which matches the layout counted in
        // the size above.
        uint8_t *records = reinterpret_cast<uint8_t *>(&set->Pieces[pieceCount]);
        int n = 0;
        int y = 0;
        for (int r = 0; r < rows; r++) {
            int x = 0;
            for (int c = 0; c < columns; c++) {
                GRAPH_TEXPIECE &piece = set->Pieces[n++];
                piece.X = x;
                piece.Y = y;
                piece.TexWidth = columnSizes[c];
                piece.TexHeight = rowSizes[r];
                // Pieces are laid out row by row, so piece n lies in column n % columns and row n
                // / columns.
                x += columnSizes[c];
            }
            y += rowSizes[r];
        }
        // Square-only devices: the shorter side for both, and square pieces along the rest.
        const int gridCount = n;
        // Extra square pieces are appended after the grid in the order of the pieces they come
        // from. Example: a 512x128 piece at (0,0) keeps 128x128 and adds pieces at x = 128, 256
        // and 384.
        for (int i = 0; GraphicsScreenState.TextureSquareOnly && i < gridCount; i++) {
            GRAPH_TEXPIECE &piece = set->Pieces[i];
            const int w = piece.TexWidth, h = piece.TexHeight;
            if (w == h)
                continue;
            const int side = w < h ? w : h;
            piece.TexWidth = piece.TexHeight = side;
            for (int k = 1; k < (w > h ? w / h : h / w); k++) {
                GRAPH_TEXPIECE &extra = set->Pieces[n++];
                extra.X = piece.X + (w > h ? k * side : 0);
                extra.Y = piece.Y + (w > h ? 0 : k * side);
                extra.TexWidth = extra.TexHeight = side;
            }
        }
        for (int i = 0; i < pieceCount; i++) {
            GRAPH_TEXPIECE &piece = set->Pieces[i];
            piece.Texture = records + size_t(i) * size_t(recordSize);
            // The part of the texture the image covers, clipped at the image's right and bottom
            // edges.
            piece.UsedWidth = Min(piece.TexWidth, width - piece.X);
            piece.UsedHeight = Min(piece.TexHeight, height - piece.Y);
        }
        if (desc.Drawable && p->DepthSurface) {
            set->DepthSurface = 1;
            // Depths of 24 and 32 bits select 1 and 2; anything else selects 0.
            set->DepthFormat = p->DepthBitDepth == 24 ? 1 : p->DepthBitDepth == 32 ? 2 : 0;
        }
        if (Graphics_Backend_CreateGraphTextures_Win(set, async) == -1)
            return -1;
    } else if (desc.BlendGraph) {
        if (MemImg_Create(&set->Image, width, height, -1, 0, kind.ColorType, 0, 0, 0, nullptr) != 0) {
            Log_AddUtf16(L"ブレンド画像用メモリイメージの作成に失敗しました\n");
            return -1;
        }
    } else {
        const int colorType = kind.ColorType;
        // Software format indices depend only on the colour type and the alpha flag.
        set->FormatIndex = 51 + (colorType == MEMIMG_COLOR_X8R8G8B8 ? 2 : 0) + (desc.AlphaChannel ? 1 : 0);
        const COLORFORMAT *format = MemImg_GetColorFormat(colorType, desc.AlphaChannel, desc.PaletteImage);
        // The key this creation was given, as a device takes it at the upload: a queued load or
        // a graph with its own key is not keyed by whatever the program has set meanwhile.
        const uint32_t transColor =
            desc.PaletteImage ? 0xFFFF
            : format != nullptr
                ? EncodeFormatColor(format, p->TransColor >> 16 & 0xFF, p->TransColor >> 8 & 0xFF,
                                    p->TransColor & 0xFF, 255)
                : 0;
        if (MemImg_Create(&set->Image, width, height, -1, transColor, colorType, desc.PaletteImage, desc.AlphaChannel,
                          0, nullptr) != 0) {
            Log_AddUtf16(L"メモリイメージの作成に失敗しました\n");
            return -1;
        }
    }
    // A new graph covers its whole set from (0,0), so whole-pixel positions are enough.
    return Graphics_Image_BuildDrawPieces(handle, 0, async) == 0 ? 0 : -1;
}

// ---- Draw pieces ---------------------------------------------------------------------------

int Graphics_Image_BuildDrawPieces(int handle, int floatPositions, int async)
{
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, async);
    if (graph == nullptr || graph->TexSet == nullptr)
        return -1;
    GRAPH_TEXSET *set = graph->TexSet;
    if (!set->Format.Hardware) {
        // The old sub-view is released first, so rebuilding after a move or resize does not keep
        // the previous one.
        if (MemImg_IsValid(&graph->Image))
            MemImg_Release(&graph->Image);
        MemImg_MakeSubView(&graph->Image, &set->Image, graph->PosX, graph->PosY, graph->Width, graph->Height);
        return MemImg_IsValid(&graph->Image) ? 0 : -1;
    }

    // Which pieces the graph's rectangle overlaps.
    uint8_t marked[kMaxTexturePieces] = {};
    int count = 0;
    for (int i = 0; i < set->PieceCount; i++) {
        const GRAPH_TEXPIECE &piece = set->Pieces[i];
        bool overlaps;
        if (floatPositions) {
            auto axis = [](float pos, float size, float piecePos, float used) {
                // Float overlap: the graph starts inside the piece, or the piece starts inside the
                // graph. A graph starting exactly at the piece's start matches the first test.
                return (pos >= piecePos && pos < piecePos + used) || (pos <= piecePos && piecePos < pos + size);
            };
            overlaps = axis(graph->PosXF, graph->WidthF, float(piece.X), float(piece.UsedWidth)) &&
                       axis(graph->PosYF, graph->HeightF, float(piece.Y), float(piece.UsedHeight));
        } else {
            auto axis = [](int pos, int size, int piecePos, int used) {
                // Integer overlap, by the same two tests.
                return (pos < piecePos && piecePos < pos + size) || (pos >= piecePos && pos < piecePos + used);
            };
            overlaps = axis(graph->PosX, graph->Width, piece.X, piece.UsedWidth) &&
                       axis(graph->PosY, graph->Height, piece.Y, piece.UsedHeight);
        }
        if (overlaps) {
            marked[i] = 1;
            count++;
        }
    }
    // A graph rectangle that misses every piece has nothing to draw, and that counts as a failure.
    if (count == 0) {
        Log_AddUtf16(L"テクスチャ描画情報の作成に失敗しました\n");
        return -1;
    }
    if (count > kGraphInlineDrawPieces) {
        // The handle block grows to hold count draw pieces. Earlier pointers into it are no longer
        // valid after this.
        if (Handle_ResizeData(handle, GraphDataSize(count)) != 0) {
            Log_AddUtf16(L"画像描画情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        graph = reinterpret_cast<GRAPH_DATA *>(Handle_GetHeader(handle));   // the block may have moved
    }

    const float graphW = graph->WidthF, graphH = graph->HeightF;
    GRAPH_DRAWPIECE *out = graph->DrawPieces;
    int n = 0;
    for (int i = 0; i < set->PieceCount; i++) {
        if (!marked[i])
            continue;
        GRAPH_TEXPIECE *piece = &set->Pieces[i];
        GRAPH_DRAWPIECE &d = out[n++];
        d = {};
        d.TexPiece = piece;
        if (floatPositions) {
            ClipAxis(graph->PosXF, graph->WidthF, float(piece->X), float(piece->UsedWidth), &d.DestXF, &d.SrcXF, &d.WidthF);
            ClipAxis(graph->PosYF, graph->HeightF, float(piece->Y), float(piece->UsedHeight), &d.DestYF, &d.SrcYF,
                     &d.HeightF);
            // The integer fields drop the fraction. IntExtent decides whether a cut-off fraction
            // still needs one more pixel.
            d.DestX = int(d.DestXF);
            d.DestY = int(d.DestYF);
            d.SrcX = int(d.SrcXF);
            d.SrcY = int(d.SrcYF);
            d.Width = IntExtent(d.SrcXF, d.WidthF, d.SrcX, piece->UsedWidth);
            d.Height = IntExtent(d.SrcYF, d.HeightF, d.SrcY, piece->UsedHeight);
        } else {
            ClipAxis(graph->PosX, graph->Width, piece->X, piece->UsedWidth, &d.DestX, &d.SrcX, &d.Width);
            ClipAxis(graph->PosY, graph->Height, piece->Y, piece->UsedHeight, &d.DestY, &d.SrcY, &d.Height);
            d.DestXF = float(d.DestX);
            d.DestYF = float(d.DestY);
            d.SrcXF = float(d.SrcX);
            d.SrcYF = float(d.SrcY);
            d.WidthF = float(d.Width);
            d.HeightF = float(d.Height);
        }
        const float left = d.DestXF, top = d.DestYF, right = d.DestXF + d.WidthF, bottom = d.DestYF + d.HeightF;
        // Texture coordinates are fractions of the full texture size, not the used size. For
        // example, src 0 with width 88 in a 128 texture gives u from 0 to 0.6875.
        const float u0 = d.SrcXF / float(piece->TexWidth), u1 = (d.SrcXF + d.WidthF) / float(piece->TexWidth);
        const float v0 = d.SrcYF / float(piece->TexHeight), v1 = (d.SrcYF + d.HeightF) / float(piece->TexHeight);
        d.Vertex[0] = {left, top, u0, v0};
        d.Vertex[1] = {right, top, u1, v0};
        d.Vertex[2] = {left, bottom, u0, v1};
        d.Vertex[3] = {right, bottom, u1, v1};
        for (int v = 0; v < 4; v++)
            d.AboveDiagonal[v] = uint8_t(d.Vertex[v].Y <= graphH - (graphH / graphW) * d.Vertex[v].X);
    }
    // count equals n here, because both passes walk the same marks.
    graph->DrawPieceCount = count;
    return 0;
}

// ---- Lookup --------------------------------------------------------------------------------

HANDLE_HEADER *Graphics_LookupHandle(int type, int handle, int async)
{
    const HANDLE_TYPE_BLOCK &block = HandleTypeTable[type];
    HANDLE_HEADER *data = Handle_Lookup(block, handle);
    // A synchronous caller waits for the handle's pending load, and then looks the handle up again
    // because finishing the load may move its block.
    if (data != nullptr && !async && data->ASyncLoadCount != 0) {
        if (Handle_FinishASyncLoad(handle) != 0)
            return nullptr;
        data = Handle_Lookup(block, handle);
    }
    // A handle waiting for its deferred deletion (a failed queued load) is gone for its users.
    return data != nullptr && !data->InDeferred ? data : nullptr;
}

GRAPH_DATA *Graphics_Image_LookupGraph(int handle, int async)
{
    return reinterpret_cast<GRAPH_DATA *>(Graphics_LookupHandle(HANDLE_TYPE_GRAPH, handle, async));
}

int Graphics_Image_CheckGraphHandle(int handle)
{
    return Graphics_Image_LookupGraph(handle, 0) != nullptr ? 1 : 0;
}

int Graphics_Image_TexSetChannelCount(const GRAPH_TEXSET *set)
{
    // Only a hardware set of 1 or 2 channels reports its channel count. Everything else reads 0,
    // as a colour graph does for Graphics_ChannelFill.
    if (set == nullptr || !set->Format.Hardware)
        return 0;
    const int channels = set->Format.ChannelCount;
    return channels == 1 || channels == 2 ? channels : 0;
}

int Graphics_Image_ChannelCount(const GRAPH_DATA *graph)
{
    // A null graph counts as a colour graph.
    return graph != nullptr ? Graphics_Image_TexSetChannelCount(graph->TexSet) : 0;
}

}  // namespace Nimbal
