#pragma once

#include "TargetClones.h"

namespace nimbrel
{

// Sixteen floats as one value. GCC lowers it to four SSE, two AVX or one AVX-512 register,
// whichever clone of the calling function runs, so kernels written with it vectorise the same
// way on every instruction set. Helpers are always inlined: no such value crosses a call.
using Float16 = float __attribute__ ((vector_size (64)));

__attribute__ ((always_inline)) inline Float16 load16 (const float* source) noexcept
{
    Float16 value;
    __builtin_memcpy (&value, source, sizeof (value));
    return value;
}

__attribute__ ((always_inline)) inline void store16 (float* destination, Float16 value) noexcept
{
    __builtin_memcpy (destination, &value, sizeof (value));
}

/** Any vector value from memory, and back, at any alignment. */
template <typename V>
__attribute__ ((always_inline)) inline V loadVector (const void* source) noexcept
{
    V value;
    __builtin_memcpy (&value, source, sizeof (value));
    return value;
}

template <typename V>
__attribute__ ((always_inline)) inline void storeVector (void* destination, V value) noexcept
{
    __builtin_memcpy (destination, &value, sizeof (value));
}

__attribute__ ((always_inline)) inline float sumOf (Float16 value) noexcept
{
    float sum = 0.0f;
    for (int lane = 0; lane < 16; ++lane)
        sum += value[lane];
    return sum;
}

} // namespace nimbrel
