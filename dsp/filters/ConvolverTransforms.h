// The partitioned convolver's transforms on vectors of V's lanes: included by
// PartitionedConvolver.cpp once per instruction set through PerInstructionSet.h, with V the widest
// float vector of the set's registers (a sixteen-lane vector, which every set once used, is kept in
// memory where the registers are narrower). Every version computes each butterfly with the same
// arithmetic. Needs Float16.h, size and twiddles in scope; no guard, by design.

// In a group of W values (W the lanes of V), the stage of half-size h < W pairs value i with value
// i + h for every i with (i / h) even: butterfly k takes the first of its pair from lane
// firstOf (h, k).
constexpr int firstOf (int h, int k) { return (k / h) * 2 * h + k % h; }
// Lane i of the group after the stage: from butterfly k's sum (index k) or difference (W / 2 + k).
constexpr int butterflyAt (int h, int i) { return (i / (2 * h)) * h + i % h; } // for a first lane i
template <int W>
constexpr int resultOf (int h, int i) { return (i / h) % 2 == 0 ? butterflyAt (h, i) : W / 2 + butterflyAt (h, i - h); }

template <int H, typename V, size_t... K>
__attribute__ ((always_inline)) inline HalfOf<V> firstHalves (V v, std::index_sequence<K...>) noexcept
{
    return __builtin_shufflevector (v, v, firstOf (H, (int) K)...);
}
template <int H, typename V, size_t... K>
__attribute__ ((always_inline)) inline HalfOf<V> secondHalves (V v, std::index_sequence<K...>) noexcept
{
    return __builtin_shufflevector (v, v, (firstOf (H, (int) K) + H)...);
}
template <int H, typename V, size_t... I>
__attribute__ ((always_inline)) inline V merged (HalfOf<V> sums, HalfOf<V> differences, std::index_sequence<I...>) noexcept
{
    return __builtin_shufflevector (sums, differences, resultOf<lanesOf<V>> (H, (int) I)...);
}

/** One radix-2 stage over the whole transform: for every butterfly, the first value a, the
    second b and the twiddle w give (a, b) -> butterfly (a, b, w). Stages of half-size W and more
    take W butterflies at a time from contiguous values; the smaller ones take a group of W values
    and rearrange it. */
template <int H, typename V, typename Butterfly>
__attribute__ ((always_inline)) inline void stage (float* __restrict re, float* __restrict im, Butterfly&& butterfly) noexcept
{
    constexpr int W = lanesOf<V>;
    if constexpr (H >= W)
    {
        for (int g = 0; g < size; g += 2 * H)
            for (int j = 0; j < H; j += W)
            {
                V ar = loadVector<V> (re + g + j), ai = loadVector<V> (im + g + j);
                V br = loadVector<V> (re + g + j + H), bi = loadVector<V> (im + g + j + H);
                butterfly (ar, ai, br, bi, loadVector<V> (twiddles.re + H + j), loadVector<V> (twiddles.im + H + j));
                storeVector (re + g + j, ar);
                storeVector (im + g + j, ai);
                storeVector (re + g + j + H, br);
                storeVector (im + g + j + H, bi);
            }
    }
    else
    {
        using Half = HalfOf<V>;
        constexpr auto half = std::make_index_sequence<W / 2> {};
        constexpr auto whole = std::make_index_sequence<W> {};
        // Butterfly k of a group takes twiddle j = k % h: the first W / 2 of the sixteen-value
        // group's eight.
        const Half wr = loadVector<Half> (&twiddles.smallRe[H]), wi = loadVector<Half> (&twiddles.smallIm[H]);
        for (int g = 0; g < size; g += W)
        {
            const V vr = loadVector<V> (re + g), vi = loadVector<V> (im + g);
            Half ar = firstHalves<H> (vr, half), ai = firstHalves<H> (vi, half);
            Half br = secondHalves<H> (vr, half), bi = secondHalves<H> (vi, half);
            butterfly (ar, ai, br, bi, wr, wi);
            storeVector (re + g, merged<H, V> (ar, br, whole));
            storeVector (im + g, merged<H, V> (ai, bi, whole));
        }
    }
}

// Decimation in frequency: (a, b) -> (a + b, (a - b) w).
struct ForwardButterfly
{
    template <typename T>
    __attribute__ ((always_inline)) void operator() (T& ar, T& ai, T& br, T& bi, T wr, T wi) const noexcept
    {
        const T dr = ar - br, di = ai - bi;
        ar = ar + br;
        ai = ai + bi;
        br = dr * wr - di * wi;
        bi = dr * wi + di * wr;
    }
};

// Decimation in time with the conjugate twiddle: (a, b) -> (a + b w*, a - b w*).
struct InverseButterfly
{
    template <typename T>
    __attribute__ ((always_inline)) void operator() (T& ar, T& ai, T& br, T& bi, T wr, T wi) const noexcept
    {
        const T tr = br * wr + bi * wi, ti = bi * wr - br * wi;
        br = ar - tr;
        bi = ai - ti;
        ar = ar + tr;
        ai = ai + ti;
    }
};

static_assert (size == 128);

// Natural order in, bit-reversed order out.
template <typename V>
__attribute__ ((always_inline)) inline void forwardInPlace (float* __restrict re, float* __restrict im) noexcept
{
    stage<64, V> (re, im, ForwardButterfly {});
    stage<32, V> (re, im, ForwardButterfly {});
    stage<16, V> (re, im, ForwardButterfly {});
    stage<8, V> (re, im, ForwardButterfly {});
    stage<4, V> (re, im, ForwardButterfly {});
    stage<2, V> (re, im, ForwardButterfly {});
    stage<1, V> (re, im, ForwardButterfly {});
}

// Bit-reversed order in, natural order out.
template <typename V>
__attribute__ ((always_inline)) inline void inverseInPlace (float* __restrict re, float* __restrict im) noexcept
{
    stage<1, V> (re, im, InverseButterfly {});
    stage<2, V> (re, im, InverseButterfly {});
    stage<4, V> (re, im, InverseButterfly {});
    stage<8, V> (re, im, InverseButterfly {});
    stage<16, V> (re, im, InverseButterfly {});
    stage<32, V> (re, im, InverseButterfly {});
    stage<64, V> (re, im, InverseButterfly {});
}
