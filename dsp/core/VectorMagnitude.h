#pragma once

#include <limits>
#include <type_traits>

namespace nimbrel
{

/** |x| lane by lane, for a vector of floats or doubles, by clearing the sign bit: one instruction,
    where x < 0 ? -x : x took a comparison, a negation and a select (it differs only in giving +0
    for -0, and a NaN without its sign). */
template <typename V>
__attribute__ ((always_inline)) inline V magnitudeOf (V x) noexcept
{
    using Bits = decltype (x < 0);
    using Lane = std::remove_cv_t<std::remove_reference_t<decltype (Bits {}[0])>>;
    return (V) ((Bits) x & (Bits {} + std::numeric_limits<Lane>::max()));
}

} // namespace nimbrel
