#include "VelvetCore.h"

#include "../data/MeasuredKernels.h"
#include "../oversampling/FirDesign.h"
#include "../oversampling/TargetClones.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

namespace
{
constexpr int outputRingSize = 448;
constexpr std::array<double, 11> gainReductionCurve { 0.0, 0.5, 1.2, 2.3, 3.5, 4.8, 6.3, 7.8, 9.4, 11.1, 12.7 };

double velvetPolynomial (double p) noexcept
{
    return p * p * (-0.04099143901749489 + p * (-0.2762592887477946 + p * (0.01643597988232177 + p * 0.050557521660579786)));
}
} // namespace

double VelvetCore::driveMap (float s) noexcept { return powerCurveMap (s, 43.7, 1.1, -16.235706990893863); }
double VelvetCore::trimMap (float s) noexcept { return complementCurveMap (s, -27.0, 0.55, 15.751452036673905); }

double VelvetCore::gainReductionDb (double envelopeDb) noexcept
{
    // Eleven points at 2 dB steps above the threshold; the last segment carries on beyond them.
    const double v = (envelopeDb - thresholdDb) / 2.0;
    const int n = v >= 9.0 ? 9 : (int) v;
    return gainReductionCurve[(size_t) n] + (gainReductionCurve[(size_t) n + 1] - gainReductionCurve[(size_t) n]) * (v - n);
}

void VelvetCore::setSaturation (float x) noexcept
{
    if (! std::isfinite (x))
        x = 0.0f;

    x = std::clamp (x, 0.0f, 1.0f);

    if (x == saturation)
        return;

    saturation = x;
    frame.ramp.setTargets (driveMap (saturation), trimMap (saturation), frame.isPrepared());
}

void VelvetCore::prepare (double hostRate, int /*maximumBlockSize*/, int numChannels)
{
    MeasuredFrame::Layout layout;
    for (size_t i = 0; i < layout.entryTaps.size(); ++i)
        layout.entryTaps[i] = data::velvetKernels[i] != nullptr ? data::velvetKernelTaps[i] : 0;
    layout.outputDecimator = data::velvetDecimator;
    layout.outputDecimatorTaps = data::velvetDecimatorTaps;
    layout.outputRingSize = outputRingSize;
    layout.cleanDecimatorTaps = 59;
    layout.sharpenCleanDecimator = false;

    entryIndex = frame.prepare (hostRate, numChannels, layout);
    if (entryIndex < 0)
        return;

    const auto rows = splitPolyphase (data::velvetKernels[entryIndex], data::velvetKernelTaps[entryIndex], 4, frame.getPhaseLength());
    kernel.assign (rows.begin(), rows.end());

    release = (double) (float) std::exp (-1.0 / (frame.getFourTimesRate() * 0.029314877528469497));
    threshold = std::pow (10.0, thresholdDb / 20.0);
    reset();
}

void VelvetCore::reset() noexcept
{
    for (auto& channel : channelState)
        channel = {};

    frame.reset (driveMap (saturation), trimMap (saturation));
}

inline double VelvetCore::postStage (double shaped, PostStates& states) const noexcept
{
    const double p = frame.postLowpass.process (shaped, states.lowpass.data());
    return frame.dcBlocker.process (velvetPolynomial (p), states.dc.data()) + shaped;
}

NIMBREL_TARGET_CLONES
void VelvetCore::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int channelCount = frame.getChannelCount();
    const int usable = std::min (numChannels, channelCount);

    if (! frame.isPrepared() || usable <= 0 || numSamples <= 0)
        return;

    const int phaseLength = frame.getPhaseLength();
    const auto& blend = frame.blend;

    for (int i = 0; i < numSamples; ++i)
    {
        frame.writeInput (channels, usable, i);

        for (int k = 0; k < 4; ++k)
        {
            const auto control = frame.advanceControls();

            // The Clean post stage takes over from the RAW one where it stands, so the handover is
            // continuous.
            if (control.becameAudible)
                for (auto& channel : channelState)
                    channel.cleanPost = channel.raw;

            const float* row = kernel.data() + k * phaseLength;
            std::array<double, 2> values {};
            double linkedEnvelope = 0.0;

            // One batch of tangents per step: the two RAW values, then (while the Clean path runs)
            // the four 16x phases of each channel.
            const bool runClean = blend.cleanActive || control.holdBefore > 0;
            std::array<double, 12> shaped {};

            for (int j = 0; j < channelCount; ++j)
            {
                const double driven = (double) dotProduct (row, frame.inputWindow (j), phaseLength) * frame.ramp.driveGain;
                shaped[(size_t) j] = frame.pushDriven (j, driven);
            }

            if (runClean)
                for (int j = 0; j < channelCount; ++j)
                {
                    const auto phases = frame.interpolateClean (j);
                    std::copy (phases.begin(), phases.end(), shaped.begin() + 4 + 4 * j);
                }

            scaledTanhInPlace (shaped.data(), runClean ? 4 + 4 * channelCount : 4, ceiling);

            for (int j = 0; j < channelCount; ++j)
            {
                auto& channel = channelState[(size_t) j];
                values[(size_t) j] = postStage (shaped[(size_t) j], channel.raw);

                const double a = std::abs (values[(size_t) j]);
                channel.envelope = std::max (a + (channel.envelope - a) * release, a);
                linkedEnvelope = std::max (linkedEnvelope, channel.envelope);
            }

            if (runClean)
            {
                for (int j = 0; j < channelCount; ++j)
                {
                    const size_t first = 4 + 4 * (size_t) j;
                    const double clean = frame.decimateClean (j, { shaped[first], shaped[first + 1], shaped[first + 2], shaped[first + 3] });

                    if (blend.cleanActive)
                    {
                        const double rc = postStage (clean, channelState[(size_t) j].cleanPost);
                        values[(size_t) j] = (values[(size_t) j] - rc) * blend.blend + rc;
                    }
                }
            }

            // 10^(-GR/20) and 20 log10 E, through exp and log.
            const double reduction = linkedEnvelope > threshold
                                         ? std::exp (-gainReductionDb (8.685889638065035 * std::log (linkedEnvelope)) / 8.685889638065035)
                                         : 1.0;
            const double total = reduction * control.alignedTrim;

            for (int j = 0; j < channelCount; ++j)
                frame.pushOutput (j, (float) (total * values[(size_t) j]));

            frame.endFourTimesStep (channels, usable, i, k);
        }

        frame.advanceInput();

        for (int j = 0; j < channelCount; ++j)
        {
            auto& channel = channelState[(size_t) j];
            for (auto* states : { &channel.raw, &channel.cleanPost })
            {
                flushSectionState (states->lowpass.data());
                flushSectionState (states->dc.data());
            }
            flushFilterState (channel.envelope);
        }
    }
}

} // namespace nimbrel
