// The editor's cost, under a display (xvfb-run on a headless machine): idle (silence, saturation 0,
// after it has settled), the time to draw one glow frame at two window sizes, and the CPU while
// audio plays, at two window sizes. Under Xvfb the OpenGL is Mesa's llvmpipe, where the editor
// paints the glow itself; EditorPlaying's second argument 1 lets the glow's shader run there
// anyway, as the editor did before it told software rasterisers apart.
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

void EditorIdle (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    NimbrelSaturatorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    for (auto _ : state)
    {
        auto editor = std::make_unique<NimbrelSaturatorAudioProcessorEditor> (processor);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (3000); // start-up, OpenGL watch, glow settling

        const double threadBefore = cpuSeconds (RUSAGE_THREAD), processBefore = cpuSeconds (RUSAGE_SELF);
        const auto framesBefore = editor->getPulseField().getDrawnFrameCount();
        pumpMessages (10000);
        state.counters["framesDrawnWhileIdle"] = (double) (editor->getPulseField().getDrawnFrameCount() - framesBefore);
        const double threadAfter = cpuSeconds (RUSAGE_THREAD), processAfter = cpuSeconds (RUSAGE_SELF);

        state.counters["messageThreadCpuPercent"] = 100.0 * (threadAfter - threadBefore) / 10.0;
        state.counters["processCpuPercent"] = 100.0 * (processAfter - processBefore) / 10.0;
        state.counters["openGL"] = editor->isOpenGLEnabled() ? 1.0 : 0.0;
        editor->removeFromDesktop();
    }

    processor.releaseResources();
}

BENCHMARK (EditorIdle)->Iterations (1)->Unit (benchmark::kSecond);

/** One glow frame at a window size under whatever OpenGL the display offers (Mesa's software
    rasteriser under Xvfb): repaint, wait for the frame, per frame. */
struct GlowWindow : public juce::Component
{
    GlowWindow (int width, int height)
    {
        setOpaque (true);
        setSize (width, height);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        context.setComponentPaintingEnabled (true);
        context.attachTo (*this);
        addToDesktop (0);
        setVisible (true);

        nimbrel::ui::PulseFieldState state;
        state.saturation = 0.8f;
        state.energy = 0.5f;
        state.transient = 0.3f;
        glow.setVisualState (state, false);
    }

    ~GlowWindow() override
    {
        context.detach();
        glow.releaseGLResources();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        // The glow rectangle at its design place: (32, 124, 896, 352) of 960 x 640.
        const float s = (float) getWidth() / 960.0f;
        glow.paintGlow (g, { 32.0f * s, 124.0f * s, 896.0f * s, 352.0f * s }, getLocalBounds().toFloat());
        ++paints;
    }

    nimbrel::ui::PulseFieldComponent glow;
    juce::OpenGLContext context;
    std::atomic<int> paints { 0 };
};

void GlowFrame (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    nimbrel::ui::PulseFieldComponent::setSoftwareRasterisersAllowedForTesting (true);
    const int width = (int) state.range (0);
    GlowWindow window (width, width * 2 / 3);
    pumpMessages (500);

    for (auto _ : state)
    {
        const int before = window.paints.load();
        window.repaint();
        while (window.paints.load() == before)
            juce::dispatchNextMessageOnSystemQueue (true);
    }
    state.counters["framesDrawn"] = (double) window.glow.getDrawnFrameCount();
    nimbrel::ui::PulseFieldComponent::setSoftwareRasterisersAllowedForTesting (false);
}

BENCHMARK (GlowFrame)->Arg (960)->Arg (1440)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The editor's CPU (the whole process: editor, OpenGL threads, audio) while audio plays (a
    drum-like loop in real time) at saturation 60 %, at a width of state.range (0). */
void EditorPlaying (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    nimbrel::ui::PulseFieldComponent::setSoftwareRasterisersAllowedForTesting (state.range (1) != 0);
    NimbrelSaturatorAudioProcessor processor;
    auto* saturation = processor.getValueTreeState().getParameter ("saturation");
    saturation->setValueNotifyingHost (saturation->convertTo0to1 (60.0f));
    processor.prepareToPlay (48000.0, 480);

    std::atomic<bool> running { true };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 480);
                           juce::MidiBuffer midi;
                           int64_t sample = 0;
                           while (running.load())
                           {
                               for (int i = 0; i < 480; ++i, ++sample)
                               {
                                   const double t = (double) (sample % 12000) / 48000.0;
                                   const auto x = (float) (0.8 * std::exp (-t * 12.0) * std::sin (2.0 * 3.14159265 * 55.0 * t));
                                   buffer.setSample (0, i, x);
                                   buffer.setSample (1, i, x);
                               }
                               processor.processBlock (buffer, midi);
                               std::this_thread::sleep_for (std::chrono::milliseconds (10));
                           }
                       });

    for (auto _ : state)
    {
        auto editor = std::make_unique<NimbrelSaturatorAudioProcessorEditor> (processor);
        editor->setSize ((int) state.range (0), (int) state.range (0) * 2 / 3);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (2000);

        const double threadBefore = cpuSeconds (RUSAGE_THREAD), processBefore = cpuSeconds (RUSAGE_SELF);
        const auto framesBefore = editor->getPulseField().getDrawnFrameCount();
        pumpMessages (10000);
        state.counters["messageThreadCpuPercent"] = 100.0 * (cpuSeconds (RUSAGE_THREAD) - threadBefore) / 10.0;
        state.counters["processCpuPercent"] = 100.0 * (cpuSeconds (RUSAGE_SELF) - processBefore) / 10.0;
        state.counters["glowFramesPerSecond"] = (double) (editor->getPulseField().getDrawnFrameCount() - framesBefore) / 10.0;
        state.counters["openGL"] = editor->isOpenGLEnabled() ? 1.0 : 0.0;
        state.counters["width"] = editor->getWidth();
        editor->removeFromDesktop();
    }

    nimbrel::ui::PulseFieldComponent::setSoftwareRasterisersAllowedForTesting (false);
    running.store (false);
    audio.join();
    processor.releaseResources();
}

BENCHMARK (EditorPlaying)->ArgsProduct ({ { 960, 1440 }, { 0, 1 } })->ArgNames ({ "width", "softwareOpenGL" })->Iterations (1)->Unit (benchmark::kSecond);
} // namespace

#include <X11/Xlib.h> // last: Xlib's macros must not meet JUCE's names

int main (int argc, char** argv)
{
    // JUCE windows need a thread-safe Xlib, and Xvfb lacks atoms JUCE asks for.
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
