// Row "graph-load": the game's pictures read from its built archive through LoadGraphFromFile
// into Direct3D 9 graphs, against the same PNG files read from disk, decoded with libpng and
// copied by hand into textures of the sizes, formats and pool the engine chose (one texture per
// piece the engine made; a 9Ex device has no managed pool, so there a system-memory texture is
// filled and sent with UpdateTexture). The game's colour key is set on both sides. A sample of
// the pictures is compared texel by texel, each texture drawn one to one into a render target;
// the graphs and textures of one call are taken down before the next, outside the timing.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include <png.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

#ifndef NM_BENCH_BINARY_DIR
#error "NM_BENCH_BINARY_DIR: the build tree, where the game's archive and loose pictures are"
#endif

namespace NimbalBench {

namespace {

// The game's transparent colour, pure green.
constexpr uint32_t kColorKey = 0x0000FF00;
// Every how many pictures one is compared.
constexpr size_t kSampleEvery = 8;

// One texture of a picture as the engine laid it out.
struct Piece {
    int X, Y, UsedWidth, UsedHeight, TexWidth, TexHeight;
    D3DFORMAT Format;
    D3DPOOL Pool;
};

struct Picture {
    std::wstring LoosePath;   // the PNG file on disk
    std::string ArchivePath;  // the same file's path under the archive's folder
    std::vector<Piece> Pieces;
};

struct GraphLoadPlan {
    std::vector<Picture> Pictures;
    std::vector<int> Graphs;
    std::vector<IDirect3DTexture9 *> Textures;  // the reference's, piece after piece
    Bytes File, Pixels;                         // the reference's reusable buffers
    std::string EngineError, ReferenceError;

