// The editor on real components under a virtual display: layout, behaviour, the OpenGL start-up
// policy, and what a person would see (pixel probes on screenshots that the run writes to the build
// folder).
#include "plugin/standalone/WindowCapture.h"
#include "ui/PluginEditor.h"

#include "EditorWaits.h"
#include "support/EditorCycles.h"
#include "support/MessagePump.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace nimbrel::ui;
using nimbrel::test::pumpMessages;
using nimbrel::test::openGLStartedAndDrew;
using nimbrel::test::pumpMessagesUntil;

namespace
{
// The virtual display's OpenGL is Mesa's llvmpipe, which the editor leaves for its painted path;
// the tests of the OpenGL path let the glow draw there (one test below checks the real choice).
const bool softwareGlowAllowed = []
{
    // This runs during static initialisation, so the permission is in place before any test opens
    // an editor. It is process-wide state: the one test that turns it off turns it back on before
    // it ends.
    PulseFieldComponent::setSoftwareRasterisersAllowedForTesting (true);
    return true;
}();

juce::Component* findByID (juce::Component& root, const juce::String& id)
{
    // The search is depth first and tests the component itself before its children, so with two
    // equal IDs the earlier one in child order wins. A null result means the ID is nowhere below
    // the root.
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findByID (*child, id))
            return found;
    return nullptr;
}

using nimbrel::test::ScopedEnvironment;

// Shared base of the editor tests. A test's local editor is destroyed before these members are, so
// the processor and JUCE's message thread outlive each editor that refers to them.
struct EditorFixture : public ::testing::Test
{
    // Declared before the processor on purpose: members are built in order and destroyed in
    // reverse, so JUCE is initialised before the processor exists and shuts down after it has
    // gone.
    juce::ScopedJuceInitialiser_GUI gui;
    NimbrelSaturatorAudioProcessor processor;

    std::unique_ptr<NimbrelSaturatorAudioProcessorEditor> open()
    {
        // The editor is built directly on the fixture's processor, and the caller owns it. Tests
        // that need an environment variable create its ScopedEnvironment before calling this, so
        // the variable is already set during construction.
        auto editor = std::make_unique<NimbrelSaturatorAudioProcessorEditor> (processor);
        return editor;
    }

    void setParameter (const juce::String& id, float plainValue)
    {
        // Tests pass values in the parameter's own units, such as 3.0 for +3 dB, while the
        // host-facing setter takes 0 to 1. Without the conversion, 3.0 would lie outside the
        // normalised range.
        auto* parameter = processor.getValueTreeState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    static juce::Rectangle<int> boundsOf (juce::Component& editor, const juce::String& id)
    {
        // A component's bounds are relative to its parent, so they are mapped from the parent into
        // the editor, however deeply the control is nested. A missing ID is reported by name and
        // yields an empty rectangle, so the caller's comparison fails without a null being
        // dereferenced.
        auto* component = findByID (editor, id);
        EXPECT_NE (component, nullptr) << id;
        return component != nullptr ? editor.getLocalArea (component->getParentComponent(), component->getBounds()) : juce::Rectangle<int>();
    }

    static void writePng (const juce::Image& image, const juce::String& name)
    {
        const auto file = juce::File (NIMBREL_SCREENSHOT_DIR).getChildFile (name);
        file.getParentDirectory().createDirectory();
        // JUCE's FileOutputStream opens an existing file at its end. Without the deletion a second
        // run would append its PNG after the old one, and viewers would go on showing the old
        // picture.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    static bool near (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        // Each channel is compared on its own and alpha is ignored. With a tolerance of 3, a red
        // of 0x12 accepts 0x0F to 0x15. The byte values are promoted to int before subtracting, so
        // a negative difference is handled by abs.
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
               && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    }
};

juce::Rectangle<int> scaled (int x, int y, int w, int h, float s, int ox = 0, int oy = 0)
{
    // The offset moves the position and leaves the size alone, and each of the four numbers is
    // rounded separately. For the model selector, x = 184 becomes 276 at scale 1.5, and 304 at
    // scale 1 with an offset of 120.
    return { juce::roundToInt (ox + x * s), juce::roundToInt (oy + y * s), juce::roundToInt (w * s), juce::roundToInt (h * s) };
}
} // namespace

TEST (EditorMapping, DesignRectanglesScaleAndCentre)
{
    EXPECT_EQ (toEditorBounds ({ 184, 104, 592, 40 }, 960, 640), juce::Rectangle<int> (184, 104, 592, 40));
    // The scale is the smaller of the two ratios, here 1440 / 960 = 960 / 640 = 1.5, so 184
    // becomes 276 and 592 becomes 888.
    EXPECT_EQ (toEditorBounds ({ 184, 104, 592, 40 }, 1440, 960), juce::Rectangle<int> (276, 156, 888, 60));
    // With unequal ratios the smaller wins and the rest is split evenly: 1200 / 960 = 1.25 against
    // 640 / 640 = 1 gives scale 1, and (1200 - 960) / 2 = 120 on the left. In the next case the
    // spare height gives (1000 - 640) / 2 = 180 at the top.
    EXPECT_EQ (toEditorBounds ({ 0, 0, 960, 640 }, 1200, 640), juce::Rectangle<int> (120, 0, 960, 640));
    EXPECT_EQ (toEditorBounds ({ 0, 0, 960, 640 }, 960, 1000), juce::Rectangle<int> (0, 180, 960, 640));
}

