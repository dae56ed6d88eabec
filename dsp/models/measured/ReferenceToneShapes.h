#pragma once

#include <array>

namespace nimbrel
{

/** Frequency and quality of a reference model's three tone sections. Shared by the models' constant
    sets and the generator that derives their sensitivity kernels. */
struct ToneShape
{
    double frequency;
    double quality;
};

inline constexpr std::array<ToneShape, 3> fluxToneShapes { { { 53.0, 0.7 }, { 736.0, 1.39 }, { 4545.0, 0.97 } } };
inline constexpr std::array<ToneShape, 3> cobaltToneShapes { { { 70.0, 0.7 }, { 1344.0, 1.39 }, { 3242.0, 0.97 } } };

} // namespace nimbrel
