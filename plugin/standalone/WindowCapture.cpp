/*
 * Reads a component's native window back from the X server over a connection of its own, then
 * copies it pixel by pixel into a JUCE image. An invalid result makes StandaloneApp fall back to a
 * component snapshot.
 */
#include "WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nimbrel
{

juce::Image captureNativeWindow (juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return {};

    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    XWindowAttributes attributes {};
    juce::Image image;

    if (XGetWindowAttributes (display, handle, &attributes) != 0)
    {
        // A null result leaves the image invalid.
        if (auto* pixels = XGetImage (display, handle, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap))
        {
            image = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
            juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                {
                    const auto value = XGetPixel (pixels, x, y);
                    // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7:
                    // 0xff8000 becomes 255, 128, 0.
                    data.setPixelColour (x, y, juce::Colour ((juce::uint8) ((value >> 16) & 0xff), (juce::uint8) ((value >> 8) & 0xff),
                                                             (juce::uint8) (value & 0xff)));
                }
            XDestroyImage (pixels);
        }
    }

    XCloseDisplay (display);
    return image;
}

} // namespace nimbrel
