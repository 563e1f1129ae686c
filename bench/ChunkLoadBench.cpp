// Loading a project through the built CLAP module's state extension, as a host does when it opens one:
// a saved project with the largest loop there can be, and a crafted one whose "pattern" value is 100 MB,
// which the plug-in refuses ("Estado demasiado grande.") after reading it through.
#include "Chunk.h"
#include "ClapHost.h"
#include "NotesText.h"
#include "PatternState.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using testhost::ClapInstance;
using testhost::ClapModule;

ClapModule& module()
{
    static ClapModule m(KESTRILON_CLAP_MODULE);
    return m;
}

void loadProject(benchmark::State& state, const std::vector<uint8_t>& chunk, const char* status)
{
    ClapInstance instance(module());
    for (auto _ : state)
        benchmark::DoNotOptimize(instance.loadState(chunk));
    // Read to its end: the tempo after the pattern is loaded.
    const std::string shown = testhost::infoStatus(testhost::chunkStates(instance.saveState())["info"]);
    if (status != nullptr && shown != status)
        state.SkipWithError(("the load ended with: " + shown).c_str());
    if (instance.paramValue(14) != 120.0)
        state.SkipWithError("the project was not read to its end");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}

// 100 MB of spaces after a valid start, then a parameter: read whole, refused, the parameter still loads.
void BM_LoadHundredMegabytePattern(benchmark::State& state)
{
    std::string value = "16.000000\n96 4 4 1\n0 1 60 100 0 0 0\n";
    value.resize(100000000, ' ');
    loadProject(state, testhost::stateChunk({{"pattern", value}}, {{"tempo", "120"}}), "Estado demasiado grande.");
}
BENCHMARK(BM_LoadHundredMegabytePattern)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// 2048 notes over 32 beats, the most a pattern holds.
void BM_LoadLargestSavedProject(benchmark::State& state)
{
    kestrilon::PatternDraft draft;
    draft.tempo = 120.0;
    for (int i = 0; i < 2048; ++i) {
        kestrilon::PatternNote n;
        n.start = (i / 16) * 0.25;
        n.duration = 0.2;
        n.channel = (i % 4 == 3) ? 9 : i % 4;
        n.note = n.channel == 9 ? 36 + i % 8 : 40 + i % 40;
        n.velocity = 60 + i % 60;
        draft.notes.push_back(n);
    }
    const std::string pattern = kestrilon::writePatternState(kestrilon::buildPattern(draft, 32.0));
    loadProject(state, testhost::stateChunk({{"pattern", pattern}}, {{"tempo", "120"}, {"bars", "8"}}), nullptr);
}
BENCHMARK(BM_LoadLargestSavedProject)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace
