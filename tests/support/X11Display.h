#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

namespace nimbrel::test
{

/** Whether the environment names an X display at all (the test command gives the suite a virtual
    one; without it the editor tests skip). */
inline bool displayIsConfigured()
{
    const char* name = std::getenv ("DISPLAY");
    return name != nullptr && *name != 0;
}

/** Opens the configured X display. A virtual display on a busy machine has been seen to refuse a
    connection now and then and accept the next one, so a refusal is retried for a generous while;
    nullptr means the display really cannot be opened. */
inline Display* openDisplayPatiently (std::chrono::milliseconds timeout = std::chrono::seconds (30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (auto* display = XOpenDisplay (nullptr))
            return display;
        if (std::chrono::steady_clock::now() > deadline)
            return nullptr;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
}

/** Waits until the configured display accepts a connection, so that a framework opening its own
    connection next (with its few quick retries) finds it ready. Returns whether it did. */
inline bool waitForDisplay()
{
    if (auto* display = openDisplayPatiently())
    {
        XCloseDisplay (display);
        return true;
    }
    return false;
}

/** The size of the mapped window a plug-in has put inside a host's window; 0 x 0 while there is
    none. */
inline std::pair<int, int> childWindowSize (Display* display, Window parent)
{
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::pair<int, int> size { 0, 0 };
    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
        return size;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            size = { attributes.width, attributes.height };
    }
    if (children != nullptr)
        XFree (children);
    return size;
}

/** Whether the screen shows a plug-in's editor, not the host window's black, in a square at the
    host window's bottom-right corner (where the editor draws its resize corner). */
inline bool editorCoversBottomRight (Display* display, int windowX, int windowY, uint32_t width, uint32_t height)
{
    constexpr int square = 24;
    XImage* image = XGetImage (display, DefaultRootWindow (display), windowX + (int) width - square, windowY + (int) height - square,
                               square, square, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    bool covered = true;
    for (int x = 0; x < square && covered; ++x)
        for (int y = 0; y < square && covered; ++y)
            covered = (XGetPixel (image, x, y) & 0xFFFFFF) != 0;
    XDestroyImage (image);
    return covered;
}

} // namespace nimbrel::test
