// The tests' entry. Like the program, a test process ends at once, without static destructors:
// a reader thread that a test started may still be working, and nothing waits for it.
#include <gtest/gtest.h>

#include "platform_testing.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    skv::testing::EndTestProcess(RUN_ALL_TESTS());
}
