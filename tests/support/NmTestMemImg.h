// Software-image tests: a fixture that starts the draw tables and puts the draw state back, a
// record released at the end of its scope and raw pixel access.
#pragma once

#include "NmMemImg.h"
#include "NmMemory.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

inline uint8_t *PixelAt(const Nimbal::MEMIMG &image, int x, int y)
{
    return image.Pixels + ptrdiff_t(y) * image.Store->Pitch + ptrdiff_t(x) * BytesOf(image);
}

// A pixel's raw value, as many bytes as the image has per pixel.
inline uint32_t Read(const Nimbal::MEMIMG &image, int x, int y)
{
    uint32_t v = 0;
    std::memcpy(&v, PixelAt(image, x, y), size_t(BytesOf(image)));
    return v;
}

inline void Write(const Nimbal::MEMIMG &image, int x, int y, uint32_t value)
{
    std::memcpy(PixelAt(image, x, y), &value, size_t(BytesOf(image)));
}

inline void ClipTo(int left, int top, int right, int bottom)
{
    const RECT r = {left, top, right, bottom};
    Nimbal::MemImg_SetClipRect(&r);
}

}  // namespace NimbalTest
