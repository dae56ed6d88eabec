/*
 * Lays out the saturator's editor window, binds its controls to the parameters and runs the OpenGL
 * glow behind them. Positions are given in a 960 by 640 design space and mapped to the current
 * size by toEditorBounds(). A 30 Hz timer drives the rest: it keeps the telemetry subscription
 * matched to visibility, watches whether OpenGL really draws, follows model changes and feeds the
 * glow from smoothed control and audio levels. visibilityChanged() and parentHierarchyChanged()
 * can start the same watch earlier. Once giveUpOpenGL() has run, the telemetry is released and
 * feedGlow() is skipped, while the controls carry on.
 */
#include "PluginEditor.h"

#include "DesktopScale.h"

#include <chrono>
#include <cstdlib>

namespace nimbrel::ui
{

// Maps a rectangle from the 960 by 640 design space to pixels, with one scale for both axes and
// the spare space split evenly on either side. At 1440 by 960 the scale is 1.5, so 856, 20, 72, 34
// becomes 1284, 30, 108, 51. Position and size are rounded separately.
juce::Rectangle<int> toEditorBounds (juce::Rectangle<float> rectangle, int editorWidth, int editorHeight)
{
    const float w = (float) editorWidth, h = (float) editorHeight;
    const float s = juce::jmin (w / 960.0f, h / 640.0f);
    const float ox = (w - 960.0f * s) / 2.0f;
    const float oy = (h - 640.0f * s) / 2.0f;
    return { juce::roundToInt (ox + s * rectangle.getX()), juce::roundToInt (oy + s * rectangle.getY()), juce::roundToInt (s * rectangle.getWidth()),
             juce::roundToInt (s * rectangle.getHeight()) };
}

// An unset variable counts as empty text and gives false. Surrounding spaces are dropped, and
// "true" and "yes" match in any letter case.
bool environmentFlagIsSet (const char* name)
{
    const auto* raw = std::getenv (name);
    const auto value = juce::String (raw != nullptr ? raw : "").trim();
    return value == "1" || value.equalsIgnoreCase ("true") || value.equalsIgnoreCase ("yes");
}

} // namespace nimbrel::ui

using namespace nimbrel::ui;

namespace
{
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

juce::String roundedText (double v, const char* unit) { return juce::String (juce::roundToInt (v)) + unit; }

juce::String decibelText (double v) { return (v > 0.0 ? "+" : "") + juce::String (v, 1) + " dB"; }

// Indexed by normalisedModel(), so the order has to match the model numbers used elsewhere here: 2
// shows the Flux lamp, 3 Velvet, 4 Cobalt.
const char* const modelCaptions[] = { "BRIGHT / ODD CORE", "WARM / EVEN GLOW", "MAGNETIC / DENSE CORE", "RICH / VALVE CORE", "COOL / DRIVEN CORE" };
} // namespace

