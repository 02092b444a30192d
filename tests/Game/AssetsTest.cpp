// The load lists of pictures and sounds, their paths, cell layouts and volumes, and the music
// switch.
#include "GameFixture.h"

#include "Assets.h"
#include "GameState.h"

#include <set>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

// Each test starts after the base fixture's set-up followed by LoadImages and then LoadSounds, so
// the recorded fake calls already hold every load in the order it was made.
class AssetsTest : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        // The first test expects the very first recorded call to be SetColorKey with green, so
        // LoadImages must stay ahead of LoadSounds here.
        LoadImages();
        LoadSounds();
    }
};

TEST_F(AssetsTest, EveryPictureComesFromTheArchiveFolderWithGreenTransparent)
{
    // The archive folder is joined with a backslash while the given forward slashes are kept; the
    // prefix checked below depends on exactly this mixed form.
    EXPECT_EQ(MakeAssetPath("image/gamemain/nuts/nuts.png"), "gameData\\image/gamemain/nuts/nuts.png");
    EXPECT_EQ(Fake.Calls[0].Name, "SetColorKey");
    EXPECT_EQ(Fake.Calls[0].Args, (std::vector<double>{0, 255, 0}));
    std::set<std::string> paths;
    for (const Call &c : Fake.Calls) {
        if (c.Name != "LoadGraphFromFile" && c.Name != "LoadDivGraphFromFile")
            continue;
        // rfind with start 0 can only match at position 0, so this is a starts-with test on the
        // loaded path.
        EXPECT_EQ(c.Text.rfind("gameData\\image/", 0), 0u) << c.Text;
        // insert returns false as its second member for a path already in the set, so a picture
        // loaded twice fails with its path.
        EXPECT_TRUE(paths.insert(c.Text).second) << "loaded twice: " << c.Text;
    }
    // Distinct paths equal to the list's 126 entries means each listed picture, whole or cell
    // sheet, is loaded exactly once.
    EXPECT_EQ(paths.size(), 126u);
    EXPECT_EQ(PictureList().size(), 126u);
}

TEST_F(AssetsTest, CellSheetsHaveTheirLayouts)
{
    struct Layout {
        const char *path;
        std::vector<double> args;  // total, across, down, cell width, cell height
    } layouts[] = {
        {"gamemain/nuts/ice.png", {4, 4, 1, 46, 40}},          {"gamemain/nuts/iceNuts.png", {4, 4, 1, 46, 40}},
        {"gamemain/nuts/nutsLight.png", {1, 1, 1, 68, 54}},    {"gamemain/pim/pim_L.png", {8, 4, 2, 46, 40}},
        {"gamemain/pim/pim_R.png", {8, 4, 2, 46, 40}},         {"gamemain/pim/pim_Front.png", {4, 1, 4, 46, 40}},
        {"gamemain/gameover/icePim.png", {4, 4, 1, 46, 40}},   {"gamemain/gameover/iceHeart.png", {4, 4, 1, 46, 40}},
        {"gamemain/character/pimuko.png", {4, 4, 1, 200, 260}}, {"ending/101.png", {4, 4, 1, 640, 480}},
        {"ending/110.png", {4, 4, 1, 640, 480}},               {"gamemain/system/numFont.png", {11, 1, 11, 32, 32}},
        {"gamemain/system/fukidashi01.png", {1, 1, 1, 126, 78}}, {"gamemain/system/fukidashi02.png", {1, 1, 1, 126, 78}},
        {"gamemain/system/combo.png", {1, 1, 1, 126, 78}},     {"gamemain/gamestart/font.png", {1, 1, 1, 978, 145}},
        {"gamemain/system/year.png", {4, 1, 4, 160, 70}},      {"gamemain/system/month.png", {12, 1, 12, 100, 64}},
        {"gamemain/system/season.png", {4, 1, 4, 80, 64}},
    };
    const auto sheets = Fake.CallsNamed("LoadDivGraphFromFile");
    // With equal counts, distinct layout paths and every layout found, the sheet loads are exactly
    // these 19 files and no others.
    ASSERT_EQ(sheets.size(), std::size(layouts));
    for (const Layout &l : layouts) {
        bool found = false;
        for (const Call &c : sheets) {
            if (c.Text == std::string("gameData\\image/") + l.path) {
                EXPECT_EQ(c.Args, l.args) << l.path;
                found = true;
            }
        }
        EXPECT_TRUE(found) << l.path;
    }
}

TEST_F(AssetsTest, SoundsLoadWithThreeBuffersAtTheirVolumes)
{
    std::vector<std::pair<std::string, double>> volumes;
    const std::vector<Call> calls = Fake.Calls;
    // Stopping at size minus one keeps calls[i + 1] in range; a sound load recorded as the very
    // last call is not examined.
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        if (calls[i].Name != "LoadSoundFile")
            continue;
        EXPECT_EQ(calls[i].Args, (std::vector<double>{3, -1}));
        // The volume must be set by the call right after each load, and its first argument is
        // taken as that sound's volume.
        ASSERT_EQ(calls[i + 1].Name, "ChangeSoundHandleVolume");
        // For example "gameData\\sound/bgm/play01.mp3" is kept as "bgm/play01.mp3" with the volume
        // of the following call.
        volumes.emplace_back(calls[i].Text.substr(std::string("gameData\\sound/").size()), calls[i + 1].Args[0]);
    }
    ASSERT_EQ(volumes.size(), 31u);
    const std::pair<std::string, double> expected[] = {
        {"02.mp3", 91},          {"openig.wav", 136},          {"bgm/play02.mp3", 136},   {"bgm/play01.mp3", 113},
        {"bgm/trueend01.mp3", 122}, {"bgm/trueend02.mp3", 183}, {"bgm/gameover.mp3", 127}, {"bgm/ZOQ-EndTimes.mp3", 205},
    };
    for (const auto &e : expected)
        EXPECT_NE(std::find(volumes.begin(), volumes.end(), e), volumes.end()) << e.first;
    // Only membership is checked above; index 8 pins where the combo series starts in load order.
    EXPECT_EQ(volumes[8].first, "bosu08UP1.wav") << "the combo series after its first sound";

    // Record volumes are checked apart from load volumes: play01 loads at 113, but its record
    // holds 94.
    const BgmRecord *records[] = {&g_Music.Play02, &g_Music.Play01, &g_Music.GreenSky, &g_Music.Xmas,
                                  &g_Music.Bird,   &g_Music.BadEnd, &g_Music.TrueEnd01, &g_Music.TrueEnd02,
                                  &g_Music.GameOver, &g_Music.EndTimes};
    const int recordVolumes[] = {114, 94, 114, 94, 76, 76, 102, 153, 106, 171};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(records[i]->Volume, recordVolumes[i]) << i;
}

TEST_F(AssetsTest, SwitchingMusicStopsTheCurrentTrackAndLoopsTheNewOneAtItsVolume)
{
    // Clearing drops the load calls, so the indices below count from the first switch.
    Fake.ClearCalls();
    SwitchBgm(&g_Music.Bird);
    SwitchBgm(&g_Music.EndTimes);
    // The first switch records no stop; the second stops Bird before setting the volume of
    // EndTimes and playing it.
    EXPECT_EQ(Fake.CallNames(), (std::vector<std::string>{"ChangeSoundHandleVolume", "PlaySoundHandle",
                                                          "StopSoundHandle", "ChangeSoundHandleVolume",
                                                          "PlaySoundHandle"}));
    EXPECT_EQ(Fake.Calls[2].Text, "sound/bgm/bird_01.mp3");
    EXPECT_EQ(Fake.Calls[2].Args[0], 0);
    // 171 is the volume in the EndTimes record, the last entry of the table above.
    EXPECT_EQ(Fake.Calls[3].Args[0], 171);
    EXPECT_EQ(Fake.Calls[4].Args, (std::vector<double>{3, 1}));
    EXPECT_EQ(g_CurrentBgm, &g_Music.EndTimes);
}

}  // namespace
