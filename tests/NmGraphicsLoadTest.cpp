// Loading images into graphs against a recording renderer: PNG files from disk and from a
// keyed archive, at once and on the loader threads; sheets cut into cells; the colour key;
// the restore of loaded and bitmap-filled graphs after a device loss.
#include "NmASyncLoad.h"
#include "NmArchiveDir.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmThread.h"
#include "Nimbal.h"

#include "NmArchivePackLib.h"
#include "NmRecordingRenderer.h"
#include "NmTestFiles.h"
#include "NmTestHeldLoader.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;

namespace {

uint32_t SheetPixel(int x, int y)
{
    return 0xFF000000u | uint32_t(x * 3 + 1) << 16 | uint32_t(y * 5 + 2) << 8 | uint32_t((x ^ y) + 3);
}

std::vector<uint32_t> SheetPixels(int width, int height)
{
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[size_t(y) * size_t(width) + size_t(x)] = SheetPixel(x, y);
    return pixels;
}

// The image loads that reach the loader chain: a first loader that counts and declines.
int LoaderCalls = 0;
int CountingLoader(IMAGE_STREAM *, BASEIMG *)
{
    LoaderCalls++;
    return -1;
}

GRAPH_DATA *Data(int handle)
{
    return Graphics_Image_LookupGraph(handle, 0);
}

class LoadTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ASyncLoad_Setup(Thread_GetSelfId()), 0);
        ASSERT_EQ(ASyncLoad_StartThreads(4), 0);
        File_Initialize();
        BaseImage_Initialize();
        SetUseArchiveAccess(1);
        SetFileFuncTableW(nullptr);
        SetArchiveFileExtension("pim");
        SetArchiveKeyString("sheetkey");
        const std::vector<uint8_t> sheet = NimbalTest::EncodePng(64, 40, SheetPixels(64, 40));
        NimbalTest::WriteTestFile(L"sheet.png", sheet);
        // The same sheet inside a keyed archive that stands in for the folder "packed".
        ArchivePackNode image{"image", true, {}, 0, 0, 0, 0, {}};
        image.Children.push_back({"sheet.png", false, sheet, 0, 0, 0, 0, {}});
        ArchivePackNode root;
        root.IsDirectory = true;
        root.Children.push_back(image);
        ArchivePackOptions options;
        options.KeyString = "sheetkey";
        std::vector<uint8_t> archive;
        ASSERT_TRUE(ArchivePack_Build(root, options, archive, nullptr));
        NimbalTest::WriteTestFile(L"packed.pim", archive);
        // The archive layer keeps an archive open once read: open it here, before any test
        // counts its blocks.
        void *stream = File_Stream_Open(L"packed\\image\\sheet.png", 0, 1, 0);
        ASSERT_NE(stream, nullptr);
        File_Stream_Close(stream);
    }

    static void TearDownTestSuite()
    {
        SetArchiveKeyString(nullptr);
        EXPECT_EQ(ASyncLoad_StopThreads(), 0);
        EXPECT_EQ(ASyncLoad_Shutdown(), 0);
        BaseImage_Terminate();
    }

    void SetUp() override
    {
        blocksBefore_ = Memory_GetBlockCount();
        savedSettings_ = GraphCreateSettings;
        renderer_ = std::make_unique<RecordingRenderer>();
        renderer_->SetTextureCaps(4096, 0, 0, 0);
        ASSERT_EQ(Graphics_StartUp(), 0);
        // These tests count graphs and renderer calls: the default font's cache is not theirs.
        Font_Shutdown();
        renderer_->ClearCalls();
    }

    void TearDown() override
    {
        SetASyncLoadMode(0);
        while (ASyncLoad_GetPendingCount() > 0) {
            ASyncLoad_ServeMainThreadCalls();
            Thread_SleepMs(1);
        }
        Handle_ProcessDeferredDeletes(1);
        EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, 0) << "graphs left behind";
        Graphics_ShutDown();
        EXPECT_EQ(renderer_->LiveTextureSets(), 0);
        renderer_.reset();
        GraphCreateSettings = savedSettings_;
        BaseImageState.ExtraLoaderCount = 0;
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }

    // Every pixel of a cell against the sheet; the count of those that differ.
    int WrongPixels(int cell, int originX, int originY, int width, int height, bool mirrored = false)
    {
        int wrong = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const int sx = mirrored ? 63 - (originX + x) : originX + x;
                if (renderer_->GraphPixel(cell, x, y) != SheetPixel(sx, originY + y))
                    wrong++;
            }
        return wrong;
    }

    // A lost device: empty textures, then the restore; returns the image reads it took.
    int RestoreAfterALostDevice()
    {
        renderer_->ClearTextures();
        BaseImageState.ExtraLoaders[0] = CountingLoader;
        BaseImageState.ExtraLoaderCount = 1;
        LoaderCalls = 0;
        EXPECT_EQ(Graphics_Image_DeleteDeviceLostGraphs(), 0);
        EXPECT_EQ(RunGraphRestore(), 0);
        return LoaderCalls;
    }

    void DeleteAll(const std::vector<int> &handles)
    {
        for (int handle : handles)
            Handle_Delete(handle, 0, 0);
    }

    std::unique_ptr<RecordingRenderer> renderer_;
    int blocksBefore_ = 0;
    GRAPH_CREATE_SETTINGS savedSettings_;
};

}  // namespace