NimbrelSaturatorAudioProcessorEditor::NimbrelSaturatorAudioProcessorEditor (NimbrelSaturatorAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      processorRef (owner),
      modelSelector (owner.getValueTreeState()),
      saturationKnob (owner.getValueTreeState(), "saturation", "Saturation", [] (double v) { return roundedText (v, " %"); }, true),
      inputKnob (owner.getValueTreeState(), "input", "Input", decibelText, false),
      lowCutKnob (owner.getValueTreeState(), "lowCut", "Low Cut", [] (double v) { return roundedText (v, " Hz"); }, false),
      lowCutSlope (owner.getValueTreeState(), "lowCutSlope", "lowCutEnabled", "Low Cut"),
      highCutKnob (owner.getValueTreeState(), "highCut", "High Cut", [] (double v) { return roundedText (v, " Hz"); }, false),
      highCutSlope (owner.getValueTreeState(), "highCutSlope", "highCutEnabled", "High Cut"),
      makeupKnob (owner.getValueTreeState(), "makeup", "Makeup", decibelText, false),
      mixKnob (owner.getValueTreeState(), "mix", "Mix", [] (double v) { return juce::String (v, 1) + " %"; }, false),
      outputMeter (owner)
{
    setComponentID ("nimbrel-saturator-editor");
    setName ("Nimbrel Saturator");
    setTitle ("Nimbrel Saturator editor");
    setDescription ("Multi-model saturation processor editor");
    setOpaque (true);
    setLookAndFeel (&lookAndFeel);

    // The High Cut knob spreads 40 Hz to 22 kHz evenly per octave over its travel; the parameter's
    // own range stays as it is.
    {
        // Done after the knob is built, because its attachment installs the parameter's range on
        // the slider. The attachment exchanges real values, so remapping the dial's travel leaves
        // the parameter's mapping untouched.
        auto& slider = highCutKnob.getSlider();
        // The range the attachment gave the slider: the parameter's own.
        const auto old = owner.getValueTreeState().getParameter ("highCut")->getNormalisableRange();
        const double start = old.start, end = old.end, interval = old.interval;
        // Needs a start above zero. With 40 to 22000 Hz, half travel gives 40 * 550^0.5, about 938
        // Hz, where a linear dial would give 11020.
        const double logStart = std::log10 (start), logSpan = std::log10 (end) - std::log10 (start);
        juce::NormalisableRange<double> logarithmic (
            start, end, [logStart, logSpan] (double, double, double p) { return std::pow (10.0, logStart + p * logSpan); },
            [logStart, logSpan] (double, double, double v) { return (std::log10 (v) - logStart) / logSpan; },
            // The parameter's own snapping: its snap function, or its interval, then its limits.
            [old] (double, double, double v) { return (double) old.snapToLegalValue ((float) v); });
        logarithmic.interval = interval;
        slider.setNormalisableRange (logarithmic);
    }

    for (juce::Component* child : std::initializer_list<juce::Component*> { &modelSelector, &saturationKnob, &inputKnob, &lowCutKnob, &lowCutSlope,
                                                                            &highCutKnob, &highCutSlope, &makeupKnob, &mixKnob, &outputMeter })
        addAndMakeVisible (child);

    qualityBadge.setComponentID ("quality-badge");
    // Starts hidden, as the lamps below do. All four share one place in resized(), and
    // updateRawModeControls() picks the one to show.
    addChildComponent (qualityBadge);

    const struct
    {
        QualityBadge& lamp;
        const char* model;
        const char* id;
    } lamps[] = { { velvetRawLamp, "Velvet", "velvet-raw-mode" }, { fluxRawLamp, "Flux", "flux-raw-mode" }, { cobaltRawLamp, "Cobalt", "cobalt-raw-mode" } };

    for (const auto& entry : lamps)
    {
        const juce::String model (entry.model);
        entry.lamp.setComponentID (entry.id);
        entry.lamp.setName (model + " RAW");
        entry.lamp.setTitle (model + " RAW");
        entry.lamp.setDescription (model + " RAW mode: the measured reference path, foldback included. Off is Clean, shown by the lit lamp.");
        entry.lamp.setTooltip ("Lamp on: Clean, the saturator is anti-aliased. Lamp off: RAW, the measured reference path, foldback included. Click to switch.");
        addChildComponent (entry.lamp);
    }

    auto& state = owner.getValueTreeState();
    velvetRawAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "velvetRaw", velvetRawLamp);
    fluxRawAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "fluxRaw", fluxRawLamp);
    cobaltRawAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "cobaltRaw", cobaltRawLamp);

    modelSelector.setExplicitFocusOrder (1);
    saturationKnob.setFocusOrder (2);
    inputKnob.setFocusOrder (3);
    lowCutKnob.setFocusOrder (4);
    lowCutSlope.setExplicitFocusOrder (5);
    // Numbers 5 to 8 and 10 to 13 are free for the four segments of each slope selector, which is
    // why the next knobs start at 9 and 14.
    lowCutSlope.setFocusOrderBase (5);
    highCutKnob.setFocusOrder (9);
    highCutSlope.setExplicitFocusOrder (10);
    highCutSlope.setFocusOrderBase (10);
    makeupKnob.setFocusOrder (14);
    mixKnob.setFocusOrder (15);
    for (auto* lamp : { &velvetRawLamp, &fluxRawLamp, &cobaltRawLamp })
        lamp->setExplicitFocusOrder (1);

    // The editor decides the keyboard order for everything inside it (createKeyboardFocusTraverser).
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    setResizable (true, true);
    // Both limits have the same 3:2 shape as the fixed ratio, so the scale runs from 0.8375 to 1.5
    // without conflict.
    setResizeLimits (804, 536, 1440, 960);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (1.5);
    // Runs resized(), so it comes after the children have been added.
    setSize (960, 640);

    lastModelIndex = modelSelector.getSelectedIndex();
    const int model = normalisedModel (lastModelIndex);
    applyModelAccent (model);
    updateRawModeControls (model);

    // The glow starts where the controls are, without smoothing.
    glowSaturation = (float) saturationKnob.getSlider().getValue() * 0.01f;
    // One weight for each of models 1 to 4: model 3 gives 0, 0, 1, 0, and model 0 leaves them all
    // at zero.
    for (int i = 0; i < 4; ++i)
        glowModelWeights[(size_t) i] = model == i + 1 ? 1.0f : 0.0f;
    creationNs = previousTickNs = lastTelemetryChangeNs = nowNs();
    lastTelemetrySequence = owner.readTelemetry().sequence;
    auto seeded = glowState (0.0, false);
    pulseField.setVisualState (seeded, false);

    // OpenGL: on unless switched off; the test variable leaves the context unattached, which the
    // watchdog then treats as a start-up that never drew.
    if (environmentFlagIsSet ("NIMBREL_SATURATOR_DISABLE_OPENGL"))
    {
        openGLEnabled = false;
        pulseField.setRenderingDisabled (true);
    }
    else
    {
        // The version and the painting option have to be set before attachTo(). With continuous
        // repainting off, a frame is drawn when a repaint asks for it.
        openGLContext.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        openGLContext.setComponentPaintingEnabled (true);
        openGLContext.setContinuousRepainting (false);
        if (! environmentFlagIsSet ("NIMBREL_SATURATOR_TEST_OPENGL_STARTUP_FAILURE"))
            openGLContext.attachTo (*this);
    }

    startTimerHz (30);
}

