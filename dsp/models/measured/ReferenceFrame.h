#pragma once

// The frame shared by the measured models (Flux, Cobalt and Velvet): they run at four times the
// host rate, pick a measured kernel by the nearest reference rate, ramp drive and trim over 20 ms,
// crossfade between the RAW (4x) and Clean (16x) nonlinearity with a warm-up hold, and delay the
// trim gain to meet the audio it belongs to.

#include "../../core/DoubleBiquad.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace nimbrel
{

/** The six rates the models were measured at, in table order. */
inline constexpr std::array<double, 6> referenceRates { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

/** A non-finite rate is taken as 48 kHz; others are clamped to 1 kHz .. 4 MHz. */
double sanitiseHostRate (double hostRate) noexcept;

/** Index of the usable entry nearest to `hostRate` in ratio (smallest |ln(reference / rate)|, the
    earlier entry on a tie), or -1 when none is usable. */
int nearestReferenceEntry (double hostRate, const std::array<bool, 6>& usable) noexcept;

/** dB to linear gain, the way the measured models compute it. */
inline double referenceDbToGain (double decibels) noexcept { return std::exp (decibels / 8.685889638065035); }

/** floor(100y + 0.5) / 100, with 100y passed in as formed by the caller. */
inline double roundHundredths (double hundredTimesY) noexcept { return std::floor (hundredTimesY + 0.5) / 100.0; }

/** The measured drive map: round2(gain * s^(1/exponent)) + offset dB, s clamped to 0..1. */
inline double powerCurveMap (float saturation, double gain, double exponent, double offset) noexcept
{
    const double s = std::clamp ((double) saturation, 0.0, 1.0);
    return roundHundredths ((std::pow (s, 1.0 / exponent) * gain) * 100.0) + offset;
}

/** The measured trim map: round2(gain * (1 - (1 - s)^(1/exponent))) + offset dB, s clamped to 0..1. */
inline double complementCurveMap (float saturation, double gain, double exponent, double offset) noexcept
{
    const double s = std::clamp ((double) saturation, 0.0, 1.0);
    return roundHundredths ((gain * (1.0 - std::pow (1.0 - s, 1.0 / exponent))) * 100.0) + offset;
}

/** Rounds y to 0.01 with exact ties going to the even hundredth. */
double roundEvenHundredths (double y) noexcept;

/** The measured models' memoryless post polynomial: p^2 (c2 + p (c3 + p (c4 + p c5))). */
struct PostPolynomial
{
    double c2 = 0.0, c3 = 0.0, c4 = 0.0, c5 = 0.0;

    double operator() (double p) const noexcept { return p * p * (c2 + p * (c3 + p * (c4 + p * c5))); }
};

/** The fixed post lowpass at the 4x rate (the same coefficients at every host rate). */
DoubleBiquad referencePostLowpass() noexcept;

/** The 5 Hz DC-blocking highpass for the 4x rate `f4`. */
DoubleBiquad referenceDcBlocker (double f4) noexcept;

/** The pole pair of a second-order section in z: 1 + a1 z^-1 + a2 z^-2, and 1 + a1 + a2 formed
    without cancellation. */
struct PolePair
{
    double a1, a2, dcSum;
};

/** The pole pair of an analog second-order section (natural frequency omega in rad/s, damping
    term c, so c * omega is the coefficient of s) mapped to rate f by matching the poles. */
PolePair matchedPoles (double omega, double damping, double f) noexcept;

/** The section with these zeros and poles, scaled to unity gain at DC. */
inline DoubleBiquad peakingSection (const PolePair& zeros, const PolePair& poles) noexcept
{
    const double m = poles.dcSum / zeros.dcSum;
    return { m, m * zeros.a1, m * zeros.a2, poles.a1, poles.a2 };
}

/** A matched pole-zero peaking section with unity gain at DC: frequency in Hz, quality, gain in
    dB, for the 4x rate `f4`. At 0 dB it passes the signal unchanged. */
DoubleBiquad matchedPeakingSection (double frequency, double quality, double gainDb, double f4) noexcept;

/** The Clean path's 4x -> 16x interpolator: 39 taps split into 4 reversed rows of 10. */
std::vector<double> cleanPathInterpolatorRows();

/** The Clean path's 16x -> 4x decimator, `taps` long, reversed for a dot product against a window
    whose newest sample is last. With `sharpen` the 56-tap design is convolved with
    (-0.125, 1.25, -0.125), which lifts its top octave back up (58 taps, still unity at DC). */
std::vector<double> cleanPathDecimator (int taps, bool sharpen);

/** A linear ramp of a dB value towards its target. */
struct DecibelRamp
{
    double current = 0.0, target = 0.0, step = 0.0;

    void jumpTo (double value) noexcept { current = target = value; step = 0.0; }
    void startRamp (int steps) noexcept { step = (target - current) / steps; }
    void advance (bool finished) noexcept { current = finished ? target : current + step; }
};

/** Drive and trim in dB with their 20 ms linear ramps (counted in 4x steps) and linear gains.
    A linear ramp in dB is a geometric one in gain: while it runs, each step multiplies the gains by
    a constant ratio instead of taking two exponentials; every new target and the end of a ramp
    take the gains exactly from the dB values again, so rounding cannot build up. */
struct DriveTrimRamp
{
    DecibelRamp drive, trim;
    int remaining = 0;
    int length = 1;
    double driveGain = 1.0, trimGain = 1.0;
    double driveRatio = 1.0, trimRatio = 1.0;

    void prepare (double f4) noexcept { length = std::max (1, (int) std::lround (f4 * 0.02)); }

    void jumpTo (double driveDb, double trimDb) noexcept
    {
        drive.jumpTo (driveDb);
        trim.jumpTo (trimDb);
        remaining = 0;
        updateGains();
    }

    void setTargets (double driveDb, double trimDb, bool prepared) noexcept
    {
        drive.target = driveDb;
        trim.target = trimDb;

        if (prepared)
        {
            remaining = length;
            drive.startRamp (length);
            trim.startRamp (length);
            updateGains();
            driveRatio = referenceDbToGain (drive.step);
            trimRatio = referenceDbToGain (trim.step);
        }
    }

    /** One 4x step of the ramp. */
    void advance() noexcept
    {
        if (remaining <= 0)
            return;

        const bool finished = --remaining == 0;
        drive.advance (finished);
        trim.advance (finished);

        if (finished)
        {
            updateGains();
        }
        else
        {
            driveGain *= driveRatio;
            trimGain *= trimRatio;
        }
    }

    /** Four steps of the ramp, their gains into driveGains and trimGains. Within the ramp, the
        gains and levels are stepped in registers over the four, so that their chains (each gain
        multiplied by its ratio in turn) pass through memory once instead of with every step. The
        same gains as four calls of advance. */
    void advanceFour (double (&driveGains)[4], double (&trimGains)[4]) noexcept
    {
        if (remaining <= 4)
        {
            for (int k = 0; k < 4; ++k)
            {
                advance();
                driveGains[k] = driveGain;
                trimGains[k] = trimGain;
            }
            return;
        }

        double driveNow = driveGain, trimNow = trimGain, driveDb = drive.current, trimDb = trim.current;
        for (int k = 0; k < 4; ++k)
        {
            driveDb += drive.step;
            trimDb += trim.step;
            driveGains[k] = driveNow *= driveRatio;
            trimGains[k] = trimNow *= trimRatio;
        }
        remaining -= 4;
        driveGain = driveNow;
        trimGain = trimNow;
        drive.current = driveDb;
        trim.current = trimDb;
    }

    void updateGains() noexcept
    {
        driveGain = referenceDbToGain (drive.current);
        trimGain = referenceDbToGain (trim.current);
    }
};

/** Per-phase kernel length: a quarter of the taps, rounded up to a multiple of 32. */
constexpr int framePhaseLength (int taps) noexcept { return ((taps + 3) / 4 + 31) / 32 * 32; }

/** The RAW/Clean crossfade: b = 0 is Clean, b = 1 is RAW. Leaving full RAW first runs the Clean
    path unheard for a hold of 16 4x steps so its filters are filled before it is mixed in. */
struct RawCleanBlend
{
    static constexpr int holdLength = 16;

    double blend = 0.0, target = 0.0, step = 0.0;
    int hold = 0;
    bool cleanActive = true;

    void prepare (double f4) noexcept { step = 1.0 / std::max (f4 * 0.015, 1.0); }

    void reset() noexcept
    {
        blend = target;
        hold = 0;
        cleanActive = blend < 1.0;
    }

    void setRaw (bool raw, bool prepared) noexcept
    {
        if (raw == (target > 0.5))
            return;

        target = raw ? 1.0 : 0.0;

        if (! prepared)
            return;

        if (raw)
        {
            hold = 0;
            if (blend >= 1.0)
                cleanActive = false;
        }
        else if (blend >= 1.0)
        {
            hold = holdLength;
        }
    }

    /** One 4x step. Returns the hold as it was before the step; `becameAudible` is set when the
        hold ran out in this step (the Clean path is heard from now on). */
    int advance (bool& becameAudible) noexcept
    {
        const int holdBefore = hold;
        becameAudible = false;

        if (holdBefore < 1)
        {
            if (target > blend)
            {
                blend = std::min (blend + step, target);
                if (blend >= 1.0)
                    cleanActive = false;
            }
            else if (target < blend)
            {
                blend = std::max (blend - step, target);
            }
        }
        else if (--hold == 0)
        {
            cleanActive = true;
            becameAudible = true;
        }

        return holdBefore;
    }
};

/** The trim gain delayed by 12 4x steps, to meet the audio it was computed for. */
struct TrimAlignment
{
    std::array<double, 16> ring {};
    int index = 0;

    void fill (double gain) noexcept
    {
        ring.fill (gain);
        index = 0;
    }

    double push (double gain) noexcept
    {
        ring[(size_t) index] = gain;
        const double aligned = ring[(size_t) ((index + 4) & 15)];
        index = (index + 1) & 15;
        return aligned;
    }
};

/** A ring of `size` values written twice, so that the last `size` values are always one
    contiguous window. */
template <typename Sample>
struct MirroredRing
{
    std::vector<Sample> data;
    int size = 0;

    void allocate (int newSize)
    {
        size = newSize;
        data.assign ((size_t) (2 * newSize), Sample {});
    }

    void clear() noexcept { std::fill (data.begin(), data.end(), Sample {}); }

    void write (int index, Sample value) noexcept
    {
        data[(size_t) index] = value;
        data[(size_t) (index + size)] = value;
    }

    /** The last `length` values, oldest first, when the newest was written at `index`. */
    const Sample* window (int index, int length) const noexcept { return data.data() + index + size + 1 - length; }

    /** The value written `stepsAgo` writes before the one at `index` (stepsAgo < size). */
    Sample earlier (int index, int stepsAgo) const noexcept { return data[(size_t) (index + size - stepsAgo)]; }
};

} // namespace nimbrel