TEST (EditorEnvironment, OnlyOneTrueOrYesSwitchAFlagOn)
{
    // Surrounding white space and letter case do not matter, but the whole word must match:
    // "truee" is off, and so is "on", which might be expected to work.
    const struct
    {
        const char* value;
        bool on;
    } cases[] = { { " TRUE ", true }, { "true", true }, { "Yes", true }, { "1", true }, { "\t1\n", true },
                  { "0", false }, { "on", false }, { "", false }, { "truee", false } };

    for (const auto& c : cases)
    {
        ScopedEnvironment environment ("NIMBREL_TEST_FLAG", c.value);
        EXPECT_EQ (environmentFlagIsSet ("NIMBREL_TEST_FLAG"), c.on) << "'" << c.value << "'";
    }
    // A variable that does not exist is a separate case from the empty string in the table, and it
    // must read as off too.
    EXPECT_FALSE (environmentFlagIsSet ("NIMBREL_TEST_FLAG_NEVER_SET"));
}

TEST_F (EditorFixture, LayoutAtTheDesignSizeScaledAndLetterboxed)
{
    ScopedEnvironment noOpenGL ("NIMBREL_SATURATOR_DISABLE_OPENGL", "1");
    auto editor = open();
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 640);

    // Expected scale and offsets are written out by hand instead of being taken from
    // toEditorBounds, so an error in the mapping cannot cancel itself out here.
    const struct
    {
        int width, height;
        float s;
        int ox, oy;
    } sizes[] = { { 960, 640, 1.0f, 0, 0 }, { 1440, 960, 1.5f, 0, 0 }, { 1200, 640, 1.0f, 120, 0 } };

    for (const auto& size : sizes)
    {
        // The last size is 1.875 : 1, although the constrainer checked below fixes 1.5 : 1. The
        // size is set directly, so the letterboxed layout is reached all the same, with 120 pixels
        // spare on each side.
        editor->setSize (size.width, size.height);
        const float s = size.s;
        const int ox = size.ox, oy = size.oy;

        EXPECT_EQ (boundsOf (*editor, "model-selector"), scaled (184, 104, 592, 40, s, ox, oy)) << size.width;
        EXPECT_EQ (boundsOf (*editor, "knob-saturation"), scaled (360, 184, 240, 268, s, ox, oy)) << size.width;
        // The badge and the raw-mode lamp share one rectangle. That works because one of them at a
        // time is visible, which the model follow-up test checks.
        EXPECT_EQ (boundsOf (*editor, "quality-badge"), scaled (856, 20, 72, 34, s, ox, oy)) << size.width;
        EXPECT_EQ (boundsOf (*editor, "flux-raw-mode"), scaled (856, 20, 72, 34, s, ox, oy)) << size.width;
        EXPECT_EQ (boundsOf (*editor, "output-meter"), scaled (30, 16, 12, 48, s, ox, oy)) << size.width;

        // The row: five knobs of one width, centred on their columns.
        const int kw = juce::roundToInt (95.55556f * s);
        // The centres follow columns 149.33 wide that start at 32: Mix is 32 + 5.5 * 149.33 =
        // 853.33. The cut knobs stand 20 left of their column centre, 385.33 instead of 405.33 for
        // Low Cut, which is half of the 8 gap plus the 32 wide slope selector beside them.
        const struct
        {
            const char* id;
            float centre;
        } row[] = { { "knob-input", 181.33333f }, { "knob-makeup", 704.0f }, { "knob-mix", 853.33333f },
                    { "knob-lowCut", 2 * 149.33333f + 32 + 18.666664f + 36 }, { "knob-highCut", 3 * 149.33333f + 32 + 18.666664f + 36 } };
        // The centre is rounded first and half the width is then taken off in whole pixels. Mix at
        // scale 1.5 has its centre at 1280 and a width of 143, so x is 1280 - 71 = 1209. Rounding
        // in another order can shift a knob by a pixel.
        for (const auto& knob : row)
            EXPECT_EQ (boundsOf (*editor, knob.id),
                       juce::Rectangle<int> (juce::roundToInt ((float) ox + knob.centre * s) - kw / 2, juce::roundToInt ((float) oy + 500 * s), kw,
                                             juce::roundToInt (126 * s)))
                << knob.id << " at " << size.width;

        // Each slope selector sits just right of its dial, centred on the dial and read-out.
        for (const auto* cut : { "lowCut", "highCut" })
        {
            // The bare parameter ID belongs to the dial inside the knob, while "knob-" names the
            // whole knob with its labels. Using the knob's bounds here would put the expected
            // selector position too far right.
            const auto dial = boundsOf (*editor, cut);
            const auto readOut = boundsOf (*editor, juce::String (cut) + "-value");
            const auto selector = boundsOf (*editor, "slope-" + juce::String (cut) + "Slope");
            const auto extent = dial.getUnion (readOut);
            // At scale 1.5 the gap is 12 pixels, the selector's width 48 and its height 144. The
            // letterbox offset is added before rounding and taken off afterwards, so that it does
            // not count as part of the distance.
            EXPECT_EQ (selector.getX(), dial.getRight() + juce::roundToInt ((float) ox + 8 * s) - ox) << cut;
            EXPECT_EQ (selector.getWidth(), juce::roundToInt ((float) ox + 32 * s) - ox) << cut;
            EXPECT_EQ (selector.getHeight(), juce::roundToInt (96 * s)) << cut;
            // One pixel of slack, because the centre of an odd height falls between two pixels and
            // the two rectangles may round it differently.
            EXPECT_NEAR (selector.getCentreY(), extent.getCentreY(), 1) << cut;
        }
    }

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // Both limits keep the fixed ratio exactly, 804 / 536 = 1440 / 960 = 1.5, so dragging to
    // either end never sets the size limits against the aspect ratio.
    EXPECT_EQ (constrainer->getMinimumWidth(), 804);
    EXPECT_EQ (constrainer->getMinimumHeight(), 536);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1440);
    EXPECT_EQ (constrainer->getMaximumHeight(), 960);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.5);
}

