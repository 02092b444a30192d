// Decorations in three fixed pools: sparkles (leaf bursts, glitter, rising hearts), effects
// (nut crumbs, rising point numbers, combo balloons) and seasonal drifts behind the board, and
// the two routines that draw numbers with the number font. They never change the rules.
#pragma once

namespace Tolvane {

struct SparkleRecord {
    unsigned char active;
    int age;
    double x, y;
    double vx, vy;
    double angle;
    double scale;
    const int *picture;  // the sparkle or the heart
};

struct EffectRecord {
    unsigned char active;
    int age;
    double x, y;
    double vx, vy;
    double angle;
    double scale;
    const int *kind;  // the nut picture (crumb), &PointsMarker (rising number), the small balloon
    int value;        // the points shown, or a balloon's combo number
};

struct DriftRecord {
    unsigned char active;
    int age;
    double x, y;
    double vx, vy;
    double angle;
    double spin;
    double scale;
    const int *picture;
};

constexpr int SparkleCount = 1000;
constexpr int EffectCount = 1000;
constexpr int DriftCount = 256;
extern SparkleRecord g_Sparkles[SparkleCount];
extern EffectRecord g_Effects[EffectCount];
extern DriftRecord g_Drifts[DriftCount];
// The tag of an effect record that is a rising number.
extern const int PointsMarker;

void ResetSparkles();
void ResetEffects();
void ResetDrifts();
// The first inactive record, or null when the pool is full.
EffectRecord *FindFreeEffect();

void SpawnSparkles(int x, int y, double scale, double spread, double lift, int count);
void SpawnCrumbs(int x, int y, double scale, double spread, double lift, int count);
// A heart rising from (x, y) in the first free sparkle, if any.
void SpawnHeart(int x, int y, double scale);
// One seasonal drift from the top of the screen.
void StartDrift();

void UpdateSparkle(SparkleRecord &record);
void UpdateEffect(EffectRecord &record);
void UpdateDrift(DriftRecord &record);
void UpdateSparkles();
void UpdateEffects();
void UpdateDrifts();

void DrawSparkles();
void DrawEffect(EffectRecord &record);
void DrawEffects();
void DrawDrifts();
void DrawComboBalloon(EffectRecord &record);
void DrawBalloons();

// Right-aligned: x is the centre of the last digit. Nothing for a negative value.
void DrawNumber(int value, double x, double y, double scale, int spacing);
// A number of at least two digits, spaced 10.
void DrawTimeField(int value, double x, double y, double scale);

}  // namespace Tolvane
