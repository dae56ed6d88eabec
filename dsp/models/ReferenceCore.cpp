#include "ReferenceCore.h"

#include "../engine/SampleChecks.h"
#include "../oversampling/FirDesign.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

namespace
{
constexpr int cleanInterpolatorLength = 10;
constexpr int outputRingSize = 320;  // 4x samples
constexpr int decimatorTaps = 289;

// ln cosh v, without overflow for large |v|.
inline double logCosh (double v) noexcept
{
    const double a = std::abs (v);
    return a + std::log1p (std::exp (-2.0 * a)) - 0.6931471805599453;
}
} // namespace

void ReferenceCore::setSaturation (float x) noexcept
{
    if (! std::isfinite (x))
        x = 0.0f;

    x = std::clamp (x, 0.0f, 1.0f);

    // Values within 1e-7 of the 0.001 grid sit exactly on it, so automation in steps of 0.001
    // meets the measured rounding tables.
    const float onGrid = (float) (std::round ((double) x * 1000.0) / 1000.0);
    if (std::abs ((double) x - (double) onGrid) < 1.0e-7)
        x = onGrid;

    if (x == saturation)
        return;

    saturation = x;
    ramp.setTargets (model.driveMap (saturation), model.trimMap (saturation), prepared);

    for (int k = 0; k < 3; ++k)
    {
        tones[(size_t) k].target = model.toneMap (k, saturation);
        if (prepared)
            tones[(size_t) k].startRamp (ramp.length);
    }
}

void ReferenceCore::setRaw (bool raw) noexcept
{
    blend.setRaw (raw, prepared);
}

void ReferenceCore::prepare (double hostRate, int /*maximumBlockSize*/, int numChannels)
{
    prepared = false;
    const double rate = sanitiseHostRate (hostRate);
    f4 = 4.0 * rate;
    channelCount = std::clamp (numChannels, 1, 2);

    std::array<bool, 6> usable {};
    for (size_t i = 0; i < usable.size(); ++i)
        usable[i] = model.rates[i].tapCount > 0 && model.rates[i].declaredLatency == declaredKernelLatency
                    && model.rates[i].baseKernel != nullptr && model.rates[i].sensitivityKernels != nullptr;

    entryIndex = nearestReferenceEntry (rate, usable);

    if (entryIndex < 0 || model.decimator == nullptr)
        return;

    const auto& entry = model.rates[(size_t) entryIndex];
    const int taps = entry.tapCount;
    phaseLength = framePhaseLength (taps);
    const size_t rowSize = (size_t) (4 * phaseLength);

    baseRows = splitPolyphase (entry.baseKernel, taps, 4, phaseLength);
    sensitivityRows.assign (3 * rowSize, 0.0);
    for (size_t k = 0; k < 3; ++k)
    {
        const auto rows = splitPolyphase (entry.sensitivityKernels + k * (size_t) taps, taps, 4, phaseLength);
        std::copy (rows.begin(), rows.end(), sensitivityRows.begin() + (std::ptrdiff_t) (k * rowSize));
    }
    kernel.assign (rowSize, 0.0f);

    for (size_t k = 0; k < 3; ++k)
        cascade[k] = entry.fixedSections[k];

    outputDecimator.assign ((size_t) outputRingSize, 0.0f);
    for (int i = 0; i < decimatorTaps; ++i)
        outputDecimator[(size_t) (outputRingSize - 1 - i)] = (float) model.decimator[i];

    cleanInterpolator = cleanPathInterpolatorRows();
    cleanDecimator = cleanPathDecimator (56, true);

    for (auto& channel : channelState)
    {
        channel.input.allocate (phaseLength);
        channel.preDrive.allocate (FrameIndices::delayRingSize);
        channel.driven.allocate (FrameIndices::delayRingSize);
        channel.clean.allocate (FrameIndices::cleanRingSize);
        channel.output.allocate (outputRingSize);
    }

    postLowpass = referencePostLowpass();
    dcBlocker = referenceDcBlocker (f4);

    ramp.prepare (f4);
    blend.prepare (f4);

    prepared = true;
    reset();
}

void ReferenceCore::reset() noexcept
{
    for (auto& channel : channelState)
    {
        channel.input.clear();
        channel.preDrive.clear();
        channel.driven.clear();
        channel.clean.clear();
        channel.output.clear();
        channel.cascadeState.fill (0.0);
        channel.postState.fill (0.0);
        channel.dcState.fill (0.0);
        channel.previousClean = channel.previousAntiderivative = 0.0;
    }

    index = {};
    blend.reset();

    ramp.jumpTo (model.driveMap (saturation), model.trimMap (saturation));
    for (int k = 0; k < 3; ++k)
        tones[(size_t) k].jumpTo (model.toneMap (k, saturation));

    if (prepared)
        applyToneGains ({ tones[0].target, tones[1].target, tones[2].target });

    trimAlignment.fill (ramp.trimGain);
}

