// The scenes around play: title menu and game start, start slide, story, the three endings
// and the staff roll, the sequences after a top-out, and the "PRESS Z KEY" prompt.
#include "GameFixture.h"

#include "Assets.h"
#include "GameState.h"
#include "NmTestFiles.h"
#include "Scenes.h"

#include <windows.h>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

// Binds the move keys to the codes 200 and 208, so the tests can hold them by those codes.
class ScenesTest : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        g_KeyTable[KeyMoveUp] = 200;
        g_KeyTable[KeyMoveDown] = 208;
    }
    // Counts the PlaySoundHandle calls made with that exact sound path.
    int SoundsPlayed(const std::string &name) const
    {
        int count = 0;
        for (const Call &c : Fake.CallsNamed("PlaySoundHandle"))
            count += c.Text == name;
        return count;
    }
    // The pictures drawn with DrawImage, by file name (and cell).
    std::vector<std::string> Pictures() const
    {
        std::vector<std::string> out;
        for (const Call &c : Fake.CallsNamed("DrawImage"))
            out.push_back(c.Text.substr(c.Text.rfind('/') + 1));
        return out;
    }
    // Frames until the scene changes, at most limit.
    int FramesUntilSceneChanges(int limit)
    {
        // Returns the number of the frame in which g_Scene first differs from its start value, or
        // -1 if it has not changed after limit frames.
        const int scene = g_Scene;
        for (int n = 1; n <= limit; ++n) {
            Frame();
            if (g_Scene != scene)
                return n;
        }
        return -1;
    }
};

TEST_F(ScenesTest, HeldDownKeyMovesToTheStoryAndRepeatsItsSoundEvery15Frames)
{
    Frame();
    EXPECT_EQ(g_CurrentBgm, &g_Music.Bird);
    // The first held frame moves the cursor down and raises the hero to 20; the next frame lowers
    // it to 10.
    Hold(208);
    Frame();
    EXPECT_EQ(g_TitleCursorY, 348);
    EXPECT_EQ(g_TitleSelectorY, 340);
    EXPECT_EQ(g_TitleHeroY, 20);
    Frame();
    EXPECT_EQ(g_TitleHeroY, 10) << "the hero hops for one frame";
    Frames(29);
    // Holding for 31 frames plays the sound at held frames 1, 16 and 31, and the cursor stays at
    // 348 all the while.
    EXPECT_EQ(SoundsPlayed("sound/gun23.wav"), 3);
    EXPECT_EQ(g_TitleCursorY, 348);
    EXPECT_EQ(g_TitleSelectorY, 340);

    Release(208);
    Hold(200);
    // Holding up for 40 frames brings the cursor and selector back to 276 and 270.
    Frames(40);
    EXPECT_EQ(g_TitleCursorY, 276);
    EXPECT_EQ(g_TitleSelectorY, 270);
}

TEST_F(ScenesTest, ZOnTheStartItemStartsTheGameAndPlayBegins92FramesLater)
{
    // The stored best of 1234 must be read when the game starts.
    CreateDirectoryW(L"data", nullptr);
    const int stored = 1234;
    NimbalTest::WriteTestFile(L"data\\playData.dat", &stored, 4);
    Frame();
    g_Score = 77;
    g_Month = 9;
    PlaceNut(0, 0);
    Fake.ClearCalls();
    Hold(KeyZ);
    Frame();
    Release(KeyZ);
    EXPECT_EQ(g_Scene, SceneStartSlide);
    // The Z press plays a sound, stops the title's bird music, then plays openig.wav. The start
    // also zeroes the score, sets month 3 and clears the board.
    EXPECT_EQ(Fake.CallNames({"PlaySoundHandle", "StopSoundHandle"}),
              (std::vector<std::string>{"PlaySoundHandle", "StopSoundHandle", "PlaySoundHandle"}));
    EXPECT_EQ(Fake.CallsNamed("PlaySoundHandle")[1].Text, "sound/openig.wav");
    EXPECT_EQ(Fake.CallsNamed("StopSoundHandle")[0].Text, "sound/bgm/bird_01.mp3");
    EXPECT_EQ(g_HiScore, 1234);
    EXPECT_EQ(g_Score, 0);
    EXPECT_EQ(g_Month, 3);
    EXPECT_EQ(ActiveCount(), 0);

    Fake.ClearCalls();
    int frames = 0;
    // Counts frames up to the first played sound, the play music; the limit of 200 turns a missing
    // start into a failure instead of a hang.
    while (Fake.CallsNamed("PlaySoundHandle").empty() && frames < 200) {
        Frame();
        ++frames;
    }
    EXPECT_EQ(frames, 92);
    EXPECT_EQ(Fake.CallsNamed("PlaySoundHandle")[0].Text, "sound/bgm/play02.mp3");
    const auto slide = Fake.DrawsOf("image/gamemain/gamestart/font.png#0");
    // There are 91 slide draws in those 92 frames, moving from x 944 to 960.
    ASSERT_EQ(slide.size(), 91u);
    EXPECT_EQ(slide.front().Args[0], 944);
    EXPECT_EQ(slide.back().Args[0], 960) << "drawn once more in the frame that starts play";
    DeleteFileW(L"data\\playData.dat");
}

