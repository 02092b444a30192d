// The window's tool bar from a bitmap file and its shape from an image file, on a real window
// under the engine.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmBaseImage.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmWindow.h"

using namespace Nimbal;
using NimbalTest::OwnedImage;

namespace {

void StartEngine(const wchar_t *title)
{
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetMainWindowTitleW(title);
    WindowState.ClassName[0] = 0;
    ASSERT_EQ(InitializeEngine(), 0);
}

}  // namespace

TEST(NmWindowMenu, ToolbarFromABitmapFileAndItsRemoval)
{
    StartEngine(L"NmWindowMenuTest tool bar");
    // Four 16 x 16 buttons side by side.
    OwnedImage buttons;
    ASSERT_EQ(AllocBaseImageX8R8G8B8(64, 16, &buttons.Img), 0);
    for (int i = 0; i < 4; ++i)
        PaintBaseImageRect(&buttons.Img, 16 * i, 0, 16, 16, 60 * i, 200 - 40 * i, 90, 255);
    ASSERT_EQ(WriteBaseImageBmp(L"buttons.bmp", &buttons.Img), 0);

    EXPECT_EQ(Window_GetToolbarStripHeight(), 0);
    ASSERT_EQ(CreateToolbarFromBitmap("buttons.bmp", 4, -1), 0);
    EXPECT_GT(Window_GetToolbarStripHeight(), 0);
    EXPECT_EQ(Window_FindToolbarButton(0x500), -1) << "a new tool bar has no buttons yet";
    // A second bitmap replaces the first on the same tool bar.
    HWND toolbar = WindowState.ToolbarWindow;
    ASSERT_EQ(CreateToolbarFromBitmapW(L"buttons.bmp", 4, -1), 0);
    EXPECT_EQ(WindowState.ToolbarWindow, toolbar);
    // The bitmap's width is divided among the buttons: fewer than one is refused.
    EXPECT_EQ(CreateToolbarFromBitmap("buttons.bmp", 0, -1), -1);

    // No path and a negative id remove it.
    ASSERT_EQ(CreateToolbarFromBitmap(nullptr, 4, -1), 0);
    EXPECT_EQ(WindowState.ToolbarExists, 0);
    EXPECT_EQ(Window_GetToolbarStripHeight(), 0);

    EXPECT_EQ(CreateToolbarFromBitmap("missing.bmp", 4, -1), -1);
    EXPECT_EQ(WindowState.ToolbarExists, 0);
    // The image lives in the engine's heap, which ends with the engine.
    FreeBaseImage(&buttons.Img);
    ShutdownEngine();
    EXPECT_NE(NimbalTest::ReadTestFile("Log.txt").find("ツールバーのボタン用のビットマップファイルの読み込みに失敗しました"),
              std::string::npos);
}

TEST(NmWindowMenu, ShapeFromAnImageFile)
{
    StartEngine(L"NmWindowMenuTest shape");
    // Black pixels are transparent: a ring around a hole, with a gap in one row.
    const int w = 12, h = 8;
    OwnedImage picture;
    ASSERT_EQ(AllocBaseImageX8R8G8B8(w, h, &picture.Img), 0);
    PaintBaseImage(&picture.Img, 0, 0, 0, 255);
    PaintBaseImageRect(&picture.Img, 1, 1, 10, 6, 250, 120, 30, 255);
    PaintBaseImageRect(&picture.Img, 4, 3, 4, 2, 0, 0, 0, 255);
    PaintBaseImageRect(&picture.Img, 6, 1, 1, 1, 0, 0, 0, 255);
    ASSERT_EQ(WriteBaseImageBmp(L"shape.bmp", &picture.Img), 0);

    // The same pixels as the 24-bit top-down rows the shape is made from.
    const int pitch = (w * 3 + 3) & ~3;
    std::vector<uint8_t> rows(size_t(pitch) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t argb = picture.Argb(x, y);
            std::memcpy(&rows[size_t(y) * pitch + x * 3], &argb, 3);
        }
    HRGN expected = Window_MakeRegionFromImage(w, h, rows.data(), pitch, 3);

    ASSERT_EQ(SetWindowShapeFromImage("shape.bmp"), 0);
    HRGN applied = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(WindowState.MainWindow, applied), ERROR);
    EXPECT_TRUE(EqualRgn(applied, expected));
    RECT box;
    GetRgnBox(applied, &box);
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.bottom, 7);

    // No path removes it.
    ASSERT_EQ(SetWindowShapeFromImage(nullptr), 0);
    EXPECT_EQ(WindowState.WindowRegion, nullptr);
    EXPECT_EQ(GetWindowRgn(WindowState.MainWindow, applied), ERROR);
    EXPECT_EQ(SetWindowShapeFromImageW(L"missing.png"), -1);
    DeleteObject(applied);
    DeleteObject(expected);
    FreeBaseImage(&picture.Img);
    ShutdownEngine();
}
