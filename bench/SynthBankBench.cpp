// One second of audio at 48 kHz from a bank with all 64 voices sounding, for each timbre, the bass and
// every drum; each figure side by side with the literal evaluation of the same formulas. The /paired
// case of each renders the same second with both in turn, iteration by iteration, so that both see the
// same load on the machine, and reports the median of the ratios as times_faster (reference time over
// production time).
// Goals: at least 25 times faster than the literal evaluation for every timbre and the bass, at least 10
// times for each drum.
#include "SynthBank.h"
#include "SynthReference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int kSamples = 48000;
// Drum voices are re-struck this often (all 64 at once, stealing each other), so that all of them sound
// for the whole second although the shortest drums last about 0.1 s.
constexpr int kDrumRestrike = 4320;

struct Load {
    int part;
    int note; // -1: a spread of pitches
    int sound;
};

template <class Bank> void strike(Bank& bank, const Load& load)
{
    for (int i = 0; i < 64; ++i) {
        const int note = load.note >= 0 ? load.note : (load.part == 2 ? 28 + i % 24 : 48 + i % 36);
        bank.noteOn(load.part, note, 100, load.sound, 0);
    }
}

// One second from a new bank; returns the sum of the samples.
template <class Bank> float oneSecond(const Load& load)
{
    const float gains[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    Bank bank;
    float sum = 0.0f;
    for (int n = 0; n < kSamples; ++n) {
        if (load.part == 3 ? n % kDrumRestrike == 0 : n == 0) {
            strike(bank, load);
        }
        sum += bank.renderSample(gains);
    }
    return sum;
}

template <class Bank> void renderSecond(benchmark::State& state, Load load)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(oneSecond<Bank>(load));
    }
    state.counters["voices"] = 64;
}

template <class Bank> double secondsFor(const Load& load)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(oneSecond<Bank>(load));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// level: the kernels of the production bank, or -1 for the best the machine runs (what the plug-in uses)
void renderPaired(benchmark::State& state, Load load, int32_t level)
{
    kestrilon::forceSynthLevelForTesting(level);
    std::vector<double> ratios;
    double production = 0.0;
    double reference = 0.0;
    for (auto _ : state) {
        const double p = secondsFor<kestrilon::SynthBank>(load);
        const double r = secondsFor<kestrilon_test::ReferenceSynthBank>(load);
        state.SetIterationTime(p);
        production += p;
        reference += r;
        ratios.push_back(r / p);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    state.counters["times_faster"] = n % 2 ? ratios[n / 2] : 0.5 * (ratios[n / 2 - 1] + ratios[n / 2]);
    state.counters["production_ms"] = 1000.0 * production / static_cast<double>(n);
    state.counters["reference_ms"] = 1000.0 * reference / static_cast<double>(n);
    state.SetLabel(kestrilon::SynthBank().level() == kestrilon::SynthLevel::kAvx2 ? "avx2" : "baseline");
    kestrilon::forceSynthLevelForTesting(-1);
}

void registerPair(const std::string& name, Load load)
{
    benchmark::RegisterBenchmark((name + "/production").c_str(), renderSecond<kestrilon::SynthBank>, load)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/reference").c_str(), renderSecond<kestrilon_test::ReferenceSynthBank>, load)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/paired").c_str(), renderPaired, load, -1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(7);
    // the x86-64 baseline kernels, which every machine runs
    benchmark::RegisterBenchmark((name + "/paired/baseline").c_str(), renderPaired, load,
                                 static_cast<int32_t>(kestrilon::SynthLevel::kBaseline))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(7);
}

const int kRegistered = [] {
    const char* timbres[4] = {"PluckCristal", "TeclasSuaves", "PadCalido", "LeadRedondo"};
    for (int sound = 0; sound < 4; ++sound) {
        registerPair(std::string("Melody64/") + timbres[sound], Load{0, -1, sound});
    }
    registerPair("Chords64/PluckCristal", Load{1, -1, 0});
    registerPair("Bass64", Load{2, -1, 0});
    const int drums[10] = {36, 37, 38, 39, 42, 45, 46, 56, 70, 50};
    for (int note : drums) {
        registerPair("Drum64/" + std::to_string(note), Load{3, note, 0});
    }
    return 0;
}();

} // namespace
