#include "ui/DesktopScale.h"

#include <gtest/gtest.h>

using nimbrel::ui::desktopScaleFactor;

// Where the desktop's scale comes from, in order: the XSETTINGS daemon (window scaling factor and
// Xft/DPI in 1024ths, the larger), GDK_SCALE, the Xft.dpi X resource; limited to 1 .. 4.
TEST (DesktopScale, TakesTheFirstSourceThatSaysSomething)
{
    const struct
    {
        std::optional<int> factor, dpi;
        const char* gdkScale;
        const char* resources;
        double expected;
    } cases[] = {
        { 2, 192 * 1024, "", "", 2.0 },                          // GNOME at 2x
        { 1, 144 * 1024, "", "", 1.5 },                          // KDE at 150 %
        { 2, std::nullopt, "", "", 2.0 },
        { std::nullopt, 120 * 1024, "", "", 1.25 },
        { 1, 96 * 1024, "2", "Xft.dpi: 192", 1.0 },              // the daemon's word comes first
        { std::nullopt, std::nullopt, "2", "Xft.dpi: 144", 2.0 },
        { std::nullopt, std::nullopt, " 1.5 ", "", 1.5 },
        { std::nullopt, std::nullopt, "", "Xft.antialias:\t1\nXft.dpi:\t192\n", 2.0 },
        { std::nullopt, std::nullopt, "nonsense", "Xft.dpi: 144", 1.5 },
        { std::nullopt, std::nullopt, "", "", 1.0 },
        { std::nullopt, std::nullopt, "12", "", 4.0 },            // limited
        { std::nullopt, std::nullopt, "", "Xft.dpi: 72", 1.0 },    // never below the design size
        { 0, -5, "", "", 1.0 },                                  // nonsense from the daemon says nothing
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (desktopScaleFactor (c.factor, c.dpi, c.gdkScale, c.resources), c.expected)
            << (c.factor ? *c.factor : -1) << ", " << (c.dpi ? *c.dpi : -1) << ", '" << c.gdkScale << "', '" << c.resources << "'";
}
