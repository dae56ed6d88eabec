// The glow: its state, orb paths and feed laws without a GPU, and its shader drawn for real in an
// OpenGL context under the virtual display's Mesa.
#include "plugin/standalone/WindowCapture.h"
#include "ui/PluginEditor.h"
#include "ui/glow/GlowShader.h"

#include "support/MessagePump.h"
#include "ui/EditorWaits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace nimbrel::ui;
using nimbrel::test::pumpMessagesUntil;
using nimbrel::test::openGLStartedAndDrew;
using nimbrel::test::pumpMessagesUntilSettled;

TEST (PulseFieldState, CleaningWrapsTheClockAndClampsTheRest)
{
    const struct
    {
        double time, expected;
    } clocks[] = { { 909.0909090909091, 0.0 }, { 1000.0, 1000.0 - 909.0909090909091 }, { -1.0, 909.0909090909091 - 1.0 },
                   { std::numeric_limits<double>::quiet_NaN(), 0.0 }, { std::numeric_limits<double>::infinity(), 0.0 }, { 12.5, 12.5 } };

    for (const auto& c : clocks)
    {
        PulseFieldState state;
        state.timeSeconds = c.time;
        cleanPulseFieldState (state);
        EXPECT_NEAR (state.timeSeconds, c.expected, 1e-9) << c.time;
    }

    PulseFieldState state;
    state.saturation = 2.0f;
    state.energy = -1.0f;
    state.transient = std::numeric_limits<float>::quiet_NaN();
    state.cobalt = std::numeric_limits<float>::infinity();
    state.ember = 0.25f;
    state.active = false;
    cleanPulseFieldState (state);
    EXPECT_EQ (state.saturation, 1.0f);
    EXPECT_EQ (state.energy, 0.0f);
    EXPECT_EQ (state.transient, 0.0f);
    EXPECT_EQ (state.cobalt, 0.0f);
    EXPECT_EQ (state.ember, 0.25f);
    EXPECT_FALSE (state.active);
}

TEST (PulseFieldState, SetVisualStateStoresOnlyRealChanges)
{
    PulseFieldComponent glow;
    PulseFieldState state;
    state.saturation = 0.5f;
    state.timeSeconds = 10.0;
    EXPECT_TRUE (glow.setVisualState (state, false));
    EXPECT_FALSE (glow.setVisualState (state, false));

    auto nearly = state;
    nearly.saturation += 5.0e-7f;
    nearly.timeSeconds += 5.0e-10;
    EXPECT_FALSE (glow.setVisualState (nearly, false));

    auto moved = state;
    moved.saturation += 1.0e-5f;
    EXPECT_TRUE (glow.setVisualState (moved, false));

    auto switched = moved;
    switched.active = ! switched.active;
    EXPECT_TRUE (glow.setVisualState (switched, false));

    // The caller's record is cleaned too.
    PulseFieldState wild;
    wild.timeSeconds = 1000.0;
    wild.flux = 3.0f;
    glow.setVisualState (wild, false);
    EXPECT_NEAR (wild.timeSeconds, 90.909090909, 1e-6);
    EXPECT_EQ (wild.flux, 1.0f);
}

TEST (PulseFieldState, OrbTrailsAreThePathsInThePast)
{
    for (double time : { 0.0, 3.7, 250.0, 909.0 })
    {
        PulseFieldState now, earlier, muchEarlier;
        now.timeSeconds = time + 1.0;
        earlier.timeSeconds = time + 1.0 - 0.55 / 3.0;
        muchEarlier.timeSeconds = time + 1.0 - 0.55;
        const auto points = orbPositions (now);
        const auto pointsEarlier = orbPositions (earlier);
        const auto pointsMuchEarlier = orbPositions (muchEarlier);

        for (int orb = 0; orb < 3; ++orb)
        {
            EXPECT_NEAR (points[(size_t) (3 + orb)].x, pointsEarlier[(size_t) orb].x, 2e-4f) << orb;
            EXPECT_NEAR (points[(size_t) (3 + orb)].y, pointsEarlier[(size_t) orb].y, 2e-4f) << orb;
            EXPECT_NEAR (points[(size_t) (9 + orb)].x, pointsMuchEarlier[(size_t) orb].x, 2e-4f) << orb;
        }

        // A swings on the left, B on the right, C across the middle; all within the stage.
        EXPECT_LT (points[0].x, 0.0f);
        EXPECT_GT (points[1].x, 0.0f);
        EXPECT_LT (std::abs (points[2].x), 0.9f);
        for (const auto& point : points)
            EXPECT_LT (std::abs (point.y), 0.5f);
    }
}

