#pragma once

#include "../core/SampleChecks.h"
#include "../core/FlushCadence.h"

#include <cmath>

namespace nimbrel
{

/** The first-order topology-preserving lowpass of juce::dsp::FirstOrderTPTFilter, sample for
    sample the same arithmetic, with its state for two channels held inline so the 16x loops can
    inline it (the framework's version is an out-of-line call per sample). */
class InlineTptLowpass
{
public:
    void prepare (double sampleRate, float cutoffHz) noexcept
    {
        // As the framework computes it: tan in double, then the gain in single precision.
        const auto g = (float) std::tan (3.141592653589793 * (double) cutoffHz / sampleRate);
        gain = g / (1.0f + g);
        reset();
    }

    void reset() noexcept { state[0] = state[1] = 0.0f; }

    /** Both states exactly zero. */
    bool isSilent() const noexcept { return allBitsZero (state, 2); }

    /** Clears a channel's state once it has decayed below 1e-30: in single precision it would
        otherwise circle around 1e-36 for ever instead of reaching zero. */
    void clearVanished (int channel) noexcept { clearVanishedPair (state[channel], state[channel]); }

    float processSample (int channel, float input) noexcept { return step (gain, state[channel], input); }

    /** One channel's filter over a run of samples, its state held in a local (a register) rather
        than reloaded from the object every sample; written back when the run ends. The same
        arithmetic as processSample. */
    class Run
    {
    public:
        Run (InlineTptLowpass& filterToRun, int channelToRun) noexcept
            : owner (filterToRun.state[channelToRun]), gain (filterToRun.gain), state (owner)
        {
        }
        ~Run() { owner = state; }
        Run (const Run&) = delete;
        Run& operator= (const Run&) = delete;

        float processSample (float input) noexcept { return step (gain, state, input); }

        /** The same filter with its recurrence written as s' = s + 2g (x - s) and the output as
            s + g (x - s): one multiply-add on the path from one sample's state to the next, where
            processSample has four dependent operations. The two differ by rounding. */
        float processSampleShortChain (float input) noexcept
        {
            const float difference = input - state;
            const float y = state + gain * difference;
            state = state + 2.0f * gain * difference;
            return y;
        }

        void clearVanished() noexcept { clearVanishedPair (state, state); }

    private:
        float& owner;
        const float gain;
        float state;
    };

private:
    static float step (float g, float& s, float input) noexcept
    {
        const float v = g * (input - s);
        const float y = v + s;
        s = y + v;
        return y;
    }

    float gain = 0.0f;
    float state[2] {};
};

} // namespace nimbrel