TEST_F(ScenesTest, StoryTakes25PressesAndReturnsToTheStartItemWithItsMusic)
{
    Frame();
    Hold(208);
    Frame();
    Release(208);
    Hold(KeyZ);
    Frame();
    Release(KeyZ);
    ASSERT_EQ(g_Scene, SceneStory);
    Fake.ClearCalls();
    Frame();
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"0101bg.png", "0102font.png"}));

    // Presses 1 to 24 keep the story going; the 25th, after the loop, returns to the title.
    for (int press = 1; press <= 24; ++press) {
        Hold(KeyZ);
        Frame();
        Release(KeyZ);
        if (press == 8) {
            EXPECT_EQ(g_StoryLayers[7], Fake.Handle("image/story/0208pim.png"));
            EXPECT_EQ(Fake.RandomMaxes.back(), 2) << "0208pim shakes";
        }
        if (press == 12) {
            EXPECT_EQ(g_CurrentBgm, &g_Music.EndTimes);
            Fake.ClearCalls();
            Frame();
            EXPECT_EQ(Fake.CallsNamed("SetBlendMode")[0].Args, (std::vector<double>{10, 255}));
        }
        if (press == 16) {
            Fake.ClearCalls();
            Frame();
            EXPECT_EQ(Pictures(), (std::vector<std::string>{"0401pim.png"}));
        }
        Frame();
        EXPECT_EQ(g_Scene, SceneStory) << press;
    }
    Hold(KeyZ);
    Frame();
    Release(KeyZ);
    EXPECT_EQ(g_Scene, SceneTitle);
    EXPECT_EQ(g_SceneStep, 1);
    Frame();
    EXPECT_EQ(g_TitleCursorY, 276);
    EXPECT_EQ(g_CurrentBgm, &g_Music.EndTimes) << "the story's music plays on";

    // A second visit starts from the first step again.
    Frames(20);
    // Down, then two taps of Z: the first enters the story and the second moves it on. Layer 1
    // then holds 0103tree, so the story restarted rather than continued.
    Hold(208);
    Frame();
    Release(208);
    Tap(KeyZ);
    Tap(KeyZ);
    EXPECT_EQ(g_StoryLayers[1], Fake.Handle("image/story/0103tree.png"));
}

TEST_F(ScenesTest, NormalEndingStepsThroughItsPicturesAndBackToTheTitle)
{
    g_Scene = SceneNormalEnding;
    g_SceneStep = 1;
    g_CurrentBgm = &g_Music.BadEnd;
    Frame();
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"103.png"}));
    std::vector<int> steps = {g_SceneStep};
    for (int press = 0; press < 8; ++press) {
        Tap(KeyZ);
        steps.push_back(g_SceneStep);
    }
    // Eight presses give nine steps. The presses jump from 3 to 5 and from 8 to 13, so steps 4 and
    // 9 to 12 are passed over.
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 13, 14}));
    EXPECT_EQ(SoundsPlayed("sound/freeze10.wav"), 1);
    Fake.ClearCalls();
    Frame();
    EXPECT_TRUE(Pictures().empty()) << "step 14 shows only the prompt";
    EXPECT_TRUE(Fake.CallsNamed("DrawImageRotated").empty());

    Hold(KeyZ);
    Frame();
    EXPECT_EQ(g_Scene, SceneTitle);
    EXPECT_EQ(g_SceneStep, 1);
    EXPECT_EQ(g_SceneFrame, 0);
    // Z held on step 14 returns to the title with step and frame reset and the bad-end music
    // stopped.
    EXPECT_EQ(Fake.CallsNamed("StopSoundHandle").back().Text, "sound/bgm/badend.mp3");
    Frame();
    EXPECT_EQ(g_Scene, SceneTitle) << "a held Z does not start a game";
}

