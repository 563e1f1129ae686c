// The built CLAP module in a real host process: identity, ports, parameters and instance life.
#include "Chunk.h"
#include "ClapHost.h"
#include "ModuleChecks.h"
#include "Parameters.h"
#include "StderrCapture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testhost::ClapInstance;
using testhost::ParamEvent;

namespace {

void processSilence(ClapInstance& instance, uint32_t frames, const std::vector<ParamEvent>& events = {})
{
    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    instance.processStereo(inL.data(), inR.data(), outL.data(), outR.data(), frames, events);
}

// The host's main loop: the callbacks the plug-in asked for, until `done` holds (at most 30 s).
template <typename Done> bool mainLoopUntil(ClapInstance& instance, Done done)
{
    return testsupport::waitUntil(
        done,
        [&] {
            instance.runMainThreadCallback();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        std::chrono::seconds(30));
}

// The output events the plug-in sent for one parameter.
std::vector<ParamEvent> sentFor(const ClapInstance& instance, clap_id id)
{
    std::vector<ParamEvent> out;
    for (const ParamEvent& e : instance.outputEvents())
        if (e.id == id)
            out.push_back(e);
    return out;
}

// Records an empty one-bar layer at 120 BPM from the host's side: record on, two seconds of blocks
// (the loop's end stops it), one block more.
void recordOneBar(ClapInstance& instance)
{
    processSilence(instance, 512,
                   {{0, kestrilon::kParamTempo, 120}, {0, kestrilon::kParamBars, 1}, {0, kestrilon::kParamRecord, 1}});
    for (int block = 0; block < 2 * 48000 / 512 + 1; ++block)
        processSilence(instance, 512);
}

} // namespace

TEST(ClapModule, DescriptorCarriesTheIdentity)
{
    testhost::expectIdentity(testhost::builtModule());
}

TEST(ClapModule, TwoStereoPortsEachWay)
{
    ClapInstance instance(testhost::builtModule());
    testhost::expectStereoPorts(instance);
}

TEST(ClapModule, ParametersMatchTheTable)
{
    ClapInstance instance(testhost::builtModule());
    ASSERT_EQ(instance.paramCount(), kestrilon::kParameterCount);
    for (uint32_t i = 0; i < kestrilon::kParameterCount; ++i) {
        const kestrilon::ParameterSpec& spec = kestrilon::kParameterSpecs[i];
        const clap_param_info_t info = instance.paramInfo(i);
        SCOPED_TRACE(spec.symbol);
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.min_value, spec.min);
        EXPECT_EQ(info.max_value, spec.max);
        EXPECT_EQ(info.default_value, spec.def);
        EXPECT_EQ(instance.paramValue(i), spec.def);
        const bool output = i >= kestrilon::kInputParameterCount;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_READONLY) != 0, output);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, !output);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, kestrilon::isIntegerParameter(i));
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, i == kestrilon::kParamBypass);
        if (i == kestrilon::kParamBypass) {
            // DPF presents the bypass under its own name and module.
            EXPECT_STREQ(info.name, "Bypass");
        } else {
            EXPECT_STREQ(info.name, spec.name);
            EXPECT_STREQ(info.module, spec.symbol);
        }
    }
}

