// Ember's clippers over a run, a vector of lanes at a time, with the linked envelope's recursion
// stepped beside them: included by EmberStage.cpp once per instruction set through
// PerInstructionSet.h, so that every helper is compiled for the set it runs on and may ask for its
// instructions (registerBits says which). Needs Float16.h, <immintrin.h>, EmberStage,
// EmberClippedRun and EnvelopeSteps in scope; no guard, by design.

/** The lanes of F where x is finite (x - x is 0 exactly then; for infinity or NaN it is NaN). */
template <typename F>
__attribute__ ((always_inline)) inline IntsLike<F> finiteLanes (F x) noexcept { return (x - x) == 0.0f; }

template <typename F>
__attribute__ ((always_inline)) inline F select (IntsLike<F> mask, F yes, F no) noexcept { return mask ? yes : no; }

/** 1 / sqrt (a) for a of at least 1: the processor's estimate and Newton steps, y (3/2 - a y^2 / 2),
    one from AVX-512's 14-bit estimate and two from the 12-bit one of SSE and AVX, which leaves a few
    units in the last place either way. A square root and a division each take the divider, which
    starts one vector every several cycles; the estimate and the steps take the multipliers. */
template <typename F>
__attribute__ ((always_inline)) inline F inverseSquareRoots (F a) noexcept
{
    F y;
    if constexpr (registerBits >= 512)
        y = (F) _mm512_mask_rsqrt14_ps ((__m512) a, (__mmask16) 0xFFFF, (__m512) a); // (the full mask: GCC 12 warns of the plain form)
    else if constexpr (registerBits >= 256)
        y = (F) _mm256_rsqrt_ps ((__m256) a);
    else
        y = (F) _mm_rsqrt_ps ((__m128) a);
    const F half = 0.5f * a;
    for (int step = 0; step < (registerBits >= 512 ? 1 : 2); ++step)
        y = y * (1.5f - half * (y * y));
    return y;
}

/** z - 2 z^3 / 3 + z^5 / 5, flat beyond |z| = 1 (as the one-sample quintic). */
template <typename F>
__attribute__ ((always_inline)) inline F quintics (F z) noexcept
{
    using I = IntsLike<F>;
    const F z2 = z * z;
    const F inside = z * (1.0f - 0.6666667f * z2 + 0.2f * z2 * z2);
    const I bits = (I) z;
    const F flat = (F) ((bits & (I {} + INT32_MIN)) | (I) (F {} + 0.53333336f));
    const F magnitude = (F) (bits & (I {} + INT32_MAX));
    return select (magnitude >= 1.0f, flat, inside);
}

/** The clips of lanesOf<F> samples of a run from sample i: the four soft clips a sample takes (each clipper at
    x and at -x) and x / sqrt (80 x^2 + 1), for x clamped to +-8, then the second family's blend and
    the tone blend's input, as the one-sample stage computes them. A clip's m = x + r k e with
    r = x^2 / D, D = 2 x^2 + 1, is n / D with n = x D + x^2 k e; then m / sqrt (o) = n / sqrt (O)
    with O = (d k^2 + c k) n^2 + D^2, so D cancels. O and 80 x^2 + 1 are at least 1: five inverse
    square roots a sample, no division, every value finite. The result differs from the one-sample
    formulas' by rounding. */
template <typename F>
__attribute__ ((always_inline)) inline void clipVector (const float* input, const float* controls, int i, int n, EmberClippedRun& out) noexcept
{
    constexpr int width = lanesOf<F>;
    static_assert (EmberClippedRun::maxRun % width == 0, "whole vectors fit the run's arrays");
    const auto clipper = [] (const EmberStage::Clipper& c, F k) __attribute__ ((always_inline))
    { return (c.d * k * k + c.c * k); };

    const int valid = std::min (width, n - i);
    const F raw = loadPadded<F> (input + i, valid, 0.0f);
    const F k = loadPadded<F> (controls + i, valid, 0.0f);

    const F clamped = select (raw < -8.0f, F {} - 8.0f, select (8.0f < raw, F {} + 8.0f, raw));
    const F x = select (finiteLanes (raw), clamped, F {});

    const F x2 = x * x;
    const F d = 2.0f * x2 + 1.0f;
    const F dd = d * d;
    const F xd = x * d;
    const F n1 = xd + x2 * k * EmberStage::clipper1.e, n2 = xd + x2 * k * EmberStage::clipper2.e;
    const F n3 = -xd + x2 * k * EmberStage::clipper1.e, n4 = -xd + x2 * k * EmberStage::clipper2.e;
    const F spread1 = clipper (EmberStage::clipper1, k), spread2 = clipper (EmberStage::clipper2, k);
    const F r1 = inverseSquareRoots (spread1 * (n1 * n1) + dd), r2 = inverseSquareRoots (spread2 * (n2 * n2) + dd);
    const F r3 = inverseSquareRoots (spread1 * (n3 * n3) + dd), r4 = inverseSquareRoots (spread2 * (n4 * n4) + dd);
    const F xOverRoot = x * inverseSquareRoots (80.0f * x2 + 1.0f);

    const F gain1 = EmberStage::clipper1.f * k + 1.0f, gain2 = EmberStage::clipper2.f * k + 1.0f;
    // With no saturation a clip passes its input (x, or -x) as it is. (Every value here is finite:
    // x is held to +-8 and k to 0..1, and the roots' arguments are at least 1.)
    const auto noSaturation = k <= 0.0f;
    const auto clipped = [&noSaturation] (F passed, F y) __attribute__ ((always_inline)) { return select (noSaturation, passed, y); };
    const F a = clipped (x, gain1 * n1 * r1), e = clipped (x, gain2 * n2 * r2);
    const F firstOfMinus = clipped (-x, gain1 * n3 * r3), secondOfMinus = clipped (-x, gain2 * n4 * r4);

    const F u = (e + secondOfMinus) / 2.0f;
    const F second = ((0.9f * xOverRoot + 0.1f * x) * 1.76f + u - e) * k + e;
    const F tone = (0.4f * xOverRoot + (quintics (8.0f * x) * 0.125f * 0.48f + 0.12f * x)) * 2.05f + (a + firstOfMinus) / 2.0f;

    storeVector (out.x + i, x);
    storeVector (out.first + i, a);
    storeVector (out.toneInput + i, (tone - a) * k);
    storeVector (out.second + i, select (k > 0.0f, second, e));
}

