/*
 * Builds the list of every picture the game draws, each tied to a handle slot in g_Pictures, and
 * loads them through g_Engine; sounds and music go into g_Sounds and g_Music through direct calls,
 * each with its volume. Every path is put under the gameData folder before it reaches the engine.
 * LoadImages walks PictureList in order and sends single pictures and cell sheets to different
 * engine loaders. The list's handle pointers stay valid because they point into a global. Music
 * plays through SwitchBgm, which keeps g_CurrentBgm on the track started last so that the stop and
 * volume calls can reach it.
 */
#include "Assets.h"

#include "EngineSeam.h"
#include "GameState.h"

#include <cstdio>

namespace Tolvane {

// Globals, so every handle is zero until LoadImages and LoadSounds fill it.
GamePictures g_Pictures;
GameSounds g_Sounds;
GameMusic g_Music;

// Story[i] is loaded from image/story/StoryNames[i].png, so this order fixes each story picture's
// index.
static const char *const StoryNames[26] = {
    "0101bg",   "0102font", "0103tree", "0104font", "0201jijipim", "0202font", "0203pimuko",
    "0204font", "0205pim",  "0206font", "0207pim",  "0208pim",     "0209font", "0301font",
    "0302font", "0303pim",  "0304font", "0305font", "0401pim",     "0402font", "0403font",
    "0404pim",  "0501jiji", "0502font", "0503font", "0504font"};

// snprintf cuts a result longer than 63 characters. Example: "image/ending/%03d.png" with 7 gives
// "image/ending/007.png".
static std::string Numbered(const char *format, int number)
{
    char name[64];
    std::snprintf(name, sizeof name, format, number);
    return name;
}

// Each entry holds a raw pointer into g_Pictures. A single picture stores Total 0. A sheet stores
// across × down, for example PimLeft at 4 × 2 = 8, and every sheet array in GamePictures is sized
// to exactly that product.
std::vector<PictureEntry> PictureList()
{
    GamePictures &p = g_Pictures;
    std::vector<PictureEntry> list;
    auto single = [&](const std::string &path, int *handle) { list.push_back({path, handle, 0, 0, 0, 0, 0}); };
    auto cells = [&](const std::string &path, int *handles, int across, int down, int width, int height) {
        list.push_back({path, handles, across * down, across, down, width, height});
    };

    single("image/background/background01.png", &p.Background);
    const char *const trees[4] = {"Spring", "Summer", "Autumn", "Winter"};
    // Index 0-3 runs spring, summer, autumn, winter, the order of the names above.
    for (int i = 0; i < 4; ++i)
        single(std::string("image/background/backgroundTree") + trees[i] + ".png", &p.Trees[i]);
    single("image/background/backgroundPlayBoard.png", &p.PlayBoard);
    single("image/gamemain/nuts/nuts.png", &p.Nut);
    cells("image/gamemain/nuts/ice.png", p.Ice, 4, 1, 46, 40);
    cells("image/gamemain/nuts/iceNuts.png", p.IceNut, 4, 1, 46, 40);
    cells("image/gamemain/nuts/nutsLight.png", p.NutLight, 1, 1, 68, 54);
    cells("image/gamemain/pim/pim_L.png", p.PimLeft, 4, 2, 46, 40);
    cells("image/gamemain/pim/pim_R.png", p.PimRight, 4, 2, 46, 40);
    cells("image/gamemain/pim/pim_Front.png", p.PimFront, 1, 4, 46, 40);
    single("image/gamemain/system/pause.png", &p.Pause);
    single("image/gamemain/effect/01_163.png", &p.Sparkle);
    single("image/gamemain/effect/heart.png", &p.Heart);
    const char *const drifts[6] = {"spring", "summer", "autumn01", "autumn02", "autumn03", "winter"};
    for (int i = 0; i < 6; ++i)
        single(std::string("image/gamemain/effect/") + drifts[i] + ".png", &p.Drifts[i]);
    single("image/gamemain/gameover/backgroundGameOver.png", &p.GameOverBack);
    single("image/gamemain/gameover/backgroundPim.png", &p.GameOverPim);
    single("image/gamemain/gameover/backgroundFont.png", &p.GameOverFont);
    cells("image/gamemain/gameover/icePim.png", p.IcePim, 4, 1, 46, 40);
    cells("image/gamemain/gameover/iceHeart.png", p.IceHeart, 4, 1, 46, 40);
    single("image/gamemain/gameClear/backgroundClear.png", &p.ClearBack);
    single("image/gamemain/gameClear/clearTree.png", &p.ClearTree);
    single("image/gamemain/gameClear/clearPim.png", &p.ClearPim);
    single("image/gamemain/gameClear/clearFont.png", &p.ClearFont);
    cells("image/gamemain/character/pimuko.png", p.Pimuko, 4, 1, 200, 260);
    single("image/gamemain/system/ikari.png", &p.Anger[0]);
    single("image/gamemain/system/ikari2.png", &p.Anger[1]);
    for (int i = 0; i < 26; ++i)
        single(std::string("image/story/") + StoryNames[i] + ".png", &p.Story[i]);
    single("image/ending/webend.png", &p.WebEnd);
    // Index 0 of Ending and EndingFont is never loaded and stays 0. For example, i = 5 loads
    // image/ending/005.png into Ending[5].
    for (int i = 1; i <= 20; ++i)
        single(Numbered("image/ending/%03d.png", i), &p.Ending[i]);
    for (int i = 1; i <= 20; ++i)
        single(Numbered("image/ending/f%03d.png", i), &p.EndingFont[i]);
    cells("image/ending/101.png", p.Ending101, 4, 1, 640, 480);
    // Index i takes file 102 + i, so index 7 is image/ending/109.png.
    for (int i = 0; i < 8; ++i)
        single(Numbered("image/ending/%03d.png", 102 + i), &p.Ending102To109[i]);
    cells("image/ending/110.png", p.Ending110, 4, 1, 640, 480);
    single("image/ending/112.png", &p.Ending112);
    single("image/staffRoll/bg_tree.png", &p.StaffRollTree);
    single("image/staffRoll/font.png", &p.StaffRollFont);
    // One column of 11 cells from top to bottom, 32 × 32 each; Effects reads the cell width from
    // NumFont[0].
    cells("image/gamemain/system/numFont.png", p.NumFont, 1, 11, 32, 32);
    cells("image/gamemain/system/fukidashi01.png", p.BalloonSmall, 1, 1, 126, 78);
    cells("image/gamemain/system/fukidashi02.png", p.BalloonBig, 1, 1, 126, 78);
    cells("image/gamemain/system/combo.png", p.ComboLabel, 1, 1, 126, 78);
    cells("image/gamemain/gamestart/font.png", p.StartFont, 1, 1, 978, 145);
    cells("image/gamemain/system/year.png", p.Year, 1, 4, 160, 70);
    cells("image/gamemain/system/month.png", p.Month, 1, 12, 100, 64);
    cells("image/gamemain/system/season.png", p.Season, 1, 4, 80, 64);
    single("image/background/tittle.png", &p.Title);
    single("image/background/circleName.png", &p.CircleName);
    single("image/background/tittleStart.png", &p.TitleStart);
    single("image/background/iceSelecterBig.png", &p.IceSelecterBig);
    return list;
}

// Example: "sound/02.mp3" becomes "gameData\sound/02.mp3".
std::string MakeAssetPath(const std::string &relative) { return "gameData\\" + relative; }

// The engine's handle is returned as it comes, with no check.
int LoadPicture(const std::string &relative) { return g_Engine->LoadGraphFromFile(MakeAssetPath(relative).c_str(), 0); }

void LoadPictureCells(const std::string &relative, int total, int across, int down, int cellWidth, int cellHeight,
                      int *handles)
{
    g_Engine->LoadDivGraphFromFile(MakeAssetPath(relative).c_str(), total, across, down, cellWidth, cellHeight,
                                   handles);
}

// The sound is loaded first and its handle written through the pointer; only then is the volume
// set on that handle.
void LoadSe(int *handle, const std::string &relative, int volume)
{
    *handle = g_Engine->LoadSoundFile(MakeAssetPath(relative).c_str(), 3, -1);
    // The stored volume is scaled by 1.8 and truncated: 51 gives 91 and 76 gives 136.
    g_Engine->ChangeSoundHandleVolume(int(volume * 1.8), *handle);
}

// The handle is left at volume × 1.8 from LoadSe, and the record keeps volume × 1.5, which
// SwitchBgm applies when the track starts. Example: 76 leaves the handle at 136 and plays at 114;
// 114 leaves 205 and plays at 171.
void LoadBgm(BgmRecord *record, const std::string &relative, int volume)
{
    LoadSe(&record->Handle, relative, volume);
    record->Volume = int(volume * 1.5);
}

// The colour key is set before the loop, so it is in place for every load below. The function
// returns 0 whatever the engine gives back.
int LoadImages()
{
    // Pure green is every picture's transparent colour.
    g_Engine->SetColorKey(0, 255, 0);
    for (const PictureEntry &e : PictureList()) {
        // Total 0 is the marker for a single picture; any other total is a sheet.
        if (e.Total == 0)
            *e.Handles = LoadPicture(e.Path);
        else
            LoadPictureCells(e.Path, e.Total, e.Across, e.Down, e.CellWidth, e.CellHeight, e.Handles);
    }
    return 0;
}

int LoadSounds()
{
    GameSounds &s = g_Sounds;
    LoadSe(&s.Land, "sound/02.mp3", 51);
    LoadSe(&s.Unused10, "sound/10.mp3", 51);
    LoadSe(&s.Freeze, "sound/freeze10.wav", 51);
    LoadSe(&s.CursorMove, "sound/gun23.wav", 51);
    LoadSe(&s.FrozenGone, "sound/fm008.wav", 51);
    LoadSe(&s.Greet, "sound/bosu08.wav", 51);
    LoadSe(&s.Kiss, "sound/chu.wav", 51);
    // Combo[0] loads the same file as Greet but into its own handle. Combo[i] for i from 1 to 8
    // uses the numbered variants, so i = 3 gives bosu08UP3.wav.
    LoadSe(&s.Combo[0], "sound/bosu08.wav", 51);
    for (int i = 1; i < 9; ++i)
        LoadSe(&s.Combo[i], Numbered("sound/bosu08UP%d.wav", i), 51);
    LoadSe(&s.LandNut, "sound/pushKey/wood07.wav", 51);
    LoadSe(&s.LandIce, "sound/pushKey/pi36.wav", 51);
    LoadSe(&s.LandPim, "sound/pushKey/voice004.wav", 51);
    LoadSe(&s.SeasonChange, "sound/power24.wav", 51);
    LoadSe(&s.Opening, "sound/openig.wav", 76);

    GameMusic &m = g_Music;
    // These volumes pass through both scales in LoadBgm; for example, 102 is stored as 153 in the
    // record.
    LoadBgm(&m.Play02, "sound/bgm/play02.mp3", 76);
    LoadBgm(&m.Play01, "sound/bgm/play01.mp3", 63);
    LoadBgm(&m.GreenSky, "sound/bgm/ZOQ-GreenSky.mp3", 76);
    LoadBgm(&m.Xmas, "sound/bgm/xmas.mp3", 63);
    LoadBgm(&m.Bird, "sound/bgm/bird_01.mp3", 51);
    LoadBgm(&m.BadEnd, "sound/bgm/badend.mp3", 51);
    LoadBgm(&m.TrueEnd01, "sound/bgm/trueend01.mp3", 68);
    LoadBgm(&m.TrueEnd02, "sound/bgm/trueend02.mp3", 102);
    LoadBgm(&m.GameOver, "sound/bgm/gameover.mp3", 71);
    LoadBgm(&m.EndTimes, "sound/bgm/ZOQ-EndTimes.mp3", 114);
    return 0;
}

// The old track is stopped before the new one starts. The record's volume is set again before
// playing, because LoadSe left the handle at the 1.8 scale and SetCurrentBgmVolume may have
// changed it.
void SwitchBgm(BgmRecord *record)
{
    StopCurrentBgm();
    g_Engine->ChangeSoundHandleVolume(record->Volume, record->Handle);
    g_Engine->PlaySoundHandle(record->Handle, 3, 1);
    // Set last, so StopCurrentBgm above still reaches the previous track.
    g_CurrentBgm = record;
}

// g_CurrentBgm is not cleared, so after a stop SetCurrentBgmVolume still reaches the stopped
// track. Before the first SwitchBgm the pointer is null and nothing happens.
void StopCurrentBgm()
{
    if (g_CurrentBgm)
        g_Engine->StopSoundHandle(g_CurrentBgm->Handle, 0);
}

// Always scales from the record's volume, not from the current one: a factor of 0.5 on 171 gives
// 85, and a factor of 1 restores 171.
void SetCurrentBgmVolume(double factor)
{
    if (g_CurrentBgm)
        g_Engine->ChangeSoundHandleVolume(int(g_CurrentBgm->Volume * factor), g_CurrentBgm->Handle);
}

void PlaySe(int sound) { g_Engine->PlaySoundHandle(sound, 1, 1); }

}  // namespace Tolvane
