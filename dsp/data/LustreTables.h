#pragma once

// Lustre's measured data: two static transfer curves at five saturation settings, and the colour
// generator's harmonic weights measured at 48 kHz and 96 kHz.

namespace nimbrel::LustreTables
{

inline constexpr int numBreakpoints = 12;
inline constexpr int numCurveNodes = 5;     // s = 0, 0.25, 0.5, 0.75, 1
inline constexpr int numPolynomialTerms = 10;
inline constexpr float polynomialLimit = 0.015849f; // -36 dB: set A's small-signal region ends here
inline constexpr float tailStart = 0.707946f;       // -3 dB: above it the curves continue as lines

/** Input magnitudes of the breakpoints: 0, then -60 dB to -6 dB in 6 dB steps, then -3 dB. */
extern const float breakpoints[numBreakpoints];

struct CurveNode
{
    float values[numBreakpoints];
    float slopes[numBreakpoints];
    float tailSlope;
};

extern const CurveNode curveSetA[numCurveNodes];
extern const CurveNode curveSetB[numCurveNodes];

/** Set A's small-signal polynomial z (c0 + c1 z^2 + ... + c9 z^18), z = |x| / polynomialLimit. */
extern const float smallSignalPolynomial[numCurveNodes][numPolynomialTerms];

inline constexpr int numColourLevels = 2; // low, high
inline constexpr int numColourNodes = 3;  // s = 0, 0.5, 1
inline constexpr int numHarmonics = 7;
inline constexpr int harmonicNumbers[numHarmonics] = { 1, 2, 3, 4, 6, 8, 10 };

using ColourTable = float[numColourLevels][numColourNodes][numHarmonics];

/** Cosine and sine weights of the two harmonic sums, at 48 kHz and 96 kHz. */
extern const ColourTable cosine1At48k, cosine1At96k, sine1At48k, sine1At96k;
extern const ColourTable cosine2At48k, cosine2At96k, sine2At48k, sine2At96k;

/** The cubic term's coefficient per level and node, at 48 kHz and 96 kHz. */
extern const float cubicAt48k[numColourLevels][numColourNodes];
extern const float cubicAt96k[numColourLevels][numColourNodes];

} // namespace nimbrel::LustreTables