    void DeleteGraphs()
    {
        for (const int graph : Graphs)
            if (graph >= 0 && Nimbal::EngineInitialized)
                Nimbal::Handle_Delete(graph, 0, 0);
        Graphs.clear();
    }
    void ReleaseTextures()
    {
        for (IDirect3DTexture9 *texture : Textures)
            if (texture != nullptr)
                texture->Release();
        Textures.clear();
    }
    // The rows after this one start without an engine.
    ~GraphLoadPlan()
    {
        DeleteGraphs();
        ReleaseTextures();
        Bench_StopEngine();
    }
};

std::wstring BinaryDir()
{
    const std::string dir = NM_BENCH_BINARY_DIR;
    std::wstring path = dir[0] == '/' ? L"Z:" : L"";
    for (const char c : dir)
        path.push_back(c == '/' ? L'\\' : wchar_t(c));
    return path;
}

// Every PNG file under folder, its path relative to root appended to found (sorted by the
// file system's order, the same on every run).
void FindPictures(const std::wstring &root, const std::wstring &relative, std::vector<std::wstring> &found)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((root + relative + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            FindPictures(root, relative + name + L"\\", found);
        else if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".png") == 0)
            found.push_back(relative + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

IDirect3DTexture9 *EngineTexture(int graph, int piece)
{
    const Nimbal::GRAPH_DATA *data = Nimbal::Graphics_Image_LookupGraph(graph, 0);
    if (data == nullptr || data->TexSet == nullptr || piece >= data->TexSet->PieceCount)
        return nullptr;
    const auto *objects = static_cast<const Nimbal::GRAPH_TEXTURE_D3D9 *>(data->TexSet->Pieces[piece].Texture);
    return objects != nullptr ? static_cast<IDirect3DTexture9 *>(objects->Texture) : nullptr;
}

// The pieces the engine made of a loaded graph; "" or why they cannot be copied by hand.
std::string ReadLayout(int graph, Picture &picture)
{
    const Nimbal::GRAPH_DATA *data = Nimbal::Graphics_Image_LookupGraph(graph, 0);
    if (data == nullptr || data->TexSet == nullptr)
        return "a graph without textures";
    const Nimbal::GRAPH_TEXSET &set = *data->TexSet;
    if (set.MipLevels > 1 || set.Format.CubeMap || set.Format.Drawable)
        return "a graph of a kind the reference does not make";
    for (int i = 0; i < set.PieceCount; i++) {
        const Nimbal::GRAPH_TEXPIECE &p = set.Pieces[i];
        IDirect3DTexture9 *texture = EngineTexture(graph, i);
        D3DSURFACE_DESC desc = {};
        if (texture == nullptr || texture->GetLevelDesc(0, &desc) != D3D_OK)
            return "a piece without a texture";
        if (desc.Pool != D3DPOOL_MANAGED && desc.Pool != D3DPOOL_DEFAULT)
            return "a texture in a pool the reference does not fill";
        if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8)
            return "a texture format the reference does not write";
        picture.Pieces.push_back(
            {p.X, p.Y, p.UsedWidth, p.UsedHeight, p.TexWidth, p.TexHeight, desc.Format, desc.Pool});
    }
    return "";
}

void EngineLoad(GraphLoadPlan &plan)
{
    plan.Graphs.reserve(plan.Pictures.size());
    for (const Picture &picture : plan.Pictures) {
        const int graph = Nimbal::LoadGraphFromFile(picture.ArchivePath.c_str(), 1);
        plan.Graphs.push_back(graph);
        if (graph < 0 && plan.EngineError.empty())
            plan.EngineError = "LoadGraphFromFile refused " + picture.ArchivePath;
    }
}

bool ReadWhole(const std::wstring &path, Bytes &out)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size = {};
    DWORD read = 0;
    bool ok = GetFileSizeEx(file, &size) != 0;
    if (ok) {
        out.resize(size_t(size.QuadPart));
        ok = ReadFile(file, out.data(), DWORD(out.size()), &read, nullptr) && read == out.size();
    }
    CloseHandle(file);
    return ok;
}

// What a hand-written loader does: the file read, decoded to 32-bit pixels (blue, green, red,
// alpha), the colour key made transparent, each piece copied into a texture.
bool ReferenceLoadOne(GraphLoadPlan &plan, const Picture &picture, IDirect3DDevice9 *device)
{
    if (!ReadWhole(picture.LoosePath, plan.File))
        return false;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, plan.File.data(), plan.File.size()))
        return false;
    const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    plan.Pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, plan.Pixels.data(), 0, nullptr))
        return false;
    if (!hasAlpha) {
        uint8_t *p = plan.Pixels.data();
        for (size_t i = 0; i < plan.Pixels.size(); i += 4) {
            const uint32_t rgb = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16;
            if (rgb == kColorKey)
                p[i + 3] = 0;
        }
    }
    const size_t stride = size_t(image.width) * 4;
    for (const Piece &piece : picture.Pieces) {
        IDirect3DTexture9 *texture = nullptr, *staging = nullptr;
        if (device->CreateTexture(UINT(piece.TexWidth), UINT(piece.TexHeight), 1, 0, piece.Format, piece.Pool,
                                  &texture, nullptr) != D3D_OK)
            return false;
        plan.Textures.push_back(texture);
        IDirect3DTexture9 *written = texture;
        if (piece.Pool == D3DPOOL_DEFAULT) {
            if (device->CreateTexture(UINT(piece.TexWidth), UINT(piece.TexHeight), 1, 0, piece.Format,
                                      D3DPOOL_SYSTEMMEM, &staging, nullptr) != D3D_OK)
                return false;
            written = staging;
        }
        D3DLOCKED_RECT locked = {};
        bool ok = written->LockRect(0, &locked, nullptr, 0) == D3D_OK;
        if (ok) {
            for (int y = 0; y < piece.UsedHeight; y++)
                std::memcpy(static_cast<uint8_t *>(locked.pBits) + size_t(locked.Pitch) * y,
                            &plan.Pixels[stride * size_t(piece.Y + y) + size_t(piece.X) * 4],
                            size_t(piece.UsedWidth) * 4);
            written->UnlockRect(0);
        }
        if (staging != nullptr) {
            ok = ok && device->UpdateTexture(staging, texture) == D3D_OK;
            staging->Release();
        }
        if (!ok)
            return false;
    }
    return true;
}

