// Eight instances of the built CLAP module in one process for a bounded time (KESTRILON_SOAK_SECONDS,
// 30 by default). Each has an audio thread that plays 64-frame blocks of a sung and beatboxed input
// in real time under random automation of the part, record, play, tempo, bars and bypass, and a state
// thread in the role of the host's main thread: it saves the project about every 16 ms, as a host or
// an editor polls, has each saved project loaded into a second instance to see that it loads back,
// loads earlier projects again, and loads projects of its own whose command states would clear, undo
// and export into the soak's folder. Saves and loads run while the instance processes, as hosts load
// on their main thread. Nothing may crash or hang (a watchdog aborts when a call does not return), no
// command of a project may act (no file ever appears, no command's status is ever shown), and the
// worst block time is printed against the block's budget.
#include "Chunk.h"
#include "ClapHost.h"
#include "Histogram.h"
#include "NotesText.h"
#include "Parameters.h"
#include "VoiceSignals.h"
#include "Watchdog.h"
#include "PatternNotes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestrilon;
using testhost::ClapInstance;
using testhost::ParamEvent;
using testsupport::Call;
using testsupport::Histogram;
using testsupport::nowSeconds;
using testsupport::Watch;
using testsupport::Watchdog;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::makeNote;

constexpr int kInstances = 8;
constexpr uint32_t kBlock = 64;
constexpr double kRate = 48000.0;
constexpr double kBudgetMs = 1000.0 * kBlock / kRate;
// A call that has not returned after this long is taken for a deadlock, however slow a sanitizer makes it.
constexpr int kCallTimeoutSeconds = 240;
// A saved pattern always has its line feed, so loading one never leaves this status.
const char* const kMark = "Estado incompleto.";

