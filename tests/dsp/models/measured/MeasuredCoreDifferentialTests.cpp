#include "reference/ReferenceMeasuredCores.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

using namespace nimbrel;

namespace
{
enum class Model { flux, cobalt, velvet };
enum class Control { held, ramp, steps, rawSwitch };

/** Drives a shipped core and its first per-step version with the same calls. */
struct CorePair
{
    virtual ~CorePair() = default;
    virtual void prepare (double rate, int channels) = 0;
    virtual void setSaturation (float s) = 0;
    virtual void setRaw (bool raw) = 0;
    virtual void reset() = 0;
    virtual void processFast (float* const* channels, int numChannels, int n) = 0;
    virtual void processSlow (float* const* channels, int numChannels, int n) = 0;
};

template <typename Fast, typename Slow>
struct CorePairOf final : CorePair
{
    template <typename... Args>
    explicit CorePairOf (Args&... args) : fast (args...), slow (args...) {}

    void prepare (double rate, int channels) override
    {
        fast.prepare (rate, 512, channels);
        slow.prepare (rate, channels);
    }
    void setSaturation (float s) override { fast.setSaturation (s), slow.setSaturation (s); }
    void setRaw (bool raw) override { fast.setRaw (raw), slow.setRaw (raw); }
    void reset() override { fast.reset(), slow.reset(); }
    void processFast (float* const* c, int numChannels, int n) override { fast.process (c, numChannels, n); }
    void processSlow (float* const* c, int numChannels, int n) override { slow.process (c, numChannels, n); }

    Fast fast;
    Slow slow;
};

std::unique_ptr<CorePair> makePair (Model model)
{
    switch (model)
    {
        case Model::flux: return std::make_unique<CorePairOf<ReferenceCore, reference::ReferenceCore>> (fluxModelData());
        case Model::cobalt: return std::make_unique<CorePairOf<ReferenceCore, reference::ReferenceCore>> (cobaltModelData());
        case Model::velvet: break;
    }
    return std::make_unique<CorePairOf<VelvetCore, reference::VelvetCore>>();
}

std::vector<float> makeSignal (const std::string& kind, int length, double rate, int channel)
{
    if (kind == "noise")
        return test::makeNoise (length, 0.5f, 3u + (unsigned) channel);
    if (kind == "sine") // full scale, high enough to fold back at full drive
        return test::makeSine (length, 1000.0 + 7333.0 * channel, rate, 1.0);
    if (kind == "quiet") // slow and small: the Clean path's difference quotient falls back to the tangent
        return test::makeSine (length, 40.0 + 13.0 * channel, rate, 0.001);

    return test::makeOverload (length, 700, 9u + (unsigned) channel);
}
} // namespace

