// One second of microphone input through the analyser. Goal: voiced input, with the pitch searched at
// every hop, in at most 15 ms per second of audio.
#include <benchmark/benchmark.h>

#include <vector>

#include "VoiceAnalyser.h"
#include "VoiceSignals.h"

namespace {

using kestrilon::AnalysisResult;
using kestrilon::VoiceAnalyser;

constexpr float kGateDb = -42.0f;

void runSecond(benchmark::State& state, const std::vector<float>& input, double sampleRate)
{
    static VoiceAnalyser analyser; // static: keeps the 6 KB of state off the benchmark's stack
    analyser.reset(sampleRate);
    AnalysisResult result;
    int64_t hops = 0;
    int64_t pitched = 0;
    for (auto _ : state) {
        for (float x : input) {
            if (analyser.processSample(x, kGateDb, result)) {
                ++hops;
                pitched += result.frequency > 0.0f ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(result);
    }
    state.counters["hops"] = benchmark::Counter(static_cast<double>(hops), benchmark::Counter::kAvgIterations);
    state.counters["pitched"] = benchmark::Counter(static_cast<double>(pitched), benchmark::Counter::kAvgIterations);
}

// Voiced: above the gate all the time, so every hop after the first 64 ms runs the pitch search.
void BM_VoicedSecond(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    signals::VoiceTone tone;
    tone.fundamental = 196.0;
    tone.vibratoCents = 20.0;
    tone.noise = 0.02;
    const auto voice = signals::makeVoice(tone, rate, static_cast<int64_t>(rate));
    runSecond(state, voice.samples, rate);
}
BENCHMARK(BM_VoicedSecond)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// Digital silence after a note: the filters decay towards zero and no search runs.
void BM_SilenceAfterNote(benchmark::State& state)
{
    constexpr double kRate = 48000.0;
    signals::VoiceTone tone;
    const auto note = signals::makeVoice(tone, kRate, 4800);
    std::vector<float> silence(48000, 0.0f);
    static VoiceAnalyser analyser;
    analyser.reset(kRate);
    AnalysisResult result;
    for (float x : note.samples) {
        analyser.processSample(x, kGateDb, result);
    }
    // Long enough for the filter states to reach their smallest values.
    for (int i = 0; i < 10; ++i) {
        for (float x : silence) {
            analyser.processSample(x, kGateDb, result);
        }
    }
    for (auto _ : state) {
        for (float x : silence) {
            analyser.processSample(x, kGateDb, result);
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SilenceAfterNote)->Unit(benchmark::kMillisecond);

} // namespace
