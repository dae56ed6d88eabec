#include "VelvetCore.h"

#include "../data/MeasuredKernels.h"
#include "../engine/SampleChecks.h"
#include "../oversampling/FirDesign.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

namespace
{
constexpr int cleanInterpolatorLength = 10;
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
    ramp.setTargets (driveMap (saturation), trimMap (saturation), prepared);
}

void VelvetCore::setRaw (bool raw) noexcept
{
    blend.setRaw (raw, prepared);
}

void VelvetCore::prepare (double hostRate, int /*maximumBlockSize*/, int numChannels)
{
    prepared = false;
    const double rate = sanitiseHostRate (hostRate);
    f4 = 4.0 * rate;
    channelCount = std::clamp (numChannels, 1, 2);

    std::array<bool, 6> usable {};
    for (size_t i = 0; i < usable.size(); ++i)
        usable[i] = data::velvetKernelTaps[i] > 0 && data::velvetKernels[i] != nullptr;

    entryIndex = nearestReferenceEntry (rate, usable);
    if (entryIndex < 0)
        return;

    const int taps = data::velvetKernelTaps[entryIndex];
    phaseLength = framePhaseLength (taps);

    const auto rows = splitPolyphase (data::velvetKernels[entryIndex], taps, 4, phaseLength);
    kernel.assign (rows.begin(), rows.end());

    outputDecimator.assign ((size_t) outputRingSize, 0.0f);
    for (int i = 0; i < data::velvetDecimatorTaps; ++i)
        outputDecimator[(size_t) (outputRingSize - 1 - i)] = (float) data::velvetDecimator[i];

    cleanInterpolator = cleanPathInterpolatorRows();
    cleanDecimator = cleanPathDecimator (59, false);

    for (auto& channel : channelState)
    {
        channel.input.allocate (phaseLength);
        channel.driven.allocate (FrameIndices::delayRingSize);
        channel.clean.allocate (FrameIndices::cleanRingSize);
        channel.output.allocate (outputRingSize);
    }

    postLowpass = referencePostLowpass();
    dcBlocker = referenceDcBlocker (f4);
    ramp.prepare (f4);
    blend.prepare (f4);
    release = (double) (float) std::exp (-1.0 / (f4 * 0.029314877528469497));
    threshold = std::pow (10.0, thresholdDb / 20.0);

    prepared = true;
    reset();
}

void VelvetCore::reset() noexcept
{
    for (auto& channel : channelState)
    {
        channel.input.clear();
        channel.driven.clear();
        channel.clean.clear();
        channel.output.clear();
        channel.raw = {};
        channel.cleanPost = {};
        channel.envelope = 0.0;
    }

    index = {};
    blend.reset();

    ramp.jumpTo (driveMap (saturation), trimMap (saturation));
    trimAlignment.fill (ramp.trimGain);
}

double VelvetCore::postStage (double shaped, PostStates& states) const noexcept
{
    const double p = postLowpass.process (shaped, states.lowpass.data());
    return dcBlocker.process (velvetPolynomial (p), states.dc.data()) + shaped;
}

double VelvetCore::cleanStep (Channel& channel) noexcept
{
    const double* recent = channel.driven.window (index.fourX, cleanInterpolatorLength);
    double decimated = 0.0;

    for (int phase = 0; phase < 4; ++phase)
    {
        const double l = dotProductDouble (cleanInterpolator.data() + phase * cleanInterpolatorLength, recent, cleanInterpolatorLength);
        channel.clean.write (index.sixteenX + phase, shape (l));

        if (phase == 0)
            decimated = dotProductDouble (cleanDecimator.data(), channel.clean.window (index.sixteenX, (int) cleanDecimator.size()),
                                          (int) cleanDecimator.size());
    }

    return decimated;
}

void VelvetCore::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int usable = std::min (numChannels, channelCount);

    if (! prepared || usable <= 0 || numSamples <= 0)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int j = 0; j < channelCount; ++j)
        {
            float x = j < usable ? channels[j][i] : 0.0f;
            if (isNonFinite (x))
                x = 0.0f;
            channelState[(size_t) j].input.write (index.input, x);
        }

        for (int k = 0; k < 4; ++k)
        {
            ramp.advance();

            bool becameAudible = false;
            const int holdBefore = blend.advance (becameAudible);

            // The Clean post stage takes over from the RAW one where it stands, so the handover is
            // continuous.
            if (becameAudible)
                for (auto& channel : channelState)
                    channel.cleanPost = channel.raw;

            const float* row = kernel.data() + k * phaseLength;
            std::array<double, 2> values {};
            double linkedEnvelope = 0.0;

            for (int j = 0; j < channelCount; ++j)
            {
                auto& channel = channelState[(size_t) j];
                const double u = (double) dotProduct (row, channel.input.window (index.input, phaseLength), phaseLength) * ramp.driveGain;
                channel.driven.write (index.fourX, u);

                const double r = postStage (shape (channel.driven.earlier (index.fourX, FrameIndices::alignmentDelay)), channel.raw);

                const double a = std::abs (r);
                channel.envelope = std::max (a + (channel.envelope - a) * release, a);
                linkedEnvelope = std::max (linkedEnvelope, channel.envelope);

                double value = r;
                if (blend.cleanActive || holdBefore > 0)
                {
                    const double c = cleanStep (channel);
                    if (blend.cleanActive)
                    {
                        const double rc = postStage (c, channel.cleanPost);
                        value = (r - rc) * blend.blend + rc;
                    }
                }
                values[(size_t) j] = value;
            }

            const double reduction = linkedEnvelope > threshold ? std::pow (10.0, -gainReductionDb (20.0 * std::log10 (linkedEnvelope)) / 20.0) : 1.0;
            const double total = reduction * trimAlignment.push (ramp.trimGain);

            for (int j = 0; j < channelCount; ++j)
                channelState[(size_t) j].output.write (index.output, (float) (total * values[(size_t) j]));

            if (k == 0)
                for (int j = 0; j < usable; ++j)
                    channels[j][i] = dotProduct (outputDecimator.data(),
                                                 channelState[(size_t) j].output.window (index.output, outputRingSize), outputRingSize);

            index.advanceFourX (outputRingSize);
        }

        index.advanceInput (phaseLength);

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