TEST_F (EditorFixture, KnobInternalsScaleWithTheKnob)
{
    ScopedEnvironment noOpenGL ("NIMBREL_SATURATOR_DISABLE_OPENGL", "1");
    auto editor = open();

    auto& hero = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-saturation"));
    // At 240 by 268 the knob is at its own design size. The 224 wide dial leaves 8 pixels on each
    // side, and the labels stack below it until the read-out ends at 244 + 24 = 268, the bottom
    // edge.
    hero.setBounds (0, 0, 240, 268);
    EXPECT_EQ (hero.getSlider().getBounds(), juce::Rectangle<int> (8, 0, 224, 224));
    EXPECT_EQ (hero.getNameLabel().getBounds(), juce::Rectangle<int> (0, 226, 240, 18));
    EXPECT_EQ (hero.getValueLabel().getBounds(), juce::Rectangle<int> (0, 244, 240, 24));

    auto& mix = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-mix"));
    // The width is the tighter side here, so it sets the scale for the dial and for the label
    // inset alike.
    mix.setBounds (0, 0, 95, 126); // scale min(1, 95/106) = 0.896
    EXPECT_EQ (mix.getSlider().getWidth(), 72);
    EXPECT_EQ (mix.getValueLabel().getX(), 4);
}

TEST_F (EditorFixture, TypedValuesDefaultsAndIdentity)
{
    ScopedEnvironment noOpenGL ("NIMBREL_SATURATOR_DISABLE_OPENGL", "1");
    auto editor = open();
    auto& highCut = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-highCut"));
    auto* parameter = processor.getValueTreeState().getParameter ("highCut");

    // The synchronous notification runs the label's change handler inside this call, so the
    // parameter and the rewritten text can be checked on the next lines without pumping messages.
    highCut.getValueLabel().setText ("20k", juce::sendNotificationSync);
    EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValue()), 20000.0f, 1.0f);
    EXPECT_EQ (highCut.getValueLabel().getText(), "20000 Hz");

    // The parameter stands at 20000 from the step before, so this shows that unreadable text moves
    // it to 22000 and does not simply leave the last value in place.
    highCut.getValueLabel().setText ("abc", juce::sendNotificationSync);
    EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValue()), 22000.0f, 1.0f);
    EXPECT_EQ (highCut.getValueLabel().getText(), "22000 Hz");

    // The High Cut dial is logarithmic: its middle is the geometric mean of 40 Hz and 22 kHz.
    EXPECT_NEAR (highCut.getSlider().proportionOfLengthToValue (0.5), std::sqrt (40.0 * 22000.0), 2.0);

    // Double-click restores the parameter's default; the read-outs use the editor's own texts.
    auto& mix = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-mix"));
    EXPECT_TRUE (mix.getSlider().isDoubleClickReturnEnabled());
    // The return value is in the dial's plain units, so full mix is 100.0 and not a normalised
    // 1.0.
    EXPECT_DOUBLE_EQ (mix.getSlider().getDoubleClickReturnValue(), 100.0);
    EXPECT_EQ (mix.getValueLabel().getText(), "100.0 %");
    // No messages are pumped between this change and the check of the read-out, so the new text
    // has to arrive within the call.
    setParameter ("input", 3.0f);
    EXPECT_EQ (dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-input"))->getValueLabel().getText(), "+3.0 dB");

    EXPECT_EQ (editor->getComponentID(), "nimbrel-saturator-editor");
    EXPECT_EQ (editor->getTitle(), "Nimbrel Saturator editor");
    EXPECT_EQ (findByID (*editor, "saturation")->getExplicitFocusOrder(), 2);
    // A read-out's order is its dial's plus 100. Since the dial of Mix has 15, Tab passes all the
    // dials before it comes to the first read-out; the keyboard tests walk that sequence.
    EXPECT_EQ (findByID (*editor, "saturation-value")->getExplicitFocusOrder(), 102);
    EXPECT_EQ (findByID (*editor, "knob-mix")->findChildWithID ("mix")->getExplicitFocusOrder(), 15);
    EXPECT_EQ (findByID (*editor, "velvet-raw-mode")->getTitle(), "Velvet RAW");
    EXPECT_FALSE (findByID (*editor, "saturation-name")->isAccessible());
}

TEST_F (EditorFixture, FocusReturnsToTheDialAfterTyping)
{
    ScopedEnvironment noOpenGL ("NIMBREL_SATURATOR_DISABLE_OPENGL", "1");
    auto editor = open();
    // JUCE gives keyboard focus only to components that are showing, so this test needs a real
    // window, where the layout tests do without one.
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->isShowing(); }));

    auto& input = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-input"));
    input.getValueLabel().showEditor();
    ASSERT_NE (input.getValueLabel().getCurrentTextEditor(), nullptr);
    input.getValueLabel().getCurrentTextEditor()->setText ("-2.5", false);
    // False means that the typed text is kept. True would discard it, and the parameter would stay
    // where it was.
    input.getValueLabel().hideEditor (false);

    EXPECT_NEAR (processor.getValueTreeState().getRawParameterValue ("input")->load(), -2.5f, 1e-4f);
    // The focus is handed back through the message queue, so it has to be waited for and cannot be
    // checked straight after the box closes.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return input.getSlider().hasKeyboardFocus (false); }));
    editor->removeFromDesktop();
}