NimbrelSaturatorAudioProcessorEditor::~NimbrelSaturatorAudioProcessorEditor()
{
    stopTimer();
    velvetRawAttachment.reset();
    fluxRawAttachment.reset();
    cobaltRawAttachment.reset();
    if (telemetrySubscribed)
        processorRef.releaseTelemetry();
    // Detaching ends the rendering before the glow's resources are released; giveUpOpenGL() keeps
    // the same order.
    openGLContext.detach();
    pulseField.releaseGLResources();
    // The look-and-feel is a member, so the editor must let go of it before it is destroyed.
    setLookAndFeel (nullptr);
}

void NimbrelSaturatorAudioProcessorEditor::setScaleFactor (float newScale)
{
    // Under LV2 a factor of exactly 1 is replaced by the desktop's own scale. Other factors, and
    // other plugin formats, pass through unchanged.
    if (processorRef.wrapperType == juce::AudioProcessor::wrapperType_LV2 && newScale == 1.0f)
        newScale = (float) nimbrel::ui::desktopScaleFactor();
    juce::AudioProcessorEditor::setScaleFactor (newScale);
}

juce::Rectangle<int> NimbrelSaturatorAudioProcessorEditor::design (float x, float y, float w, float h) const
{
    return toEditorBounds ({ x, y, w, h }, getWidth(), getHeight());
}

void NimbrelSaturatorAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const float s = juce::jmin ((float) getWidth() / 960.0f, (float) getHeight() / 640.0f);

    juce::ColourGradient background (palette::backgroundTop, 0.0f, 0.0f, palette::background, 0.0f, (float) bounds.getBottom(), false);
    background.addColour (0.56, juce::Colour (0xFF0D0E1C));
    g.setGradientFill (background);
    g.fillRect (bounds);

    pulseField.paintGlow (g, pulseField.getBounds().toFloat(), bounds.toFloat());

    juce::AttributedString title;
    title.setJustification (juce::Justification::centredLeft);
    title.setWordWrap (juce::AttributedString::none);
    const auto titleFont = makeFont (18.0f * s, juce::Font::bold, 0.11f);
    title.append ("NIMBREL ", titleFont, palette::textBright);
    title.append ("SATURATOR", titleFont, palette::accentLime);
    title.draw (g, design (56, 18, 420, 24).toFloat());

    g.setColour (palette::textMuted.withAlpha (0.82f));
    g.setFont (makeFont (9.5f * s, juce::Font::plain, 0.075f));
    g.drawText ("MULTI-MODEL SATURATION  /  v" NIMBREL_VERSION, design (57, 44, 500, 16), juce::Justification::centredLeft, false);

    g.setColour (palette::outline.withAlpha (0.75f));
    g.fillRect (design (32, 80, 896, 1));
    g.fillRect (design (32, 484, 896, 1));

    const int model = normalisedModel (lastModelIndex);
    g.setColour (model == 0 ? palette::textMuted.withAlpha (0.78f) : modelAccentColour (model).withAlpha (0.82f));
    g.setFont (makeFont (10.0f * s, juce::Font::bold, 0.12f));
    g.drawText (modelCaptions[model], design (320, 152, 320, 16), juce::Justification::centred, false);

    g.setColour (palette::outline.withAlpha (0.6f));
    // Divider lines two and four columns in: 896 / 6 is 149.33, which puts them at x 331 and 629,
    // on either side of the two filter sections.
    for (int k : { 2, 4 })
        g.fillRect (design (32.0f + 149.33333f * (float) k, 508, 1, 105));

    g.setColour (palette::outline.withAlpha (0.55f));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax ((float) getWidth() - 1.0f, 0.0f), juce::jmax ((float) getHeight() - 1.0f, 0.0f), 8.0f * s, 1.0f);
}

void NimbrelSaturatorAudioProcessorEditor::placeKnobWithSelector (ParameterKnob& knob, float centreX, SlopeSelector* selector)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float s = juce::jmin (W / 960.0f, H / 640.0f);
    const float ox = (W - 960.0f * s) / 2.0f, oy = (H - 640.0f * s) / 2.0f;
    // At 960 by 640 the Low Cut knob, centred on 385.33, becomes 96 wide with its left edge at 385
    // - 48 = 337.
    const int kw = juce::roundToInt (95.55556f * s);
    knob.setBounds (juce::roundToInt (ox + centreX * s) - kw / 2, juce::roundToInt (oy + 500.0f * s), kw, juce::roundToInt (126.0f * s));

    if (selector == nullptr)
        return;

    // Setting the knob's bounds above has already laid out its dial and read-out. Their bounds are
    // relative to the knob, so its position is added to get editor coordinates.
    const auto slider = knob.getSlider().getBounds() + knob.getPosition();
    const auto value = knob.getValueLabel().getBounds() + knob.getPosition();
    const bool sliderHasArea = slider.getWidth() > 0 && slider.getHeight() > 0;
    const bool valueHasArea = value.getWidth() > 0 && value.getHeight() > 0;
    // The selector is centred on the dial and read-out together; if one of them has no area, it
    // would distort the union and is left out.
    const auto extent = sliderHasArea && valueHasArea ? slider.getUnion (value) : valueHasArea ? value : slider;

    const int width = juce::roundToInt (ox + 32.0f * s) - juce::roundToInt (ox);
    const int height = juce::roundToInt (96.0f * s);
    const int left = slider.getRight() + (juce::roundToInt (ox + 8.0f * s) - juce::roundToInt (ox));
    // In the same example the dial's right edge is 421 and the gap 8, so left is 429. Dial and
    // read-out span 500 to 611, whose middle, 555.5, less 48 puts the top near 508.
    const int top = juce::roundToInt ((float) extent.getY() + (float) extent.getHeight() / 2.0f - (float) height / 2.0f);
    selector->setBounds (left, top, width, height);
    // The selector overlaps the knob's right edge, 429 against 433, so it must lie above the knob
    // to receive clicks there. Passing false leaves the keyboard focus where it is.
    selector->toFront (false);
}

