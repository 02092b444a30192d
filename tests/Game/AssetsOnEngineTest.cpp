// The game's own start-up on the real engine loads every picture and sound of the generated
// archive: valid handles, each picture and cell at the size the data gives, each sound not empty.
#include "Assets.h"
#include "EngineSeamNimbal.h"
#include "GameDriver.h"
#include "GameMain.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

// The width and height in a PNG file's header, or (0, 0).
std::pair<int, int> PngSize(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char *>(head), sizeof head);
    if (!in)
        return {0, 0};
    auto big = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
    return {big(16), big(20)};
}

// Starts the game with a window and checks what it loaded just before the engine ends.
class CLoadCheck : public CNimbalSeam {
public:
    int Checked = 0;
    int CheckedSounds = 0;
    int AskQuestion(const wchar_t *, const wchar_t *) override { return AnswerNo; }
    int ProcessWindowMessages() override { return -1; }
    int ShutdownEngine() override
    {
        const std::wstring assets = BinaryDir() + L"\\assets\\gameData\\";
        for (const PictureEntry &e : PictureList()) {
            std::wstring file(e.Path.begin(), e.Path.end());
            for (auto &c : file)
                c = c == L'/' ? L'\\' : c;
            const std::pair<int, int> whole = PngSize(assets + file);
            const int cells = e.Total == 0 ? 1 : e.Total;
            for (int i = 0; i < cells; ++i) {
                int width = 0, height = 0;
                EXPECT_NE(e.Handles[i], -1) << e.Path << " #" << i;
                EXPECT_EQ(Nimbal::QueryImageSize(e.Handles[i], &width, &height), 0) << e.Path;
                const std::pair<int, int> expected = e.Total == 0 ? whole : std::make_pair(e.CellWidth, e.CellHeight);
                EXPECT_EQ(std::make_pair(width, height), expected) << e.Path << " #" << i;
            }
            if (e.Total != 0) {
                EXPECT_EQ(whole, std::make_pair(e.CellWidth * e.Across, e.CellHeight * e.Down)) << e.Path;
            }
            ++Checked;
        }
        // The sound tables hold nothing but handles.
        std::vector<int> sounds(reinterpret_cast<const int *>(&g_Sounds),
                                reinterpret_cast<const int *>(&g_Sounds + 1));
        for (const BgmRecord *record = reinterpret_cast<const BgmRecord *>(&g_Music);
             record != reinterpret_cast<const BgmRecord *>(&g_Music + 1); ++record)
            sounds.push_back(record->Handle);
        for (size_t i = 0; i < sounds.size(); ++i) {
            EXPECT_NE(sounds[i], -1) << "sound #" << i;
            EXPECT_GT(Nimbal::GetSoundHandleTotalTime(sounds[i]), 0) << "sound #" << i;
            ++CheckedSounds;
        }
        return CNimbalSeam::ShutdownEngine();
    }
};

TEST(AssetsOnEngine, EveryPictureAndSoundLoadsFromTheArchive)
{
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    CopyGameData(here);
    CLoadCheck seam;
    g_Engine = &seam;
    EXPECT_EQ(RunGame(), 0);
    g_Engine = nullptr;
    EXPECT_EQ(seam.Checked, 126);
    EXPECT_EQ(seam.CheckedSounds, int(sizeof g_Sounds / sizeof(int) + sizeof g_Music / sizeof(BgmRecord)));
}

}  // namespace
