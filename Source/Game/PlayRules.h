// The play scene's logic: the order of a play frame, the queue of falling pairs and their odds,
// the player's controls, the calendar, scoring with the combo and its gauge, full rows of ice,
// the year-4 bonus, the top-out and the pause.
#pragma once

namespace Tolvane {

// The odds of the next pair in percent (ice takes the rest of 100); the second piece is
// present SecondIn in SecondOf.
struct PairOdds {
    int Nut, IceNut, Hero;
    int SecondIn, SecondOf;
};
// By season; the year-4 odds override every season.
extern const PairOdds SeasonOdds[4];
extern const PairOdds YearFourOdds;

constexpr int TopOutY = 13;
constexpr int GaugeMax = 600;

// One frame of the play scene, drawing included.
void RunPlayFrame();
// Drop step, advance and behaviour of every active piece in list order.
void UpdatePieces();
void SpawnNextPair();
void ControlFallingPair();
void AdvanceMonth();
// The lowest row 0..9 holding exactly six settled ice pieces, or -1.
int FindFullIceRow();
// Points worth base times the combo (at most 100), a rising number and a combo balloon.
void AwardPoints(int base, int x, int y, double scale);
// The gauge rises by lowStep below 150, else by highStep, and is clamped.
void RaiseGauge(int lowStep, int highStep);
// Keeps the gauge in 0..600; an empty gauge resets the combo.
void ClampGauge();

}  // namespace Tolvane
