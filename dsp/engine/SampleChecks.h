#pragma once

#include <cstdint>
#include <cstring>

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

} // namespace nimbrel
