/*
 * Installs a backend table in which each entry, generated from the NM_GRAPHICS_BACKEND_OPS and
 * NM_GRAPHICS_BACKEND_SPECIAL lists, turns its arguments into one string with the Arg overloads,
 * appends it to the current RecordingRenderer and answers with the result a test set for that
 * stem. Six entries are swapped for RecorderAccess functions that also keep texture state:
 * creating a texture set allocates zeroed texels for each piece, blits and fills write 0xAARRGGBB
 * texels, and release drops them. Tests read the calls and texels back through CallsOf, Texels and
 * GraphPixel. Every entry goes through the static Current pointer, and one recursive lock orders
 * loader threads against test reads.
 */
#include "NmRecordingRenderer.h"

#include "NmModel.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <type_traits>

using namespace Nimbal;

namespace NimbalTest {

// Set by the constructor and cleared by the destructor; every entry dereferences it, so the table
// may only be reached while a renderer lives.
RecordingRenderer *RecordingRenderer::Current = nullptr;

namespace {

// Loads queued on the loader threads reach the renderer from several threads at once.
std::recursive_mutex RendererLock;

std::string Arg(int value)
{
    // The declared parameter type picks the format: 255 passed as int prints "255", as uint32_t
    // "0x000000FF".
    return std::to_string(value);
}

std::string Arg(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string Arg(double value)
{
    char text[32];
    // %g gives the short form, so 0.5 prints "0.5" and 1.0 prints "1"; Args widens floats to
    // double before they reach here.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Arg(GRAPH_DATA *graph)
{
    if (graph == nullptr)
        return "null";
    char text[24];
    // Graphs are printed by the handle in their header, not by address, so expected strings stay
    // the same from run to run.
    std::snprintf(text, sizeof text, "graph 0x%08X", unsigned(graph->Header.Handle));
    return text;
}

std::string Arg(const tagRECT *rect)
{
    if (rect == nullptr)
        return "null";
    char text[64];
    std::snprintf(text, sizeof text, "(%ld,%ld,%ld,%ld)", rect->left, rect->top, rect->right, rect->bottom);
    return text;
}

// A light by its kind, so a test sees which light went to which device slot.
std::string Arg(const LIGHT_PARAM *light)
{
    return light == nullptr ? "null" : "light " + std::to_string(light->Kind);
}

// A model mesh by its index in its model, so a test sees the draw order.
std::string Arg(MODEL_MESH *mesh)
{
    // The index is the pointer's distance from its model's Meshes array, so the mesh must belong
    // to the model its frame names; the third mesh prints "mesh 2".
    return mesh == nullptr ? "null" : "mesh " + std::to_string(mesh - mesh->Frame->Model->Meshes);
}

template <typename T>
std::string Arg(T *pointer)
{
    // Serves every other pointer type; for the types above, the exact non-template overload is
    // chosen over this template.
    return pointer == nullptr ? "null" : "ptr";
}

std::string Args()
{
    // Ends the recursion and gives an empty list to operations without parameters.
    return "";
}

template <typename First, typename... Rest>
std::string Args(First first, Rest... rest)
{
    std::string text;
    if constexpr (std::is_floating_point_v<First>)
        text = Arg(double(first));
    else
        text = Arg(first);
    // The arguments are joined with ", ", so (int 3, uint32_t 255, null pointer) gives "3,
    // 0x000000FF, null".
    if constexpr (sizeof...(rest) > 0)
        text += ", " + Args(rest...);
    return text;
}

template <typename Result>
Result Answer(const char *stem)
{
    // A void operation returns nothing and a pointer one always returns null; any other type gets
    // the SetResult value for this stem, converted to that type, or 0 when none was set.
    if constexpr (std::is_void_v<Result>)
        return;
    else if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else
        return Result(RecordingRenderer::Current->ResultOf(stem));
}

// Defines Record_<Stem>: it takes the lock, records the stem with its formatted arguments and
// answers through Answer. Args_ is the parenthesised argument list, so "Args Args_" becomes a call
// to Args.
#define NM_RECORDING_ENTRY(Result, Stem, Params, Args_, None)                                                \
    Result Record_##Stem Params                                                                              \
    {                                                                                                        \
        std::lock_guard<std::recursive_mutex> hold(RendererLock);                                            \
        RecordingRenderer::Current->Record(#Stem, Args Args_);                                               \
        return Answer<Result>(#Stem);                                                                        \
    }
// Expands to one recording entry for each operation in both lists.
NM_GRAPHICS_BACKEND_OPS(NM_RECORDING_ENTRY)
NM_GRAPHICS_BACKEND_SPECIAL(NM_RECORDING_ENTRY)
#undef NM_RECORDING_ENTRY

}  // namespace

// The operations that keep texture state besides recording.
struct RecorderAccess
{
    // A started renderer has the hardware in use, as a real one's first phase says.
    static int InitPhase0()
    {
        // A negative answer leaves HardwareInUse as it was; any other answer sets it, and the
        // answer is returned either way.
        const int result = Record_Graphics_Backend_InitPhase0();
        if (result >= 0)
            GraphicsScreenState.HardwareInUse = 1;
        return result;
    }

    // A device that takes no block-compressed textures: every compressed source is
    // decompressed before it arrives.
    static int CheckTextureSourceFormat(GRAPH_TEXSET *set, int colorKind, int *colorMustDecompress, int alphaKind,
                                        int *alphaMustDecompress)
    {
        // The lock is held from recording through answering so that each call is whole; it has to
        // be recursive because the Record_ entry takes it again.
        std::lock_guard<std::recursive_mutex> hold(RendererLock);
        Record_Graphics_Backend_CheckTextureSourceFormat(set, colorKind, colorMustDecompress, alphaKind,
                                                         alphaMustDecompress);
        // Kinds 1 to 7 must be decompressed and all others need not be: colorKind 5 writes 1 and
        // colorKind 0 writes 0. Null output pointers are skipped.
        if (colorMustDecompress != nullptr)
            *colorMustDecompress = colorKind >= 1 && colorKind <= 7;
        if (alphaMustDecompress != nullptr)
            *alphaMustDecompress = alphaKind >= 1 && alphaKind <= 7;
        return RecordingRenderer::Current->ResultOf("Graphics_Backend_CheckTextureSourceFormat");
    }

    // Converts the part of the rectangle each piece covers into that piece's texels, as a
    // device upload does, through the front end's clipping helpers.
    static int BlitImageToGraph(const tagRECT *srcRect, int destX, int destY, int handle, const BASEIMG *image,
                                const BASEIMG *alphaImage, int blendGraph, int useTransColor, int texSetCoords,
                                int async)
    {
        std::lock_guard<std::recursive_mutex> hold(RendererLock);
        RecordingRenderer *r = RecordingRenderer::Current;
        Record_Graphics_Backend_BlitImageToGraph(srcRect, destX, destY, handle, image, alphaImage, blendGraph,
                                                 useTransColor, texSetCoords, async);
        const int result = r->ResultOf("Graphics_Backend_BlitImageToGraph");
        // A nonzero answer, an unknown handle, or a missing texture set, rectangle or image
        // returns the answer without touching any texels.
        auto *graph = reinterpret_cast<GRAPH_DATA *>(Handle_GetHeader(handle));
        if (result != 0 || graph == nullptr || graph->TexSet == nullptr || srcRect == nullptr || image == nullptr)
            return result;
        const GRAPH_TEXSET *set = graph->TexSet;
        const COLORFORMAT *textureFormat = Graphics_Image_GetTextureFormatByIndex(set->FormatIndex);
        // A colour key becomes alpha only when no separate alpha image is given and the texture
        // format has an alpha mask.
        const int keyToAlpha = useTransColor && alphaImage == nullptr && textureFormat != nullptr &&
                               textureFormat->AlphaMask != 0;
        COLORFORMAT argb;
        InitColorFormatA8R8G8B8(&argb);
        const int width = srcRect->right - srcRect->left, height = srcRect->bottom - srcRect->top;
        // Writes one piece's share of the request into its texels, each row being Width x 4 bytes;
        // a piece whose texture was never created is skipped.
        auto upload = [&](const GRAPH_TEXPIECE *piece, const RECT &pieceRect, const RECT &requestRect) {
            auto found = r->textures_.find(piece->Texture);
            if (found == r->textures_.end())
                return;
            RecordingRenderer::TEXTURE &texture = found->second;
            ConvertBlitPixelRect(texture.Texels.data(), texture.Width * 4, &argb, image->Pixels, image->Pitch,
                                 &image->Format, alphaImage != nullptr ? alphaImage->Pixels : nullptr,
                                 alphaImage != nullptr ? alphaImage->Pitch : 0,
                                 alphaImage != nullptr ? &alphaImage->Format : nullptr,
                                 POINT{pieceRect.left, pieceRect.top}, &requestRect, 0, keyToAlpha, set->TransColor, 0,
                                 0, 0, 0, 0);
        };
        RECT pieceRect, requestRect;
        // texSetCoords picks the pieces to clip against: the texture set's pieces directly, or the
        // graph's draw pieces, each of which names its texture piece; only pieces whose clip
        // returns 0 are written.
        if (texSetCoords) {
            for (int i = 0; i < set->PieceCount; i++)
                if (Graphics_Image_ClipToTexturePiece(&set->Pieces[i], srcRect->left, srcRect->top, width, height,
                                                      destX, destY, &pieceRect, &requestRect, 0) == 0)
                    upload(&set->Pieces[i], pieceRect, requestRect);
        } else {
            for (int i = 0; i < graph->DrawPieceCount; i++)
                if (Graphics_Image_ClipToDrawPiece(&graph->DrawPieces[i], srcRect->left, srcRect->top, width, height,
                                                   destX, destY, &pieceRect, &requestRect, 0) == 0)
                    upload(graph->DrawPieces[i].TexPiece, pieceRect, requestRect);
        }
        // A nonzero answer has already been returned above, so reaching here means the answer was
        // 0.
        return 0;
    }

    static int CreateGraphTextures(GRAPH_TEXSET *set, int async)
    {
        std::lock_guard<std::recursive_mutex> hold(RendererLock);
        RecordingRenderer *r = RecordingRenderer::Current;
        Record_Graphics_Backend_CreateGraphTextures(set, async);
        int result = r->ResultOf("Graphics_Backend_CreateGraphTextures");
        // A negative answer or a null set skips texture creation; a positive answer still creates
        // the textures and is then returned.
        if (result < 0 || set == nullptr)
            return result;
        for (int i = 0; i < set->PieceCount; i++) {
            const GRAPH_TEXPIECE &piece = set->Pieces[i];
            RecordingRenderer::TEXTURE &texture = r->textures_[piece.Texture];
            // A texture that already exists keeps its texels, so making a set a second time does
            // not clear them; a new 4 x 2 piece starts with 8 zero texels.
            if (texture.Texels.empty()) {
                texture.Width = piece.TexWidth;
                texture.Height = piece.TexHeight;
                texture.Texels.assign(size_t(piece.TexWidth) * size_t(piece.TexHeight), 0);
            }
        }
        // The set counts toward LiveTextureSets until it is released.
        r->sets_[set] = 1;
        return result;
    }

    static int ReleaseGraphTextures(GRAPH_TEXSET *set)
    {
        std::lock_guard<std::recursive_mutex> hold(RendererLock);
        RecordingRenderer *r = RecordingRenderer::Current;
        Record_Graphics_Backend_ReleaseGraphTextures(set);
        // A null set is recorded and answered but changes nothing.
        if (set == nullptr)
            return r->ResultOf("Graphics_Backend_ReleaseGraphTextures");
        // The textures are dropped even when the answer set for release is a failure.
        for (int i = 0; i < set->PieceCount; i++)
            r->textures_.erase(set->Pieces[i].Texture);
        r->sets_.erase(set);
        return r->ResultOf("Graphics_Backend_ReleaseGraphTextures");
    }

    static int FillGraphColor(GRAPH_DATA *graph, int red, int green, int blue, int alpha, int async)
    {
        std::lock_guard<std::recursive_mutex> hold(RendererLock);
        RecordingRenderer *r = RecordingRenderer::Current;
        Record_Graphics_Backend_FillGraphColor(graph, red, green, blue, alpha, async);
        int result = r->ResultOf("Graphics_Backend_FillGraphColor");
        if (result != 0 || graph == nullptr)
            return result;
        // Packs the channels as 0xAARRGGBB: red 255, green 0, blue 0 and alpha 255 give
        // 0xFFFF0000.
        const uint32_t color = uint32_t(alpha) << 24 | uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
        for (int i = 0; i < graph->DrawPieceCount; i++) {
            const GRAPH_DRAWPIECE &piece = graph->DrawPieces[i];
            auto found = r->textures_.find(piece.TexPiece->Texture);
            if (found == r->textures_.end())
                continue;
            RecordingRenderer::TEXTURE &texture = found->second;
            // Each draw piece fills its Width x Height region of the texture, starting at SrcX,
            // SrcY.
            for (int y = 0; y < piece.Height; y++)
                for (int x = 0; x < piece.Width; x++)
                    texture.Texels[size_t(piece.SrcY + y) * size_t(texture.Width) + size_t(piece.SrcX + x)] = color;
        }
        // A nonzero answer was returned above, so any fill that gets this far answers 0.
        return 0;
    }
};

RecordingRenderer::RecordingRenderer()
{
    // Current is set before the table is installed, because any entry called after that reads it.
    Current = this;
    // Each graph texture record is one pointer wide; the texture map keys on each record's
    // address.
    table_.GraphTextureRecordSize = int(sizeof(void *));
    // The front end writes the batch colour straight into this renderer's DrawColor member.
    table_.DrawColor = &DrawColor;
// Every operation starts as its plain recording entry; the six assignments below then swap in the
// RecorderAccess versions that keep texture state.
#define NM_RECORDING_FILL(Result, Stem, Params, Args_, None) table_.Stem = Record_##Stem;
    NM_GRAPHICS_BACKEND_OPS(NM_RECORDING_FILL)
    NM_GRAPHICS_BACKEND_SPECIAL(NM_RECORDING_FILL)
#undef NM_RECORDING_FILL
    table_.Graphics_Backend_CreateGraphTextures = RecorderAccess::CreateGraphTextures;
    table_.Graphics_Backend_ReleaseGraphTextures = RecorderAccess::ReleaseGraphTextures;
    table_.Graphics_Backend_FillGraphColor = RecorderAccess::FillGraphColor;
    table_.Graphics_Backend_CheckTextureSourceFormat = RecorderAccess::CheckTextureSourceFormat;
    table_.Graphics_Backend_BlitImageToGraph = RecorderAccess::BlitImageToGraph;
    table_.Graphics_Backend_InitPhase0 = RecorderAccess::InitPhase0;

    // The previous tables, backend kind and screen state are saved so the destructor can put them
    // back.
    previousTable_ = Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &table_);
    // A start-up meanwhile must not reach the real Direct3D 11 renderer: without a first phase
    // it falls to the recording one.
    static const GRAPHICS_BACKEND_TABLE noDirect3D11 = {};
    previousDirect3D11_ = Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, &noDirect3D11);
    previousKind_ = ActiveGraphicsBackend;
    // The whole screen state is copied, so changes made while this renderer lives, such as those
    // from SetTextureCaps, are undone.
    previousScreen_ = GraphicsScreenState;
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D9;
    GraphicsScreenState.HardwareInUse = 1;
}

RecordingRenderer::~RecordingRenderer()
{
    // Current is cleared only after the earlier tables are back in place, so an entry still
    // installed never finds it null.
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, previousTable_);
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, previousDirect3D11_);
    ActiveGraphicsBackend = previousKind_;
    GraphicsScreenState = previousScreen_;
    Current = nullptr;
}

std::vector<std::string> RecordingRenderer::CallsOf(const std::string &stem) const
{
    std::lock_guard<std::recursive_mutex> hold(RendererLock);
    std::vector<std::string> found;
    // The match is on "stem(", so a stem that is only a prefix of a longer one is not counted. For
    // the stem Fill, "Fill(1, 2)" yields "1, 2".
    const std::string prefix = stem + "(";
    for (const std::string &call : calls_)
        if (call.compare(0, prefix.size(), prefix) == 0)
            found.push_back(call.substr(prefix.size(), call.size() - prefix.size() - 1));
    return found;
}

int RecordingRenderer::Count(const std::string &stem) const
{
    return int(CallsOf(stem).size());
}

int RecordingRenderer::ResultOf(const std::string &stem) const
{
    // A stem with no result set answers 0, so every operation succeeds unless a test says
    // otherwise.
    auto found = results_.find(stem);
    return found == results_.end() ? 0 : found->second;
}

void RecordingRenderer::SetTextureCaps(int maxSize, int pow2Required, int nonPow2Conditional, int squareOnly)
{
    // Writes straight into the live screen state; the destructor's restore of the saved copy
    // undoes it.
    GraphicsScreenState.MaxTextureSize = maxSize;
    GraphicsScreenState.TexturePow2Required = pow2Required;
    GraphicsScreenState.TextureNonPow2Conditional = nonPow2Conditional;
    GraphicsScreenState.TextureSquareOnly = squareOnly;
}

std::vector<uint32_t> &RecordingRenderer::Texels(const GRAPH_TEXSET *set, int piece)
{
    std::lock_guard<std::recursive_mutex> hold(RendererLock);
    // operator[] creates an empty entry for a piece that has no texture; piece must be below the
    // set's PieceCount.
    return textures_[set->Pieces[piece].Texture].Texels;
}

uint32_t RecordingRenderer::GraphPixel(int graph, int x, int y)
{
    // As a draw would, this completes a pending load first; the loader needs the lock.
    const GRAPH_DATA *data = Graphics_Image_LookupGraph(graph, 0);
    if (data == nullptr)
        return 0xDEADBEEF;
    std::lock_guard<std::recursive_mutex> hold(RendererLock);
    for (int i = 0; i < data->DrawPieceCount; i++) {
        const GRAPH_DRAWPIECE &piece = data->DrawPieces[i];
        // Draw pieces are searched in order, and the first whose destination rectangle holds the
        // point answers; a piece at DestX 10 with Width 4 covers x 10 to 13.
        if (x < piece.DestX || y < piece.DestY || x >= piece.DestX + piece.Width || y >= piece.DestY + piece.Height)
            continue;
        auto found = textures_.find(piece.TexPiece->Texture);
        if (found == textures_.end())
            return 0xDEADBEEF;
        const TEXTURE &texture = found->second;
        // The point is moved from destination to source coordinates: x 12 in that piece with SrcX
        // 0 reads texel column 2 of its row.
        return texture.Texels[size_t(piece.SrcY + y - piece.DestY) * size_t(texture.Width) +
                              size_t(piece.SrcX + x - piece.DestX)];
    }
    return 0xDEADBEEF;
}

int RecordingRenderer::LiveTextureSets() const
{
    std::lock_guard<std::recursive_mutex> hold(RendererLock);
    return int(sets_.size());
}

void RecordingRenderer::ClearTextures()
{
    std::lock_guard<std::recursive_mutex> hold(RendererLock);
    // Every texture keeps its entry and size and only its texels are zeroed, so LiveTextureSets
    // does not change.
    for (auto &entry : textures_)
        std::fill(entry.second.Texels.begin(), entry.second.Texels.end(), 0u);
}

}  // namespace NimbalTest
