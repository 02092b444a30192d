// Software-image tests: a fixture that starts the draw tables and puts the draw state back, and a
// record released at the end of its scope.
#pragma once

#include "NmMemImg.h"
#include "NmMemory.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

namespace NimbalTest {

class MemImgFixture : public ReleasesEverythingTest
{
protected:
    void SetUp() override
    {
        ReleasesEverythingTest::SetUp();
        savedState_ = Nimbal::MemImgDrawState;
        Nimbal::MemImg_InitTables();
    }
    void TearDown() override
    {
        Nimbal::MemImgDrawState = savedState_;
        ReleasesEverythingTest::TearDown();
        EXPECT_EQ(Nimbal::Memory_CheckHeaps(), 0);
    }
    Nimbal::MEMIMG_DRAW_STATE savedState_;
};

struct OwnedMemImg
{
    Nimbal::MEMIMG Img = {};
    OwnedMemImg() = default;
    OwnedMemImg(const OwnedMemImg &) = delete;
    OwnedMemImg &operator=(const OwnedMemImg &) = delete;
    ~OwnedMemImg() { Nimbal::MemImg_Release(&Img); }
    Nimbal::MEMIMG *operator->() { return &Img; }
    Nimbal::MEMIMG *get() { return &Img; }
};

inline int BytesOf(const Nimbal::MEMIMG &image)
{
    return image.Store->ColorFormat->BytesPerPixel;
}

}  // namespace NimbalTest
