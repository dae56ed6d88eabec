#pragma once

namespace nimbrel
{

/** A processor that can tell a host when there is nothing left for it to do: its output has
    settled to exact zeros, and silent input will keep it so without any change inside. Hosts with
    a way to hear this (CLAP's sleep status) may then stop processing it until input returns. */
class SettledSilenceSource
{
public:
    virtual ~SettledSilenceSource() = default;

    /** True after a block whose output was exact zeros from a path settled to silence. Audio
        thread only, after processing. */
    virtual bool hasSettledToSilence() const noexcept = 0;
};

} // namespace nimbrel
