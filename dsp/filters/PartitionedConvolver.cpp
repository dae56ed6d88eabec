#include "PartitionedConvolver.h"

#include "../core/TargetClones.h"
#include "../core/SampleChecks.h"
#include "../core/Float16.h"
#include "../core/VectorMath.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace nimbrel
{

namespace
{
constexpr int size = PartitionedConvolver::fftSize;

/** The twiddles of every radix-2 stage: for the stage of half-size h, e^(-i pi j / h) for
    j < h at index h + j; for the stages of half-size below sixteen also laid out as the eight
    butterflies of a sixteen-value group take them. Built once when the library loads. */
struct Twiddles
{
    alignas (64) float re[size] {};
    alignas (64) float im[size] {};
    FloatLanes8 smallRe[16] {}, smallIm[16] {}; // at index h: butterfly k of a group takes j = k % h

    Twiddles() noexcept
    {
        constexpr double pi = 3.14159265358979323846;
        for (int h = 1; h < size; h *= 2)
            for (int j = 0; j < h; ++j)
            {
                re[h + j] = (float) std::cos (pi * j / h);
                im[h + j] = (float) -std::sin (pi * j / h);
            }
        for (int h = 1; h < 16; h *= 2)
            for (int k = 0; k < 8; ++k)
            {
                smallRe[h][k] = re[h + k % h];
                smallIm[h][k] = im[h + k % h];
            }
    }
};
const Twiddles twiddles;

// The transforms once per instruction set, each compiled for its set (see ConvolverTransforms.h).
#define NIMBREL_KERNEL "dsp/filters/ConvolverTransforms.h"
#include "../core/PerInstructionSet.h"

#define NIMBREL_TRANSFORM_VERSION(version, V, kernel)                                                                             \
    version void forwardTransform (float* re, float* im) noexcept { kernel::forwardInPlace<V> (re, im); }                       \
    version void inverseTransform (float* re, float* im) noexcept { kernel::inverseInPlace<V> (re, im); }
NIMBREL_PER_SET_VERSIONS (NIMBREL_TRANSFORM_VERSION)
#undef NIMBREL_TRANSFORM_VERSION
} // namespace

void PartitionedConvolver::forward (float* re, float* im) noexcept { forwardTransform (re, im); }
void PartitionedConvolver::inverse (float* re, float* im) noexcept { inverseTransform (re, im); }

void PartitionedConvolver::prepare (const float* rows, int rowLength)
{
    assert (rowLength % 16 == 0 && rowLength >= fftSize);
    length = rowLength;
    partitions = (length - blockSize + blockSize - 1) / blockSize;

    headRows.assign ((size_t) (4 * blockSize), 0.0f);
    for (int r = 0; r < 4; ++r)
        std::copy (rows + r * length + length - blockSize, rows + (r + 1) * length, headRows.begin() + r * blockSize);

    // Partition p holds the taps p B .. p B + B - 1, counted from the newest input; row r's tap t
    // is rows[r * length + length - 1 - t].
    kernelRe.assign ((size_t) (4 * partitions * size), 0.0f);
    kernelIm.assign (kernelRe.size(), 0.0f);
    for (int r = 0; r < 4; ++r)
        for (int p = 0; p < partitions; ++p)
        {
            float* re = kernelRe.data() + (r * partitions + p) * size;
            float* im = kernelIm.data() + (r * partitions + p) * size;
            for (int i = 0; i < blockSize; ++i)
            {
                const int t = (p + 1) * blockSize + i;
                re[i] = t < length ? rows[r * length + length - 1 - t] : 0.0f;
            }
            forwardTransform (re, im);
            for (int k = 0; k < size; ++k)
            {
                re[k] /= (float) size;
                im[k] /= (float) size;
            }
        }

    inputRe.assign ((size_t) (partitions * size), 0.0f);
    inputIm.assign (inputRe.size(), 0.0f);
    accumulatorRe.assign ((size_t) (4 * size), 0.0f);
    accumulatorIm.assign (accumulatorRe.size(), 0.0f);
    tails.assign ((size_t) (4 * 2 * blockSize), 0.0f);
    reset();
}

void PartitionedConvolver::reset() noexcept
{
    std::fill (inputRe.begin(), inputRe.end(), 0.0f);
    std::fill (inputIm.begin(), inputIm.end(), 0.0f);
    std::fill (tails.begin(), tails.end(), 0.0f);
    newestSpectrum = 0;
    position = 0;
}

bool PartitionedConvolver::isSilent() const noexcept
{
    return allBitsZero (inputRe.data(), inputRe.size()) && allBitsZero (inputIm.data(), inputIm.size())
           && allBitsZero (tails.data(), tails.size());
}

NIMBREL_TARGET_CLONES
void PartitionedConvolver::computeTails (const float* left, const float* right) noexcept
{
    // The spectrum of the last two blocks of input.
    newestSpectrum = newestSpectrum == 0 ? partitions - 1 : newestSpectrum - 1;
    float* __restrict newestRe = inputRe.data() + newestSpectrum * size;
    float* __restrict newestIm = inputIm.data() + newestSpectrum * size;
    std::copy (left + length - size, left + length, newestRe);
    std::copy (right + length - size, right + length, newestIm);
    forwardTransform (newestRe, newestIm);

    // Partition p meets the segment p - 1 blocks older than the newest, for every row.
    std::fill (accumulatorRe.begin(), accumulatorRe.end(), 0.0f);
    std::fill (accumulatorIm.begin(), accumulatorIm.end(), 0.0f);
    for (int p = 0; p < partitions; ++p)
    {
        const int slot = (newestSpectrum + p) % partitions;
        const float* __restrict xr = inputRe.data() + slot * size;
        const float* __restrict xi = inputIm.data() + slot * size;
        for (int r = 0; r < 4; ++r)
        {
            const float* __restrict kr = kernelRe.data() + (r * partitions + p) * size;
            const float* __restrict ki = kernelIm.data() + (r * partitions + p) * size;
            float* __restrict yr = accumulatorRe.data() + r * size;
            float* __restrict yi = accumulatorIm.data() + r * size;
            for (int k = 0; k < size; ++k)
            {
                yr[k] += kr[k] * xr[k] - ki[k] * xi[k];
                yi[k] += kr[k] * xi[k] + ki[k] * xr[k];
            }
        }
    }

    // The second half of each circular convolution is the linear one: the next block's tails,
    // left in the real part, right in the imaginary part.
    for (int r = 0; r < 4; ++r)
    {
        float* yr = accumulatorRe.data() + r * size;
        float* yi = accumulatorIm.data() + r * size;
        inverseTransform (yr, yi);
        std::copy (yr + blockSize, yr + size, tails.begin() + (2 * r) * blockSize);
        std::copy (yi + blockSize, yi + size, tails.begin() + (2 * r + 1) * blockSize);
    }
}

void PartitionedConvolver::process (const float* left, const float* right, float* leftOut, float* rightOut) noexcept
{
    fourRowDotProductsOfTwo (headRows.data(), left + length - blockSize, right + length - blockSize, blockSize, leftOut, rightOut);
    for (int r = 0; r < 4; ++r)
    {
        leftOut[r] += tails[(size_t) ((2 * r) * blockSize + position)];
        rightOut[r] += tails[(size_t) ((2 * r + 1) * blockSize + position)];
    }

    if (++position == blockSize)
    {
        position = 0;
        computeTails (left, right);
    }
}

} // namespace nimbrel
