#include "dsp/oversampling/FirDesign.h"
#include "dsp/core/TargetClones.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace nimbrel;

// The DSP tests run once per instruction-set path: on the shipped library (the widest clone this
// processor runs) and on copies that carry only the baseline code or only the AVX2 clones. This
// says which path the executable runs and proves it from the arithmetic: the AVX2 and AVX-512
// clones fuse a multiply and an add, the baseline code rounds the product first.
TEST (InstructionSet, TheHotLoopsRunThePathThisBuildOffers)
{
    const auto built = builtClones();
    __builtin_cpu_init();
    const bool runsV3 = built.x86_64_v3 && __builtin_cpu_supports ("x86-64-v3");
    const bool runsV4 = built.x86_64_v4 && __builtin_cpu_supports ("x86-64-v4");

    if (built.x86_64_v4 && ! runsV4)
        std::cout << "this processor has no AVX-512: the x86-64-v4 clones are not tested here" << std::endl;
    std::cout << "instruction-set path: " << (runsV4 ? "x86-64-v4 (AVX-512)" : runsV3 ? "x86-64-v3 (AVX2, FMA)" : "baseline x86-64")
              << std::endl;

    // 1 + 2^-12 squared is 1 + 2^-11 + 2^-24, which rounds to 1 + 2^-11 in single precision.
    const float a = 1.0f + 0x1p-12f;
    const float coefficients[2] = { -1.0f, a }, samples[2] = { 1.0f, a };
    const float fused = 0x1p-11f + 0x1p-24f, rounded = 0x1p-11f;
    EXPECT_EQ (dotProduct (coefficients, samples, 2), runsV3 || runsV4 ? fused : rounded);
}
