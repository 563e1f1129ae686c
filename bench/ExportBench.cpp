// Export cost: the WAV render of a loop and its file, and the MIDI file, as one export request runs them.
#include "MidiFile.h"
#include "WavFile.h"

#include "DensePattern.h"
#include "ExportTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace kestrilon;

const float kGains[4] = {1.0f, 1.0f, 1.0f, 1.0f};

using benchpattern::denseDraft;
using benchpattern::densePattern;

void exportWav(benchmark::State& state, int notes, double length, double tempo)
{
    const Pattern pattern = densePattern(notes, length);
    exporttest::ScratchDir dir;
    const std::string path = dir.path("bench.wav");
    for (auto _ : state) {
        writeWavFile(path, renderPatternAudio(pattern, tempo, 0, 0, kGains, 48000.0), 1.0f);
    }
    state.counters["frames"] = static_cast<double>(static_cast<size_t>(std::round(length * 60.0 / tempo * 48000.0)));
}

// The longest loop: 32 beats at 50 BPM, 1,843,200 frames, with the most notes a pattern holds.
void BM_ExportWavLongestLoop(benchmark::State& state)
{
    exportWav(state, 2048, 32.0, 50.0);
}
BENCHMARK(BM_ExportWavLongestLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A typical loop: 4 bars at 96 BPM with 100 notes.
void BM_ExportWavFourBars(benchmark::State& state)
{
    exportWav(state, 100, 16.0, 96.0);
}
BENCHMARK(BM_ExportWavFourBars)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The two halves of the longest export apart.
void BM_RenderLongestLoop(benchmark::State& state)
{
    const Pattern pattern = densePattern(2048, 32.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(renderPatternAudio(pattern, 50.0, 0, 0, kGains, 48000.0));
}
BENCHMARK(BM_RenderLongestLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WriteWavLongestLoop(benchmark::State& state)
{
    const RenderedAudio audio = renderPatternAudio(densePattern(2048, 32.0), 50.0, 0, 0, kGains, 48000.0);
    exporttest::ScratchDir dir;
    const std::string path = dir.path("bench.wav");
    for (auto _ : state)
        writeWavFile(path, audio, 1.0f);
}
BENCHMARK(BM_WriteWavLongestLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ExportMidiFullPattern(benchmark::State& state)
{
    PatternDraft draft = denseDraft(2048, 32.0);
    draft.tempo = 50.0;
    exporttest::ScratchDir dir;
    const std::string path = dir.path("bench.mid");
    for (auto _ : state)
        writeMidiFile(path, buildMidiFile(draft, 0));
}
BENCHMARK(BM_ExportMidiFullPattern)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace
