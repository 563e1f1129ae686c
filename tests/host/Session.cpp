// Headless session: loads the built CLAP module in the test host, plays a hummed bass line and a
// beatbox take into it and records a bass layer and a drum layer; then saves the project as a host
// does and exports the loop it holds as MIDI and WAV with the plug-in's own exporters. (Exports are
// the editor's commands: a host, and so this session, cannot command them through the module.)
#include "ExportFormats.h"
#include "HostSession.h"
#include "Parameters.h"
#include "PatternExport.h"
#include "PatternState.h"
#include "VoiceSignals.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testhost;
using namespace signals;

// Parameter indices of the plug-in, as the host sees them.
enum : clap_id { kPart = 0, kRecord = 12, kTempo = 14, kBars = 15, kDetected = 23 };

// Prints each newline-separated line of the notes text, indented under a header. An empty string
// prints only the header. A text ending in '\n' stops once start reaches the size, so no blank
// line is printed after it.
void printNotes(const std::string& notes)
{
    std::printf("    notes text:\n");
    size_t start = 0;
    while (start < notes.size()) {
        // When no '\n' is left, find gives npos and substr(start, npos - start) takes the rest of
        // the string; that last line is printed and the loop then breaks.
        const size_t end = notes.find('\n', start);
        std::printf("      %s\n", notes.substr(start, end - start).c_str());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

} // namespace

// Exit codes: 2 when the module path is missing, 1 on any exception or when the bass or drum layer
// recorded no notes, 0 otherwise.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path/to/Quenmar-Kestrilon.clap [output folder]\n", argv[0]);
        return 2;
    }
    // The output folder is optional and defaults to "out", relative to the working directory.
    const std::filesystem::path outDir = argc > 2 ? argv[2] : "out";
    try {
        ClapModule module(argv[1]);
        const clap_plugin_descriptor_t* d = module.descriptor(0);
        std::printf("Loaded %s\n  %s (%s) by %s\n", argv[1], d->name, d->id, d->vendor);

        HostSession run(module);
        ClapInstance& instance = run.instance;
        std::printf("  %u parameters\n", instance.paramCount());
        // Thrown here so the catch below reports it and returns 1, before any audio is played.
        if (!run.active)
            throw std::runtime_error("activation failed");
        std::printf("  status: %s\n", run.status().c_str());

        // One bar at 120 BPM: each layer is a two-second pass of the loop.
        std::printf("Recording a bass layer from a hummed line (C3 Eb3 G3 F3, C minor)...\n");
        // Four notes of 0.42 s plus a 0.08 s gap each make 4 × 0.5 s = 2 s, one bar of four beats
        // at 120 BPM.
        const Phrase line = hummedLine({48, 51, 55, 53}, 0.42, 0.08);
        // The first take sets part, tempo, bars and record together at frame 0; the second take
        // relies on tempo and bars staying as set here.
        run.play(line.samples, {{0, kPart, 2}, {0, kTempo, 120}, {0, kBars, 1}, {0, kRecord, 1}});
        // A timeout does not stop the run; it only appends " (timed out)" to the printed status.
        const std::string bassStatus =
            run.waitForStatus("Capa guardada. Elige otra parte para continuar.") ? "" : " (timed out)";
        std::printf("  status: %s%s\n", run.status().c_str(), bassStatus.c_str());

        std::printf("Recording a drum layer from beatbox (kick, hat, snare, kick)...\n");
        // Hits at 0.1, 0.6, 1.1 and 1.6 s are 0.5 s apart, one beat each at 120 BPM, inside the
        // same 2 s loop.
        run.play(beatbox({{0.1, kBeatboxKick}, {0.6, kBeatboxHat}, {1.1, kBeatboxSnare}, {1.6, kBeatboxKick}}, 2.0),
                 {{0, kPart, 3}, {0, kRecord, 1}});
        const std::string drumStatus =
            run.waitForStatus("Capa guardada. Elige otra parte para continuar.") ? "" : " (timed out)";
        std::printf("  status: %s%s\n", run.status().c_str(), drumStatus.c_str());

        // The notes state is read as text: the first line is skipped, because lineStart begins at
        // the first '\n'. Each later line is scanned for five numbers, the last being the channel.
        // Lines that do not scan, or have a channel outside 0–15, are not counted.
        const std::string notes = run.state("notes");
        int perChannel[16] = {};
        size_t lineStart = notes.find('\n');
        // Stops when no '\n' remains or the newline is the last character, so sscanf never reads
        // past the end.
        while (lineStart != std::string::npos && lineStart + 1 < notes.size()) {
            double start = 0, duration = 0;
            int note = 0, velocity = 0, channel = 0;
            if (std::sscanf(notes.c_str() + lineStart + 1, "%lf %lf %d %d %d", &start, &duration, &note, &velocity,
                            &channel) == 5 &&
                channel >= 0 && channel < 16)
                ++perChannel[channel];
            lineStart = notes.find('\n', lineStart + 1);
        }
        std::printf("Recorded loop: %d melody, %d chord, %d bass and %d drum notes\n", perChannel[0], perChannel[1],
                    perChannel[2], perChannel[9]);
        printNotes(notes);

        // The project as a host saves it, and the loop and the parameter values it holds.
        const std::vector<uint8_t> project = instance.saveState();
        // at() throws std::out_of_range if the saved chunk has no "pattern" state; the catch below
        // turns that into exit code 1.
        const ChunkContents saved = parseChunk(project);
        const kestrilon::Pattern loop = kestrilon::readPatternState(saved.states.at("pattern"));
        kestrilon::ExportParameters parameters;
        // The export settings are read from the live instance's parameters rather than from the
        // saved chunk; the four levels use four consecutive ids starting at kParamMelodyGain.
        parameters.tempo = static_cast<float>(instance.paramValue(kestrilon::kParamTempo));
        parameters.sound = static_cast<float>(instance.paramValue(kestrilon::kParamSound));
        parameters.kit = static_cast<float>(instance.paramValue(kestrilon::kParamKit));
        parameters.output = static_cast<float>(instance.paramValue(kestrilon::kParamOutput));
        for (uint32_t i = 0; i < 4; ++i)
            parameters.levels[i] = static_cast<float>(instance.paramValue(kestrilon::kParamMelodyGain + i));
        std::printf("Saved the project (%zu bytes): a loop of %g beats with %zu notes, at %g BPM, sound %g, kit %g,\n"
                    "  output %g dB, levels %g/%g/%g/%g dB\n",
                    project.size(), loop.length, loop.notes.size(), static_cast<double>(parameters.tempo),
                    static_cast<double>(parameters.sound), static_cast<double>(parameters.kit),
                    static_cast<double>(parameters.output), static_cast<double>(parameters.levels[0]),
                    static_cast<double>(parameters.levels[1]), static_cast<double>(parameters.levels[2]),
                    static_cast<double>(parameters.levels[3]));

        // Creates any missing parent folders too.
        std::filesystem::create_directories(outDir);
        const std::string midi = std::filesystem::absolute(outDir / "Quenmar-Kestrilon.mid").string();
        const std::string wav = std::filesystem::absolute(outDir / "Quenmar-Kestrilon.wav").string();
        for (const auto& job :
             {std::make_pair(kestrilon::kExportMidi, midi), std::make_pair(kestrilon::kExportWav, wav)}) {
            kestrilon::exportPattern(job.first, job.second, loop, parameters);
            // file_size throws if an exporter left no file, which ends the run with exit code 1.
            std::printf("Exported the saved loop as %s with the plug-in's exporter: %s (%ju bytes)\n",
                        job.first == kestrilon::kExportMidi ? "MIDI" : "WAV", job.second.c_str(),
                        static_cast<uintmax_t>(std::filesystem::file_size(job.second)));
        }
        // Both files are already written when an empty bass (channel 2) or drum (channel 9) count
        // makes the run fail.
        if (perChannel[2] == 0 || perChannel[9] == 0)
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
