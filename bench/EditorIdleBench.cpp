// The host process's CPU time while the editor is open, as a fraction of one core: the editor embedded
// in a window of a private X server (Xvfb, drawn with Mesa's software OpenGL), the host running audio
// blocks at the real-time pace and the editor's timer at the period it asked for, as a host's main loop
// does. Once with silence in and the transport stopped, once with a sung line on the input (the meter
// and the detection move at every tick), and once on silence with the largest loop in the lanes. Counters: cores (CPU
// seconds per second) and frames drawn per second.
#include "Chunk.h"
#include "ClapHost.h"
#include "DensePattern.h"
#include "FrameCount.h"
#include "PatternState.h"
#include "VoiceSignals.h"
#include "XDisplay.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

double processSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct OpenEditor {
    xtest::VirtualDisplay display;
    testhost::ClapModule module{KESTRILON_CLAP_MODULE};
    testhost::ClapInstance instance{module};
    std::unique_ptr<xtest::HostWindow> window;
    std::vector<float> input;
    size_t inputAt = 0;
    std::vector<float> outL = std::vector<float>(kBlock), outR = std::vector<float>(kBlock);

    OpenEditor(bool sung, bool denseLoop)
    {
        instance.activate(kRate, kBlock);
        if (denseLoop) // the largest loop there is: 2048 notes over 32 beats, in the lanes
            instance.loadState(testhost::withPatternState(
                instance.saveState(), kestrilon::writePatternState(benchpattern::densePattern(2048, 32.0))));
        instance.guiCreate(false);
        uint32_t w = 920, h = 653;
        instance.guiGetSize(w, h);
        window = std::make_unique<xtest::HostWindow>(static_cast<int>(w), static_cast<int>(h));
        instance.guiSetParent(window->id());
        instance.guiShow();
        if (sung) {
            signals::VoiceTone tone;
            tone.fundamental = 196.0;
            tone.vibratoCents = 40.0;
            tone.noise = 0.02;
            input = signals::makeVoice(tone, kRate, static_cast<int64_t>(4 * kRate)).samples;
        } else {
            input.assign(kBlock, 0.0f);
        }
    }

    ~OpenEditor() { instance.guiDestroy(); }

    // The host's main loop for a while: blocks when their time has come, the editor's timer at its
    // period, the plug-in's main-thread requests, sleeping in between.
    void run(double seconds)
    {
        const std::vector<testhost::TimerEntry> timers = instance.timers();
        uint32_t period = 16;
        for (const testhost::TimerEntry& t : timers)
            period = std::min(period, std::max<uint32_t>(t.periodMs, 1));
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        const auto blockTime =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlock / kRate));
        const auto tickTime = std::chrono::milliseconds(period);
        auto nextBlock = start;
        auto nextTick = start;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            if (now >= nextBlock) {
                if (inputAt + kBlock > input.size())
                    inputAt = 0;
                const float* in = input.data() + inputAt;
                instance.processStereo(in, in, outL.data(), outR.data(), kBlock);
                instance.clearOutputEvents();
                inputAt += kBlock;
                nextBlock += blockTime;
            }
            if (now >= nextTick) {
                instance.runTimers();
                instance.runMainThreadCallback();
                nextTick += tickTime;
            }
            std::this_thread::sleep_until(std::min(nextBlock, nextTick));
        }
    }
};

void BM_EditorOpen(benchmark::State& state)
{
    OpenEditor editor(state.range(0) != 0, state.range(1) != 0);
    editor.run(1.0); // the first frames and the first reports
    double cpu = 0.0, wall = 0.0;
    long frames = 0;
    for (auto _ : state) {
        const double cpuStart = processSeconds();
        const long framesStart = xtest::swappedFrames.load();
        const auto start = Clock::now();
        editor.run(4.0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu += processSeconds() - cpuStart;
        wall += seconds;
        frames += xtest::swappedFrames.load() - framesStart;
        state.SetIterationTime(seconds);
    }
    state.counters["cores"] = cpu / wall;
    state.counters["frames_per_s"] = static_cast<double>(frames) / wall;
}

} // namespace

BENCHMARK(BM_EditorOpen)
    ->ArgNames({"sung", "dense_loop"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
