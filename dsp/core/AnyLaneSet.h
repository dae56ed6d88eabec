// Whether any lane of a comparison's mask (32- or 64-bit lanes) is set: one test where the
// instruction set has it for the mask's width, else an or of the lanes. Included inside each
// instruction set's scope of a kernel (PerInstructionSet.h, or a struct under that set's target
// pragma), which gives registerBits; no guard, by design.

template <typename I>
__attribute__ ((always_inline)) static inline bool anyLaneSet (I mask) noexcept
{
#if ! defined(__clang__)
    if constexpr (sizeof (I) == 64 && registerBits >= 512)
        return _mm512_test_epi32_mask ((__m512i) mask, (__m512i) mask) != 0;
    else if constexpr (sizeof (I) == 32 && registerBits >= 256)
        return ! _mm256_testz_si256 ((__m256i) mask, (__m256i) mask);
    else if constexpr (sizeof (I) == 16)
        return _mm_movemask_ps ((__m128) mask) != 0;
#endif
    using Lane = std::remove_reference_t<decltype (mask[0])>;
    Lane any = 0;
    for (int lane = 0; lane < (int) (sizeof (I) / sizeof (Lane)); ++lane)
        any |= mask[lane];
    return any != 0;
}
