/*
 * Runs saturation models at four times the host rate, with an optional clean path at sixteen
 * times, one sample at a time so the result is easy to compare with. MeasuredFrame holds what both
 * cores share: the rings and their positions, the drive and trim ramp, the raw/clean blend and the
 * final decimator. ReferenceCore and VelvetCore put their own kernels, nonlinearities and filter
 * states on top of it. Call prepare first, which ends by resetting the state; process then works
 * in place and leaves the buffers untouched while the core is unprepared.
 */
#pragma once

// The measured cores (Flux, Cobalt, Velvet) as they were first written: every 4x step of every
// channel runs the whole chain in turn (rings, kernel, cascade, both nonlinearities, post filters,
// decimation), with plain scalar maths. The shipped cores run each stage over a chunk of steps;
// the differential tests hold them to this.
#include "dsp/models/measured/ReferenceCore.h"
#include "dsp/models/measured/VelvetCore.h"
#include "dsp/data/MeasuredKernels.h"
#include "dsp/core/SampleChecks.h"
#include "dsp/oversampling/FirDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nimbrel::reference
{

/** The ring positions of the per-step frame: input (host rate, mod L), the 13-step delay rings,
    the 16x Clean ring (4 per 4x step, mod 60) and the output ring. */
struct FrameIndices
{
    // One slot more than the alignment delay, so the value written 12 steps ago is still there
    // just before the next write replaces it.
    static constexpr int delayRingSize = 13;
    static constexpr int alignmentDelay = 12;
    // A multiple of 4, so the four phases written at sixteenX to sixteenX + 3 never wrap inside a
    // step: the last group starts at 56 and ends at 59. It must also be at least as long as the
    // clean decimator's window.
    static constexpr int cleanRingSize = 60;

    int input = 0, fourX = 0, sixteenX = 0, output = 0;

    // Moves the three oversampled positions together, once per 4x step. The input position stays
    // out of this because it moves once per host sample.
    void advanceFourX (int outputRingSize) noexcept
    {
        fourX = fourX + 1 == delayRingSize ? 0 : fourX + 1;
        sixteenX = sixteenX + 4 == cleanRingSize ? 0 : sixteenX + 4;
        output = output + 1 == outputRingSize ? 0 : output + 1;
    }

    void advanceInput (int phaseLength) noexcept { input = input + 1 == phaseLength ? 0 : input + 1; }
};

/** Drive and trim with an exponential per 4x step of their ramps. */
struct DriveTrimRamp
{
    DecibelRamp drive, trim;
    // 4x steps left in the current ramp, 0 when it is at rest. ReferenceCore also reads this to
    // time its tone ramps.
    int remaining = 0;
    int length = 1;
    double driveGain = 1.0, trimGain = 1.0;

    // The ramp takes 20 ms counted in 4x steps: a 48 kHz host gives f4 = 192000 and so 3840 steps.
    // The lower bound of 1 keeps the length usable as a step count.
    void prepare (double f4) noexcept { length = std::max (1, (int) std::lround (f4 * 0.02)); }

    void jumpTo (double driveDb, double trimDb) noexcept
    {
        drive.jumpTo (driveDb);
        trim.jumpTo (trimDb);
        remaining = 0;
        updateGains();
    }

    // Before prepare only the targets are stored, since the ramp length is not yet known; the
    // reset at the end of prepare then jumps straight to the values. A call in the middle of a
    // ramp starts a full new length from wherever the ramp is.
    void setTargets (double driveDb, double trimDb, bool prepared) noexcept
    {
        drive.target = driveDb;
        trim.target = trimDb;

        if (prepared)
        {
            remaining = length;
            drive.startRamp (length);
            trim.startRamp (length);
        }
    }

    void advance() noexcept
    {
        if (remaining <= 0)
            return;

        // The last step is flagged to both ramps, so that they can finish together when the
        // countdown reaches 0.
        const bool finished = --remaining == 0;
        drive.advance (finished);
        trim.advance (finished);
        updateGains();
    }

    void updateGains() noexcept
    {
        driveGain = referenceDbToGain (drive.current);
        trimGain = referenceDbToGain (trim.current);
    }
};

inline double plainDot (const double* taps, const double* samples, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += taps[i] * samples[i];
    return sum;
}

// Accumulates in float and strictly in order, so its rounding differs from the double overload and
// from a sum taken in vector lanes. Comparisons need a tolerance for that.
inline float plainDot (const float* taps, const float* samples, int n) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += taps[i] * samples[i];
    return sum;
}

