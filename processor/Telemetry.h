#pragma once

#include <atomic>
#include <cstdint>

namespace nimbrel
{

/** The editor's view of the audio: levels of the last published block and their followers.
    All levels are linear amplitudes (1.0 = full scale). */
struct TelemetrySnapshot
{
    float driveRms = 0.0f;
    float wetRms = 0.0f;
    float wetPeak = 0.0f;
    float wetLevelSlow = 0.0f;
    float wetLevelFast = 0.0f;
    float transient = 0.0f;
    uint32_t sequence = 0; // unchanged between two reads: nothing new was published
};

/** Output peak words shared between the audio thread (merges) and the meter widget (drains).

    Each channel word packs: bits 0-30 the bit pattern of a non-negative float peak, bit 31 the
    clip flag, bits 32-63 the meter generation it was written under. The generation is odd while
    at least one meter is subscribed; generation >> 1 is the meter epoch. */
struct OutputMeterState
{
    static constexpr uint64_t peakMask = 0x7fffffffu;
    static constexpr uint64_t clipFlag = 0x80000000u;

    std::atomic<uint64_t> channelWords[2] {};
    std::atomic<uint32_t> generation { 0 };
};

} // namespace nimbrel