void ReferenceCore::applyToneGains (const std::array<double, 3>& gains) noexcept
{
    for (size_t k = 0; k < 3; ++k)
    {
        tones[k].current = gains[k];
        const auto& tone = model.tones[k];
        cascade[3 + k] = matchedPeakingSection (tone.frequency, tone.quality, gains[k], f4);
    }

    // The measured kernel moves with the tone gains: K0 + g1 B1 + g2 B2 + g3 B3.
    const size_t size = kernel.size();
    const double* b1 = sensitivityRows.data();
    const double* b2 = b1 + size;
    const double* b3 = b2 + size;
    const double* k0 = baseRows.data();

    for (size_t i = 0; i < size; ++i)
        kernel[i] = (float) (b1[i] * gains[0] + k0[i] + b2[i] * gains[1] + b3[i] * gains[2]);
}

double ReferenceCore::cleanStep (Channel& channel) noexcept
{
    const double* recent = channel.driven.window (index.fourX, cleanInterpolatorLength);
    double decimated = 0.0;

    for (int phase = 0; phase < 4; ++phase)
    {
        const double v = dotProductDouble (cleanInterpolator.data() + phase * cleanInterpolatorLength, recent, cleanInterpolatorLength);
        const double antiderivative = logCosh (v);
        const double delta = v - channel.previousClean;

        // First-order antiderivative anti-aliasing: the mean of tanh between consecutive inputs.
        const double y = std::abs (delta) <= 1.0e-5 ? std::tanh (v - delta / 2.0)
                                                     : (antiderivative - channel.previousAntiderivative) / delta;
        channel.previousClean = v;
        channel.previousAntiderivative = antiderivative;

        channel.clean.write (index.sixteenX + phase, y);

        if (phase == 0)
            decimated = dotProductDouble (cleanDecimator.data(), channel.clean.window (index.sixteenX, (int) cleanDecimator.size()),
                                          (int) cleanDecimator.size());
    }

    return decimated;
}

void ReferenceCore::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int usable = std::min (numChannels, channelCount);

    if (! prepared || usable <= 0 || numSamples <= 0)
        return;

    const double dry = model.dryCoefficient;
    const auto polynomial = model.postPolynomial;

    for (int i = 0; i < numSamples; ++i)
    {
        // The tone sections and kernel move once per host sample, four 4x steps ahead.
        if (ramp.remaining > 0)
        {
            if (ramp.remaining <= 4)
                applyToneGains ({ tones[0].target, tones[1].target, tones[2].target });
            else
                applyToneGains ({ tones[0].current + 4.0 * tones[0].step, tones[1].current + 4.0 * tones[1].step,
                                  tones[2].current + 4.0 * tones[2].step });
        }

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
            const double alignedTrim = trimAlignment.push (ramp.trimGain);
            const float* row = kernel.data() + k * phaseLength;

            for (int j = 0; j < channelCount; ++j)
            {
                auto& channel = channelState[(size_t) j];

                double y = dotProduct (row, channel.input.window (index.input, phaseLength), phaseLength);
                for (size_t section = 0; section < cascade.size(); ++section)
                    y = cascade[section].process (y, channel.cascadeState.data() + 2 * section);

                channel.preDrive.write (index.fourX, y);
                channel.driven.write (index.fourX, y * ramp.driveGain);

                const double delayedDry = channel.preDrive.earlier (index.fourX, FrameIndices::alignmentDelay);
                double shaped = blend.blend > 0.0 ? std::tanh (channel.driven.earlier (index.fourX, FrameIndices::alignmentDelay)) : 0.0;

                if (blend.cleanActive || holdBefore > 0)
                {
                    const double clean = cleanStep (channel);
                    if (blend.cleanActive)
                        shaped = (shaped - clean) * blend.blend + clean;
                }

                const double p = postLowpass.process (shaped, channel.postState.data());
                const double q = polynomial (p);
                const double e = dcBlocker.process (q, channel.dcState.data());

                channel.output.write (index.output, (float) ((e + shaped) * alignedTrim + delayedDry * dry));
            }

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
            for (size_t section = 0; section < cascade.size(); ++section)
                flushSectionState (channel.cascadeState.data() + 2 * section);
            flushSectionState (channel.postState.data());
            flushSectionState (channel.dcState.data());
        }
    }
}

} // namespace nimbrel