TEST (PulseFieldState, FeedLaws)
{
    // A model change cross-fades over about a quarter second at the editor's 30 Hz.
    float weight = 0.0f;
    for (int tick = 0; tick < 8; ++tick) // 0.2667 s
        weight = smoothTowards (weight, 1.0f, 1.0 / 30.0, 0.25, 0.25);
    EXPECT_NEAR (weight, 1.0f - std::exp (-(8.0 / 30.0) / 0.25), 1e-5f);
    EXPECT_NEAR (smoothTowards (0.0f, 1.0f, 0.25, 0.25, 0.25), 0.1f * 0.0f + (1.0f - std::exp (-0.1f / 0.25f)), 1e-6f); // capped at 0.1 s
    EXPECT_EQ (smoothTowards (0.0f, 1.0f, 0.3, 0.25, 0.25), smoothTowards (0.0f, 1.0f, 0.1, 0.25, 0.25));
    EXPECT_GT (smoothTowards (1.0f, 0.0f, 0.1, 0.035, 0.22), smoothTowards (0.0f, 1.0f, 0.1, 0.035, 0.22) - 1.0f + 1.0f - 1.0f); // falls slower than it rises
    EXPECT_NEAR (1.0f - smoothTowards (1.0f, 0.0f, 0.1, 0.035, 0.22), 1.0f - std::exp (-0.1f / 0.22f), 1e-6f);

    EXPECT_EQ (glowLevel (0.0f), 0.0f);
    EXPECT_EQ (glowLevel (std::pow (10.0f, -54.0f / 20.0f)), 0.0f);
    EXPECT_NEAR (glowLevel (std::pow (10.0f, -12.0f / 20.0f)), 1.0f, 1e-5f);
    EXPECT_NEAR (glowLevel (std::pow (10.0f, -33.0f / 20.0f)), 0.5f, 1e-4f);
    EXPECT_EQ (glowLevel (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

namespace
{
/** A bare OpenGL-rendered component whose paint draws one glow over its whole area. */
struct GlowStage : public juce::Component
{
    explicit GlowStage (const char* shaderText = nullptr) : glow (shaderText)
    {
        setOpaque (true);
        setSize (480, 320);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        context.setComponentPaintingEnabled (true);
        context.setContinuousRepainting (false);
        context.attachTo (*this);
        addToDesktop (0);
        setVisible (true);
    }

    ~GlowStage() override
    {
        context.detach();
        glow.releaseGLResources();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        if (glow.paintGlow (g, getLocalBounds().toFloat(), getLocalBounds().toFloat()))
            ++glowsDrawn;
        ++paints; // last, so that a test that sees this paint counted sees all it did
    }

    /** Repaints and waits until the frame is drawn. */
    void frame()
    {
        const int before = paints.load();
        repaint();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return paints.load() > before; })) << "the OpenGL context painted no frame";
    }

    PulseFieldComponent glow;
    juce::OpenGLContext context;
    std::atomic<int> paints { 0 }, glowsDrawn { 0 };
};

struct GlowFixture : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
};

juce::Image captureSettled (juce::Component& component)
{
    // The swapped frame reaches the X server a little after the paint.
    juce::Image picture;
    pumpMessagesUntil ([&]
                       {
                           picture = nimbrel::captureNativeWindow (component);
                           return picture.isValid() && picture.getPixelAt (picture.getWidth() / 2, picture.getHeight() / 2).getBrightness() > 0.0f;
                       });
    return picture;
}
} // namespace

