// The loader thread held by a request of the test's own, so that what is queued meanwhile stays
// queued until the test lets it go on. Allow one loader thread (ASyncLoad_SetActiveThreadCount)
// before: the others stay asleep while it is held.
//
//     ASyncLoad_SetActiveThreadCount(1);
//     {
//         NimbalTest::HeldLoader held;
//         ASSERT_TRUE(held.Holding());
//         ... queue loads, which wait ...
//     }   // let go
#pragma once

namespace NimbalTest {

class HeldLoader
{
public:
    // Returns once the loader thread runs the holding request (a request queued in the same
    // millisecond would be taken first), or when the rounds of serving the loaders run out.
    HeldLoader();
    ~HeldLoader();
    HeldLoader(const HeldLoader &) = delete;
    HeldLoader &operator=(const HeldLoader &) = delete;

    bool Holding() const;
};

}  // namespace NimbalTest