void NimbrelSaturatorAudioProcessorEditor::resized()
{
    modelSelector.setBounds (design (184, 104, 592, 40));
    saturationKnob.setBounds (design (360, 184, 240, 268));
    pulseField.setBounds (design (32, 124, 896, 352));
    for (auto* badge : { &qualityBadge, &velvetRawLamp, &fluxRawLamp, &cobaltRawLamp })
        badge->setBounds (design (856, 20, 72, 34));
    outputMeter.setBounds (design (30, 16, 12, 48));

    placeKnobWithSelector (inputKnob, 181.33333f, nullptr);
    placeKnobWithSelector (makeupKnob, 704.0f, nullptr);
    placeKnobWithSelector (mixKnob, 853.33333f, nullptr);
    // The column starts at 330.67 and its middle is 405.33. The knob sits 20 units left of that,
    // half the 40 taken by the gap and the selector, so the pair is centred.
    placeKnobWithSelector (lowCutKnob, 2.0f * 149.33333f + 32.0f + 18.666664f + 36.0f, &lowCutSlope);
    placeKnobWithSelector (highCutKnob, 3.0f * 149.33333f + 32.0f + 18.666664f + 36.0f, &highCutSlope);
}

void NimbrelSaturatorAudioProcessorEditor::applyModelAccent (int model)
{
    const auto colour = modelAccentColour (model);
    for (auto* knob : { &saturationKnob, &inputKnob, &lowCutKnob, &highCutKnob, &makeupKnob, &mixKnob })
        knob->setAccentColour (colour);
    lowCutSlope.setAccentColour (colour);
    highCutSlope.setAccentColour (colour);
    for (auto* lamp : { &velvetRawLamp, &fluxRawLamp, &cobaltRawLamp })
        lamp->setAccentColour (colour);
}

namespace
{
/** Walks a fixed order of controls, skipping those that cannot take the focus now (hidden,
    disabled), and wrapping at both ends. A component inside a listed control (a read-out's edit
    box) counts as that control. */
class OrderedFocusTraverser : public juce::ComponentTraverser
{
public:
    explicit OrderedFocusTraverser (std::vector<juce::Component*> controls) : order (std::move (controls)) {}

    juce::Component* getDefaultComponent (juce::Component*) override
    {
        const auto all = available();
        return all.empty() ? nullptr : all.front();
    }

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, true); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, false); }
    std::vector<juce::Component*> getAllComponents (juce::Component*) override { return available(); }

private:
    // Worked out afresh on each call, since a model change hides and shows lamps while the order
    // stays fixed.
    std::vector<juce::Component*> available() const
    {
        std::vector<juce::Component*> result;
        for (auto* control : order)
            if (control->isShowing() && control->isEnabled() && control->getWantsKeyboardFocus())
                result.push_back (control);
        return result;
    }

    juce::Component* step (juce::Component* current, bool forward) const
    {
        const auto all = available();
        if (all.empty())
            return nullptr;

        const auto found = std::find_if (all.begin(), all.end(), [current] (juce::Component* c) { return c == current || c->isParentOf (current); });
        if (found == all.end())
            return forward ? all.front() : all.back();

        const auto index = (size_t) (found - all.begin());
        // Adding the size before the modulo avoids unsigned wrap-around: with 5 controls, stepping
        // back from index 0 gives (0 + 5 - 1) % 5 = 4.
        return all[(forward ? index + 1 : index + all.size() - 1) % all.size()];
    }

    std::vector<juce::Component*> order;
};
} // namespace

// Puts each slope's four segments right after its cut knob and the read-outs after everything
// else, so that tabbing passes the dials first. The lamps of the other models are listed too; the
// traverser skips them while they are hidden.
std::vector<juce::Component*> NimbrelSaturatorAudioProcessorEditor::getKeyboardOrder()
{
    std::vector<juce::Component*> order { &modelSelector, &saturationKnob.getSlider(), &inputKnob.getSlider(), &lowCutKnob.getSlider() };
    for (int i = 0; i < 4; ++i)
        order.push_back (&lowCutSlope.getSegment (i));
    order.push_back (&highCutKnob.getSlider());
    for (int i = 0; i < 4; ++i)
        order.push_back (&highCutSlope.getSegment (i));
    for (auto* control : std::initializer_list<juce::Component*> { &makeupKnob.getSlider(), &mixKnob.getSlider(), &velvetRawLamp, &fluxRawLamp, &cobaltRawLamp })
        order.push_back (control);
    for (auto* knob : { &saturationKnob, &inputKnob, &lowCutKnob, &highCutKnob, &makeupKnob, &mixKnob })
        order.push_back (&knob->getValueLabel());
    return order;
}

