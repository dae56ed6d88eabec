#pragma once

#include "TargetClones.h"

#include <cstdint>

namespace nimbrel
{

// Sixteen floats as one value: one AVX-512 register. Where the registers are narrower (the AVX2
// and baseline clones), GCC 12 computes it in pieces but keeps the value itself in memory, so a
// kernel written with it runs several times slower there than its width would suggest; the
// hottest loops come in versions on SixteenOf (below) instead. Helpers are always inlined: no
// such value crosses a call.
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

using FloatLanes4 = float __attribute__ ((vector_size (16)));
using FloatLanes8 = float __attribute__ ((vector_size (32)));

/** The vectors that go with the float vector V: `ints`, the 32-bit integer vector with as many
    lanes; `doubles`, the double vector as wide in bytes (the widest a version holds in registers);
    `half`, the float vector of half its lanes. */
template <typename V>
struct VectorsLike;
template <>
struct VectorsLike<FloatLanes4>
{
    using ints = int32_t __attribute__ ((vector_size (16)));
    using doubles = double __attribute__ ((vector_size (16)));
    using half = float __attribute__ ((vector_size (8)));
};
template <>
struct VectorsLike<FloatLanes8>
{
    using ints = int32_t __attribute__ ((vector_size (32)));
    using doubles = double __attribute__ ((vector_size (32)));
    using half = FloatLanes4;
};
template <>
struct VectorsLike<Float16>
{
    using ints = int32_t __attribute__ ((vector_size (64)));
    using doubles = double __attribute__ ((vector_size (64)));
    using half = FloatLanes8;
};
template <typename V>
using IntsLike = typename VectorsLike<V>::ints;
template <typename V>
using DoublesLike = typename VectorsLike<V>::doubles;
template <typename V>
using HalfOf = typename VectorsLike<V>::half;

/** The lanes of the float vector V. */
template <typename V>
constexpr int lanesOf = (int) (sizeof (V) / sizeof (float));

/** A vector of values from source, those from index `valid` on replaced by `padding` (and not read). */
template <typename V>
__attribute__ ((always_inline)) inline V loadPadded (const float* source, int valid, float padding) noexcept
{
    if (valid == lanesOf<V>)
        return loadVector<V> (source);
    V x;
    for (int lane = 0; lane < lanesOf<V>; ++lane)
        x[lane] = lane < valid ? source[lane] : padding;
    return x;
}

/** Sixteen floats as the parts of the widest vector V an instruction set holds in registers: one
    Float16 (AVX-512), two eight-lane (AVX) or four four-lane (SSE) vectors. GCC keeps a Float16
    in memory where the registers are narrower, so loops that come in one version per instruction
    set compute on this instead, each lane with the same arithmetic in every version. */
template <typename V>
struct SixteenOf
{
    static constexpr int parts = (int) (sizeof (Float16) / sizeof (V));
    static constexpr int width = 16 / parts;
    V part[parts] {};

    __attribute__ ((always_inline)) static SixteenOf load (const float* source) noexcept
    {
        SixteenOf x;
        for (int p = 0; p < parts; ++p)
            x.part[p] = loadVector<V> (source + width * p);
        return x;
    }

    __attribute__ ((always_inline)) void store (float* destination) const noexcept
    {
        for (int p = 0; p < parts; ++p)
            storeVector (destination + width * p, part[p]);
    }

    __attribute__ ((always_inline)) SixteenOf& operator+= (const SixteenOf& other) noexcept
    {
        for (int p = 0; p < parts; ++p)
            part[p] += other.part[p];
        return *this;
    }

    __attribute__ ((always_inline)) friend SixteenOf operator+ (SixteenOf a, const SixteenOf& b) noexcept { return a += b; }

    __attribute__ ((always_inline)) friend SixteenOf operator* (SixteenOf a, const SixteenOf& b) noexcept
    {
        for (int p = 0; p < parts; ++p)
            a.part[p] *= b.part[p];
        return a;
    }

    __attribute__ ((always_inline)) friend SixteenOf operator* (SixteenOf a, float b) noexcept
    {
        for (int p = 0; p < parts; ++p)
            a.part[p] *= b;
        return a;
    }

    __attribute__ ((always_inline)) float lane (int i) const noexcept { return part[i / width][i % width]; }
};

/** The lanes added in order, lane 0 first (sumOf's order). */
template <typename V>
__attribute__ ((always_inline)) inline float sumOf (const SixteenOf<V>& value) noexcept
{
    float sum = 0.0f;
    for (int lane = 0; lane < 16; ++lane)
        sum += value.lane (lane);
    return sum;
}

/** The sixteen lanes summed pairwise: lane i and i + 8, then i and i + 4, then (0 + 2) + (1 + 3).
    Four levels of additions instead of a chain of fifteen, the same at every width. */
template <typename V>
__attribute__ ((always_inline)) inline float treeSum (const SixteenOf<V>& v) noexcept
{
    using Float8 = float __attribute__ ((vector_size (32)));
    using Float4 = float __attribute__ ((vector_size (16)));
    Float4 four;
    if constexpr (SixteenOf<V>::parts == 1)
    {
        const V x = v.part[0];
        const Float8 eight = __builtin_shufflevector (x, x, 0, 1, 2, 3, 4, 5, 6, 7) + __builtin_shufflevector (x, x, 8, 9, 10, 11, 12, 13, 14, 15);
        four = __builtin_shufflevector (eight, eight, 0, 1, 2, 3) + __builtin_shufflevector (eight, eight, 4, 5, 6, 7);
    }
    else if constexpr (SixteenOf<V>::parts == 2)
    {
        const V eight = v.part[0] + v.part[1];
        four = __builtin_shufflevector (eight, eight, 0, 1, 2, 3) + __builtin_shufflevector (eight, eight, 4, 5, 6, 7);
    }
    else
    {
        four = (v.part[0] + v.part[2]) + (v.part[1] + v.part[3]);
    }
    return (four[0] + four[2]) + (four[1] + four[3]);
}

} // namespace nimbrel
