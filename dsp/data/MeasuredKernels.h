#pragma once

// Measured kernels and decimators of the Flux, Cobalt and Velvet models. The tables are written by
// tools/kernelgen (see the reasoning there); do not edit the generated files by hand.

namespace nimbrel::data
{

inline constexpr int referenceKernelTaps = 345;
inline constexpr int referenceDecimatorTaps = 289;
inline constexpr int velvetDecimatorTaps = 421;
inline constexpr int velvetKernelTaps[6] { 1376, 1460, 2324, 2492, 4308, 4652 };

/** Per reference rate (44.1, 48, 88.2, 96, 176.4, 192 kHz): the base kernel K0 (345 taps; rates
    whose kernels are identical share one table) and the sensitivity kernels B1, B2, B3, 345 taps
    each, one after another. */
extern const double* const fluxBaseKernels[6];
extern const double fluxSensitivityKernels[6][3 * referenceKernelTaps];
extern const double fluxDecimator[referenceDecimatorTaps];
extern const double* const cobaltBaseKernels[6];
extern const double cobaltSensitivityKernels[6][3 * referenceKernelTaps];
extern const double cobaltDecimator[referenceDecimatorTaps];

/** Per reference rate: velvetKernelTaps[i] taps. */
extern const double* const velvetKernels[6];
extern const double velvetDecimator[velvetDecimatorTaps];

} // namespace nimbrel::data