TEST_F(LoadTest, APngFileBecomesAGraphAndAMissingFileIsLogged)
{
    const int graph = LoadGraphFromFile("sheet.png", 0);
    ASSERT_NE(graph, -1);
    int w = 0, h = 0;
    EXPECT_EQ(QueryImageSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 40);
    EXPECT_EQ(WrongPixels(graph, 0, 0, 64, 40), 0);
    ASSERT_NE(Data(graph)->RestoreSource, nullptr);
    const std::wstring kept = Data(graph)->RestoreSource->FileName;
    EXPECT_EQ(kept.substr(kept.size() - 10), L"\\sheet.png");
    EXPECT_EQ(kept[1], L':');
    Handle_Delete(graph, 0, 0);

    Log_SetupFile();
    EXPECT_EQ(LoadGraphFromFile("nothere.png", 0), -1);
    const std::string log = NimbalTest::ReadTestFile("Log.txt");
    const size_t at = log.find("\\nothere.png");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find(":\\"), std::string::npos);   // the full path
    EXPECT_EQ(log.compare(at + 12, 19, " がありません"), 0);
}

TEST_F(LoadTest, FortyCellsShareOneSetAndOneSourceAndRestoreFromOneRead)
{
    int cells[40];
    ASSERT_EQ(LoadDivGraphFromFile("sheet.png", 40, 8, 5, 8, 8, cells, 0, 0, 0), 0);
    const GRAPH_TEXSET *set = Data(cells[0])->TexSet;
    const GRAPH_RESTORE_SOURCE *source = Data(cells[0])->RestoreSource;
    ASSERT_NE(source, nullptr);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(Data(cells[i])->TexSet, set);
        EXPECT_EQ(Data(cells[i])->RestoreSource, source);
        EXPECT_EQ(WrongPixels(cells[i], i % 8 * 8, i / 8 * 8, 8, 8), 0) << i;
    }
    EXPECT_EQ(set->RefCount, 40);   // the hidden parent is gone
    EXPECT_EQ(source->RefCount, 40);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, 40);

    // A lost device: one read of the file refills every cell.
    EXPECT_EQ(RestoreAfterALostDevice(), 1);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(WrongPixels(cells[i], i % 8 * 8, i / 8 * 8, 8, 8), 0) << i;
    DeleteAll(std::vector<int>(cells, cells + 40));
}

