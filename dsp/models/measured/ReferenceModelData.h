#pragma once

#include "ReferenceFrame.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace nimbrel
{

/** One measured rate of a reference model. */
struct ReferenceRateEntry
{
    double referenceRate = 0.0;
    int tapCount = 0;
    const double* baseKernel = nullptr;         // K0, tapCount values
    const double* sensitivityKernels = nullptr; // B1, B2, B3, tapCount values each, one after another
    int declaredLatency = 0;                    // in 4x samples; 172 for a usable entry
    std::array<DoubleBiquad, 3> fixedSections {};
};

/** Where 100 * c * s is an exact half on the 0.001 grid, the measured gain was rounded the way a
    stored bit table says rather than by a rule: gain = sign * (multiplier * c + offset + bit c) / 100
    dB for grid index t with t mod period = phase, c = (t - phase) / period. */
struct ToneTieRule
{
    int period = 0; // 0: no tie rule
    int phase = 0;
    int multiplier = 1;
    int offset = 0;
    int sign = 1;
    std::array<uint64_t, 2> bits {};

    bool bit (int c) const noexcept { return c >= 0 && c < 128 && ((bits[(size_t) (c >> 6)] >> (c & 63)) & 1u) != 0; }
};

struct ReferenceToneSection
{
    double frequency = 1000.0;
    double quality = 0.7;
    double gainPerSaturation = 0.0; // dB at s = 1
    bool complementForm = false;    // gain formed as c * (1 - (1 - s)), the inner difference in single precision
    ToneTieRule tie {};
};

/** A model's constant set for the reference core. */
struct ReferenceModelData
{
    std::array<ReferenceRateEntry, 6> rates {};
    const double* decimator = nullptr; // 289 taps

    double driveGain = 0.0, driveExponent = 1.0, driveOffset = 0.0;
    double trimGain = 0.0, trimExponent = 1.0, trimOffset = 0.0;
    std::array<ReferenceToneSection, 3> tones {};
    PostPolynomial postPolynomial {};
    double dryCoefficient = 0.0;

    double driveMap (float s) const noexcept;
    double trimMap (float s) const noexcept;
    double toneMap (int section, float s) const noexcept;
};

/** Packs a list of set bit positions (below 128) into a tie table. */
constexpr std::array<uint64_t, 2> tieBits (std::initializer_list<int> positions)
{
    std::array<uint64_t, 2> bits {};
    for (int p : positions)
        bits[(size_t) (p >> 6)] |= uint64_t { 1 } << (p & 63);
    return bits;
}

/** The measured rounding of the mid and high tone gains, shared by Flux and Cobalt. */
inline constexpr ToneTieRule midToneTieRule { 8, 4, 1, 0, 1,
    tieBits ({ 0, 6, 8, 12, 18, 19, 21, 22, 25, 26, 31, 33, 37, 38, 39, 44, 46, 50, 51, 52, 57, 58, 59,
               63, 66, 67, 70, 71, 73, 77, 78, 80, 82, 85, 89, 92, 93, 99 }) };
inline constexpr ToneTieRule highToneTieRule { 10, 5, 1, 0, -1,
    tieBits ({ 3, 4, 5, 9, 10, 11, 12, 16, 17, 18, 21, 22, 23, 24, 30, 31, 42, 43, 44, 45, 46, 59, 72,
               78, 79, 84, 85, 86, 91, 92, 97, 98, 99 }) };

const ReferenceModelData& fluxModelData() noexcept;
const ReferenceModelData& cobaltModelData() noexcept;

} // namespace nimbrel
