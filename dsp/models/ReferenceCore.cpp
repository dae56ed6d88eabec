/*
 * Runs audio through a saturator at four times the host rate, one chunk at a time. The front end
 * interpolates, filters and drives the input; the Clean and RAW shapers then work over whole runs
 * of driven samples; the back end crossfades their results, filters them and adds trim and dry
 * signal. This order matters, because each pass reads arrays filled by the ones before it, and the
 * delay histories move on only once the chunk is done. A saturation change on a prepared core
 * starts ramps, and the tone part of them is planned per chunk and applied per host sample.
 */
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
    // A NaN would pass through the clamp below, as its comparisons are all false. Infinity also
    // becomes 0 here, not 1.
    if (! std::isfinite (x))
        x = 0.0f;

    x = std::clamp (x, 0.0f, 1.0f);

    // Values within 1e-7 of the 0.001 grid sit exactly on it, so automation in steps of 0.001
    // meets the measured rounding tables.
    const float onGrid = (float) (std::round ((double) x * 1000.0) / 1000.0);
    if (std::abs ((double) x - (double) onGrid) < 1.0e-7)
        x = onGrid;

    // Compared after snapping, so two inputs that land on the same grid value do not restart the
    // ramps.
    if (x == saturation)
        return;

    saturation = x;
    const bool prepared = frame.isPrepared();
    frame.ramp.setTargets (model.driveMap (saturation), model.trimMap (saturation), prepared);

    for (int k = 0; k < 3; ++k)
    {
        // An unprepared core only stores the target, and the reset at the end of prepare jumps to
        // it. A prepared one ramps the tones over the same length as drive and trim, which
        // planToneRamp relies on when it counts by the shared ramp.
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
        // The reported latency is a constant, so an entry whose kernel declares another latency is
        // ruled out, as is one without its tables. Its tap count of 0 tells the frame to pass over
        // it.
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

    const auto base = splitPolyphase (entry.baseKernel, taps, 4, phaseLength);
    baseRows.assign (base.begin(), base.end());
    sensitivityRows.assign (3 * rowSize, 0.0f);
    // Block k starts at k * rowSize. applyToneGains finds the blocks by the size of the kernel, so
    // kernel and blocks must keep the same length.
    for (size_t k = 0; k < 3; ++k)
    {
        const auto rows = splitPolyphase (entry.sensitivityKernels + k * (size_t) taps, taps, 4, phaseLength);
        std::copy (rows.begin(), rows.end(), sensitivityRows.begin() + (std::ptrdiff_t) (k * rowSize));
    }
    kernel.assign (rowSize, 0.0f);

    constexpr double twoPi = 6.283185307179586476925286766559;
    // Radians per 4x sample: 1200 Hz at a 4x rate of 192 kHz gives about 0.0393.
    for (size_t k = 0; k < 3; ++k)
        toneW[k] = twoPi * model.tones[k].frequency / frame.getFourTimesRate();

    // Sections 0 to 2 stay fixed for the rate; applyToneGains writes sections 3 to 5.
    for (size_t k = 0; k < 3; ++k)
        cascade[k] = entry.fixedSections[k];

    // The history in front of the chunk lets the back end read alignmentDelay steps back from step
    // 0.
    for (auto& channel : channelState)
        channel.preDrive.allocate (MeasuredFrame::alignmentDelay, chunkSteps);

    // Comes last, because it builds the first kernel and tone sections from the tables above.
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
        // A matching pair, since log cosh 0 is 0. A mismatch would put a false jump into the first
        // quotient of the Clean path.
        channel.previousClean = channel.previousAntiderivative = 0.0;
    }

    frame.reset (model.driveMap (saturation), model.trimMap (saturation));
    for (int k = 0; k < 3; ++k)
        tones[(size_t) k].jumpTo (model.toneMap (k, saturation));

    // Without a successful prepare there are no kernel rows to combine.
    if (frame.isPrepared())
        applyToneGains ({ tones[0].target, tones[1].target, tones[2].target });
}

// Takes three sections already designed for these gains, or designs them itself when sections is
// null.
void ReferenceCore::applyToneGains (const std::array<double, 3>& gains, const DoubleBiquad* sections) noexcept
{
    for (size_t k = 0; k < 3; ++k)
    {
        // Kept up to date because planToneRamp starts the next chunk's plan from it.
        tones[k].current = gains[k];
        const auto& tone = model.tones[k];
        cascade[3 + k] = sections != nullptr ? sections[k] : matchedPeakingSection (tone.frequency, tone.quality, gains[k], frame.getFourTimesRate());
    }

    // The measured kernel moves with the tone gains: K0 + g1 B1 + g2 B2 + g3 B3.
    const size_t size = kernel.size();
    const float* b1 = sensitivityRows.data();
    combineKernel (baseRows.data(), b1, b1 + size, b1 + 2 * size, gains, kernel.data(), (int) size);
}

