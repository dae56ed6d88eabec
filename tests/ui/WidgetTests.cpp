// The editor's widgets on their own: the model selector, the slope selectors, the output meter and
// the badge and lamps, against the real processor and its parameters.
#include "ui/ModelSelector.h"
#include "ui/OutputMeter.h"
#include "ui/QualityBadge.h"
#include "ui/SaturatorLookAndFeel.h"
#include "ui/SlopeSelector.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

using namespace nimbrel::ui;
using nimbrel::test::pumpMessagesUntil;
using nimbrel::test::pumpPostedMessages;

namespace
{
struct WidgetFixture : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    NimbrelSaturatorAudioProcessor processor;
    SaturatorLookAndFeel lookAndFeel;

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.getValueTreeState().getParameter (id); }
    float plain (const juce::String& id) { return processor.getValueTreeState().getRawParameterValue (id)->load(); }

    void setPlain (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }
};

/** What a host receives from a parameter: gestures and values, in order. */
struct GestureRecorder : public juce::AudioProcessorParameter::Listener
{
    explicit GestureRecorder (std::initializer_list<juce::RangedAudioParameter*> watched) : parameters (watched)
    {
        for (auto* p : parameters)
            p->addListener (this);
    }
    ~GestureRecorder() override
    {
        for (auto* p : parameters)
            p->removeListener (this);
    }

    void parameterValueChanged (int index, float value) override
    {
        auto* p = parameterWithIndex (index);
        events.add (p->getParameterID() + "=" + juce::String (p->convertFrom0to1 (value)));
    }
    void parameterGestureChanged (int index, bool starting) override
    {
        events.add (parameterWithIndex (index)->getParameterID() + (starting ? " begin" : " end"));
    }

    juce::RangedAudioParameter* parameterWithIndex (int index)
    {
        for (auto* p : parameters)
            if (p->getParameterIndex() == index)
                return p;
        return parameters.front();
    }

    std::vector<juce::RangedAudioParameter*> parameters;
    juce::StringArray events;
};
} // namespace

TEST_F (WidgetFixture, ModelSelectorArrowsWrapAndReservedSlotsShowLustre)
{
    ModelSelector selector (processor.getValueTreeState());
    selector.setLookAndFeel (&lookAndFeel);
    selector.setBounds (0, 0, 592, 40);

    const int expectedWidths[] = { 118, 118, 119, 118, 119 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (selector.getButton (i).getWidth(), expectedWidths[i]) << i;

    setPlain ("model", 4.0f);
    pumpPostedMessages();
    EXPECT_TRUE (selector.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (plain ("model"), 0.0f);
    EXPECT_TRUE (selector.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (plain ("model"), 4.0f);
    EXPECT_FALSE (selector.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));

    setPlain ("model", 11.0f); // "Reserved 12"
    pumpPostedMessages();
    EXPECT_EQ (selector.getSelectedIndex(), 11);
    EXPECT_TRUE (selector.getButton (0).getToggleState());
    EXPECT_TRUE (selector.keyPressed (juce::KeyPress (juce::KeyPress::rightKey))); // steps from Lustre
    EXPECT_EQ (plain ("model"), 1.0f);

    // Clicking the selected button leaves the selection as it is.
    selector.getButton (1).triggerClick();
    pumpPostedMessages();
    EXPECT_EQ (plain ("model"), 1.0f);
    selector.setLookAndFeel (nullptr);
}

TEST_F (WidgetFixture, ModelSelectorFadesTheNewNameInAndStops)
{
    ModelSelector selector (processor.getValueTreeState());
    selector.setBounds (0, 0, 592, 40);
    EXPECT_EQ (selector.getHighlight (0), 1.0f); // shown without a fade at construction
    EXPECT_FALSE (selector.isFading());

    parameter ("model").setValueNotifyingHost (2.0f / 15.0f); // host automation, here on the message thread
    EXPECT_EQ (selector.getSelectedIndex(), 2);
    EXPECT_TRUE (selector.isFading());

    // The new name brightens a step at each 60 Hz tick, about 0.6 s of ticks in all, then the fade
    // stops. Counted in ticks, not time, so that a busy machine's late timer does not matter.
    int steps = 0;
    bool rising = true;
    float last = selector.getHighlight (2);
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    {
                                        const float now = selector.getHighlight (2);
                                        if (now != last)
                                        {
                                            ++steps;
                                            rising = rising && now > last;
                                            last = now;
                                        }
                                        return ! selector.isFading();
                                    }));
    EXPECT_TRUE (rising);
    EXPECT_GE (steps, 33);
    EXPECT_LE (steps, 40);
    EXPECT_EQ (selector.getHighlight (2), 1.0f);
    EXPECT_EQ (selector.getHighlight (0), 0.0f);
}

