// The game's global state: scene, clock, keys, score and calendar, play flags, the sequence
// counters, the title and story layout, and the two lists built before WinMain.
#pragma once

#include <list>

namespace Tolvane {

struct PieceKind;
struct BgmRecord;
struct EffectRecord;
class CBlock;

// Engine key codes (scan-code numbering) the game reads directly.
enum KeyCode { KeyEscape = 1, KeyS = 31, KeyZ = 44 };
// Slots of g_KeyTable, in the order the key file binds them.
enum KeySlot { KeySwap = 0, KeyPause = 1, KeyMoveLeft = 2, KeyMoveRight = 3, KeyMoveUp = 4, KeyMoveDown = 5 };

enum Scene { SceneTitle = 0, SceneStartSlide = 1, ScenePlay = 2, SceneStory = 3, SceneBadEnding = 4,
             SceneNormalEnding = 5, SceneBestEnding = 6 };

// The ending chosen for a cleared game; 0 while none is.
enum EndingType { EndingNone = 0, EndingBad = 1, EndingNormal = 2, EndingBest = 3 };

constexpr int StoryLayerCount = 10;
// The best ending steps up to 28 and raises that step's alpha before it leaves, so one more
// entry than the 28 steps that draw.
constexpr int LayerAlphaCount = 29;

extern int g_Scene;
extern int g_SceneFrame;
extern unsigned char g_KeyNow[256];
extern unsigned char g_KeyPrev[256];
extern int g_JoypadState;
extern int g_KeyTable[6];
extern int g_Score;
extern int g_HiScore;
extern int g_Gauge;
extern int g_Combo;
extern int g_Year;
extern int g_Month;
extern int g_Season;
extern int g_Level;
extern double g_BgmFade;
extern BgmRecord *g_CurrentBgm;
extern int g_EndingType;
extern unsigned char g_Paused;
extern unsigned char g_TopOut;
extern unsigned char g_SpawnRequest;
extern const PieceKind *g_NextPair[2];
extern int g_NextSerial;
extern int g_PairCount;
extern int g_InputDelay;
extern int g_AngerTimer;
extern int g_EndFrame;
extern int g_EndAlphaBack;
extern int g_EndAlphaTree;
extern int g_EndAlphaHero;
extern int g_EndAlphaText;
extern int g_EndAlphaBlack;

// Title menu layout.
extern int g_TitleCursorX;
extern int g_TitleCursorY;
extern int g_TitleSelectorY;
extern const int *g_TitleCursorPicture;
extern int g_TitleHeroY;
extern int g_BannerX;

// Story and ending steps.
extern int g_SceneStep;
extern int g_StoryLayers[StoryLayerCount];
extern int g_LayerAlpha[LayerAlphaCount];
extern double g_TreeOffset;

// Every piece slot (nuts, heroes, ice) in the order all neighbour searches visit them, and
// the combo balloons on screen in creation order.
extern std::list<CBlock *> g_PieceList;
extern std::list<EffectRecord *> g_BalloonList;
std::list<EffectRecord *> InitBalloonList();
std::list<CBlock *> InitPieceList();

// Down in this frame. A code outside 0..255 names no key and is never down.
bool IsKeyHeld(int code);
// Down in this frame and up in the last.
bool IsKeyPressed(int code);

}  // namespace Tolvane