TEST_F (EditorFixture, ModelFollowUpAccentCaptionAndRawControls)
{
    ScopedEnvironment noOpenGL ("NIMBREL_SATURATOR_DISABLE_OPENGL", "1");
    auto editor = open();
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    // Model 8 has no look of its own and is shown as model 0. It follows model 4, so the editor
    // really has to leave Cobalt's lamp for the quality badge.
    const struct
    {
        float model;
        int shown;
        const char* visibleControl;
    } cases[] = { { 2, 2, "flux-raw-mode" }, { 1, 1, "quality-badge" }, { 3, 3, "velvet-raw-mode" },
                  { 4, 4, "cobalt-raw-mode" }, { 8, 0, "quality-badge" }, { 0, 0, "quality-badge" } };

    for (const auto& c : cases)
    {
        setParameter ("model", c.model);
        // The editor follows the model on its timer.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->getNormalisedModel() == c.shown && findByID (*editor, c.visibleControl)->isVisible(); }))
            << c.model;
        EXPECT_EQ (editor->getNormalisedModel(), c.shown) << c.model;

        // The wait above looks at the expected control alone. This loop also proves that the other
        // three are hidden, which matters because they could otherwise lie on top of each other.
        for (const auto* id : { "quality-badge", "velvet-raw-mode", "flux-raw-mode", "cobalt-raw-mode" })
            EXPECT_EQ (findByID (*editor, id)->isVisible(), juce::String (id) == c.visibleControl) << id << " for model " << c.model;

        const auto accent = modelAccentColour (c.shown);
        EXPECT_EQ (dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-mix"))->getSlider().findColour (juce::Slider::rotarySliderFillColourId), accent);
    }

    // The raw lamps are the parameters: toggled on = RAW.
    setParameter ("model", 2);
    // The loop ended on model 0, where this lamp is hidden, so the editor must have followed the
    // change before the lamp is clicked.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findByID (*editor, "flux-raw-mode")->isVisible(); }));
    auto* lamp = dynamic_cast<juce::Button*> (findByID (*editor, "flux-raw-mode"));
    lamp->triggerClick(); // delivered through the message queue, as a real click is
    EXPECT_TRUE (pumpMessagesUntil ([&] { return processor.getValueTreeState().getRawParameterValue ("fluxRaw")->load() > 0.5f; }));
    editor->removeFromDesktop();
}

TEST_F (EditorFixture, SoftwarePicturesShowTheDesign)
{
    ScopedEnvironment noOpenGL ("NIMBREL_SATURATOR_DISABLE_OPENGL", "1");
    auto editor = open();
    EXPECT_FALSE (editor->isOpenGLEnabled());
    EXPECT_FALSE (editor->isOpenGLAttached());
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary); // the model follow-up runs while showing
    editor->setVisible (true);

    // A lit low-cut slope, and sound through the output meter.
    setParameter ("lowCutEnabled", 1.0f);
    // The value is an index, not a slope in dB: 1 stands for the "12" segment, whose label the
    // probe below looks for. It has to be lit, hence the filter is switched on as well.
    setParameter ("lowCutSlope", 1.0f);
    processor.prepareToPlay (48000.0, 512);

    const char* names[] = { "lustre", "ember", "flux", "velvet", "cobalt" };
    for (int model = 0; model < 5; ++model)
    {
        setParameter ("model", (float) model);
        // At full mix the value arc has its greatest length, which gives the colour probe the most
        // pixels to find.
        setParameter ("mix", 100.0f);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        // Four blocks of 512 samples at 48 kHz are about 43 ms of sound. The block is refilled on
        // each pass because processBlock writes its output into the same buffer.
        for (int i = 0; i < 4; ++i)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.5f, 512);
            processor.processBlock (block, midi);
        }
        // What a person sees once the editor has followed the model and the meter's timer has
        // drawn the sound: the background gradient's ends, the title's two colours, the frame, the
        // mix knob's value arc and the lit "12" segment's label in the model's accent, and the
        // meter's bars standing above their tracks.
        struct Probe
        {
            bool background = false, frame = false, title = false, accentArc = false, accentLabel = false;
            float meterBrightness = 0.0f;
            // The wait below ends when this holds, with the same 0.45 limit as the final check of
            // the meter. If the two limits differed, the wait could stop on a picture that the
            // check then rejects.
            bool all() const { return background && frame && title && accentArc && accentLabel && meterBrightness > 0.45f; }
        };
        const auto look = [&] (const juce::Image& image)
        {
            Probe probe;
            probe.background = near (image.getPixelAt (4, 4), juce::Colour (0xFF121426), 3) && near (image.getPixelAt (4, 636), juce::Colour (0xFF070810), 3);
            // The frame: the outline colour at 55 % over the background, on the window's edge.
            probe.frame = image.getPixelAt (0, 320).getBrightness() > image.getPixelAt (4, 320).getBrightness() + 0.05f;
            bool brightTitle = false, limeTitle = false;
            for (int x = 56; x < 300; ++x)
                for (int y = 20; y < 40; ++y)
                {
                    // The tolerance is wide because text edges are blended with the background.
                    // Finding one close pixel of each colour is enough, so the probe does not
                    // depend on the exact shape of the letters.
                    brightTitle = brightTitle || near (image.getPixelAt (x, y), palette::textBright, 24);
                    limeTitle = limeTitle || near (image.getPixelAt (x, y), palette::accentLime, 24);
                }
            probe.title = brightTitle && limeTitle;

            auto& mixKnob = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-mix"));
            // The dial's bounds are relative to its knob and the picture is in editor coordinates,
            // so they are converted before being used as pixel positions.
            const auto dial = editor->getLocalArea (&mixKnob, mixKnob.getSlider().getBounds());
            for (int x = dial.getX(); x < dial.getRight(); ++x)
                for (int y = dial.getY(); y < dial.getBottom(); ++y)
                    probe.accentArc = probe.accentArc || near (image.getPixelAt (x, y), modelAccentColour (model), 10);

            const auto segment = editor->getLocalArea (findByID (*editor, "lowCutSlope-12")->getParentComponent(),
                                                       findByID (*editor, "lowCutSlope-12")->getBounds());
            for (int x = segment.getX(); x < segment.getRight(); ++x)
                for (int y = segment.getY(); y < segment.getBottom(); ++y)
                    probe.accentLabel = probe.accentLabel || near (image.getPixelAt (x, y), modelAccentColour (model), 40);

            const auto meter = findByID (*editor, "output-meter")->getBounds();
            for (int x = meter.getX(); x < meter.getRight(); ++x)
                for (int y = meter.getY(); y < meter.getBottom(); ++y)
                    probe.meterBrightness = juce::jmax (probe.meterBrightness, image.getPixelAt (x, y).getBrightness());
            return probe;
        };

        // Both live outside the polling lambda so that the last attempt survives a timeout: the
        // picture is still written to disk, and each probe reports its own result.
        juce::Image image;
        Probe seen;
        // The result of the wait is ignored on purpose. If it times out, the separate checks below
        // say which part of the picture was missing, which a single failed wait would not.
        pumpMessagesUntil ([&]
                           {
                               image = editor->createComponentSnapshot (editor->getLocalBounds());
                               seen = look (image);
                               return seen.all();
                           });
        writePng (image, juce::String ("editor-") + names[model] + "-software.png");
        EXPECT_TRUE (seen.background) << model;
        EXPECT_TRUE (seen.frame) << model;
        EXPECT_TRUE (seen.title) << model;
        EXPECT_TRUE (seen.accentArc) << model;
        EXPECT_TRUE (seen.accentLabel) << model;
        EXPECT_GT (seen.meterBrightness, 0.45f) << model;
    }
    processor.releaseResources();
    editor->removeFromDesktop();
}

