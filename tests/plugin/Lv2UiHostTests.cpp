// A small LV2 host for the plug-in's X11 UI: loads the bundle's binary with dlopen, instantiates
// the plug-in and its UI through the LV2 C API only (as jalv or Ardour would), with or without the
// ui:scaleFactor option, and watches the size the UI asks the host for and the window it makes.
#include <gtest/gtest.h>

#include "lv2/atom/atom.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/instance-access/instance-access.h"
#include "lv2/options/options.h"
#include "lv2/ui/ui.h"
#include "lv2/urid/urid.h"

#include <dlfcn.h>

#include <X11/Xlib.h> // after gtest: Xlib defines macros such as None

#include "support/Lv2UridMap.h"
#include "support/ModulePaths.h"
#include "support/ScopedEnvironment.h"
#include "support/X11Display.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

// With ui:scaleFactor the UI takes the host's scale; without it (jalv passes none), the desktop's
// (here GDK_SCALE: the virtual display runs no XSETTINGS daemon). Either way the size it asks the
// host for (ui:resize) and its window are the design size times the scale, in physical pixels.
TEST (Lv2UiHost, UiIsItsDesignSizeInPhysicalPixelsAtEveryScale)
{
    if (! nimbrel::test::displayIsConfigured())
        GTEST_SKIP() << "no X display (the test command runs the suite under Xvfb)";
    Display* display = nimbrel::test::openDisplayPatiently();
    ASSERT_NE (display, nullptr) << "the X display refused connections for 30 s";

    const std::string bundle = NIMBREL_MODULE_PATH (NIMBREL_LV2_BUNDLE);
    void* module = dlopen ((bundle + "/libNimbrel Saturator.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    const auto pluginDescriptor = reinterpret_cast<LV2_Descriptor_Function> (dlsym (module, "lv2_descriptor"));
    const auto uiDescriptor = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (module, "lv2ui_descriptor"));
    ASSERT_NE (pluginDescriptor, nullptr);
    ASSERT_NE (uiDescriptor, nullptr);
    const LV2_Descriptor* plugin = pluginDescriptor (0);
    const LV2UI_Descriptor* ui = uiDescriptor (0);
    ASSERT_NE (plugin, nullptr);
    ASSERT_NE (ui, nullptr);
    ASSERT_STREQ (plugin->URI, NIMBREL_LV2_URI);

    nimbrel::test::Lv2UridMap urids;
    const auto urid = [&] (const char* uri) { return urids.map.map (urids.map.handle, uri); };

    const struct
    {
        float hostScale; // 0: the host gives none
        const char* desktopScale;
        double expected;
    } cases[] = { { 1.0f, nullptr, 1.0 }, { 1.5f, nullptr, 1.5 }, { 2.0f, "1", 2.0 },
                  { 0.0f, nullptr, 1.0 }, { 0.0f, "1.5", 1.5 }, { 0.0f, "2", 2.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("host scale " + std::to_string (c.hostScale) + ", desktop " + (c.desktopScale != nullptr ? c.desktopScale : "-"));
        const nimbrel::test::ScopedEnvironment desktop ("GDK_SCALE", c.desktopScale);

        // The plug-in.
        int32_t maxBlock = 512;
        float scale = c.hostScale;
        LV2_Options_Option pluginOptions[] = {
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        LV2_Feature mapFeature { LV2_URID__map, &urids.map };
        LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        LV2_Feature pluginOptionsFeature { LV2_OPTIONS__options, pluginOptions };
        const LV2_Feature* pluginFeatures[] = { &mapFeature, &bounded, &pluginOptionsFeature, nullptr };
        LV2_Handle instance = plugin->instantiate (plugin, 48000.0, bundle.c_str(), pluginFeatures);
        ASSERT_NE (instance, nullptr);

        // The host's window and the UI in it.
        const int width = (int) std::lround (960 * c.expected), height = (int) std::lround (640 * c.expected);
        // Placed so that the bottom-right corner of the UI it will hold is on the screen.
        const int x = std::min (0, DisplayWidth (display, DefaultScreen (display)) - width - 8);
        const int y = std::min (0, DisplayHeight (display, DefaultScreen (display)) - height - 8);
        const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), x, y, 400, 300, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        std::vector<std::pair<int, int>> requests;
        LV2UI_Resize resize { &requests, [] (LV2UI_Feature_Handle handle, int width, int height)
                              {
                                  static_cast<std::vector<std::pair<int, int>>*> (handle)->push_back ({ width, height });
                                  return 0;
                              } };
        LV2_Options_Option uiOptions[] = {
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_UI__scaleFactor), sizeof (float), urid (LV2_ATOM__Float), &scale },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        if (c.hostScale <= 0.0f)
            uiOptions[0] = uiOptions[1];
        LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        LV2_Feature resizeFeature { LV2_UI__resize, &resize };
        LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, instance };
        LV2_Feature uiOptionsFeature { LV2_OPTIONS__options, uiOptions };
        const LV2_Feature* uiFeatures[] = { &mapFeature, &parentFeature, &resizeFeature, &instanceFeature, &uiOptionsFeature, nullptr };

        LV2UI_Widget widget = nullptr;
        LV2UI_Handle handle = ui->instantiate (ui, NIMBREL_LV2_URI, bundle.c_str(), [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {},
                                               nullptr, &widget, uiFeatures);
        ASSERT_NE (handle, nullptr);
        const auto* idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
        ASSERT_NE (idle, nullptr);

        // As a host does, its window follows what the UI asks for; the UI's events run in idle calls.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        std::pair<int, int> shown { 0, 0 };
        while (std::chrono::steady_clock::now() < deadline)
        {
            idle->idle (handle);
            if (! requests.empty())
                XResizeWindow (display, parent, (unsigned) requests.back().first, (unsigned) requests.back().second);
            XSync (display, False);
            shown = nimbrel::test::childWindowSize (display, parent);
            if (! requests.empty() && std::abs (shown.first - width) <= 1 && std::abs (shown.second - height) <= 1
                && nimbrel::test::editorCoversBottomRight (display, x, y, (uint32_t) width, (uint32_t) height))
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        ASSERT_FALSE (requests.empty()) << "the UI never asked for a size";
        EXPECT_NEAR (requests.back().first, width, 1);
        EXPECT_NEAR (requests.back().second, height, 1);
        EXPECT_NEAR (shown.first, width, 1);
        EXPECT_NEAR (shown.second, height, 1);
        EXPECT_TRUE (nimbrel::test::editorCoversBottomRight (display, x, y, (uint32_t) width, (uint32_t) height));
        std::cout << "ui:scaleFactor " << (c.hostScale > 0.0f ? std::to_string (c.hostScale) : std::string ("none")) << ", GDK_SCALE "
                  << (c.desktopScale != nullptr ? c.desktopScale : "unset") << ": asked for " << requests.back().first << " x "
                  << requests.back().second << ", window " << shown.first << " x " << shown.second << std::endl;

        ui->cleanup (handle);
        idle = nullptr;
        plugin->cleanup (instance);
        XDestroyWindow (display, parent);
        XSync (display, False);
    }
    XCloseDisplay (display);
    // The module stays loaded: JUCE's singletons live until the process ends.
}
