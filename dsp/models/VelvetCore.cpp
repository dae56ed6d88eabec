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

constexpr PostPolynomial velvetPolynomial { -0.04099143901749489, -0.2762592887477946, 0.01643597988232177, 0.050557521660579786 };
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
void VelvetCore::runFrontEnd (float* const* channels, int usableChannels, int start, int hostSamples) noexcept
{
    const int channelCount = frame.getChannelCount();
    const int phaseLength = frame.getPhaseLength();

    for (int h = 0; h < hostSamples; ++h)
    {
        frame.writeInput (channels, usableChannels, start + h);

        std::array<std::array<float, 4>, 2> interpolated {};
        for (int j = 0; j < channelCount; ++j)
            interpolated[(size_t) j] = fourRowDotProducts (kernel.data(), frame.inputWindow (j), phaseLength);

        for (int k = 0; k < 4; ++k)
        {
            const int n = 4 * h + k;
            const double driveGain = frame.advanceControls (n).driveGain;
            for (int j = 0; j < channelCount; ++j)
                frame.driven (j)[n] = (double) interpolated[(size_t) j][(size_t) k] * driveGain;
        }

        frame.advanceInput();
    }
}

NIMBREL_TARGET_CLONES
void VelvetCore::runBackEnd (int steps) noexcept
{
    const int channelCount = frame.getChannelCount();

    for (int n = 0; n < steps; ++n)
    {
        const auto& control = frame.controls (n);

        // The Clean post stage takes over from the RAW one where it stands, so the handover is
        // continuous.
        if (control.becameAudible)
            for (auto& channel : channelState)
                channel.cleanPost = channel.raw;

        std::array<double, 2> values {};
        double linkedEnvelope = 0.0;

        for (int j = 0; j < channelCount; ++j)
        {
            auto& channel = channelState[(size_t) j];
            values[(size_t) j] = postStage (channel.rawShaped[(size_t) n], channel.raw);

            const double a = std::abs (values[(size_t) j]);
            channel.envelope = std::max (a + (channel.envelope - a) * release, a);
            linkedEnvelope = std::max (linkedEnvelope, channel.envelope);
        }

        if (control.cleanRuns && control.cleanHeard)
            for (int j = 0; j < channelCount; ++j)
            {
                auto& channel = channelState[(size_t) j];
                const double rc = postStage (channel.clean[(size_t) n], channel.cleanPost);
                values[(size_t) j] = (values[(size_t) j] - rc) * control.blend + rc;
            }

        // 10^(-GR/20) and 20 log10 E, through exp and log.
        const double reduction = linkedEnvelope > threshold
                                     ? std::exp (-gainReductionDb (8.685889638065035 * std::log (linkedEnvelope)) / 8.685889638065035)
                                     : 1.0;
        const double total = reduction * control.alignedTrim;

        for (int j = 0; j < channelCount; ++j)
            frame.output (j)[n] = (float) (total * values[(size_t) j]);

        if (n % 4 == 3)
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

void VelvetCore::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int channelCount = frame.getChannelCount();
    const int usable = std::min (numChannels, channelCount);

    if (! frame.isPrepared() || usable <= 0 || numSamples <= 0)
        return;

    for (int start = 0; start < numSamples; start += MeasuredFrame::chunkHostSamples)
    {
        const int hostSamples = std::min (MeasuredFrame::chunkHostSamples, numSamples - start);
        const int steps = 4 * hostSamples;

        runFrontEnd (channels, usable, start, hostSamples);

        // The RAW tangent on the driven signal of 12 steps ago; its post stage always runs.
        for (int j = 0; j < channelCount; ++j)
        {
            auto& shaped = channelState[(size_t) j].rawShaped;
            const double* driven = frame.driven (j) - MeasuredFrame::alignmentDelay;
            std::copy (driven, driven + steps, shaped.begin());
            scaledTanhInPlace (shaped.data(), steps, ceiling);
        }

        // The Clean path: the same tangent at 16x, decimated back to 4x.
        frame.forEachCleanRun (steps, [this, channelCount] (int first, int count) {
            for (int j = 0; j < channelCount; ++j)
            {
                frame.interpolateClean (j, first, count, cleanShaped.data());
                scaledTanhInPlace (cleanShaped.data(), 4 * count, ceiling);
                frame.decimateClean (j, first, count, cleanShaped.data(), channelState[(size_t) j].clean.data() + first);
            }
        });

        runBackEnd (steps);
        frame.endChunk (channels, usable, start, hostSamples);
    }
}

} // namespace nimbrel