TEST_F(LoadTest, CellsDeletedWhileTheirLoadWaitsLeaveTheOthersOneSourceToRestoreFrom)
{
    int cells[40];
    ASyncLoad_SetActiveThreadCount(1);
    {
        NimbalTest::HeldLoader held;
        ASSERT_TRUE(held.Holding());
        SetASyncLoadMode(1);
        ASSERT_EQ(LoadDivGraphFromFile("sheet.png", 40, 8, 5, 8, 8, cells, 0, 0, 0), 0);
        SetASyncLoadMode(0);
        // The first cell, which would keep the sheet's restore source, and one more.
        EXPECT_EQ(Handle_Delete(cells[0], 0, 0), 0);
        EXPECT_EQ(Handle_Delete(cells[9], 0, 0), 0);
    }
    ASyncLoad_SetActiveThreadCount(3);
    // Bounded: a cell whose load never ends would hold every lookup of it for ever.
    for (int round = 0; round < 30000 && Handle_IsASyncLoading(cells[1]) == 1; round++) {
        ASyncLoad_ServeMainThreadCalls();
        Thread_SleepMs(1);
    }
    ASSERT_EQ(Handle_IsASyncLoading(cells[1]), 0) << "the load of the cells left never ended";
    const GRAPH_RESTORE_SOURCE *source = Data(cells[1])->RestoreSource;
    ASSERT_NE(source, nullptr);
    std::vector<int> left;
    for (int i = 0; i < 40; i++) {
        if (i == 0 || i == 9) {
            EXPECT_EQ(Data(cells[i]), nullptr) << i;
            continue;
        }
        left.push_back(cells[i]);
        ASSERT_NE(Data(cells[i]), nullptr) << i;
        EXPECT_EQ(Data(cells[i])->RestoreSource, source) << i;
        EXPECT_EQ(WrongPixels(cells[i], i % 8 * 8, i / 8 * 8, 8, 8), 0) << i;
    }
    EXPECT_EQ(source->RefCount, 38);

    // A lost device: one read of the file refills every cell left.
    EXPECT_EQ(RestoreAfterALostDevice(), 1);
    for (int i = 1; i < 40; i++) {
        if (i != 9) {
            EXPECT_EQ(WrongPixels(cells[i], i % 8 * 8, i / 8 * 8, 8, 8), 0) << i;
        }
    }
    DeleteAll(left);
}

TEST_F(LoadTest, CellGridErrorsAndMirroredCells)
{
    int cells[4] = {};
    EXPECT_EQ(LoadDivGraphFromFile("sheet.png", 0, 2, 2, 8, 8, cells, 0, 0, 0), -1);
    // More cells than the grid holds: refused, and graphs made before are left alone.
    const int earlier = LoadGraphFromFile("sheet.png", 0);
    cells[0] = earlier;
    EXPECT_EQ(LoadDivGraphFromFile("sheet.png", 5, 2, 2, 8, 8, cells, 0, 0, 0), -1);
    EXPECT_NE(Data(earlier), nullptr);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, 1);

    // A grid wider than the picture.
    Log_SetupFile();
    EXPECT_EQ(LoadDivGraphFromFile("sheet.png", 4, 4, 1, 20, 8, cells, 0, 0, 0), -1);
    EXPECT_NE(NimbalTest::ReadTestFile("Log.txt").find("分割後の総サイズが分割元の画像よりも大きい"), std::string::npos);
    EXPECT_EQ(cells[0], -1);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, 1);
    GraphCreateSettings.NoCellSizeCheck = 1;
    ASSERT_EQ(LoadDivGraphFromFile("sheet.png", 4, 4, 1, 20, 8, cells, 0, 0, 0), 0);
    EXPECT_EQ(Data(cells[3])->Width, 4);   // cut at the picture's edge
    DeleteAll({cells[0], cells[1], cells[2], cells[3]});
    GraphCreateSettings.NoCellSizeCheck = 0;

    // Mirrored: the picture is mirrored and the cells counted from its right.
    ASSERT_EQ(LoadDivGraphFromFileEx("sheet.png", 2, 2, 1, 32, 8, cells, 1, 1, 0, 0), 0);
    EXPECT_EQ(renderer_->GraphPixel(cells[0], 0, 0), SheetPixel(31, 0));
    EXPECT_EQ(renderer_->GraphPixel(cells[0], 31, 0), SheetPixel(0, 0));
    EXPECT_EQ(renderer_->GraphPixel(cells[1], 0, 0), SheetPixel(63, 0));
    DeleteAll({cells[0], cells[1], earlier});
}

