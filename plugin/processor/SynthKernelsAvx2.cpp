// The synthesiser kernels for AVX2 with FMA (four doubles per vector). This file alone is compiled with
// -mavx2 -mfma; the bank calls into it only where the processor and the operating system support both.
#if defined(__AVX2__) && defined(__FMA__)
#define KESTRILON_LANES 4
#include "SynthKernelsImpl.h"

namespace kestrilon::synth {

const Kernels* avx2Kernels()
{
    static constexpr Kernels kernels{render, fillNoise, 1};
    return &kernels;
}

} // namespace kestrilon::synth
#else
#include "SynthKernels.h"

namespace kestrilon::synth {

const Kernels* avx2Kernels()
{
    return nullptr;
}

} // namespace kestrilon::synth
#endif
