#pragma once

#include "../core/DoubleBiquad.h"

namespace nimbrel
{

/** Three tone sections whose substituted coefficients each follow a quadratic in the host sample h,
    in Newton's form through host samples 0, m and e: at0 + h (slope + (h - m) curvature). Where
    the tones' gains move along a line, their sections are smooth functions of h: over the fraction
    of a dB that the tones move in 128 host samples, the quadratics through three exact sections
    give the others to about 1e-8 of what the exact sections compute (over 16 host samples, to a
    few parts in 1e11). */
struct ToneQuadratics
{
    SubstitutedBiquad<double> at0[3], slope[3], curvature[3];
    double middle = 0.0;

    /** Through the tones' sections at host samples 0, m and e (0 < m < e). */
    static ToneQuadratics through (const DoubleBiquad (&first)[3], const DoubleBiquad (&mid)[3], const DoubleBiquad (&last)[3], int m,
                                   int e) noexcept
    {
        ToneQuadratics q;
        q.middle = (double) m;
        const double overM = 1.0 / m, overRest = 1.0 / (e - m), overE = 1.0 / e;
        const auto fit = [=] (double y0, double ym, double ye, double& slope, double& curvature)
        {
            slope = (ym - y0) * overM;
            curvature = ((ye - ym) * overRest - slope) * overE;
            return y0;
        };
        for (size_t k = 0; k < 3; ++k)
        {
            const auto a = substituted (first[k]), b = substituted (mid[k]), c = substituted (last[k]);
            auto& s = q.slope[k];
            auto& w = q.curvature[k];
            q.at0[k] = { fit (a.b0, b.b0, c.b0, s.b0, w.b0), fit (a.c1, b.c1, c.c1, s.c1, w.c1), fit (a.c2, b.c2, c.c2, s.c2, w.c2),
                         fit (a.a1, b.a1, c.a1, s.a1, w.a1), fit (a.minusA2, b.minusA2, c.minusA2, s.minusA2, w.minusA2) };
        }
        return q;
    }

    /** Tone k's section at host sample h, in the direct form. */
    DoubleBiquad sectionAt (size_t k, int h) const noexcept
    {
        const double x = (double) h, offset = x - middle;
        const auto value = [=] (double a, double s, double c) { return a + x * (s + offset * c); };
        const auto &a = at0[k], &s = slope[k], &c = curvature[k];
        const double b0 = value (a.b0, s.b0, c.b0), a1 = value (a.a1, s.a1, c.a1), a2 = -value (a.minusA2, s.minusA2, c.minusA2);
        return { b0, value (a.c1, s.c1, c.c1) + a1 * b0, value (a.c2, s.c2, c.c2) + a2 * b0, a1, a2 };
    }
};

} // namespace nimbrel
