// The measured models' constant tables: every property their users depend on.
#include "dsp/data/MeasuredKernels.h"
#include "dsp/oversampling/FirDesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace nimbrel;
using namespace nimbrel::data;

namespace
{
// Compares as many entries as the reference holds, so taps must point to at least that many; the
// result is the largest absolute error, not a sum, and is 0 for an empty reference.
double largestDistance (const double* taps, const std::vector<double>& reference)
{
    double distance = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
        distance = std::max (distance, std::abs (taps[i] - reference[i]));
    return distance;
}

// Adds every fourth tap from phase on, which is the DC gain of one of the four branches a 4x
// interpolator cycles through: phase 1 takes taps 1, 5, 9 and so on. Unequal branches would turn a
// constant input into a ripple at the original rate.
double branchSum (const double* taps, int count, int phase)
{
    double sum = 0.0;
    for (int i = phase; i < count; i += 4)
        sum += taps[i];
    return sum;
}

struct ReferenceModelTables
{
    const char* name;
    const double* const* baseKernels;
    // One row per sample rate, each holding B1, B2 and B3 back to back.
    const double (*sensitivityKernels)[3 * referenceKernelTaps];
    const double* decimator;
    double known48k[5];       // K0 taps 170 to 174 at 48 kHz
    double knownDecimator[4]; // taps 141 to 144
};

const ReferenceModelTables referenceModels[] = {
    { "flux", fluxBaseKernels, fluxSensitivityKernels, fluxDecimator,
      { 0.6360365416838804, 0.9001165438059334, 0.9999997657161545, 0.9000828910372711, 0.6359811946061297 },
      { 0.07486488369882148, 0.1590022118017655, 0.22502491734401844, 0.24999992678476893 } },
    { "cobalt", cobaltBaseKernels, cobaltSensitivityKernels, cobaltDecimator,
      { 0.6361320636038215, 0.9001750657458835, 1.0000004375676619, 0.9000253365012204, 0.6358858113746224 },
      { 0.07486484711923522, 0.1590021633232439, 0.22502488724400102, 0.24999991061666413 } },
};
} // namespace

TEST (MeasuredKernels, ReferenceDecimatorsAreSymmetricQuarterBandAndNearTheKaiserDesign)
{
    // A cutoff of 0.125 of the sampling rate puts the sinc's zeros four taps apart and its centre
    // near 2 * 0.125 = 0.25, which the known tap 144 confirms.
    const auto kaiser = designKaiserLowpass (referenceDecimatorTaps, 0.125, 10.35, 1.0);

    for (const auto& model : referenceModels)
    {
        const double* taps = model.decimator;
        double sum = 0.0;
        for (int i = 0; i < referenceDecimatorTaps; ++i)
        {
            sum += taps[i];
            // Symmetry is exact, with no tolerance, and the first mismatch ends the whole test
            // instead of reporting hundreds of taps.
            ASSERT_EQ (taps[i], taps[referenceDecimatorTaps - 1 - i]) << model.name << " tap " << i;
            // The centre tap 144 is a multiple of four itself, so it has to be left out of the
            // zero check.
            if (i % 4 == 0 && i != 144)
                ASSERT_EQ (taps[i], 0.0) << model.name << " tap " << i;
        }
        EXPECT_NEAR (sum, 1.0, 1e-12) << model.name;
        EXPECT_LE (largestDistance (taps, kaiser), 2.3e-6) << model.name;

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (taps[141 + i], model.knownDecimator[i]) << model.name;
    }
}

