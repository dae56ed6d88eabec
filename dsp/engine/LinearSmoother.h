#pragma once

#include "../core/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace nimbrel
{

/** The framework's linear SmoothedValue<float>, value for value (the same floating-point
    operations in the same order), that can also hand out a whole run of values in one tight
    loop: the 16x control is read once per oversampled sample. */
class LinearSmoother
{
public:
    /** The ramp length in steps; stops any ramp at the current target. */
    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float value) noexcept
    {
        target = current = value;
        countdown = 0;
    }

    void setTargetValue (float value) noexcept
    {
        if (value == target)
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (value);
            return;
        }

        target = value;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }

    float getNextValue() noexcept
    {
        if (! isSmoothing())
            return target;

        --countdown;
        current = isSmoothing() ? current + step : target;
        return current;
    }

    /** The next n values, as n calls of getNextValue give them. */
    void nextValues (float* out, int n) noexcept
    {
        int i = 0;
        if (countdown > 0)
        {
            // The ramp's steps, then its last step lands on the target exactly.
            const int ramping = n < countdown ? n : countdown - 1;
            float value = current;
            while (i < ramping)
            {
                // Where the sum is known to move by a fixed amount each step, the stretch's
                // values come from that amount, independently of each other; elsewhere (at a
                // power of two, near zero, on a tie) a few steps are taken one by one.
                float increment = 0.0f;
                const int stretch = fixedIncrementSteps (value, step, ramping - i, increment);
                if (stretch > 0)
                {
                    lineValues (out + i, value, increment, stretch);
                    value += (float) stretch * increment;
                    i += stretch;
                }
                else
                {
                    for (const int end = std::min (ramping, i + serialSteps); i < end; ++i)
                        out[i] = value += step;
                }
            }
            current = value;
            countdown -= ramping;

            if (i < n && countdown == 1)
            {
                countdown = 0;
                current = target;
                out[i++] = target;
            }
        }

        for (; i < n; ++i)
            out[i] = target;
    }

    /** n steps at once, as the framework skips them (one multiply for the whole ramp). */
    float skip (int n) noexcept
    {
        if (n >= countdown)
        {
            setCurrentAndTargetValue (target);
            return target;
        }

        current += step * (float) n;
        countdown -= n;
        return current;
    }

    /** How many of the next steps, at most `limit`, each add exactly the same amount to value
        as value += step gives them one by one (that amount to `increment`); 0 where that cannot be
        shown cheaply.

        In the binade [2^e, 2^(e+1)) of a normal float the representable values are the multiples
        of u = 2^(e-23). When value is one of them and value + step (exactly) falls inside the
        binade, rounding to nearest moves value by r = step rounded to a multiple of u, whatever
        value is, unless step lies exactly halfway between two multiples (a tie, which rounds to
        even and so depends on value). By induction, value + k r is the k-th step for as long as
        every such value lies above 2^e (on 2^e itself, a sum just below it would round to the
        finer spacing underneath): each exact sum is then within u / 2 of value + k r and inside
        the binade too. value + k r is itself a multiple of u below 2^(e+1), so it is computed
        exactly, in any order of operations. */
    static int fixedIncrementSteps (float value, float step, int limit, float& increment) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        const uint32_t exponent = (bits >> 23) & 0xffu;
        if (exponent == 0 || exponent >= 0xfeu || ! std::isfinite (step) || limit <= 0)
            return 0;

        // In units of u: the magnitude is a in [2^23, 2^24), the steps r and the remainder d. (u is
        // a power of two well inside double's range, made from its bits: ldexp and llround were
        // calls into the library, with every stretch of a ramp at 16x.)
        const uint64_t uBits = (uint64_t) ((int64_t) exponent - 127 - 23 + 1023) << 52;
        double u;
        std::memcpy (&u, &uBits, sizeof (u));
        const float next = value + step;
        increment = next - value;
        const double r = (double) next - (double) value;
        const double d = (double) step - r;
        if (! (std::abs (d) < 0.5 * u))
            return 0;

        const int64_t a = (int64_t) ((bits & 0x7fffffu) | 0x800000u);
        const int64_t m = (int64_t) (std::abs (r) / u + 0.5); // rounded to nearest, halves up, as llround
        const int64_t first = 0x800000 + 1, last = 0xffffff;
        if (m == 0)
            return a >= first && a <= last ? limit : 0;

        // Away from zero when r has value's sign, towards it otherwise.
        const bool growing = (r > 0.0) == (value > 0.0f);
        const int64_t steps = growing ? (last - a) / m : (a - first) / m;
        return (int) std::clamp<int64_t> (steps, 0, limit);
    }

private:
    static constexpr int serialSteps = 8;

    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};

} // namespace nimbrel
