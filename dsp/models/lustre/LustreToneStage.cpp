#include "LustreToneStage.h"

namespace nimbrel
{

void LustreToneStage::prepare (double sampleRate)
{
    // More saturation: less upper presence around 3 kHz, a little more air at 8.6 kHz.
    chains.prepare (sampleRate,
                    { 3100.0, 0.63, { 0.4, -0.2, -0.74, -1.39, -1.5 } },
                    { 8600.0, 1.2, { 0.07, 0.18, 0.24, 0.56, 0.94 } });
}

} // namespace nimbrel