TEST_F (EditorFixture, OpenGLAttachesAndDrawsUnderMesa)
{
    auto editor = open();
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Attachment is checked before any message is pumped, so it has to happen as soon as the
    // editor is visible. It does not yet mean that a frame was drawn, which is what the next wait
    // establishes.
    EXPECT_TRUE (editor->isOpenGLAttached());

    // The watchdog has judged the start-up: the context that draws is kept.
    EXPECT_TRUE (openGLStartedAndDrew (*editor));
    EXPECT_TRUE (editor->isOpenGLEnabled());
    EXPECT_TRUE (editor->isOpenGLAttached());
    EXPECT_GT (editor->getPulseField().getDrawnFrameCount(), 0u);
    EXPECT_TRUE (editor->isTelemetrySubscribed());

    const char* names[] = { "lustre", "ember", "flux", "velvet", "cobalt" };
    for (int model = 4; model >= 0; --model)
    {
        // A change of model repaints, and the repaint is drawn through OpenGL.
        const auto frames = editor->getPulseField().getDrawnFrameCount();
        // The frame count was read before this change, so a frame drawn immediately afterwards
        // still counts as new.
        setParameter ("model", (float) model);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->getPulseField().getDrawnFrameCount() > frames; })) << model;

        // What the X server shows once the swapped frame has reached it: the background, and the
        // knob arcs in the model's accent.
        auto& mixKnob = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-mix"));
        const auto dial = editor->getLocalArea (&mixKnob, mixKnob.getSlider().getBounds());
        const auto accentArcIn = [&] (const juce::Image& image)
        {
            for (int x = dial.getX(); x < dial.getRight(); ++x)
                for (int y = dial.getY(); y < dial.getBottom(); ++y)
                    if (near (image.getPixelAt (x, y), modelAccentColour (model), 10))
                        return true;
            return false;
        };

        juce::Image picture;
        pumpMessagesUntil ([&]
                           {
                               // The picture is taken from the native window. A component snapshot
                               // would paint the editor in software and could pass even if nothing
                               // had reached the screen through OpenGL.
                               picture = nimbrel::captureNativeWindow (*editor);
                               return picture.isValid() && near (picture.getPixelAt (4, 4), juce::Colour (0xFF121426), 3) && accentArcIn (picture);
                           });
        // Fatal, because saving the picture and reading its pixels make no sense without a valid
        // image.
        ASSERT_TRUE (picture.isValid());
        writePng (picture, juce::String ("editor-") + names[model] + "-opengl.png");
        EXPECT_TRUE (near (picture.getPixelAt (4, 4), juce::Colour (0xFF121426), 3)) << picture.getPixelAt (4, 4).toDisplayString (true);
        EXPECT_TRUE (accentArcIn (picture)) << model;
    }
    editor->removeFromDesktop();
}

