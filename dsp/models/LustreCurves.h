#pragma once

#include "../data/LustreTables.h"

namespace nimbrel
{

/** One of Lustre's two measured static transfer curves (set A: the body, with its small-signal
    polynomial; set B: the top band), interpolated between five saturation nodes. Odd: the output
    takes the sign of the input. Stateless. */
class LustreCurves
{
public:
    enum Set
    {
        setA,
        setB
    };

    explicit LustreCurves (Set setToUse) noexcept : set (setToUse) {}

    /** The curve at input x for saturation s (both clamped; 0 for non-finite values). */
    float process (float x, float s) const noexcept;

    /** The curve of one node at input magnitude a. */
    float nodeValue (int node, float magnitude) const noexcept;

private:
    Set set;
};

} // namespace nimbrel