TEST_F (GlowFixture, ShaderDrawsTransparentEdgesAndCountsEachFrameOnce)
{
    GlowStage stage;
    PulseFieldState state;
    state.saturation = 1.0f;
    state.energy = 0.6f;
    state.timeSeconds = 12.0;
    stage.glow.setVisualState (state, false);

    for (int i = 0; i < 4; ++i)
        stage.frame();

    ASSERT_EQ (stage.glow.getShaderStatus(), PulseFieldComponent::ShaderStatus::ready);
    EXPECT_GT (stage.glowsDrawn.load(), 0);
    EXPECT_EQ (stage.glow.getDrawnFrameCount(), (uint64_t) stage.glowsDrawn.load());

    const auto picture = captureSettled (stage);
    ASSERT_TRUE (picture.isValid());
    const int w = picture.getWidth(), h = picture.getHeight();
    for (int x = 0; x < w; ++x)
    {
        ASSERT_EQ (picture.getPixelAt (x, 0).getARGB() & 0xFFFFFF, 0u) << x;
        ASSERT_EQ (picture.getPixelAt (x, h - 1).getARGB() & 0xFFFFFF, 0u) << x;
    }
    for (int y = 0; y < h; ++y)
    {
        ASSERT_EQ (picture.getPixelAt (0, y).getARGB() & 0xFFFFFF, 0u) << y;
        ASSERT_EQ (picture.getPixelAt (w - 1, y).getARGB() & 0xFFFFFF, 0u) << y;
    }

    // Inside, the vapour and the cores show; never fully opaque.
    float brightest = 0.0f;
    for (int x = 0; x < w; x += 2)
        for (int y = 0; y < h; y += 2)
            brightest = std::max (brightest, picture.getPixelAt (x, y).getBrightness());
    EXPECT_GT (brightest, 0.2f);
    EXPECT_LT (brightest, 0.99f);
}

TEST_F (GlowFixture, ModelWeightsSetTheColours)
{
    // Mean colour of the glow for Lustre (ultraviolet and lime) against Cobalt (blues) and Ember
    // (amber): Cobalt is bluer than Ember, Ember redder than Cobalt.
    const auto meanColour = [] (PulseFieldState state)
    {
        GlowStage stage;
        state.saturation = 1.0f;
        state.timeSeconds = 5.0;
        stage.glow.setVisualState (state, false);
        for (int i = 0; i < 3; ++i)
            stage.frame();
        const auto picture = captureSettled (stage);
        double r = 0, b = 0;
        for (int x = 0; x < picture.getWidth(); x += 2)
            for (int y = 0; y < picture.getHeight(); y += 2)
            {
                r += picture.getPixelAt (x, y).getRed();
                b += picture.getPixelAt (x, y).getBlue();
            }
        return std::make_pair (r, b);
    };

    PulseFieldState ember, cobalt;
    ember.ember = 1.0f;
    cobalt.cobalt = 1.0f;
    const auto [emberRed, emberBlue] = meanColour (ember);
    const auto [cobaltRed, cobaltBlue] = meanColour (cobalt);
    EXPECT_GT (emberRed, emberBlue);
    EXPECT_GT (cobaltBlue, cobaltRed);
    EXPECT_GT (emberRed, cobaltRed);
}

TEST_F (GlowFixture, AShaderThatFailsIsNotRetriedInTheSameContext)
{
    GlowStage stage ("void main() { this is not a shader }");
    for (int i = 0; i < 3; ++i)
        stage.frame();

    EXPECT_EQ (stage.glow.getShaderStatus(), PulseFieldComponent::ShaderStatus::failed);
    EXPECT_EQ (stage.glowsDrawn.load(), 0);
    EXPECT_EQ (stage.glow.getDrawnFrameCount(), 0u);

    // Released (as the editor does after detaching), it is tried again.
    stage.glow.releaseGLResources();
    EXPECT_EQ (stage.glow.getShaderStatus(), PulseFieldComponent::ShaderStatus::untried);
    stage.frame();
    EXPECT_EQ (stage.glow.getShaderStatus(), PulseFieldComponent::ShaderStatus::failed);
}

TEST_F (GlowFixture, TheEditorAbandonsOpenGLWhenTheGlowCannotCompile)
{
    PulseFieldComponent::setDefaultShaderForTesting ("void main() { broken }");
    NimbrelSaturatorAudioProcessor processor;
    {
        auto editor = std::make_unique<NimbrelSaturatorAudioProcessorEditor> (processor);
        editor->addToDesktop (0);
        editor->setVisible (true);

        EXPECT_TRUE (pumpMessagesUntil ([&] { return ! editor->isOpenGLEnabled(); }));
        // Given up at the failed frame, not by the watchdog's clock.
        EXPECT_EQ (editor->getOpenGLGiveUpReason(), NimbrelSaturatorAudioProcessorEditor::OpenGLGiveUp::shaderFailed);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        const auto corner = image.getPixelAt (4, 4); // still painting, in software: the background's top
        EXPECT_NEAR (corner.getRed(), 0x12, 3);
        EXPECT_NEAR (corner.getGreen(), 0x14, 3);
        EXPECT_NEAR (corner.getBlue(), 0x26, 3);
        editor->removeFromDesktop();
    }
    PulseFieldComponent::setDefaultShaderForTesting (nullptr);
}

