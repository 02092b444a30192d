#include "Pieces.h"

#include "Assets.h"
#include "Effects.h"
#include "EngineSeam.h"
#include "GameState.h"
#include "PlayRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Tolvane {

const PieceKind Nut = {&g_Pictures.Nut, 1};
const PieceKind Ice = {g_Pictures.Ice, 4};
const PieceKind IceNut = {g_Pictures.IceNut, 4};
const PieceKind PimLeft = {g_Pictures.PimLeft, 8};
const PieceKind PimRight = {g_Pictures.PimRight, 8};
const PieceKind PimFront = {g_Pictures.PimFront, 4};

CNuts g_NutPool[PoolSize];
CIce g_IcePool[PoolSize];
CPim g_PimPool[PoolSize];

static double Random(int max) { return g_Engine->GetRandomInt(max); }

// The piece as a nut of the nut pool, or null.
static CNuts *AsNut(CBlock *piece)
{
    if (!piece || piece->kind != &Nut)
        return nullptr;
    CNuts *nut = static_cast<CNuts *>(piece);
    return nut >= g_NutPool && nut < g_NutPool + PoolSize ? nut : nullptr;
}

static bool IsSideHero(const CBlock *piece) { return piece->kind == &PimLeft || piece->kind == &PimRight; }

// ---- Common piece operations

bool CBlock::Overlaps(const CBlock &b) const
{
    return !(int(x - halfLeft) > int(b.x + b.halfRight) || int(x + halfRight) < int(b.x - b.halfLeft) ||
             int(y - halfTop) > int(b.y + b.halfBottom) || int(y + halfBottom) < int(b.y - b.halfTop));
}

bool CBlock::IsBelow(const CBlock &q) const
{
    return q.active && &q != this && Overlaps(q) && std::fabs(x - q.x) < SupportReach && q.y > y;
}

CBlock *CBlock::FindBelow() const
{
    for (CBlock *q : g_PieceList)
        if (IsBelow(*q))
            return q;
    return nullptr;
}

CBlock *CBlock::FindSide(int side) const
{
    for (CBlock *q : g_PieceList)
        if (q->active && q != this && Overlaps(*q) && (side < 0 ? q->x < x : q->x > x) && q->y == y)
            return q;
    return nullptr;
}

void CBlock::Place(const PieceKind *newKind, double newX, double newY, int newState)
{
    serial = g_NextSerial++;
    state = newState;
    frames = 0;
    vx = vy = 0;
    xMin = BoardLeftX;
    xMax = BoardRightX;
    halfLeft = halfRight = 23;
    halfTop = halfBottom = 19;
    scale = 1.0;
    kind = newKind;
    cell = 0;
    drop = 0;
    active = 1;
    x = newX;
    y = newY;
}

void CBlock::Reset()
{
    Place(&Nut, 0, 0, StateSettled);
    active = 0;
}

void CBlock::Land()
{
    PlaySe(g_Sounds.Land);
    state = StateSettled;
    drop = 0;
    if (kind != &PimFront)
        SpawnSparkles(int(x), int(y + 2 * halfBottom), Random(50) / 100 + 0.1, 1.0, 1.0, 25);
    vy = 0;
}

void CBlock::Fall()
{
    CBlock *partner = nullptr;
    for (CBlock *q : g_PieceList) {
        if (q != this && q->active && q->state == StateFalling) {
            partner = q;
            break;
        }
    }
    y += g_Level * 0.0625 + 0.4;
    if (CBlock *below = FindBelow()) {
        y = below->y - (halfTop + halfBottom);
        // The partner over empty space is released and drops on by itself.
        if (partner) {
            partner->state = StateSettled;
            partner->drop = 1;
        }
        Land();
        if (frames > 1)
            g_SpawnRequest = 1;
    }
    x += vx;
    vx = vy = 0;
    if (y >= FloorY) {
        y = FloorY;
        Land();
        if (frames > 1)
            g_SpawnRequest = 1;
    }
}

bool CBlock::MeetBelowWhileDropping()
{
    // A frozen hero is passed (the piece sinks into the place it is crushed out of), and so is a
    // falling piece (it lands on this one in turn); the drop goes on to the first piece below
    // that holds its place. A walking hero holds its place until it has stepped away, often
    // for good when its nut is claimed, so the piece rests on it as a fall would.
    for (CBlock *below : g_PieceList) {
        if (!IsBelow(*below))
            continue;
        if (below->state == StateSettled || (below->state == StateWalking && !below->drop)) {
            y = below->y - (halfTop + halfBottom);
            Land();
            return true;
        }
        if (below->drop) {
            vy = 0;  // wait behind a piece that drops itself
            return true;
        }
    }
    return false;
}

