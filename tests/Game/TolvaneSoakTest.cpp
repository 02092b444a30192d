// Ten minutes of game time on the real engine with random presses of the bound keys, Z and S:
// no crash, a clean heap, an empty leak list, and the engine's memory the same at every return
// to the title from the second on.
#include "EngineSeamNimbal.h"
#include "GameDriver.h"
#include "GameMain.h"
#include "GameState.h"
#include "NmMemory.h"
#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

constexpr int GameFrames = 10 * 60 * 60;

// The player and the clock: the question answered No, keys pressed at random, and a clock
// that advances only by the pacer's sleeps, so that game time runs as fast as the engine does.
class CSoakSeam : public CNimbalSeam {
public:
    struct Figures {
        int Frame;
        int Blocks;
        long long Bytes;
    };
    std::vector<Figures> TitleReturns;
    int HeapChecks = 0;

    bool StoryVisited() const { return m_StoryVisited; }
    int AskQuestion(const wchar_t *, const wchar_t *) override { return AnswerNo; }
    int GetMilliCount() override { return m_Clock; }
    void Sleep(int milliseconds) override { m_Clock += milliseconds; }

    int ProcessWindowMessages() override
    {
        const int result = CNimbalSeam::ProcessWindowMessages();
        // Between frames, on the game's own thread: nothing is half done.
        if (g_Scene == SceneTitle && m_LastScene != SceneTitle) {
            TitleReturns.push_back({m_Frame, Nimbal::Memory_GetBlockCount(), Nimbal::Memory_GetTotalSize()});
            Nimbal::Memory_CheckHeaps();
            ++HeapChecks;
        }
        if (m_LastScene == SceneStory && g_Scene != SceneStory)
            m_StoryVisited = true;
        m_LastScene = g_Scene;
        return ++m_Frame > GameFrames ? -1 : result;
    }

    int GetAllKeyStates(unsigned char *keys) override
    {
        // The engine still reads the keyboard every frame; the script then replaces what it saw.
        CNimbalSeam::GetAllKeyStates(keys);
        std::memset(keys, 0, 256);
        if (!m_StoryVisited && (g_Scene == SceneTitle || g_Scene == SceneStory)) {
            // The story is visited once before random play: it draws the game's only text, and
            // the font's glyph buffer (kept by the font, grown to the largest glyph) is made
            // there, which would otherwise show as a block first seen in some later game.
            const int phase = m_ScriptFrame++ % 40;
            if (g_Scene == SceneTitle && phase < 4 && g_KeyTable[KeyMoveDown] > 0 && g_KeyTable[KeyMoveDown] < 256)
                keys[g_KeyTable[KeyMoveDown]] = 1;
            if ((g_Scene == SceneStory || phase >= 20) && phase % 20 < 4)
                keys[KeyZ] = 1;
            return 0;
        }
        std::vector<int> codes(g_KeyTable, g_KeyTable + 6);
        codes.push_back(KeyZ);
        codes.push_back(KeyS);
        for (const int code : codes) {
            if (code <= 0 || code > 255 || code == KeyEscape)
                continue;
            if (m_HoldLeft[code] == 0 && Chance(code == KeyS ? 0.002 : code == g_KeyTable[KeyMoveDown] ? 0.2 : 0.05))
                m_HoldLeft[code] = code == KeyS ? 1 + int(m_Rng() % 3) : 3 + int(m_Rng() % 20);
            if (m_HoldLeft[code] > 0) {
                keys[code] = 1;
                --m_HoldLeft[code];
            }
        }
        return 0;
    }

private:
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_Rng) < p; }

    std::mt19937 m_Rng{20240907};
    int m_HoldLeft[256] = {};
    int m_Clock = 1;
    int m_Frame = 0;
    int m_LastScene = SceneTitle;
    bool m_StoryVisited = false;
    int m_ScriptFrame = 0;
};

std::string ReadLog()
{
    std::ifstream in("Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TolvaneSoak, TenMinutesOfRandomPlayLeaveTheEngineAsItWas)
{
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    CopyGameData(here);
    DeleteFileW(L"data\\playData.dat");

    CSoakSeam seam;
    g_Engine = &seam;
    ASSERT_EQ(RunGame(), 0);
    g_Engine = nullptr;

    std::printf("returns to the title: %zu\n", seam.TitleReturns.size());
    for (const auto &r : seam.TitleReturns)
        std::printf("  frame %6d: %d blocks, %lld bytes\n", r.Frame, r.Blocks, r.Bytes);
    EXPECT_TRUE(seam.StoryVisited());
    ASSERT_GE(seam.TitleReturns.size(), 3u) << "too few games to compare";
    for (size_t i = 2; i < seam.TitleReturns.size(); ++i) {
        EXPECT_EQ(seam.TitleReturns[i].Blocks, seam.TitleReturns[1].Blocks) << "return " << i + 1;
        EXPECT_EQ(seam.TitleReturns[i].Bytes, seam.TitleReturns[1].Bytes) << "return " << i + 1;
    }
    EXPECT_EQ(seam.HeapChecks, int(seam.TitleReturns.size()));
    EXPECT_TRUE(LogEndsWithEmptyLeakList(ReadLog()));
}

}  // namespace
