// Everything on the play board is a piece: nuts, ice, ice with a nut inside, and squirrel
// heroes. Pieces live in fixed pools; they fall, land, lose their support and drop, and the
// heroes turn, walk to nuts, eat them, meet each other or freeze under ice.
#pragma once

namespace Tolvane {

// A picture-cell table a piece shows; kinds are compared by identity.
struct PieceKind {
    const int *Cells;
    int Count;
};
extern const PieceKind Nut, Ice, IceNut, PimLeft, PimRight, PimFront;

enum PieceState { StateSettled = 0, StateFalling = 1, StateWalking = 3, StateFrozen = 4 };

// Board geometry: column centres 216 + 46 c, the floor row's centre y 409, 38 pixels a row.
constexpr int BoardLeftX = 216;
constexpr int BoardRightX = 446;
constexpr int ColumnStep = 46;
constexpr int FloorY = 409;
constexpr int RowStep = 38;
constexpr int BoardMiddleX = 331;
constexpr int SpawnY = -25;
// A piece below holds one up when their centres are less than this apart across: a column's
// reach, which a hero that stopped walking between columns may still be within.
constexpr int SupportReach = 26;

class CBlock {
public:
    unsigned char active;  // 0: a free slot
    int state;             // PieceState
    int frames;            // update steps since the piece was placed
    int serial;
    double x, y;  // centre
    double vx, vy;
    int xMin, xMax;
    int halfLeft, halfRight, halfTop, halfBottom;
    double scale;
    const PieceKind *kind;
    int cell;
    unsigned char drop;  // lost its support: drops with acceleration

    virtual void Behave() = 0;
    virtual void PlayLandSound() = 0;

    void Advance();
    void Fall();
    void Drop();
    void Draw();
    bool Overlaps(const CBlock &other) const;

    bool IsHero() const { return kind == &PimLeft || kind == &PimRight || kind == &PimFront; }
    bool IsIce() const { return kind == &Ice || kind == &IceNut; }
    // Whether q is active, overlaps this piece, is within its column's reach and lower.
    bool IsBelow(const CBlock &q) const;
    // The first piece below, in list order.
    CBlock *FindBelow() const;
    // The first active piece beside at exactly the same height: left (-1) or right (+1).
    CBlock *FindSide(int side) const;
    // Reinitialises the common fields as an inactive nut; the class's own fields stay.
    void Reset();
    // Sets the common fields of a piece put on the board, with the next serial number.
    void Place(const PieceKind *newKind, double newX, double newY, int newState);

protected:
    void Land();
    // Rests on or waits behind what a dropping piece meets below it; whether it did.
    bool MeetBelowWhileDropping();

    ~CBlock() = default;
};

class CNuts : public CBlock {
public:
    int claims;  // walk steps of heroes towards this nut
    void Behave() override;
    void PlayLandSound() override;
};

class CIce : public CBlock {
public:
    void Behave() override;
    void PlayLandSound() override;
};

class CPim : public CBlock {
public:
    double freeze;  // how far a frozen hero is crushed
    int hearts;
    unsigned char met;      // already greeted the hero it faces
    unsigned char walking;  // walks to or stands on a nut; also keeps it from freezing
    CNuts *target;          // the nut it last walked to

    void Behave() override;
    void PlayLandSound() override;
    void WalkToNut();
    void ChooseFacing();
    void EatNut(CNuts &nut);
    void Draw();

private:
    void MeetingTest(const CBlock *other);
    bool FacesSide() const { return kind == &PimLeft || kind == &PimRight; }
};

constexpr int PoolSize = 100;
extern CNuts g_NutPool[PoolSize];
extern CIce g_IcePool[PoolSize];
extern CPim g_PimPool[PoolSize];

// The whole piece list: nut slots, hero slots, ice slots.
void FillPieceList();
// Every slot back to an inactive nut with a new serial number.
void ResetAllPieces();

// A falling piece of the kind at (x, SpawnY), in the first free slot of its pool.
void SpawnNut(int x);
void SpawnPim(int x);
void SpawnIce(const PieceKind *kind, int x);
// A settled nut at (x, y): what stays of an ice-nut that melts.
void SpawnNutAt(int x, int y);

// Draws the pieces: ice, then nuts, then heroes, each in pool order.
void DrawPieces();

}  // namespace Tolvane
