#pragma once

#include "../core/AlignedVector.h"

namespace nimbrel
{

/** Four long FIR rows applied to a stereo pair, one host sample at a time and without latency:
    each row's first `blockSize` taps run directly on the input window (the head), the rest in the
    frequency domain, partitioned into blocks of `blockSize` taps (uniformly partitioned
    overlap-save). Both channels share one complex transform, the left channel in the real part
    and the right in the imaginary part: the rows are real, so the two stay apart.

    Rows are given as the dot products use them, oldest tap first: row r's output for the window
    w of the last `length` inputs is sum over i of rows[r * length + i] * w[i]. Every `blockSize`
    host samples, once the block's inputs are all in, the tails of the next block are computed
    from the inputs before it; the block grid counts host samples from reset, so the result does
    not depend on how the host splits its blocks. */
class PartitionedConvolver
{
public:
    static constexpr int blockSize = 64;
    static constexpr int fftSize = 2 * blockSize;

    /** Takes four rows of `length` taps (a multiple of 16, more than blockSize). Allocates. */
    void prepare (const float* rows, int length);
    void reset() noexcept;

    /** Every input spectrum and every tail exactly zero: silent input then yields exact zeros. */
    bool isSilent() const noexcept;
    /** Keeps the block grid in step over n host samples of silence that were not processed
        (while silent, computing the tails would only give zeros). */
    void skipSilentSamples (long n) noexcept { position = (int) ((position + n) % blockSize); }

    /** Both channels' four row outputs for the newest input: `left` and `right` are the windows
        of the last `length` inputs, oldest first (as the dot products take them). Must be called
        once per host sample, in order. */
    void process (const float* left, const float* right, float* leftOut, float* rightOut) noexcept;

    int getLength() const noexcept { return length; }

    // The transforms, for tests: size fftSize, split real and imaginary parts. forward leaves the
    // spectrum in bit-reversed order; inverse takes that order back to natural order, unscaled
    // (forward then inverse multiplies by fftSize).
    static void forward (float* re, float* im) noexcept;
    static void inverse (float* re, float* im) noexcept;

private:
    /** The tails of the next block, from the spectra of the blocks before it. */
    void computeTails (const float* left, const float* right) noexcept;

    int length = 0;
    int partitions = 0; // tail partitions, each blockSize taps
    AlignedVector<float> headRows;              // 4 x blockSize, oldest first
    AlignedVector<float> kernelRe, kernelIm;    // [row][partition][fftSize], scaled by 1 / fftSize
    AlignedVector<float> inputRe, inputIm;      // [partition][fftSize]: spectra of the recent input segments, a ring
    AlignedVector<float> accumulatorRe, accumulatorIm; // [row][fftSize]
    AlignedVector<float> tails;                 // [row][channel][blockSize]
    int newestSpectrum = 0;
    int position = 0; // host samples into the current block
};

} // namespace nimbrel