TEST_F(LoadTest, QueuedLoadsGiveTheSamePixels)
{
    SetASyncLoadMode(1);
    const int graph = LoadGraphFromFile("sheet.png", 0);
    ASSERT_NE(graph, -1);
    int cells[40];
    ASSERT_EQ(LoadDivGraphFromFile("sheet.png", 40, 8, 5, 8, 8, cells, 0, 0, 0), 0);
    const int missing = LoadGraphFromFile("nothere.png", 0);
    ASSERT_NE(missing, -1);   // the failure shows when the load has run
    SetASyncLoadMode(0);

    int w = 0, h = 0;
    EXPECT_EQ(QueryImageSize(graph, &w, &h), 0);   // completes the load
    EXPECT_EQ(w, 64);
    EXPECT_EQ(WrongPixels(graph, 0, 0, 64, 40), 0);
    for (int i = 0; i < 40; i++) {
        ASSERT_NE(Data(cells[i]), nullptr) << i;
        EXPECT_EQ(WrongPixels(cells[i], i % 8 * 8, i / 8 * 8, 8, 8), 0) << i;
    }
    EXPECT_EQ(QueryImageSize(missing, &w, &h), -1);
    // The hidden parent goes with the deferred deletions of the message service.
    Handle_ProcessDeferredDeletes(1);
    EXPECT_EQ(Data(cells[0])->TexSet->RefCount, 40);
    DeleteAll(std::vector<int>(cells, cells + 40));
    Handle_Delete(graph, 0, 0);
}

// A loader that holds a load until the test lets it go on, then declines.
std::atomic<bool> LoadMayGoOn{true};
int HoldingLoader(IMAGE_STREAM *, BASEIMG *)
{
    while (!LoadMayGoOn)
        Thread_SleepMs(1);
    return -1;
}

// Whether the graph could still be found by the program at the moment its load ended.
int FoundAsItsLoadEnded = -1;
void NoteWhetherFound(int handle, void *)
{
    FoundAsItsLoadEnded = Graphics_Image_LookupGraph(handle, 1) != nullptr ? 1 : 0;
}

TEST_F(LoadTest, AFailedQueuedLoadIsGoneByTheTimeItsLoadEnds)
{
    NimbalTest::WriteTestFile(L"broken.png", std::vector<uint8_t>(64, 0x5A));   // no loader takes it
    BaseImageState.ExtraLoaders[0] = HoldingLoader;
    BaseImageState.ExtraLoaderCount = 1;
    LoadMayGoOn = false;
    SetASyncLoadMode(1);
    const int graph = LoadGraphFromFile("broken.png", 0);
    SetASyncLoadMode(0);
    ASSERT_NE(graph, -1);
    Handle_GetHeader(graph)->DoneCallback = NoteWhetherFound;
    FoundAsItsLoadEnded = -1;
    LoadMayGoOn = true;
    EXPECT_EQ(Data(graph), nullptr);   // waits for the load
    EXPECT_EQ(FoundAsItsLoadEnded, 0) << "a failed graph of size 0 was there for a moment";
}

TEST_F(LoadTest, ASubGraphFailingOnALoaderThreadIsLeftToTheDeferredDeletions)
{
    const int before = HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount;
    // No source: the sub-graph cannot be made. Deleting it there would release device objects
    // off the main thread.
    EXPECT_EQ(Graphics_Image_NewSubGraph(0, 0, 0.0f, 0, 0.0f, 4, 4.0f, 4, 4.0f, -1, 1), -1);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, before + 1);
    Handle_ProcessDeferredDeletes(1);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, before);
}

TEST_F(LoadTest, SheetsInAKeyedArchiveLoadThroughTheirFolderPath)
{
    std::vector<uint32_t> now, queued;
    for (int mode : {0, 1}) {
        SetASyncLoadMode(mode);
        int cells[40];
        ASSERT_EQ(LoadDivGraphFromFile("packed\\image\\sheet.png", 40, 8, 5, 8, 8, cells, 0, 0, 0), 0) << mode;
        SetASyncLoadMode(0);
        std::vector<uint32_t> &pixels = mode ? queued : now;
        for (int i = 0; i < 40; i++)
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    pixels.push_back(renderer_->GraphPixel(cells[i], x, y));
        for (int i = 0; i < 40; i++)
            EXPECT_EQ(WrongPixels(cells[i], i % 8 * 8, i / 8 * 8, 8, 8), 0) << mode << " " << i;
        DeleteAll(std::vector<int>(cells, cells + 40));
    }
    EXPECT_EQ(now, queued);
    EXPECT_EQ(now.size(), 40u * 64u);
}

