#include "ReferenceCore.h"

#include "../../oversampling/FirDesign.h"
#include "../../core/SampleChecks.h"
#include "../../core/TargetClones.h"
#include "../../filters/PipelinedCascade.h"
#include "../../core/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nimbrel
{

namespace
{
constexpr int outputRingSize = 320;  // 4x samples
constexpr int decimatorTaps = 289;
/** The six-section cascade over a chunk for a fixed number of channels, both channels' chains
    interleaved and their states held in registers throughout. The first three sections are
    fixed; the tone sections of host sample h are tones (h). States decayed to nothing are cleared
    at the end of the chunk. */
template <int Channels, typename ChannelState, typename ToneSections>
__attribute__ ((always_inline)) inline void runCascadeOf (std::array<ChannelState, 2>& channels, const std::array<DoubleBiquad, 6>& cascade,
                                                          ToneSections&& tones, MeasuredFrame& frame, const float* const* inputs,
                                                          int hostSamples) noexcept
{
    std::array<std::array<double, 12>, Channels> states;
    for (int j = 0; j < Channels; ++j)
        states[(size_t) j] = channels[(size_t) j].cascadeState;

    for (int h = 0; h < hostSamples; ++h)
    {
        const auto toneSections = tones (h);
        const std::array<DoubleBiquad, 6> sections { cascade[0], cascade[1], cascade[2], toneSections[0], toneSections[1], toneSections[2] };

        for (int n = 4 * h; n < 4 * h + 4; ++n)
        {
            const double driveGain = frame.controls (n).driveGain;

#pragma GCC unroll 2
            for (int j = 0; j < Channels; ++j)
            {
                double y = inputs[j][n];
#pragma GCC unroll 6
                for (size_t section = 0; section < 6; ++section)
                    y = sections[section].process (y, states[(size_t) j].data() + 2 * section);

                channels[(size_t) j].preDrive.chunk()[n] = y;
                frame.driven (j)[n] = y * driveGain;
            }
        }
    }

    for (int j = 0; j < Channels; ++j)
    {
        for (size_t section = 0; section < 6; ++section)
            flushSectionState (states[(size_t) j].data() + 2 * section);
        channels[(size_t) j].cascadeState = states[(size_t) j];
    }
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
    chunkPlansSize = 0;
    const bool prepared = frame.isPrepared();
    frame.ramp.setTargets (model.driveMap (saturation), model.trimMap (saturation), prepared);

    for (int k = 0; k < 3; ++k)
    {
        tones[(size_t) k].target = model.toneMap (k, saturation);
        if (prepared)
            tones[(size_t) k].startRamp (frame.ramp.length);
    }
}

// Picks the rate entry, lays its kernels out as polyphase rows, caches the tone constants and
// allocates the buffers, so that process can work on storage already sized. The tone sections and
// the current kernel are only filled in by the closing reset.
void ReferenceCore::prepare (double hostRate, int /*maximumBlockSize*/, int numChannels)
{
    MeasuredFrame::Layout layout;
    for (size_t i = 0; i < layout.entryTaps.size(); ++i)
    {
        // An entry counts only if its kernel has the latency this core is built around and both
        // kernel tables exist; otherwise it is offered to the frame with zero taps.
        const auto& entry = model.rates[i];
        const bool usable = entry.declaredLatency == declaredKernelLatency && entry.baseKernel != nullptr && entry.sensitivityKernels != nullptr;
        layout.entryTaps[i] = usable ? entry.tapCount : 0;
    }
    layout.outputDecimator = model.decimator;
    layout.outputDecimatorTaps = decimatorTaps;
    layout.outputRingSize = outputRingSize;
    constexpr int cleanDecimatorTaps = 56;
    static_assert (MeasuredFrame::cleanDecimatorFits (cleanDecimatorTaps, true) && decimatorTaps <= outputRingSize);
    layout.cleanDecimatorTaps = cleanDecimatorTaps;
    layout.sharpenCleanDecimator = true;

    // A negative index means no entry was chosen. The return then leaves the rows, constants and
    // filter states below as they were.
    entryIndex = frame.prepare (hostRate, numChannels, layout);
    if (entryIndex < 0)
        return;

    const auto& entry = model.rates[(size_t) entryIndex];
    const int taps = entry.tapCount;
    const int phaseLength = frame.getPhaseLength();
    // Four rows of one phase length each. With a phase length of 50 a kernel takes 200 floats, and
    // the third sensitivity kernel starts at 400 in sensitivityRows.
    const size_t rowSize = (size_t) (4 * phaseLength);

    const auto base = splitPolyphase (entry.baseKernel, taps, 4, phaseLength);
    baseRows.assign (base.begin(), base.end());
    sensitivityRows.assign (3 * rowSize, 0.0f);
    for (size_t k = 0; k < 3; ++k)
    {
        // In the source table the three sensitivity kernels are spaced by the tap count, but in
        // sensitivityRows by rowSize, which is the spacing the kernel-moving code assumes.
        const auto rows = splitPolyphase (entry.sensitivityKernels + k * (size_t) taps, taps, 4, phaseLength);
        std::copy (rows.begin(), rows.end(), sensitivityRows.begin() + (std::ptrdiff_t) (k * rowSize));
    }
    // The size of kernel doubles as the stride between the sensitivity kernels in moveKernel,
    // moveKernelAndApply and runFrontEnd, so it must stay equal to rowSize.
    kernel.assign (rowSize, 0.0f);
    kernelLineStart.assign (rowSize, 0.0f);
    kernelLineSlope.assign (rowSize, 0.0f);

    constexpr double twoPi = 6.283185307179586476925286766559;
    for (size_t k = 0; k < 3; ++k)
    {
        // Radians per 4x sample, the form the batch design in planToneRamp takes: 12 kHz at a 4x
        // rate of 192 kHz would give about 0.393.
        toneW[k] = twoPi * model.tones[k].frequency / frame.getFourTimesRate();
        toneInverseQuality[k] = 1.0 / model.tones[k].quality;
    }

    // Slots 0 to 2 depend on the chosen rate entry and stay fixed until the next prepare; slots 3
    // to 5 belong to the tones.
    for (size_t k = 0; k < 3; ++k)
        cascade[k] = entry.fixedSections[k];

    // The history of alignmentDelay steps lets the back end read that far before the start of a
    // chunk, with negative indices.
    for (auto& channel : channelState)
        channel.preDrive.allocate (MeasuredFrame::alignmentDelay, chunkSteps);

    // Must stay last: it computes the tone sections and the kernel from the rows and constants set
    // up above.
    reset();
}

void ReferenceCore::reset() noexcept
{
    chunkPlansSize = 0;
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

bool ReferenceCore::isSilent() const noexcept
{
    if (! frame.isSilent())
        return false;

    // Only channels in use are checked, and of the pre-drive line only its history, since the
    // chunk part is rewritten before it is read. The Clean memory counts only while the Clean path
    // runs.
    for (int j = 0; j < frame.getChannelCount(); ++j)
    {
        const auto& channel = channelState[(size_t) j];
        if (! allBitsZero (channel.preDrive.data.data(), (size_t) channel.preDrive.history)
            || ! allBitsZero (channel.cascadeState.data(), channel.cascadeState.size()) || ! allBitsZero (channel.postState.data(), 2)
            || ! allBitsZero (channel.dcState.data(), 2)
            || (frame.cleanPathRuns() && (! allBitsZero (&channel.previousClean, 1) || ! allBitsZero (&channel.previousAntiderivative, 1))))
            return false;
    }

    return true;
}

// Designs each section on its own and rebuilds the kernel in one jump. During a ramp, planToneRamp
// and runFrontEnd do the same work per host sample.
void ReferenceCore::applyToneGains (const std::array<double, 3>& gains) noexcept
{
    for (size_t k = 0; k < 3; ++k)
    {
        const auto& tone = model.tones[k];
        cascade[3 + k] = matchedPeakingSection (tone.frequency, tone.quality, gains[k], frame.getFourTimesRate());
    }
    moveKernel (gains);
}

void ReferenceCore::moveKernel (const std::array<double, 3>& gains) noexcept
{
    // The recorded gains must match the kernel, because planToneRamp continues the next chunk from
    // them.
    for (size_t k = 0; k < 3; ++k)
        tones[k].current = gains[k];

    // The measured kernel moves with the tone gains: K0 + g1 B1 + g2 B2 + g3 B3.
    const size_t size = kernel.size();
    const float* b1 = sensitivityRows.data();
    combineKernel (baseRows.data(), b1, b1 + size, b1 + 2 * size, gains, kernel.data(), (int) size);
}

void ReferenceCore::moveKernelAndApply (const std::array<double, 3>& gains, int h, float* firstOut, float* secondOut) noexcept
{
    for (size_t k = 0; k < 3; ++k)
        tones[k].current = gains[k];

    // Each moved value feeds the dot products as it is made instead of being read back.
    const size_t size = kernel.size();
    const float* b1 = sensitivityRows.data();
    movedKernelDotProductsOfTwo (baseRows.data(), b1, b1 + size, b1 + 2 * size, gains, kernel.data(), frame.inputWindow (0, h),
                                 frame.inputWindow (1, h), frame.getPhaseLength(), firstOut, secondOut);
}

int ReferenceCore::fillSeriesInputs (double* gains, double* w, double* inverseQuality, int sections) const noexcept
{
    // Slot n holds tone n % 3; padded to whole groups of four with flat sections.
    const int padded = (sections + 3) / 4 * 4;
    for (int slot = 0; slot < sections; ++slot)
    {
        w[slot] = toneW[(size_t) (slot % 3)];
        inverseQuality[slot] = toneInverseQuality[(size_t) (slot % 3)];
    }
    for (int slot = sections; slot < padded; ++slot)
    {
        gains[slot] = 0.0;
        w[slot] = toneW[0];
        inverseQuality[slot] = 1.0;
    }
    return padded;
}

int ReferenceCore::planToneRamp (int hostSamples, int hostSamplesLeft) noexcept
{
    // While the ramp runs, the tones move once per host sample, four 4x steps ahead, and reach
    // their targets with the last four steps: the chunk's host samples on the ramp, and those of
    // them that take full steps (all but a last one that lands on the targets).
    const int remaining = frame.ramp.remaining;
    const int count = remaining > 0 ? std::min (hostSamples, (remaining + 3) / 4) : 0;
    toneLineSamples = remaining > 4 ? std::min (count, (remaining - 1) / 4) : 0;

    // In stereo, a chunk of a ramp takes what the batch planned for it: its place on the batch's
    // kernel line and, where all its host samples take full steps, its quadratics. (The batch is
    // planned again where it has nothing for this chunk: at its first, or a new ramp's.)
    plannedChunk = nullptr;
    chunkTakesQuadratics = false;
    if (frame.getChannelCount() == 2 && count > 0)
    {
        const auto planFor = [&] (int index) {
            const auto& planned = chunkPlans[(size_t) index];
            return index < chunkPlansSize && planned.remaining == frame.ramp.remaining && planned.hostSamples == hostSamples;
        };
        if (! planFor (nextChunkPlan))
            planRampChunks (hostSamplesLeft);
        if (planFor (nextChunkPlan))
            plannedChunk = &chunkPlans[(size_t) nextChunkPlan];
        ++nextChunkPlan;
        if (plannedChunk != nullptr && plannedChunk->quadratic && count == hostSamples && toneLineSamples == count)
        {
            // The kernel comes from the line and the sections from the quadratics: of the gains,
            // only those the chunk ends on are needed.
            chunkTakesQuadratics = true;
            for (size_t k = 0; k < 3; ++k)
                lineEndGains[k] = tones[k].current + (double) count * (4.0 * tones[k].step);
            return count;
        }
    }

    std::array<double, 3> current { tones[0].current, tones[1].current, tones[2].current };
    for (int h = 0; h < count; ++h)
        for (size_t k = 0; k < 3; ++k)
        {
            current[k] = h >= toneLineSamples ? tones[k].target : current[k] + 4.0 * tones[k].step;
            plannedGains[3 * (size_t) h + k] = current[k];
        }
    if (toneLineSamples > 0)
        for (size_t k = 0; k < 3; ++k)
            lineEndGains[k] = plannedGains[3 * (size_t) (toneLineSamples - 1) + k];

    // All sections of the chunk in one pass.
    const int sections = 3 * count;
    const int padded = fillSeriesInputs (plannedGains.data(), plannedW.data(), plannedInverseQuality.data(), sections);
    seriesPeakingSections (plannedW.data(), plannedInverseQuality.data(), plannedGains.data(), padded, plannedSections(), plannedOutside.data());

    for (int slot = 0; slot < sections; ++slot)
        if (plannedOutside[(size_t) slot])
        {
            const auto& tone = model.tones[(size_t) (slot % 3)];
            plannedSections().set (slot, matchedPeakingSection (tone.frequency, tone.quality, plannedGains[(size_t) slot], frame.getFourTimesRate()));
        }

    return count;
}

void ReferenceCore::planRampChunks (int hostSamplesLeft) noexcept
{
    // The chunks of the block ahead, as processInChunks will cut them, while nothing sets new
    // targets. Their gains lie on one line until the ramp's last host sample, and so do their
    // kernels: K0 + sum of g B, each g moving by 4 steps per host sample. The line's start and
    // slope are made once for the batch.
    //
    // The chunks whose host samples all take full steps of the ramp come first. Over them the
    // tones' gains move by a fraction of a dB, over which a section's coefficients are
    // polynomials of low degree to far below the differential bounds: the exact sections of the
    // first, a middle and the last of their host samples, and the quadratics through them,
    // stand for all the others.
    constexpr int chunkHost = MeasuredFrame::chunkHostSamples;
    const int remaining = frame.ramp.remaining;
    const double step[3] = { 4.0 * tones[0].step, 4.0 * tones[1].step, 4.0 * tones[2].step };
    const double current[3] = { tones[0].current, tones[1].current, tones[2].current };
    chunkPlansSize = 0;
    nextChunkPlan = 0;
    int spanChunks = 0, spanHostSamples = 0;

    for (int i = 0; i < maxChunkPlans && chunkHost * i < hostSamplesLeft; ++i)
    {
        auto& planned = chunkPlans[(size_t) i];
        const int hostSamples = std::min (chunkHost, hostSamplesLeft - chunkHost * i);
        planned.remaining = remaining - 4 * chunkHost * i;
        planned.hostSamples = hostSamples;
        planned.lineOffset = chunkHost * i;
        planned.quadratic = planned.remaining - 4 * (hostSamples - 1) > 4;
        chunkPlansSize = i + 1;
        if (planned.quadratic)
        {
            spanChunks = i + 1;
            spanHostSamples = planned.lineOffset + hostSamples;
        }
    }

    const size_t size = kernel.size();
    const float* b1 = sensitivityRows.data();
    combineKernel (baseRows.data(), b1, b1 + size, b1 + 2 * size, { current[0] + step[0], current[1] + step[1], current[2] + step[2] },
                   kernelLineStart.data(), (int) size);
    combineSensitivities (b1, b1 + size, b1 + 2 * size, { step[0], step[1], step[2] }, kernelLineSlope.data(), (int) size);

    // Three distinct nodes need three host samples; rates whose sections leave the series' range
    // take the exact path host sample by host sample.
    const int e = spanHostSamples - 1, m = e / 2;
    bool fitted = e >= 2;
    if (fitted)
    {
        const int nodes[3] = { 0, m, e };
        for (size_t n = 0; n < 3; ++n)
            for (size_t k = 0; k < 3; ++k)
                nodeGains[3 * n + k] = current[k] + (double) (nodes[n] + 1) * step[k];

        const SectionArrays sections { nodeCoefficients[0], nodeCoefficients[1], nodeCoefficients[2], nodeCoefficients[3],
                                       nodeCoefficients[4] };
        const int padded = fillSeriesInputs (nodeGains.data(), nodeW.data(), nodeInverseQuality.data(), 9);
        seriesPeakingSections (nodeW.data(), nodeInverseQuality.data(), nodeGains.data(), padded, sections, nodeOutside.data());
        for (int slot = 0; slot < 9; ++slot)
            fitted = fitted && ! nodeOutside[(size_t) slot];

        if (fitted)
        {
            DoubleBiquad at[3][3];
            for (int n = 0; n < 3; ++n)
                for (int k = 0; k < 3; ++k)
                    at[n][k] = sections.at (3 * n + k);
            rampQuadratics = ToneQuadratics::through (at[0], at[1], at[2], m, e);
        }
    }

    for (int i = 0; i < spanChunks; ++i)
        chunkPlans[(size_t) i].quadratic = fitted;
}

NIMBREL_TARGET_CLONES
void ReferenceCore::runFrontEnd (float* const* channels, int usableChannels, int start, int hostSamples, int hostSamplesLeft) noexcept
{
    const int channelCount = frame.getChannelCount();
    const int phaseLength = frame.getPhaseLength();
    const int toneSamples = planToneRamp (hostSamples, hostSamplesLeft);

    // In stereo, the host samples in which the tones take full steps of their ramp take their
    // kernels from the batch's line. Only the last of them is kept as the current kernel: any
    // later host sample moves it again, or is the ramp's last and is moved onto the targets afresh.
    const int lineSamples = plannedChunk != nullptr ? toneLineSamples : 0;
    const int lineOffset = plannedChunk != nullptr ? plannedChunk->lineOffset : 0;

    // The kernel: the four 4x steps of a host sample read the same input window, one row each.
    frame.writeInputs (channels, usableChannels, start, hostSamples);
    for (int h = 0; h < hostSamples; ++h)
    {
        // While the tones ramp, the kernel moves with every host sample; in stereo it is moved
        // and used in one pass.
        const bool moving = h < toneSamples;
        const size_t slot = 3 * (size_t) h;
        const std::array<double, 3> gains { plannedGains[slot], plannedGains[slot + 1], plannedGains[slot + 2] };
        if (moving && channelCount != 2)
            moveKernel (gains);

        frame.advanceControlsOfHostSample (4 * h);

        if (h + 1 < lineSamples)
        {
            // Two host samples on the line in one pass.
            frame.advanceControlsOfHostSample (4 * (h + 1));
            lineKernelDotProductsOfTwoAtTwo (kernelLineStart.data(), kernelLineSlope.data(), (float) (lineOffset + h),
                                             h + 1 == lineSamples - 1 ? kernel.data() : nullptr, frame.inputWindow (0, h),
                                             frame.inputWindow (1, h), frame.inputWindow (0, h + 1), frame.inputWindow (1, h + 1), phaseLength,
                                             kernelOutput[0].data() + 4 * h, kernelOutput[1].data() + 4 * h);
            ++h;
        }
        else if (h < lineSamples)
        {
            lineKernelDotProductsOfTwo (kernelLineStart.data(), kernelLineSlope.data(), (float) (lineOffset + h), h == lineSamples - 1 ? kernel.data() : nullptr,
                                        frame.inputWindow (0, h), frame.inputWindow (1, h), phaseLength, kernelOutput[0].data() + 4 * h,
                                        kernelOutput[1].data() + 4 * h);
        }
        else if (channelCount == 2 && moving)
        {
            moveKernelAndApply (gains, h, kernelOutput[0].data() + 4 * h, kernelOutput[1].data() + 4 * h);
        }
        else if (channelCount == 2)
        {
            fourRowDotProductsOfTwo (kernel.data(), frame.inputWindow (0, h), frame.inputWindow (1, h), phaseLength, kernelOutput[0].data() + 4 * h,
                                     kernelOutput[1].data() + 4 * h);
        }
        else
        {
            const auto rows = fourRowDotProducts (kernel.data(), frame.inputWindow (0, h), phaseLength);
            std::copy (rows.begin(), rows.end(), kernelOutput[0].begin() + 4 * h);
        }
    }
    frame.advanceInput (hostSamples);

    // The tones stand where the line ended, unless a last host sample took them to their targets.
    if (lineSamples > 0 && lineSamples == toneSamples)
        for (size_t k = 0; k < 3; ++k)
            tones[k].current = lineEndGains[k];

    // The cascade, with the tone sections each host sample was given.
    if (chunkTakesQuadratics)
        for (size_t k = 0; k < 3; ++k)
            cascade[3 + k] = rampQuadratics.sectionAt (k, plannedChunk->lineOffset + hostSamples - 1);
    else if (toneSamples > 0)
        for (size_t k = 0; k < 3; ++k)
            cascade[3 + k] = plannedSections().at (3 * (toneSamples - 1) + (int) k);

    const auto tonesAt = [this, toneSamples] (int h) __attribute__ ((always_inline)) {
        if (h >= toneSamples)
            return std::array<DoubleBiquad, 3> { cascade[3], cascade[4], cascade[5] };
        return std::array<DoubleBiquad, 3> { plannedSections().at (3 * h), plannedSections().at (3 * h + 1), plannedSections().at (3 * h + 2) };
    };
    const float* inputs[2] = { kernelOutput[0].data(), kernelOutput[1].data() };

    const auto output = [this] (int n, double left, double right) __attribute__ ((always_inline))
    {
        const double driveGain = frame.controls (n).driveGain;
        channelState[0].preDrive.chunk()[n] = left;
        channelState[1].preDrive.chunk()[n] = right;
        frame.driven (0)[n] = left * driveGain;
        frame.driven (1)[n] = right * driveGain;
    };
    auto& left = channelState[0].cascadeState;
    auto& right = channelState[1].cascadeState;

    if (chunkTakesQuadratics)
        runStereoCascadePipelined (left, right, cascade, rampQuadratics, plannedChunk->lineOffset, inputs, hostSamples, output);
    else if (channelCount == 2 && toneSamples > 0)
        runStereoCascadePipelined<true> (left, right, cascade, tonesAt, inputs, hostSamples, output);
    else if (channelCount == 2)
        runStereoCascadePipelined<false> (left, right, cascade, tonesAt, inputs, hostSamples, output);
    else
        runCascadeOf<1> (channelState, cascade, tonesAt, frame, inputs, hostSamples);
}

void ReferenceCore::runCleanPath (int j, int first, int count) noexcept
{
    auto& channel = channelState[(size_t) j];
    const int values = 4 * count;

    cleanInputs[0] = channel.previousClean;
    antiderivatives[0] = channel.previousAntiderivative;
    frame.interpolateClean (j, first, count, cleanInputs.data() + 1);
    logCoshRun (cleanInputs.data() + 1, antiderivatives.data() + 1, values);
    antiderivativeTanhRun (cleanInputs.data(), antiderivatives.data(), frame.cleanSamples (j, first), values);
    channel.previousClean = cleanInputs[(size_t) values];
    channel.previousAntiderivative = antiderivatives[(size_t) values];
}

NIMBREL_TARGET_CLONES
void ReferenceCore::runBackEnd (int steps) noexcept
{
    // Both channels' post lowpass and DC blocker run side by side as the two lanes of a vector;
    // a mono chain runs silence in its right lane.
    using Double2 = double __attribute__ ((vector_size (16)));
    const bool stereo = frame.getChannelCount() == 2;
    auto& left = channelState[0];
    auto& right = channelState[1];
    const PostPolynomial polynomial = model.postPolynomial;
    const double dry = model.dryCoefficient;
    const auto post = substituted (frame.postLowpass), dc = substituted (frame.dcBlocker);

    Double2 postZ1 { left.postState[0], right.postState[0] }, postZ2 { left.postState[1], right.postState[1] };
    Double2 dcZ1 { left.dcState[0], right.dcState[0] }, dcZ2 { left.dcState[1], right.dcState[1] };

    for (int n = 0; n < steps; ++n)
    {
        const auto& control = frame.controls (n);
        Double2 shaped {};
        for (int j = 0; j < (stereo ? 2 : 1); ++j)
        {
            const auto& channel = channelState[(size_t) j];
            double value = control.blend > 0.0 ? channel.rawShaped[(size_t) n] : 0.0;
            if (control.cleanHeard)
                value = (value - channel.clean[(size_t) n]) * control.blend + channel.clean[(size_t) n];
            shaped[j] = value;
        }

        const Double2 p = post.step (shaped, postZ1, postZ2);
        const Double2 curved = p * p * (polynomial.c2 + p * (polynomial.c3 + p * (polynomial.c4 + p * polynomial.c5)));
        const Double2 e = dc.step (curved, dcZ1, dcZ2);

        const Double2 delayedDry { left.preDrive.chunk()[n - MeasuredFrame::alignmentDelay],
                                   stereo ? right.preDrive.chunk()[n - MeasuredFrame::alignmentDelay] : 0.0 };
        const Double2 out = (e + shaped) * control.alignedTrim + delayedDry * dry;
        frame.output (0)[n] = (float) out[0];
        if (stereo)
            frame.output (1)[n] = (float) out[1];
    }

    // Decayed states are cleared once per chunk, outside the recurrences.
    flushSectionStates (postZ1, postZ2);
    flushSectionStates (dcZ1, dcZ2);

    left.postState = { postZ1[0], postZ2[0] };
    left.dcState = { dcZ1[0], dcZ2[0] };
    if (stereo)
    {
        right.postState = { postZ1[1], postZ2[1] };
        right.dcState = { dcZ1[1], dcZ2[1] };
    }
}

void ReferenceCore::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int channelCount = frame.getChannelCount();

    frame.processInChunks (channels, numChannels, numSamples, [this, channels, channelCount, numSamples] (int start, int hostSamples, int usable) {
        const int steps = 4 * hostSamples;
        runFrontEnd (channels, usable, start, hostSamples, numSamples - start);

        frame.runCleanPath (
            steps, [this] (int j, int first, int count) { runCleanPath (j, first, count); },
            [this] (int j) { return channelState[(size_t) j].clean.data(); });

        // The RAW tangent, on the driven signal of 12 steps ago, wherever the crossfade hears it.
        bool rawHeard = false;
        for (int n = 0; n < steps; ++n)
            rawHeard = rawHeard || frame.controls (n).blend > 0.0;

        if (rawHeard)
            for (int j = 0; j < channelCount; ++j)
                frame.shapeDelayedDriven (j, steps, 1.0, channelState[(size_t) j].rawShaped.data());

        runBackEnd (steps);

        for (int j = 0; j < channelCount; ++j)
            channelState[(size_t) j].preDrive.endChunk (steps);
    });
}

} // namespace nimbrel
