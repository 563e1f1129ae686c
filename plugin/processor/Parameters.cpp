/*
 * Clamps a value into its parameter's table range, then rounds whole-numbered parameters; index
 * must be below kParameterCount.
 */
#include "Parameters.h"

#include <cmath>

namespace kestrilon {

float constrainParameter(uint32_t index, float value)
{
    const ParameterSpec& spec = kParameterSpecs[index];
    value = std::fmax(std::fmin(value, spec.max), spec.min);
    if (isIntegerParameter(index))
        value = std::round(value); // halves away from zero
    return value;
}

} // namespace kestrilon