double soakSeconds()
{
    const char* text = std::getenv("KESTRILON_SOAK_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 30.0;
    return seconds > 0.0 ? seconds : 30.0;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

struct Errors {
    std::mutex mutex;
    std::vector<std::string> list;
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (list.size() < 50)
            list.push_back(what);
    }
};

// ---------------------------------------------------------------------------------------------------------------------
// Projects

std::string patternValue(const PatternDraft& draft, double length)
{
    char line[32];
    std::snprintf(line, sizeof line, "%f\n", length);
    return line + writeNotesText(draft);
}

// The largest pattern there can be: 2048 notes over 32 beats, 16 on every 16th note, all four parts.
std::string densePattern()
{
    PatternDraft d;
    d.tempo = 120.0;
    std::mt19937 rng(2048);
    const int32_t channels[4] = {0, 1, 2, 9};
    const int32_t drums[4] = {36, 38, 42, 46};
    for (int step = 0; step < 128; ++step)
        for (int k = 0; k < 16; ++k) {
            const int32_t channel = channels[k % 4];
            const int32_t pitch = channel == 9 ? drums[k / 4] : 36 + static_cast<int32_t>(rng() % 48);
            d.notes.push_back(makeNote(step * 0.25, 0.2, pitch, 60 + static_cast<int32_t>(rng() % 60), channel));
        }
    return patternValue(d, 32.0);
}

std::string smallPattern()
{
    PatternDraft d;
    d.tempo = 96.0;
    for (int i = 0; i < 4; ++i) {
        d.notes.push_back(makeNote(i * 4.0, 1.5, 60 + 2 * i, 100, 0));
        d.notes.push_back(makeNote(i * 4.0, 3.0, 48 + i, 80, 1));
        d.notes.push_back(makeNote(i * 4.0 + 2.0, 1.0, 28 + i, 110, 2));
        d.notes.push_back(makeNote(i * 4.0 + 1.0, 0.2, 38, 120, 9));
    }
    return patternValue(d, 16.0);
}

std::string drumPattern()
{
    PatternDraft d;
    for (int i = 0; i < 16; ++i)
        d.notes.push_back(makeNote(i * 0.5, 0.2, i % 4 == 0 ? 36 : (i % 4 == 2 ? 38 : 42), 100, 9));
    return patternValue(d, 8.0);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<uint8_t> project(const Pairs& states, const Pairs& parameters)
{
    return testhost::stateChunk(states, parameters);
}

// ---------------------------------------------------------------------------------------------------------------------
// One instance with its threads

struct AudioFigures {
    uint64_t blocks = 0;
    uint64_t overBudget = 0;
    double worstMs = 0.0;
    double worstDenseMs = 0.0; // instance 0, once its 2048-note loop is playing
    double worstCpuMs = 0.0;   // the thread's own CPU time: a block far above it was preempted
    double worstDenseCpuMs = 0.0;
    Histogram all, dense;
};

struct StateFigures {
    uint64_t saves = 0;
    uint64_t loadsBack = 0;
    uint64_t reloads = 0;
    uint64_t crafted = 0;
    uint64_t commands = 0; // command states the crafted projects carried
};

struct Slot {
    int index = 0;
    bool steady = false; // instance 0: its 2048-note loop plays throughout, for the block-time figure
    std::unique_ptr<ClapInstance> instance;
    std::unique_ptr<ClapInstance> checker; // loads every checked project, never processes audio
    std::atomic<bool> denseLoaded{false};
    AudioFigures audio;
    StateFigures state;
};

std::vector<float> voiceInput(int index)
{
    std::mt19937 rng(100 + static_cast<uint32_t>(index));
    std::vector<int> notes;
    for (int i = 0; i < 12; ++i)
        notes.push_back(45 + static_cast<int>(rng() % 30));
    std::vector<float> out = signals::hummedLine(notes, 0.3, 0.12).samples;
    const std::vector<float> beats = signals::beatbox({{0.1, signals::kBeatboxKick},
                                                       {0.45, signals::kBeatboxHat},
                                                       {0.8, signals::kBeatboxSnare},
                                                       {1.2, signals::kBeatboxKick},
                                                       {1.5, signals::kBeatboxHat},
                                                       {1.9, signals::kBeatboxSnare}},
                                                      2.5);
    out.insert(out.end(), beats.begin(), beats.end());
    out.insert(out.end(), 24000, 0.0f);
    return out;
}

// Random automation for one block, as CLAP parameter events at random frames in time order.
void automate(std::mt19937& rng, bool steady, bool& bypassed, std::vector<ParamEvent>& events)
{
    events.clear();
    if (rng() % 150 != 0)
        return;
    const uint32_t time = static_cast<uint32_t>(rng() % kBlock);
    std::uniform_real_distribution<double> tempo(50.0, 220.0);
    const uint32_t choice = steady ? rng() % 2 : rng() % 7;
    switch (choice) {
    case 0:
        events.push_back({time, kParamPart, static_cast<double>(rng() % 4)});
        break;
    case 1:
        events.push_back({time, kParamTempo, tempo(rng)});
        break;
    case 2:
        events.push_back({time, kParamRecord, rng() % 3 != 0 ? 1.0 : 0.0});
        break;
    case 3:
        events.push_back({time, kParamPlay, static_cast<double>(rng() % 2)});
        break;
    case 4:
        events.push_back({time, kParamBars, static_cast<double>(1 + rng() % 8)});
        break;
    case 5:
        bypassed = !bypassed;
        events.push_back({time, kParamBypass, bypassed ? 1.0 : 0.0});
        break;
    default:
        // The part, the tempo and the bars each switch recording off; a second event later in the block.
        events.push_back({time / 2, kParamPart, static_cast<double>(rng() % 4)});
        events.push_back({time, kParamRecord, 1.0});
        break;
    }
}

void audioThread(Slot& slot, Watch& watch, const std::atomic<bool>& stop, Errors& errors)
{
    std::mt19937 rng(7 + static_cast<uint32_t>(slot.index));
    const std::vector<float> voice = voiceInput(slot.index);
    std::vector<float> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock);
    std::vector<ParamEvent> events;
    bool bypassed = false;
    size_t position = 0;
    bool finite = true;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlock / kRate));
    Clock::time_point next = Clock::now();

    while (!stop.load()) {
        for (uint32_t i = 0; i < kBlock; ++i) {
            left[i] = voice[position];
            right[i] = 0.9f * voice[position];
            position = (position + 1) % voice.size();
        }
        automate(rng, slot.steady, bypassed, events);
        if (slot.steady && slot.audio.blocks == 0)
            events.insert(events.begin(), {0, kParamPlay, 1.0});
        const bool dense = slot.steady && slot.denseLoaded.load();

        double ms = 0.0;
        double cpuMs = 0.0;
        {
            Call call(watch, "process");
            const double cpuStart = threadCpuMs();
            const Clock::time_point start = Clock::now();
            slot.instance->processStereo(left.data(), right.data(), outL.data(), outR.data(), kBlock, events);
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            cpuMs = threadCpuMs() - cpuStart;
        }

        slot.instance->clearOutputEvents();
        AudioFigures& f = slot.audio;
        ++f.blocks;
        f.worstMs = std::max(f.worstMs, ms);
        f.worstCpuMs = std::max(f.worstCpuMs, cpuMs);
        f.all.add(ms);
        if (dense) {
            f.worstDenseMs = std::max(f.worstDenseMs, ms);
            f.worstDenseCpuMs = std::max(f.worstDenseCpuMs, cpuMs);
            f.dense.add(ms);
        }
        if (ms > kBudgetMs)
            ++f.overBudget;
        for (uint32_t i = 0; i < kBlock; ++i)
            finite = finite && std::isfinite(outL[i]) && std::isfinite(outR[i]);

        // Real time: one block per period; a thread that fell behind does not rush to catch up.
        next += period;
        const Clock::time_point now = Clock::now();
        if (next < now - 8 * period)
            next = now;
        std::this_thread::sleep_until(next);
    }
    if (!finite)
        errors.add("instance " + std::to_string(slot.index) + " produced a non-finite sample");
}