TEST (OpenGLRenderer, SoftwareRasterisersAreToldFromHardwareByTheirStrings)
{
    // The telling part is the renderer's name, not the vendor, since "Mesa" appears on both sides.
    // "LLVM" alone proves nothing either, because hardware drivers mention it too, while a wrapper
    // such as zink counts as software when llvmpipe is inside it. Empty strings count as hardware.
    const struct
    {
        const char* renderer;
        const char* vendor;
        bool software;
    } cases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa", true },
        { "softpipe", "Mesa", true },
        { "Software Rasterizer", "Mesa Project", true },
        { "Mesa DRI swrast", "Mesa Project", true },
        { "Google SwiftShader", "Google Inc.", true },
        { "D3D12 (Microsoft Basic Render Driver)", "Microsoft Corporation", true },
        { "zink (llvmpipe (LLVM 15.0.6, 256 bits))", "Mesa", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "Intel", false },
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", "AMD", false },
        { "NVIDIA GeForce RTX 3060/PCIe/SSE2", "NVIDIA Corporation", false },
        { "SVGA3D; build: RELEASE; LLVM;", "VMware, Inc.", false },
        { "virgl (NVIDIA GeForce GTX 1080)", "Mesa", false },
        { "", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isSoftwareRasteriser (c.renderer, c.vendor), c.software) << c.renderer;
}

TEST_F (EditorFixture, OnASoftwareRasteriserTheEditorPaintsTheGlowItself)
{
    struct Allow
    {
        // The destructor also runs when a failed ASSERT leaves the test early. Otherwise the
        // setting would stay off and the later OpenGL tests in the same process would fail as
        // well.
        ~Allow() { PulseFieldComponent::setSoftwareRasterisersAllowedForTesting (true); }
    } restore;
    PulseFieldComponent::setSoftwareRasterisersAllowedForTesting (false);

    auto editor = open();
    editor->addToDesktop (0);
    editor->setVisible (true);
    // The context is attached even here, because the renderer's name can be read only once a
    // context exists. The refusal comes afterwards, through the watchdog.
    EXPECT_TRUE (editor->isOpenGLAttached());

    // Xvfb's OpenGL is llvmpipe: the first frame reads the renderer, the watchdog gives up at once
    // (not after its 2 s), and says why.
    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! editor->isOpenGLEnabled(); }));
    // The limit lies below the watchdog's 2 s, so giving up through the timeout would fail here.
    // The counter is unsigned, so the difference stays right even if it wraps around in between.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1800u);
    EXPECT_EQ (editor->getOpenGLGiveUpReason(), NimbrelSaturatorAudioProcessorEditor::OpenGLGiveUp::softwareRasteriser);
    EXPECT_FALSE (editor->isOpenGLAttached());
    // The renderer is examined before the glow is drawn, so the count has to stay at zero although
    // the context was running.
    EXPECT_EQ (editor->getPulseField().getDrawnFrameCount(), 0u);
    EXPECT_FALSE (editor->isTelemetrySubscribed()); // nothing animates

    // The painted look, as with OpenGL switched off.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_TRUE (near (image.getPixelAt (4, 4), juce::Colour (0xFF121426), 3));
    editor->removeFromDesktop();
}

TEST_F (EditorFixture, OpenGLStartUpFailureFallsBackToSoftwareWithinTwoSeconds)
{
    // The capital and the spaces are deliberate: the flag has to be read with the same tolerance
    // that the environment test checks.
    ScopedEnvironment failure ("NIMBREL_SATURATOR_TEST_OPENGL_STARTUP_FAILURE", " Yes ");
    auto editor = open();
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Nothing is attached, yet the editor still counts OpenGL as enabled until the watchdog gives
    // up. The wait below depends on that difference.
    EXPECT_FALSE (editor->isOpenGLAttached());

    // The clock starts after the window was shown, so the measured time can be a little shorter
    // than the watchdog's own. The lower limit of 1800 ms leaves room for that.
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! editor->isOpenGLEnabled(); }));
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    // Not before its 2 s are up; after them at its next 30 Hz tick, which a busy machine may delay
    // a little (a watchdog that counts ticks rather than time, or never fires, fails here).
    EXPECT_GE (elapsed, 1800u);
    EXPECT_LE (elapsed, 10000u);
    // The reason sets this apart from the refusal of a software rasteriser, which ends in the same
    // painted look but arrives much sooner.
    EXPECT_EQ (editor->getOpenGLGiveUpReason(), NimbrelSaturatorAudioProcessorEditor::OpenGLGiveUp::noFrameInTime);
    EXPECT_FALSE (editor->isTelemetrySubscribed()); // no glow, no measurements

    // Still usable, painting in software.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_TRUE (near (image.getPixelAt (4, 4), juce::Colour (0xFF121426), 3));
    editor->removeFromDesktop();
}

TEST_F (EditorFixture, OpenAndCloseRepeatedlyWhileAudioRuns)
{
    // The audio thread keeps processing with telemetry and the meter subscribed and released.
    processor.prepareToPlay (48000.0, 256);
    // Atomic because the main thread writes it while the audio thread reads it, and declared
    // before the thread, which holds a reference to it.
    std::atomic<bool> running { true };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 256);
                           juce::MidiBuffer midi;
                           while (running.load())
                           {
                               // The output of the last pass is still in the buffer, so it is
                               // cleared before the single impulse is set. Otherwise the processor
                               // would be fed its own result again and again.
                               buffer.clear();
                               buffer.setSample (0, 0, 0.5f);
                               processor.processBlock (buffer, midi);
                               // A block of 256 samples at 48 kHz lasts about 5.3 ms, so with a
                               // pause of 1 ms the blocks can come faster than in real time, and
                               // opening or closing overlaps with more of them.
                               std::this_thread::sleep_for (std::chrono::milliseconds (1));
                           }
                       });

    const int cycles = nimbrel::test::editorCycles (40);
    for (int i = 0; i < cycles; ++i)
    {
        auto editor = open();
        editor->addToDesktop (0);
        editor->setVisible (true);
        // On most cycles 5 ms is too short for the start-up to settle, so the editor is closed in
        // the middle of it. The cycles that linger for 100 ms give it time to get further before
        // closing.
        pumpMessages (nimbrel::test::lingersOnCycle (i) ? 100 : 5);
        editor->removeFromDesktop();
    }

    // The order matters: stop the loop, wait for the thread to end, and only then release the
    // processor's resources, so that no block is being processed while they go. Leaving out the
    // join would end the program when the thread object is destroyed.
    running.store (false);
    audio.join();
    processor.releaseResources();
}

