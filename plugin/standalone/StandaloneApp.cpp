// The standalone application: JUCE's standalone window around the plug-in, plus what a Linux user
// expects from it. Without an audio device it still opens, shows the editor and says so (in the
// title and on the console); SIGINT and SIGTERM quit it cleanly, saving its settings; and
// `--screenshot FILE` writes a PNG of the window once it has settled (for documentation and tests).

#include "WindowCapture.h" // before JUCE's plug-in client headers, which define a Component macro
#include "ui/DesktopScale.h"

// The same includes, in the same order, as JUCE's own standalone application.
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <csignal>

namespace nimbrel
{

namespace
{
std::atomic<bool> quitRequested { false };

extern "C" void requestQuit (int) { quitRequested.store (true); }
} // namespace

class StandaloneApp : public juce::JUCEApplication, private juce::Timer
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override
    {
        const auto arguments = juce::StringArray::fromTokens (commandLine, true);
        const int screenshotIndex = arguments.indexOf ("--screenshot");
        if (screenshotIndex >= 0 && screenshotIndex + 1 < arguments.size())
            screenshotFile = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[screenshotIndex + 1].unquoted());

        followDesktopScale();

        window = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(),
                                                                 juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                                 appProperties.getUserSettings(), false);

        if (window->getDeviceManager().getCurrentAudioDevice() == nullptr)
        {
            window->setName (getApplicationName() + " - no audio device");
            std::fprintf (stderr, "%s: no audio device could be opened. The editor works; choose a device under "
                                  "Options > Audio/MIDI Settings.\n", getApplicationName().toRawUTF8());
        }

        window->setVisible (true);

        std::signal (SIGINT, requestQuit);
        std::signal (SIGTERM, requestQuit);
        startedAt = juce::Time::getMillisecondCounter();
        startTimer (100);
    }

    /** JUCE scales its windows by what an XSETTINGS daemon publishes; where none runs, the
        desktop's scale can still come from GDK_SCALE or the Xft.dpi resource. Whatever JUCE's
        displays do not already carry of it is made up with the global scale. */
    static void followDesktopScale()
    {
        auto& desktop = juce::Desktop::getInstance();
        const auto* display = desktop.getDisplays().getPrimaryDisplay();
        const double applied = display != nullptr && display->scale > 0.0 ? display->scale : 1.0;
        const double published = nimbrel::ui::desktopScaleFactor();
        if (published > applied * 1.01)
            desktop.setGlobalScaleFactor ((float) (published / applied));
    }

    void shutdown() override
    {
        stopTimer();
        window = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        quit();
    }

private:
    void timerCallback() override
    {
        if (quitRequested.exchange (false))
        {
            systemRequestedQuit();
            return;
        }

        // Once the window shows, and a second after start-up, it has been laid out and painted.
        if (screenshotFile != juce::File() && window != nullptr && window->isShowing()
            && juce::Time::getMillisecondCounter() - startedAt > 1000)
        {
            auto image = captureNativeWindow (*window);
            if (! image.isValid())
                image = window->createComponentSnapshot (window->getLocalBounds());

            // Written beside the target and renamed into place, so that whoever waits for the file
            // never reads half of it.
            const auto partial = screenshotFile.getSiblingFile (screenshotFile.getFileName() + ".part");
            bool written = false;
            {
                partial.deleteFile();
                juce::FileOutputStream out (partial);
                written = out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
            }
            if (written && partial.moveFileTo (screenshotFile))
                std::fprintf (stderr, "%s: wrote %s\n", getApplicationName().toRawUTF8(), screenshotFile.getFullPathName().toRawUTF8());
            screenshotFile = juce::File();
        }
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    juce::File screenshotFile;
    juce::uint32 startedAt = 0;
};

} // namespace nimbrel

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new nimbrel::StandaloneApp(); }
