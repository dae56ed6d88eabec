#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nimbrel
{

/** Infinity or NaN: all exponent bits set. A bit test, so it stays exact and cheap under any
    floating-point compiler settings. */
inline bool isNonFinite (float sample) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &sample, sizeof (bits));
    return (bits & 0x7f800000u) == 0x7f800000u;
}

/** Every value exactly +0 (all bits clear): -0 and the smallest denormal count as not silent, so
    a state that passes this test yields exactly the samples a cleared state yields. */
template <typename Sample>
inline bool allBitsZero (const Sample* values, size_t count) noexcept
{
    static_assert (sizeof (Sample) == 4 || sizeof (Sample) == 8);
    using Bits = std::conditional_t<sizeof (Sample) == 4, uint32_t, uint64_t>;
    Bits any = 0;
    for (size_t i = 0; i < count; ++i)
    {
        Bits bits;
        std::memcpy (&bits, values + i, sizeof (bits));
        any |= bits;
    }
    return any == 0;
}

/** Every value bit for bit equal to `value`. */
template <typename Sample>
inline bool allEqualTo (const Sample* values, size_t count, Sample value) noexcept
{
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp (values + i, &value, sizeof (Sample)) != 0)
            return false;
    return true;
}

} // namespace nimbrel