// A saved project holds every state key and every input parameter, no command, and a pattern that reads.
void checkSaved(const Slot& slot, const testhost::ChunkContents& saved, Errors& errors)
{
    const std::string who = "instance " + std::to_string(slot.index) + ": ";
    for (const char* key : {"pattern", "info", "notes", "export_midi", "export_wav", "clear", "undo"})
        if (saved.states.count(key) == 0)
            errors.add(who + "a saved project has no state " + key);
    for (const char* key : {"export_midi", "export_wav", "clear", "undo"})
        if (saved.states.count(key) != 0 && !saved.states.at(key).empty())
            errors.add(who + "a saved project carries the command " + key);
    // What the worker says when it carries out a command: never, since no project can give one.
    static const char* const kCommandStatus[] = {
        "Exportacion completada. Importa el archivo en el DAW.", "Graba al menos una capa antes de exportar.",
        "Destino de exportacion no valido.", "Capa borrada. Puedes deshacer.", "Ultimo cambio deshecho."};
    const auto info = saved.states.find("info");
    for (const char* status : kCommandStatus)
        if (info != saved.states.end() && testhost::infoStatus(info->second) == status)
            errors.add(who + "a project's command was carried out: " + status);
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        if (saved.parameters.count(kParameterSpecs[i].symbol) == 0)
            errors.add(who + "a saved project has no parameter " + kParameterSpecs[i].symbol);
    const auto pattern = saved.states.find("pattern");
    if (pattern != saved.states.end() && !pattern->second.empty()) {
        const size_t lineEnd = pattern->second.find('\n');
        try {
            if (lineEnd == std::string::npos)
                throw std::runtime_error("no line feed");
            parseNotesText(pattern->second.substr(lineEnd + 1));
        } catch (const std::exception& e) {
            errors.add(who + "a saved pattern does not read: " + e.what());
        }
    }
}

// The pattern texts of two projects hold the same loop, to the precision of the notes text.
bool samePattern(const std::string& a, const std::string& b)
{
    const size_t ea = a.find('\n'), eb = b.find('\n');
    if (ea == std::string::npos || eb == std::string::npos || a.substr(0, ea) != b.substr(0, eb))
        return false;
    const PatternDraft da = parseNotesText(a.substr(ea + 1));
    const PatternDraft db = parseNotesText(b.substr(eb + 1));
    if (da.notes.size() != db.notes.size() || da.tempo != db.tempo)
        return false;
    for (size_t i = 0; i < da.notes.size(); ++i) {
        const PatternNote& x = da.notes[i];
        const PatternNote& y = db.notes[i];
        if (x.note != y.note || x.velocity != y.velocity || x.channel != y.channel ||
            std::fabs(x.start - y.start) > 1e-9 || std::fabs(x.duration - y.duration) > 1e-9)
            return false;
    }
    return true;
}