using EnvelopeLanes = double __attribute__ ((vector_size (16)));

/** One step of the linked envelope (in the low lane of e) towards a peak p: A e + (1 - A) p while
    the envelope is below the peak (A the attack), else R e + (1 - R) p (R the release), given
    (1 - A) p and (1 - R) p. Both candidates come before the choice, so that a step is a multiply-add
    and a blend (a compare beside it); as a scalar the choice would compile to a branch, which noise
    mispredicts about every other sample. */
__attribute__ ((always_inline)) inline EnvelopeLanes followStep (EnvelopeLanes e, double peak, double attackInput, double releaseInput,
                                                                 double attack, double release) noexcept
{
    if constexpr (registerBits >= 512)
    {
        const __m128d envelope = (__m128d) e;
        const __mmask8 attacking = _mm_cmp_sd_mask (envelope, _mm_set_sd (peak), _CMP_LT_OQ);
        const __m128d attacked = _mm_fmadd_sd (_mm_set_sd (attack), envelope, _mm_set_sd (attackInput));
        const __m128d released = _mm_fmadd_sd (_mm_set_sd (release), envelope, _mm_set_sd (releaseInput));
        return (EnvelopeLanes) _mm_mask_blend_pd (attacking, released, attacked);
    }
    else
    {
        // (both lanes the same)
        const EnvelopeLanes a = EnvelopeLanes {} + attack, r = EnvelopeLanes {} + release;
        EnvelopeLanes attacked, released;
        if constexpr (registerBits >= 256)
        {
            attacked = (EnvelopeLanes) _mm_fmadd_pd ((__m128d) a, (__m128d) e, (__m128d) (EnvelopeLanes {} + attackInput));
            released = (EnvelopeLanes) _mm_fmadd_pd ((__m128d) r, (__m128d) e, (__m128d) (EnvelopeLanes {} + releaseInput));
        }
        else
        {
            attacked = a * e + attackInput;
            released = r * e + releaseInput;
        }
        return e < peak ? attacked : released;
    }
}

/** The clips of every channel over a run, a vector of lanesOf<F> samples at a time, and beside
    them the linked envelope's recursion, stepped over the same samples in each vector's turn: the
    recursion is one chain of dependent steps, which alone leaves most of the processor idle, and
    the clips (which do not need it) fill it. Each envelope goes to `envelopes`; below
    envelopeVanishing at sample flushAt it is cleared. Returns the envelope after the run. */
template <typename F>
__attribute__ ((always_inline)) inline double clipAndFollowWith (const float* const* input, int channels, const float* controls, int n,
                                                                 EmberClippedRun* out, const EnvelopeSteps& steps, double envelope,
                                                                 int flushAt, double* envelopes) noexcept
{
    constexpr int width = lanesOf<F>;
    // (copied out: the stores to `envelopes` would have them loaded again every step)
    const double attack = steps.attack, release = steps.release;
    EnvelopeLanes e = EnvelopeLanes {} + envelope;
    for (int i = 0; i < n; i += width)
    {
        const int end = std::min (i + width, n);
        for (int j = i; j < end; ++j)
        {
            e = followStep (e, steps.peaks[j], steps.attackInputs[j], steps.releaseInputs[j], attack, release);
            envelopes[j] = e[0];
            if (j == flushAt && e[0] < envelopeVanishing)
                e = EnvelopeLanes {};
        }
        for (int c = 0; c < channels; ++c)
            clipVector<F> (input[c], controls, i, n, out[c]);
    }
    return e[0];
}
