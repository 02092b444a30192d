// Entry point of every test program: GoogleTest's runner, with output unbuffered so that
// a crash under Wine still leaves the last lines in the ctest log.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
