#pragma once

// Hot loops are compiled for baseline x86-64 and again for x86-64-v3 (AVX2, FMA) and x86-64-v4
// (AVX-512); the dynamic loader picks the widest clone the CPU runs. Sanitizer builds and other
// compilers get the baseline version only. A build may narrow the clones to one set or none
// (NIMBREL_CLONE_TARGETS_SET with NIMBREL_CLONE_X86_64_v3 / _v4), so that the tests can run each
// path on a processor that would pick another.
#if ! defined(NIMBREL_CLONE_TARGETS_SET)
 #define NIMBREL_CLONE_X86_64_v3 1
 #define NIMBREL_CLONE_X86_64_v4 1
#endif

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__) \
    && ! defined(__SANITIZE_ADDRESS__)
 #if defined(NIMBREL_CLONE_X86_64_v3) && defined(NIMBREL_CLONE_X86_64_v4)
  #define NIMBREL_TARGET_CLONES __attribute__ ((target_clones ("default", "arch=x86-64-v3", "arch=x86-64-v4")))
  #define NIMBREL_CLONES_BUILT_V3 1
  #define NIMBREL_CLONES_BUILT_V4 1
 #elif defined(NIMBREL_CLONE_X86_64_v3)
  #define NIMBREL_TARGET_CLONES __attribute__ ((target_clones ("default", "arch=x86-64-v3")))
  #define NIMBREL_CLONES_BUILT_V3 1
 #elif defined(NIMBREL_CLONE_X86_64_v4)
  #define NIMBREL_TARGET_CLONES __attribute__ ((target_clones ("default", "arch=x86-64-v4")))
  #define NIMBREL_CLONES_BUILT_V4 1
 #else
  #define NIMBREL_TARGET_CLONES
 #endif
#else
 #define NIMBREL_TARGET_CLONES
#endif

// Loops written for a vector width come in versions instead (GCC keeps a vector wider than the
// instruction set's registers in memory, so one body cannot serve every set): a function defined
// with NIMBREL_VERSION_DEFAULT, and again with NIMBREL_VERSION_V3 and NIMBREL_VERSION_V4 where
// NIMBREL_VERSIONS_BUILT_V3 / _V4 say those are built, is picked at load time as the clones are.
#if defined(NIMBREL_CLONES_BUILT_V3) || defined(NIMBREL_CLONES_BUILT_V4)
 #define NIMBREL_VERSION_DEFAULT __attribute__ ((target ("default")))
 #define NIMBREL_VERSION_V3 __attribute__ ((target ("arch=x86-64-v3")))
 #define NIMBREL_VERSION_V4 __attribute__ ((target ("arch=x86-64-v4")))
 #if defined(NIMBREL_CLONES_BUILT_V3)
  #define NIMBREL_VERSIONS_BUILT_V3 1
 #endif
 #if defined(NIMBREL_CLONES_BUILT_V4)
  #define NIMBREL_VERSIONS_BUILT_V4 1
 #endif
#else
 #define NIMBREL_VERSION_DEFAULT
#endif
#if defined(NIMBREL_VERSIONS_BUILT_V3)
 #define NIMBREL_IF_VERSION_V3(...) __VA_ARGS__
#else
 #define NIMBREL_IF_VERSION_V3(...)
#endif
#if defined(NIMBREL_VERSIONS_BUILT_V4)
 #define NIMBREL_IF_VERSION_V4(...) __VA_ARGS__
#else
 #define NIMBREL_IF_VERSION_V4(...)
#endif
/** DEFINE (version, V) once per version built, V the widest float vector of its registers
    (needs Float16.h). */
#define NIMBREL_FLOAT_VERSIONS(DEFINE)                                                                                            \
    DEFINE (NIMBREL_VERSION_DEFAULT, ::nimbrel::FloatLanes4)                                                                      \
    NIMBREL_IF_VERSION_V3 (DEFINE (NIMBREL_VERSION_V3, ::nimbrel::FloatLanes8))                                                   \
    NIMBREL_IF_VERSION_V4 (DEFINE (NIMBREL_VERSION_V4, ::nimbrel::Float16))

/** DEFINE (version, V, kernel) once per version built, as NIMBREL_FLOAT_VERSIONS, with kernel the
    namespace PerInstructionSet.h includes that version's kernel in. */
#define NIMBREL_PER_SET_VERSIONS(DEFINE)                                                                                           \
    DEFINE (NIMBREL_VERSION_DEFAULT, ::nimbrel::FloatLanes4, baseline)                                                            \
    NIMBREL_IF_VERSION_V3 (DEFINE (NIMBREL_VERSION_V3, ::nimbrel::FloatLanes8, v3))                                               \
    NIMBREL_IF_VERSION_V4 (DEFINE (NIMBREL_VERSION_V4, ::nimbrel::Float16, v4))

namespace nimbrel
{
/** The clones this build of the DSP library carries beside its baseline code. */
struct BuiltClones
{
    bool x86_64_v3 = false, x86_64_v4 = false;
};

BuiltClones builtClones() noexcept;
} // namespace nimbrel
