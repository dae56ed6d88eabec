// The X11 types of JUCE's window system (XSETTINGS, window properties).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>

#include <cstdlib>

namespace nimbrel::ui
{
namespace
{
constexpr double lowest = 1.0, highest = 4.0;

/** The "Xft.dpi" value of an X resource database string, 0 when it has none. */
double xftDpiResource (const juce::String& resources)
{
    // The first matching line wins. A value that is not a number reads as 0, the same as no entry.
    for (const auto& line : juce::StringArray::fromLines (resources))
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWithIgnoreCase ("Xft.dpi:"))
            return trimmed.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    }
    return 0.0;
}

/** The root window's RESOURCE_MANAGER property: what xrdb loaded. */
juce::String xResourceDatabase()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    // Without a display connection there is no root window to ask; the empty string then counts as
    // no resource.
    if (display == nullptr)
        return {};

    auto* x11 = juce::X11Symbols::getInstance();
    // True asks only for an existing atom, so None means that no client has ever named this
    // property and nothing is created by asking.
    const auto property = x11->xInternAtom (display, "RESOURCE_MANAGER", True);
    if (property == None)
        return {};

    // The length counts 32-bit units, so up to 256 KiB of resources are read.
    const juce::XWindowSystemUtilities::GetXProperty text (display, x11->xDefaultRootWindow (display), property, 0, 1 << 16, false,
                                                          XA_STRING);
    if (! text.success || text.data == nullptr || text.actualFormat != 8)
        return {};
    // The String copies the bytes, which matters because text frees them when it goes out of
    // scope.
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (text.data), (int) text.numItems);
}
} // namespace

double desktopScaleFactor (std::optional<int> windowScalingFactor, std::optional<int> xftDpiTimes1024, const juce::String& gdkScale,
                           const juce::String& xResources)
{
    const auto limited = [] (double scale) { return juce::jlimit (lowest, highest, scale); };

    // One positive XSETTINGS value is enough to settle the result here; GDK_SCALE and the X
    // resources are then not looked at.
    if ((windowScalingFactor && *windowScalingFactor > 0) || (xftDpiTimes1024 && *xftDpiTimes1024 > 0))
    {
        const double factor = windowScalingFactor && *windowScalingFactor > 0 ? (double) *windowScalingFactor : 1.0;
        // The setting is DPI times 1024: 147456 / 1024 = 144 DPI, and 144 / 96 = 1.5. With a
        // window factor of 1 the result is 1.5, with a factor of 2 it is 2.
        const double fromDpi = xftDpiTimes1024 && *xftDpiTimes1024 > 0 ? *xftDpiTimes1024 / 1024.0 / 96.0 : 1.0;
        return limited (std::max (factor, fromDpi));
    }

    // Text that is empty or not a number parses as 0 and falls through to the X resource.
    if (const double gdk = gdkScale.trim().getDoubleValue(); gdk > 0.0)
        return limited (gdk);

    if (const double dpi = xftDpiResource (xResources); dpi > 0.0)
        return limited (dpi / 96.0);

    return 1.0;
}

double desktopScaleFactor()
{
    std::optional<int> factor, dpi;
    if (auto* windowSystem = juce::XWindowSystem::getInstance())
        if (auto* settings = windowSystem->getXSettings())
        {
            if (const auto setting = settings->getSetting ("Gdk/WindowScalingFactor"); setting.isValid() && setting.integerValue > 0)
                factor = setting.integerValue;
            if (const auto setting = settings->getSetting ("Xft/DPI"); setting.isValid() && setting.integerValue > 0)
                dpi = setting.integerValue;
        }

    const char* gdk = std::getenv ("GDK_SCALE");
    // The X database is fetched only when both XSETTINGS values are missing, since otherwise the
    // first branch returns before reading it.
    return desktopScaleFactor (factor, dpi, gdk != nullptr ? juce::String (gdk) : juce::String(), factor || dpi ? juce::String() : xResourceDatabase());
}
} // namespace nimbrel::ui
