// Small numeric helpers shared by the processor's parts.
#pragma once

#include <cmath>

namespace kestrilon {

// 2 times pi in double precision: the oscillators' constant.
constexpr double kTwoPi = 6.283185307179586;

// Decibels to a linear factor, in single precision.
inline float dbToGain(float db)
{
    return std::pow(10.0f, db * 0.05f);
}

} // namespace kestrilon