// The chunked cores against the first per-step versions: every measured model, RAW and Clean, mono
// and stereo, held saturation, saturation moving every block (its ramps never end), saturation in
// steps that ramp and then hold (the tones settle on their targets), switches between RAW and Clean
// (with the warm-up hold and the crossfade), a reset in the middle (as a model switch does), noise,
// full-scale sines, quiet slow sines and overloads at +-8, host rates from 6 kHz (where the tone
// sections leave the range of their power series) to 192 kHz, in blocks of every length from 1 to
// 512 samples. Quiet sines are held to the same bound relative to their level.
TEST (MeasuredCores, ChunkedCoresComputeWhatThePerStepCoresCompute)
{
    const struct
    {
        Model model;
        bool raw;
        int channels;
        Control control;
        const char* signal;
        double rate;
    } cases[] = {
        { Model::flux, false, 2, Control::held, "noise", 48000.0 },     { Model::flux, true, 2, Control::held, "sine", 48000.0 },
        { Model::flux, false, 1, Control::ramp, "sine", 48000.0 },      { Model::flux, true, 2, Control::ramp, "overload", 48000.0 },
        { Model::flux, false, 2, Control::rawSwitch, "noise", 44100.0 }, { Model::flux, false, 2, Control::held, "quiet", 48000.0 },
        { Model::flux, false, 2, Control::held, "overload", 96000.0 },  { Model::cobalt, false, 2, Control::ramp, "noise", 48000.0 },
        { Model::cobalt, true, 1, Control::held, "overload", 48000.0 }, { Model::cobalt, true, 2, Control::rawSwitch, "sine", 192000.0 },
        { Model::cobalt, false, 2, Control::held, "sine", 88200.0 },    { Model::velvet, false, 2, Control::held, "noise", 48000.0 },
        { Model::velvet, true, 2, Control::held, "sine", 48000.0 },     { Model::velvet, false, 1, Control::ramp, "overload", 48000.0 },
        { Model::velvet, true, 2, Control::ramp, "noise", 96000.0 },    { Model::velvet, false, 2, Control::rawSwitch, "sine", 44100.0 },
        { Model::velvet, true, 2, Control::rawSwitch, "overload", 48000.0 }, { Model::velvet, false, 2, Control::held, "quiet", 48000.0 },
        { Model::velvet, false, 2, Control::rawSwitch, "noise", 192000.0 }, { Model::velvet, true, 1, Control::ramp, "sine", 176400.0 },
        { Model::flux, false, 2, Control::steps, "noise", 48000.0 },    { Model::flux, true, 1, Control::steps, "sine", 96000.0 },
        { Model::cobalt, false, 1, Control::steps, "sine", 44100.0 },   { Model::cobalt, true, 2, Control::steps, "overload", 48000.0 },
        { Model::velvet, false, 2, Control::steps, "noise", 48000.0 },  { Model::velvet, true, 2, Control::steps, "sine", 88200.0 },
        { Model::flux, false, 2, Control::steps, "noise", 6000.0 },     { Model::cobalt, true, 1, Control::ramp, "noise", 7000.0 },
        { Model::cobalt, false, 2, Control::steps, "quiet", 48000.0 },  { Model::cobalt, false, 2, Control::steps, "noise", 44100.0 },
        { Model::flux, true, 2, Control::steps, "sine", 192000.0 },
    };
    // Each step's ramp (20 ms) ends long before the next step.
    const float stepTargets[] = { 0.15f, 0.85f, 0.4f, 1.0f, 0.6f };

    const char* names[] = { "Flux", "Cobalt", "Velvet" };

    for (const auto& c : cases)
    {
        const int length = (int) (c.rate * 0.4);
        auto pair = makePair (c.model);
        pair->setSaturation (c.control == Control::held ? 0.8f : c.control == Control::steps ? stepTargets[0] : 0.1f);
        pair->setRaw (c.raw);
        pair->prepare (c.rate, c.channels);

        std::array<std::vector<float>, 2> expected { makeSignal (c.signal, length, c.rate, 0), makeSignal (c.signal, length, c.rate, 1) };
        auto actual = expected; // a copy: each core works on its own buffers

        const int blockSizes[] = { 1, 3, 17, 64, 100, 512, 5, 333 };
        float largest = 0.0f, peak = 0.0f;
        int block = 0, step = 0, resets = 0;

        for (int start = 0; start < length; start += block, ++step)
        {
            block = std::min (blockSizes[step % 8], length - start);

            if (c.control == Control::ramp)
                pair->setSaturation ((float) start / (float) length); // a new target every block, often mid-ramp
            if (c.control == Control::steps)
                pair->setSaturation (stepTargets[(size_t) (5 * start / length)]); // the same target until the next step
            if (c.control == Control::rawSwitch && step % 40 == 20)
                pair->setRaw ((step / 40) % 2 == 0 ? ! c.raw : c.raw);
            if (start >= length / 2 && resets == 0)
                pair->reset(), ++resets;

            float* slow[2] = { expected[0].data() + start, expected[1].data() + start };
            float* fast[2] = { actual[0].data() + start, actual[1].data() + start };
            pair->processSlow (slow, c.channels, block);
            pair->processFast (fast, c.channels, block);
        }

        for (int channel = 0; channel < c.channels; ++channel)
            for (int i = 0; i < length; ++i)
            {
                largest = std::max (largest, std::abs (actual[channel][(size_t) i] - expected[channel][(size_t) i]));
                peak = std::max (peak, std::abs (expected[channel][(size_t) i]));
            }

        SCOPED_TRACE (std::string (names[(int) c.model]) + (c.raw ? " RAW " : " Clean ") + std::to_string (c.channels) + " ch, control "
                      + std::to_string ((int) c.control) + ", " + c.signal + " at " + std::to_string ((int) c.rate));
        const bool quiet = std::string (c.signal) == "quiet";
        const float tolerance = std::string (c.signal) == "overload" ? 1e-4f : quiet ? 1e-5f * peak : 1e-5f;
        EXPECT_GT (peak, quiet ? 1e-5f : 0.05f); // the signal came through
        EXPECT_LE (largest, tolerance);
    }
}
