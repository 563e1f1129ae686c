/*
 * Times turning one full pattern of 2048 notes into notes text and parsing that text back into a
 * draft; both benchmarks build the same pattern from a fixed seed.
 */
#include "NotesText.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// A full built pattern as a recording gives it: starts near a 16th grid, durations of any value.
kestrilon::Pattern fullPattern()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> beats(0.0, 32.0);
    std::uniform_int_distribution<int> small(0, 127);
    kestrilon::PatternDraft draft;
    draft.tempo = 96.0;
    for (int i = 0; i < 2048; ++i) {
        kestrilon::PatternNote n;
        // Even notes sit on a quarter-beat grid (0..127 divided by 4 gives 0 to 31.75 beats); odd
        // notes fall anywhere in 0..32.
        n.start = (i % 2 == 0) ? double(small(rng) % 128) / 4.0 : beats(rng);
        // Durations run from 1/960 to just over 2 beats (32/16 plus 1/960), so none is zero.
        n.duration = beats(rng) / 16.0 + 1.0 / 960.0;
        n.note = small(rng);
        // Velocity lands in 1..127: the 0..127 draw modulo 127 gives 0..126, plus one.
        n.velocity = 1 + small(rng) % 127;
        n.channel = kestrilon::partToChannel(i % 4);
        draft.notes.push_back(n);
    }
    return kestrilon::buildPattern(std::move(draft), 32.0);
}

void BM_WriteNotesText2048(benchmark::State& state)
{
    const kestrilon::Pattern pattern = fullPattern();
    for (auto _ : state) {
        std::string text = kestrilon::writeNotesText(pattern);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_WriteNotesText2048)->Unit(benchmark::kMillisecond);

void BM_ParseNotesText2048(benchmark::State& state)
{
    // The text is written once, outside the loop, so only parsing is timed.
    const std::string text = kestrilon::writeNotesText(fullPattern());
    state.SetBytesProcessed(0);
    for (auto _ : state) {
        kestrilon::PatternDraft draft = kestrilon::parseNotesText(text);
        benchmark::DoNotOptimize(draft.notes.data());
    }
    // Throughput counts the text's bytes once per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseNotesText2048)->Unit(benchmark::kMillisecond);

} // namespace
