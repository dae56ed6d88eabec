// The main function of the tests that host plug-ins with windows: a host that opens JUCE windows
// must make Xlib thread-safe and handle X errors itself (Xvfb lacks some atoms JUCE asks for; the
// default handler would end the process).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

int main (int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
