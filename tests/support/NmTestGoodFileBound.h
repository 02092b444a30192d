// A scope in which the platform's decoder calls are bounded far beyond any open of a good file.
// A heavily loaded machine can keep a good file's open past the engine's bound, which fails that
// open as it should; a test of what a good file decodes to must not fail on it. A call that never
// returns still fails, at this bound.
#pragma once

#include <cstdint>

#include "NmPlatformCall.h"

namespace NimbalTest {

class GoodFileBound {
public:
    GoodFileBound() { Nimbal::PlatformCall_SetTestHook(nullptr, kBoundMs); }
    ~GoodFileBound() { Nimbal::PlatformCall_SetTestHook(nullptr, 0); }
    GoodFileBound(const GoodFileBound &) = delete;
    GoodFileBound &operator=(const GoodFileBound &) = delete;

private:
    static constexpr uint32_t kBoundMs = 60000;
};

}  // namespace NimbalTest