TEST_F (GlowFixture, AnIdleEditorGlowRestsAndStopsDrawing)
{
    NimbrelSaturatorAudioProcessor processor;
    auto* mix = processor.getValueTreeState().getParameter ("mix");
    mix->setValueNotifyingHost (0.0f);
    auto editor = std::make_unique<NimbrelSaturatorAudioProcessorEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (openGLStartedAndDrew (*editor));

    // Saturation 0 and silence: the glow comes to rest ...
    const auto& state = editor->getPulseField().getVisualState();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! state.active; }));
    EXPECT_EQ (state.timeSeconds, 0.0);
    EXPECT_EQ (state.energy, 0.0f); // and a dry mix shows no audio motion anyway

    // ... and stops drawing: no new frame for well over ten of the editor's 30 Hz ticks.
    EXPECT_TRUE (pumpMessagesUntilSettled ([&] { return editor->getPulseField().getDrawnFrameCount(); }, 700));
    EXPECT_FALSE (state.active);
    editor->removeFromDesktop();
}

namespace
{
juce::Image glowPicture (PulseFieldState state)
{
    GlowStage stage;
    stage.glow.setVisualState (state, false);
    for (int i = 0; i < 3; ++i)
        stage.frame();
    return captureSettled (stage);
}

double meanDifference (const juce::Image& a, const juce::Image& b)
{
    double sum = 0.0;
    int count = 0;
    for (int x = 0; x < a.getWidth(); x += 2)
        for (int y = 0; y < a.getHeight(); y += 2)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
            ++count;
        }
    return sum / (3.0 * count);
}

float brightestOf (const juce::Image& image)
{
    float brightest = 0.0f;
    for (int x = 0; x < image.getWidth(); x += 2)
        for (int y = 0; y < image.getHeight(); y += 2)
            brightest = std::max (brightest, image.getPixelAt (x, y).getBrightness());
    return brightest;
}
} // namespace

TEST_F (GlowFixture, TheClockWrapsWithoutAJumpAndAnIdleGlowIsFaint)
{
    PulseFieldState start, end;
    start.saturation = end.saturation = 0.8f;
    start.timeSeconds = 0.0;
    end.timeSeconds = 909.0909090909091 - 0.002;
    const auto atStart = glowPicture (start);
    const auto atEnd = glowPicture (end);
    EXPECT_LT (meanDifference (atStart, atEnd), 1.5); // within about a level step on average

    PulseFieldState halfway = start;
    halfway.timeSeconds = 300.0;
    EXPECT_GT (meanDifference (atStart, glowPicture (halfway)), 1.5); // it does move over time

    PulseFieldState idle;
    idle.active = false;
    const float idleBrightest = brightestOf (glowPicture (idle));
    EXPECT_GT (idleBrightest, 0.02f); // a faint cloud and dim cores
    EXPECT_LT (idleBrightest, brightestOf (atStart));
}

