/*
 * Draws the play scene back to front each frame and runs the two timed top-out sequences.
 * DrawPlayScreen layers the tree, drifts, board, pieces, effects, HUD and balloons, then adds the
 * sequence overlay while g_TopOut is set and the pause picture last. Each sequence call raises
 * shared alpha counters one step, DrawSequenceOverlay draws them, and EndSequence zeroes them all
 * when a sequence hands over to the next scene.
 */
#include "PlayScreen.h"

#include "Assets.h"
#include "Effects.h"
#include "EngineSeam.h"
#include "GameState.h"
#include "Pieces.h"

namespace Tolvane {

static void DrawCentred(int x, int y, double scale, int picture)
{
    g_Engine->DrawImageRotated(x, y, scale, 0, picture, 1, 0, 0);
}

static void DrawGauge()
{
    // Up to three bars 10 pixels wide standing on y 232: 100, 200 and 300 gauge units.
    const unsigned yellow = g_Engine->MakeScreenColor(255, 255, 0);
    // Example: a gauge of 250 fills the first bar (20 pixels) and raises the second 30 pixels, to
    // y 202; 600 tops the third bar at y 172.
    const int g = g_Gauge;
    if (g < 100) {
        g_Engine->DrawRectangle(530, 232, 540, 232 - g / 5, yellow, 1);
    } else if (g < 300) {
        g_Engine->DrawRectangle(530, 232, 540, 212, yellow, 1);
        g_Engine->DrawRectangle(550, 232, 560, 232 - (g - 100) / 5, yellow, 1);
    } else {
        g_Engine->DrawRectangle(530, 232, 540, 212, yellow, 1);
        g_Engine->DrawRectangle(550, 232, 560, 192, yellow, 1);
        g_Engine->DrawRectangle(570, 232, 580, 232 - (g - 300) / 5, yellow, 1);
    }
}

void DrawPlayHud()
{
    const GamePictures &p = g_Pictures;
    DrawCentred(534, 90, 1.0, g_NextPair[0]->Cells[0]);
    if (g_NextPair[1])
        DrawCentred(580, 90, 1.0, g_NextPair[1]->Cells[0]);

    DrawNumber(g_Score, 160, 340, 0.9, 11);
    DrawNumber(g_HiScore, 160, 405, 0.8, 9);

    // Minutes, seconds and hundredths of the play clock; hundredths step by 1/60 second.
    const int f = g_SceneFrame;
    // Example: frame 90 shows 1 second and 50 hundredths.
    DrawTimeField(int((f % 60) / 60.0 * 100), 160, 448, 0.8);
    DrawCentred(133, 446, 0.8, p.NumFont[10]);
    DrawTimeField((f / 60) % 60, 120, 448, 0.8);
    DrawCentred(93, 446, 0.8, p.NumFont[10]);
    DrawTimeField(f / 3600, 80, 448, 0.8);

    DrawGauge();

    DrawCentred(125, 85, 1.0, p.Season[g_Season]);
    // Year and month count from 1, so each indexes its pictures minus one.
    DrawCentred(50, 70, 0.5, p.Year[g_Year - 1]);
    DrawCentred(50, 100, 0.75, p.Month[g_Month - 1]);
    DrawCentred(565, 360, 0.9, p.Pimuko[(f / 8) % 4]);
}

static void DrawLayer(int alpha, int picture)
{
    // The blend mode goes back to opaque after the picture so that later drawing is not blended.
    g_Engine->SetBlendMode(1, alpha);
    g_Engine->DrawImage(0, 0, picture, 1);
    g_Engine->SetBlendMode(0, 255);
}

// Unlike DrawLayer, this leaves the blend mode set, so its callers restore it.
static void DrawBlack(int alpha)
{
    g_Engine->SetBlendMode(1, alpha);
    g_Engine->DrawRectangle(0, 0, 640, 480, g_Engine->MakeScreenColor(0, 0, 0), 1);
}

void DrawSequenceOverlay()
{
    const GamePictures &p = g_Pictures;
    // No ending means game over; the bad ending uses the clear pictures with the tree; the other
    // endings only dim the screen with black at half the back alpha.
    if (g_EndingType == EndingNone) {
        DrawLayer(g_EndAlphaBack, p.GameOverBack);
        DrawLayer(g_EndAlphaHero, p.GameOverPim);
        DrawLayer(g_EndAlphaText, p.GameOverFont);
    } else if (g_EndingType == EndingBad) {
        DrawLayer(g_EndAlphaBack, p.ClearBack);
        DrawLayer(g_EndAlphaTree, p.ClearTree);
        DrawLayer(g_EndAlphaHero, p.ClearPim);
        DrawLayer(g_EndAlphaText, p.ClearFont);
    } else {
        DrawBlack(g_EndAlphaBack / 2);
    }
    g_Engine->SetBlendMode(0, 255);
    DrawBlack(g_EndAlphaBlack);
    g_Engine->SetBlendMode(0, 255);
}

void DrawPlayScreen()
{
    const GamePictures &p = g_Pictures;
    g_Engine->DrawImageRotatedFloat(400.0f, float(g_TreeOffset + 300), 0.7, 0, p.Trees[g_Season], 1);
    DrawDrifts();
    g_Engine->DrawImage(0, 0, p.PlayBoard, 1);
    DrawSparkles();
    DrawPieces();
    DrawEffects();
    DrawPlayHud();
    DrawBalloons();
    if (g_AngerTimer > 0)
        DrawCentred(565, 310, 1.0, p.Anger[(g_SceneFrame / 15) % 2]);
    if (g_TopOut)
        DrawSequenceOverlay();
    if (g_Paused)
        g_Engine->DrawImage(145, 200, p.Pause, 1);
}

// Back to play's next scene with the sequence's state cleared.
static void EndSequence(int scene)
{
    g_Scene = scene;
    g_TopOut = 0;
    g_EndingType = EndingNone;
    // Zeroing every alpha lets the next top-out start its fades from transparent.
    g_EndFrame = g_EndAlphaBack = g_EndAlphaTree = g_EndAlphaHero = g_EndAlphaText = g_EndAlphaBlack = 0;
    g_SceneFrame = 0;
}

// The lettering and hero fade in from frame 197, the hero fades out again from heroFadeOut,
// and the screen goes black from frame 572.
static void AdvanceSequenceAlphas(int heroFadeOut)
{
    // Example: with heroFadeOut 392, the hero gains 2 a frame from frame 197 and loses 2 a frame
    // from frame 393, where the -4 outweighs the +2; the text gains 1 a frame from 197 and 3 from
    // 257.
    if (g_EndFrame > 196) {
        g_EndAlphaText += 1;
        g_EndAlphaHero += 2;
    }
    if (g_EndFrame > 256)
        g_EndAlphaText += 2;
    if (g_EndFrame > heroFadeOut)
        g_EndAlphaHero -= 4;
    if (g_EndFrame > 571)
        g_EndAlphaBlack += 2;
}

void RunGameOverSequence()
{
    g_EndFrame += 1;
    g_EndAlphaBack += 1;
    if (g_EndFrame == 60) {
        StopCurrentBgm();
        SwitchBgm(&g_Music.GameOver);
    }
    AdvanceSequenceAlphas(392);
    // The black layer rises by 2 a frame from frame 572 and passes 315 at frame 729.
    if (g_EndAlphaBlack > 315) {
        EndSequence(SceneTitle);
        // The game-over music plays on until the title switches it.
        g_Engine->StopCurrentMusic();
    }
}

void RunClearSequence()
{
    g_EndFrame += 1;
    g_EndAlphaBack += 1;
    if (g_EndFrame % 2 == 0)
        g_EndAlphaTree += 1;
    if (g_EndFrame == 100)
        g_Engine->StopCurrentMusic();
    // The final score decides the ending; below a million the year-4 choice stays.
    if (g_Score >= 5000000)
        g_EndingType = EndingBest;
    else if (g_Score >= 1000000)
        g_EndingType = EndingNormal;
    // Any type but the bad one leaves here, once black passes 310, two frames before the bad
    // ending's own exit at 315.
    if (g_EndAlphaBlack > 310 && g_EndingType != EndingBad) {
        const bool best = g_EndingType == EndingBest;
        EndSequence(best ? SceneBestEnding : SceneNormalEnding);
        SwitchBgm(best ? &g_Music.TrueEnd01 : &g_Music.BadEnd);
        return;
    }
    if (g_Score < 1000000 && g_EndFrame == 300) {
        StopCurrentBgm();
        g_Engine->PlayMusicFile("sound/bgm/fb_insistence.mp3", 3);
    }
    // The clear sequence keeps its hero longer: the fade-out starts at frame 589 instead of 393.
    AdvanceSequenceAlphas(588);
    if (g_EndAlphaBlack > 315) {
        EndSequence(SceneBadEnding);
        g_Engine->StopCurrentMusic();
    }
}

}  // namespace Tolvane