void CBlock::Drop()
{
    vy = (g_Level / 1200.0 + 0.02 + vy) * 1.1;
    // A long drop gains more than a piece's height a frame; it moves in steps no longer than
    // that, so that it meets what lies in its way instead of passing into it.
    const int steps = std::max(1, int(std::ceil(vy / (halfTop + halfBottom))));
    for (int i = 0; i < steps; ++i) {
        y += vy / steps;
        if (y >= FloorY) {
            y = FloorY;
            Land();
            return;
        }
        if (MeetBelowWhileDropping())
            return;
    }
}

void CBlock::Advance()
{
    if (IsIce() && frames % 4 == 0)
        cell = (cell + 1) % 4;
    if (state == StateFalling)
        Fall();
    if (state == StateSettled) {
        if (y >= FloorY) {
            y = FloorY;
            frames += 1;
            return;
        }
        if (FindBelow()) {
            frames += 1;
            return;
        }
        drop = 1;
        if (IsHero())
            kind = &PimFront;
    }
    frames += 1;
}

// A cell past the kind's count (a hero just turned front) wraps rather than reading past it.
static int CellPicture(const CBlock &piece) { return piece.kind->Cells[piece.cell % piece.kind->Count]; }

void CBlock::Draw()
{
    if (kind == &Nut && state == StateFalling)
        g_Engine->DrawImageRotated(int(x), int(y + 1), std::sin(frames * 0.1) * 0.1 + 1.0, 0, g_Pictures.NutLight[0],
                                   1, 0, 0);
    g_Engine->DrawImageRotated(int(x), int(y), scale, 0, CellPicture(*this), 1, 0, 0);
}

// ---- Nuts and ice

void CNuts::Behave() {}

void CNuts::PlayLandSound()
{
    g_Engine->ChangeSoundHandleVolume(51, g_Sounds.LandNut);
    PlaySe(g_Sounds.LandNut);
}

void CIce::Behave()
{
    for (CPim &hero : g_PimPool) {
        if (!hero.active || !Overlaps(hero) || std::fabs(x - hero.x) >= 46 || hero.y <= y)
            continue;
        if (hero.state == StateWalking || hero.walking || hero.kind == &PimFront)
            continue;
        hero.state = StateFrozen;
        // The ice sinks into the frozen hero's place.
        drop = 1;
    }
}

void CIce::PlayLandSound()
{
    g_Engine->ChangeSoundHandleVolume(12, g_Sounds.LandIce);
    PlaySe(g_Sounds.LandIce);
}

// ---- Heroes

void CPim::PlayLandSound()
{
    g_Engine->ChangeSoundHandleVolume(51, g_Sounds.LandPim);
    PlaySe(g_Sounds.LandPim);
}

void CPim::Behave()
{
    if (state == StateFrozen) {
        freeze += 3;
        if (freeze > 100) {
            active = 0;
            PlaySe(g_Sounds.FrozenGone);
            AwardPoints(10, int(x), int(y), 1.0);
            if (target)
                target->claims = 0;
            Reset();
        }
        return;
    }
    if (state == StateWalking) {
        WalkToNut();
        return;
    }
    if (target)
        target->claims = 0;
    if (FacesSide()) {
        if (frames % 6 == 0)
            cell += 1;
        cell = cell % 4 + 4;
        state = StateSettled;
        CBlock *side = FindSide(kind == &PimLeft ? -1 : 1);
        if (!side) {
            walking = 0;
            return;
        }
        if (AsNut(side) && side->state == StateSettled) {
            state = StateWalking;
            return;
        }
        walking = 0;
        MeetingTest(side);
        return;
    }
    if (frames % 6 == 0)
        cell += 1;
    cell = cell % 4;
    state = StateSettled;
    CBlock *below = FindBelow();
    if (y >= FloorY) {
        y = FloorY;
        ChooseFacing();
    }
    if (!below) {
        walking = 0;
        return;
    }
    if (CNuts *nut = AsNut(below)) {
        EatNut(*nut);
        drop = 1;
    } else {
        ChooseFacing();
    }
}

void CPim::MeetingTest(const CBlock *other)
{
    const bool facing = (kind == &PimLeft && other->kind == &PimRight) || (kind == &PimRight && other->kind == &PimLeft);
    if (!facing) {
        met = 0;
        return;
    }
    if (!met) {
        SpawnHeart(int(x), int(y), 0.3);
        PlaySe(g_Sounds.Greet);
        PlaySe(g_Sounds.Kiss);
        AwardPoints(1000, int(x), int(y), 1.0);
        hearts += 1;
        g_AngerTimer = 15;
    }
    met = 1;
}