TEST (MeasuredKernels, ReferenceBaseKernelsInterpolateWithUnityBranchesAndNearlySymmetricPeaks)
{
    // The gain of 4 makes up for the three zeros between input samples at 4x: each branch then
    // sums to about 1, and the centre tap is 4 * 0.25 = 1.
    const auto kaiser = designKaiserLowpass (referenceKernelTaps, 0.125, 14.75, 4.0);

    for (const auto& model : referenceModels)
    {
        for (int rate = 0; rate < 6; ++rate)
        {
            const double* k0 = model.baseKernels[rate];
            for (int phase = 0; phase < 4; ++phase)
                EXPECT_NEAR (branchSum (k0, referenceKernelTaps, phase), 1.0, 1e-12) << model.name << " rate " << rate;

            // The search is by signed value, so the peak must be positive as well as at tap 172
            // for every rate.
            EXPECT_EQ (std::max_element (k0, k0 + referenceKernelTaps) - k0, 172) << model.name << " rate " << rate;
            EXPECT_NEAR (k0[172], 1.0, 1e-6);
            EXPECT_LE (largestDistance (k0, kaiser), 1.5e-4) << model.name << " rate " << rate;

            // A measured response: close to symmetric, but not exactly.
            double asymmetry = 0.0;
            for (int i = 0; i < referenceKernelTaps; ++i)
                asymmetry = std::max (asymmetry, std::abs (k0[i] - k0[referenceKernelTaps - 1 - i]));
            // The lower bound rejects a table that was made symmetric or replaced by the plain
            // Kaiser design.
            EXPECT_GT (asymmetry, 1.0e-6) << model.name;
            EXPECT_LT (asymmetry, 3.0e-4) << model.name;

            // The sensitivity kernels move no branch's DC gain.
            for (int k = 1; k <= 3; ++k)
            {
                // k counts from 1 as the kernel names do, so B1 starts at offset 0 and B3 at twice
                // the kernel length.
                const double* bk = model.sensitivityKernels[rate] + (k - 1) * referenceKernelTaps;
                double magnitude = 0.0;
                for (int i = 0; i < referenceKernelTaps; ++i)
                    magnitude = std::max (magnitude, std::abs (bk[i]));
                // A table of zeros would pass the branch sums below, so each kernel must first
                // show that it has content.
                EXPECT_GT (magnitude, 1.0e-3) << model.name << " B" << k;
                for (int phase = 0; phase < 4; ++phase)
                    EXPECT_NEAR (branchSum (bk, referenceKernelTaps, phase), 0.0, 1e-14) << model.name << " B" << k;
            }
        }

        // Row 1 is the 48 kHz kernel. The exact comparison covers the peak and two taps on either
        // side, where a small change could slip through the tolerances above.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (model.baseKernels[1][170 + i], model.known48k[i]) << model.name;
    }
}

TEST (MeasuredKernels, VelvetKernelsPeakAtTap218WithTheirMeasuredBranchGain)
{
    const double known48k[5] = { 0.7720347436209727, 1.0531873595156664, 1.1552243124704764, 1.0423449621408456, 0.7475280516217788 };

    for (int rate = 0; rate < 6; ++rate)
    {
        const double* kernel = velvetKernels[rate];
        const int taps = velvetKernelTaps[rate];

        // The gain is slightly above unity but the same in all four branches, so a constant input
        // is scaled without ripple.
        for (int phase = 0; phase < 4; ++phase)
            EXPECT_NEAR (branchSum (kernel, taps, phase), 1.00049, 1e-12) << "rate " << rate;

        // Searching by magnitude also rules out a larger negative tap; the signed check of the
        // value then proves the peak positive.
        const auto peak = std::max_element (kernel, kernel + taps, [] (double a, double b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - kernel, 218) << "rate " << rate;
        EXPECT_NEAR (*peak, 1.155, 0.002) << "rate " << rate;

        // Not linear phase: the taps before the peak outweigh those after it.
        EXPECT_GT (kernel[216], kernel[220]);

        // A slowly decaying tail that has died away by the end of the kernel.
        double late = 0.0, tail = 0.0;
        for (int i = 300; i < 400; ++i)
            tail = std::max (tail, std::abs (kernel[i]));
        // Kernel lengths are looked up per rate, so the end is taken as the last tenth: 1005 taps
        // would be checked from tap 905.
        for (int i = taps - taps / 10; i < taps; ++i)
            late = std::max (late, std::abs (kernel[i]));
        EXPECT_GT (tail, 1.0e-3) << "rate " << rate;
        EXPECT_LT (late, 1.0e-4) << "rate " << rate;
    }

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (velvetKernels[1][216 + i], known48k[i]);
}

TEST (MeasuredKernels, VelvetDecimatorIsSymmetricAndNearItsKaiserDesign)
{
    const double* taps = velvetDecimator;
    double sum = 0.0;
    for (int i = 0; i < velvetDecimatorTaps; ++i)
    {
        sum += taps[i];
        ASSERT_EQ (taps[i], taps[velvetDecimatorTaps - 1 - i]) << i;
    }
    EXPECT_NEAR (sum, 1.0, 1e-12);
    // With a cutoff of 0.118 the centre tap is near 2 * 0.118 = 0.236, and the zeros no longer
    // fall on every fourth tap, so none are checked here.
    EXPECT_LE (largestDistance (taps, designKaiserLowpass (velvetDecimatorTaps, 0.118, 8.2, 1.0)), 1.6e-4);

    const double known[] = { 0.08407870500305577, 0.15849377610461302, 0.2150603878131217, 0.23615658592667987 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (taps[207 + i], known[i]);
    // The outermost taps are about a hundred times smaller than the Kaiser tolerance of 1.6e-4, so
    // only exact values can catch a change in them.
    EXPECT_EQ (taps[0], -1.4384374605364721e-06);
    EXPECT_EQ (taps[1], -1.4574927396204627e-06);
    EXPECT_EQ (taps[2], -4.6581148781155254e-07);
}
