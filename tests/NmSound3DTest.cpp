// The engine's 3D sound law (distance within the audible radius, the listener's cone, the
// left-right position), how a 3D buffer's level and pan fold from it, and the 3D setters of a
// buffer on the engine mixer (the device-less test output).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "NmSound.h"
#include "NmSound3D.h"
#include "NmSoundWin.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::TestOutputScope;

TEST(NmSound3D, TheLawAttenuatesByDistanceConeAndSide)
{
    Sound_Set3DListenerDefaults();
    const float h = std::sqrt(0.5f);
    // To the side the cone is 1/6 of the way from the inner to the outer angle: 1 - 0.25 / 6.
    const float side = 1.0f - 0.25f / 6.0f;
    struct Case {
        float x, y, z, radius, volume, pan;
        const char *what;
    };
    const Case cases[] = {
        {0, 0, 7, 14, 0.5f, 0.0f, "straight ahead: the inner volume times the distance attenuation"},
        {0, 0, 20, 14, 0.0f, 0.0f, "beyond the radius: silent"},
        {0, 0, 14, 14, 0.0f, 0.0f, "at the radius itself"},
        {5, 0, 0, 10, 0.5f * side, 0.8f, "exactly right: the pan stops at 0.8"},
        {-5, 0, 0, 10, 0.5f * side, -0.8f, "exactly left"},
        {0, 0, -5, 10, 0.5f * 0.75f, 0.0f, "behind: the outer volume"},
        {3 * h, 0, 3 * h, 6, 0.5f, h, "ahead and to the right, inside the inner angle"},
        {0, 4, 0, 8, 0.5f * side, 0.0f, "above: the side's cone, no pan"},
        {0, 0, 0, 10, side, 0.0f, "at the listener: no direction, no distance"},
        {0, 0, 1, 0, 0.0f, 0.0f, "no radius: silent, no division by zero"},
    };
    for (const Case &c : cases) {
        const float position[3] = {c.x, c.y, c.z};
        float volume = -1, pan = -1;
        Sound_Compute3DLevels(Sound3DListener, position, c.radius, &volume, &pan);
        EXPECT_NEAR(volume, c.volume, 1e-4) << c.what;
        EXPECT_NEAR(pan, c.pan, 1e-4) << c.what;
    }
    // The listener's own place counts: moved to (10, 0, 0), an emitter there is at its feet.
    SOUND_3D_LISTENER moved = Sound3DListener;
    moved.position[0] = 10;
    const float ahead[3] = {10, 0, 5};
    float volume, pan;
    Sound_Compute3DLevels(moved, ahead, 10, &volume, &pan);
    EXPECT_NEAR(volume, 0.5f, 1e-4);
    EXPECT_NEAR(pan, 0.0f, 1e-4);
}

TEST(NmSound3D, TheLevelsFoldIntoOneLevelAndOnePan)
{
    struct Case {
        int volume0, volume1;
        float volume3D, pan3D;
        int level, pan;
    };
    const Case cases[] = {
        {0, 0, 1.0f, 0.0f, 0, 0},
        {-1496, -1496, 1.0f, 0.0f, -1496, 0},
        {0, 0, 0.5f, 0.0f, -602, 0},
        {0, 0, 1.0f, 0.8f, 0, 1398},       // on the right: the left side quietens
        {0, 0, 1.0f, -0.5f, 0, -602},      // on the left: the right side quietens
        {0, 0, 0.0f, 0.3f, -10000, 0},     // out of range: silent
        {-10000, 0, 1.0f, 0.0f, 0, 10000}, // a silent left channel: fully right
        {-3000, -1000, 0.5f, -0.5f, -2204, 1398},
        {500, 500, 1.0f, 0.0f, 0, 0},      // never above full volume
    };
    for (const Case &c : cases) {
        SOUND_BUFFER_DATA b = {};
        b.volume[0] = c.volume0;
        b.volume[1] = c.volume1;
        b.volume3D = c.volume3D;
        b.pan3D = c.pan3D;
        int level = 1, pan = 1;
        Sound_Combine3DLevels(&b, &level, &pan);
        EXPECT_EQ(level, c.level) << c.volume0 << " " << c.volume1 << " " << c.volume3D << " " << c.pan3D;
        EXPECT_EQ(pan, c.pan) << c.volume0 << " " << c.volume1 << " " << c.volume3D << " " << c.pan3D;
    }
}

TEST(NmSound3D, ABufferOnTheRightIsMixedLouderOnTheRight)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const WAVEFORMATEX format = NimbalTest::PcmFormat(2, 48000, 16);
    std::vector<int16_t> pcm(2 * 100, 10000);
    SOUND_BUFFER_DATA flat = {}, b = {};
    ASSERT_EQ(SoundBuf_Initialize(&flat, 400, &format, nullptr, 1, 0, 0), 0);
    EXPECT_EQ(SoundBuf_Set3DPosition(&flat, 1, 2, 3), -1) << "not a 3D buffer";
    ASSERT_EQ(SoundBuf_Initialize(&b, 400, &format, nullptr, 1, 0, 1), 0);
    std::copy(pcm.begin(), pcm.end(), reinterpret_cast<int16_t *>(b.wave->data));

    // Silent: the change waits for the next play.
    EXPECT_EQ(SoundBuf_Set3DRadius(&b, 10), 0);
    EXPECT_EQ(SoundBuf_Set3DPosition(&b, 5, 0, 0), 0);
    EXPECT_EQ(b.changed3D, 1);
    EXPECT_EQ(SoundBuf_Refresh3DParams_Win(&b), 0);
    ASSERT_EQ(SoundBuf_Play(&b, 1), 0);
    std::vector<int16_t> out = NimbalTest::MixInt16(1);
    const double loud = 10000.0 * 0.5 * (1.0 - 0.25 / 6.0);
    EXPECT_NEAR(out[1], loud, 3.0) << "right";
    EXPECT_NEAR(out[0], loud * 0.2, 3.0) << "left";

    // Playing: a move takes effect at once; one below 0.001 is no move.
    EXPECT_EQ(SoundBuf_Set3DPosition(&b, -5, 0, 0), 0);
    EXPECT_EQ(b.changed3D, 0);
    out = NimbalTest::MixInt16(1);
    EXPECT_NEAR(out[0], loud, 3.0) << "left";
    EXPECT_NEAR(out[1], loud * 0.2, 3.0) << "right";
    b.changed3D = 1;
    EXPECT_EQ(SoundBuf_Set3DPosition(&b, -5.0005f, 0, 0), 0);
    EXPECT_EQ(b.changed3D, 1) << "no change, no refresh";
    EXPECT_EQ(b.position3D[0], -5.0f);
    EXPECT_EQ(SoundBuf_Set3DVelocity(&b, 0, 0, 2), 0);
    EXPECT_EQ(b.velocity3D[2], 2.0f);
    SoundBuf_Release(&b);
    SoundBuf_Release(&flat);
}
