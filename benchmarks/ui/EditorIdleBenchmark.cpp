// The editor's idle cost: open on a display (OpenGL as the host machine allows), silence,
// saturation 0; after it has settled, the CPU time the message thread and the whole process use
// over 10 s. Run under a display (xvfb-run on a headless machine).
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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
