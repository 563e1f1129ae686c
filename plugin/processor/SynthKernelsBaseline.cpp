// The synthesiser kernels for the x86-64 baseline (SSE2: two doubles per vector); every machine runs them.
#define KESTRILON_LANES 2
#include "SynthKernelsImpl.h"

namespace kestrilon::synth {

const Kernels& baselineKernels()
{
    static constexpr Kernels kernels{render, fillNoise, 0};
    return kernels;
}

} // namespace kestrilon::synth