namespace
{
/** The editor shown on the virtual display, driven through its window's own key handling (the
    framework's path for a real key press: the focused component, its parents, then Tab's walk). */
struct KeyboardFixture : public EditorFixture
{
    void SetUp() override
    {
        editor = open();
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        // The peer is needed as well as visibility, because the key presses are delivered through
        // it. If this fails, googletest skips the test body but still calls TearDown.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->isShowing() && editor->getPeer() != nullptr; }));
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }

    void press (const juce::KeyPress& key)
    {
        editor->getPeer()->handleKeyPress (key);
        // Without this the checks that follow a key press would run before its effects, since a
        // button reacts to a click message and not within the key call itself.
        nimbrel::test::pumpPostedMessages(); // clicks and focus hand-backs are delivered as messages
    }

    /** The component ID of the control holding the focus (a read-out for its edit box). */
    static juce::String focusedControl()
    {
        // While a read-out is being edited, the focus is in a text box without an ID of its own.
        // Walking up the parents finds the label around it, so the result is, for example,
        // "input-value".
        for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
            if (c->getComponentID().isNotEmpty())
                return c->getComponentID();
        return "(nothing)";
    }

    void focus (const juce::String& id)
    {
        findByID (*editor, id)->grabKeyboardFocus();
        // A failed ASSERT leaves this helper and not the calling test, which carries on. The ID in
        // the message shows which focus step went wrong.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return focusedControl() == id; })) << id;
    }

    float plain (const juce::String& id) { return processor.getValueTreeState().getRawParameterValue (id)->load(); }

    // As a member it is set before SetUp opens the editor, and as it is declared ahead of the
    // editor it is removed only after the editor has been destroyed.
    ScopedEnvironment noOpenGL { "NIMBREL_SATURATOR_DISABLE_OPENGL", "1" };
    std::unique_ptr<NimbrelSaturatorAudioProcessorEditor> editor;
};

const juce::KeyPress tab (juce::KeyPress::tabKey), shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
} // namespace

TEST_F (KeyboardFixture, TabAndShiftTabWalkEveryControlInOrderAndWrap)
{
    setParameter ("model", 2.0f); // Flux: its raw-mode lamp shows
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findByID (*editor, "flux-raw-mode")->isShowing(); }));

    // The dials and buttons come first and the read-outs last, in line with their explicit focus
    // orders. The lamp is on the list because Flux is selected; the other models' corner controls
    // are hidden and so are skipped.
    const juce::StringArray order { "model-selector", "saturation", "input", "lowCut", "lowCutSlope-off", "lowCutSlope-6", "lowCutSlope-12",
                                    "lowCutSlope-24", "highCut", "highCutSlope-off", "highCutSlope-6", "highCutSlope-12", "highCutSlope-24",
                                    "makeup", "mix", "flux-raw-mode", "saturation-value", "input-value", "lowCut-value", "highCut-value",
                                    "makeup-value", "mix-value" };
    focus (order[0]);
    // The loop runs one step past the list to test the wrap: with 22 entries, Tab number 22 has to
    // land on 22 % 22 = 0, the model selector.
    for (int i = 1; i <= order.size(); ++i)
    {
        press (tab);
        EXPECT_EQ (focusedControl(), order[i % order.size()]) << "Tab " << i;
    }
    // The forward walk ended on the first entry, so the first Shift+Tab has to wrap back to the
    // last one, "mix-value", and the loop then runs down to the start again.
    for (int i = order.size() - 1; i >= 0; --i)
    {
        press (shiftTab);
        EXPECT_EQ (focusedControl(), order[i]) << "Shift+Tab to " << i;
    }

    // With a model that has no lamp, the walk goes from Mix straight to the read-outs.
    setParameter ("model", 0.0f);
    // The lamp has to be hidden before the walk starts, or Tab would still stop on it.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! findByID (*editor, "flux-raw-mode")->isVisible(); }));
    focus ("mix");
    press (tab);
    EXPECT_EQ (focusedControl(), "saturation-value");
}

TEST_F (KeyboardFixture, TabConfirmsATypedValueAndMovesOnWhileReturnAndEscapeGoBackToTheDial)
{
    auto& input = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-input"));
    auto& lowCut = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-lowCut"));

    // Tab onto a read-out opens its edit box; Tab out of it keeps what was typed and moves on.
    focus ("saturation-value");
    press (tab);
    ASSERT_EQ (focusedControl(), "input-value");
    // Tab alone must have opened the box, as the test has not called showEditor here. The check is
    // fatal because the next line uses the box.
    ASSERT_NE (input.getValueLabel().getCurrentTextEditor(), nullptr);
    input.getValueLabel().getCurrentTextEditor()->setText ("-4.5", false);
    press (tab);
    EXPECT_NEAR (plain ("input"), -4.5f, 1e-4f);
    // The focus passes to the next read-out and not back to the dial of Input. If Tab handed it
    // back as Return does, a keyboard user could never step through the read-outs.
    EXPECT_EQ (focusedControl(), "lowCut-value");

    // Return confirms and hands the focus back to the dial.
    ASSERT_NE (lowCut.getValueLabel().getCurrentTextEditor(), nullptr);
    lowCut.getValueLabel().getCurrentTextEditor()->setText ("120", false);
    press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_NEAR (plain ("lowCut"), 120.0f, 0.5f);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return focusedControl() == "lowCut"; })) << focusedControl();

    // Escape throws the typing away and hands the focus back too.
    focus ("lowCut-value");
    lowCut.getValueLabel().showEditor();
    ASSERT_NE (lowCut.getValueLabel().getCurrentTextEditor(), nullptr);
    lowCut.getValueLabel().getCurrentTextEditor()->setText ("300", false);
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    // 120 is the value confirmed with Return above, so the typed 300 must have left no trace.
    EXPECT_NEAR (plain ("lowCut"), 120.0f, 0.5f);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return focusedControl() == "lowCut"; })) << focusedControl();
}