// Computes ln(cosh(v)), the antiderivative of tanh, without forming cosh, which would overflow for
// large v. The constant is ln 2, so v = 0 gives 0 + ln 2 - ln 2 = 0, which matches the zeroed
// history that reset leaves behind.
inline double logCosh (double v) noexcept
{
    const double a = std::abs (v);
    return a + std::log1p (std::exp (-2.0 * a)) - 0.6931471805599453094;
}

// For each host sample the caller must use this order: writeInput; then four times
// advanceControls, pushDriven per channel, the clean calls if needed, pushOutput per channel and
// endFourTimesStep; then advanceInput. The positions move only in the last two calls, so
// everything inside a step sees the same slots.
class MeasuredFrame
{
public:
    struct Channel
    {
        MirroredRing<float> input;
        MirroredRing<double> driven, clean;
        MirroredRing<float> output;
    };

    using Layout = nimbrel::MeasuredFrame::Layout;

    // Returns the index of the chosen kernel entry, or -1 when no entry has taps or the decimator
    // is null. The prepared flag is dropped first and set last, so a failed call leaves the frame
    // unprepared even if an earlier one had succeeded.
    int prepare (double hostRate, int numChannels, const Layout& layout)
    {
        prepared = false;
        const double rate = sanitiseHostRate (hostRate);
        f4 = 4.0 * rate;
        // There is state for two channels only, so a request for 0 becomes 1 and a request for 6
        // becomes 2.
        channelCount = std::clamp (numChannels, 1, 2);

        std::array<bool, 6> usable {};
        for (size_t i = 0; i < usable.size(); ++i)
            usable[i] = layout.entryTaps[i] > 0;

        const int entry = nearestReferenceEntry (rate, usable);
        if (entry < 0 || layout.outputDecimator == nullptr)
            return -1;

        phaseLength = framePhaseLength (layout.entryTaps[(size_t) entry]);
        outputRingSize = layout.outputRingSize;

        outputDecimator.assign ((size_t) outputRingSize, 0.0f);
        // The taps are stored reversed against the end of the table, with zeros in front, so the
        // dot product can run over the whole ring. With 289 taps in 320 slots, tap 0 lands in slot
        // 319, tap 288 in slot 31, and slots 0 to 30 stay zero.
        for (int i = 0; i < layout.outputDecimatorTaps; ++i)
            outputDecimator[(size_t) (outputRingSize - 1 - i)] = (float) layout.outputDecimator[i];

        cleanInterpolator = cleanPathInterpolatorRows(); // 4 rows of 10
        cleanDecimator = cleanPathDecimator (layout.cleanDecimatorTaps, layout.sharpenCleanDecimator);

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

        prepared = true;
        return entry;
    }

    void reset (double driveDb, double trimDb) noexcept
    {
        for (auto& channel : channelState)
        {
            channel.input.clear();
            channel.driven.clear();
            channel.clean.clear();
            channel.output.clear();
        }

        index = {};
        blend.reset();
        ramp.jumpTo (driveDb, trimDb);
        // Must follow jumpTo, which computes trimGain. Filling the delay with it makes the first
        // aligned trims match the new setting instead of an older one.
        trimAlignment.fill (ramp.trimGain);
    }

    bool isPrepared() const noexcept { return prepared; }
    double getFourTimesRate() const noexcept { return f4; }
    int getChannelCount() const noexcept { return channelCount; }
    int getPhaseLength() const noexcept { return phaseLength; }