TEST(ClapModule, ParameterEventsAreClampedRoundedAndInterlocked)
{
    struct Row {
        const char* what;
        std::vector<ParamEvent> events;
        std::vector<std::pair<uint32_t, double>> expect;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Row> rows = {
        {"clamp and round", {{0, 14, 100.5}, {0, 6, 1000}, {0, 15, 0.2}}, {{14, 101}, {6, -12}, {15, 1}}},
        {"non-finite ignored", {{0, 6, nan}, {0, 7, INFINITY}}, {{6, -42}, {7, 50}}},
        {"record switches play off", {{0, 13, 1}, {1, 12, 0.6}}, {{12, 1}, {13, 0}}},
        {"tempo stops the recording", {{0, 12, 1}, {5, 14, 96}}, {{12, 0}, {14, 96}}},
        {"outputs are not written", {{0, 23, 60}}, {{23, -1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ClapInstance instance(testhost::builtModule());
        ASSERT_TRUE(instance.activate(48000.0, 256));
        processSilence(instance, 256, row.events);
        for (const auto& e : row.expect)
            EXPECT_EQ(instance.paramValue(e.first), e.second) << e.first;
    }
}

// Hosts send gestures, modulation and transport in the same queue as the values; none of it is for this
// plug-in, and a value event of the wrong size is no value. Both are ignored without a word on the audio
// thread (writing to stderr is a system call), and the values around them still apply.
TEST(ClapModule, EventsItDoesNotTakeAreIgnoredWithoutAWord)
{
    auto header = [](uint32_t size, uint32_t time, uint16_t type) {
        return clap_event_header_t{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    };
    auto value = [&](uint32_t size, uint32_t time, clap_id id, double v) {
        return clap_event_param_value_t{header(size, time, CLAP_EVENT_PARAM_VALUE), id, nullptr, -1, -1, -1, -1, v};
    };
    struct Road {
        const char* what;
        double tempo, bars;
        std::function<void(ClapInstance&, const testhost::RawEvents&)> call;
    };
    const Road roads[] = {
        {"process", 150.0, 2.0,
         [](ClapInstance& i, const testhost::RawEvents& events) {
             std::vector<float> inL(256), inR(256), outL(256), outR(256);
             EXPECT_EQ(i.processStereoRaw(inL.data(), inR.data(), outL.data(), outR.data(), 256, events),
                       CLAP_PROCESS_CONTINUE);
         }},
        {"params.flush", 120.0, 3.0,
         [](ClapInstance& i, const testhost::RawEvents& events) { i.flushParamsRaw(events); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        ClapInstance instance(testhost::builtModule());
        ASSERT_TRUE(instance.activate(48000.0, 256));
        processSilence(instance, 256);

        const clap_event_param_gesture_t begin{header(sizeof begin, 0, CLAP_EVENT_PARAM_GESTURE_BEGIN),
                                               kestrilon::kParamTempo};
        const clap_event_param_value_t tempo = value(sizeof tempo, 0, kestrilon::kParamTempo, road.tempo);
        const clap_event_param_mod_t mod{
            header(sizeof mod, 1, CLAP_EVENT_PARAM_MOD), kestrilon::kParamTempo, nullptr, -1, -1, -1, -1, 0.5};
        clap_event_transport_t transport{};
        transport.header = header(sizeof transport, 2, CLAP_EVENT_TRANSPORT);
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
        transport.tempo = 133.0;
        const clap_event_param_gesture_t end{header(sizeof end, 3, CLAP_EVENT_PARAM_GESTURE_END),
                                             kestrilon::kParamTempo};
        const clap_event_param_value_t cut = value(sizeof(clap_event_header_t), 4, kestrilon::kParamBars, 8.0);
        const clap_event_param_value_t bars = value(sizeof bars, 5, kestrilon::kParamBars, road.bars);

        testhost::StderrCapture capture;
        ASSERT_TRUE(capture.capturing());
        road.call(instance, {&begin.header, &tempo.header, &mod.header, &transport.header, &end.header, &cut.header,
                             &bars.header});
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(instance.paramValue(kestrilon::kParamTempo), road.tempo);
        EXPECT_EQ(instance.paramValue(kestrilon::kParamBars), road.bars);
    }
}

// Type numbers mean something only in the core event space: an extension's events whose numbers are
// those of a parameter value, a MIDI message or anything else are not for this plug-in, nor are core
// events of a size their type does not have, nor the null entries a host's list may hand out. All are
// passed over without a word, on the audio thread and in params.flush, and a recording under way goes on.
TEST(ClapModule, EventsOfOtherSpacesOrSizesArePassedOverQuietly)
{
    // Each event shaped like a parameter value for the tempo (200 BPM), whatever its type number says.
    struct Raw {
        clap_event_param_value_t value;
        uint8_t tail[64];
    };
    std::vector<Raw> raws;
    for (uint16_t space : {uint16_t(1), uint16_t(0x7fff), uint16_t(0xffff)})
        for (uint16_t type = CLAP_EVENT_NOTE_ON; type <= CLAP_EVENT_MIDI2; ++type)
            for (uint32_t size : {uint32_t(sizeof(clap_event_param_value_t)), uint32_t(sizeof(Raw))}) {
                Raw r{};
                r.value = {{size, 0, space, type, 0}, kestrilon::kParamTempo, nullptr, -1, -1, -1, -1, 200.0};
                raws.push_back(r);
            }
    for (uint32_t size : {uint32_t(sizeof(clap_event_header_t)), uint32_t(sizeof(clap_event_midi_t) + 1),
                          uint32_t(sizeof(clap_event_midi_t) - 1), uint32_t(sizeof(Raw))}) {
        Raw r{};
        r.value.header = {size, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        raws.push_back(r);
    }
    testhost::RawEvents events;
    for (const Raw& r : raws)
        events.push_back(&r.value.header);
    events.push_back(nullptr);

    ClapInstance instance(testhost::builtModule());
    ASSERT_TRUE(instance.activate(48000.0, 256));
    processSilence(instance, 256, {{0, kestrilon::kParamBars, 8}, {0, kestrilon::kParamRecord, 1}});
    std::vector<float> inL(256), inR(256), outL(256), outR(256);
    testhost::StderrCapture capture;
    ASSERT_TRUE(capture.capturing());
    for (int block = 0; block < 500; ++block) {
        ASSERT_EQ(instance.processStereoRaw(inL.data(), inR.data(), outL.data(), outR.data(), 256, events),
                  CLAP_PROCESS_CONTINUE);
        if (block % 50 == 0)
            instance.flushParamsRaw(events);
    }
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(instance.paramValue(kestrilon::kParamTempo), 96.0);
    EXPECT_EQ(instance.paramValue(kestrilon::kParamRecord), 1.0);
    EXPECT_EQ(instance.paramValue(kestrilon::kParamRecording), 1.0);
}

TEST(ClapModule, ValueTextsCarryTheUnitAndReadBack)
{
    ClapInstance instance(testhost::builtModule());
    testhost::expectValueTexts(instance);
    // A decimal comma in the host's locale changes nothing.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no de_DE.UTF-8 locale for the decimal comma";
    SCOPED_TRACE("de_DE.UTF-8");
    testhost::expectValueTexts(instance);
    std::setlocale(LC_ALL, "C");
}

TEST(ClapModule, TheProcessorsOwnChangesReachTheHost)
{
    ClapInstance instance(testhost::builtModule());
    ASSERT_TRUE(instance.activate(48000.0, 512));

    // The loop's end switches recording off: the next block tells the host, at its start.
    recordOneBar(instance);
    ASSERT_EQ(instance.paramValue(kestrilon::kParamRecord), 0.0);
    std::vector<ParamEvent> record = sentFor(instance, kestrilon::kParamRecord);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].time, 0u);
    EXPECT_EQ(record[0].value, 0.0);

    // Record switched on over a playing loop switches play off, which the same block tells.
    processSilence(instance, 512, {{0, kestrilon::kParamPlay, 1}});
    instance.clearOutputEvents();
    processSilence(instance, 512, {{0, kestrilon::kParamRecord, 1}});
    std::vector<ParamEvent> play = sentFor(instance, kestrilon::kParamPlay);
    ASSERT_EQ(play.size(), 1u);
    EXPECT_EQ(play[0].time, 0u);
    EXPECT_EQ(play[0].value, 0.0);

    // A project without a bar count: the loaded loop's length sets it, and the host is told.
    instance.clearOutputEvents();
    ASSERT_TRUE(instance.loadState(testhost::stateChunk({{"pattern", "24.000000\n96 4 4 1\n0 1 60 100 0 0 0\n"}})));
    EXPECT_EQ(instance.paramValue(kestrilon::kParamBars), 6.0);
    processSilence(instance, 512);
    std::vector<ParamEvent> bars = sentFor(instance, kestrilon::kParamBars);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].value, 6.0);
    EXPECT_EQ(instance.hostCalls().requestFlush, 0u) << "every change came while processing";
}

TEST(ClapModule, AChangedLoopMarksTheProjectModified)
{
    ClapInstance instance(testhost::builtModule());
    ASSERT_TRUE(instance.activate(48000.0, 512));
    const std::string kLoop = "16.000000\n96 4 4 1\n0 1 60 100 0 0 0\n";

    // A host's own load is what the project holds already.
    ASSERT_TRUE(instance.loadState(testhost::stateChunk({{"pattern", kLoop}})));
    for (int i = 0; i < 50; ++i) {
        processSilence(instance, 512);
        instance.runMainThreadCallback();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(instance.hostCalls().markDirty, 0u);

    // A committed layer: the worker asks for the main thread, where the host is told once.
    recordOneBar(instance);
    ASSERT_TRUE(mainLoopUntil(instance, [&] { return instance.hostCalls().markDirty == 1; }));
    EXPECT_EQ(testhost::chunkStates(instance.saveState()).at("pattern"), "4.000000\n120 4 4 0\n");
    for (int i = 0; i < 50; ++i) {
        instance.runMainThreadCallback();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(instance.hostCalls().markDirty, 1u);
    EXPECT_EQ(instance.hostCalls().markDirtyOffMainThread, 0u);

    // A save before the host heard of a change does not make it old news: hosts save for their own
    // reasons (autosave, undo snapshots). The save reports nothing; the host hears of it after it.
    // Only wait here: running the main thread while waiting could let the host hear of it first.
    recordOneBar(instance);
    ASSERT_TRUE(testsupport::waitUntil([&] { return instance.mainThreadCallbackRequested(); },
                                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); },
                                       std::chrono::seconds(30)));
    instance.saveState();
    EXPECT_EQ(instance.hostCalls().markDirty, 1u);
    instance.runMainThreadCallback();
    EXPECT_EQ(instance.hostCalls().markDirty, 2u);
    EXPECT_EQ(instance.hostCalls().markDirtyOffMainThread, 0u);
}

// Not every host runs the main-thread callback the plug-in asks for (qtractor's request_callback does
// nothing). The change reaches such a host all the same, from the main-thread calls it does make; never
// from the audio thread's.
TEST(ClapModule, AHostThatNeverRunsTheCallbackHearsOfAChangeFromItsOwnCalls)
{
    struct Road {
        const char* what;
        bool reports;
        std::function<void(ClapInstance&)> call;
    };
    const Road roads[] = {
        {"params.get_value", true, [](ClapInstance& i) { i.paramValue(kestrilon::kParamTempo); }},
        {"params.value_to_text", true,
         [](ClapInstance& i) {
             char text[64];
             i.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)
                 ->value_to_text(i.plugin(), kestrilon::kParamGate, -42.0, text, sizeof text);
         }},
        {"params.flush while inactive", true,
         [](ClapInstance& i) {
             i.deactivate();
             i.flushParams({});
         }},
        {"params.flush while active, on the audio thread", false, [](ClapInstance& i) { i.flushParams({}); }},
        {"a block", false, [](ClapInstance& i) { processSilence(i, 512); }},
        {"a save", false, [](ClapInstance& i) { i.saveState(); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        ClapInstance instance(testhost::builtModule());
        instance.ignoreCallbackRequests();
        ASSERT_TRUE(instance.activate(48000.0, 512));
        recordOneBar(instance);
        ASSERT_TRUE(testsupport::waitUntil([&] { return instance.callbackRequests() > 0; },
                                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); },
                                           std::chrono::seconds(30)));
        EXPECT_EQ(instance.hostCalls().markDirty, 0u);
        road.call(instance);
        EXPECT_EQ(instance.hostCalls().markDirty, road.reports ? 1u : 0u);
        road.call(instance);
        EXPECT_EQ(instance.hostCalls().markDirty, road.reports ? 1u : 0u) << "once for one change";
        EXPECT_EQ(instance.hostCalls().markDirtyOffMainThread, 0u);
    }
}

// Destroying an instance joins its worker, which may be finishing a pass that commits a layer: the host
// hears nothing from the plug-in once destroy has begun (a host that ran a callback asked for then would
// run it on a freed plug-in). Each round times the worker's passes by a first commit over a long loop,
// ends a second recording, and destroys the instance about when the worker's next pass commits it, a
// little earlier or later each round. Run under AddressSanitizer too.
TEST(ClapModule, NoHostCallOnceDestroyHasBegun)
{
    std::string loop = "32.000000\n96 4 4 2000\n";
    for (int i = 0; i < 2000; ++i)
        loop += std::to_string(i * 0.015) + " 0.01 " + std::to_string(40 + i % 40) + " 100 " +
                (i % 3 == 0 ? "9" : "1") + " " + std::to_string(i) + " 0\n";
    const std::vector<uint8_t> project = testhost::stateChunk({{"pattern", loop}});
    auto takeADrumLayer = [](ClapInstance& instance) {
        processSilence(instance, 512, {{0, kestrilon::kParamPart, 3}, {0, kestrilon::kParamRecord, 1}});
        processSilence(instance, 512, {{0, kestrilon::kParamRecord, 0}});
        processSilence(instance, 512);
    };
    for (int round = 0; round < 48; ++round) {
        SCOPED_TRACE(round);
        ClapInstance instance(testhost::builtModule());
        ASSERT_TRUE(instance.activate(48000.0, 512));
        ASSERT_TRUE(instance.loadState(project));
        takeADrumLayer(instance);
        // The worker tells of the first commit at the end of its pass; the next pass comes 10 ms later.
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return instance.callbackRequests() > 0; }, [] {}, std::chrono::seconds(30)));
        const auto passEnded = std::chrono::steady_clock::now();
        takeADrumLayer(instance);
        std::this_thread::sleep_until(passEnded + std::chrono::microseconds(9700 + 25 * round));
        EXPECT_EQ(instance.destroyPlugin(), 0u);
    }
}

TEST(ClapModule, FiftyInstancesComeAndGo)
{
    for (int i = 0; i < 50; ++i) {
        ClapInstance instance(testhost::builtModule());
        ASSERT_TRUE(instance.activate(i % 2 ? 44100.0 : 48000.0, 512));
        for (int block = 0; block < 4; ++block)
            processSilence(instance, 512);
    }
}

TEST(ClapModule, OnlyTheEntrySymbolsAreExported)
{
    // nm lists the dynamic symbols the loader sees; the symbol scripts keep only the entry points.
    auto exported = [](const std::string& path) {
        std::string cmd = "nm -D --defined-only '" + path + "' | awk '{print $3}'";
        std::vector<std::string> names;
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            if (!s.empty())
                names.push_back(s);
        }
        if (p != nullptr)
            pclose(p);
        return names;
    };
    EXPECT_EQ(exported(KESTRILON_CLAP_MODULE), (std::vector<std::string>{"clap_entry"}));
    EXPECT_EQ(exported(KESTRILON_VST3_MODULE),
              (std::vector<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}
