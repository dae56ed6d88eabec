/*
 * Supplies the Flux constants in the same structure as Cobalt's, so code written against
 * ReferenceModelData can take either one. The make function fills the structure once, and the
 * accessor keeps the result in a local static and returns it by const reference. Kernels and
 * filter rows are chosen by sample rate, while everything after the table holds for all rates.
 * Flux differs from Cobalt in its low tone, which has an empty tie rule, and in its polynomial,
 * which has a single term.
 */
#include "ReferenceModelData.h"

#include "ReferenceToneShapes.h"
#include "../../data/MeasuredKernels.h"

namespace nimbrel
{

namespace
{
ReferenceModelData makeFluxModelData() noexcept
{
    ReferenceModelData data;
    // MeasuredFrame::Layout::entryTaps has six places, one for each entry here, so a seventh rate
    // would need that array and the loop over it to grow as well. Each entry's kernel subscripts
    // must equal its own position in the table.
    data.rates = { {
        { 44100.0, data::referenceKernelTaps, data::fluxBaseKernels[0], data::fluxSensitivityKernels[0], 172,
          { {
              { 1.000036581731385, -1.9955019488688444, 0.9954687131297518, -1.9955019267559384, 0.9955051666061826 },
              { 1.0006585221836828, -1.956826178929336, 0.9566479220395027, -1.9568070085983453, 0.9572872738921946 },
              { 1.0267343316486257, -1.8727137477878482, 0.8566871330789075, -1.8215737549086597, 0.8322814718483447 },
          } } },
        { 48000.0, data::referenceKernelTaps, data::fluxBaseKernels[1], data::fluxSensitivityKernels[1], 172,
          { {
              { 1.0000336108220635, -1.9958668999200766, 0.9958361139720268, -1.9958668812511202, 0.9958696165140745 },
              { 1.0006053669300798, -1.9602986178822857, 0.9600993607421134, -1.9602824074691192, 0.9606885172590266 },
              { 1.0268375398416225, -1.8872029999658313, 0.8694709164513228, -1.8356835832497411, 0.8447890395768556 },
          } } },
        { 88200.0, data::referenceKernelTaps, data::fluxBaseKernels[2], data::fluxSensitivityKernels[2], 172,
          { {
              { 1.0000182954080927, -1.9977492468299929, 0.9977317888622416, -1.997749241295535, 0.9977500521704735 },
              { 1.0003304318487383, -1.9782940504159097, 0.9780849988384183, -1.9782892052664378, 0.9784105855376845 },
              { 1.0273721272385954, -1.9630176060466955, 0.9384472350519584, -1.9094928627517513, 0.9122946189956097 },
          } } },
        { 96000.0, data::referenceKernelTaps, data::fluxBaseKernels[3], data::fluxSensitivityKernels[3], 172,
          { {
              { 1.0000168092452617, -1.9979319914817784, 0.9979158891858894, -1.9979319868097056, 0.9979326713331287 },
              { 1.0003036716257194, -1.9800487370451816, 0.9798476134289532, -1.9800446436199226, 0.9801471916294136 },
              { 1.0274242280809611, -1.9704741188654478, 0.9454236537064629, -1.916750298114865, 0.9191240610368415 },
          } } },
        { 176400.0, data::referenceKernelTaps, data::fluxBaseKernels[4], data::fluxSensitivityKernels[4], 172,
          { {
              { 1.0000091488396146, -1.9988741911407086, 0.998865251779085, -1.9988741897563151, 0.9988743925892151 },
              { 1.0001655084710779, -1.9891170994059344, 0.9889821018119406, -1.98911588149246, 0.9891463923695444 },
              { 1.0276934153228416, -2.009187367675439, 0.9822105936592082, -1.954424510039937, 0.9551411513465481 },
          } } },
        { 192000.0, data::referenceKernelTaps, data::fluxBaseKernels[5], data::fluxSensitivityKernels[5], 172,
          { {
              { 1.000008405581164, -1.99896563083188, 0.9989574020795048, -1.9989656296632567, 0.9989658008826572 },
              { 1.0001520827420343, -1.9899990966781127, 0.9898727796258197, -1.989998068179633, 0.9900238338693739 },
              { 1.0277195900137002, -2.012968368635909, 0.9858548230901305, -1.9581035367071289, 0.9587095811750509 },
          } } },
    } };
    data.decimator = data::fluxDecimator;

    // These six numbers are tuned as one set. The offsets keep their full precision on purpose of
    // matching: rounding the drive offset to -6.4 would move it by about 0.0000056.
    data.driveGain = 41.25;
    data.driveExponent = 1.1;
    data.driveOffset = -6.400005601588878;
    data.trimGain = -30.25;
    data.trimExponent = 0.6;
    data.trimOffset = 3.150181267730935;

    // No tie rule is given. For s with three decimals, 1.2 * s never falls half-way between
    // hundredths of a dB: s = 0.025 gives 0.03, where Cobalt's 0.6 * s gives 0.015.
    data.tones[0] = { fluxToneShapes[0].frequency, fluxToneShapes[0].quality, 1.2, false, {} };
    data.tones[1] = { fluxToneShapes[1].frequency, fluxToneShapes[1].quality, 1.25, false, midToneTieRule };
    // With a slope of -1.0 the ties come at odd multiples of 0.005 in s, such as -0.005 dB at s =
    // 0.005. The slope and the rule must change together.
    data.tones[2] = { fluxToneShapes[2].frequency, fluxToneShapes[2].quality, -1.0, true, highToneTieRule };

    // The zeros in the first and third places keep the even terms out, so the term for -x is
    // exactly minus the term for x: about -0.007 at 0.5 and 0.007 at -0.5.
    data.postPolynomial = { 0.0, -0.055895737906958474, 0.0, 0.0 }; // a purely odd cubic after the tangent
    data.dryCoefficient = 0.3163369773724736;
    return data;
}
} // namespace

const ReferenceModelData& fluxModelData() noexcept
{
    // The first call does the filling, so making it during setup keeps that work out of audio
    // processing.
    static const ReferenceModelData data = makeFluxModelData();
    return data;
}

} // namespace nimbrel
