#pragma once

#include <cstdint>

namespace nimbrel
{

/** Levels the engine measures over one host block, for the editor's telemetry.
    Only channels 0 and 1 are measured, and only finite samples contribute. */
struct BlockTelemetry
{
    double driveSums[2] {}; // sum of squares of the signal entering the model
    double wetSums[2] {};   // sum of squares of the wet signal before the mix
    float wetPeaks[2] {};   // largest absolute wet sample
    uint64_t sampleCount = 0;
    int32_t channelCount = 0; // largest channel count of any chunk
};

} // namespace nimbrel
