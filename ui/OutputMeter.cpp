/*
 * Polls the processor's peak words 30 times a second and turns them into falling bars, hold marks
 * and a clip light. Each tick swaps the peaks out atomically, so every peak is shown once, then
 * updates the decibel state that paint only reads. A generation number ties the peaks to one
 * metering period, and a new period clears the display. The processor must outlive this component,
 * which holds a reference to it.
 */
#include "OutputMeter.h"

#include "SaturatorLookAndFeel.h"

#include <cstring>

namespace nimbrel::ui
{

OutputMeter::OutputMeter (NimbrelSaturatorAudioProcessor& owner) : processor (owner)
{
    setComponentID ("output-meter");
    setTitle ("Output level");
    setTooltip ("Final output sample peaks after Makeup and Mix, left and right. This is not true-peak metering.");
    setInterceptsMouseClicks (true, false);
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (false);

    processor.acquireOutputMeter();
    // Read after subscribing, so only later generation changes clear the bars.
    epoch = processor.getOutputMeterState().generation.load() >> 1;
    startTimerHz (30);
}

OutputMeter::~OutputMeter()
{
    // Stopped first, so no tick drains the meter after it has been released.
    stopTimer();
    processor.releaseOutputMeter();
}

void OutputMeter::tick()
{
    auto& state = processor.getOutputMeterState();

    // Take the peaks written under the current generation, leaving a cleared word behind.
    const uint32_t generation = state.generation.load();
    float peaks[2] {};
    bool clip = false;
    uint32_t currentEpoch = generation >> 1;

    // Peaks are read only under an odd generation; under an even one they stay 0 and the bars
    // fall. Halving gives the epoch: 4 and 5 share epoch 2, while 6 begins epoch 3.
    if ((generation & 1u) != 0)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            auto& word = state.channelWords[channel];
            uint64_t old = word.load();
            // The upper 32 bits tag the word with its generation. A failed exchange reloads old,
            // so a peak written meanwhile is picked up on the next try, and a word with another
            // tag is left alone.
            while ((old >> 32) == generation)
            {
                if (word.compare_exchange_weak (old, (uint64_t) generation << 32))
                {
                    // The low half holds the float's bits together with the clip flag, so the flag
                    // is masked off before the bits are copied into a float.
                    const auto bits = (uint32_t) (old & OutputMeterState::peakMask);
                    std::memcpy (&peaks[channel], &bits, sizeof (float));
                    clip = clip || (old & OutputMeterState::clipFlag) != 0;
                    break;
                }
            }
        }

        // If the generation moved while draining, the two channels may belong to different
        // periods, so both are dropped.
        const uint32_t after = state.generation.load();
        if (after != generation)
        {
            peaks[0] = peaks[1] = 0.0f;
            clip = false;
            currentEpoch = after >> 1;
        }
    }

    // Captured before the reset below, so that clearing the bars also triggers a repaint.
    const float before[5] { levels[0], levels[1], holds[0], holds[1], (float) clipTicks };

    if (currentEpoch != epoch)
    {
        epoch = currentEpoch;
        for (int channel = 0; channel < 2; ++channel)
        {
            levels[channel] = holds[channel] = -60.0f;
            holdTicks[channel] = 0;
        }
        clipTicks = 0;
    }

    for (int channel = 0; channel < 2; ++channel)
    {
        const float d = peaks[channel] > 0.0f ? juce::jmax (-60.0f, 20.0f * std::log10 (peaks[channel])) : -60.0f;
        // Bars rise at once and fall by at most 0.6 dB per tick, 18 dB per second. A peak of 0.5
        // reads about -6 dB.
        levels[channel] = d >= levels[channel] ? d : juce::jmax (levels[channel] - 0.6f, d);

        if (d >= holds[channel])
        {
            holds[channel] = d;
            // A hold mark stays for 30 ticks, one second, then sinks 0.4 dB per tick but never
            // below its bar.
            holdTicks[channel] = 30;
        }
        else if (holdTicks[channel] < 1)
        {
            holds[channel] = juce::jmax (holds[channel] - 0.4f, levels[channel]);
        }
        else
        {
            --holdTicks[channel];
        }
    }

    // A clip lights the bar for 60 ticks, two seconds, and a new clip restarts the count.
    clipTicks = clip ? 60 : juce::jmax (0, clipTicks - 1);

    // Idle meters do not repaint: in silence the editor settles completely.
    const float after[5] { levels[0], levels[1], holds[0], holds[1], (float) clipTicks };
    if (std::memcmp (before, after, sizeof (before)) != 0)
        repaint();
}

void OutputMeter::paint (juce::Graphics& g)
{
    // Everything below is drawn in a 12 by 48 unit space stretched to the component.
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / 12.0f, (float) getHeight() / 48.0f));
    const auto hot = palette::accentLime.brighter (0.4f);

    for (int channel = 0; channel < 2; ++channel)
    {
        const float x = 2.0f + 4.0f * (float) channel;
        g.setColour (palette::outline.withAlpha (0.66f));
        g.fillRect (x, 4.0f, 2.0f, 40.0f);

        const float level = levels[channel];
        g.setColour (level >= 0.0f ? hot : level >= -6.0f ? palette::accentLime : palette::textMuted.withAlpha (0.72f));
        // The scale runs from -48 dB at y = 44 to +3 dB at y = 4, so 0 dB sits at 44 - 40 * 48 /
        // 51, about 6.4.
        const float top = 44.0f - 40.0f * juce::jlimit (0.0f, 1.0f, (level + 48.0f) / 51.0f);
        g.fillRect (x, top, 2.0f, 44.0f - top);

        if (holds[channel] > -48.0f)
        {
            g.setColour (holds[channel] >= 0.0f ? hot : palette::textBright.withAlpha (0.72f));
            g.fillRect (x, 44.0f - 40.0f * juce::jlimit (0.0f, 1.0f, (holds[channel] + 48.0f) / 51.0f), 2.0f, 1.0f);
        }
    }

    if (clipTicks > 0)
    {
        g.setColour (hot);
        g.fillRect (2.0f, 1.0f, 6.0f, 1.5f);
    }
}

} // namespace nimbrel::ui
