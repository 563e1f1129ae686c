// One audio block of the processor: voiced input with a live chord, and with the loop's bank full.
#include "KestrilonCore.h"
#include "VoiceSignals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kestrilon;

namespace {

constexpr uint32_t kBlock = 512;
constexpr double kRate = 48000.0;

// A voiced D3 with its second and third partials.
std::vector<float> voicedInput(size_t frames)
{
    return signals::tone(146.83, 0.2, frames, kRate, 0.4, 0.2);
}

void runBlocks(benchmark::State& state, KestrilonCore& core)
{
    const std::vector<float> input = voicedInput(kRate * 4);
    std::vector<float> l(kBlock), r(kBlock);
    float* outs[2] = {l.data(), r.data()};
    size_t pos = 0;
    for (auto _ : state) {
        if (pos + kBlock > input.size())
            pos = 0;
        const float* ins[2] = {input.data() + pos, input.data() + pos};
        core.run(ins, outs, kBlock, kRate, nullptr, nullptr);
        benchmark::DoNotOptimize(l.data());
        pos += kBlock;
    }
    state.SetLabel("real-time budget of one block: 10667 us");
}

void BM_BlockVoicedChord(benchmark::State& state)
{
    KestrilonCore core(false);
    core.activate(kRate);
    core.setParameterValue(kParamPart, 1); // chords: three live notes
    // Let the voice settle into its chord first.
    const std::vector<float> warm = voicedInput(kRate);
    std::vector<float> l(kBlock), r(kBlock);
    float* outs[2] = {l.data(), r.data()};
    for (size_t pos = 0; pos + kBlock <= warm.size(); pos += kBlock) {
        const float* ins[2] = {warm.data() + pos, warm.data() + pos};
        core.run(ins, outs, kBlock, kRate, nullptr, nullptr);
    }
    runBlocks(state, core);
}
BENCHMARK(BM_BlockVoicedChord)->Unit(benchmark::kMicrosecond);

void BM_BlockVoicedChordWithFullLoop(benchmark::State& state)
{
    KestrilonCore core(false);
    core.activate(kRate);
    core.setParameterValue(kParamPart, 1);
    core.setParameterValue(kParamSound, 2); // the pad: the slowest timbre
    // 64 long pad notes from the loop start keep every loop voice sounding.
    std::string text = "32.000000\n96 4 4 64\n";
    for (int i = 0; i < 64; ++i)
        text += "0 31 " + std::to_string(40 + i) + " 100 " + std::to_string(i % 2) + " 0 0\n";
    core.setState("pattern", text);
    core.setParameterValue(kParamPlay, 1);
    runBlocks(state, core);
}
BENCHMARK(BM_BlockVoicedChordWithFullLoop)->Unit(benchmark::kMicrosecond);

} // namespace
