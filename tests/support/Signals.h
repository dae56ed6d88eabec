#pragma once

#include <cmath>
#include <vector>

namespace nimbrel::test
{

inline constexpr double pi = 3.14159265358979323846;

inline std::vector<float> makeSine (int numSamples, double frequency, double sampleRate, double amplitude = 1.0)
{
    std::vector<float> samples ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / sampleRate));
    return samples;
}

/** Amplitude of the sinusoid at `frequency`, by a least-squares fit of a cosine and a sine, so it
    is exact for a pure tone over any number of samples (no window leakage). */
inline double measureAmplitude (const float* samples, int numSamples, double frequency, double sampleRate)
{
    double cc = 0.0, ss = 0.0, cs = 0.0, xc = 0.0, xs = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double phase = 2.0 * pi * frequency * i / sampleRate;
        const double c = std::cos (phase), s = std::sin (phase);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += samples[i] * c;
        xs += samples[i] * s;
    }
    const double determinant = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / determinant;
    const double b = (xs * cc - xc * cs) / determinant;
    return std::sqrt (a * a + b * b);
}

/** Steady-state gain in dB of a per-sample process at one frequency: a one-second sine of
    amplitude 0.1, measured over its second half. */
template <typename Process>
double steadyGainDb (Process&& process, double frequency, double sampleRate)
{
    const int length = (int) sampleRate;
    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = process ((float) (0.1 * std::sin (2.0 * pi * frequency * i / sampleRate)));
    return 20.0 * std::log10 (measureAmplitude (out.data() + length / 2, length / 2, frequency, sampleRate) / 0.1);
}

/** Deterministic white-ish noise in -amplitude..amplitude. */
inline std::vector<float> makeNoise (int numSamples, float amplitude, unsigned seed = 1)
{
    std::vector<float> samples ((size_t) numSamples);
    unsigned state = seed;
    for (auto& sample : samples)
    {
        state = state * 1664525u + 1013904223u;
        sample = amplitude * ((float) (state >> 8) / (float) (1u << 24) * 2.0f - 1.0f);
    }
    return samples;
}

/** An overload: a square wave at +-8, each half `halfPeriod` samples long, with noise of
    amplitude 1 on top. */
inline std::vector<float> makeOverload (int numSamples, int halfPeriod, unsigned seed)
{
    auto samples = makeNoise (numSamples, 1.0f, seed);
    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] += (i / halfPeriod) % 2 == 0 ? 8.0f : -8.0f;
    return samples;
}

} // namespace nimbrel::test