void CPim::WalkToNut()
{
    if (kind == &PimFront) {
        state = StateSettled;
        if (AsNut(FindBelow()))
            walking = 1;
        return;
    }
    if (frames % 4 == 0)
        cell = (cell + 1) % 4;
    const int side = kind == &PimLeft ? -1 : 1;
    CBlock *other = FindSide(side);
    if (!other) {
        state = StateSettled;
        if (AsNut(FindBelow())) {
            walking = 1;
            kind = &PimFront;
        }
        return;
    }
    if (CNuts *nut = AsNut(other)) {
        if (nut->claims < 2)
            walking = 1;
        nut->claims += 1;
        target = nut;
        if (walking)
            x += 2 * side;
        if ((nut->x - x) * (nut->x - x) + (nut->y - y) * (nut->y - y) <= 2)
            EatNut(*nut);
        return;
    }
    state = StateSettled;
    if (AsNut(FindBelow())) {
        kind = &PimFront;
        walking = 1;
    } else {
        walking = 0;
    }
    // A side-facing hero within reach ahead (a side neighbour is level) stands in the cell this
    // walker was walking into: the walker has reached it, whether a step away or stopped a few
    // steps short because the other took its nut first, as two heroes never share a cell.
    if (IsSideHero(other) && std::fabs(other->x - x) < SupportReach) {
        active = 0;
        SpawnHeart(int(x), int(y), 0.8);
        AwardPoints(3000, int(x), int(y), 1.0);
        other->kind = &PimFront;
    }
}

void CPim::ChooseFacing()
{
    if (x < BoardMiddleX)
        kind = AsNut(FindSide(-1)) ? &PimLeft : &PimRight;
    else
        kind = AsNut(FindSide(1)) ? &PimRight : &PimLeft;
}

void CPim::EatNut(CNuts &nut)
{
    // A hero on top leaves a nut alone while a walker is coming for it.
    if (kind == &PimFront && nut.claims > 0)
        return;
    nut.active = 0;
    PlaySe(g_Sounds.Combo[std::clamp(g_Combo - 1, 0, 8)]);
    AwardPoints(100, int(nut.x), int(nut.y), 1.0);
    SpawnCrumbs(int(nut.x), int(nut.y), 0.3, 1.0, 1.0, 10);
}

void CPim::Draw()
{
    if (state == StateFrozen) {
        // Squashed: the top edge sinks 0.38 pixels a freeze unit.
        g_Engine->DrawImageStretched(int(x - 23), int(freeze * 38 / 100 + y - 19), int(x + 23), int(y + 19),
                                     kind->Cells[0], 1);
    } else {
        g_Engine->DrawImageRotated(int(x), int(y), scale, 0, CellPicture(*this), 1, 0, 0);
    }
    for (int i = 0; i < hearts; ++i)
        g_Engine->DrawImageRotated(int(x + 5 * i), int(y + 8), 0.1, 0, g_Pictures.Heart, 1, 0, 0);
    if ((state == StateWalking || walking) && frames % 4 == 0) {
        g_Engine->SetBlendMode(2, 255);
        g_Engine->DrawImageRotated(int(x), int(y), scale, 0, CellPicture(*this), 1, 0, 0);
        g_Engine->SetBlendMode(0, 255);
    }
}

// ---- Pools

void FillPieceList()
{
    g_PieceList.clear();
    for (CNuts &p : g_NutPool)
        g_PieceList.push_back(&p);
    for (CPim &p : g_PimPool)
        g_PieceList.push_back(&p);
    for (CIce &p : g_IcePool)
        g_PieceList.push_back(&p);
}

void ResetAllPieces()
{
    for (CBlock *p : g_PieceList)
        p->Reset();
}

template <class Piece>
static Piece *FirstFree(Piece (&pool)[PoolSize])
{
    for (Piece &p : pool)
        if (!p.active)
            return &p;
    return nullptr;
}

void SpawnNut(int x)
{
    if (CNuts *nut = FirstFree(g_NutPool)) {
        nut->Place(&Nut, x, SpawnY, StateFalling);
        nut->claims = 0;
    }
}

void SpawnPim(int x)
{
    if (CPim *hero = FirstFree(g_PimPool)) {
        hero->Place(&PimFront, x, SpawnY, StateFalling);
        hero->freeze = 0;
        hero->hearts = 0;
        hero->met = 0;
        hero->walking = 0;
    }
}

void SpawnIce(const PieceKind *kind, int x)
{
    if (CIce *ice = FirstFree(g_IcePool))
        ice->Place(kind, x, SpawnY, StateFalling);
}

void SpawnNutAt(int x, int y)
{
    if (CNuts *nut = FirstFree(g_NutPool)) {
        nut->Place(&Nut, x, y, StateSettled);
        nut->claims = 0;
    }
}

void DrawPieces()
{
    for (CIce &p : g_IcePool)
        if (p.active)
            p.Draw();
    for (CNuts &p : g_NutPool)
        if (p.active)
            p.Draw();
    for (CPim &p : g_PimPool)
        if (p.active)
            p.Draw();
}

}  // namespace Tolvane
