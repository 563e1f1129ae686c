// The processor on all its threads at once: audio blocks on one, the host's and the editor's state
// calls on a second, parameter writes on a third, and the worker thread of its own. Meant to be run
// under ThreadSanitizer too; what it checks itself is that every answer stays whole and valid, and
// that an exported file, whenever it is there, is a whole file.
#include "ExportTestSupport.h"
#include "KestrilonCore.h"
#include "NotesText.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kestrilon;

namespace {

constexpr double kSampleRate = 48000.0;
constexpr uint32_t kBlock = 256;

// Sung phrases with pauses, then beatbox-like bursts of noise, over and over.
std::vector<float> voiceInput()
{
    std::vector<float> out;
    const double notes[] = {196.0, 220.0, 261.6, 329.6, 146.8, 110.0};
    uint32_t seed = 3;
    for (double hz : notes) {
        signals::VoiceTone tone;
        tone.fundamental = hz;
        tone.vibratoCents = 20.0;
        tone.noise = 0.02;
        const std::vector<float> sung = signals::makeVoice(tone, kSampleRate, 14000, seed++).samples;
        out.insert(out.end(), sung.begin(), sung.end());
        out.insert(out.end(), 3000, 0.0f);
    }
    signals::NoiseSource noise(17);
    for (int hit = 0; hit < 12; ++hit) {
        const int length = hit % 3 == 0 ? 2400 : 900;
        for (int i = 0; i < length; ++i)
            out.push_back(static_cast<float>(0.6 * noise.next() * std::exp(-i / (length / 5.0))));
        out.insert(out.end(), 5000, 0.0f);
    }
    return out;
}

const std::set<std::string>& knownStatus()
{
    static const std::set<std::string> texts = {
        "Activa monitorizacion de entrada en la pista del microfono. Volumen de escucha moderado.",
        "Grabando: bateria suma golpes; las otras partes reemplazan su capa.",
        "Capa guardada. Elige otra parte para continuar.",
        "Capacidad de grabacion superada; revisa la capa.",
        "Ultimo cambio deshecho.",
        "Capa borrada. Puedes deshacer.",
        "Exportacion completada. Importa el archivo en el DAW.",
        "Graba al menos una capa antes de exportar.",
        "Patron fuera de limites.", // from the broken pattern the state thread loads now and then
        "Nota invalida.",           // a layer of fewer bars than the pattern, whose kept notes lie beyond it
    };
    return texts;
}

// Problems seen on the helper threads, reported on the test's thread at the end.
class Findings {
public:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (list_.size() < 20)
            list_.push_back(what);
    }
    std::vector<std::string> list() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return list_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> list_;
};

void checkInfo(const std::string& info, Findings& findings)
{
    const char* p = info.c_str();
    for (int field = 0; field < 5; ++field) {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        if (end == p || *end != ' ' || !std::isfinite(value)) {
            findings.add("info: " + info);
            return;
        }
        p = end + 1;
    }
    if (knownStatus().count(p) == 0)
        findings.add("status: " + std::string(p));
}

void checkPattern(const std::string& text, Findings& findings)
{
    if (text.empty())
        return;
    const size_t lineEnd = text.find('\n');
    try {
        const double length = std::stod(text.substr(0, lineEnd));
        char expected[32];
        std::snprintf(expected, sizeof expected, "%f", length);
        if (lineEnd == std::string::npos || text.substr(0, lineEnd) != expected)
            throw std::runtime_error("length line");
        buildPattern(parseNotesText(text.substr(lineEnd + 1)), length);
    } catch (const std::exception& e) {
        findings.add(std::string("pattern (") + e.what() + "): " + text.substr(0, 200));
    }
}

} // namespace

