#pragma once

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
            for (; i < ramping; ++i)
                out[i] = value += step;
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

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};

} // namespace nimbrel
