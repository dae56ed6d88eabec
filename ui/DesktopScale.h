#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace nimbrel::ui
{
/** The desktop's scale for windows that measure in physical pixels, as the desktop publishes it:
    the XSETTINGS daemon's "Gdk/WindowScalingFactor" and "Xft/DPI" (the larger of the factor and
    the DPI / 96), else the GDK_SCALE environment variable, else the "Xft.dpi" X resource / 96;
    1 where none says anything. Limited to 1 .. 4. Message thread, with JUCE's GUI running. */
double desktopScaleFactor();

/** The same order on given values, for tests: nullopt where that source says nothing. */
double desktopScaleFactor (std::optional<int> windowScalingFactor, std::optional<int> xftDpiTimes1024,
                           const juce::String& gdkScale, const juce::String& xResources);
} // namespace nimbrel::ui
