#include "Scenes.h"

#include "Assets.h"
#include "Effects.h"
#include "EngineSeam.h"
#include "GameState.h"
#include "Pieces.h"
#include "PlayRules.h"
#include "SaveData.h"
#include "ScenePrompt.h"

#include <algorithm>

namespace Tolvane {

static int Random(int max) { return g_Engine->GetRandomInt(max); }

static void SetBlend(int mode, int parameter) { g_Engine->SetBlendMode(mode, parameter); }

static void Draw(int x, int y, int picture) { g_Engine->DrawImage(x, y, picture, 1); }

// ---- Title

void StartGame()
{
    PlaySe(g_Sounds.Freeze);
    g_Scene = SceneStartSlide;
    StopCurrentBgm();
    PlaySe(g_Sounds.Opening);
    ReadHiScore();
    ResetAllPieces();
    ResetEffects();
    ResetSparkles();
    g_BalloonList.clear();
    g_SceneFrame = 0;
    g_Score = 0;
    g_Month = 3;
    g_Season = 0;
    g_Year = 1;
    g_Level = 0;
    g_PairCount = 0;
}

void UpdateTitleMenu()
{
    // A held key repeats its move, and its sound, every 15 frames; the hero hops for a frame.
    const bool up = IsKeyHeld(g_KeyTable[KeyMoveUp]) && g_InputDelay == 0;
    const bool down = !up && IsKeyHeld(g_KeyTable[KeyMoveDown]) && g_InputDelay == 0;
    if (up || down) {
        const int step = up ? -1 : 1;
        PlaySe(g_Sounds.CursorMove);
        g_TitleCursorY += 80 * step;
        g_TitleSelectorY += 80 * step;
        g_TitleHeroY += 10 * step;
        g_InputDelay = 15;
    } else {
        g_TitleHeroY = 10;
    }
    // Two items: start at 276, story at 348.
    g_TitleCursorY = std::clamp(g_TitleCursorY, 276, 348);
    g_TitleSelectorY = std::clamp(g_TitleSelectorY, 270, 340);
    if (g_InputDelay > 0)
        g_InputDelay -= 1;
    if (!IsKeyPressed(KeyZ))
        return;
    if (g_TitleCursorY == 348)
        g_Scene = SceneStory;  // the story keeps the title's frame count
    else
        StartGame();
}

void RunTitle()
{
    const GamePictures &p = g_Pictures;
    if (g_SceneFrame == 0) {
        SwitchBgm(&g_Music.Bird);
        ResetEffects();
        ResetSparkles();
    }
    // A fountain of nuts, up to 100 new crumbs a frame while effect records are free.
    SpawnCrumbs(132, 146, (Random(50) / 100.0 + 0.1) * 2, 1.0, 1.0, 100);
    UpdateEffects();
    // Counted before the menu, so that a game started in this frame begins its start slide
    // at 0: the slide then shows from x 944 and play begins 92 frames after the press.
    g_SceneFrame += 1;
    UpdateTitleMenu();

    Draw(0, 0, p.Title);
    g_Engine->DrawImageRotated(g_BannerX, 450, 1.0, 0, p.CircleName, 1, 0, 0);
    g_BannerX -= 2;
    if (g_BannerX <= -245)
        g_BannerX = 885;
    SetBlend(0, 255);
    Draw(g_TitleCursorX, g_TitleCursorY, *g_TitleCursorPicture);
    Draw(g_TitleCursorX + 50, g_TitleSelectorY, p.IceSelecterBig);
    Draw(0, 0, p.TitleStart);
    Draw(10, g_TitleHeroY, p.PimFront[0]);
    // The nut jitters by a pixel.
    int nutX = 105 - Random(1);
    nutX += Random(1);
    Draw(nutX, 130, p.Nut);
    SetBlend(2, 255);
    DrawSparkles();
    SetBlend(0, 255);
    DrawEffects();
}

// ---- Start slide

void RunStartSlide()
{
    g_SceneFrame += 1;
    if (g_SceneFrame > 90) {
        g_SceneFrame = 0;
        g_Scene = ScenePlay;
    }
    // Slides from x 944 to -480, 16 pixels a frame.
    g_Engine->DrawImageRotated((60 - g_SceneFrame) * 16, 240, 0.8, 0, g_Pictures.StartFont[0], 1, 0, 0);
}

// ---- Story

// Story pictures by their load order.
enum StoryPicture {
    S0101bg, S0102font, S0103tree, S0104font, S0201jijipim, S0202font, S0203pimuko, S0204font, S0205pim,
    S0206font, S0207pim, S0208pim, S0209font, S0301font, S0302font, S0303pim, S0304font, S0305font,
    S0401pim, S0402font, S0403font, S0404pim, S0501jiji, S0502font, S0503font, S0504font
};

// What one Z press of the story does to the layers: a picture shown in a layer (its alpha
// starting at 0), or the layer cleared (Clear).
constexpr int Clear = -1;
struct StoryChange {
    int Layer;
    int Picture;
};
struct StoryStep {
    int Count;
    StoryChange Changes[6];
};
static const StoryStep StorySteps[24] = {
    {1, {{1, S0103tree}}},
    {1, {{3, S0104font}}},
    {2, {{3, Clear}, {2, S0201jijipim}}},
    {1, {{3, S0202font}}},
    {2, {{3, S0203pimuko}, {4, S0204font}}},
    {3, {{5, S0205pim}, {6, S0206font}, {4, Clear}}},
    {1, {{6, S0207pim}}},
    {2, {{7, S0208pim}, {8, S0209font}}},
    {1, {{8, Clear}}},
    {5, {{2, Clear}, {3, Clear}, {5, Clear}, {6, Clear}, {7, Clear}}},
    {1, {{2, S0301font}}},
    {1, {{3, S0302font}}},
    {1, {{4, S0303pim}}},
    {1, {{5, S0304font}}},
    {1, {{5, S0305font}}},
    {6, {{1, Clear}, {2, Clear}, {3, Clear}, {4, Clear}, {5, Clear}, {0, S0401pim}}},
    {1, {{1, S0402font}}},
    {1, {{1, S0403font}}},
    {2, {{3, S0404pim}, {1, Clear}}},
    {1, {{4, S0501jiji}}},
    {1, {{5, S0502font}}},
    {1, {{5, S0504font}}},
    {1, {{5, S0503font}}},
    {2, {{4, Clear}, {5, Clear}}},
};

static void ShowStoryStart()
{
    std::fill(std::begin(g_StoryLayers), std::end(g_StoryLayers), 0);
    std::fill(std::begin(g_LayerAlpha), std::end(g_LayerAlpha), 0);
    g_StoryLayers[0] = g_Pictures.Story[S0101bg];
    g_StoryLayers[2] = g_Pictures.Story[S0102font];
}

void RunStoryStep(int step)
{
    if (step == 25) {
        // Back to the title; the title clamps the cursor back onto the start item.
        g_TitleCursorY -= 80;
        g_TitleSelectorY -= 80;
        ShowStoryStart();
        g_SceneStep = 1;
        g_Scene = SceneTitle;
        return;
    }
    if (step < 1 || step > 24)
        return;
    if (step == 16)
        std::fill(g_LayerAlpha, g_LayerAlpha + 6, 0);
    const StoryStep &s = StorySteps[step - 1];
    for (int i = 0; i < s.Count; ++i) {
        const StoryChange &c = s.Changes[i];
        if (c.Picture == Clear) {
            g_StoryLayers[c.Layer] = 0;
        } else {
            g_StoryLayers[c.Layer] = g_Pictures.Story[c.Picture];
            g_LayerAlpha[c.Layer] = 0;
        }
    }
    if (step == 12) {
        StopCurrentBgm();
        // Music started elsewhere keeps playing.
        if (g_Engine->CheckCurrentMusicPlaying() != 1)
            SwitchBgm(&g_Music.EndTimes);
    }
}

void RunStory()
{
    if (IsKeyPressed(KeyZ)) {
        // Counted first, so that the last step's return to step 1 stands.
        const int step = g_SceneStep++;
        RunStoryStep(step);
    }
    for (int i = 0; i < StoryLayerCount; ++i) {
        const int layer = g_StoryLayers[i];
        if (!layer)
            continue;
        g_LayerAlpha[i] += 5;
        if (i <= 1 && (g_SceneStep == 13 || g_SceneStep == 14))
            SetBlend(10, 255);
        else
            SetBlend(1, g_LayerAlpha[i]);
        const int y = layer == g_Pictures.Story[S0208pim] ? Random(2) : 0;
        Draw(0, y, layer);
        SetBlend(0, 255);
    }
    DrawBlinkingPrompt();
    SetBlend(0, 255);
    g_SceneFrame += 1;
}

// ---- Endings

void RunBadEnding()
{
    if (IsKeyHeld(KeyZ)) {
        g_Scene = SceneTitle;
        g_SceneFrame = 0;
    }
    Draw(0, 0, g_Pictures.WebEnd);
    DrawSteadyPrompt();
}

// Leaves an ending after its last step: the count makes the title start at frame 0.
static void LeaveEnding()
{
    g_Scene = SceneTitle;
    g_SceneStep = 1;
    g_LayerAlpha[1] = 0;
    StopCurrentBgm();
    g_SceneFrame = -1;
}

// A picture at (x, y) faded in at alpha, or opaque for alpha -1.
static void DrawAt(int picture, int x, int y, int alpha)
{
    if (alpha < 0)
        SetBlend(0, 255);
    else
        SetBlend(1, alpha);
    Draw(x, y, picture);
}

void RunNormalEnding()
{
    const GamePictures &p = g_Pictures;
    int s = g_SceneStep;
    if (IsKeyPressed(KeyZ)) {
        s = s == 3 ? 5 : s == 8 ? 13 : s + 1;
        if (s == 8)
            PlaySe(g_Sounds.Freeze);
        g_LayerAlpha[s] = 0;
        g_SceneStep = s;
    }
    const int a = g_LayerAlpha[s] += 5;
    const int opaque = -1;
    const int anim101 = p.Ending101[(g_SceneFrame / 4) % 4];
    const int anim110 = p.Ending110[((g_SceneFrame + 1) / 4) % 4];
    auto e = [&](int number) { return p.Ending102To109[number - 102]; };
    switch (s) {
    case 1:
        DrawAt(e(103), 0, 0, a);
        break;
    case 2:
        DrawAt(anim101, -1, -10, a);
        DrawAt(e(104), 0, 0, opaque);
        break;
    case 3:
        DrawAt(anim101, 0, 0, opaque);
        DrawAt(e(102), 0, 0, opaque);
        DrawAt(e(105), 0, 0, a);
        break;
    case 5:
        DrawAt(anim101, 0, 0, opaque);
        DrawAt(e(106), 0, 0, opaque);
        DrawAt(e(107), 0, 0, opaque);
        break;
    case 6:
        DrawAt(anim101, 0, 0, opaque);
        DrawAt(anim110, 3, 29, a);
        DrawAt(e(108), 0, 0, opaque);
        break;
    case 7:
        DrawAt(anim110, 3, 29, opaque);
        DrawAt(e(109), 0, 0, opaque);
        break;
    case 8: {
        // Zoom-out of the last two pictures.
        const double k = a * 0.03 + 1;
        SetBlend(1, 255 - a);
        g_Engine->DrawImageRotated(int(k * 3 + 320 + a * 0.5), int(k * 29 + 240 + 2 * a), k, 0, anim110, 1, 0, 0);
        g_Engine->DrawImageRotated(int(a * 0.5 + 320), int(2 * a + 240), k, 0, e(108), 1, 0, 0);
        break;
    }
    case 13:
        DrawAt(p.Ending112, 0, 0, a);
        break;
    case 15:
        LeaveEnding();
        SetBlend(0, 255);
        g_SceneFrame += 1;
        return;
    default:
        break;
    }
    SetBlend(0, 255);
    DrawBlinkingPrompt();
    g_SceneFrame += 1;
}

// The best ending's pictures by step 1-24: background drawn opaque (0: none), picture and
// lettering faded in (0: none), by their numbers.
static const struct {
    int Back, Picture, Lettering;
} BestEndingSteps[25] = {
    {0, 0, 0},    {0, 1, 1},    {1, 2, 2},    {2, 3, 3},    {3, 4, 4},    {4, 5, 5},    {5, 6, 6},
    {6, 7, 7},    {7, 8, 11},   {8, 8, 8},    {10, 10, 9},  {10, 10, 10}, {10, 11, 11}, {11, 12, 0},
    {12, 13, 0},  {13, 14, 12}, {14, 15, 13}, {15, 16, 14}, {16, 16, 15}, {16, 16, 16}, {16, 17, 17},
    {17, 18, 18}, {18, 19, 19}, {19, 19, 20}, {19, 20, 0},
};

void RunBestEnding()
{
    const GamePictures &p = g_Pictures;
    int s = g_SceneStep;
    bool enteredFifteen = false;
    if (IsKeyPressed(KeyZ)) {
        s += 1;
        g_LayerAlpha[s] = 0;
        g_SceneStep = s;
        if (s == 15) {
            SwitchBgm(&g_Music.TrueEnd02);
            enteredFifteen = true;
        }
    }
    if (!enteredFifteen && s >= 26) {
        // No lower limit: a negative volume is silence.
        g_BgmFade -= 0.002;
        SetCurrentBgmVolume(g_BgmFade);
    }
    g_LayerAlpha[s] += 5;
    if (s >= 28) {
        LeaveEnding();
        SetBlend(0, 255);
        g_SceneFrame += 1;
        return;
    }
    if (s <= 24) {
        const auto &step = BestEndingSteps[s];
        if (step.Back)
            Draw(0, 0, p.Ending[step.Back]);
        SetBlend(1, g_LayerAlpha[s]);
        Draw(0, 0, p.Ending[step.Picture]);
        if (step.Lettering)
            Draw(0, 0, p.EndingFont[step.Lettering]);
    } else {
        // The staff roll; pressing Z at step 25 freezes it.
        const int e = g_LayerAlpha[25];
        if (s == 25)
            Draw(0, 0, p.Ending[20]);
        SetBlend(1, e / 2);
        Draw(0, int(-std::min(9000, e) * 0.07), p.StaffRollTree);
        Draw(0, int(480 - e * 0.2), p.StaffRollFont);
        const unsigned black = g_Engine->MakeScreenColor(0, 0, 0);
        if (s >= 26) {
            SetBlend(1, g_LayerAlpha[26] / 4);
            g_Engine->DrawRectangle(0, 0, 640, 480, black, 1);
            Draw(0, 0, p.WebEnd);
        }
        if (s == 27) {
            SetBlend(1, g_LayerAlpha[27] / 4);
            g_Engine->DrawRectangle(0, 0, 640, 480, black, 1);
        }
    }
    SetBlend(0, 255);
    DrawBlinkingPrompt();
    g_SceneFrame += 1;
}

void RunScene()
{
    switch (g_Scene) {
    case SceneTitle:
        RunTitle();
        break;
    case SceneStartSlide:
        RunStartSlide();
        break;
    case ScenePlay:
        RunPlayFrame();
        break;
    case SceneStory:
        RunStory();
        break;
    case SceneBadEnding:
        RunBadEnding();
        break;
    case SceneNormalEnding:
        RunNormalEnding();
        break;
    case SceneBestEnding:
        RunBestEnding();
        break;
    default:
        break;
    }
}

}  // namespace Tolvane
