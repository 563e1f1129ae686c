// One second of audio at 48 kHz from a bank with all 64 voices sounding, for each timbre, the bass and
// every drum; each figure side by side with the literal evaluation of the same formulas.
// Goals: the most expensive timbre at most 40 ms per second of audio, the bass and each drum at most 25 ms.
#include "SynthBank.h"
#include "SynthReference.h"

#include <benchmark/benchmark.h>

#include <string>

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

template <class Bank> void renderSecond(benchmark::State& state, Load load)
{
    const float gains[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    for (auto _ : state) {
        Bank bank;
        float sum = 0.0f;
        for (int n = 0; n < kSamples; ++n) {
            if (load.part == 3 ? n % kDrumRestrike == 0 : n == 0) {
                strike(bank, load);
            }
            sum += bank.renderSample(gains);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["voices"] = 64;
}

void registerPair(const std::string& name, Load load)
{
    benchmark::RegisterBenchmark((name + "/production").c_str(), renderSecond<kestrilon::SynthBank>, load)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/reference").c_str(), renderSecond<kestrilon_test::ReferenceSynthBank>, load)
        ->Unit(benchmark::kMillisecond);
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
