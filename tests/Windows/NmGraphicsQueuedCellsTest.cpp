// A picture cut into 4 x 4 cells, queued behind six pictures while the one loader thread allowed
// is held, with cells deleted before the load has run, on the software renderer, Direct3D 9Ex and
// Direct3D 11: every other cell ends its load with its part of the picture, one drawn while the
// load still waits runs it at once, a picture queued between two deletions loads untouched by the
// second, and with every cell deleted nothing of the load stays behind.
#include "NmASyncLoad.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "Nimbal.h"

#include "NmTestFiles.h"
#include "NmTestHangGuard.h"
#include "NmTestHeldLoader.h"
#include "NmTestImages.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kCell = 16, kGrid = 4, kCells = kGrid * kGrid, kSheet = kCell * kGrid;
constexpr int kPictures = 6, kPictureSize = 256;
// Rounds of the hang guard (a tenth of a second each) and of serving the engine (a millisecond's
// sleep each): far beyond what these loads take on a loaded machine, short of the runner's
// time-out.
constexpr int kGuardRounds = 600;
constexpr int kServeRounds = 30000;

// No two pixels of the sheet alike, so that a cell cut from the wrong place shows.
uint32_t SheetPixel(int x, int y)
{
    return 0xFF000000u | uint32_t(40 + x * 3) << 16 | uint32_t(40 + y * 3) << 8 | uint32_t(0x80 + ((x * 7 + y * 13) & 0x3F));
}

uint32_t PictureColor(int picture)
{
    return 0xFF000000u | uint32_t(0x30 + picture * 0x20) << 16 | 0x6000u | uint32_t(0xC0 - picture * 0x10);
}

constexpr uint32_t kLaterColor = 0xFFE0A020u;

void WriteFiles()
{
    std::vector<uint32_t> sheet;
    for (int y = 0; y < kSheet; y++)
        for (int x = 0; x < kSheet; x++)
            sheet.push_back(SheetPixel(x, y));
    NimbalTest::WriteTestFile(L"cells.png", NimbalTest::EncodePng(kSheet, kSheet, sheet));
    for (int p = 0; p < kPictures; p++)
        NimbalTest::WriteTestFile(L"ahead-" + std::to_wstring(p) + L".png",
                                  NimbalTest::EncodePng(kPictureSize, kPictureSize,
                                                        std::vector<uint32_t>(kPictureSize * kPictureSize, PictureColor(p))));
    NimbalTest::WriteTestFile(L"later.png", NimbalTest::EncodePng(32, 32, std::vector<uint32_t>(32 * 32, kLaterColor)));
}

// Serves the engine until no request is queued and none of the handles is loading; false when
// the rounds run out first.
bool ServeUntilLoaded(const std::vector<int> &handles)
{
    auto loading = [&] {
        if (ASyncLoad_GetPendingCount() > 0)
            return true;
        for (int handle : handles)
            if (Handle_IsASyncLoading(handle) == 1)
                return true;
        return false;
    };
    for (int round = 0; round < kServeRounds && loading(); round++) {
        ProcessWindowMessages();
        Sleep(1);
    }
    ProcessWindowMessages();
    return !loading();
}

// Pixels of the frame's width x height area at (x0, y0) that are not expected (x, y) in the bits
// of red, green and blue that `mask` keeps.
int WrongPixels(const std::vector<uint32_t> &frame, int frameWidth, int x0, int y0, int width, int height,
                uint32_t mask, const std::function<uint32_t(int, int)> &expected)
{
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            wrong += ((frame[size_t(y0 + y) * size_t(frameWidth) + size_t(x0 + x)] ^ expected(x, y)) & mask) != 0;
    return wrong;
}

struct ROW
{
    const char *Name;
    std::vector<int> Deleted;  // cells deleted while the load waits, in this order
    int PictureAfter;          // a picture is queued after this many of the deletions; -1 none
    bool DrawWhileQueued;      // cell 1 is drawn while the load still waits
};

std::vector<int> EveryCell()
{
    std::vector<int> cells;
    for (int i = 0; i < kCells; i++)
        cells.push_back(i);
    return cells;
}

// Where a cell, a picture ahead and the later picture are drawn.
int CellX(int cell)
{
    return 8 + cell % kGrid * (kCell + 4);
}
int CellY(int cell)
{
    return 8 + cell / kGrid * (kCell + 4);
}
constexpr int kPictureY = 100, kLaterY = 130;

