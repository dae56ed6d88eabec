/*
 * Turns a saturation of 0..1 into drive, trim and tone gains in dB from a model's constants. Drive
 * and trim go straight to the shared curves; toneMap first looks for a stored rounding and
 * otherwise rounds by rule.
 */
#include "ReferenceModelData.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

double ReferenceModelData::driveMap (float saturation) const noexcept
{
    return powerCurveMap (saturation, driveGain, driveExponent, driveOffset);
}

double ReferenceModelData::trimMap (float saturation) const noexcept
{
    return complementCurveMap (saturation, trimGain, trimExponent, trimOffset);
}

double ReferenceModelData::toneMap (int section, float saturation) const noexcept
{
    const auto& tone = tones[(size_t) std::clamp (section, 0, 2)];
    const float s = std::clamp (saturation, 0.0f, 1.0f);
    const auto& tie = tone.tie;

    if (tie.period > 0)
    {
        const long t = std::lround (1000.0 * (double) s);

        // Only exact 0.001 grid values use the table. With highToneTieRule, s = 0.035 gives t = 35
        // and c = 3, whose bit is set, so the result is -(3 + 1) / 100 = -0.04 dB.
        if (t >= 0 && t <= 1000 && s == (float) ((double) t / 1000.0) && t % tie.period == tie.phase)
        {
            const int c = (int) (t - tie.phase) / tie.period;
            const int hundredths = tie.sign * (tie.multiplier * c + tie.offset + (tie.bit (c) ? 1 : 0));
            return hundredths == 0 ? 0.0 : hundredths / 100.0;
        }
    }

    if (tone.complementForm)
        return roundEvenHundredths (tone.gainPerSaturation * (1.0 - (double) (1.0f - s)));

    return roundEvenHundredths (tone.gainPerSaturation * (double) s);
}

} // namespace nimbrel
