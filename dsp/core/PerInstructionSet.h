// Includes the kernel NIMBREL_KERNEL names (a path from the project's root) once per instruction set
// the build carries: in namespace baseline, and in namespaces v3 and v4 under those sets' target
// pragmas, each giving registerBits, the width of the set's vector registers. Every helper of the
// kernel is then compiled for the set it runs on, and may ask for that set's instructions: GCC
// lowers a helper's vector operations for the set the helper itself is compiled for before
// inlining it, so helpers compiled once, for the baseline, went lane by lane in places (a mask from
// a comparison; a permute of a vector wider than the baseline's registers) even inside the AVX-512
// version. Include inside the namespace the kernel belongs in; NIMBREL_PER_SET_VERSIONS (in
// TargetClones.h) then defines the versioned entry points. No guard, by design.

namespace baseline
{
constexpr int registerBits = 128;
#include NIMBREL_KERNEL
} // namespace baseline
#if defined(NIMBREL_VERSIONS_BUILT_V3)
 #pragma GCC push_options
 #pragma GCC target("arch=x86-64-v3")
namespace v3
{
constexpr int registerBits = 256;
 #include NIMBREL_KERNEL
} // namespace v3
 #pragma GCC pop_options
#endif
#if defined(NIMBREL_VERSIONS_BUILT_V4)
 #pragma GCC push_options
 #pragma GCC target("arch=x86-64-v4")
namespace v4
{
constexpr int registerBits = 512;
 #include NIMBREL_KERNEL
} // namespace v4
 #pragma GCC pop_options
#endif
#undef NIMBREL_KERNEL
