#include "SaveData.h"

#include "EngineSeam.h"
#include "GameState.h"

#include <windows.h>

#include <direct.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

namespace Tolvane {

static const char SavePath[] = "data\\playData.dat";
static const wchar_t SavePathW[] = L"data\\playData.dat";
// Written first, then moved over the save, so that a failed write never loses the old one.
static const char TempPath[] = "data\\playData.tmp";
static const wchar_t TempPathW[] = L"data\\playData.tmp";

void ReadHiScore()
{
    FILE *file = nullptr;
    if (fopen_s(&file, SavePath, "rb") != 0 || !file)
        return;
    int32_t value = 0;
    // A best score this run reached but could not store stays: the larger one is kept.
    if (std::fread(&value, sizeof value, 1, file) == 1 && value > g_HiScore)
        g_HiScore = value;
    std::fclose(file);
}

static bool WriteTempFile(int32_t value)
{
    FILE *file = nullptr;
    if (fopen_s(&file, TempPath, "wb") != 0 || !file)
        return false;
    bool ok = std::fwrite(&value, sizeof value, 1, file) == 1;
    ok = std::fflush(file) == 0 && ok;
    ok = _commit(_fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

void WriteHiScore()
{
    _mkdir("data");  // an existing folder is fine
    const bool ok = WriteTempFile(g_HiScore) &&
                    MoveFileExW(TempPathW, SavePathW, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (ok)
        return;
    DeleteFileW(TempPathW);
    g_Engine->OutputDebugText(L"データファイルのオープンに失敗しました。保存を中止しました。\n");
}

}  // namespace Tolvane