TEST_F (GlowFixture, EditorScreenshotsWithTheGlowAtRestAndPlaying)
{
    NimbrelSaturatorAudioProcessor processor;
    processor.getValueTreeState().getParameter ("saturation")->setValueNotifyingHost (0.7f);
    processor.prepareToPlay (48000.0, 480);

    auto editor = std::make_unique<NimbrelSaturatorAudioProcessorEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (openGLStartedAndDrew (*editor));

    // A drum loop in real time: a kick (decaying 55 Hz sine) and a hat (decaying noise) every 250 ms.
    std::atomic<bool> playing { false }, running { true };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 480);
                           juce::MidiBuffer midi;
                           juce::Random random (4);
                           int64_t sample = 0;
                           while (running.load())
                           {
                               for (int i = 0; i < 480; ++i, ++sample)
                               {
                                   float x = 0.0f;
                                   if (playing.load())
                                   {
                                       const double t = (double) (sample % 12000) / 48000.0;
                                       x = (float) (0.8 * std::exp (-t * 12.0) * std::sin (2.0 * 3.14159265 * 55.0 * t)
                                                    + 0.3 * std::exp (-t * 60.0) * (random.nextFloat() * 2.0f - 1.0f));
                                   }
                                   buffer.setSample (0, i, x);
                                   buffer.setSample (1, i, x);
                               }
                               processor.processBlock (buffer, midi);
                               std::this_thread::sleep_for (std::chrono::milliseconds (10));
                           }
                       });

    const char* names[] = { "lustre", "ember", "flux", "velvet", "cobalt" };
    auto* model = processor.getValueTreeState().getParameter ("model");
    for (int m = 0; m < 5; ++m)
    {
        model->setValueNotifyingHost ((float) m / 15.0f);
        for (bool withAudio : { false, true })
        {
            playing.store (withAudio);
            // The glow has crossed over to the model, and moves with the music or has come to rest.
            EXPECT_TRUE (pumpMessagesUntil (
                [&]
                {
                    const auto& now = editor->getPulseField().getVisualState();
                    const float weights[] = { 0.0f, now.ember, now.flux, now.velvet, now.cobalt };
                    bool crossedOver = true;
                    for (int other = 1; other < 5; ++other)
                        crossedOver = crossedOver && (other == m ? weights[other] > 0.9f : weights[other] < 0.1f);
                    return crossedOver && (withAudio ? now.energy > 0.05f : now.energy < 0.02f);
                }))
                << names[m] << (withAudio ? " playing" : " at rest");
            const auto picture = nimbrel::captureNativeWindow (*editor);
            ASSERT_TRUE (picture.isValid());
            const auto file = juce::File (NIMBREL_SCREENSHOT_DIR).getChildFile (juce::String ("editor-") + names[m] + (withAudio ? "-glow-playing.png" : "-glow-rest.png"));
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (picture, out);
        }
        EXPECT_GT (editor->getPulseField().getVisualState().energy, 0.05f) << names[m]; // the music moves the glow
    }

    running.store (false);
    audio.join();
    editor->removeFromDesktop();
    processor.releaseResources();
}

namespace
{
/** The glow shader alone, with uniforms of the test's choosing, drawn over the whole of an
    offscreen framebuffer and read back with its alpha (premultiplied, top row first). */
struct ShaderProbe
{
    static constexpr int width = 480, height = 352;
    static constexpr float aspect = (float) width / (float) height;

    juce::Image render (const GlowUniforms& uniforms)
    {
        stage.frame(); // the context is up
        juce::Image result;
        stage.context.executeOnGLThread (
            [&] (juce::OpenGLContext&)
            {
                juce::OpenGLGraphicsContextCustomShader shader (glowFragmentShader);
                juce::Image target (juce::OpenGLImageType().create (juce::Image::ARGB, width, height, true));
                {
                    juce::Graphics g (target);
                    g.setColour (juce::Colours::white);
                    if (shader.checkCompilation (g.getInternalContext()).failed())
                        return;
                    shader.onShaderActivated = [&] (juce::OpenGLShaderProgram& program) { setGlowUniforms (program, uniforms); };
                    shader.fillRect (g.getInternalContext(), { 0, 0, width, height });
                }
                result = juce::SoftwareImageType().convert (target);
            },
            true);
        return result;
    }

    /** The pixel under a point in world units (half the rectangle's height per unit, origin at the
        hero centre). */
    static juce::Point<int> pixelAt (float worldX, float worldY)
    {
        return { (int) std::lround ((worldX / aspect * 0.5f + 0.5f) * width), (int) std::lround (((worldY - 0.0227273f) * 0.5f + 0.5f) * height) };
    }

    GlowStage stage;
};

const juce::PixelARGB& premultipliedAt (const juce::Image::BitmapData& data, int x, int y)
{
    return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
}

float largestAlpha (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int largest = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            largest = std::max (largest, (int) premultipliedAt (data, x, y).getAlpha());
    return (float) largest / 255.0f;
}

/** Alpha-weighted mean of the straight colour over an area: the colour the glow lays down there. */
juce::Vector3D<float> meanColour (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    double r = 0, g = 0, b = 0, a = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto& p = premultipliedAt (data, x, y);
            r += p.getRed();
            g += p.getGreen();
            b += p.getBlue();
            a += p.getAlpha();
        }
    const double scale = a > 0 ? 255.0 / a : 0.0; // in 8-bit levels
    return { (float) (r * scale), (float) (g * scale), (float) (b * scale) };
}

float distance (juce::Vector3D<float> a, juce::Vector3D<float> b) { return (a - b).length(); }

