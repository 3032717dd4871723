// The entry of every test executable. Output goes unbuffered, so that a test that dies
// mid-run still leaves what it printed, and an empty output means the process never ran.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