    // Copies the host sample into the rings before any output is written, which is what allows
    // in-place processing. A prepared channel the caller did not supply is fed silence, so its
    // state keeps running.
    void writeInput (float* const* channels, int usableChannels, int sampleIndex) noexcept
    {
        for (int j = 0; j < channelCount; ++j)
        {
            float x = j < usableChannels ? channels[j][sampleIndex] : 0.0f;
            // A single NaN or infinity would otherwise stay in the recursive filter states long
            // after it had left the input ring.
            if (isNonFinite (x))
                x = 0.0f;
            channelState[(size_t) j].input.write (index.input, x);
        }
    }

    const float* inputWindow (int channel) const noexcept { return channelState[(size_t) channel].input.window (index.input, phaseLength); }

    struct ControlStep
    {
        int holdBefore;
        bool becameAudible;
        double alignedTrim;
    };

    // Call this once per 4x step and before the channels are processed, because ramp and blend are
    // shared: a call per channel would run them twice as fast in stereo. Drive is used at its
    // current value, while trim goes through its own delay line because it is applied after the
    // driven signal has been delayed.
    ControlStep advanceControls() noexcept
    {
        ramp.advance();
        ControlStep step {};
        step.holdBefore = blend.advance (step.becameAudible);
        step.alignedTrim = trimAlignment.push (ramp.trimGain);
        return step;
    }

    // Stores the newest driven value and returns the one from 12 steps earlier, which is 3 host
    // samples. The raw path uses the delayed value; the clean path starts from the newest one and
    // spends its time in its interpolation and decimation filters.
    double pushDriven (int channel, double driven) noexcept
    {
        auto& ring = channelState[(size_t) channel].driven;
        ring.write (index.fourX, driven);
        return ring.earlier (index.fourX, FrameIndices::alignmentDelay);
    }

    // Makes four 16x samples from the ten latest driven values, one row of ten taps per phase. It
    // reads the slot pushDriven has just filled, so it must come after that call in the same step.
    std::array<double, 4> interpolateClean (int channel) const noexcept
    {
        const double* window = channelState[(size_t) channel].driven.window (index.fourX, 10);
        std::array<double, 4> phases {};
        for (size_t phase = 0; phase < 4; ++phase)
            phases[phase] = plainDot (cleanInterpolator.data() + 10 * phase, window, 10);
        return phases;
    }

    double decimateClean (int channel, const std::array<double, 4>& shaped) noexcept
    {
        auto& ring = channelState[(size_t) channel].clean;
        // The filter runs when only phase 0 has been stored, so phases 1 to 3 first count in the
        // next step. Storing them earlier would also damage the history: with a 59-tap window in
        // 60 slots, slots sixteenX + 2 and + 3 still hold the two oldest samples it needs.
        ring.write (index.sixteenX, shaped[0]);
        const int taps = (int) cleanDecimator.size();
        const double decimated = plainDot (cleanDecimator.data(), ring.window (index.sixteenX, taps), taps);

        for (int phase = 1; phase < 4; ++phase)
            ring.write (index.sixteenX + phase, shaped[(size_t) phase]);

        return decimated;
    }

    void pushOutput (int channel, float value) noexcept { channelState[(size_t) channel].output.write (index.output, value); }

    void endFourTimesStep (float* const* channels, int usableChannels, int sampleIndex, int step) noexcept
    {
        // Only the first of the four steps yields a host sample. The values pushed in steps 1 to 3
        // wait in the ring and are filtered with the next host sample. Channels beyond
        // usableChannels have no buffer to write to.
        if (step == 0)
            for (int j = 0; j < usableChannels; ++j)
                channels[j][sampleIndex] = plainDot (outputDecimator.data(), channelState[(size_t) j].output.window (index.output, outputRingSize), outputRingSize);

        index.advanceFourX (outputRingSize);
    }

