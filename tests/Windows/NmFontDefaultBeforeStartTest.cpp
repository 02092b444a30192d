// The default font's settings made before the engine starts, on the software renderer,
// Direct3D 9Ex and Direct3D 11: the size and the character spacing are both in force on the
// default font that the start makes.
#include "NmFont.h"
#include "Nimbal.h"

#include "NmTestRenderers.h"

#include <gtest/gtest.h>

using namespace Nimbal;

namespace {

int WidthOfAbcd()
{
    return GetTextWidthWithFontW(L"abcd", 4, -1, -2, 0);
}

}  // namespace

TEST(FontDefaultBeforeStart, SizeAndSpacingSetBeforeTheStartAreInForce)
{
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(SetDefaultFontStateW(nullptr, 32, -1, NM_FONTTYPE_NORMAL, 1, -1, 0), 0);
        ASSERT_EQ(SetDefaultFontSpacing(10), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalFontDefaultBeforeStartTest"));
        const int defaultFont = GetDefaultFontHandle();
        EXPECT_EQ(GetFontHandleSize(-2), 32);
        EXPECT_EQ(GetFontHandleSpacing(-2), 10);
        const int atStart = WidthOfAbcd();
        // The same spacing set again after the start changes nothing; none takes 10 off each of
        // the four characters.
        ASSERT_EQ(SetDefaultFontSpacing(10), 0);
        EXPECT_EQ(WidthOfAbcd(), atStart);
        ASSERT_EQ(SetDefaultFontSpacing(0), 0);
        EXPECT_EQ(atStart - WidthOfAbcd(), 40);
        // The settings were those of the font the start made: it is still the default font.
        EXPECT_EQ(GetDefaultFontHandle(), defaultFont);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
}
