#pragma once

// Hot loops are compiled for baseline x86-64 and again for x86-64-v3 (AVX2, FMA) and x86-64-v4
// (AVX-512); the dynamic loader picks the widest clone the CPU runs. Sanitizer builds and other
// compilers get the baseline version only.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__) \
    && ! defined(__SANITIZE_ADDRESS__)
 #define NIMBREL_TARGET_CLONES __attribute__ ((target_clones ("default", "arch=x86-64-v3", "arch=x86-64-v4")))
#else
 #define NIMBREL_TARGET_CLONES
#endif
