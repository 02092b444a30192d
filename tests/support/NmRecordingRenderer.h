// A renderer for tests: it records every call of the renderer interface and keeps the
// texels of the graph textures it is asked to make, so a test can watch what the graphics
// front end sends to a device without one.
//
//     NimbalTest::RecordingRenderer renderer;      // now the Direct3D 9 side, hardware in use
//     ... LoadGraphFromFile(...) ...
//     EXPECT_EQ(renderer.Count("Graphics_Backend_CreateGraphTextures"), 1);
//     EXPECT_EQ(renderer.GraphPixel(handle, 3, 4), 0xFF00FF00u);
//
// While it lives it is the table of kind 1, ActiveGraphicsBackend is 1 and GraphicsScreenState says
// the hardware is in use; kind 2 has a table without a start phase, so that a start-up comes to
// it; its destructor puts all of that back. One at a time.
#pragma once

#include "NmGraphics.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace NimbalTest {

class RecordingRenderer
{
public:
    RecordingRenderer();
    ~RecordingRenderer();
    RecordingRenderer(const RecordingRenderer &) = delete;
    RecordingRenderer &operator=(const RecordingRenderer &) = delete;

    // Every call, oldest first, as "Stem(arg, arg)": stems without the _Win suffix, integers in
    // decimal, colours in hex, graphs by handle ("graph 0x04000000"), lights by kind ("light 3"),
    // model meshes by their index in the model ("mesh 2"),
    // other pointers as "ptr" or "null", rectangles as "(left,top,right,bottom)".
    const std::vector<std::string> &Calls() const { return calls_; }
    // The argument lists of the calls of one operation, oldest first.
    std::vector<std::string> CallsOf(const std::string &stem) const;
    int Count(const std::string &stem) const;
    void ClearCalls() { calls_.clear(); }

    // What an operation answers from now on (0 unless set). Void operations ignore it.
    void SetResult(const std::string &stem, int result) { results_[stem] = result; }
    int ResultOf(const std::string &stem) const;

    // Texture capabilities the graph set-up reads (GraphicsScreenState), put back afterwards.
    void SetTextureCaps(int maxSize, int pow2Required, int nonPow2Conditional, int squareOnly);

    // The table itself, to install it as another kind as well.
    const Nimbal::GRAPHICS_BACKEND_TABLE *Table() const { return &table_; }

    // Texels of one texture piece, 0xAARRGGBB row by row, TexWidth x TexHeight; made by
    // CreateGraphTextures (zero) and filled by the blit and fill operations.
    std::vector<uint32_t> &Texels(const Nimbal::GRAPH_TEXSET *set, int piece);
    // A pixel of a graph, read through its draw pieces after its pending load completed;
    // 0xDEADBEEF outside every piece and for a handle that is no graph.
    uint32_t GraphPixel(int graph, int x, int y);
    // Texture sets whose textures exist now.
    int LiveTextureSets() const;
    // Empties every texture, as a lost device's re-created textures are.
    void ClearTextures();

    // The Direct3D 9 batch colour the blend and tint dispatchers write.
    uint32_t DrawColor = 0xFFFFFFFF;

    static RecordingRenderer *Current;

    // Used by the recording entries.
    void Record(const std::string &stem, const std::string &args) { calls_.push_back(stem + "(" + args + ")"); }

private:
    struct TEXTURE
    {
        std::vector<uint32_t> Texels;
        int Width = 0, Height = 0;
    };
    friend struct RecorderAccess;

    Nimbal::GRAPHICS_BACKEND_TABLE table_ = {};
    const Nimbal::GRAPHICS_BACKEND_TABLE *previousTable_ = nullptr, *previousDirect3D11_ = nullptr;
    int32_t previousKind_ = 0;
    Nimbal::GRAPHICS_SCREEN_STATE previousScreen_;
    std::vector<std::string> calls_;
    std::map<std::string, int> results_;
    // One entry per texture piece record (keyed by the record's address in its texture set).
    std::map<const void *, TEXTURE> textures_;
    std::map<const Nimbal::GRAPH_TEXSET *, int> sets_;
};

}  // namespace NimbalTest
