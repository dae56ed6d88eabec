// Writes the measured kernels and decimators of Flux, Cobalt and Velvet into dsp/data/.
//
//     nimbrel-kernelgen <output directory>
//
// The tables are constant data of the models. What is fixed about them, and so what this program
// reproduces exactly, is: their lengths, the tap where their main peak sits (which sets each
// model's latency), their DC gains per polyphase branch, their symmetry (decimators) or near
// symmetry (the reference base kernels), the few taps known from the measurements at 48 kHz, and
// how far they may sit from plain Kaiser designs. Everything else is shaped here by simple,
// documented models of the measurement, chosen so that the tables are smooth continuations of the
// known taps rather than patches around them. The program is deterministic: the same source gives
// byte-identical files, and a test checks that the committed files are what it writes.

#include "dsp/models/measured/ReferenceFrame.h"
#include "dsp/models/measured/ReferenceToneShapes.h"
#include "dsp/oversampling/FirDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace nimbrel;

namespace
{
constexpr double pi = 3.14159265358979323846;
using Taps = std::vector<double>;

// ---------------------------------------------------------------------------------------------
// Small numerical helpers.

/** A Kaiser-windowed sinc lowpass evaluated at a continuous position `x` (in taps) from its centre,
    for a window that spans +-halfSpan taps. Unnormalised: the caller scales. */
double kaiserSincAt (double x, double halfSpan, double cutoff, double beta)
{
    const double f = 2.0 * cutoff;
    const double arg = f * x;
    const double sinc = std::abs (arg) < 1.0e-12 ? 1.0 : std::sin (pi * arg) / (pi * arg);
    const double r = x / halfSpan;
    const double window = besselI0 (beta * std::sqrt (std::max (1.0 - r * r, 0.0))) / besselI0 (beta);
    return f * sinc * window;
}

/** Minimises a smooth function of one variable on [lo, hi] by golden-section search. */
double minimise1d (const std::function<double (double)>& cost, double lo, double hi, int iterations = 200)
{
    const double ratio = 0.5 * (std::sqrt (5.0) - 1.0);
    double a = lo, b = hi;
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double fc = cost (c), fd = cost (d);

    for (int i = 0; i < iterations; ++i)
    {
        if (fc < fd)
        {
            b = d;
            d = c;
            fd = fc;
            c = b - ratio * (b - a);
            fc = cost (c);
        }
        else
        {
            a = c;
            c = d;
            fc = fd;
            d = a + ratio * (b - a);
            fd = cost (d);
        }
    }

    return 0.5 * (a + b);
}

/** Minimises a function of several variables by cyclic coordinate search (the costs here are
    smooth, with one well-separated minimum inside the boxes given). */
template <size_t N>
std::array<double, N> minimiseBox (const std::function<double (const std::array<double, N>&)>& cost, const std::array<double, N>& lo,
                                   const std::array<double, N>& hi, std::array<double, N> point)
{
    for (int round = 0; round < 30; ++round)
    {
        for (size_t axis = 0; axis < N; ++axis)
        {
            auto probe = point;
            point[axis] = minimise1d (
                [&] (double v)
                {
                    probe[axis] = v;
                    return cost (probe);
                },
                lo[axis], hi[axis], 80);
        }
    }
    return point;
}

/** Sets taps[first + i] = known[i] and then restores the sum of every polyphase branch (`phases`
    branches; 1 for a plain filter) to `branchSum` by spreading the difference over the branch's
    free taps in proportion to their magnitude. Proportional spreading keeps the zero taps exactly
    zero and leaves the shape of the stopband as it was, which a uniform offset would not. */
void pinAndRebalance (Taps& taps, const std::vector<std::pair<int, double>>& known, int phases, double branchSum)
{
    std::vector<bool> pinned (taps.size(), false);
    for (const auto& [index, value] : known)
    {
        taps[(size_t) index] = value;
        pinned[(size_t) index] = true;
    }

    for (int phase = 0; phase < phases; ++phase)
    {
        double sum = 0.0, freeMagnitude = 0.0;
        for (size_t i = (size_t) phase; i < taps.size(); i += (size_t) phases)
        {
            sum += taps[i];
            if (! pinned[i])
                freeMagnitude += std::abs (taps[i]);
        }

        const double correction = (branchSum - sum) / freeMagnitude;
        for (size_t i = (size_t) phase; i < taps.size(); i += (size_t) phases)
            if (! pinned[i])
                taps[i] += correction * std::abs (taps[i]);
    }
}

/** Mirrors the first half onto the second so that the filter is exactly symmetric. */
void mirror (Taps& taps)
{
    for (size_t i = 0; i < taps.size() / 2; ++i)
        taps[taps.size() - 1 - i] = taps[i];
}

/** For a symmetric filter: sets the known taps of the left half (and their mirror images) and
    rescales the free taps so that the total is 1, keeping the symmetry exact. */
void pinSymmetric (Taps& taps, const std::vector<std::pair<int, double>>& knownLeftHalf)
{
    std::vector<std::pair<int, double>> all = knownLeftHalf;
    for (const auto& [index, value] : knownLeftHalf)
        all.emplace_back ((int) taps.size() - 1 - index, value);

    pinAndRebalance (taps, all, 1, 1.0);
    mirror (taps);
}

// ---------------------------------------------------------------------------------------------
// The 289-tap quarter-band decimators of Flux and Cobalt.
//
// A quarter-band lowpass for the 4x rate: every fourth tap from the centre is a zero of the ideal
// sinc, so those taps are made exactly zero. The taps near the centre are known from the
// measurements; they sit a few millionths below the Kaiser design with beta 10.35 (a gentler
// window would show the same). The rest stays that design, rescaled so that the filter sums to 1.

Taps referenceDecimator (const std::array<double, 4>& centreTaps) // taps 141 to 144
{
    auto taps = designKaiserLowpass (289, 0.125, 10.35, 1.0);

    for (size_t i = 0; i < taps.size(); i += 4)
        if (i != 144)
            taps[i] = 0.0;

    std::vector<std::pair<int, double>> known;
    for (int i = 0; i < 4; ++i)
        known.emplace_back (141 + i, centreTaps[(size_t) i]);

    pinSymmetric (taps, known);
    return taps;
}

// ---------------------------------------------------------------------------------------------
// The base kernels K0 of Flux and Cobalt.
//
// Each is a four-times interpolator of 345 taps peaking at tap 172. The known taps at 48 kHz show
// a small odd deviation from the Kaiser design (beta 14.75): the response arrives a fraction of a
// sample early, as a slight phase lead in the converter's interpolation filter would cause. So K0 is
// that Kaiser sinc sampled a fraction of a tap early. The lead is fitted to the known taps at
// 48 kHz; being a property of a filter that runs at four times each rate, it is the same in taps at
// every rate (so every K0 stays as close to the Kaiser design as the measured one). Each polyphase branch is then brought to a sum of exactly 1 (so DC passes every
// phase with unity gain) and, at 48 kHz, the known taps are set exactly.

Taps shiftedInterpolator (double leadTaps)
{
    Taps taps (345);
    for (int i = 0; i < 345; ++i)
        taps[(size_t) i] = 4.0 * kaiserSincAt (i - 172 + leadTaps, 172.0, 0.125, 14.75);

    pinAndRebalance (taps, {}, 4, 1.0);
    return taps;
}

double fitLead (const std::array<double, 5>& known48k) // taps 170 to 174
{
    return minimise1d (
        [&] (double lead)
        {
            const auto taps = shiftedInterpolator (lead);
            double cost = 0.0;
            for (int i = 0; i < 5; ++i)
                cost += std::pow (taps[(size_t) (170 + i)] - known48k[(size_t) i], 2.0);
            return cost;
        },
        -0.01, 0.01);
}

Taps baseKernel (double lead, double rate, const std::array<double, 5>& known48k)
{
    auto taps = shiftedInterpolator (lead);

    if (rate == 48000.0)
    {
        std::vector<std::pair<int, double>> known;
        for (int i = 0; i < 5; ++i)
            known.emplace_back (170 + i, known48k[(size_t) i]);
        pinAndRebalance (taps, known, 4, 1.0);
    }

    return taps;
}

// ---------------------------------------------------------------------------------------------
// The sensitivity kernels B1..B3 of Flux and Cobalt.
//
// Bk is the change of the kernel per dB of tone gain k. It is modelled as the measurement would
// see it: the 4x kernel followed by tone section k (the same matched peaking section the core
// uses, at the 4x rate), differentiated with respect to the section's gain at 0 dB by a central
// difference of +-0.05 dB (the response is smooth in the gain, so the error is far below the
// float precision the kernel is used at). The result is truncated to the kernel's 345 taps and each
// polyphase branch is brought to a sum of exactly 0, by removing that branch's sum times the
// branch of K0 (which sums to 1): so tone changes never move the DC gain of any phase, and the
// correction has the kernel's own smooth shape instead of a rectangular one.

Taps sectionImpulse (const ToneShape& shape, double gainDb, double f4, int length)
{
    const auto section = matchedPeakingSection (shape.frequency, shape.quality, gainDb, f4);
    double state[2] = { 0.0, 0.0 };
    Taps response ((size_t) length);
    for (int i = 0; i < length; ++i)
        response[(size_t) i] = section.process (i == 0 ? 1.0 : 0.0, state);
    return response;
}

Taps sensitivityKernel (const Taps& k0, const ToneShape& shape, double rate)
{
    constexpr double delta = 0.05;
    const int n = (int) k0.size();
    const auto up = sectionImpulse (shape, delta, 4.0 * rate, n);
    const auto down = sectionImpulse (shape, -delta, 4.0 * rate, n);

    Taps derivative ((size_t) n, 0.0);
    for (int i = 0; i < n; ++i)
    {
        double sum = 0.0;
        for (int m = 0; m <= i; ++m)
            sum += (up[(size_t) m] - down[(size_t) m]) * k0[(size_t) (i - m)];
        derivative[(size_t) i] = sum / (2.0 * delta);
    }

    for (int phase = 0; phase < 4; ++phase)
    {
        double branch = 0.0;
        for (int i = phase; i < n; i += 4)
            branch += derivative[(size_t) i];
        for (int i = phase; i < n; i += 4)
            derivative[(size_t) i] -= branch * k0[(size_t) i];
    }

    return derivative;
}

// ---------------------------------------------------------------------------------------------
// The Velvet kernels.
//
// Velvet's kernels are measured responses of a whole chain, not linear-phase filters: a four-times
// interpolation core followed by a slow, negative, exponentially decaying tail (a gentle low-
// frequency droop with a lift at the top: the peak is about 1.155 while every polyphase branch sums
// to 1.00049). The model here is exactly that: a Kaiser sinc core centred on tap 218, arriving a
// fraction of a tap early like the reference kernels, convolved with
// g = delta - A (1 - rho) rho^(m - 1), m >= 1. The core's cutoff, its lead and the tail's share A
// are fitted to the known taps 216 to 220 at 48 kHz; the tail's time constant of 1 ms belongs to
// the analog chain and so is the same in seconds at every rate, while the core's cutoff and lead
// belong to the 4x interpolator and are the same in taps. Each branch is scaled to 1.00049 and, at
// 48 kHz, the known taps are set exactly. The main peak stays at tap 218 (the latency depends on it).

constexpr double velvetBranchSum = 1.00049;
constexpr int velvetPeakTap = 218;

struct VelvetShape
{
    double cutoff, lead, tailShare;
};

Taps velvetShape (int taps, double rate, const VelvetShape& shape)
{
    const int coreLength = 2 * velvetPeakTap + 1;
    const double rho = std::exp (-1.0 / (4.0 * rate * 0.001));
    const double tailGain = shape.tailShare * (1.0 - rho);
    Taps kernel ((size_t) taps, 0.0);

    // The tail is a one-pole filter on the core: tail[i] = rho tail[i - 1] + A (1 - rho) core[i - 1].
    double tail = 0.0;
    for (int i = 0; i < taps; ++i)
    {
        const double core = i < coreLength ? 4.0 * kaiserSincAt (i - velvetPeakTap + shape.lead, velvetPeakTap, shape.cutoff, 9.0) : 0.0;
        kernel[(size_t) i] = core - tail;
        tail = rho * tail + tailGain * core;
    }

    // Scale each branch to its measured DC gain.
    for (int phase = 0; phase < 4; ++phase)
    {
        double branch = 0.0;
        for (int i = phase; i < taps; i += 4)
            branch += kernel[(size_t) i];
        for (int i = phase; i < taps; i += 4)
            kernel[(size_t) i] *= velvetBranchSum / branch;
    }

    return kernel;
}

constexpr std::array<double, 5> velvetKnown48k { 0.7720347436209727, 1.0531873595156664, 1.1552243124704764,
                                                 1.0423449621408456, 0.7475280516217788 };

VelvetShape fitVelvetShape()
{
    const auto fit = minimiseBox<3> (
        [] (const std::array<double, 3>& p)
        {
            const auto kernel = velvetShape (1460, 48000.0, { p[0], p[1], p[2] });
            double cost = 0.0;
            for (int i = 0; i < 5; ++i)
                cost += std::pow (kernel[(size_t) (216 + i)] - velvetKnown48k[(size_t) i], 2.0);
            return cost;
        },
        { 0.09, -0.4, 0.0 }, { 0.14, 0.4, 0.4 }, { 0.125, 0.0, 0.13 });

    return { fit[0], fit[1], fit[2] };
}

Taps velvetKernel (int taps, double rate, const VelvetShape& shape)
{
    auto kernel = velvetShape (taps, rate, shape);

    if (rate == 48000.0)
    {
        std::vector<std::pair<int, double>> known;
        for (int i = 0; i < 5; ++i)
            known.emplace_back (216 + i, velvetKnown48k[(size_t) i]);
        pinAndRebalance (kernel, known, 4, velvetBranchSum);
    }

    return kernel;
}

// ---------------------------------------------------------------------------------------------
// The Velvet decimator: 421 taps, symmetric, summing to 1. The known taps (the centre seven and the
// first three) say it is a little wider and has a softer window edge than the Kaiser design with
// cutoff 0.118 and beta 8.2; a Kaiser design with both fitted to them (relative error, so the tiny
// edge taps count as much as the centre) is the smooth shape between, and the known taps are then
// set exactly.

constexpr std::array<double, 4> velvetDecimatorCentre { 0.08407870500305577, 0.15849377610461302, 0.2150603878131217,
                                                        0.23615658592667987 }; // taps 207 to 210
constexpr std::array<double, 3> velvetDecimatorEdge { -1.4384374605364721e-06, -1.4574927396204627e-06,
                                                      -4.6581148781155254e-07 }; // taps 0 to 2

Taps velvetDecimator()
{
    auto relativeCost = [] (const Taps& taps)
    {
        double cost = 0.0;
        for (int i = 0; i < 4; ++i)
            cost += std::pow (taps[(size_t) (207 + i)] / velvetDecimatorCentre[(size_t) i] - 1.0, 2.0);
        for (int i = 0; i < 3; ++i)
            cost += std::pow (taps[(size_t) i] / velvetDecimatorEdge[(size_t) i] - 1.0, 2.0);
        return cost;
    };

    const auto fit = minimiseBox<2> ([&] (const std::array<double, 2>& p) { return relativeCost (designKaiserLowpass (421, p[0], p[1], 1.0)); },
                                     { 0.110, 6.0 }, { 0.126, 11.0 }, { 0.118, 8.2 });

    auto taps = designKaiserLowpass (421, fit[0], fit[1], 1.0);
    std::vector<std::pair<int, double>> known;
    for (int i = 0; i < 3; ++i)
        known.emplace_back (207 + i, velvetDecimatorCentre[(size_t) i]);
    for (int i = 0; i < 3; ++i)
        known.emplace_back (i, velvetDecimatorEdge[(size_t) i]);

    known.emplace_back (210, velvetDecimatorCentre[3]);
    pinSymmetric (taps, known);
    return taps;
}

// ---------------------------------------------------------------------------------------------
// Output.

void writeArray (std::FILE* file, const Taps& taps)
{
    for (size_t i = 0; i < taps.size(); ++i)
        std::fprintf (file, "%s%.17g,%s", i % 4 == 0 ? "    " : " ", taps[i], i % 4 == 3 || i + 1 == taps.size() ? "\n" : "");
}

std::FILE* openTable (const std::string& directory, const char* name)
{
    const auto path = directory + "/" + name;
    auto* file = std::fopen (path.c_str(), "w");
    if (file == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", path.c_str());
        return nullptr;
    }

    std::fprintf (file, "// Generated by tools/kernelgen (nimbrel-kernelgen). Do not edit.\n\n"
                        "#include \"MeasuredKernels.h\"\n\nnamespace nimbrel::data\n{\n\n");
    return file;
}

void closeTable (std::FILE* file)
{
    std::fprintf (file, "} // namespace nimbrel::data\n");
    std::fclose (file);
}

bool writeReferenceModel (const std::string& directory, const char* fileName, const char* name, const std::array<double, 5>& known48k,
                          const std::array<double, 4>& decimatorCentre, const std::array<ToneShape, 3>& tones)
{
    auto* file = openTable (directory, fileName);
    if (file == nullptr)
        return false;

    const double lead = fitLead (known48k);

    // Base kernels: one table per distinct kernel, shared by the rates that have it.
    std::vector<Taps> distinct;
    std::vector<size_t> kernelOfRate;
    for (double rate : referenceRates)
    {
        const auto k0 = baseKernel (lead, rate, known48k);
        const auto found = std::find (distinct.begin(), distinct.end(), k0);
        kernelOfRate.push_back ((size_t) (found - distinct.begin()));
        if (found == distinct.end())
            distinct.push_back (k0);
    }

    for (size_t i = 0; i < distinct.size(); ++i)
    {
        std::fprintf (file, "static const double %sBaseKernel%zu[referenceKernelTaps] = {\n", name, i);
        writeArray (file, distinct[i]);
        std::fprintf (file, "};\n\n");
    }

    std::fprintf (file, "const double* const %sBaseKernels[6] = {", name);
    for (size_t i = 0; i < kernelOfRate.size(); ++i)
        std::fprintf (file, "%s%sBaseKernel%zu", i == 0 ? " " : ", ", name, kernelOfRate[i]);
    std::fprintf (file, " };\n\nconst double %sSensitivityKernels[6][3 * referenceKernelTaps] = {\n", name);

    for (size_t r = 0; r < referenceRates.size(); ++r)
    {
        const auto& k0 = distinct[kernelOfRate[r]];
        std::fprintf (file, "  { // %.0f Hz: B1, B2, B3\n", referenceRates[r]);
        for (const auto& tone : tones)
            writeArray (file, sensitivityKernel (k0, tone, referenceRates[r]));
        std::fprintf (file, "  },\n");
    }

    std::fprintf (file, "};\n\nconst double %sDecimator[referenceDecimatorTaps] = {\n", name);
    writeArray (file, referenceDecimator (decimatorCentre));
    std::fprintf (file, "};\n\n");
    closeTable (file);
    return true;
}

bool writeVelvet (const std::string& directory)
{
    auto* file = openTable (directory, "VelvetKernels.cpp");
    if (file == nullptr)
        return false;

    const auto shape = fitVelvetShape();
    const int taps[6] = { 1376, 1460, 2324, 2492, 4308, 4652 };

    for (size_t i = 0; i < referenceRates.size(); ++i)
    {
        std::fprintf (file, "static const double velvetKernel%.0f[%d] = {\n", referenceRates[i], taps[i]);
        writeArray (file, velvetKernel (taps[i], referenceRates[i], shape));
        std::fprintf (file, "};\n\n");
    }

    std::fprintf (file, "const double* const velvetKernels[6] = { velvetKernel44100, velvetKernel48000, velvetKernel88200,\n"
                        "                                         velvetKernel96000, velvetKernel176400, velvetKernel192000 };\n\n");
    std::fprintf (file, "const double velvetDecimator[velvetDecimatorTaps] = {\n");
    writeArray (file, velvetDecimator());
    std::fprintf (file, "};\n\n");
    closeTable (file);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }

    const std::string directory = argv[1];

    const bool written =
        writeReferenceModel (directory, "FluxKernels.cpp", "flux",
                             { 0.6360365416838804, 0.9001165438059334, 0.9999997657161545, 0.9000828910372711, 0.6359811946061297 },
                             { 0.07486488369882148, 0.1590022118017655, 0.22502491734401844, 0.24999992678476893 }, fluxToneShapes)
        && writeReferenceModel (directory, "CobaltKernels.cpp", "cobalt",
                                { 0.6361320636038215, 0.9001750657458835, 1.0000004375676619, 0.9000253365012204, 0.6358858113746224 },
                                { 0.07486484711923522, 0.1590021633232439, 0.22502488724400102, 0.24999991061666413 }, cobaltToneShapes)
        && writeVelvet (directory);

    return written ? 0 : 1;
}
