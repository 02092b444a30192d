#include "PlayRules.h"

#include "Assets.h"
#include "Effects.h"
#include "EngineSeam.h"
#include "GameState.h"
#include "Pieces.h"
#include "PlayScreen.h"
#include "SaveData.h"

#include <algorithm>
#include <cmath>

namespace Tolvane {

const PairOdds SeasonOdds[4] = {
    {33, 14, 33, 1, 2},  // spring
    {33, 17, 33, 2, 3},  // summer
    {50, 13, 30, 1, 1},  // autumn
    {20, 25, 20, 2, 3},  // winter
};
const PairOdds YearFourOdds = {75, 0, 25, 1, 1};

// Degrees to radians with pi taken as 3.141592.
static constexpr double DegreeInRadians = 0.01745328888888889;

static int Random(int max) { return g_Engine->GetRandomInt(max); }

// Scores wrap as 32-bit two's complement instead of overflowing.
static void AddScore(int points) { g_Score = int(unsigned(g_Score) + unsigned(points)); }

void ClampGauge()
{
    if (g_Gauge < 0) {
        g_Gauge = 0;
        g_Combo = 1;
    }
    if (g_Gauge > GaugeMax)
        g_Gauge = GaugeMax;
}

void RaiseGauge(int lowStep, int highStep)
{
    g_Gauge += g_Gauge < 150 ? lowStep : highStep;
    ClampGauge();
}

void AwardPoints(int base, int x, int y, double scale)
{
    EffectRecord *number = FindFreeEffect();
    if (!number)
        return;
    const int points = base * std::min(g_Combo, 100);
    AddScore(points);
    number->active = 1;
    number->x = x - 4;
    number->y = y;
    number->vx = 0;
    number->vy = -0.6;
    number->scale = scale;
    number->value = points;
    number->kind = &PointsMarker;
    RaiseGauge(120, 60);
    g_Combo += 1;

    // A balloon on the circle of radius 60 around the side character's mouth.
    const double a = Random(359) * DegreeInRadians;
    if (EffectRecord *balloon = FindFreeEffect()) {
        balloon->active = 1;
        balloon->x = int(std::cos(a) * 60 + 548);
        balloon->y = int(std::sin(a) * 60 + 365);
        balloon->scale = 0.125;
        balloon->value = g_Combo - 1;
        balloon->kind = &g_Pictures.BalloonSmall[0];
        g_BalloonList.push_back(balloon);
    }
}

// A melting ice piece: glitter, and an ice-nut leaves its nut behind.
static void MeltIce(CIce &ice)
{
    PlaySe(g_Sounds.Freeze);
    SpawnSparkles(int(ice.x), int(ice.y), Random(50) / 100.0 * 3 + 0.1, 1.0, 2.0, 15);
    ice.active = 0;
    if (ice.kind == &IceNut)
        SpawnNutAt(int(ice.x), int(ice.y));
}

int FindFullIceRow()
{
    // Settled ice can sit above row 9 just before a top-out; only rows 0-9 count. Six pieces
    // make a full row only when they fill the six columns: two in one cell leave a gap.
    int counts[10] = {};
    unsigned columns[10] = {};
    for (CIce &ice : g_IcePool) {
        if (!ice.active || ice.state != StateSettled)
            continue;
        const int c = int(std::fabs((ice.y - FloorY) / RowStep * 100));
        if (c % 100 != 0 || c / 100 >= 10)
            continue;
        ++counts[c / 100];
        const long column = std::lround((ice.x - BoardLeftX) / ColumnStep);
        if (column >= 0 && column < 6)
            columns[c / 100] |= 1u << column;
    }
    for (int row = 0; row < 10; ++row)
        if (counts[row] == 6 && columns[row] == 0x3F)
            return row;
    return -1;
}

static void MeltFullRow(int row)
{
    for (CIce &ice : g_IcePool) {
        if (!ice.active || ice.state != StateSettled || ice.y != FloorY - RowStep * row)
            continue;
        // Not multiplied by the combo.
        AddScore(5000);
        RaiseGauge(50, 25);
        MeltIce(ice);
    }
}

void AdvanceMonth()
{
    if (g_Year >= 4 && g_Month == 12)
        return;
    g_Level += 1;
    g_Month += 1;
    if (g_Month > 12) {
        g_Month = 1;
        g_Year += 1;
    }
    static const int SeasonOfMonth[13] = {0, 3, 3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3};
    const int season = SeasonOfMonth[g_Month];
    if (season != g_Season)
        PlaySe(g_Sounds.SeasonChange);
    g_Season = season;
    if (g_Month != 1)
        return;
    if (g_Year == 2) {
        SwitchBgm(&g_Music.Play01);
        g_BgmFade = 1.0;
    } else if (g_Year == 3) {
        SwitchBgm(&g_Music.GreenSky);
        g_BgmFade = 1.0;
    } else if (g_Year == 4) {
        // The ending is chosen before the bonus; the clear sequence decides again.
        g_EndingType = g_Score > 3000000 ? EndingBest : EndingBad;
        SwitchBgm(&g_Music.Xmas);
        g_BgmFade = 1.0;
        AddScore(1000000);
        RaiseGauge(2000, 1000);
        for (CIce &ice : g_IcePool)
            if (ice.active && ice.state != StateFalling)
                MeltIce(ice);
    }
}

static const PieceKind *KindFromOdds(const PairOdds &odds, int r, int scale)
{
    if (r < scale * odds.Nut)
        return &Nut;
    if (r < scale * (odds.Nut + odds.IceNut))
        return &IceNut;
    if (r < scale * (odds.Nut + odds.IceNut + odds.Hero))
        return &PimFront;
    return &Ice;
}

static void SpawnKind(const PieceKind *kind, int x)
{
    if (kind == &Nut)
        SpawnNut(x);
    else if (kind == &PimFront)
        SpawnPim(x);
    else
        SpawnIce(kind, x);
}

void SpawnNextPair()
{
    g_PairCount += 1;
    if (g_PairCount % 10 == 0)
        AdvanceMonth();
    SpawnKind(g_NextPair[0], 216);
    if (g_NextPair[1])
        SpawnKind(g_NextPair[1], 262);

    const PairOdds &odds = g_Year >= 4 ? YearFourOdds : SeasonOdds[g_Season & 3];
    g_NextPair[0] = KindFromOdds(odds, g_SceneFrame % 100, 1);
    // The draw is made even when the second piece always comes.
    if (Random(odds.SecondOf - 1) <= odds.SecondIn - 1)
        g_NextPair[1] = KindFromOdds(odds, Random(1000), 10);  // 1000 itself gives ice
    else
        g_NextPair[1] = nullptr;
    g_SpawnRequest = 0;
}

// Whether an active piece other than p, within 30 pixels of its height, stands on the side (-1
// left, +1 right) overlapping it or within reach of the column it would move into. A hero that
// stopped walking between columns holds up that column's pieces though its box may miss p's by
// a pixel or two; moving in beside it would land p inside the piece it holds.
static bool BlockedAtSide(const CBlock &p, int side)
{
    const double targetX = p.x + side * ColumnStep;
    for (CBlock *q : g_PieceList)
        if (q->active && q != &p && (side < 0 ? q->x < p.x : q->x > p.x) && std::fabs(p.y - q->y) <= 30 &&
            (p.Overlaps(*q) || std::fabs(q->x - targetX) < SupportReach))
            return true;
    return false;
}

void ControlFallingPair()
{
    CBlock *falling[2] = {};
    int count = 0;
    for (CBlock *p : g_PieceList) {
        if (p->active && p->state == StateFalling) {
            falling[count++] = p;
            if (count == 2)
                break;
        }
    }
    if (count == 0)
        return;
    CBlock *left = falling[0], *right = falling[0];
    if (count == 2) {
        // On equal x the first collected is the right one.
        const bool firstIsLeft = falling[0]->x < falling[1]->x;
        left = firstIsLeft ? falling[0] : falling[1];
        right = firstIsLeft ? falling[1] : falling[0];
    }

    double moveX = 0, moveY = 0;
    if (!BlockedAtSide(*left, -1) && left->x > BoardLeftX && IsKeyPressed(g_KeyTable[KeyMoveLeft])) {
        moveX = -ColumnStep;
        g_InputDelay = 10;
    }
    if (!BlockedAtSide(*right, 1) && right->x < BoardRightX && IsKeyPressed(g_KeyTable[KeyMoveRight])) {
        moveX = ColumnStep;
        g_InputDelay = 10;
    }
    if (IsKeyHeld(g_KeyTable[KeyMoveUp])) {
        g_Gauge -= 2;
        ClampGauge();
        g_InputDelay = 5;
        moveY = (g_Level * 0.0625 + 0.4) * -0.5;
    }
    if (IsKeyHeld(g_KeyTable[KeyMoveDown])) {
        moveY += 10;
        AddScore(10);
        g_InputDelay = 5;
    }
    if (g_InputDelay > 0)
        g_InputDelay -= 1;

    if (count == 2 && IsKeyPressed(g_KeyTable[KeySwap])) {
        std::swap(left->x, right->x);
        std::swap(left->y, right->y);
    }
    for (int i = 0; i < count; ++i) {
        falling[i]->x += moveX;
        falling[i]->y += moveY;
    }
}

void UpdatePieces()
{
    for (CBlock *p : g_PieceList) {
        if (!p->active)
            continue;
        if (p->drop)
            p->Drop();
        p->Advance();
        if (p->state != StateFalling)
            p->Behave();
    }
}

// The first settled piece above the top-out line ends the game; the best score is saved once.
static void CheckTopOut()
{
    for (CBlock *p : g_PieceList) {
        if (!p->active || p->state == StateFalling || p->y >= TopOutY)
            continue;
        g_TopOut = 1;
        StopCurrentBgm();
        if (g_Score >= g_HiScore) {
            g_HiScore = g_Score;
            WriteHiScore();
        }
        return;
    }
}

void RunPlayFrame()
{
    // Paused, the game stands still unless joypad 1's first button is held.
    if (!g_Paused || (g_JoypadState & 0x10)) {
        if (g_SceneFrame == 0) {
            SwitchBgm(&g_Music.Play02);
            g_TreeOffset = -544;
        }
        if (g_SceneFrame == 10)
            g_SpawnRequest = 1;
        if (!g_TopOut) {
            if (g_SceneFrame % 20 == 0)
                StartDrift();
            ControlFallingPair();
            UpdatePieces();
            if (g_SpawnRequest)
                SpawnNextPair();
            UpdateSparkles();
            UpdateEffects();
            UpdateDrifts();
            g_SceneFrame += 1;
        }
        g_TreeOffset += (g_SceneFrame / 9600) % 2 == 0 ? 0.1 : -0.1;
        g_Gauge -= 1;
        ClampGauge();
        if (g_AngerTimer > 0)
            g_AngerTimer -= 1;
        if (g_Month == 12) {
            g_BgmFade = std::max(0.0, g_BgmFade - 0.002);
            SetCurrentBgmVolume(g_BgmFade);
        }
        const int row = FindFullIceRow();
        if (row != -1)
            MeltFullRow(row);
        if (!g_TopOut)
            CheckTopOut();
        else if (g_EndingType == EndingNone)
            RunGameOverSequence();
        else
            RunClearSequence();
    }
    if (IsKeyPressed(g_KeyTable[KeyPause])) {
        g_Paused = !g_Paused;
        SetCurrentBgmVolume(g_Paused ? g_BgmFade * 0.1 : g_BgmFade);
    }
    DrawPlayScreen();
}

}  // namespace Tolvane