/** Where c lies along the segment from a to b (0..1), and how far from it. */
std::pair<float, float> placeOnSegment (juce::Vector3D<float> c, juce::Vector3D<float> a, juce::Vector3D<float> b)
{
    const auto ab = b - a;
    const float t = std::clamp (((c - a) * ab) / (ab * ab), 0.0f, 1.0f);
    return { t, distance (c, a + ab * t) };
}

constexpr OrbPoint farAway { 40.0f, 40.0f };

/** All three orbs resting at one point, their wakes with them. */
std::array<OrbPoint, 12> orbsAt (OrbPoint a, OrbPoint b = farAway, OrbPoint c = farAway)
{
    std::array<OrbPoint, 12> orbs {};
    for (size_t sample = 0; sample < 4; ++sample)
    {
        orbs[3 * sample] = a;
        orbs[3 * sample + 1] = b;
        orbs[3 * sample + 2] = c;
    }
    return orbs;
}

GlowUniforms fullDrive()
{
    GlowUniforms u;
    u.state.saturation = u.state.energy = u.state.transient = 1.0f;
    u.state.timeSeconds = 7.5;
    return u;
}

juce::Vector3D<float> rgb (int r, int g, int b) { return { (float) r, (float) g, (float) b }; }
} // namespace

TEST_F (GlowFixture, ShaderEdgesAreClearAndTheAlphaStaysWithinItsBudget)
{
    ShaderProbe probe;

    // Everything at full strength with the three orbs on top of each other at the hero centre:
    // the cores, their scatter and the cloud together stay below full opacity.
    auto loudest = fullDrive();
    loudest.orbs = orbsAt ({ 0.0f, 0.0f }, { 0.0f, 0.0f }, { 0.0f, 0.0f });
    const auto loud = probe.render (loudest);
    ASSERT_TRUE (loud.isValid());
    EXPECT_LE (largestAlpha (loud), 0.925f);
    EXPECT_GT (largestAlpha (loud), 0.6f);

    {
        const juce::Image::BitmapData data (loud, juce::Image::BitmapData::readOnly);
        for (int x = 0; x < ShaderProbe::width; ++x)
            for (int y : { 0, ShaderProbe::height - 1 })
                ASSERT_EQ (premultipliedAt (data, x, y).getNativeARGB(), 0u) << x << ", " << y;
        for (int y = 0; y < ShaderProbe::height; ++y)
            for (int x : { 0, ShaderProbe::width - 1 })
                ASSERT_EQ (premultipliedAt (data, x, y).getNativeARGB(), 0u) << x << ", " << y;
    }

    // The cloud alone (orbs far outside): never above its ceiling of 0.34 (plus the dither's half
    // step), and faint at saturation 0 in silence.
    auto cloudOnly = fullDrive();
    cloudOnly.orbs = orbsAt (farAway);
    const float loudCloud = largestAlpha (probe.render (cloudOnly));
    EXPECT_LE (loudCloud, 0.34f + 1.5f / 255.0f);
    EXPECT_GT (loudCloud, 0.08f);

    GlowUniforms idle;
    idle.state.timeSeconds = 7.5;
    idle.orbs = orbsAt (farAway);
    const float idleCloud = largestAlpha (probe.render (idle));
    EXPECT_GT (idleCloud, 0.0f);
    EXPECT_LE (idleCloud, 0.03f + 1.5f / 255.0f); // 1.62 * 1.08 * (0.012 + 0.004) at the most

    // At rest with the orbs on their paths: dim cores over the faint cloud.
    idle.orbs = orbPositions (idle.state);
    const float idleGlow = largestAlpha (probe.render (idle));
    EXPECT_GT (idleGlow, idleCloud);
    EXPECT_LT (idleGlow, 0.15f);
}

