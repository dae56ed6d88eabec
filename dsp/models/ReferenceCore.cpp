#include "ReferenceCore.h"

#include "../oversampling/FirDesign.h"
#include "../oversampling/TargetClones.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

namespace
{
constexpr int outputRingSize = 320;  // 4x samples
constexpr int decimatorTaps = 289;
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
    const bool prepared = frame.isPrepared();
    frame.ramp.setTargets (model.driveMap (saturation), model.trimMap (saturation), prepared);

    for (int k = 0; k < 3; ++k)
    {
        tones[(size_t) k].target = model.toneMap (k, saturation);
        if (prepared)
            tones[(size_t) k].startRamp (frame.ramp.length);
    }
}

void ReferenceCore::prepare (double hostRate, int /*maximumBlockSize*/, int numChannels)
{
    MeasuredFrame::Layout layout;
    for (size_t i = 0; i < layout.entryTaps.size(); ++i)
    {
        const auto& entry = model.rates[i];
        const bool usable = entry.declaredLatency == declaredKernelLatency && entry.baseKernel != nullptr && entry.sensitivityKernels != nullptr;
        layout.entryTaps[i] = usable ? entry.tapCount : 0;
    }
    layout.outputDecimator = model.decimator;
    layout.outputDecimatorTaps = decimatorTaps;
    layout.outputRingSize = outputRingSize;
    layout.cleanDecimatorTaps = 56;
    layout.sharpenCleanDecimator = true;

    entryIndex = frame.prepare (hostRate, numChannels, layout);
    if (entryIndex < 0)
        return;

    const auto& entry = model.rates[(size_t) entryIndex];
    const int taps = entry.tapCount;
    const int phaseLength = frame.getPhaseLength();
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

    for (auto& channel : channelState)
        channel.preDrive.allocate (FrameIndices::delayRingSize);

    reset();
}

void ReferenceCore::reset() noexcept
{
    for (auto& channel : channelState)
    {
        channel.preDrive.clear();
        channel.cascadeState.fill (0.0);
        channel.postState.fill (0.0);
        channel.dcState.fill (0.0);
        channel.previousClean = channel.previousAntiderivative = 0.0;
    }

    frame.reset (model.driveMap (saturation), model.trimMap (saturation));
    for (int k = 0; k < 3; ++k)
        tones[(size_t) k].jumpTo (model.toneMap (k, saturation));

    if (frame.isPrepared())
        applyToneGains ({ tones[0].target, tones[1].target, tones[2].target });
}

void ReferenceCore::applyToneGains (const std::array<double, 3>& gains) noexcept
{
    for (size_t k = 0; k < 3; ++k)
    {
        tones[k].current = gains[k];
        const auto& tone = model.tones[k];
        cascade[3 + k] = matchedPeakingSection (tone.frequency, tone.quality, gains[k], frame.getFourTimesRate());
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

std::array<double, 2> ReferenceCore::cleanStep() noexcept
{
    const int channelCount = frame.getChannelCount();
    std::array<double, 8> v {};
    for (int j = 0; j < channelCount; ++j)
    {
        const auto phases = frame.interpolateClean (j);
        std::copy (phases.begin(), phases.end(), v.begin() + 4 * j);
    }

    const auto antiderivatives = logCoshOfEight (v);
    std::array<double, 2> decimated {};

    for (int j = 0; j < channelCount; ++j)
    {
        auto& channel = channelState[(size_t) j];
        std::array<double, 4> shaped {};

        for (size_t phase = 0; phase < 4; ++phase)
        {
            // First-order antiderivative anti-aliasing: the mean of tanh between consecutive inputs.
            const double value = v[4 * (size_t) j + phase];
            const double antiderivative = antiderivatives[4 * (size_t) j + phase];
            const double delta = value - channel.previousClean;
            shaped[phase] = std::abs (delta) <= 1.0e-5 ? std::tanh (value - delta / 2.0)
                                                        : (antiderivative - channel.previousAntiderivative) / delta;
            channel.previousClean = value;
            channel.previousAntiderivative = antiderivative;
        }

        decimated[(size_t) j] = frame.decimateClean (j, shaped);
    }

    return decimated;
}

NIMBREL_TARGET_CLONES
void ReferenceCore::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int channelCount = frame.getChannelCount();
    const int usable = std::min (numChannels, channelCount);

    if (! frame.isPrepared() || usable <= 0 || numSamples <= 0)
        return;

    const double dry = model.dryCoefficient;
    const auto polynomial = model.postPolynomial;
    const int phaseLength = frame.getPhaseLength();
    auto& ramp = frame.ramp;
    const auto& blend = frame.blend;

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

        frame.writeInput (channels, usable, i);

        for (int k = 0; k < 4; ++k)
        {
            const auto control = frame.advanceControls();
            const float* row = kernel.data() + k * phaseLength;
            const int fourX = frame.fourTimesIndex();

            std::array<double, 2> delayedDry {}, delayedDriven {};

            for (int j = 0; j < channelCount; ++j)
            {
                auto& channel = channelState[(size_t) j];

                double y = dotProduct (row, frame.inputWindow (j), phaseLength);
                for (size_t section = 0; section < cascade.size(); ++section)
                    y = cascade[section].process (y, channel.cascadeState.data() + 2 * section);

                channel.preDrive.write (fourX, y);
                delayedDry[(size_t) j] = channel.preDrive.earlier (fourX, FrameIndices::alignmentDelay);
                delayedDriven[(size_t) j] = frame.pushDriven (j, y * ramp.driveGain);
            }

            // The Clean path runs while it is heard or warming up for the hand-over.
            std::array<double, 2> clean {};
            if (blend.cleanActive || control.holdBefore > 0)
                clean = cleanStep();

            for (int j = 0; j < channelCount; ++j)
            {
                auto& channel = channelState[(size_t) j];
                double shaped = blend.blend > 0.0 ? std::tanh (delayedDriven[(size_t) j]) : 0.0;

                if (blend.cleanActive)
                    shaped = (shaped - clean[(size_t) j]) * blend.blend + clean[(size_t) j];

                const double p = frame.postLowpass.process (shaped, channel.postState.data());
                const double e = frame.dcBlocker.process (polynomial (p), channel.dcState.data());

                frame.pushOutput (j, (float) ((e + shaped) * control.alignedTrim + delayedDry[(size_t) j] * dry));
            }

            frame.endFourTimesStep (channels, usable, i, k);
        }

        frame.advanceInput();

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