void RunRow(const NimbalTest::TestRenderer &renderer, const ROW &row)
{
    SCOPED_TRACE(row.Name);
    const int graphsBefore = HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount;
    std::vector<int> pictures, cells(kCells, -1);
    int later = -1;
    {
        NimbalTest::HeldLoader held;
        ASSERT_TRUE(held.Holding()) << "the loader thread never took the holding request";
        SetASyncLoadMode(1);
        for (int p = 0; p < kPictures; p++)
            pictures.push_back(LoadGraphFromFile(("ahead-" + std::to_string(p) + ".png").c_str(), 0));
        EXPECT_EQ(LoadDivGraphFromFile("cells.png", kCells, kGrid, kGrid, kCell, kCell, cells.data(), 0, 0, 0), 0);
        for (size_t i = 0; i < row.Deleted.size(); i++) {
            if (int(i) == row.PictureAfter)
                later = LoadGraphFromFile("later.png", 0);
            EXPECT_EQ(Handle_IsASyncLoading(cells[row.Deleted[i]]), 1) << "the load waits behind the held thread";
            EXPECT_EQ(Handle_Delete(cells[row.Deleted[i]], 0, 0), 0) << "cell " << row.Deleted[i];
        }
        SetASyncLoadMode(0);
        if (row.DrawWhileQueued) {
            NimbalTest::HangGuard guard(std::string(renderer.Name) + ", " + row.Name + ", DrawImage", kGuardRounds);
            EXPECT_EQ(DrawImage(0, 0, cells[1], 0), 0);
        }
    }

    std::vector<int> all = pictures;
    all.insert(all.end(), cells.begin(), cells.end());
    if (later != -1)
        all.push_back(later);
    const bool loaded = ServeUntilLoaded(all);
    EXPECT_TRUE(loaded) << ASyncLoad_GetPendingCount() << " requests still queued";
    std::vector<bool> deleted(kCells, false);
    for (int cell : row.Deleted)
        deleted[size_t(cell)] = true;
    int w = 0, h = 0;
    for (int i = 0; i < kCells; i++) {
        if (deleted[size_t(i)]) {
            EXPECT_EQ(QueryImageSize(cells[i], &w, &h), -1) << "deleted cell " << i;
        } else {
            EXPECT_EQ(Handle_IsASyncLoading(cells[i]), 0) << "cell " << i << " is still loading";
        }
    }
    if (row.PictureAfter >= 0) {
        EXPECT_EQ(Handle_IsASyncLoading(later), 0) << "the later picture is still loading";
    }
    if (!loaded)
        return;  // drawing a handle whose load never ends would wait for ever

    int screenWidth = 0, screenHeight = 0;
    GetMainScreenSize(&screenWidth, &screenHeight);
    SetDrawTarget(-2);
    DrawRectangleFilled(0, 0, screenWidth, screenHeight, MakeScreenColor(0, 0, 0));
    for (int i = 0; i < kCells; i++) {
        if (!deleted[size_t(i)]) {
            EXPECT_EQ(DrawImage(CellX(i), CellY(i), cells[i], 0), 0) << "cell " << i;
        }
    }
    for (int p = 0; p < kPictures; p++)
        EXPECT_EQ(DrawImagePart(8 + p * (kCell + 4), kPictureY, 0, 0, kCell, kCell, pictures[p], 0, 0, 0), 0);
    if (later != -1) {
        EXPECT_EQ(DrawImagePart(8, kLaterY, 0, 0, kCell, kCell, later, 0, 0, 0), 0);
    }
    const std::vector<uint32_t> frame = NimbalTest::PresentAndReadShown();
    ASSERT_EQ(frame.size(), size_t(screenWidth) * size_t(screenHeight));
    // Drawn 1:1 at whole pixels from opaque pictures, every renderer shows them exactly; the
    // software renderer's screen is 16-bit, which keeps the top 5, 6 and 5 bits of red, green
    // and blue.
    const uint32_t mask = GetScreenColorDepth() == 16 ? 0xF8FCF8u : 0xFFFFFFu;
    for (int i = 0; i < kCells; i++) {
        // A deleted cell leaves the cleared screen.
        const bool gone = deleted[size_t(i)];
        const int sx = i % kGrid * kCell, sy = i / kGrid * kCell;
        EXPECT_EQ(WrongPixels(frame, screenWidth, CellX(i), CellY(i), kCell, kCell, mask,
                              [&](int x, int y) { return gone ? 0u : SheetPixel(sx + x, sy + y); }),
                  0)
            << "cell " << i;
    }
    for (int p = 0; p < kPictures; p++)
        EXPECT_EQ(WrongPixels(frame, screenWidth, 8 + p * (kCell + 4), kPictureY, kCell, kCell, mask,
                              [&](int, int) { return PictureColor(p); }),
                  0)
            << "picture " << p;
    if (later != -1) {
        EXPECT_EQ(WrongPixels(frame, screenWidth, 8, kLaterY, kCell, kCell, mask, [](int, int) { return kLaterColor; }),
                  0)
            << "the later picture";
    }

    for (int handle : all)
        Handle_Delete(handle, 0, 0);
    ProcessWindowMessages();
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, graphsBefore) << "graphs of the load left behind";
}

}  // namespace

TEST(GraphicsQueuedCells, DeletingCellsOfAQueuedDivisionLeavesTheOthersLoadingOnEveryRenderer)
{
    WriteFiles();
    const ROW rows[] = {
        {"cell 0 deleted", {0}, -1, false},
        {"cell 15 deleted", {15}, -1, false},
        {"cell 0 deleted, a picture queued, then cell 1 deleted", {0, 1}, 1, false},
        {"every cell deleted", EveryCell(), -1, false},
        {"cell 0 deleted, cell 1 drawn while the load waits", {0}, -1, true},
    };
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalQueuedCellsTest"));
        ASyncLoad_SetActiveThreadCount(1);
        for (const ROW &row : rows)
            RunRow(renderer, row);
        NimbalTest::HangGuard guard(std::string(renderer.Name) + ", ShutdownEngine", kGuardRounds);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
}