void ReferenceLoad(GraphLoadPlan &plan)
{
    IDirect3DDevice9 *device = Nimbal::D3D9Objects.Device;
    for (const Picture &picture : plan.Pictures)
        if (!ReferenceLoadOne(plan, picture, device) && plan.ReferenceError.empty())
            plan.ReferenceError = "the reference could not load " + picture.ArchivePath;
}

// The texels of a piece's used area, row after row, as the texture draws one to one into a
// render target (textures of the default pool cannot be locked). The device's states are put
// back as they were, so the engine's record of them stays true.
Bytes DrawnTexels(IDirect3DDevice9 *device, IDirect3DTexture9 *texture, const Piece &piece)
{
    Bytes out;
    IDirect3DTexture9 *target = nullptr;
    if (texture == nullptr || device->CreateTexture(UINT(piece.TexWidth), UINT(piece.TexHeight), 1,
                                                    D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                    &target, nullptr) != D3D_OK)
        return out;
    IDirect3DSurface9 *surface = nullptr, *savedTarget = nullptr, *savedDepth = nullptr;
    IDirect3DStateBlock9 *saved = nullptr;
    target->GetSurfaceLevel(0, &surface);
    device->CreateStateBlock(D3DSBT_ALL, &saved);
    device->GetRenderTarget(0, &savedTarget);
    device->GetDepthStencilSurface(&savedDepth);
    device->SetRenderTarget(0, surface);
    device->SetDepthStencilSurface(nullptr);
    const D3DVIEWPORT9 viewport = {0, 0, DWORD(piece.TexWidth), DWORD(piece.TexHeight), 0.0f, 1.0f};
    device->SetViewport(&viewport);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    for (const D3DRENDERSTATETYPE off : {D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_ZENABLE,
                                         D3DRS_STENCILENABLE, D3DRS_SCISSORTESTENABLE, D3DRS_FOGENABLE,
                                         D3DRS_LIGHTING, D3DRS_SRGBWRITEENABLE})
        device->SetRenderState(off, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    struct Vertex {
        float X, Y, Z, W, U, V;
    };
    const float w = float(piece.TexWidth), h = float(piece.TexHeight);
    const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                            {w - 0.5f, -0.5f, 0, 1, 1, 0},
                            {-0.5f, h - 0.5f, 0, 1, 0, 1},
                            {w - 0.5f, h - 0.5f, 0, 1, 1, 1}};
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    device->EndScene();
    const Bytes whole = Bench_ReadRenderTarget(device, surface);
    device->SetRenderTarget(0, savedTarget);
    device->SetDepthStencilSurface(savedDepth);
    if (saved != nullptr) {
        saved->Apply();
        saved->Release();
    }
    for (IUnknown *object : {static_cast<IUnknown *>(savedTarget), static_cast<IUnknown *>(savedDepth),
                             static_cast<IUnknown *>(surface), static_cast<IUnknown *>(target)})
        if (object != nullptr)
            object->Release();
    if (whole.size() != size_t(piece.TexWidth) * size_t(piece.TexHeight) * 4)
        return out;
    const size_t row = size_t(piece.UsedWidth) * 4;
    out.resize(row * size_t(piece.UsedHeight));
    for (int y = 0; y < piece.UsedHeight; y++)
        std::memcpy(&out[row * size_t(y)], &whole[size_t(piece.TexWidth) * 4 * size_t(y)], row);
    for (size_t i = 0; i < out.size(); i += 4) {
        if (piece.Format == D3DFMT_X8R8G8B8)
            out[i + 3] = 0xFF;
        // What a texel holds under full transparency is no part of the picture.
        if (out[i + 3] == 0)
            out[i] = out[i + 1] = out[i + 2] = 0;
    }
    return out;
}

