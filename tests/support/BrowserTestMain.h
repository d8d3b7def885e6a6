#pragma once
// The main of a test program whose tests open pages in the embedded browser.
//
// Qt WebEngine's own code frees some objects through a base of another size; that is its fault
// to fix, not ours, and it would end every test that opens a page. The browser's sandbox cannot
// run as root: only then is it turned off, for the test. Further set-up before the application
// object is made (such as a variable of the environment) may be given as the macro's argument.

#include "platform/ui/Application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#define ZENOLO_BROWSER_TEST_MAIN(...)                                                              \
    extern "C" const char *__asan_default_options()                                                \
    {                                                                                              \
        return "new_delete_type_mismatch=0";                                                       \
    }                                                                                              \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        testing::InitGoogleTest(&argc, argv);                                                      \
        if (geteuid() == 0)                                                                        \
            setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);                                         \
        __VA_ARGS__                                                                                \
        zenolo::Application app(argc, argv);                                                      \
        return RUN_ALL_TESTS();                                                                    \
    }