TEST_F (KeyboardFixture, ArrowsPageKeysHomeAndEndStepInTheDialsOwnMapping)
{
    // Saturation (linear, 0 to 100 %): 1 % of the travel per arrow, 10 % per page.
    focus ("saturation");
    // The steps build on each other from 0: 1, 2, then a page up to 12, down to 11 and 10, and a
    // page down to 0. End and Home then jump to the limits. Changing one row shifts the expected
    // values after it.
    const struct
    {
        int key;
        float expected;
    } steps[] = { { juce::KeyPress::rightKey, 1.0f }, { juce::KeyPress::upKey, 2.0f },    { juce::KeyPress::pageUpKey, 12.0f },
                  { juce::KeyPress::leftKey, 11.0f }, { juce::KeyPress::downKey, 10.0f }, { juce::KeyPress::pageDownKey, 0.0f },
                  { juce::KeyPress::endKey, 100.0f }, { juce::KeyPress::homeKey, 0.0f } };
    for (const auto& step : steps)
    {
        press (juce::KeyPress (step.key));
        EXPECT_NEAR (plain ("saturation"), step.expected, 1e-3f) << step.key;
    }

    // High Cut (logarithmic, 40 Hz to 22 kHz): every arrow step is the same fraction of an octave,
    // a hundredth of the whole range's octaves; a page is ten of them.
    focus ("highCut");
    // The range covers log2 (550) = 9.10 octaves, so one step is about 0.091 octave, a factor of
    // 1.065. From 22000 Hz, one step down would lead to about 20660 Hz.
    const double octavesPerStep = std::log2 (22000.0 / 40.0) / 100.0;
    float previous = plain ("highCut");
    for (int i = 0; i < 10; ++i)
    {
        press (juce::KeyPress (juce::KeyPress::downKey));
        const float now = plain ("highCut");
        EXPECT_NEAR (std::log2 ((double) previous / now), octavesPerStep, 0.002) << i;
        // Each step is measured from the last actual value, so rounding errors do not add up over
        // the ten presses.
        previous = now;
    }
    press (juce::KeyPress (juce::KeyPress::pageDownKey));
    EXPECT_NEAR (std::log2 ((double) previous / plain ("highCut")), 10.0 * octavesPerStep, 0.002);
}

TEST_F (KeyboardFixture, SpaceOnASegmentActsAsAClick)
{
    // Off at 6 dB/oct; Space on "12": the slope, then the switch, as a click does.
    focus ("lowCutSlope-12");
    press (juce::KeyPress (juce::KeyPress::spaceKey));
    // Index 1 is the "12" segment. The slope and the switch are separate parameters, so both have
    // to be checked: a slope chosen while the filter stays off would change nothing that can be
    // heard.
    EXPECT_EQ (plain ("lowCutSlope"), 1.0f);
    EXPECT_GT (plain ("lowCutEnabled"), 0.5f);

    // Return on the lit segment switches the filter off again.
    press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_LT (plain ("lowCutEnabled"), 0.5f);
    // Switching the filter off must not move the focus, so that the same key can switch it on
    // again.
    EXPECT_EQ (focusedControl(), "lowCutSlope-12");
}

TEST_F (KeyboardFixture, TheFocusedControlShowsARingInTheModelAccent)
{
    setParameter ("model", 1.0f); // Ember's amber
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->getNormalisedModel() == 1; }));
    const auto accent = modelAccentColour (1);

    // The mix dial's corners, outside its arc and cap: accent only when the ring is drawn.
    auto& mix = *dynamic_cast<ParameterKnob*> (findByID (*editor, "knob-mix"));
    const auto dial = editor->getLocalArea (&mix, mix.getSlider().getBounds());
    const auto ringPixels = [&]
    {
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        int count = 0;
        // The count covers a band 3 pixels wide around a circle that lies 1.5 pixels inside the
        // dial's edge, which is where the ring is expected.
        const float radius = 0.5f * (float) dial.getWidth() - 1.5f;
        for (int x = dial.getX(); x < dial.getRight(); ++x)
            for (int y = dial.getY(); y < dial.getBottom(); ++y)
            {
                // Half a pixel is added to measure from the pixel's centre. Without it the band
                // would sit off centre and miss part of the ring on one side.
                const float distance = juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f).getDistanceFrom (dial.toFloat().getCentre());
                if (std::abs (distance - radius) < 1.5f && near (image.getPixelAt (x, y), accent, 40))
                    ++count;
            }
        return count;
    };

    focus ("saturation");
    // Pixels of the value arc may already match the accent in this band, so the count without
    // focus serves as the baseline. The ring must then add more than 100 to it.
    const int unfocused = ringPixels();
    focus ("mix");
    int focused = 0;
    // The count is stored from inside the lambda, so that after a timeout the message shows the
    // last value that was measured.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return (focused = ringPixels()) > unfocused + 100; })) << unfocused << " -> " << focused;
}