TEST_F (WidgetFixture, SlopeSelectorClickRulesAndTheGesturesTheHostReceives)
{
    SlopeSelector selector (processor.getValueTreeState(), "lowCutSlope", "lowCutEnabled", "Low Cut");
    selector.setBounds (0, 0, 32, 96);
    EXPECT_EQ (selector.getComponentID(), "slope-lowCutSlope");
    EXPECT_EQ (selector.getSegment (2).getComponentID(), "lowCutSlope-12");
    EXPECT_EQ (selector.getSegment (3).getHeight(), 24);

    const struct
    {
        float slope;
        bool enabled;
        int click;
        float slopeAfter;
        bool enabledAfter;
        const char* events;
    } cases[] = {
        // Off, click an unlit slope: the slope first, then the switch.
        { 2, false, 2, 1, true, "lowCutSlope begin|lowCutSlope=1|lowCutSlope end|lowCutEnabled begin|lowCutEnabled=1|lowCutEnabled end" },
        // Off, click the stored slope: only the switch.
        { 1, false, 2, 1, true, "lowCutEnabled begin|lowCutEnabled=1|lowCutEnabled end" },
        // On, click the lit slope: switched off, the slope stays.
        { 1, true, 2, 1, false, "lowCutEnabled begin|lowCutEnabled=0|lowCutEnabled end" },
        // On, click another slope: only the slope.
        { 1, true, 1, 0, true, "lowCutSlope begin|lowCutSlope=0|lowCutSlope end" },
        // "Off" while on, and while already off.
        { 0, true, 0, 0, false, "lowCutEnabled begin|lowCutEnabled=0|lowCutEnabled end" },
        { 0, false, 0, 0, false, "" },
    };

    for (const auto& c : cases)
    {
        setPlain ("lowCutSlope", c.slope);
        setPlain ("lowCutEnabled", c.enabled ? 1.0f : 0.0f);
        pumpPostedMessages();

        GestureRecorder recorder { &parameter ("lowCutSlope"), &parameter ("lowCutEnabled") };
        selector.getSegment (c.click).triggerClick();
        pumpPostedMessages();

        EXPECT_EQ (recorder.events.joinIntoString ("|"), juce::String (c.events)) << "click " << c.click << " from " << c.slope << "/" << c.enabled;
        EXPECT_EQ (plain ("lowCutSlope"), c.slopeAfter);
        EXPECT_EQ (plain ("lowCutEnabled") > 0.5f, c.enabledAfter);
    }
}

TEST_F (WidgetFixture, SlopeSelectorFollowsTheHostAndSaysWhatAClickWillDo)
{
    SlopeSelector selector (processor.getValueTreeState(), "highCutSlope", "highCutEnabled", "High Cut");
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

    setPlain ("highCutSlope", 1.0f);
    setPlain ("highCutEnabled", 0.0f);
    pumpPostedMessages();
    EXPECT_TRUE (selector.getSegment (0).getToggleState());
    EXPECT_EQ (selector.getSegment (0).getTooltip(), "High Cut: Off" + dash + "Selected");
    EXPECT_EQ (selector.getSegment (2).getTooltip(), "High Cut: 12 dB/oct" + dash + "click to turn On and select");

    setPlain ("highCutEnabled", 1.0f); // host automation of the switch
    pumpPostedMessages();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (selector.getSegment (i).getToggleState(), i == 2) << i;
    EXPECT_EQ (selector.getSegment (0).getTooltip(), "High Cut: Off" + dash + "click to turn Off");
    EXPECT_EQ (selector.getSegment (2).getTooltip(), "High Cut: 12 dB/oct" + dash + "On; click to turn Off");
    EXPECT_EQ (selector.getSegment (3).getTooltip(), "High Cut: 24 dB/oct" + dash + "click to select");
    EXPECT_EQ (selector.getSegment (1).getTitle(), "High Cut 6 dB per octave");
}

