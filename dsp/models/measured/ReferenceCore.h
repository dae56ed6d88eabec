#pragma once

#include "../../core/AlignedVector.h"
#include "../../filters/ToneQuadratics.h"
#include "MeasuredFrame.h"
#include "ReferenceModelData.h"
#include "../../core/VectorMath.h"

#include <array>
#include <vector>

namespace nimbrel
{

/** The measured core of Flux and Cobalt, run at four times the host rate: a measured interpolation
    kernel (reshaped by the tone gains), a six-section cascade, drive into a tangent (RAW at 4x, or
    Clean at 16x with antiderivative anti-aliasing, crossfaded), post lowpass, model polynomial,
    DC blocker, trim, a little dry signal, and a 289-tap decimator. 82 host samples of latency. */
class ReferenceCore
{
public:
    static constexpr int latencySamples = 82;
    static constexpr int declaredKernelLatency = 172;

    explicit ReferenceCore (const ReferenceModelData& modelData) noexcept : model (modelData) {}

    void setSaturation (float saturation) noexcept;
    void setRaw (bool raw) noexcept { frame.blend.setRaw (raw, frame.isPrepared()); }
    void prepare (double hostRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    /** At rest with every state exactly zero: silent input then yields exact zeros and leaves
        everything as it is. */
    bool isSilent() const noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }

    // Inspection, for tests.
    bool isPrepared() const noexcept { return frame.isPrepared(); }
    int getRateEntry() const noexcept { return entryIndex; }
    int getPhaseLength() const noexcept { return frame.getPhaseLength(); }
    float getSaturation() const noexcept { return saturation; }
    double getDriveDb() const noexcept { return frame.ramp.drive.current; }
    double getTrimDb() const noexcept { return frame.ramp.trim.current; }
    double getToneDb (int section) const noexcept { return tones[(size_t) section].current; }
    const RawCleanBlend& getBlend() const noexcept { return frame.blend; }

private:
    static constexpr int chunkSteps = MeasuredFrame::chunkSteps;

    struct Channel
    {
        ChunkLine<double> preDrive; // the filtered signal before the drive, for the dry share
        std::array<double, 12> cascadeState {};
        std::array<double, 2> postState {}, dcState {};
        double previousClean = 0.0, previousAntiderivative = 0.0;
        std::array<double, chunkSteps> rawShaped {}, clean {};
    };

    /** Moves the tone sections and the kernel to the given gains at once. */
    void applyToneGains (const std::array<double, 3>& gains) noexcept;
    /** Moves the kernel to the given tone gains. */
    void moveKernel (const std::array<double, 3>& gains) noexcept;
    /** moveKernel, and the moved kernel's four rows against both channels' input windows of the
        chunk's host sample h in the same pass. */
    void moveKernelAndApply (const std::array<double, 3>& gains, int h, float* firstOut, float* secondOut) noexcept;
    /** Plans the tone ramp over a chunk: the gains and sections of the host samples in which the
        tones move (they come first). Returns how many; `toneLineSamples` is how many of those
        move by one full step of the ramp each (all but a last one that lands on the targets). */
    int planToneRamp (int hostSamples, int hostSamplesLeft) noexcept;
    /** The series' frequencies and qualities for `sections` planned slots (slot n holds tone
        n % 3), and flat sections after them up to a whole group of four; returns that count. */
    int fillSeriesInputs (double* gains, double* w, double* inverseQuality, int sections) const noexcept;
    /** Kernel, cascade and drive of a chunk, host sample by host sample. */
    void runFrontEnd (float* const* channels, int usableChannels, int start, int hostSamples, int hostSamplesLeft) noexcept;
    /** The Clean path of one channel over a run of steps: interpolation to 16x and the tangent
        through its antiderivative, into the frame's line for the decimator. */
    void runCleanPath (int channel, int first, int count) noexcept;
    /** Crossfade, post filters, polynomial, DC blocker, trim and dry share, step by step. */
    void runBackEnd (int steps) noexcept;

    const ReferenceModelData& model;
    MeasuredFrame frame;
    int entryIndex = -1;

    AlignedVector<float> baseRows, sensitivityRows;  // 4 x L each; sensitivity rows are B1, B2, B3 one after another
    AlignedVector<float> kernel;                     // the current 4 x L kernel
    AlignedVector<float> kernelLineStart, kernelLineSlope; // while the tones ramp: a batch's first kernel, and its move per host sample
    std::array<DoubleBiquad, 6> cascade {};
    std::array<double, 3> toneW {}; // the tone sections' frequencies in radians per 4x sample
    std::array<double, 3> toneInverseQuality {};
    std::array<Channel, 2> channelState;

    float saturation = 0.0f;
    std::array<DecibelRamp, 3> tones {};

    // The kernel's output for the chunk, per channel and 4x step.
    std::array<std::array<float, chunkSteps>, 2> kernelOutput {};

    // Scratch for the Clean path: the previous input and antiderivative first, then the run's.
    std::array<double, 1 + 4 * chunkSteps> cleanInputs {}, antiderivatives {};

    // The planned tone ramp of a chunk: three sections per host sample.
    static constexpr size_t plannedSlots = 3 * MeasuredFrame::chunkHostSamples + 4;
    std::array<double, plannedSlots> plannedGains {}, plannedW {}, plannedInverseQuality {};
    alignas (64) double plannedCoefficients[5][plannedSlots] {}; // b0, b1, b2, a1, a2 of each planned section
    SectionArrays plannedSections() noexcept
    {
        return { plannedCoefficients[0], plannedCoefficients[1], plannedCoefficients[2], plannedCoefficients[3], plannedCoefficients[4] };
    }
    std::array<bool, plannedSlots> plannedOutside {};
    int toneLineSamples = 0;
    std::array<double, 3> lineEndGains {}; // the gains of the chunk's last host sample on the ramp's line

    /** In stereo, what the chunks of a ramp in the block ahead take (up to maxChunkPlans of them,
        from this one, `hostSamplesLeft` host samples to the block's end), planned at once: the
        kernel line of the batch (kernelLineStart at its first host sample, kernelLineSlope per
        host sample), and for the chunks whose host samples all take full steps of the ramp,
        rampQuadratics, through three exact sections spread over all of them (counted in host
        samples from the batch's first). Where those sections are beyond the series' range, the
        chunks are left to take theirs host sample by host sample. */
    void planRampChunks (int hostSamplesLeft) noexcept;

    struct ChunkPlan
    {
        int remaining = -1;   // the ramp's steps to go at the chunk's start
        int hostSamples = 0;
        int lineOffset = 0;   // host samples from the start of the batch (of its kernel line and its quadratics)
        bool quadratic = false; // its tone sections come from rampQuadratics
    };
    static constexpr int maxChunkPlans = 8;
    std::array<ChunkPlan, maxChunkPlans> chunkPlans {};
    int chunkPlansSize = 0, nextChunkPlan = 0;
    const ChunkPlan* plannedChunk = nullptr;      // the current chunk's plan, if it has one
    bool chunkTakesQuadratics = false;       // the current chunk's tone sections come from rampQuadratics
    ToneQuadratics rampQuadratics;

    static constexpr size_t nodeSlots = 12; // three host samples' three tones, padded to a group of four
    std::array<double, nodeSlots> nodeGains {}, nodeW {}, nodeInverseQuality {};
    alignas (64) double nodeCoefficients[5][nodeSlots] {};
    std::array<bool, nodeSlots> nodeOutside {};
};

} // namespace nimbrel
