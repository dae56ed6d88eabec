/*
 * Fills one ReferenceModelData with the Cobalt constants and hands out a single shared, read-only
 * copy. The accessor builds it on the first call through the make function, and later calls return
 * the same object. Part of the data depends on the sample rate and sits in a table of six entries,
 * while the decimator, the drive and trim numbers, the tones and the polynomial are set once for
 * all rates. The polynomial's even terms are not zero here, so it bends positive and negative
 * samples differently.
 */
#include "ReferenceModelData.h"

#include "ReferenceToneShapes.h"
#include "../../data/MeasuredKernels.h"

namespace nimbrel
{

namespace
{
ReferenceModelData makeCobaltModelData() noexcept
{
    // The local variable has the same name as the namespace that holds the kernels. This works
    // because a name before :: is looked up only among namespaces and types, so
    // data::cobaltDecimator still finds the namespace.
    ReferenceModelData data;
    // The position in this table is also the index into both kernel arrays, so 96000 Hz, the
    // fourth entry, must use kernels [3]. The rows of five numbers differ from rate to rate too;
    // moving or inserting an entry means moving its kernels and rows with it.
    data.rates = { {
        { 44100.0, data::referenceKernelTaps, data::cobaltBaseKernels[0], data::cobaltSensitivityKernels[0], 172,
          { {
              { 1.0000444671444235, -1.9945335914439373, 0.9944940669180007, -1.9945335587793047, 0.9945383446073375 },
              { 1.0013470239728595, -1.912044117892338, 0.9126908536924003, -1.911964543187677, 0.913958302960599 },
              { 1.0241300367735509, -1.523795889129049, 0.5846506813763274, -1.4814559472474897, 0.5664407762683188 },
          } } },
        { 48000.0, data::referenceKernelTaps, data::cobaltBaseKernels[1], data::cobaltSensitivityKernels[1], 172,
          { {
              { 1.0000408561935143, -1.9949769754957478, 0.9949402923020068, -1.9949769479173431, 0.9949809885406182 },
              { 1.0012390655324512, -1.9190422587863376, 0.9194922483976209, -1.9189748439545848, 0.920663899098319 },
              { 1.0244366623513212, -1.563151051242392, 0.6120790060452042, -1.51984844509539, 0.5932130622495233 },
          } } },
        { 88200.0, data::referenceKernelTaps, data::cobaltBaseKernels[2], data::cobaltSensitivityKernels[2], 172,
          { {
              { 1.000022240285474, -1.9972642434582069, 0.9972432405195287, -1.997264235280856, 0.9972654333763592 },
              { 1.000678490343103, -1.955522294824129, 0.9553535201486302, -1.9555019489895795, 0.9560116646571835 },
              { 1.0260426091261714, -1.7768673295517297, 0.7752398245059401, -1.7282074947487518, 0.7526225988291336 },
          } } },
        { 96000.0, data::referenceKernelTaps, data::cobaltBaseKernels[3], data::cobaltSensitivityKernels[3], 172,
          { {
              { 1.0000204337634009, -1.9974863330104946, 0.997466943809618, -1.9974863261072138, 0.9974873375339751 },
              { 1.0006237343791653, -1.959098492868821, 0.9589057945478351, -1.9590812875199597, 0.9595123235781389 },
              { 1.0262006916316346, -1.7985755699135988, 0.793219694573251, -1.7493584440559562, 0.7702032603472433 },
          } } },
        { 176400.0, data::referenceKernelTaps, data::cobaltBaseKernels[4], data::cobaltSensitivityKernels[4], 172,
          { {
              { 1.000011121820996, -1.9986314829929133, 0.9986206707204045, -1.998631480947175, 0.9986317806761206 },
              { 1.0003404885825176, -1.977634767748104, 0.9774231453230777, -1.9776296237863102, 0.9777584899438019 },
              { 1.0270218176176178, -1.9131931038164827, 0.8927194741595712, -1.8609900525965235, 0.8675382405572297 },
          } } },
        { 192000.0, data::referenceKernelTaps, data::cobaltBaseKernels[5], data::cobaltSensitivityKernels[5], 172,
          { {
              { 1.000010218298318, -1.9987426273010325, 0.9987326703076082, -1.9987426255741254, 0.9987428785898675 },
              { 1.0003129166705729, -1.9794424697698345, 0.9792384284915134, -1.9794381237752916, 0.9795469991675433 },
              { 1.02710204894534, -1.9245563215740453, 0.903013386349603, -1.8720531357077683, 0.877612249428666 },
          } } },
    } };
    data.decimator = data::cobaltDecimator;

    // The drive and trim gains have opposite signs, and the two sets of three belong together:
    // changing one alone upsets the balance between them.
    data.driveGain = 60.0;
    data.driveExponent = 1.35;
    data.driveOffset = -21.2;
    data.trimGain = -37.5;
    data.trimExponent = 0.35;
    data.trimOffset = 20.65447283488774;

    // The low tone's half-way values 0.6 * s always round up: (3c + 2) / 100 dB at s = 0.025 + 0.05c.
    data.tones[0] = { cobaltToneShapes[0].frequency, cobaltToneShapes[0].quality, 0.6, false, { 50, 25, 3, 2, 1, {} } };
    data.tones[1] = { cobaltToneShapes[1].frequency, cobaltToneShapes[1].quality, 1.25, false, midToneTieRule };
    // A tie rule is needed because 1.25 * s can fall half-way between hundredths of a dB: s = 0.02
    // gives 0.025.
    data.tones[2] = { cobaltToneShapes[2].frequency, cobaltToneShapes[2].quality, -1.0, true, highToneTieRule };

    // Even and odd terms after the tangent.
    data.postPolynomial = { 0.05299737457973938, 0.06820837039633626, -0.023135923603400714, -0.03240448759776603 };
    data.dryCoefficient = 0.0494277471548228;
    return data;
}
} // namespace

const ReferenceModelData& cobaltModelData() noexcept
{
    // Initialising a local static is thread-safe in C++, so threads that call at the same time
    // wait for one construction. The returned reference stays valid until static objects are
    // destroyed at exit.
    static const ReferenceModelData data = makeCobaltModelData();
    return data;
}

} // namespace nimbrel