// Only plans: neither the ramp nor the current tone gains change here. The result is the number of
// leading host samples that need new gains. With 10 steps remaining and 16 host samples the count
// goes 10, 6, 2, so three are planned and the third takes the targets.
int ReferenceCore::planToneRamp (int hostSamples) noexcept
{
    // While the ramp runs, the tones move once per host sample, four 4x steps ahead, and reach
    // their targets with the last four steps.
    int remaining = frame.ramp.remaining;
    std::array<double, 3> current { tones[0].current, tones[1].current, tones[2].current };
    int count = 0;

    for (; count < hostSamples && remaining > 0; ++count)
    {
        for (size_t k = 0; k < 3; ++k)
        {
            // The final move takes the target itself, so neither rounding nor a last group shorter
            // than four steps can leave the gain beside it.
            current[k] = remaining <= 4 ? tones[k].target : current[k] + 4.0 * tones[k].step;
            const size_t slot = 3 * (size_t) count + k;
            plannedGains[slot] = current[k];
            plannedW[slot] = toneW[k];
            plannedQuality[slot] = model.tones[k].quality;
        }
        remaining = std::max (0, remaining - 4);
    }

    // All sections of the chunk in one pass (padded to whole groups of four with flat sections).
    const int sections = 3 * count;
    // Five host samples give 15 sections, padded to 16; four give 12 and need no padding. The plan
    // arrays must have room for the padded count.
    const int padded = (sections + 3) / 4 * 4;
    for (int slot = sections; slot < padded; ++slot)
    {
        plannedGains[(size_t) slot] = 0.0;
        plannedW[(size_t) slot] = toneW[0];
        plannedQuality[(size_t) slot] = 1.0;
    }

    seriesPeakingSections (plannedW.data(), plannedQuality.data(), plannedGains.data(), padded, plannedSections.data(), plannedOutside.data());

    // Slots flagged by the series pass are designed again one at a time. The slot number gives the
    // tone: slot 7 is tone 1 of host sample 2. Padding slots are not looked at.
    for (int slot = 0; slot < sections; ++slot)
        if (plannedOutside[(size_t) slot])
        {
            const auto& tone = model.tones[(size_t) (slot % 3)];
            plannedSections[(size_t) slot] = matchedPeakingSection (tone.frequency, tone.quality, plannedGains[(size_t) slot], frame.getFourTimesRate());
        }

    return count;
}

NIMBREL_TARGET_CLONES
void ReferenceCore::runFrontEnd (float* const* channels, int usableChannels, int start, int hostSamples) noexcept
{
    const int channelCount = frame.getChannelCount();
    const int phaseLength = frame.getPhaseLength();
    // Comes before the loop, because it reads the remaining ramp length that stepping the controls
    // uses up.
    const int toneSamples = planToneRamp (hostSamples);

    for (int h = 0; h < hostSamples; ++h)
    {
        // Once the plan runs out, the remaining host samples keep the last kernel and sections,
        // which are those of the targets.
        if (h < toneSamples)
        {
            const size_t slot = 3 * (size_t) h;
            applyToneGains ({ plannedGains[slot], plannedGains[slot + 1], plannedGains[slot + 2] }, plannedSections.data() + slot);
        }

        frame.writeInput (channels, usableChannels, start + h);

        // The four 4x steps of a host sample read the same input window, one kernel row each.
        std::array<std::array<float, 4>, 2> interpolated {};
        for (int j = 0; j < channelCount; ++j)
            interpolated[(size_t) j] = fourRowDotProducts (kernel.data(), frame.inputWindow (j), phaseLength);

        for (int k = 0; k < 4; ++k)
        {
            const int n = 4 * h + k;
            // Stepped once per 4x step, outside the channel loop, so both channels share one gain
            // and the ramp does not run at double speed.
            const double driveGain = frame.advanceControls (n).driveGain;

            for (int j = 0; j < channelCount; ++j)
            {
                auto& channel = channelState[(size_t) j];
                double y = interpolated[(size_t) j][(size_t) k];
                // Each section owns two neighbouring state values: section 4 uses slots 8 and 9.
                for (size_t section = 0; section < cascade.size(); ++section)
                    y = cascade[section].process (y, channel.cascadeState.data() + 2 * section);

                // Stored before the drive gain, because the dry path needs the undriven signal
                // later.
                channel.preDrive.chunk()[n] = y;
                frame.driven (j)[n] = y * driveGain;
            }
        }

        frame.advanceInput();

        for (int j = 0; j < channelCount; ++j)
            for (size_t section = 0; section < cascade.size(); ++section)
                flushSectionState (channelState[(size_t) j].cascadeState.data() + 2 * section);
    }
}

