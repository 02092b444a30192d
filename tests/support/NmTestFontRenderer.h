// Font tests with graphics started on a recording renderer, so that fonts get texture caches
// (or memory caches when a test asks for them with UseMemoryCaches).
#pragma once

#include "NmRecordingRenderer.h"
#include "NmTestFonts.h"

#include <memory>

namespace NimbalTest {

class FontRendererFixture : public FontFixture
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Fonts made from now on draw from memory, as in software.
    static void UseMemoryCaches(bool on);

    std::unique_ptr<RecordingRenderer> renderer_;
};

}  // namespace NimbalTest
