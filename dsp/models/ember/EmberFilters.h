#pragma once

#include "../../filters/FirstOrderRuns.h"

namespace nimbrel
{

/** What Ember's clippers make of a run of one channel: the clamped input, the first clipper's
    output, the tone blend's input to its highpass, and the second family's output. */
struct EmberClippedRun
{
    static constexpr int maxRun = 64;
    float x[maxRun], first[maxRun], toneInput[maxRun], second[maxRun];
};

/** One channel's filter states: the tone blend's lowpass (the blend takes its high side), the
    7 kHz split's lowpass (of the difference between the two families, see emberFilterRun), and
    the DC blocker's previous input and output. */
struct EmberFilterStates
{
    double tone = 0.0, split = 0.0, dcInput = 0.0, dcOutput = 0.0;
};

/** Ember's filters after the clippers over a run of at most EmberClippedRun::maxRun samples of
    every channel: the low band of the tone-blended first family plus the high band of the second,
    scaled by the linked gain (with the split's lowpass F linear, y2 - F(y2) + F(y1) is
    y2 + F(y1 - y2): one recursion instead of two), as a difference from the input; the 8 Hz DC blocker; the result held
    to +-8 (0 when not finite). States that have decayed to nothing are cleared after sample
    `flushAt` (none when negative). Each recursion is solved a register of doubles at a time (eight
    samples with AVX-512, four with AVX, two with SSE): the run's samples go through in vector
    code, and only one multiply-add per two such groups is serial. */
void emberFilterRun (const FirstOrderLowpass& tone, const FirstOrderLowpass& split, double dcPole, const EmberClippedRun* clipped,
                     const float* gain, int numChannels, int n, int flushAt, EmberFilterStates* states, float* const* outputs) noexcept;

} // namespace nimbrel
