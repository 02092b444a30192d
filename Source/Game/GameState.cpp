#include "GameState.h"

#include "Assets.h"
#include "Effects.h"
#include "Pieces.h"

namespace Tolvane {

int g_Scene = SceneTitle;
int g_SceneFrame = 0;
unsigned char g_KeyNow[256];
unsigned char g_KeyPrev[256];
int g_JoypadState = 0;
int g_KeyTable[6];
int g_Score = 0;
int g_HiScore = 0;
int g_Gauge = 0;
int g_Combo = 1;
int g_Year = 1;
int g_Month = 3;
int g_Season = 0;
int g_Level = 0;
double g_BgmFade = 1.0;
BgmRecord *g_CurrentBgm = nullptr;
int g_EndingType = EndingNone;
unsigned char g_Paused = 0;
unsigned char g_TopOut = 0;
unsigned char g_SpawnRequest = 0;
const PieceKind *g_NextPair[2] = {};
int g_NextSerial = 0;
int g_PairCount = 0;
int g_InputDelay = 0;
int g_AngerTimer = 0;
int g_EndFrame = 0;
int g_EndAlphaBack = 0;
int g_EndAlphaTree = 0;
int g_EndAlphaHero = 0;
int g_EndAlphaText = 0;
int g_EndAlphaBlack = 0;

int g_TitleCursorX = 0;
int g_TitleCursorY = 0;
int g_TitleSelectorY = 0;
const int *g_TitleCursorPicture = nullptr;
int g_TitleHeroY = 0;
int g_BannerX = 0;

int g_SceneStep = 0;
int g_StoryLayers[StoryLayerCount];
int g_LayerAlpha[LayerAlphaCount];
double g_TreeOffset = 0;

// Built before WinMain in this order and destroyed after it in reverse. They live here, with
// state every part of the game uses, so that the linker always keeps them.
std::list<EffectRecord *> InitBalloonList() { return {}; }
std::list<CBlock *> InitPieceList() { return {}; }
std::list<EffectRecord *> g_BalloonList = InitBalloonList();
std::list<CBlock *> g_PieceList = InitPieceList();

bool IsKeyHeld(int code) { return code >= 0 && code < 256 && g_KeyNow[code]; }

bool IsKeyPressed(int code) { return IsKeyHeld(code) && !g_KeyPrev[code]; }

}  // namespace Tolvane
