#include "DemoSignal.h"

#include <cmath>

namespace nimbrel::render
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double tempo = 120.0;
constexpr int bars = 2;

struct Noise
{
    uint32_t state = 0x1234567u;
    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) (state >> 8) / (float) (1u << 23) - 1.0f;
    }
};

// A band-limited-enough sawtooth: the sum of the first harmonics.
float saw (double phase, int harmonics) noexcept
{
    double sum = 0.0;
    for (int k = 1; k <= harmonics; ++k)
        sum += std::sin (2.0 * pi * k * phase) / k;
    return (float) (sum * 0.55);
}
} // namespace

juce::AudioBuffer<float> makeDemoLoop (double sampleRate)
{
    const double beat = 60.0 / tempo;
    const int length = (int) std::lround (bars * 4 * beat * sampleRate);
    juce::AudioBuffer<float> loop (2, length);
    loop.clear();
    Noise noise;

    // Bass line (A1, C2, D2, E2 per beat pair) and an A minor chord, one per bar.
    const double bassNotes[] = { 55.0, 55.0, 65.41, 73.42, 55.0, 55.0, 82.41, 73.42 };
    const double chord[] = { 220.0, 261.63, 329.63 };

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const int beatIndex = (int) (t / beat);
        const double inBeat = t - beatIndex * beat;
        const double inEighth = std::fmod (t, beat / 2.0);
        float left = 0.0f, right = 0.0f;

        // Kick on every beat: a falling sine with a fast decay.
        {
            const double frequency = 45.0 + 90.0 * std::exp (-inBeat * 30.0);
            const double phase = 2.0 * pi * (45.0 * inBeat + 90.0 * (1.0 - std::exp (-inBeat * 30.0)) / 30.0);
            juce::ignoreUnused (frequency);
            const float kick = (float) (std::sin (phase) * std::exp (-inBeat * 7.0)) * 0.55f;
            left += kick;
            right += kick;
        }

        // Snare on beats 2 and 4: noise and a 190 Hz body.
        const float n = noise.next();
        if (beatIndex % 2 == 1)
        {
            const float snare = (float) ((0.5 * n + 0.5 * std::sin (2.0 * pi * 190.0 * inBeat)) * std::exp (-inBeat * 18.0)) * 0.35f;
            left += snare * 0.9f;
            right += snare;
        }

        // Closed hats on the eighths, slightly to the right.
        const float hat = (float) (n * std::exp (-inEighth * 90.0)) * 0.08f;
        left += hat * 0.7f;
        right += hat;

        // Bass: a sawtooth with a plucked envelope.
        const double bassFrequency = bassNotes[beatIndex % 8];
        const float bass = saw (bassFrequency * inBeat, 12) * (float) std::exp (-inBeat * 2.5) * 0.3f;
        left += bass;
        right += bass;

        // Chord: three soft sawtooth voices, spread across the stereo field.
        float pad = 0.0f;
        for (int voice = 0; voice < 3; ++voice)
            pad += saw (chord[voice] * t * (1.0 + 0.002 * (voice - 1)), 6) * (voice == 0 ? 0.7f : 1.0f);
        pad *= 0.05f;
        left += pad * 1.1f;
        right += pad * 0.9f;

        loop.setSample (0, i, left);
        loop.setSample (1, i, right);
    }

    const float peak = loop.getMagnitude (0, length);
    if (peak > 0.0f)
        loop.applyGain (0.5f / peak);
    return loop;
}

} // namespace nimbrel::render
