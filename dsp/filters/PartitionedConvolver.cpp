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

using Float8 = float __attribute__ ((vector_size (32)));

/** The twiddles of every radix-2 stage: for the stage of half-size h, e^(-i pi j / h) for
    j < h at index h + j; for the stages of half-size below sixteen also laid out as the eight
    butterflies of a sixteen-value group take them. Built once when the library loads. */
struct Twiddles
{
    alignas (64) float re[size] {};
    alignas (64) float im[size] {};
    Float8 smallRe[16] {}, smallIm[16] {}; // at index h: butterfly k of a group takes j = k % h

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

// In a group of sixteen values, the stage of half-size h pairs value i with value i + h for
// every i with (i / h) even: butterfly k takes the first of its pair from lane firstOf (h, k).
constexpr int firstOf (int h, int k) { return (k / h) * 2 * h + k % h; }
// Lane i of the group after the stage: from butterfly k's sum (index k) or difference (8 + k).
constexpr int butterflyAt (int h, int i) { return (i / (2 * h)) * h + i % h; } // for a first lane i
constexpr int resultOf (int h, int i) { return (i / h) % 2 == 0 ? butterflyAt (h, i) : 8 + butterflyAt (h, i - h); }

template <int H, size_t... K>
__attribute__ ((always_inline)) inline Float8 firstHalves (Float16 v, std::index_sequence<K...>) noexcept
{
    return __builtin_shufflevector (v, v, firstOf (H, (int) K)...);
}
template <int H, size_t... K>
__attribute__ ((always_inline)) inline Float8 secondHalves (Float16 v, std::index_sequence<K...>) noexcept
{
    return __builtin_shufflevector (v, v, (firstOf (H, (int) K) + H)...);
}
template <int H, size_t... I>
__attribute__ ((always_inline)) inline Float16 merged (Float8 sums, Float8 differences, std::index_sequence<I...>) noexcept
{
    return __builtin_shufflevector (sums, differences, resultOf (H, (int) I)...);
}

/** One radix-2 stage over the whole transform: for every butterfly, the first value a, the
    second b and the twiddle w give (a, b) -> butterfly (a, b, w). Stages of half-size sixteen
    and more take sixteen butterflies at a time from contiguous values; the smaller ones take a
    group of sixteen values and rearrange it. */
template <int H, typename Butterfly>
__attribute__ ((always_inline)) inline void stage (float* __restrict re, float* __restrict im, Butterfly&& butterfly) noexcept
{
    if constexpr (H >= 16)
    {
        for (int g = 0; g < size; g += 2 * H)
            for (int j = 0; j < H; j += 16)
            {
                Float16 ar = load16 (re + g + j), ai = load16 (im + g + j), br = load16 (re + g + j + H), bi = load16 (im + g + j + H);
                butterfly (ar, ai, br, bi, load16 (twiddles.re + H + j), load16 (twiddles.im + H + j));
                store16 (re + g + j, ar);
                store16 (im + g + j, ai);
                store16 (re + g + j + H, br);
                store16 (im + g + j + H, bi);
            }
    }
    else
    {
        constexpr auto eight = std::make_index_sequence<8> {};
        constexpr auto sixteen = std::make_index_sequence<16> {};
        for (int g = 0; g < size; g += 16)
        {
            const Float16 vr = load16 (re + g), vi = load16 (im + g);
            Float8 ar = firstHalves<H> (vr, eight), ai = firstHalves<H> (vi, eight);
            Float8 br = secondHalves<H> (vr, eight), bi = secondHalves<H> (vi, eight);
            butterfly (ar, ai, br, bi, twiddles.smallRe[H], twiddles.smallIm[H]);
            store16 (re + g, merged<H> (ar, br, sixteen));
            store16 (im + g, merged<H> (ai, bi, sixteen));
        }
    }
}

// Decimation in frequency: (a, b) -> (a + b, (a - b) w).
struct ForwardButterfly
{
    template <typename V>
    __attribute__ ((always_inline)) void operator() (V& ar, V& ai, V& br, V& bi, V wr, V wi) const noexcept
    {
        const V dr = ar - br, di = ai - bi;
        ar = ar + br;
        ai = ai + bi;
        br = dr * wr - di * wi;
        bi = dr * wi + di * wr;
    }
};

// Decimation in time with the conjugate twiddle: (a, b) -> (a + b w*, a - b w*).
struct InverseButterfly
{
    template <typename V>
    __attribute__ ((always_inline)) void operator() (V& ar, V& ai, V& br, V& bi, V wr, V wi) const noexcept
    {
        const V tr = br * wr + bi * wi, ti = bi * wr - br * wi;
        br = ar - tr;
        bi = ai - ti;
        ar = ar + tr;
        ai = ai + ti;
    }
};

static_assert (size == 128);

// Natural order in, bit-reversed order out.
__attribute__ ((always_inline)) inline void forwardInPlace (float* __restrict re, float* __restrict im) noexcept
{
    stage<64> (re, im, ForwardButterfly {});
    stage<32> (re, im, ForwardButterfly {});
    stage<16> (re, im, ForwardButterfly {});
    stage<8> (re, im, ForwardButterfly {});
    stage<4> (re, im, ForwardButterfly {});
    stage<2> (re, im, ForwardButterfly {});
    stage<1> (re, im, ForwardButterfly {});
}

// Bit-reversed order in, natural order out.
__attribute__ ((always_inline)) inline void inverseInPlace (float* __restrict re, float* __restrict im) noexcept
{
    stage<1> (re, im, InverseButterfly {});
    stage<2> (re, im, InverseButterfly {});
    stage<4> (re, im, InverseButterfly {});
    stage<8> (re, im, InverseButterfly {});
    stage<16> (re, im, InverseButterfly {});
    stage<32> (re, im, InverseButterfly {});
    stage<64> (re, im, InverseButterfly {});
}
} // namespace

void PartitionedConvolver::forward (float* re, float* im) noexcept { forwardInPlace (re, im); }
void PartitionedConvolver::inverse (float* re, float* im) noexcept { inverseInPlace (re, im); }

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
            forwardInPlace (re, im);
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
    forwardInPlace (newestRe, newestIm);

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
        inverseInPlace (yr, yi);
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