std::string ComparePictures(GraphLoadPlan &plan)
{
    if (!plan.EngineError.empty())
        return plan.EngineError;
    if (!plan.ReferenceError.empty())
        return plan.ReferenceError;
    size_t texture = 0;
    for (size_t i = 0; i < plan.Pictures.size(); i++) {
        const Picture &picture = plan.Pictures[i];
        for (size_t p = 0; p < picture.Pieces.size(); p++, texture++) {
            if (i % kSampleEvery != 0)
                continue;
            IDirect3DDevice9 *device = Nimbal::D3D9Objects.Device;
            const Bytes engine = DrawnTexels(device, EngineTexture(plan.Graphs[i], int(p)), picture.Pieces[p]);
            const Bytes reference = DrawnTexels(device, plan.Textures[texture], picture.Pieces[p]);
            if (engine.empty())
                return "the engine's texture of " + picture.ArchivePath + " could not be read";
            const std::string diff = Bench_CompareBytes(picture.ArchivePath.c_str(), engine, reference);
            if (!diff.empty())
                return diff;
        }
    }
    return "";
}

BenchRun PrepareGraphLoad(const BenchScale &scale)
{
    BenchRun run;
    const std::wstring binary = BinaryDir();
    const std::wstring looseRoot = binary + L"\\assets\\gameData\\";
    std::vector<std::wstring> found;
    FindPictures(looseRoot, L"", found);
    if (found.empty()) {
        run.Error = "no pictures under the build's assets\\gameData";
        return run;
    }
    found.resize(std::min(found.size(), scale.Pick(found.size(), 4)));
    // The game's archive settings, made before the engine starts as the game makes them.
    Bench_StopEngine();
    Nimbal::SetUseArchiveAccess(1);
    Nimbal::SetFileFuncTableW(nullptr);
    Nimbal::SetArchiveKeyString(TOLVANE_ARCHIVE_KEY);
    Nimbal::SetArchiveFileExtension("pim");
    const std::string started = Bench_StartEngineD3D9Ex();
    if (!started.empty()) {
        run.Error = started;
        return run;
    }
    Nimbal::SetColorKey(0, 255, 0);
    auto plan = std::make_shared<GraphLoadPlan>();
    std::string gameFolder;
    for (const wchar_t c : binary + L"\\game\\gameData\\")
        gameFolder.push_back(char(c));
    for (const std::wstring &relative : found) {
        Picture picture;
        picture.LoosePath = looseRoot + relative;
        picture.ArchivePath = gameFolder;
        for (const wchar_t c : relative)
            picture.ArchivePath.push_back(char(c));
        plan->Pictures.push_back(std::move(picture));
    }
    // One load untimed: the layout the reference copies into.
    EngineLoad(*plan);
    if (!plan->EngineError.empty()) {
        run.Error = plan->EngineError;
        return run;
    }
    for (size_t i = 0; i < plan->Pictures.size(); i++) {
        const std::string layout = ReadLayout(plan->Graphs[i], plan->Pictures[i]);
        if (!layout.empty()) {
            run.Error = layout + ": " + plan->Pictures[i].ArchivePath;
            return run;
        }
    }
    run.Between = [plan] {
        plan->DeleteGraphs();
        plan->ReleaseTextures();
        return std::string();
    };
    run.Engine = [plan] { EngineLoad(*plan); };
    run.Reference = [plan] { ReferenceLoad(*plan); };
    run.Compare = [plan] {
        // The last call of each side left its graphs or textures: load the other side again.
        if (plan->Graphs.empty())
            EngineLoad(*plan);
        if (plan->Textures.empty())
            ReferenceLoad(*plan);
        std::string result = ComparePictures(*plan);
        plan->DeleteGraphs();
        plan->ReleaseTextures();
        return result;
    };
    return run;
}

const BenchRow GraphLoadRows[] = {
    {"graph-load", 1.5, PrepareGraphLoad},
};

}  // namespace

NM_BENCH_ROWS(GraphLoadRows);

}  // namespace NimbalBench
