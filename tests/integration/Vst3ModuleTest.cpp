// The built Linux VST3 module through its exports and the plug-in factory's vtable, as a VST3 host calls them.
#include "Chunk.h"
#include "ClapHost.h"
#include "Parameters.h"
#include "StderrCapture.h"
#include "Vst3Host.h"
#include "WaitUntil.h"

#include "travesty/base.h"
#include "travesty/component.h"
#include "travesty/factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using ModuleEntryFn = bool (*)(void*);
using ModuleExitFn = bool (*)();
using FactoryFn = void* (*)();

// A factory object is a pointer to its vtable: IUnknown's three slots, then IPluginFactory 1 to 3.
v3_plugin_factory_cpp* vtableOf(void* factory)
{
    return *static_cast<v3_plugin_factory_cpp**>(factory);
}

} // namespace

TEST(Vst3Module, FactoryDescribesOneClassAndMakesIt)
{
    void* module = dlopen(KESTRILON_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<ModuleEntryFn>(dlsym(module, "ModuleEntry"));
    const auto exit = reinterpret_cast<ModuleExitFn>(dlsym(module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<FactoryFn>(dlsym(module, "GetPluginFactory"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(getFactory, nullptr);
    ASSERT_TRUE(entry(module));

    void* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    v3_plugin_factory_cpp* vtable = vtableOf(factory);

    v3_factory_info info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(vtable->v1.get_factory_info(factory, &info), V3_OK);
    EXPECT_STREQ(info.vendor, "Quenmar");

    ASSERT_EQ(vtable->v1.num_classes(factory), 1);
    v3_class_info_2 cls;
    std::memset(&cls, 0, sizeof cls);
    ASSERT_EQ(vtable->v2.get_class_info_2(factory, 0, &cls), V3_OK);
    EXPECT_STREQ(cls.name, "Quenmar Kestrilon");
    EXPECT_STREQ(cls.category, "Audio Module Class");
    EXPECT_STREQ(cls.vendor, "Quenmar");
    EXPECT_STREQ(cls.sub_categories, "Fx|Tools");
    EXPECT_STREQ(cls.version, "0.1.2");

    // A component is a full processor, worker thread included; it must come and go cleanly.
    for (int i = 0; i < 5; ++i) {
        void* component = nullptr;
        ASSERT_EQ(vtable->v1.create_instance(factory, cls.class_id, v3_component_iid, &component), V3_OK);
        ASSERT_NE(component, nullptr);
        v3_funknown* unknown = *static_cast<v3_funknown**>(component);
        EXPECT_EQ(unknown->unref(component), 0u);
    }

    vtable->unref(factory);
    EXPECT_TRUE(exit());
    dlclose(module);
}

// ---------------------------------------------------------------------------------------------------------------------
// A host that calls the module with ids, buses, buffers and streams it should not: every call is ignored
// or refused, nothing is written where it should not be, and the instance goes on working.

namespace {

using testhost::Vst3Instance;
using testhost::Vst3ParameterChanges;
using testhost::Vst3Stream;

constexpr int32_t kBlock = 256;
constexpr v3_param_id kTempo = 14, kBars = 15, kRecord = 12, kPlay = 13, kDetected = 23;

// Normalised value of a plain one for the tempo (50..220) and the bars (1..8).
double tempoNormalised(double bpm)
{
    return (bpm - 50.0) / 170.0;
}

std::vector<uint8_t> chunkWithPattern(const std::string& pattern)
{
    return testhost::stateChunk({{"pattern", pattern}});
}

const std::string kLoop = "16.000000\n96 4 4 2\n0 0.5 60 100 0 0 0\n1.25 0.2 36 90 9 1 0\n";

struct Hostile {
    const char* what;
    std::function<void(Vst3Instance&)> call;
};

} // namespace

TEST(Vst3Module, HostileCallsAreIgnoredOrRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<v3_param_id> unknownIds = {27, 40, 100000, 0xffffffffu};
    std::vector<float> l(4 * kBlock), r(4 * kBlock), outL(4 * kBlock, 7.0f), outR(4 * kBlock, 7.0f);
    std::vector<std::vector<float>> extra(6, std::vector<float>(kBlock));
    auto controller = [](Vst3Instance& v) -> v3_edit_controller& { return (*v.controller)->ctrl; };
    // Output buffers that a refused block must leave as they are.
    auto untouched = [&] {
        return std::all_of(outL.begin(), outL.end(), [](float x) { return x == 7.0f; }) &&
               std::all_of(outR.begin(), outR.end(), [](float x) { return x == 7.0f; });
    };

    const std::vector<Hostile> rows = {
        {"controller: parameter info of unknown ids",
         [&](Vst3Instance& v) {
             for (int32_t id : {27, -1, 100000}) {
                 v3_param_info info{};
                 EXPECT_NE(controller(v).get_parameter_info(v.controller, id, &info), V3_OK) << id;
             }
         }},
        {"controller: text and values of unknown ids",
         [&](Vst3Instance& v) {
             for (v3_param_id id : unknownIds) {
                 v3_str_128 text{};
                 EXPECT_NE(controller(v).get_parameter_string_for_value(v.controller, id, 0.5, text), V3_OK) << id;
                 int16_t one[] = {'1', 0};
                 double value = -1.0;
                 EXPECT_NE(controller(v).get_parameter_value_for_string(v.controller, id, one, &value), V3_OK) << id;
                 controller(v).normalised_parameter_to_plain(v.controller, id, 0.5);
                 controller(v).plain_parameter_to_normalised(v.controller, id, 1.0);
                 controller(v).get_parameter_normalised(v.controller, id);
                 EXPECT_NE(controller(v).set_parameter_normalised(v.controller, id, 0.5), V3_OK) << id;
             }
         }},
        {"controller: values beyond 0..1",
         [&](Vst3Instance& v) {
             for (double value : {nan, -0.5, 2.0}) {
                 v3_str_128 text{};
                 EXPECT_NE(controller(v).get_parameter_string_for_value(v.controller, kTempo, value, text), V3_OK);
                 EXPECT_NE(controller(v).set_parameter_normalised(v.controller, kTempo, value), V3_OK);
             }
         }},
        {"processor: changes of unknown ids, then known ones in the same block",
         [&](Vst3Instance& v) {
             std::vector<std::pair<v3_param_id, double>> changes;
             for (v3_param_id id : unknownIds)
                 changes.push_back({id, 1.0});
             changes.push_back({kTempo, tempoNormalised(150)});
             changes.push_back({kDetected, 1.0}); // an output is not the host's to write
             Vst3ParameterChanges list(changes);
             EXPECT_EQ(v.process({l.data(), r.data()}, {outL.data(), outR.data()}, kBlock, &list), V3_OK);
             EXPECT_EQ(v.plainValue(kTempo), 150.0);
             EXPECT_EQ(v.plainValue(kDetected), -1.0);
         }},
        {"processor: values that are no number or beyond 0..1",
         [&](Vst3Instance& v) {
             Vst3ParameterChanges list({{kTempo, nan}, {kBars, nan}, {kRecord, -3.0}});
             EXPECT_EQ(v.process({l.data(), r.data()}, {outL.data(), outR.data()}, kBlock, &list), V3_OK);
             EXPECT_EQ(v.plainValue(kTempo), 96.0);
             EXPECT_EQ(v.plainValue(kBars), 4.0);
             Vst3ParameterChanges beyond({{kTempo, 7.0}});
             EXPECT_EQ(v.process({l.data(), r.data()}, {outL.data(), outR.data()}, kBlock, &beyond), V3_OK);
             EXPECT_EQ(v.plainValue(kTempo), 220.0);
         }},
        {"bus arrangements other than one stereo bus each way",
         [&](Vst3Instance& v) {
             v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
             v3_speaker_arrangement mono = V3_SPEAKER_M;
             v3_speaker_arrangement surround =
                 V3_SPEAKER_L | V3_SPEAKER_R | V3_SPEAKER_C | V3_SPEAKER_LFE | V3_SPEAKER_LS | V3_SPEAKER_RS;
             v3_speaker_arrangement three[] = {stereo, stereo, stereo};
             auto& proc = (*v.processor)->proc;
             EXPECT_NE(proc.set_bus_arrangements(v.processor, &mono, 1, &stereo, 1), V3_OK);
             EXPECT_NE(proc.set_bus_arrangements(v.processor, &stereo, 1, &surround, 1), V3_OK);
             EXPECT_NE(proc.set_bus_arrangements(v.processor, three, 3, three, 3), V3_OK);
             EXPECT_NE(proc.set_bus_arrangements(v.processor, nullptr, 1, &stereo, 1), V3_OK);
             EXPECT_NE(proc.set_bus_arrangements(v.processor, &stereo, 1, nullptr, 1), V3_OK);
             EXPECT_EQ(proc.set_bus_arrangements(v.processor, &stereo, 1, &stereo, 1), V3_OK);
         }},
        {"a block with more channels than the bus has",
         [&](Vst3Instance& v) {
             std::vector<float*> eight = {l.data(), r.data()};
             for (auto& e : extra)
                 eight.push_back(e.data());
             EXPECT_NE(v.process(eight, {outL.data(), outR.data()}, kBlock), V3_OK);
             EXPECT_NE(v.process({l.data(), r.data()}, eight, kBlock), V3_OK);
             EXPECT_TRUE(untouched());
         }},
        {"a block whose channels are missing",
         [&](Vst3Instance& v) {
             EXPECT_NE(v.process({l.data(), nullptr}, {outL.data(), outR.data()}, kBlock), V3_OK);
             EXPECT_NE(v.process({l.data(), r.data()}, {outL.data(), nullptr}, kBlock), V3_OK);
             EXPECT_TRUE(untouched());
         }},
        {"a block longer than the set-up block size",
         [&](Vst3Instance& v) {
             EXPECT_NE(v.process({l.data(), r.data()}, {outL.data(), outR.data()}, 4 * kBlock), V3_OK);
             EXPECT_TRUE(untouched());
         }},
        {"blocks whose time signature makes no bar, or whose position is beyond counting",
         [&](Vst3Instance& v) {
             const int32_t signatures[][2] = {{1, 8}, {3, 16}, {1, 64}, {0, 4},
                                              {4, 0}, {-3, 4}, {4, -4}, {std::numeric_limits<int32_t>::max(), 1}};
             const double positions[] = {33.5, -7.25, 1e300, nan};
             for (const auto& signature : signatures)
                 for (double position : positions) {
                     SCOPED_TRACE(testing::Message() << signature[0] << "/" << signature[1] << " at " << position);
                     v3_process_context context{};
                     context.state = V3_PROCESS_CTX_PLAYING | V3_PROCESS_CTX_PROJECT_TIME_VALID |
                                     V3_PROCESS_CTX_TEMPO_VALID | V3_PROCESS_CTX_TIME_SIG_VALID;
                     context.sample_rate = 48000.0;
                     context.bpm = 120.0;
                     context.project_time_quarters = position;
                     context.time_sig_numerator = signature[0];
                     context.time_sig_denom = signature[1];
                     v.context = &context;
                     std::vector<float> a(kBlock), b(kBlock);
                     EXPECT_EQ(v.process({l.data(), r.data()}, {a.data(), b.data()}, kBlock), V3_OK);
                     v.context = nullptr;
                 }
         }},
        {"an oversized state stream",
         [&](Vst3Instance& v) {
             std::string huge = "16.000000\n96 4 4 1\n0 1 60 100 0 0 0\n";
             huge.resize(5000000, ' ');
             v.load(chunkWithPattern(huge));
             const auto states = testhost::chunkStates(v.save());
             EXPECT_EQ(states.at("pattern"), kLoop);
             EXPECT_EQ(testhost::infoStatus(states.at("info")), "Estado demasiado grande.");
         }},
        {"a stream that claims more bytes than it delivered",
         [&](Vst3Instance& v) {
             Vst3Stream stream(chunkWithPattern("8.000000\n96 4 4 0\n"), {64});
             stream.overstate = 4096;
             EXPECT_NE(v.load(stream), V3_OK);
             EXPECT_EQ(testhost::chunkStates(v.save()).at("pattern"), kLoop);
         }},
    };

    for (const Hostile& row : rows) {
        SCOPED_TRACE(row.what);
        Vst3Instance v;
        v.start(48000.0, kBlock);
        ASSERT_EQ(v.load(chunkWithPattern(kLoop)), V3_OK);
        std::fill(outL.begin(), outL.end(), 7.0f);
        std::fill(outR.begin(), outR.end(), 7.0f);
        row.call(v);
        // Still working: a block is processed, and the loop is the one loaded.
        std::vector<float> a(kBlock), b(kBlock);
        EXPECT_EQ(v.process({l.data(), r.data()}, {a.data(), b.data()}, kBlock), V3_OK);
        EXPECT_EQ(testhost::chunkStates(v.save()).at("pattern"), kLoop);
    }
}

// VST3 lets a host leave out the parameter lists and, for a block of no frames that only passes changes,
// the buses. Such blocks are processed without a word on the audio thread (writing to stderr is a system
// call), and the changes that come still apply.
TEST(Vst3Module, BlocksWithoutListsOrBusesAreProcessedWithoutAWord)
{
    std::vector<float> l(kBlock), r(kBlock), outL(kBlock), outR(kBlock);
    float* ins[] = {l.data(), r.data()};
    float* outs[] = {outL.data(), outR.data()};
    v3_audio_bus_buffers in{};
    in.num_channels = 2;
    in.channel_buffers_32 = ins;
    v3_audio_bus_buffers out{};
    out.num_channels = 2;
    out.channel_buffers_32 = outs;
    struct Row {
        const char* what;
        bool buses, inputList, outputList;
        int32_t frames;
        double tempo; // what the block leaves the tempo at
    };
    const Row rows[] = {
        {"no output list", true, true, false, kBlock, 150.0},
        {"no list either way", true, false, false, kBlock, 96.0},
        {"no input list", true, false, true, kBlock, 96.0},
        {"no frames nor buses, an output list", false, false, true, 0, 96.0},
        {"no frames nor buses, changes to flush", false, true, true, 0, 150.0},
        {"no frames, buses nor lists", false, false, false, 0, 96.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Vst3Instance v;
        v.start(48000.0, kBlock);
        ASSERT_EQ(v.process({l.data(), r.data()}, {outL.data(), outR.data()}, kBlock), V3_OK);
        Vst3ParameterChanges changes({{kTempo, tempoNormalised(150)}});

        testhost::StderrCapture capture;
        ASSERT_TRUE(capture.capturing());
        for (int block = 0; block < 4; ++block)
            EXPECT_EQ(v.processLists(row.buses ? &in : nullptr, row.buses ? &out : nullptr, row.frames,
                                     row.inputList ? changes.handle() : nullptr,
                                     row.outputList ? v.reported.handle() : nullptr),
                      V3_OK);
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(v.plainValue(kTempo), row.tempo);
    }
}

// VST3 lets a host pass null buffers for a bus it has deactivated. Such a bus is left alone: its input is
// silence and nothing is written to it, whatever pointers it comes with, while the plug-in goes on playing
// through the other bus; an active bus with a null pointer is still refused. Run under AddressSanitizer.
TEST(Vst3Module, ADeactivatedBusMayComeWithoutBuffers)
{
    constexpr v3_param_id kBypass = 21, kPosition = 25;
    std::vector<float> tone(kBlock), outL(kBlock), outR(kBlock);
    for (int32_t i = 0; i < kBlock; ++i)
        tone[static_cast<size_t>(i)] = 0.5f * static_cast<float>(std::sin(0.05 * i));
    float* nulls[] = {nullptr, nullptr};
    float* ins[] = {tone.data(), tone.data()};
    float* outs[] = {outL.data(), outR.data()};
    auto bus = [](float** channels, int32_t count) {
        v3_audio_bus_buffers b{};
        b.num_channels = count;
        b.channel_buffers_32 = channels;
        return b;
    };
    auto loud = [](const std::vector<float>& x) {
        return std::any_of(x.begin(), x.end(), [](float v) { return std::fabs(v) > 1e-4f; });
    };
    auto sevens = [](const std::vector<float>& x) {
        return std::all_of(x.begin(), x.end(), [](float v) { return v == 7.0f; });
    };

    struct Row {
        const char* what;
        bool inputActive, outputActive;
        v3_audio_bus_buffers in, out;
        bool withInputBus, withOutputBus;
    };
    const Row rows[] = {
        {"input bus off, null channels", false, true, bus(nulls, 2), bus(outs, 2), true, true},
        {"input bus off, no channel list", false, true, bus(nullptr, 2), bus(outs, 2), true, true},
        {"input bus off, left out", false, true, {}, bus(outs, 2), false, true},
        {"input bus off, with the voice's channels", false, true, bus(ins, 2), bus(outs, 2), true, true},
        {"output bus off, null channels", true, false, bus(ins, 2), bus(nulls, 2), true, true},
        {"output bus off, no channel list", true, false, bus(ins, 2), bus(nullptr, 2), true, true},
        {"output bus off, with channels", true, false, bus(ins, 2), bus(outs, 2), true, true},
        {"both off, null channels", false, false, bus(nulls, 2), bus(nulls, 2), true, true},
    };
    for (Row row : rows) {
        SCOPED_TRACE(row.what);
        Vst3Instance v;
        v.start(48000.0, kBlock);
        ASSERT_EQ(v.load(chunkWithPattern(kLoop)), V3_OK);
        (*v.component)->comp.activate_bus(v.component, V3_AUDIO, V3_INPUT, 0, row.inputActive);
        (*v.component)->comp.activate_bus(v.component, V3_AUDIO, V3_OUTPUT, 0, row.outputActive);
        Vst3ParameterChanges play({{kPlay, 1.0}});
        Vst3ParameterChanges none;
        Vst3ParameterChanges bypass({{kBypass, 1.0}});

        testhost::StderrCapture capture;
        ASSERT_TRUE(capture.capturing());
        bool sounded = false;
        for (int block = 0; block < 40; ++block) {
            std::fill(outL.begin(), outL.end(), 7.0f);
            std::fill(outR.begin(), outR.end(), 7.0f);
            ASSERT_EQ(v.processLists(row.withInputBus ? &row.in : nullptr, row.withOutputBus ? &row.out : nullptr,
                                     kBlock, (block == 0 ? play : none).handle(), v.reported.handle()),
                      V3_OK);
            if (row.outputActive)
                sounded = sounded || loud(outL);
            else
                EXPECT_TRUE(sevens(outL) && sevens(outR)) << "block " << block;
        }
        // The loop plays on whichever bus is left: its position moves.
        EXPECT_GT(v.plainValue(kPosition), 0.0);
        if (row.outputActive)
            EXPECT_TRUE(sounded) << "the loop plays";
        // Bypassed, the output is the input: silence from a deactivated input bus.
        if (row.outputActive) {
            Vst3ParameterChanges stop({{kPlay, 0.0}, {kBypass, 1.0}});
            ASSERT_EQ(v.processLists(&row.in, &row.out, kBlock, stop.handle(), v.reported.handle()), V3_OK);
            ASSERT_EQ(v.processLists(&row.in, &row.out, kBlock, bypass.handle(), v.reported.handle()), V3_OK);
            EXPECT_EQ(loud(outL), row.inputActive);
        }
        EXPECT_EQ(capture.text(), "");
    }

    // An active bus with a null channel is still refused, and nothing is written.
    Vst3Instance v;
    v.start(48000.0, kBlock);
    std::fill(outL.begin(), outL.end(), 7.0f);
    v3_audio_bus_buffers in = bus(nulls, 2), out = bus(outs, 2);
    EXPECT_NE(v.processLists(&in, &out, kBlock, nullptr, nullptr), V3_OK);
    v3_audio_bus_buffers goodIn = bus(ins, 2), badOut = bus(nulls, 2);
    EXPECT_NE(v.processLists(&goodIn, &badOut, kBlock, nullptr, nullptr), V3_OK);
    EXPECT_TRUE(sevens(outL));
}

TEST(Vst3Module, ProjectsLoadWhileTheAudioThreadProcesses)
{
    // Hosts load projects on their main thread while the audio thread goes on; both write the
    // parameters (run under ThreadSanitizer).
    Vst3Instance v;
    v.start(48000.0, kBlock);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(kBlock, 0.01f), r(kBlock, 0.01f), a(kBlock), b(kBlock);
        for (uint64_t n = 0; !stop.load(); ++n) {
            Vst3ParameterChanges changes({{kTempo, (n % 7) / 7.0}, {kPlay, n % 5 == 0 ? 1.0 : 0.0}});
            v.process({l.data(), r.data()}, {a.data(), b.data()}, kBlock, &changes);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Until both have done a good share of work side by side, however slow the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int loads = 0;
    while ((loads < 100 || blocks.load() < 100) && std::chrono::steady_clock::now() < deadline) {
        const std::string tempo = std::to_string(60 + loads % 100);
        EXPECT_EQ(v.load(testhost::stateChunk({{"pattern", kLoop}}, {{"tempo", tempo}, {"record", "1"}})), V3_OK);
        EXPECT_EQ(testhost::chunkStates(v.save()).at("pattern"), kLoop);
        ++loads;
    }
    stop.store(true);
    audio.join();
    EXPECT_GE(blocks.load(), 100u);
}

namespace {

// VST3 strings are UTF-16; the texts here are ASCII.
std::string narrow(const int16_t* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

std::vector<int16_t> wide(const std::string& text)
{
    std::vector<int16_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

} // namespace

// A VST3 host shows the texts a CLAP host shows, unit included, for every parameter at its minimum,
// default, maximum and middle; the parameter info leaves its units empty (the text has them, and hosts
// show both side by side); a text reads back as the value, defaults and whole values exactly, typed
// ones too; and the defaults a host takes from the info come back exactly.
TEST(Vst3Module, ValueTextsAreTheClapOnesAndReadBackExactly)
{
    Vst3Instance v;
    v.start(48000.0, kBlock);
    v3_edit_controller& c = (*v.controller)->ctrl;
    testhost::ClapInstance clap(testhost::builtModule());
    const auto* params = clap.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ASSERT_EQ(c.get_parameter_count(v.controller), static_cast<int32_t>(kestrilon::kParameterCount));
    // A decimal comma in the host's locale changes nothing.
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    for (uint32_t id = 0; id < kestrilon::kParameterCount; ++id) {
        const kestrilon::ParameterSpec& spec = kestrilon::kParameterSpecs[id];
        SCOPED_TRACE(spec.symbol);
        v3_param_info info{};
        ASSERT_EQ(c.get_parameter_info(v.controller, static_cast<int32_t>(id), &info), V3_OK);
        EXPECT_EQ(narrow(info.units), "");
        EXPECT_EQ(c.normalised_parameter_to_plain(v.controller, id, info.default_normalised_value),
                  static_cast<double>(spec.def));

        const double values[] = {spec.min, spec.def, spec.max, (spec.min + spec.max) / 2.0};
        for (double value : values) {
            SCOPED_TRACE(value);
            char expected[64] = "";
            ASSERT_TRUE(params->value_to_text(clap.plugin(), id, value, expected, sizeof expected));
            const double normalised = c.plain_parameter_to_normalised(v.controller, id, value);
            v3_str_128 text{};
            ASSERT_EQ(c.get_parameter_string_for_value(v.controller, id, normalised, text), V3_OK);
            EXPECT_EQ(narrow(text), expected);

            // Read back: the value itself where it is whole, else what the text says.
            double back = -1.0;
            ASSERT_EQ(c.get_parameter_value_for_string(v.controller, id, text, &back), V3_OK);
            const double plain = c.normalised_parameter_to_plain(v.controller, id, back);
            double clapBack = -1000.0;
            ASSERT_TRUE(params->text_to_value(clap.plugin(), id, expected, &clapBack));
            EXPECT_EQ(plain, static_cast<double>(static_cast<float>(clapBack)));
            if (value == std::round(value))
                EXPECT_EQ(plain, value);
        }
    }

    std::setlocale(LC_ALL, "C");
    if (!comma)
        std::printf("no de_DE.UTF-8 locale: the texts were checked in the C locale only\n");

    // Values typed as a user types them, and refused texts.
    struct Typed {
        v3_param_id id;
        const char* text;
        double plain;
    };
    const Typed typed[] = {{6, "-30", -30.0},     {6, "-30 dB", -30.0},   {6, "-12.5db", -12.5}, {17, "0", 0.0},
                           {18, "-5.0 dB", -5.0}, {14, "120 bpm", 120.0}, {14, "97.6", 98.0},    {7, "12.5 %", 12.5}};
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        std::vector<int16_t> text = wide(t.text);
        double normalised = -1.0;
        ASSERT_EQ(c.get_parameter_value_for_string(v.controller, t.id, text.data(), &normalised), V3_OK);
        EXPECT_EQ(c.normalised_parameter_to_plain(v.controller, t.id, normalised), t.plain);
        // The host sends it so, and the plug-in holds exactly that.
        std::vector<float> l(kBlock), r(kBlock), a(kBlock), b(kBlock);
        Vst3ParameterChanges change({{t.id, normalised}});
        ASSERT_EQ(v.process({l.data(), r.data()}, {a.data(), b.data()}, kBlock, &change), V3_OK);
        EXPECT_EQ(v.plainValue(t.id), t.plain);
    }
    for (const char* text : {"", "abc", "-30 dBx", "nan", "1e400", "7,5 dB"}) {
        SCOPED_TRACE(text);
        std::vector<int16_t> input = wide(text);
        double normalised = -1.0;
        EXPECT_NE(c.get_parameter_value_for_string(v.controller, 6, input.data(), &normalised), V3_OK);
    }
}

// A change of the saved loop reaches a VST3 host with the editor closed, at the next controller call of
// its UI thread, and a save in between does not swallow it (hosts save for their own reasons). The
// save itself reports nothing.
TEST(Vst3Module, AChangedLoopReachesTheHostThroughItsControllerCallsAfterASaveToo)
{
    testhost::Vst3HostApplication application;
    Vst3Instance v(application.context());
    testhost::Vst3ComponentHandler handler;
    v.start(48000.0, kBlock);
    ASSERT_EQ((*v.controller)->ctrl.set_component_handler(v.controller, handler.handle()), V3_OK);
    ASSERT_EQ(v.load(chunkWithPattern(kLoop)), V3_OK);
    // A layer of `bars` bars at 120 BPM, ended by the loop's end.
    auto record = [&](int bars) {
        std::vector<float> l(kBlock), r(kBlock), a(kBlock), b(kBlock);
        Vst3ParameterChanges start({{kTempo, tempoNormalised(120)}, {kBars, (bars - 1) / 7.0}, {kRecord, 1.0}});
        ASSERT_EQ(v.process({l.data(), r.data()}, {a.data(), b.data()}, kBlock, &start), V3_OK);
        for (int block = 0; block < bars * 2 * 48000 / kBlock + 1; ++block)
            ASSERT_EQ(v.process({l.data(), r.data()}, {a.data(), b.data()}, kBlock), V3_OK);
    };
    auto committed = [&](const std::string& before) {
        return testsupport::waitUntil([&] { return testhost::chunkStates(v.save()).at("pattern") != before; },
                                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); },
                                      std::chrono::seconds(30));
    };
    v3_edit_controller& c = (*v.controller)->ctrl;

    record(1);
    ASSERT_TRUE(committed(kLoop));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the worker's notice follows its commit
    v.save();
    v.save();
    EXPECT_EQ(handler.calls().setDirty, 0u) << "a save reports nothing";
    c.get_parameter_normalised(v.controller, kTempo);
    EXPECT_EQ(handler.calls().setDirty, 1u);
    c.get_parameter_normalised(v.controller, kTempo);
    EXPECT_EQ(handler.calls().setDirty, 1u) << "once for one change";

    const std::string first = testhost::chunkStates(v.save()).at("pattern");
    record(2);
    ASSERT_TRUE(committed(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    v.save();
    c.set_parameter_normalised(v.controller, kTempo, tempoNormalised(100));
    EXPECT_EQ(handler.calls().setDirty, 2u);
    EXPECT_EQ(handler.calls().setDirtyOffMainThread, 0u);
}