std::unique_ptr<juce::ComponentTraverser> NimbrelSaturatorAudioProcessorEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<OrderedFocusTraverser> (getKeyboardOrder());
}

// Exactly one of the four is visible for any model: 2, 3 and 4 show their lamp, and the rest, such
// as 0 and 1, show the badge.
void NimbrelSaturatorAudioProcessorEditor::updateRawModeControls (int model)
{
    velvetRawLamp.setVisible (model == 3);
    fluxRawLamp.setVisible (model == 2);
    cobaltRawLamp.setVisible (model == 4);
    qualityBadge.setVisible (model < 2 || model > 4);
}

// Called on each tick as well as on visibility changes, so it acts only when the wanted state
// differs from the recorded one. That flag keeps acquire and release in pairs.
void NimbrelSaturatorAudioProcessorEditor::updateTelemetrySubscription()
{
    const bool wanted = isShowing() && openGLEnabled;
    if (wanted == telemetrySubscribed)
        return;

    if (wanted)
    {
        processorRef.acquireTelemetry();
        telemetrySubscribed = true;
        lastTelemetrySequence = processorRef.readTelemetry().sequence;
        lastTelemetryChangeNs = nowNs();
    }
    else
    {
        processorRef.releaseTelemetry();
        telemetrySubscribed = false;
    }

    glowEnergy = glowTransient = 0.0f;
}

// Takes the current frame count and time as the baseline, then asks for a repaint, because frames
// come only on request. Calling it again during a watch restarts the deadline.
void NimbrelSaturatorAudioProcessorEditor::startOpenGLWatch()
{
    if (! openGLEnabled)
        return;

    framesAtWatchStart = pulseField.getDrawnFrameCount();
    openGLWatchStart = nowNs();
    openGLWatchPending = true;
    repaint();
}

void NimbrelSaturatorAudioProcessorEditor::giveUpOpenGL (OpenGLGiveUp reason)
{
    openGLGiveUpReason = reason;
    // Cleared before updateTelemetrySubscription(), which then sees OpenGL off and releases the
    // telemetry.
    openGLEnabled = false;
    openGLWatchPending = false;
    openGLContext.detach();
    pulseField.releaseGLResources();
    pulseField.setRenderingDisabled (true);
    updateTelemetrySubscription();
    repaint();
}

void NimbrelSaturatorAudioProcessorEditor::visibilityChanged()
{
    updateTelemetrySubscription();
    // Hiding cancels a pending watch, so time spent hidden cannot use up the deadline.
    if (isShowing() && openGLEnabled)
        startOpenGLWatch();
    else
        openGLWatchPending = false;
}

// Being added to a window can make the editor showing without a change of its own visible flag.
void NimbrelSaturatorAudioProcessorEditor::parentHierarchyChanged()
{
    if (isShowing() && openGLEnabled)
        startOpenGLWatch();
}

