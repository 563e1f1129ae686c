// Headless session: loads the built CLAP module in the test host, plays a hummed bass line and a
// beatbox take into it, records a bass layer and a drum layer, and exports the loop as MIDI and WAV.
#include "HostSession.h"
#include "VoicePhrase.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testhost;

// Parameter indices of the plug-in, as the host sees them.
enum : clap_id { kPart = 0, kRecord = 12, kTempo = 14, kBars = 15, kDetected = 23 };

void printNotes(const std::string& notes)
{
    std::printf("    notes text:\n");
    size_t start = 0;
    while (start < notes.size()) {
        const size_t end = notes.find('\n', start);
        std::printf("      %s\n", notes.substr(start, end - start).c_str());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path/to/Quenmar-Kestrilon.clap [output folder]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path outDir = argc > 2 ? argv[2] : "out";
    try {
        ClapModule module(argv[1]);
        const clap_plugin_descriptor_t* d = module.descriptor(0);
        std::printf("Loaded %s\n  %s (%s) by %s\n", argv[1], d->name, d->id, d->vendor);

        HostSession run(module);
        ClapInstance& instance = run.instance;
        std::printf("  %u parameters\n", instance.paramCount());
        if (!run.active)
            throw std::runtime_error("activation failed");
        std::printf("  status: %s\n", run.status().c_str());

        // One bar at 120 BPM: each layer is a two-second pass of the loop.
        std::printf("Recording a bass layer from a hummed line (C3 Eb3 G3 F3, C minor)...\n");
        const Phrase line = hummedLine({48, 51, 55, 53}, 0.42, 0.08);
        run.play(line.samples, {{0, kPart, 2}, {0, kTempo, 120}, {0, kBars, 1}, {0, kRecord, 1}});
        const std::string bassStatus = run.waitForStatus("Capa guardada. Elige otra parte para continuar.") ? "" : " (timed out)";
        std::printf("  status: %s%s\n", run.status().c_str(), bassStatus.c_str());

        std::printf("Recording a drum layer from beatbox (kick, hat, snare, kick)...\n");
        run.play(beatbox({{0.1, kBeatboxKick}, {0.6, kBeatboxHat}, {1.1, kBeatboxSnare}, {1.6, kBeatboxKick}}, 2.0),
                 {{0, kPart, 3}, {0, kRecord, 1}});
        const std::string drumStatus = run.waitForStatus("Capa guardada. Elige otra parte para continuar.") ? "" : " (timed out)";
        std::printf("  status: %s%s\n", run.status().c_str(), drumStatus.c_str());

        const std::string notes = run.state("notes");
        int perChannel[16] = {};
        size_t lineStart = notes.find('\n');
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

        std::filesystem::create_directories(outDir);
        const std::string midi = std::filesystem::absolute(outDir / "Quenmar-Kestrilon.mid").string();
        const std::string wav = std::filesystem::absolute(outDir / "Quenmar-Kestrilon.wav").string();
        std::filesystem::remove(midi);
        std::filesystem::remove(wav);
        for (const auto& job : {std::make_pair("export_midi", midi), std::make_pair("export_wav", wav)}) {
            run.command(job.first, job.second);
            const bool done = run.waitUntil([&] {
                return std::filesystem::exists(job.second) &&
                       run.status() == "Exportacion completada. Importa el archivo en el DAW.";
            });
            std::printf("Exported %s: %s (%ju bytes)\n  status: %s\n", job.first, job.second.c_str(),
                        done ? static_cast<uintmax_t>(std::filesystem::file_size(job.second)) : 0,
                        run.status().c_str());
            if (!done)
                return 1;
        }
        if (perChannel[2] == 0 || perChannel[9] == 0)
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