TEST(Threading, AudioStatesParametersAndWorkerAtOnce)
{
    exporttest::ScratchDir dir;
    Findings findings;
    KestrilonCore core;
    core.activate(kSampleRate);
    core.setState("pattern", "16.000000\n96 4 4 2\n0 0.5 60 100 0 0 0\n1.25 0.2 36 90 9 1 0\n");

    const auto seconds = std::chrono::seconds(3);
    const auto until = std::chrono::steady_clock::now() + seconds;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0}, stateCalls{0}, parameterWrites{0};

    std::thread audio([&] {
        const std::vector<float> input = voiceInput();
        std::vector<float> outL(kBlock), outR(kBlock);
        size_t pos = 0;
        while (!done.load()) {
            if (pos + kBlock > input.size())
                pos = 0;
            const float* ins[2] = {input.data() + pos, input.data() + pos};
            float* outs[2] = {outL.data(), outR.data()};
            core.run(ins, outs, kBlock, kSampleRate, nullptr, nullptr);
            for (uint32_t i = 0; i < kBlock; ++i)
                if (!std::isfinite(outL[i]) || !std::isfinite(outR[i]) || std::fabs(outL[i]) > 4.0f) {
                    findings.add("output " + std::to_string(outL[i]));
                    break;
                }
            pos += kBlock;
            blocks.fetch_add(1);
            // Faster than real time, but slow enough for the worker to keep up with most layers.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    // The writer replaces a destination only with a complete file, whenever one looks.
    std::atomic<uint64_t> exportsSeen{0};
    auto checkExports = [&] {
        for (const char* name : {"loop.mid", "loop.wav"}) {
            const std::vector<uint8_t> bytes = exporttest::readBytes(dir.path(name));
            if (bytes.empty())
                continue;
            exportsSeen.fetch_add(1);
            const std::string problem =
                name[5] == 'm' ? exporttest::midiFileProblem(bytes) : exporttest::wavFileProblem(bytes);
            if (!problem.empty())
                findings.add(std::string(name) + ": " + problem);
        }
    };

    std::thread states([&] {
        const std::string patterns[] = {
            "8.000000\n120 4 4 1\n0 1 43 70 2 0 0\n",
            "32\n90 3 4 3\n0 0.5 60 100 0 0 0\n4 1 64 90 1 1 0\n31.5 0.5 38 120 9 2 0\n",
            "40\n96 4 4 0\n", // refused: the current pattern stays
        };
        for (uint64_t n = 0; !done.load(); ++n) {
            checkInfo(core.getState("info"), findings);
            const std::string notes = core.getState("notes");
            if (!notes.empty()) {
                try {
                    parseNotesText(notes);
                } catch (const std::exception& e) {
                    findings.add(std::string("notes: ") + e.what());
                }
            }
            checkPattern(core.getState("pattern"), findings);
            // Now and then a project load, a clear, an undo or an export, as the host and the editor send them.
            switch (n % 512) {
            case 10:
                core.setState("pattern", patterns[(n / 512) % 3]);
                break;
            case 140:
                core.setState("clear", "1");
                break;
            case 270:
                core.setState("undo", "1");
                break;
            case 20:
            case 400:
                core.setState((n / 512) % 2 == 0 ? "export_wav" : "export_midi",
                              dir.path((n / 512) % 2 == 0 ? "loop.wav" : "loop.mid"));
                break;
            default:
                break;
            }
            if (n % 64 == 0)
                checkExports();
            stateCalls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::thread parameters([&] {
        // Phases of recording, playing and editing: part, tempo and bars change between layers,
        // since each of their writes ends a recording; the levels change all the time.
        std::mt19937 random(5);
        uint32_t step = 0;
        while (!done.load()) {
            ++step;
            const uint32_t phase = step / 100;
            if (step % 100 == 0) {
                core.setParameterValue(kParamPart, static_cast<float>(phase % 4));
                core.setParameterValue(kParamTempo, static_cast<float>(phase % 3 == 0 ? 220 : 60 + phase % 150));
                core.setParameterValue(kParamBars, static_cast<float>(phase % 3 == 0 ? 1 : 1 + phase % 8));
                core.setParameterValue(kParamSound, static_cast<float>(phase % 4));
                core.setParameterValue(kParamBypass, phase % 9 == 8 ? 1.0f : 0.0f);
                core.setParameterValue(kParamLive, phase % 7 == 6 ? 0.0f : 1.0f);
            }
            if (step % 100 == 2)
                core.setParameterValue(kParamRecord, phase % 2 == 0 ? 1.0f : 0.0f);
            if (step % 100 == 60)
                core.setParameterValue(kParamPlay, phase % 4 == 1 ? 1.0f : 0.0f);
            if (step % 100 == 70 && phase % 5 == 0)
                core.setParameterValue(kParamRecord, 0.0f); // a layer stopped early
            core.setParameterValue(kParamQuantize, static_cast<float>(random() % 101));
            core.setParameterValue(kParamMelodyGain + step % 4, -static_cast<float>(random() % 60));
            core.setParameterValue(kParamMonitor, static_cast<float>(random() % 50));
            core.setParameterValue(kParamGate, -static_cast<float>(30 + random() % 30));
            parameterWrites.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done.store(true);
    audio.join();
    states.join();
    parameters.join();
    // The first export was asked for early on: however slow the machine, the worker gets to it.
    for (int i = 0; i < 3000 && exportsSeen.load() == 0; ++i) {
        checkExports();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(exportsSeen.load(), 0u) << "no export was written, so none was checked";

    for (const std::string& f : findings.list())
        ADD_FAILURE() << f;
    // Every thread got through some work, however slow a sanitizer or a loaded machine makes it.
    EXPECT_GT(blocks.load(), 50u);
    EXPECT_GT(stateCalls.load(), 20u);
    EXPECT_GT(parameterWrites.load(), 10u);
    // Publishing frees every retired pattern but the one the audio thread may still hold.
    EXPECT_LE(core.retiredPatternCount(), 1u);
    checkInfo(core.getState("info"), findings);
    checkPattern(core.getState("pattern"), findings);
    EXPECT_TRUE(findings.list().empty());
}