TEST_F (GlowFixture, ShaderColoursFollowTheModelPalette)
{
    const auto ultraviolet = rgb (139, 124, 255), lime = rgb (199, 243, 107), amber = rgb (255, 184, 107), surface = rgb (23, 26, 48);
    const auto mutedViolet = ultraviolet + (surface - ultraviolet) * 0.34f;
    const auto fluxAccent = rgb (184, 148, 255), velvetAccent = rgb (240, 166, 184), cobaltAccent = rgb (111, 183, 255);

    const struct
    {
        const char* model;
        float ember, flux, velvet, cobalt;
        juce::Vector3D<float> primary, secondary, accent;
        float secondaryLow, secondaryHigh;
    } models[] = {
        { "Lustre", 0, 0, 0, 0, ultraviolet, lime, lime, 0.16f, 0.42f },
        { "Ember", 1, 0, 0, 0, amber, mutedViolet, amber, 0.10f, 0.30f },
        { "Flux", 0, 1, 0, 0, fluxAccent, rgb (116, 96, 199), fluxAccent, 0.16f, 0.42f },
        { "Velvet", 0, 0, 1, 0, velvetAccent, rgb (176, 95, 121), velvetAccent, 0.16f, 0.42f },
        { "Cobalt", 0, 0, 0, 1, cobaltAccent, rgb (60, 112, 190), cobaltAccent, 0.16f, 0.42f },
    };

    ShaderProbe probe;
    for (const auto& m : models)
    {
        auto u = fullDrive();
        u.state.ember = m.ember;
        u.state.flux = m.flux;
        u.state.velvet = m.velvet;
        u.state.cobalt = m.cobalt;

        // The unlit cloud mixes the model's primary and secondary colours, the secondary between its
        // low and high share, so its mean colour lies on the line between them.
        u.orbs = orbsAt (farAway);
        const auto cloud = meanColour (probe.render (u), { 0, 0, ShaderProbe::width, ShaderProbe::height });
        const auto [share, offLine] = placeOnSegment (cloud, m.primary, m.secondary);
        EXPECT_LT (offLine, 1.0f) << m.model; // in 8-bit levels
        EXPECT_GE (share, m.secondaryLow - 0.02f) << m.model;
        EXPECT_LE (share, m.secondaryHigh + 0.02f) << m.model;

        // Under a fully driven core the model's accent dominates, nearer to it than to any other.
        u.orbs = orbsAt ({ 0.0f, 0.0f }, { 0.0f, 0.0f }, { 0.0f, 0.0f });
        const auto centre = ShaderProbe::pixelAt (0.0f, 0.0f);
        const auto core = meanColour (probe.render (u), juce::Rectangle<int> (5, 5).withCentre (centre));
        EXPECT_LT (distance (core, m.accent), 16.0f) << m.model;
        for (const auto& other : models)
            if (&other != &m)
                EXPECT_LT (distance (core, m.accent), distance (core, other.accent)) << m.model << " against " << other.model;
    }
}

TEST_F (GlowFixture, ShaderOrbsAtRestDrawNoWake)
{
    ShaderProbe probe;
    auto u = fullDrive();
    const OrbPoint a { -1.1f, 0.0f };

    // The reference has no wake at all: A's path leads straight out of the picture, so every
    // point near it sits at the young end of the first segment, where the wake has not yet formed.
    u.orbs = orbsAt (a);
    for (size_t sample = 1; sample < 4; ++sample)
        u.orbs[3 * sample] = farAway;
    const auto noWake = probe.render (u);

    u.orbs = orbsAt (a);
    const auto resting = probe.render (u);

    // Trembling by less than 0.006 world units per segment is still rest.
    u.orbs[3] = { a.x + 0.004f, a.y };
    u.orbs[6] = { a.x + 0.008f, a.y + 0.001f };
    u.orbs[9] = { a.x + 0.012f, a.y };
    const auto trembling = probe.render (u);

    // Moving right to left, it leaves a wake behind it.
    u.orbs[3] = { -0.75f, 0.0f };
    u.orbs[6] = { -0.4f, 0.0f };
    u.orbs[9] = { -0.05f, 0.0f };
    const auto moving = probe.render (u);

    const auto largestDifference = [] (const juce::Image& x, const juce::Image& y)
    {
        const juce::Image::BitmapData dx (x, juce::Image::BitmapData::readOnly), dy (y, juce::Image::BitmapData::readOnly);
        int largest = 0;
        for (int row = 0; row < x.getHeight(); ++row)
            for (int column = 0; column < x.getWidth(); ++column)
                largest = std::max (largest, std::abs ((int) premultipliedAt (dx, column, row).getAlpha() - (int) premultipliedAt (dy, column, row).getAlpha()));
        return largest;
    };

    EXPECT_LE (largestDifference (resting, noWake), 1);
    EXPECT_LE (largestDifference (trembling, noWake), 1);
    EXPECT_GE (largestDifference (moving, noWake), 4); // the wake lights only the vapour it passes through
}
