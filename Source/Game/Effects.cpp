/*
 * Runs three fixed-size pools of short-lived decorations: sparkles and hearts; effects (nut
 * crumbs, rising point numbers, combo balloons); and seasonal drifts. A spawn call claims the
 * first inactive record of a pool and sets its position, speed and picture. Each update call moves
 * every active record once and resets a record whose life has ended, which frees it for reuse; the
 * draw calls render the active records. Balloons are drawn from g_BalloonList rather than from the
 * pool, and an expiring balloon takes itself off that list. The pools must be reset before the
 * first spawn, because the reset supplies each record's default picture and scale.
 */
#include "Effects.h"

#include "Assets.h"
#include "EngineSeam.h"
#include "GameState.h"

#include <cmath>

namespace Tolvane {

SparkleRecord g_Sparkles[SparkleCount];
EffectRecord g_Effects[EffectCount];
DriftRecord g_Drifts[DriftCount];
// Only its address matters: an effect whose kind points here is a rising number.
const int PointsMarker = 0;

// Degrees to radians with pi taken as 3.141592.
static constexpr double DegreeInRadians = 0.01745328888888889;

// The engine's integer comes back as a double, so the divisions below are not integer divisions:
// Random(100) / 10 can give 3.7.
static double Random(int max) { return g_Engine->GetRandomInt(max); }

// A reset record is inactive, has scale 0.5 and points at the sparkle picture, and SpawnSparkles
// relies on that because it never sets the picture.
static void ResetSparkle(SparkleRecord &s) { s = {0, 0, 0, 0, 0, 0, 0, 0.5, &g_Pictures.Sparkle}; }
static void ResetEffect(EffectRecord &e) { e = {0, 0, 0, 0, 0, 0, 0, 0.5, &g_Pictures.Nut, 0}; }
static void ResetDrift(DriftRecord &d) { d = {0, 0, 0, 0, 0, 0, 0, 0, 0.5, &g_Pictures.Drifts[0]}; }

void ResetSparkles()
{
    for (SparkleRecord &s : g_Sparkles)
        ResetSparkle(s);
}

void ResetEffects()
{
    for (EffectRecord &e : g_Effects)
        ResetEffect(e);
}

void ResetDrifts()
{
    for (DriftRecord &d : g_Drifts)
        ResetDrift(d);
}

// A linear scan from index 0, so low indices are reused first.
template <class Record, int Count>
static Record *FirstFree(Record (&pool)[Count])
{
    for (Record &r : pool)
        if (!r.active)
            return &r;
    return nullptr;
}

EffectRecord *FindFreeEffect() { return FirstFree(g_Effects); }

void SpawnSparkles(int x, int y, double scale, double spread, double lift, int count)
{
    for (int i = 0; i < count; ++i) {
        SparkleRecord *s = FirstFree(g_Sparkles);
        // A full pool ends the loop, so fewer than count sparkles may appear.
        if (!s)
            return;
        s->active = 1;
        s->scale = scale;
        s->x = x;
        s->y = y;
        // With a draw of 37 and spread 1, vx is 3.7 - 5 = -1.3. Here spread only shifts the range,
        // while SpawnCrumbs multiplies by it.
        s->vx = Random(100) / 10 - spread * 5;
        s->vy = -Random(80) / 10 * lift;
    }
}

void SpawnCrumbs(int x, int y, double scale, double spread, double lift, int count)
{
    for (int i = 0; i < count; ++i) {
        EffectRecord *e = FirstFree(g_Effects);
        if (!e)
            return;
        e->active = 1;
        e->scale = scale;
        e->x = x;
        e->y = y;
        e->vx = (Random(100) / 10 - 5) * spread;
        e->vy = -(Random(80) / 10) * lift;
        e->kind = &g_Pictures.Nut;
    }
}

void SpawnHeart(int x, int y, double scale)
{
    SparkleRecord *s = FirstFree(g_Sparkles);
    if (!s)
        return;
    s->active = 1;
    s->scale = scale;
    s->x = x;
    s->y = y;
    s->vx = 0;
    s->vy = -0.5;
    s->picture = &g_Pictures.Heart;
}

void StartDrift()
{
    static const int SeasonPicture[4] = {0, 1, 2, 5};  // spring, summer, autumn01, winter
    // g_Season & 3 keeps the index within 0-3. Season 3 picks Drifts[5], and autumn02 and autumn03
    // are never chosen here.
    const int *picture = &g_Pictures.Drifts[SeasonPicture[g_Season & 3]];
    // Three draws happen before the pool check, so a full pool still uses them up. A draw of 50
    // gives a fall speed of 1.0, and 250 below gives scale 0.5.
    const double a = Random(100) / 100 + 0.5;
    const double b = Random(500) / 1000 + 0.25;
    const double c = Random(960);
    DriftRecord *d = FirstFree(g_Drifts);
    if (!d)
        return;
    d->active = 1;
    d->x = c;
    d->y = -30;
    d->vx = -1;
    d->vy = a;
    d->scale = b;
    d->angle = Random(100) / 500;
    d->picture = picture;
    d->spin = Random(100) / 2000;
}

void UpdateSparkle(SparkleRecord &s)
{
    if (s.picture == &g_Pictures.Heart) {
        if (s.age > 90) {
            ResetSparkle(s);
        } else {
            // The heart sways with its age: at age 10, vx is sin(1.0) × 0.5, about 0.42.
            s.vx = std::sin(s.age * 0.1) * 0.5;
            s.angle = 0;
            s.scale *= 1.01;
        }
    } else {
        // Gravity of 0.25 per update, while the sparkle shrinks by 2% each update until it expires
        // at age 120.
        s.vy += 0.25;
        if (s.age >= 120) {
            ResetSparkle(s);
        } else {
            s.scale *= 0.98;
            s.angle += 0.001;
        }
    }
    // An expired record moves on too, which leaves its age at 1.
    s.age += 1;
    s.x += s.vx;
    s.y += s.vy;
}

void UpdateEffect(EffectRecord &e)
{
    e.age += 1;
    e.x += e.vx;
    e.y += e.vy;
    if (e.kind == &g_Pictures.Nut) {
        e.vy += 0.075;
        if (e.age >= 1000) {
            ResetEffect(e);
            return;
        }
        // Shrinking stops once the scale is at or below 0.3.
        if (e.scale > 0.3)
            e.scale *= 0.99;
        // Turns 3 degrees per update, so age 30 gives about 1.57 radians.
        e.angle = e.age * DegreeInRadians * 3;
    } else if (e.kind == &PointsMarker) {
        if (e.age > 120)
            ResetEffect(e);
    } else if (e.kind == &g_Pictures.BalloonSmall[0]) {
        // Age is already 1 on the first update, so the balloon grows on nine updates, to 1.25^9 ≈
        // 7.45 times its spawn scale. It holds from age 10 to 40, then shrinks by 15% per update.
        if (e.age < 10)
            e.scale *= 1.25;
        if (e.age >= 41) {
            e.scale *= 0.85;
            if (e.scale < 0.05) {
                ResetEffect(e);
                // It is also taken off g_BalloonList, because DrawBalloons walks that list rather
                // than the pool.
                g_BalloonList.remove(&e);
            }
        }
    }
}

void UpdateDrift(DriftRecord &d)
{
    d.age += 1;
    d.x += d.vx;
    d.y += d.vy;
    d.angle += d.spin;
    if (d.y > 520)
        ResetDrift(d);
}

// Runs the step on every active record in pool order.
template <class Record, int Count, class Step>
static void ForEachActive(Record (&pool)[Count], Step step)
{
    for (Record &r : pool)
        if (r.active)
            step(r);
}

void UpdateSparkles() { ForEachActive(g_Sparkles, UpdateSparkle); }
void UpdateEffects() { ForEachActive(g_Effects, UpdateEffect); }
void UpdateDrifts() { ForEachActive(g_Drifts, UpdateDrift); }

void DrawSparkles()
{
    ForEachActive(g_Sparkles, [](SparkleRecord &s) {
        // The blend mode is set only for the sparkle and reset after every draw, so hearts draw in
        // mode 0.
        if (s.picture == &g_Pictures.Sparkle)
            g_Engine->SetBlendMode(2, 200);
        g_Engine->DrawImageRotated(int(s.x), int(s.y), s.scale, s.angle, *s.picture, 1, 0, 0);
        g_Engine->SetBlendMode(0, 0);
    });
}

void DrawEffect(EffectRecord &e)
{
    if (e.kind == &PointsMarker) {
        // Fades by 3 per update: age 50 gives 200 and age 100 gives 50.
        const int alpha = 350 - 3 * e.age;
        g_Engine->SetBlendMode(1, alpha);
        DrawNumber(e.value, e.x + 12, e.y, 0.6, 8);
        g_Engine->SetBlendMode(0, 255);
        // At 10000 points the number is drawn a second time, tinted yellow, on every fourth age;
        // the tint goes back to white afterwards.
        if (e.value == 10000 && e.age % 4 == 0) {
            g_Engine->SetBlendMode(1, alpha);
            g_Engine->SetDrawTint(255, 255, 0);
            DrawNumber(e.value, e.x + 12, e.y, 0.6, 8);
            g_Engine->SetDrawTint(255, 255, 255);
            g_Engine->SetBlendMode(0, 255);
        }
    } else if (e.kind == &g_Pictures.Nut) {
        g_Engine->DrawImageRotated(int(e.x), int(e.y), e.scale, e.angle, g_Pictures.Nut, 1, 0, 0);
    }
}

void DrawEffects() { ForEachActive(g_Effects, DrawEffect); }

void DrawDrifts()
{
    ForEachActive(g_Drifts, [](DriftRecord &d) {
        g_Engine->SetBlendMode(1, 100);
        g_Engine->DrawImageRotated(int(d.x), int(d.y), d.scale, d.angle, *d.picture, 1, 0, 0);
        g_Engine->SetBlendMode(0, 255);
    });
}

void DrawComboBalloon(EffectRecord &e)
{
    const int v = e.value;
    const double x = e.x, y = e.y, s = e.scale;
    // A balloon at y of 358 or more is drawn turned by pi, and a big balloon then flips its
    // mirroring rule.
    const bool below = y >= 358;
    int picture;
    bool mirror;
    if (v < 10) {
        picture = g_Pictures.BalloonSmall[0];
        mirror = x < 545;
    } else {
        picture = g_Pictures.BalloonBig[0];
        mirror = below ? x < 545 : x > 545;
    }
    g_Engine->DrawImageRotated(int(x), int(y), s, below ? 3.141592 : 0.0, picture, 1, mirror, 0);

    // Longer numbers shift right to stay centred on the balloon.
    const int d = (v >= 10 && v <= 99) ? 1 : (v >= 100 && v <= 999) ? 2 : (v >= 1000 && v <= 9999) ? 3 : 0;
    // Example: v = 250 with s = 1 gives d = 2, so the last digit sits 14 to the right of x. Values
    // of 10000 or more get no shift.
    DrawNumber(v, x + d * 7 * s, y - s * 10, s, 14);

    g_Engine->DrawImageRotated(int(x), int(y + s * 15), s, 0, g_Pictures.ComboLabel[0], 1, 0, 0);
    // From combo 11 the label is drawn a second time with blending on every fourth age.
    if (v >= 11 && e.age % 4 == 0) {
        g_Engine->SetBlendMode(2, 255);
        g_Engine->DrawImageRotated(int(x), int(y + s * 15), s, 0, g_Pictures.ComboLabel[0], 1, 0, 0);
        g_Engine->SetBlendMode(0, 255);
    }
}

void DrawBalloons()
{
    for (EffectRecord *e : g_BalloonList)
        if (e->active)
            DrawComboBalloon(*e);
}

// The width of a digit cell at the scale.
static int DigitWidth(double scale)
{
    // The width of the digit-0 cell serves for every digit: a 32-pixel cell at scale 0.6 gives 19.
    int width = 0;
    g_Engine->QueryImageSize(g_Pictures.NumFont[0], &width, nullptr);
    return int(width * scale);
}

void DrawNumber(int value, double x, double y, double scale, int spacing)
{
    if (value < 0)
        return;
    // Value 0 still counts as one digit.
    int digits = 1;
    for (int rest = value / 10; rest > 0; rest /= 10)
        ++digits;
    const int w = DigitWidth(scale);
    // Draws the least significant digit first and steps left by the cell width minus spacing. With
    // 305, w = 32 and spacing 8, the 5 goes at x, the 0 at x - 24 and the 3 at x - 48.
    for (int i = 0; i < digits; ++i) {
        g_Engine->DrawImageRotatedFloat(float(x), float(y), scale, 0, g_Pictures.NumFont[value % 10], 1);
        value /= 10;
        x -= w - spacing;
    }
}

void DrawTimeField(int value, double x, double y, double scale)
{
    DrawNumber(value, x, y, scale, 10);
    // A value under 10 gets a 0 one step to its left, so 7 reads as 07. A negative value draws
    // only that 0, since DrawNumber draws nothing for it.
    if (value < 10)
        g_Engine->DrawImageRotatedFloat(float(x - (DigitWidth(scale) - 10)), float(y), scale, 0,
                                        g_Pictures.NumFont[0], 1);
}

}  // namespace Tolvane