TEST_F (WidgetFixture, OutputMeterShowsPeaksFallsHoldsAndClips)
{
    setPlain ("mix", 0.0f); // the output is the input, delayed
    processor.prepareToPlay (48000.0, 512);
    OutputMeter meter (processor);

    const auto play = [&] (float level)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, 512);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    };

    play (0.5f);
    play (0.5f);
    meter.tick();
    EXPECT_NEAR (meter.getLevelDb (0), -6.0206f, 0.01f);
    EXPECT_NEAR (meter.getHoldDb (1), -6.0206f, 0.01f);
    EXPECT_EQ (meter.getClipTicks(), 0);

    // Silence: the bar falls 0.6 dB a tick; the hold waits 30 ticks, then falls 0.4 dB a tick.
    play (0.0f);
    play (0.0f);
    meter.tick(); // the last 0.5 samples of the delay line
    const float top = meter.getLevelDb (0);
    for (int tick = 1; tick <= 10; ++tick)
    {
        meter.tick();
        EXPECT_NEAR (meter.getLevelDb (0), top - 0.6f * (float) tick, 1e-3f) << tick;
    }
    for (int tick = 11; tick <= 29; ++tick)
        meter.tick();
    EXPECT_NEAR (meter.getHoldDb (0), -6.0206f, 0.01f);
    meter.tick();
    meter.tick();
    EXPECT_LT (meter.getHoldDb (0), -6.03f);
    for (int tick = 0; tick < 200; ++tick)
    {
        meter.tick();
        ASSERT_GE (meter.getHoldDb (0), meter.getLevelDb (0));
    }
    EXPECT_EQ (meter.getLevelDb (0), -60.0f);

    // A full-scale peak lights the clip bar for 60 ticks.
    play (1.0f);
    play (1.0f);
    meter.tick();
    EXPECT_EQ (meter.getClipTicks(), 60);
    for (int tick = 0; tick < 59; ++tick)
        meter.tick();
    EXPECT_EQ (meter.getClipTicks(), 1);
    meter.tick();
    EXPECT_EQ (meter.getClipTicks(), 0);

    // A re-prepare starts a new epoch: the display resets.
    play (0.5f);
    processor.prepareToPlay (48000.0, 512);
    meter.tick();
    EXPECT_EQ (meter.getLevelDb (0), -60.0f);
    EXPECT_EQ (meter.getHoldDb (0), -60.0f);
}

TEST_F (WidgetFixture, LampsToggleTheirSwitchAndTheBadgeTakesNothing)
{
    QualityBadge lamp (true), badge (false);
    juce::AudioProcessorValueTreeState::ButtonAttachment attachment (processor.getValueTreeState(), "velvetRaw", lamp);

    lamp.triggerClick();
    pumpPostedMessages();
    EXPECT_GT (plain ("velvetRaw"), 0.5f);
    EXPECT_TRUE (lamp.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    pumpPostedMessages();
    EXPECT_LT (plain ("velvetRaw"), 0.5f);
    EXPECT_TRUE (lamp.isAccessible());
    EXPECT_TRUE (lamp.getWantsKeyboardFocus());

    EXPECT_FALSE (badge.isAccessible());
    EXPECT_FALSE (badge.getWantsKeyboardFocus());
    bool clicks = false, children = false;
    badge.getInterceptsMouseClicks (clicks, children);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (badge.getClickingTogglesState());
    badge.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_FALSE (badge.getToggleState());
    EXPECT_EQ (badge.getButtonText(), "16X HQ");
}

TEST_F (WidgetFixture, OutputMeterLosesNoPeakToTheAudioThread)
{
    // The audio thread writes ever larger peaks while the meter drains as fast as it can: the last,
    // largest peak must reach the display (a lost compare-and-swap race would drop it).
    setPlain ("mix", 0.0f);
    constexpr int block = 64;
    processor.prepareToPlay (48000.0, block);
    OutputMeter meter (processor);

    constexpr int blocks = 5000;
    std::atomic<bool> done { false };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, block);
                           juce::MidiBuffer midi;
                           for (int k = 1; k <= blocks + 4; ++k)
                           {
                               buffer.clear();
                               if (k <= blocks)
                                   for (int c = 0; c < 2; ++c)
                                       buffer.setSample (c, 0, 0.00016f * (float) k);
                               processor.processBlock (buffer, midi);
                           }
                           done.store (true);
                       });

    // Right after a drain the bar shows the largest peak it took; the largest ever shown must be the
    // last peak written (the one before it is 0.0017 dB lower).
    int drains = 0;
    float shown[2] { -100.0f, -100.0f };
    const auto drain = [&]
    {
        meter.tick();
        ++drains;
        for (int c = 0; c < 2; ++c)
            shown[c] = juce::jmax (shown[c], meter.getLevelDb (c));
    };
    while (! done.load())
        drain();
    audio.join();
    drain();

    EXPECT_GT (drains, 10);
    const float last = 20.0f * std::log10 (0.00016f * (float) blocks);
    EXPECT_NEAR (shown[0], last, 1e-4f);
    EXPECT_NEAR (shown[1], last, 1e-4f);
}