void NimbrelSaturatorAudioProcessorEditor::timerCallback()
{
    const auto now = nowNs();

    // Polled because a parent can be hidden or shown without this editor's visibilityChanged()
    // being called.
    updateTelemetrySubscription();
    if (! isShowing())
        return;

    // OpenGL watchdog. The context's isActive() only says whether it is current on the calling
    // thread, and it renders on its own thread, so from here it would always read false: every
    // watch would time out and OpenGL would be abandoned on every machine. Whether the context is
    // attached is what can be known here; a new frame drawn with the shader ready proves it renders.
    if (openGLEnabled)
    {
        if (! openGLWatchPending)
        {
            // Starts a watch while nothing has been drawn yet or the context is unattached; after
            // a proven frame neither holds and the watch stays off.
            if (pulseField.getDrawnFrameCount() == 0 || ! openGLContext.isAttached())
                startOpenGLWatch();
        }
        else
        {
            const auto status = pulseField.getShaderStatus();
            const bool drew = openGLContext.isAttached() && status == PulseFieldComponent::ShaderStatus::ready
                              && pulseField.getDrawnFrameCount() > framesAtWatchStart;

            // Tested before the success case, because a software rasteriser can draw frames too.
            // The last case allows 2 seconds, about 60 ticks.
            if (pulseField.isOnSoftwareRasteriser())
                giveUpOpenGL (OpenGLGiveUp::softwareRasteriser);
            else if (drew)
                openGLWatchPending = false;
            else if (status == PulseFieldComponent::ShaderStatus::failed)
                giveUpOpenGL (OpenGLGiveUp::shaderFailed);
            else if (now - openGLWatchStart >= 2'000'000'000)
                giveUpOpenGL (OpenGLGiveUp::noFrameInTime);
        }
    }

    const int index = modelSelector.getSelectedIndex();
    if (index != lastModelIndex)
    {
        lastModelIndex = index;
        applyModelAccent (normalisedModel (index));
        repaint (design (28, 124, 904, 352));
    }

    updateRawModeControls (normalisedModel (index));

    if (openGLEnabled)
        feedGlow (now);
    previousTickNs = now;
}

nimbrel::ui::PulseFieldState NimbrelSaturatorAudioProcessorEditor::glowState (double timeSeconds, bool active)
{
    // The square root lifts low mixes: 25 % gives 0.5 and 100 % gives 1. Clamping first keeps its
    // argument from going negative.
    const float mix = (float) std::sqrt (juce::jlimit (0.0, 1.0, mixKnob.getSlider().getValue() * 0.01));
    PulseFieldState state;
    state.saturation = glowSaturation;
    state.ember = glowModelWeights[0];
    state.energy = mix * glowEnergy; // a fully dry mix shows no audio motion
    state.transient = mix * glowTransient;
    state.timeSeconds = timeSeconds;
    state.active = active;
    state.flux = glowModelWeights[1];
    state.velvet = glowModelWeights[2];
    state.cobalt = glowModelWeights[3];
    return state;
}

void NimbrelSaturatorAudioProcessorEditor::feedGlow (int64_t now)
{
    const double dt = (double) (now - previousTickNs) * 1.0e-9;

    glowSaturation = smoothTowards (glowSaturation, (float) saturationKnob.getSlider().getValue() * 0.01f, dt, 0.16, 0.16);

    const int model = normalisedModel (lastModelIndex);
    // All four weights move in the same tick, so a model change cross-fades instead of jumping.
    for (int i = 0; i < 4; ++i)
        glowModelWeights[(size_t) i] = smoothTowards (glowModelWeights[(size_t) i], model == i + 1 ? 1.0f : 0.0f, dt, 0.25, 0.25);

    // The audio: silent targets once the processor has published nothing for 0.15 s.
    float energyTarget = 0.0f, transientTarget = 0.0f;
    const auto telemetry = processorRef.readTelemetry();
    if (telemetry.sequence != lastTelemetrySequence)
    {
        lastTelemetrySequence = telemetry.sequence;
        lastTelemetryChangeNs = now;
    }
    // 150 ms is four to five ticks at 30 Hz, which bridges short gaps between publications. Past
    // that the targets stay at zero, so the glow dies away instead of holding its last level.
    if (now - lastTelemetryChangeNs <= 150'000'000)
    {
        energyTarget = glowLevel (telemetry.wetLevelSlow);
        // A NaN passed on here would reach glowTransient, and since the smoothing builds on the
        // previous value it could stay there.
        const float transient = std::isfinite (telemetry.transient) ? telemetry.transient : 0.0f;
        // A transient of 0.05 gives 0.5, and from 0.1 upwards the first factor is full; the level
        // derived from the fast wet reading then scales it.
        transientTarget = juce::jlimit (0.0f, 1.0f, 10.0f * transient) * glowLevel (telemetry.wetLevelFast);
    }
    glowEnergy = smoothTowards (glowEnergy, energyTarget, dt, 0.1, 0.45);
    glowTransient = smoothTowards (glowTransient, transientTarget, dt, 0.035, 0.22);

    auto state = glowState (0.0, false);
    state.active = glowSaturation > 0.001f || state.energy > 0.001f || state.transient > 0.001f;
    state.timeSeconds = state.active ? (double) (now - creationNs) * 1.0e-9 : 0.0; // an idle glow rests at phase 0

    // Repaints just the glow's area, and only when the field reports true, which spares frames as
    // continuous repainting is off.
    if (pulseField.setVisualState (state, false))
        repaint (pulseField.getBounds());
}
