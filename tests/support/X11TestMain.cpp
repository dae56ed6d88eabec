// The main function of the tests that host plug-ins with windows: a host that opens JUCE windows
// must make Xlib thread-safe and handle X errors itself (Xvfb lacks some atoms JUCE asks for; the
// default handler would end the process).
#include <gtest/gtest.h>

#include "X11Display.h" // after gtest: Xlib defines macros such as None

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
/** Before each test, makes sure the virtual display takes connections: the framework opens its own
    with only two quick attempts and then runs without windows. */
struct DisplayReadiness : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override
    {
        if (nimbrel::test::displayIsConfigured() && ! nimbrel::test::waitForDisplay())
            std::fprintf (stderr, "the X display named by DISPLAY refused connections for 30 s\n");
    }
};
} // namespace

int main (int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new DisplayReadiness);
    return RUN_ALL_TESTS();
}
