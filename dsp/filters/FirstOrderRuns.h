#pragma once

#include <cmath>

namespace nimbrel
{

/** A first-order lowpass with the framework's TPT gain g: y = g x + (1 - g) s, s' = (1 - 2g) s + 2g x.
    The same filter as the TPT form y = g (x - s) + s, s' = y + g (x - s), written as a linear
    recursion on its state, which a run can solve many samples at a time (FirstOrderGroupsKernel.h). */
struct FirstOrderLowpass
{
    double g = 0.0, keep = 1.0, pole = 1.0, feed = 0.0; // g, 1 - g, 1 - 2g, 2g

    /** As the framework's TPT filter computes its gain: tan in double, then g / (1 + g) in single
        precision. */
    void prepare (double rate, float cutoffHz) noexcept
    {
        const auto t = (float) std::tan (3.141592653589793 * (double) cutoffHz / rate);
        g = (double) (t / (1.0f + t));
        keep = 1.0 - g;
        pole = 1.0 - 2.0 * g;
        feed = 2.0 * g;
    }
};

/** The longest run the first-order kernels take (see FirstOrderGroupsKernel.h). */
constexpr int firstOrderRunMax = 64;

} // namespace nimbrel
