// The game's pictures and sounds: loaded once at start-up from the archive gameData.pim and
// kept for the whole run, and the one operation that changes the background music.
#pragma once

#include <string>
#include <vector>

namespace Tolvane {

// Picture handles; arrays are cell sheets filled left to right, then top to bottom.
struct GamePictures {
    int Background;
    int Trees[4];  // by season
    int PlayBoard;
    int Nut;
    int Ice[4];
    int IceNut[4];
    int NutLight[1];
    int PimLeft[8];  // 0-3 walking, 4-7 standing
    int PimRight[8];
    int PimFront[4];
    int Pause;
    int Sparkle;
    int Heart;
    int Drifts[6];  // spring, summer, autumn 1-3, winter
    int GameOverBack;
    int GameOverPim;
    int GameOverFont;
    int IcePim[4];
    int IceHeart[4];
    int ClearBack;
    int ClearTree;
    int ClearPim;
    int ClearFont;
    int Pimuko[4];
    int Anger[2];
    int Story[26];
    int WebEnd;
    int Ending[21];      // 1-20 by number
    int EndingFont[21];  // f001-f020 by number
    int Ending101[4];
    int Ending102To109[8];
    int Ending110[4];
    int Ending112;
    int StaffRollTree;
    int StaffRollFont;
    int NumFont[11];  // digits, then the clock separator
    int BalloonSmall[1];
    int BalloonBig[1];
    int ComboLabel[1];
    int StartFont[1];
    int Year[4];
    int Month[12];
    int Season[4];
    int Title;
    int CircleName;
    int TitleStart;
    int IceSelecterBig;
};

struct GameSounds {
    int Land;
    int Unused10;
    int Freeze;
    int CursorMove;
    int FrozenGone;
    int Greet;
    int Kiss;
    int Combo[9];  // a nut eaten at combo c plays index min(c - 1, 8)
    int LandNut;
    int LandIce;
    int LandPim;
    int SeasonChange;
    int Opening;
};

// A music track: its sound handle and the volume it plays at (0-255 scale).
struct BgmRecord {
    int Handle;
    int Volume;
};

struct GameMusic {
    BgmRecord Play02;
    BgmRecord Play01;
    BgmRecord GreenSky;
    BgmRecord Xmas;
    BgmRecord Bird;
    BgmRecord BadEnd;
    BgmRecord TrueEnd01;
    BgmRecord TrueEnd02;
    BgmRecord GameOver;
    BgmRecord EndTimes;
};

extern GamePictures g_Pictures;
extern GameSounds g_Sounds;
extern GameMusic g_Music;

// One picture of the load list; a single picture has Total 0.
struct PictureEntry {
    std::string Path;
    int *Handles;
    int Total, Across, Down, CellWidth, CellHeight;
};
// Every picture in load order.
std::vector<PictureEntry> PictureList();

// "gameData\" and the relative path (itself with forward slashes).
std::string MakeAssetPath(const std::string &relative);
int LoadPicture(const std::string &relative);
void LoadPictureCells(const std::string &relative, int total, int across, int down, int cellWidth,
                      int cellHeight, int *handles);
void LoadSe(int *handle, const std::string &relative, int volume);
void LoadBgm(BgmRecord *record, const std::string &relative, int volume);
int LoadImages();
int LoadSounds();

// Stops the music playing now and plays the record's track looped from the start.
void SwitchBgm(BgmRecord *record);
// Stops the music playing now, if any.
void StopCurrentBgm();
// Sets the music playing now to truncate(record volume x factor).
void SetCurrentBgmVolume(double factor);
// Plays a sound effect once in the background, from the start.
void PlaySe(int sound);

}  // namespace Tolvane