TEST_F(LoadTest, ColourKeyAndItsTurnToAlpha)
{
    EXPECT_EQ(SetColorKey(0x1FF, 0x10, 0x120), 0);
    int r = 0, g = 0, b = 0;
    EXPECT_EQ(GetColorKey(&r, &g, &b), 0);
    EXPECT_EQ(r, 0xFF);
    EXPECT_EQ(g, 0x10);
    EXPECT_EQ(b, 0x20);
    EXPECT_EQ(GraphCreateSettings.TransColor, 0xFF1020u);
    EXPECT_EQ(BaseImageState.TransparentColor, 0xFF1020u);
    const int depth = GraphicsScreenState.ColorBits;
    GraphicsScreenState.ColorBits = 8;
    EXPECT_EQ(SetColorKey(1, 2, 3), 0);
    EXPECT_EQ(GetColorKey(&r, &g, &b), -1);
    GraphicsScreenState.ColorBits = depth;
    EXPECT_EQ(GraphCreateSettings.TransColor, 0xFF1020u);

    // Key pixels become transparent and take the colour of their last non-key neighbour in
    // reading order: below before right before left before above.
    SetColorKey(0xFF, 0, 0xFF);
    GraphCreateSettings.ColorKeyToAlpha = 1;
    const uint32_t key = 0xFFFF00FF;
    const uint32_t pixels[9] = {key,        0xFF000001, 0xFF000002,   // row 0
                                0xFF000010, key,        0xFF000012,   // row 1
                                0xFF000020, 0xFF000021, 0xFF000022};  // row 2
    BASEIMG image = {};
    ASSERT_EQ(AllocBaseImageA8R8G8B8(3, 3, &image), 0);
    for (int i = 0; i < 9; i++)
        reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.Pixels) + (i / 3) * image.Pitch)[i % 3] = pixels[i];
    const int graph = Graphics_Image_NewGraphFromBaseImage(&image, nullptr, 1, 0);
    ASSERT_NE(graph, -1);
    EXPECT_EQ(renderer_->GraphPixel(graph, 0, 0), 0x00000010u);   // from below
    EXPECT_EQ(renderer_->GraphPixel(graph, 1, 1), 0x00000021u);
    EXPECT_EQ(renderer_->GraphPixel(graph, 2, 1), 0xFF000012u);
    FreeBaseImage(&image);
    Handle_Delete(graph, 0, 0);
}

TEST_F(LoadTest, ABitmapFilledGraphKeepsACopyToRestoreFrom)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 12;
    info.bmiHeader.biHeight = -10;   // top-down, as images are
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    for (int i = 0; i < 120; i++)
        static_cast<uint32_t *>(bits)[i] = SheetPixel(i % 12, i / 12) & 0xFFFFFF;

    GRAPH_CREATE_PARAM p;
    Graphics_Image_InitCreateParams(&p, 32, 0, 0);
    const int graph = Graphics_Image_CreateBlankGraph(&p, 12, 10, 0, 0, 0, 0, 0);
    COLORFORMAT format;
    InitColorFormatX8R8G8B8(&format);
    ASSERT_EQ(CopyBitmapOrImageToGraph(&format, bitmap, nullptr, 1, nullptr, nullptr, 0, 0, graph), 0);
    EXPECT_EQ(WrongPixels(graph, 0, 0, 12, 10), 0);
    ASSERT_NE(Data(graph)->RestoreSource, nullptr);
    ASSERT_NE(Data(graph)->RestoreSource->Image, nullptr);
    EXPECT_NE(Data(graph)->RestoreSource->Image->Pixels, bits);

    // The bitmap changes and goes; the graph comes back as it was filled.
    for (int i = 0; i < 120; i++)
        static_cast<uint32_t *>(bits)[i] = 0;
    DeleteObject(bitmap);
    renderer_->ClearTextures();
    EXPECT_EQ(RunGraphRestore(), 0);
    EXPECT_EQ(WrongPixels(graph, 0, 0, 12, 10), 0);
    Handle_Delete(graph, 0, 0);
}