    void advanceInput() noexcept { index.advanceInput (phaseLength); }
    int fourTimesIndex() const noexcept { return index.fourX; }

    DriveTrimRamp ramp;
    RawCleanBlend blend;
    DoubleBiquad postLowpass, dcBlocker;

private:
    bool prepared = false;
    double f4 = 192000.0;
    int channelCount = 0;
    int phaseLength = 0;
    int outputRingSize = 0;

    std::vector<float> outputDecimator;
    std::vector<double> cleanInterpolator;
    std::vector<double> cleanDecimator;

    std::array<Channel, 2> channelState;
    FrameIndices index;
    TrimAlignment trimAlignment;
};

/** Flux and Cobalt. */
class ReferenceCore
{
public:
    // The model data is held by reference, so it must outlive the core.
    explicit ReferenceCore (const ReferenceModelData& modelData) noexcept : model (modelData) {}

    void setSaturation (float x) noexcept
    {
        if (! std::isfinite (x))
            x = 0.0f;
        x = std::clamp (x, 0.0f, 1.0f);
        const float onGrid = (float) (std::round ((double) x * 1000.0) / 1000.0);
        // Removes float noise around steps of 0.001, so 0.30000004 becomes 0.3. Values further
        // than 1e-7 from the grid are kept as they are. It comes before the equality test so that
        // noise alone does not restart the ramps.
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
            // The tones use the same length as drive and trim because process times them with
            // ramp.remaining alone; another length would make them jump or stop short at the end.
            if (prepared)
                tones[(size_t) k].startRamp (frame.ramp.length);
        }
    }

    void setRaw (bool raw) noexcept { frame.blend.setRaw (raw, frame.isPrepared()); }

    void prepare (double hostRate, int numChannels)
    {
        MeasuredFrame::Layout layout;
        for (size_t i = 0; i < layout.entryTaps.size(); ++i)
        {
            const auto& entry = model.rates[i];
            const bool usable = entry.declaredLatency == nimbrel::ReferenceCore::declaredKernelLatency && entry.baseKernel != nullptr
                                && entry.sensitivityKernels != nullptr;
            // A tap count of 0 marks the entry as unusable, so the frame picks the nearest rate
            // among the others.
            layout.entryTaps[i] = usable ? entry.tapCount : 0;
        }
        layout.outputDecimator = model.decimator;
        layout.outputDecimatorTaps = 289;
        layout.outputRingSize = 320;
        layout.cleanDecimatorTaps = 56;
        layout.sharpenCleanDecimator = true;

        const int entryIndex = frame.prepare (hostRate, numChannels, layout);
        if (entryIndex < 0)
            return;

        const auto& entry = model.rates[(size_t) entryIndex];
        const int taps = entry.tapCount;
        const int phaseLength = frame.getPhaseLength();
        const size_t rowSize = (size_t) (4 * phaseLength);

        baseRows = splitPolyphase (entry.baseKernel, taps, 4, phaseLength);
        // Holds three blocks of rowSize values, one per tone, each in the same row layout as
        // baseRows. One index i therefore addresses the same tap in the base and, at offsets of
        // rowSize, in the three sensitivities.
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

        // Must come last: reset builds the float kernel and the three tone sections, which needs
        // the rows, the kernel's size and the 4x rate to be in place.
        reset();
    }

    void reset() noexcept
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

    // Tones, kernel and tone sections change at most once per host sample, while drive, trim and
    // blend move on each of its four steps.
    void process (float* const* channels, int numChannels, int numSamples) noexcept
    {
        const int channelCount = frame.getChannelCount();
        const int usable = std::min (numChannels, channelCount);
        if (! frame.isPrepared() || usable <= 0 || numSamples <= 0)
            return;

        const int phaseLength = frame.getPhaseLength();
        auto& ramp = frame.ramp;
        const auto& blend = frame.blend;

        for (int i = 0; i < numSamples; ++i)
        {
            if (ramp.remaining > 0)
            {
                // Four or fewer steps left means the ramp ends within this host sample, so the
                // exact targets are used and no rounding from repeated additions remains.
                // Otherwise the tones move by four steps at once, to where they will be at the end
                // of this host sample. With 3840 steps, that is 959 moves and then the target.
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
                // Row k is the kernel's phase for this step. The four steps use the same input
                // window and differ only in the row.
                const float* row = kernel.data() + k * phaseLength;
                const int fourX = frame.fourTimesIndex();
                std::array<double, 2> delayedDry {}, delayedDriven {};

                for (int j = 0; j < channelCount; ++j)
                {
                    auto& channel = channelState[(size_t) j];
                    double y = plainDot (row, frame.inputWindow (j), phaseLength);
                    for (size_t section = 0; section < cascade.size(); ++section)
                        y = cascade[section].process (y, channel.cascadeState.data() + 2 * section);

                    channel.preDrive.write (fourX, y);
                    // The signal before the drive is delayed by the same 12 steps as the driven
                    // one, so the dry part added at the output lines up with the shaped part.
                    delayedDry[(size_t) j] = channel.preDrive.earlier (fourX, FrameIndices::alignmentDelay);
                    delayedDriven[(size_t) j] = frame.pushDriven (j, y * ramp.driveGain);
                }

                std::array<double, 2> clean {};
                // With holdBefore above zero the clean path runs even if it is not active yet. Its
                // result is then dropped, but its decimator ring and previous values fill with
                // current signal.
                if (blend.cleanActive || control.holdBefore > 0)
                    clean = cleanStep();

                for (int j = 0; j < channelCount; ++j)
                {
                    auto& channel = channelState[(size_t) j];
                    // A blend of 1 is fully raw and 0 fully clean. At 0 the raw value would be
                    // multiplied away, so the tanh is skipped.
                    double shaped = blend.blend > 0.0 ? std::tanh (delayedDriven[(size_t) j]) : 0.0;
                    if (blend.cleanActive)
                        shaped = (shaped - clean[(size_t) j]) * blend.blend + clean[(size_t) j];

                    const double p = frame.postLowpass.process (shaped, channel.postState.data());
                    const double e = frame.dcBlocker.process (model.postPolynomial (p), channel.dcState.data());
                    // Trim scales the shaped signal and its filtered correction, but not the dry
                    // part, which has only its fixed coefficient.
                    frame.pushOutput (j, (float) ((e + shaped) * control.alignedTrim + delayedDry[(size_t) j] * model.dryCoefficient));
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

private:
    struct Channel
    {
        MirroredRing<double> preDrive;
        std::array<double, 12> cascadeState {};
        std::array<double, 2> postState {}, dcState {};
        double previousClean = 0.0, previousAntiderivative = 0.0;
    };

    // Sets the tones' current values, redesigns cascade sections 3 to 5 and rebuilds the kernel,
    // so that filters and kernel always belong to the same gains. The kernel is linear in the
    // gains: gains of 2, 0 and -1 give base + 2 * first - third sensitivity. The sum is done in
    // double and rounded to float once. The filter states are left alone, so this can run in
    // mid-signal.
    void applyToneGains (const std::array<double, 3>& gains) noexcept
    {
        for (size_t k = 0; k < 3; ++k)
        {
            tones[k].current = gains[k];
            const auto& tone = model.tones[k];
            cascade[3 + k] = matchedPeakingSection (tone.frequency, tone.quality, gains[k], frame.getFourTimesRate());
        }

        const size_t size = kernel.size();
        for (size_t i = 0; i < size; ++i)
            kernel[i] = (float) (sensitivityRows[i] * gains[0] + baseRows[i] + sensitivityRows[size + i] * gains[1]
                                 + sensitivityRows[2 * size + i] * gains[2]);
    }

    // Applies tanh with antiderivative anti-aliasing: each 16x sample becomes the mean of tanh
    // over the line from the previous value to this one. Going from 0 to 1 gives logCosh (1) / 1 =
    // 0.434, where tanh of the midpoint would give 0.462. The previous values carry over between
    // phases and steps, so the phases must be taken in order.
    std::array<double, 2> cleanStep() noexcept
    {
        std::array<double, 2> decimated {};
        for (int j = 0; j < frame.getChannelCount(); ++j)
        {
            auto& channel = channelState[(size_t) j];
            const auto phases = frame.interpolateClean (j);
            std::array<double, 4> shaped {};

            for (size_t phase = 0; phase < 4; ++phase)
            {
                const double value = phases[phase];
                const double antiderivative = logCosh (value);
                const double delta = value - channel.previousClean;
                // For nearly equal values the quotient divides a difference that is mostly
                // rounding error, or 0 by 0. The tanh of the midpoint, value - delta / 2, is then
                // accurate enough.
                shaped[phase] = std::abs (delta) <= 1.0e-5 ? std::tanh (value - delta / 2.0)
                                                            : (antiderivative - channel.previousAntiderivative) / delta;
                channel.previousClean = value;
                channel.previousAntiderivative = antiderivative;
            }

            decimated[(size_t) j] = frame.decimateClean (j, shaped);
        }
        return decimated;
    }

    const ReferenceModelData& model;
    MeasuredFrame frame;
    std::vector<double> baseRows, sensitivityRows;
    std::vector<float> kernel;
    std::array<DoubleBiquad, 6> cascade {};
    std::array<Channel, 2> channelState;
    float saturation = 0.0f;
    std::array<DecibelRamp, 3> tones {};
};

/** Velvet. */
class VelvetCore
{
public:
    using Shipped = nimbrel::VelvetCore;

    void setSaturation (float x) noexcept
    {
        if (! std::isfinite (x))
            x = 0.0f;
        x = std::clamp (x, 0.0f, 1.0f);
        if (x == saturation)
            return;
        saturation = x;
        frame.ramp.setTargets (Shipped::driveMap (saturation), Shipped::trimMap (saturation), frame.isPrepared());
    }

    void setRaw (bool raw) noexcept { frame.blend.setRaw (raw, frame.isPrepared()); }

    void prepare (double hostRate, int numChannels)
    {
        MeasuredFrame::Layout layout;
        for (size_t i = 0; i < layout.entryTaps.size(); ++i)
            layout.entryTaps[i] = data::velvetKernels[i] != nullptr ? data::velvetKernelTaps[i] : 0;
        layout.outputDecimator = data::velvetDecimator;
        layout.outputDecimatorTaps = data::velvetDecimatorTaps;
        layout.outputRingSize = 448;
        layout.cleanDecimatorTaps = 59;
        layout.sharpenCleanDecimator = false;

        const int entryIndex = frame.prepare (hostRate, numChannels, layout);
        if (entryIndex < 0)
            return;

        const auto rows = splitPolyphase (data::velvetKernels[entryIndex], data::velvetKernelTaps[entryIndex], 4, frame.getPhaseLength());
        kernel.assign (rows.begin(), rows.end());
        // Decay factor per 4x step for a time constant of about 29.3 ms. At f4 = 192000 that is
        // some 5628 steps, or a factor near 0.99982. The detour through float rounds the factor to
        // single precision on purpose of value, so removing the cast changes the decay slightly.
        release = (double) (float) std::exp (-1.0 / (frame.getFourTimesRate() * 0.029314877528469497));
        // Kept as a linear amplitude, so the envelope can be compared directly and the logarithm
        // is needed only above the threshold.
        threshold = std::pow (10.0, Shipped::thresholdDb / 20.0);
        reset();
    }

    void reset() noexcept
    {
        // Plain assignment is enough because this Channel owns no rings; those belong to the
        // frame, which clears them without losing their size.
        for (auto& channel : channelState)
            channel = {};
        frame.reset (Shipped::driveMap (saturation), Shipped::trimMap (saturation));
    }

    void process (float* const* channels, int numChannels, int numSamples) noexcept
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
                // The clean post filters do not run while the clean path is inactive, so their
                // states are out of date. Starting them from the raw path's states avoids a jump.
                // The copy must come before the channel loop, which moves the raw states on by
                // this step.
                if (control.becameAudible)
                    for (auto& channel : channelState)
                        channel.cleanPost = channel.raw;

                const float* row = kernel.data() + k * phaseLength;
                std::array<double, 2> values {};
                double linkedEnvelope = 0.0;
                const bool runClean = blend.cleanActive || control.holdBefore > 0;

                for (int j = 0; j < channelCount; ++j)
                {
                    auto& channel = channelState[(size_t) j];
                    const double driven = (double) plainDot (row, frame.inputWindow (j), phaseLength) * frame.ramp.driveGain;
                    values[(size_t) j] = postStage (Shipped::shape (frame.pushDriven (j, driven)), channel.raw);

                    const double a = std::abs (values[(size_t) j]);
                    // Attack is instant and release exponential. With an envelope of 0.5 and a new
                    // level of 0.8 the decay term gives about 0.5, so the maximum picks 0.8; with
                    // a level of 0 the envelope just shrinks by the release factor.
                    channel.envelope = std::max (a + (channel.envelope - a) * release, a);
                    // The louder channel sets the reduction for both, which keeps the stereo
                    // balance. The envelope follows the raw path whatever the blend, since the
                    // clean signal is mixed in only afterwards.
                    linkedEnvelope = std::max (linkedEnvelope, channel.envelope);
                }

                if (runClean)
                {
                    for (int j = 0; j < channelCount; ++j)
                    {
                        auto phases = frame.interpolateClean (j);
                        // Each 16x sample is shaped directly, without the averaging over a segment
                        // that ReferenceCore uses.
                        for (auto& phase : phases)
                            phase = Shipped::shape (phase);
                        const double clean = frame.decimateClean (j, phases);

                        if (blend.cleanActive)
                        {
                            const double rc = postStage (clean, channelState[(size_t) j].cleanPost);
                            values[(size_t) j] = (values[(size_t) j] - rc) * blend.blend + rc;
                        }
                    }
                }

                // The constant is 20 / ln 10, so it turns a natural logarithm into decibels and,
                // in the exponent, decibels back into a factor: a reduction of 6 dB gives exp (-6
                // / 8.686) = 0.501. At or below the threshold the factor is exactly 1.
                const double reduction = linkedEnvelope > threshold
                                             ? std::exp (-Shipped::gainReductionDb (8.685889638065035 * std::log (linkedEnvelope)) / 8.685889638065035)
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

private:
    // The raw and clean paths share the filter coefficients but need separate memory, because both
    // can run in the same step.
    struct PostStates
    {
        std::array<double, 2> lowpass {}, dc {};
    };

    struct Channel
    {
        PostStates raw, cleanPost;
        double envelope = 0.0;
    };

    // Horner form of a polynomial with terms from p squared to p to the fifth, and no constant or
    // linear term; p = 1 gives about -0.250. The even powers turn a symmetric signal into one with
    // an offset, which the DC blocker after it removes.
    static double polynomial (double p) noexcept
    {
        return p * p * (-0.04099143901749489 + p * (-0.2762592887477946 + p * (0.01643597988232177 + p * 0.050557521660579786)));
    }

    // Adds the filtered polynomial as a correction to the unfiltered shaped signal, so the lowpass
    // limits only what goes into the polynomial. It advances the states passed in, so call it once
    // per step for each set.
    double postStage (double shaped, PostStates& states) const noexcept
    {
        const double p = frame.postLowpass.process (shaped, states.lowpass.data());
        return frame.dcBlocker.process (polynomial (p), states.dc.data()) + shaped;
    }

    MeasuredFrame frame;
    std::vector<float> kernel;
    double release = 0.0;
    double threshold = 1.0;
    std::array<Channel, 2> channelState;
    float saturation = 0.0f;
};

} // namespace nimbrel::reference
