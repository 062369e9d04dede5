// The main of every Windows test program: nothing runs before the guard has
// made sure that this is the PC host of a test LAN.
#include <gtest/gtest.h>

#include "wine_lan.h"

int main(int argc, char** argv) {
    ostrabel::wintest::RequireTestHost();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
