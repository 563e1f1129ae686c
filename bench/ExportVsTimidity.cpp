// The longest loop's export side by side with a standard MIDI renderer: in one run, the plug-in's own
// WAV render and writer against timidity rendering the same pattern's MIDI file (written by the
// plug-in's MIDI writer) to a 48 kHz WAV. Runs are paired A B A B ..., each pair gives the ratio
// timidity / export, and the median of the ratios is printed.
//
//   ExportVsTimidity [pairs] [timidity config]     defaults: 9 pairs, /etc/timidity/fluidr3_gm.cfg
#include "MidiFile.h"
#include "WavFile.h"

#include "DensePattern.h"
#include "ExportTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace kestrilon;
using Clock = std::chrono::steady_clock;

constexpr double kTempo = 50.0;  // the slowest tempo
constexpr double kLength = 32.0; // the longest loop
constexpr int kNotes = 2048;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the export request does for a WAV: render the published pattern, write the file.
double exportOnce(const Pattern& pattern, const std::string& path)
{
    const float gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const Clock::time_point start = Clock::now();
    writeWavFile(path, renderPatternAudio(pattern, kTempo, 0, 0, gains, 48000.0), 1.0f);
    return secondsSince(start);
}

// timidity as its own process, its output discarded; the time includes its start-up and its loading of
// the sound font, as a user running it would see.
double timidityOnce(const std::string& config, const std::string& midi, const std::string& wav)
{
    std::vector<std::string> args = {"timidity", "-c", config, "-Ow", "-s48000", "-o", wav, midi};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "timidity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start timidity (install timidity and fluid-soundfont-gm)\n");
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "timidity failed on %s\n", midi.c_str());
        std::exit(2);
    }
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string config = argc > 2 ? argv[2] : "/etc/timidity/fluidr3_gm.cfg";

    exporttest::ScratchDir dir;
    const std::string midiPath = dir.path("loop.mid");
    const std::string ownWav = dir.path("loop.wav");
    const std::string timidityWav = dir.path("loop-timidity.wav");

    PatternDraft draft = benchpattern::denseDraft(kNotes, kLength);
    draft.tempo = kTempo;
    writeMidiFile(midiPath, buildMidiFile(draft, 0));
    const Pattern pattern = benchpattern::densePattern(kNotes, kLength);

    // One of each first, not counted: caches, page faults, the sound font in the file cache.
    exportOnce(pattern, ownWav);
    timidityOnce(config, midiPath, timidityWav);

    std::printf("longest loop: %d notes, %.0f beats at %.0f BPM (%.1f s of audio at 48000 Hz)\n", kNotes, kLength,
                kTempo, kLength * 60.0 / kTempo);
    std::printf("%4s %12s %12s %8s\n", "pair", "export s", "timidity s", "ratio");
    std::vector<double> ratios, own, theirs;
    for (int i = 0; i < pairs; ++i) {
        const double a = exportOnce(pattern, ownWav);
        const double b = timidityOnce(config, midiPath, timidityWav);
        own.push_back(a);
        theirs.push_back(b);
        ratios.push_back(b / a);
        std::printf("%4d %12.3f %12.3f %7.2fx\n", i + 1, a, b, b / a);
    }
    std::printf("median: export %.3f s, timidity %.3f s\n", median(own), median(theirs));
    std::printf("export vs timidity, median of %d paired ratios: %.2fx faster (target 6x)\n", pairs, median(ratios));
    return 0;
}