TEST_F(ScenesTest, NormalEndingZoomAndAnimations)
{
    g_Scene = SceneNormalEnding;
    g_SceneStep = 8;
    g_LayerAlpha[8] = 15;  // a becomes 20
    g_SceneFrame = 7;      // 110 shows cell 2
    Frame();
    const auto draws = Fake.CallsNamed("DrawImageRotated");
    ASSERT_EQ(draws.size(), 2u);
    // With a at 20, k = 20 * 0.03 + 1 = 1.6. The picture 110 is drawn scaled by 1.6 at int(334.8)
    // = 334 and int(326.4) = 326, while 108 stays unscaled at 330, 280.
    const double k = 20 * 0.03 + 1;
    EXPECT_EQ(draws[0].Text, "image/ending/110.png#2");
    EXPECT_EQ(draws[0].Args[0], int(k * 3 + 320 + 10));
    EXPECT_EQ(draws[0].Args[1], int(k * 29 + 240 + 40));
    EXPECT_EQ(draws[0].Args[2], k);
    EXPECT_EQ(draws[1].Text, "image/ending/108.png");
    EXPECT_EQ(draws[1].Args[0], 330);
    EXPECT_EQ(draws[1].Args[1], 280);
    EXPECT_EQ(Fake.CallsNamed("SetBlendMode")[0].Args, (std::vector<double>{1, 235}));
}

TEST_F(ScenesTest, BestEndingChangesMusicAtStep15AndFadesFromStep26)
{
    g_Scene = SceneBestEnding;
    g_SceneStep = 1;
    g_BgmFade = 0.7;  // left by the play
    // Switching first makes TrueEnd01 the music the frames start from.
    SwitchBgm(&g_Music.TrueEnd01);
    Frame();
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"001.png", "f001.png"}));
    // The taps up to step 24 pass step 15, where TrueEnd02 takes over without touching the fade
    // left by the play.
    for (int press = 2; press <= 24; ++press)
        Tap(KeyZ);
    EXPECT_EQ(g_CurrentBgm, &g_Music.TrueEnd02);
    EXPECT_EQ(g_BgmFade, 0.7);
    Fake.ClearCalls();
    Frame();
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"019.png", "020.png"}));

    Tap(KeyZ);  // step 25: the staff roll
    Fake.ClearCalls();
    g_LayerAlpha[25] = 995;  // e becomes 1000
    Frame();
    const auto draws = Fake.CallsNamed("DrawImage");
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[1].Text, "image/staffRoll/bg_tree.png");
    EXPECT_EQ(draws[1].Args[1], -70);
    EXPECT_EQ(draws[2].Args[1], 280);

    Tap(KeyZ);  // step 26
    // The tap spans two frames, each lowering the fade by 0.002. The volume set is int(153 *
    // fade), here int(153 * 0.696) = 106.
    EXPECT_NEAR(g_BgmFade, 0.7 - 2 * 0.002, 1e-12);
    EXPECT_EQ(Fake.CallsNamed("ChangeSoundHandleVolume").back().Args[0], int(153 * g_BgmFade));
    Fake.ClearCalls();
    Frame();
    EXPECT_EQ(Fake.DrawsOf("image/ending/webend.png").size(), 1u);
    EXPECT_EQ(Fake.CountNamed("DrawRectangle"), 1);
    EXPECT_EQ(Fake.DrawsOf("image/staffRoll/bg_tree.png")[0].Args[1], -70) << "the roll froze";
    Tap(KeyZ);  // step 27
    Fake.ClearCalls();
    Frame();
    // Step 27 draws two rectangles, one more than step 26.
    EXPECT_EQ(Fake.CountNamed("DrawRectangle"), 2);

    Hold(KeyZ);
    Frame();
    // In the frame of the return, layer 28's alpha reaches 5.
    EXPECT_EQ(g_LayerAlpha[28], 5);
    EXPECT_EQ(g_Scene, SceneTitle);
    EXPECT_EQ(g_SceneStep, 1);
    EXPECT_EQ(g_SceneFrame, 0);
}