// The project, loaded into the checker, gives the same pattern and parameters back (record ends off).
void checkLoadsBack(Slot& slot, Watch& watch, const std::vector<uint8_t>& bytes, const testhost::ChunkContents& saved,
                    const std::vector<uint8_t>& mark, Errors& errors)
{
    const std::string who = "instance " + std::to_string(slot.index) + ": ";
    testhost::ChunkContents again;
    {
        Call call(watch, "loadState into the checker");
        slot.checker->loadState(mark);
        if (!slot.checker->loadState(bytes))
            errors.add(who + "the checker refused a saved project");
        again = testhost::parseChunk(slot.checker->saveState());
    }
    ++slot.state.loadsBack;
    const std::string& pattern = saved.states.at("pattern");
    if (testhost::infoStatus(again.states["info"]) != kMark)
        errors.add(who + "a saved project does not load back: " + testhost::infoStatus(again.states["info"]));
    else if (!pattern.empty() && !samePattern(pattern, again.states["pattern"]))
        errors.add(who + "a saved project loads back with another pattern");
    for (const auto& p : saved.parameters) {
        const std::string expected = p.first == "record" ? "0" : p.second;
        if (again.parameters[p.first] != expected)
            errors.add(who + "parameter " + p.first + " saved as " + p.second + " loads back as " +
                       again.parameters[p.first]);
    }
}

struct Crafted {
    std::string dense, small, drums;
};