// Shapes steps first to first + count - 1 at 16x. The quotient needs the sample before each one,
// so slot 0 of both arrays carries the end of the previous run and new values start at slot 1.
// With count 8, the 32 new values fill slots 1 to 32, and slot 32 is carried to the next run.
void ReferenceCore::runCleanPath (int j, int first, int count) noexcept
{
    auto& channel = channelState[(size_t) j];
    const int values = 4 * count;

    cleanInputs[0] = channel.previousClean;
    antiderivatives[0] = channel.previousAntiderivative;
    frame.interpolateClean (j, first, count, cleanInputs.data() + 1);
    logCoshRun (cleanInputs.data() + 1, antiderivatives.data() + 1, values);
    antiderivativeTanhRun (cleanInputs.data(), antiderivatives.data(), cleanShaped.data(), values);
    channel.previousClean = cleanInputs[(size_t) values];
    channel.previousAntiderivative = antiderivatives[(size_t) values];

    frame.decimateClean (j, first, count, cleanShaped.data(), channel.clean.data() + first);
}

NIMBREL_TARGET_CLONES
void ReferenceCore::runBackEnd (int steps) noexcept
{
    const int channelCount = frame.getChannelCount();
    const double dry = model.dryCoefficient;
    const auto polynomial = model.postPolynomial;

    for (int n = 0; n < steps; ++n)
    {
        const auto& control = frame.controls (n);

        for (int j = 0; j < channelCount; ++j)
        {
            auto& channel = channelState[(size_t) j];
            // rawShaped is filled only in chunks where some step has a blend above 0, so it must
            // not be read otherwise.
            double shaped = control.blend > 0.0 ? channel.rawShaped[(size_t) n] : 0.0;

            // A blend of 1 gives RAW and 0 gives Clean: RAW 0.8 and Clean 0.4 at a blend of 0.25
            // give 0.5. Where Clean is not heard its array may hold old values, so it is left out
            // altogether.
            if (control.cleanHeard)
                shaped = (shaped - channel.clean[(size_t) n]) * control.blend + channel.clean[(size_t) n];

            const double p = frame.postLowpass.process (shaped, channel.postState.data());
            // The DC blocker sits behind the polynomial, so it also takes out an offset the
            // polynomial adds.
            const double e = frame.dcBlocker.process (polynomial (p), channel.dcState.data());
            // At the start of a chunk this index is negative and reads the history kept from the
            // chunk before.
            const double delayedDry = channel.preDrive.chunk()[n - MeasuredFrame::alignmentDelay];

            // The trim acts on the shaped signal and its filtered copy, but not on the dry part.
            frame.output (j)[n] = (float) ((e + shaped) * control.alignedTrim + delayedDry * dry);
        }

        // True on the last step of each host sample, n = 3, 7, 11 and so on.
        if (n % 4 == 3)
            for (int j = 0; j < channelCount; ++j)
            {
                flushSectionState (channelState[(size_t) j].postState.data());
                flushSectionState (channelState[(size_t) j].dcState.data());
            }
    }
}

void ReferenceCore::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int channelCount = frame.getChannelCount();
    // Input and output touch only these channels, while the passes below run over all prepared
    // ones, so a channel that is not supplied keeps running on zeros.
    const int usable = std::min (numChannels, channelCount);

    if (! frame.isPrepared() || usable <= 0 || numSamples <= 0)
        return;

    for (int start = 0; start < numSamples; start += MeasuredFrame::chunkHostSamples)
    {
        const int hostSamples = std::min (MeasuredFrame::chunkHostSamples, numSamples - start);
        const int steps = 4 * hostSamples;

        runFrontEnd (channels, usable, start, hostSamples);

        frame.forEachCleanRun (steps, [this, channelCount] (int first, int count) {
            for (int j = 0; j < channelCount; ++j)
                runCleanPath (j, first, count);
        });

        // The RAW tangent, on the driven signal of 12 steps ago, wherever the crossfade hears it.
        bool rawHeard = false;
        for (int n = 0; n < steps; ++n)
            rawHeard = rawHeard || frame.controls (n).blend > 0.0;

        if (rawHeard)
            for (int j = 0; j < channelCount; ++j)
            {
                auto& shaped = channelState[(size_t) j].rawShaped;
                const double* driven = frame.driven (j) - MeasuredFrame::alignmentDelay;
                std::copy (driven, driven + steps, shaped.begin());
                // steps is a multiple of four, as this call needs, because it leaves a shorter
                // remainder unshaped. The ceiling of 1 matches the Clean path's curve.
                scaledTanhInPlace (shaped.data(), steps, 1.0);
            }

        runBackEnd (steps);

        // The histories move only after the back end, which still reads them relative to this
        // chunk.
        for (int j = 0; j < channelCount; ++j)
            channelState[(size_t) j].preDrive.endChunk (steps);
        frame.endChunk (channels, usable, start, hostSamples);
    }
}

} // namespace nimbrel
