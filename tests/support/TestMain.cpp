// The default main of every test program; a test that needs its own (a Qt application object,
// say) defines main itself and this one is not linked in.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