TEST_F(ScenesTest, BadEndingReturnsWhileZIsHeld)
{
    g_Scene = SceneBadEnding;
    g_SceneFrame = 100;
    Frames(3);
    // webend.png and the prompt are drawn in each of the three frames, the prompt without
    // blinking.
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"webend.png", "webend.png", "webend.png"}));
    EXPECT_EQ(Fake.CountNamed("DrawFormattedText"), 3) << "steady";
    Hold(KeyZ);
    Frame();
    EXPECT_EQ(g_Scene, SceneTitle);
    EXPECT_EQ(g_SceneFrame, 0);
}

TEST_F(ScenesTest, GameOverLasts729FramesAndClearsBy728ToTheEndingOfTheScore)
{
    // With an ending type set, the score picks the scene: 999999 gives the bad ending, 1000000 to
    // 4999999 the normal ending and 5000000 the best. EndingNone goes to the title at any score.
    // The bad ending and the title come after 729 frames, the others after 728.
    struct Case {
        int ending;
        int score;
        int frames;
        int scene;
        const char *music;
    } cases[] = {
        {EndingNone, 5000000, 729, SceneTitle, "sound/bgm/gameover.mp3"},
        {EndingBad, 4999999, 728, SceneNormalEnding, "sound/bgm/badend.mp3"},
        {EndingBest, 1000000, 728, SceneNormalEnding, "sound/bgm/badend.mp3"},
        {EndingBad, 5000000, 728, SceneBestEnding, "sound/bgm/trueend01.mp3"},
        {EndingBad, 999999, 729, SceneBadEnding, nullptr},
    };
    for (const Case &c : cases) {
        // Calling SetUp again gives each case the fixture's fresh state.
        SetUp();
        g_Scene = ScenePlay;
        Frame();
        // The top-out is set after one play frame, at scene frame 500.
        g_SceneFrame = 500;
        g_TopOut = 1;
        g_EndingType = c.ending;
        g_Score = c.score;
        EXPECT_EQ(FramesUntilSceneChanges(1000), c.frames) << c.score;
        EXPECT_EQ(g_Scene, c.scene);
        // All top-out state is back to zero, whichever scene is reached.
        EXPECT_EQ(g_TopOut, 0);
        EXPECT_EQ(g_EndingType, EndingNone);
        EXPECT_EQ(g_EndFrame, 0);
        EXPECT_EQ(g_SceneFrame, 0);
        if (c.music) {
            EXPECT_EQ(g_CurrentBgm->Handle, Fake.Handle(c.music)) << c.score;
        }
        if (c.scene == SceneBadEnding) {
            ASSERT_EQ(Fake.CountNamed("PlayMusicFile"), 1);
            EXPECT_EQ(Fake.CallsNamed("PlayMusicFile")[0].Text, "sound/bgm/fb_insistence.mp3");
            // The bad ending starts its music through PlayMusicFile, with 3 as its first argument.
            EXPECT_EQ(Fake.CallsNamed("PlayMusicFile")[0].Args[0], 3);
        }
        // Frame 100 of a clear, and the end of game over and of the bad ending.
        EXPECT_EQ(Fake.CountNamed("StopCurrentMusic"), c.scene == SceneBadEnding ? 2 : 1);
    }
}

TEST_F(ScenesTest, PromptBlinksEachSecondInTheStoryAndStaysInTheBadEnding)
{
    // In the story the prompt shows for 60 frames and hides for 60. The normal ending hides it at
    // frame 61, while the bad ending shows it at frame 60 in a darker grey.
    struct Case {
        int scene, frame;
        bool shown;
        unsigned color;
    } cases[] = {
        {SceneStory, 0, true, 0xFFC4C4C4},       {SceneStory, 59, true, 0xFFC4C4C4},
        {SceneStory, 60, false, 0},              {SceneStory, 119, false, 0},
        {SceneStory, 120, true, 0xFFC4C4C4},     {SceneNormalEnding, 61, false, 0},
        {SceneBestEnding, 0, true, 0xFFC4C4C4},  {SceneBadEnding, 60, true, 0xFFBEBEBE},
    };
    for (const Case &c : cases) {
        SetUp();
        g_Scene = c.scene;
        g_SceneStep = 1;
        g_SceneFrame = c.frame;
        Frame();
        const auto texts = Fake.CallsNamed("DrawFormattedText");
        ASSERT_EQ(texts.size(), c.shown ? 1u : 0u) << c.scene << " " << c.frame;
        if (c.shown) {
            EXPECT_EQ(texts[0].Text, "PRESS Z KEY");
            EXPECT_EQ(texts[0].Args, (std::vector<double>{10, 460, double(c.color)}));
        }
    }
}

}  // namespace