void stateThread(Slot& slot, Watch& watch, const std::atomic<bool>& stop, const Crafted& crafted,
                 const std::string& folder, Errors& errors)
{
    std::mt19937 rng(31 + static_cast<uint32_t>(slot.index));
    const std::vector<uint8_t> mark = testhost::stateChunk({{"pattern", "no line feed"}});
    std::vector<uint8_t> earlier;
    for (uint64_t n = 0; !stop.load(); ++n) {
        std::vector<uint8_t> bytes;
        {
            Call call(watch, "saveState");
            bytes = slot.instance->saveState();
        }
        ++slot.state.saves;
        const testhost::ChunkContents saved = testhost::parseChunk(bytes);
        checkSaved(slot, saved, errors);

        if (n % 8 == 0)
            checkLoadsBack(slot, watch, bytes, saved, mark, errors);
        if (n % 40 == 20)
            earlier = bytes;

        if (n % 10 == 5) {
            // A project of our own: a pattern, commands, a few parameters.
            Pairs states;
            Pairs parameters;
            const uint32_t pick = slot.steady ? 0 : rng() % 4;
            if (pick < 3)
                states.push_back({"pattern", pick == 0 ? crafted.dense : (pick == 1 ? crafted.small : crafted.drums)});
            // Commands as the editor would send them; from a project they must do nothing.
            const std::string name = folder + "/i" + std::to_string(slot.index) + "-" + std::to_string(n);
            if (rng() % 3 == 0)
                states.push_back({"clear", "1"});
            if (rng() % 3 == 0)
                states.push_back({"undo", rng() % 2 ? "1" : "0"});
            if (rng() % 2 == 0)
                states.push_back({"export_midi", name + ".mid"});
            if (rng() % 2 == 0)
                states.push_back({"export_wav", name + ".wav"});
            slot.state.commands += states.size() - (pick < 3 ? 1 : 0);
            std::shuffle(states.begin(), states.end(), rng);
            if (slot.steady) {
                parameters.push_back({"play", "1"});
            } else if (rng() % 2 == 0) {
                parameters.push_back({"tempo", std::to_string(50 + rng() % 171)});
                parameters.push_back({"play", std::to_string(rng() % 2)});
            }
            {
                Call call(watch, "loadState of a crafted project");
                if (!slot.instance->loadState(project(states, parameters), rng() % 2 ? 0 : 1 + rng() % 200))
                    errors.add("instance " + std::to_string(slot.index) + " refused a crafted project");
            }
            ++slot.state.crafted;
            if (slot.steady)
                slot.denseLoaded.store(true);
        }
        if (n % 25 == 12 && !earlier.empty() && !slot.steady) {
            Call call(watch, "loadState of an earlier project");
            if (!slot.instance->loadState(earlier))
                errors.add("instance " + std::to_string(slot.index) + " refused its own earlier project");
            ++slot.state.reloads;
        }

        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

} // namespace

TEST(Soak, EightInstancesPlaySaveAndLoad)
{
    const double seconds = soakSeconds();
    const std::string folder = std::string(KESTRILON_TEST_TMP) + "/soak-" + std::to_string(getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    const Crafted crafted{densePattern(), smallPattern(), drumPattern()};
    Errors errors;
    std::vector<Watch> watches(2 * kInstances);
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < kInstances; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->index = i;
        slot->steady = i == 0;
        slot->instance = std::make_unique<ClapInstance>(testhost::builtModule());
        slot->checker = std::make_unique<ClapInstance>(testhost::builtModule());
        ASSERT_TRUE(slot->instance->activate(kRate, kBlock));
        watches[2 * i].instance = watches[2 * i + 1].instance = i;
        slots.push_back(std::move(slot));
    }

    const double started = nowSeconds();
    {
        Watchdog watchdog(watches, kCallTimeoutSeconds, seconds + 2.0 * kCallTimeoutSeconds);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kInstances; ++i) {
            Slot& slot = *slots[static_cast<size_t>(i)];
            threads.emplace_back([&, i] { audioThread(slot, watches[2 * i], stop, errors); });
            threads.emplace_back([&, i] { stateThread(slot, watches[2 * i + 1], stop, crafted, folder, errors); });
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop.store(true);
        for (std::thread& t : threads)
            t.join();

        // Destroying an instance joins its worker.
        for (auto& slot : slots) {
            Call call(watches[2 * slot->index], "destroy");
            slot->instance.reset();
            slot->checker.reset();
        }
    }
    const double elapsed = nowSeconds() - started;

    AudioFigures audio;
    StateFigures state;
    for (auto& slot : slots) {
        audio.blocks += slot->audio.blocks;
        audio.overBudget += slot->audio.overBudget;
        audio.worstMs = std::max(audio.worstMs, slot->audio.worstMs);
        audio.worstDenseMs = std::max(audio.worstDenseMs, slot->audio.worstDenseMs);
        audio.worstCpuMs = std::max(audio.worstCpuMs, slot->audio.worstCpuMs);
        audio.worstDenseCpuMs = std::max(audio.worstDenseCpuMs, slot->audio.worstDenseCpuMs);
        audio.all.add(slot->audio.all);
        audio.dense.add(slot->audio.dense);
        const StateFigures& s = slot->state;
        state.saves += s.saves;
        state.loadsBack += s.loadsBack;
        state.reloads += s.reloads;
        state.crafted += s.crafted;
        state.commands += s.commands;
    }
    std::vector<std::string> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        leftovers.push_back(entry.path().filename().string());

    std::printf("soak: %d instances for %.1f s (%.1f s with the end)\n", kInstances, seconds, elapsed);
    std::printf("soak: %llu blocks of %u frames, budget %.3f ms a block, %llu blocks over it\n",
                static_cast<unsigned long long>(audio.blocks), kBlock, kBudgetMs,
                static_cast<unsigned long long>(audio.overBudget));
    std::printf("soak: with the 2048-note loop playing (instance 0): worst block %.3f ms (most CPU in one block "
                "%.3f ms), 99.9%% within %.2f ms\n",
                audio.worstDenseMs, audio.worstDenseCpuMs, audio.dense.percentile(0.999));
    std::printf("soak: all instances: worst block %.3f ms (most CPU in one block %.3f ms), 99.9%% within %.2f ms\n",
                audio.worstMs, audio.worstCpuMs, audio.all.percentile(0.999));
    std::printf("soak: %llu saves, %llu of them loaded back into a second instance, %llu earlier projects and "
                "%llu crafted projects loaded\n",
                static_cast<unsigned long long>(state.saves), static_cast<unsigned long long>(state.loadsBack),
                static_cast<unsigned long long>(state.reloads), static_cast<unsigned long long>(state.crafted));
    std::printf("soak: the crafted projects carried %llu clear, undo and export commands; none was carried out\n",
                static_cast<unsigned long long>(state.commands));

    for (const std::string& e : errors.list)
        ADD_FAILURE() << e;
    EXPECT_TRUE(leftovers.empty()) << "a project wrote into the soak's folder: " << leftovers.front();
    EXPECT_GT(state.commands, 0u);
    EXPECT_GT(state.loadsBack, 0u);
    if (errors.list.empty() && leftovers.empty())
        std::filesystem::remove_all(folder);
}
