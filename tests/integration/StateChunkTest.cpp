// The host's saved chunk through the built CLAP module: its exact bytes, a save and reload with any
// read sizes a host may use, and chunks that are cut, broken or random.
#include "Chunk.h"
#include "ClapHost.h"
#include "Parameters.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using testhost::ClapInstance;
using testhost::ParamEvent;

namespace {

using Bytes = std::vector<uint8_t>;
using StateMap = std::map<std::string, std::string>;

// The status line of a new instance, read back by statusOf. The cut-chunk test expects it to stay
// unchanged after any load, whole or cut.
const std::string kInitialStatus =
    "Activa monitorizacion de entrada en la pista del microfono. Volumen de escucha moderado.";
// The info state of a new instance: five numeric fields, then the status line. statusOf takes the
// status out of this text, so only that part is compared by name.
const std::string kNewInfo = "0 0 -1 0 -90 " + kInitialStatus;

// The notes text that a loaded kPattern also saves as the "notes" state. It has a header line and
// then one line per note.
const std::string kNotes = "96 4 4 2\n0 0.5 60 100 0 0 0\n1.25 0.2 36 90 9 1 0\n";
// A saved pattern is its length line followed by the notes text. This one is 16 beats, the loop
// the tests load first and expect to survive broken loads.
const std::string kPattern = "16.000000\n" + kNotes;
// A second loop, 8 beats with one note. The tests load it over kPattern, so a load that took
// effect shows in the saved "pattern" state.
const std::string kOtherPattern = "8.000000\n120 3 4 1\n2 1 43 70 2 0 0\n";

// Every state key with the value a fresh instance saves: all empty except info. Being a std::map,
// it iterates in ascending key order, which is the order makeChunk must write them in.
StateMap newStates()
{
    return {{"clear", ""}, {"export_midi", ""}, {"export_wav", ""}, {"info", kNewInfo},
            {"notes", ""}, {"pattern", ""},     {"undo", ""}};
}

// Each input parameter's default, in index order. The vector index doubles as the parameter index
// in makeChunk and in the tests that overwrite single entries.
std::vector<float> defaultInputs()
{
    std::vector<float> values;
    for (uint32_t i = 0; i < kestrilon::kInputParameterCount; ++i)
        values.push_back(kestrilon::kParameterSpecs[i].def);
    return values;
}

// Writes a value as the plug-in does. Integer parameters are rounded and printed with %d. Others
// use %.12g, so -42.0f becomes "-42" and 33.3f becomes "33.2999992371". Twelve significant digits
// are enough for a float to read back to the same value.
std::string valueText(uint32_t index, float value)
{
    char text[64];
    if (kestrilon::isIntegerParameter(index))
        std::snprintf(text, sizeof text, "%d", static_cast<int>(std::round(value)));
    else
        std::snprintf(text, sizeof text, "%.12g", static_cast<double>(value));
    return text;
}

// The chunk as the plug-in fills it: states in ascending key order, then the inputs in index order.
// An empty `values` leaves the parameter section out.
Bytes makeChunk(const StateMap& states, const std::vector<float>& values)
{
    std::vector<std::pair<std::string, std::string>> inputs;
    // Pairs values[i] with the i-th parameter symbol, so values must be in index order and no
    // longer than the spec table.
    for (uint32_t i = 0; i < values.size(); ++i)
        inputs.emplace_back(kestrilon::kParameterSpecs[i].symbol, valueText(i, values[i]));
    // Converting the map to pairs keeps its ascending key order, matching the order of the
    // plug-in's own chunk.
    return testhost::stateChunk({states.begin(), states.end()}, inputs);
}

// The states of a new instance with only "pattern" replaced. The default argument is built anew on
// each call.
Bytes withPattern(const std::string& pattern, const std::vector<float>& values = defaultInputs())
{
    StateMap states = newStates();
    states["pattern"] = pattern;
    return makeChunk(states, values);
}

// The strings of a saved chunk up to its terminator, and the states and inputs read from them.
struct Parsed {
    StateMap states;
    std::map<std::string, std::string> inputs;
};

// Moves the parsed states and parameters out of testhost::parseChunk, so the tests can use the
// shorter field name inputs.
Parsed parse(const Bytes& chunk)
{
    testhost::ChunkContents contents = testhost::parseChunk(chunk);
    Parsed p;
    p.states = std::move(contents.states);
    p.inputs = std::move(contents.parameters);
    return p;
}

std::string statusOf(const std::string& info)
{
    return testhost::infoStatus(info);
}

// Keeps the embedded NULs, so a mismatch shows as a string diff at the byte where the chunks part.
std::string text(const Bytes& chunk)
{
    return std::string(chunk.begin(), chunk.end());
}

// Loads through a stream whose reads return the given sizes in turn (cycling), never more than asked.
bool loadWithReads(const ClapInstance& instance, const Bytes& bytes, const std::vector<size_t>& sizes)
{
    // pos counts bytes already handed over; call picks the next entry of sizes, wrapping around at
    // its end.
    struct Reader {
        const Bytes* bytes;
        const std::vector<size_t>* sizes;
        size_t pos = 0;
        size_t call = 0;
    } reader{&bytes, &sizes};
    clap_istream_t stream{};
    stream.ctx = &reader;
    stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        Reader* r = static_cast<Reader*>(s->ctx);
        // Each read gives the smallest of the size asked, the bytes left and the next scripted
        // size. For example, with sizes {300, 7} and a request of 4096, reads return 300, 7, 300,
        // and so on. Once pos reaches the end, reads return 0, which ends the stream.
        size_t n = std::min<size_t>(
            {static_cast<size_t>(size), r->bytes->size() - r->pos, (*r->sizes)[r->call++ % r->sizes->size()]});
        std::memcpy(buffer, r->bytes->data() + r->pos, n);
        r->pos += n;
        return static_cast<int64_t>(n);
    };
    // Calls the plug-in's state extension directly, bypassing ClapInstance::loadState and its own
    // reader.
    const auto* state = instance.extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    return state->load(instance.plugin(), &stream);
}

// Ninety-seven read sizes between 1 and 511, fixed by the seed, so a failing row repeats the same
// reads in a given build.
std::vector<size_t> randomReadSizes(uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(1, 511);
    std::vector<size_t> sizes;
    for (int i = 0; i < 97; ++i)
        sizes.push_back(size(random));
    return sizes;
}

void expectSameChunk(const Bytes& actual, const Bytes& expected)
{
    // As text, so that a failure shows where the two part.
    EXPECT_EQ(text(actual), text(expected));
}

} // namespace

TEST(StateChunk, SaveWritesStatesThenInputsInTheirOrder)
{
    {
        // A fresh instance must save exactly the new states followed by every default, byte for
        // byte.
        SCOPED_TRACE("new instance");
        ClapInstance instance(testhost::builtModule());
        expectSameChunk(instance.saveState(), makeChunk(newStates(), defaultInputs()));
    }
    {
        SCOPED_TRACE("inputs edited by the host");
        ClapInstance instance(testhost::builtModule());
        const std::vector<ParamEvent> edits = {{0, kestrilon::kParamPart, 2},      {0, kestrilon::kParamMonitor, 33.3},
                                               {0, kestrilon::kParamGate, -42},    {0, kestrilon::kParamTempo, 133},
                                               {0, kestrilon::kParamBars, 7},      {0, kestrilon::kParamPlay, 1},
                                               {0, kestrilon::kParamOutput, -7.25}};
        instance.flushParams(edits);
        std::vector<float> values = defaultInputs();
        // This relies on each parameter id being the same as its index in kParameterSpecs.
        for (const ParamEvent& e : edits)
            values[e.id] = static_cast<float>(e.value);
        const Bytes saved = instance.saveState();
        expectSameChunk(saved, makeChunk(newStates(), values));
        const std::string bytes = text(saved);
        // The length 22 counts the NULs: "monitor" is 7 bytes plus a NUL, and the value is 13
        // bytes plus a NUL. The literal is split so that "\0" followed by a digit is not read as a
        // longer octal escape.
        EXPECT_NE(bytes.find(std::string("monitor\0"
                                         "33.2999992371\0",
                                         22)),
                  std::string::npos);
        // Here 4 + 1 + 3 + 1 = 9 bytes: the gate value is written as "-42", with no decimals.
        EXPECT_NE(bytes.find(std::string("gate\0"
                                         "-42\0",
                                         9)),
                  std::string::npos);
    }
    {
        // Loading a pattern also fills the "notes" state with the text after its length line. The
        // info state stays as in a new instance.
        SCOPED_TRACE("with a pattern");
        ClapInstance instance(testhost::builtModule());
        ASSERT_TRUE(instance.loadState(withPattern(kPattern)));
        StateMap states = newStates();
        states["pattern"] = kPattern;
        states["notes"] = kNotes;
        expectSameChunk(instance.saveState(), makeChunk(states, defaultInputs()));
    }
}

TEST(StateChunk, ReloadRestoresPatternAndInputsButNotRecording)
{
    std::vector<float> values = defaultInputs();
    values[kestrilon::kParamPart] = 2;
    values[kestrilon::kParamRecord] = 1;
    values[kestrilon::kParamPlay] = 1;
    values[kestrilon::kParamTempo] = 121;
    values[kestrilon::kParamBars] = 3; // replaces the 4 bars that the 16-beat pattern sets
    values[kestrilon::kParamMonitor] = 33.3f;
    values[kestrilon::kParamDrumGain] = -12.75f;

    // The first instance is destroyed at the end of its block, before any second instance reads
    // the saved chunk.
    Bytes saved;
    {
        ClapInstance first(testhost::builtModule());
        ASSERT_TRUE(first.loadState(withPattern(kPattern, values)));
        saved = first.saveState();
    }
    // The chunk carried record as 1, yet the save shows 0: recording is the one input a reload
    // does not restore.
    std::vector<float> expected = values;
    expected[kestrilon::kParamRecord] = 0;
    StateMap states = newStates();
    states["pattern"] = kPattern;
    states["notes"] = kNotes;
    expectSameChunk(saved, makeChunk(states, expected));

    struct Row {
        const char* what;
        std::vector<size_t> reads; // empty: the test host's own reader with `readSize`
        size_t readSize;
    };
    // A readSize of 0 is the row named whole reads. Rows with their own reads go through
    // loadWithReads instead of the test host's reader.
    const std::vector<Row> rows = {
        {"whole reads", {}, 0},
        {"1-byte reads", {}, 1},
        {"7-byte reads", {}, 7},
        {"64-byte reads", {}, 64},
        {"300-byte reads", {}, 300},
        {"long then short", {300, 7}, 0},
        {"irregular A", randomReadSizes(1), 0},
        {"irregular B", randomReadSizes(2), 0},
        {"irregular C", randomReadSizes(3), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ClapInstance second(testhost::builtModule());
        const bool loaded =
            row.reads.empty() ? second.loadState(saved, row.readSize) : loadWithReads(second, saved, row.reads);
        EXPECT_TRUE(loaded);
        // After each way of reading, the second instance must save the very bytes the first one
        // did.
        expectSameChunk(second.saveState(), saved);
        // Exact equality holds only because the values written by valueText read back to the same
        // float.
        for (uint32_t i = 0; i < kestrilon::kInputParameterCount; ++i)
            EXPECT_EQ(second.paramValue(i), expected[i]) << kestrilon::kParameterSpecs[i].symbol;
    }
}

TEST(StateChunk, SaveCompletesWhenTheHostTakesFewBytesAtATime)
{
    ClapInstance instance(testhost::builtModule());
    ASSERT_TRUE(instance.loadState(withPattern(kPattern)));
    const Bytes whole = instance.saveState();
    for (size_t limit : {1, 7, 300}) {
        SCOPED_TRACE(limit);
        // Accepts at most limit bytes per write and reports what it took. A save must keep writing
        // the rest until the chunk is whole.
        struct Writer {
            Bytes bytes;
            size_t limit;
        } writer{{}, limit};
        clap_ostream_t stream{};
        stream.ctx = &writer;
        stream.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
            Writer* w = static_cast<Writer*>(s->ctx);
            const size_t n = std::min<size_t>(static_cast<size_t>(size), w->limit);
            const uint8_t* p = static_cast<const uint8_t*>(buffer);
            w->bytes.insert(w->bytes.end(), p, p + n);
            return static_cast<int64_t>(n);
        };
        const auto* state = instance.extension<clap_plugin_state_t>(CLAP_EXT_STATE);
        // With a limit of 1, every byte of the chunk takes its own write call.
        ASSERT_TRUE(state->save(instance.plugin(), &stream));
        expectSameChunk(writer.bytes, whole);
    }
}

TEST(StateChunk, DecimalInputsLoadUnderACommaLocale)
{
    // Hosts may run with the user's numeric locale; the chunk is written with '.' regardless.
    std::vector<float> values = defaultInputs();
    values[kestrilon::kParamMonitor] = 33.3f;
    values[kestrilon::kParamOutput] = -7.25f;
    const Bytes chunk = withPattern(kPattern, values); // made in the C locale
    // setlocale's result is copied at once, because the next setlocale call may overwrite the text
    // it points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // If the locale cannot be set, setlocale returns null and leaves the locale unchanged, so
    // skipping needs no restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    Bytes saved;
    float monitor = 0.0f, output = 0.0f;
    {
        ClapInstance instance(testhost::builtModule());
        // The load's result is not checked here; the values read and the saved chunk show whether
        // the decimals were read with '.'.
        instance.loadState(chunk);
        monitor = static_cast<float>(instance.paramValue(kestrilon::kParamMonitor));
        output = static_cast<float>(instance.paramValue(kestrilon::kParamOutput));
        saved = instance.saveState();
    }
    // The previous locale is restored before the checks, so the rest of the process runs as before
    // whatever they find.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(monitor, 33.3f);
    EXPECT_EQ(output, -7.25f);
    expectSameChunk(saved, [&] {
        StateMap states = newStates();
        states["pattern"] = kPattern;
        states["notes"] = kNotes;
        return makeChunk(states, values);
    }());
}

TEST(StateChunk, ACutChunkLoadsWholeOrNotAtAll)
{
    // Whatever the cut, the project either loads whole or not at all, and nothing is reported: it is
    // whole from the end of its parameters on, with or without the terminator.
    const Bytes chunk = withPattern(kOtherPattern);
    // The last two bytes are the terminator, 0xFE and a final NUL. Any cut that keeps everything
    // before them is a whole project.
    const size_t whole = chunk.size() - 2;
    ClapInstance instance(testhost::builtModule());
    // Each cut is tried with whole reads (0) and with 7-byte reads, so a cut can fall inside a
    // read as well as at its end.
    for (size_t readSize : {size_t(0), size_t(7)}) {
        for (size_t cut = 0; cut <= chunk.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut " << cut << " reads " << readSize);
            // Reloading kPattern before every cut means a partial load would show as a changed
            // pattern rather than pass unnoticed.
            ASSERT_TRUE(instance.loadState(withPattern(kPattern)));
            EXPECT_EQ(
                instance.loadState(Bytes(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(cut)), readSize),
                cut >= whole);
            const Parsed now = parse(instance.saveState());
            ASSERT_EQ(now.states.at("pattern"), cut >= whole ? kOtherPattern : kPattern);
            // No cut may change the status line: a cut chunk is refused without any message.
            ASSERT_EQ(statusOf(now.states.at("info")), kInitialStatus);
        }
    }
}

namespace {

// Where a stream may go wrong in a chunk: where each of its strings begins, inside it and at its NUL, up
// to the terminator (after it nothing more is read).
std::vector<size_t> faultPoints(const Bytes& chunk)
{
    std::vector<size_t> points;
    size_t begin = 0;
    // The loop stops before the last byte, the NUL after 0xFE, so only NULs that end strings
    // count.
    for (size_t i = 0; i + 1 < chunk.size(); ++i) {
        if (chunk[i] != 0)
            continue;
        // For each string, the points are its first byte, its middle if it is longer than one
        // byte, and its NUL. For example, "tempo" at byte 100 gives 100, 102 and 105. An empty
        // value adds its position twice.
        points.push_back(begin);
        if (i - begin > 1)
            points.push_back(begin + (i - begin) / 2);
        points.push_back(i);
        begin = i + 1;
    }
    points.push_back(chunk.size() - 2); // the terminator itself
    return points;
}

// One instance of either module, loaded and saved the way its host does.
struct LoadTarget {
    virtual ~LoadTarget() = default;
    virtual bool load(const Bytes& chunk) = 0;
    virtual bool load(testhost::FaultyStream& stream) = 0;
    virtual Bytes save() = 0;
};

struct ClapTarget : LoadTarget {
    ClapInstance instance{testhost::builtModule()};
    bool load(const Bytes& chunk) override { return instance.loadState(chunk); }
    bool load(testhost::FaultyStream& stream) override { return instance.loadState(stream); }
    Bytes save() override { return instance.saveState(); }
};

struct Vst3Target : LoadTarget {
    testhost::Vst3Instance instance;
    // The VST3 result is mapped to bool; any result other than V3_OK counts as refused.
    bool load(const Bytes& chunk) override { return instance.load(chunk) == V3_OK; }
    bool load(testhost::FaultyStream& stream) override { return instance.load(stream) == V3_OK; }
    Bytes save() override { return instance.save(); }
};

} // namespace

TEST(StateChunk, AStreamThatFailsOrLiesChangesNothing)
{
    // The project a host tries to load, and what the instance holds before: another loop, other
    // parameters and a status line of its own (a broken loop loaded earlier said why).
    std::vector<float> values = defaultInputs();
    values[kestrilon::kParamPart] = 2;
    values[kestrilon::kParamPlay] = 1;
    values[kestrilon::kParamTempo] = 150;
    values[kestrilon::kParamBars] = 2;
    values[kestrilon::kParamGate] = -20.5f;
    values[kestrilon::kParamDrumGain] = -12.75f;
    // The project to load: the 8-beat loop with parameters that all differ from what the instance
    // holds.
    const Bytes project = withPattern(kOtherPattern, values);
    std::vector<float> held = defaultInputs();
    held[kestrilon::kParamTempo] = 77;
    held[kestrilon::kParamMonitor] = 33.3f;
    // A pattern with no line feed. Loading it sets the status "Estado incompleto." while keeping
    // the loop, so the instance has a status of its own.
    StateMap broken = newStates();
    broken["pattern"] = "16.000000";

    const testhost::StreamFault faults[] = {
        testhost::StreamFault::Fails, testhost::StreamFault::Ends, testhost::StreamFault::ClaimsUnread,
        testhost::StreamFault::ClaimsBeyondAsked, testhost::StreamFault::ClaimsNegative};
    const std::vector<size_t> points = faultPoints(project);
    // The project is long enough to give more than 150 fault points; fewer would mean faultPoints
    // found too few strings.
    ASSERT_GT(points.size(), 150u);

    std::unique_ptr<LoadTarget> targets[] = {std::make_unique<ClapTarget>(), std::make_unique<Vst3Target>()};
    const char* const names[] = {"CLAP", "VST3"};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(names[t]);
        LoadTarget& target = *targets[t];
        // The broken load comes first for its status; the held load then sets the loop and inputs.
        // The assertion below shows that the second load keeps the first one's status.
        auto setUp = [&] {
            target.load(makeChunk(broken, {}));
            ASSERT_TRUE(target.load(withPattern(kPattern, held)));
        };
        setUp();
        const Bytes before = target.save();
        ASSERT_EQ(statusOf(parse(before).states.at("info")), "Estado incompleto.");
        int failures = 0;
        for (testhost::StreamFault fault : faults) {
            for (size_t limit : {size_t(0), size_t(7)}) {
                for (size_t at : points) {
                    // A stream that simply ends at the terminator delivers a whole project, which
                    // the cut test shows loads. So this case is not a fault.
                    if (fault == testhost::StreamFault::Ends && at == project.size() - 2)
                        continue; // the end of the parameters: a whole project
                    testhost::FaultyStream stream{&project, limit, fault, at};
                    const bool loaded = target.load(stream);
                    const Bytes after = target.save();
                    // A case passes only if the load is reported as failed and the instance saves
                    // exactly what it did before.
                    if (!loaded && after == before)
                        continue;
                    ADD_FAILURE() << "a stream that " << testhost::faultName(fault) << " at byte " << at << " of "
                                  << project.size() << " (reads of " << limit
                                  << "): " << (loaded ? "reported as loaded" : "changed the instance");
                    expectSameChunk(after, before);
                    // After five failures the whole test returns, which also skips any target not
                    // yet tried.
                    if (++failures == 5)
                        return;
                    // A failed case may have changed the instance, so it is set up again before
                    // the next case compares against before.
                    setUp();
                }
            }
        }
        // The same stream without a fault loads the project whole.
        testhost::FaultyStream whole{&project, 7, testhost::StreamFault::Ends, project.size()};
        EXPECT_TRUE(target.load(whole));
        const Parsed now = parse(target.save());
        EXPECT_EQ(now.states.at("pattern"), kOtherPattern);
        EXPECT_EQ(now.inputs.at("tempo"), "150");
        EXPECT_EQ(now.inputs.at("gate"), "-20.5");
        // The whole load replaces the loop and inputs but leaves the status that the broken setup
        // load produced.
        EXPECT_EQ(statusOf(now.states.at("info")), "Estado incompleto.");
    }
}

TEST(StateChunk, AChunkWithoutTerminatorStillLoads)
{
    std::vector<float> values = defaultInputs();
    values[kestrilon::kParamTempo] = 150;
    Bytes chunk = withPattern(kOtherPattern, values);
    // Dropping the terminator leaves a chunk that ends just after the parameters' end marker.
    chunk.resize(chunk.size() - 2); // no 0xFE, no final NUL
    for (size_t readSize : {size_t(0), size_t(1), size_t(64)}) {
        SCOPED_TRACE(readSize);
        ClapInstance instance(testhost::builtModule());
        // Only the saved result is checked: the project must be taken whole with each read size.
        instance.loadState(chunk, readSize);
        const Parsed now = parse(instance.saveState());
        EXPECT_EQ(now.states.at("pattern"), kOtherPattern);
        EXPECT_EQ(now.inputs.at("tempo"), "150");
        EXPECT_EQ(now.inputs.at("bars"), "4");
    }
}

TEST(StateChunk, ABrokenPatternKeepsTheCurrentOneAndSaysWhy)
{
    std::mt19937 random(11);
    std::string noise;
    // The bytes come from 1 to 253, so the noise holds no NUL to end the value and no 0xFE to look
    // like a terminator.
    for (int i = 0; i < 5000; ++i)
        noise += static_cast<char>(std::uniform_int_distribution<int>(1, 253)(random)); // no NUL, no 0xFE

    struct Row {
        const char* what;
        std::string pattern;
        std::set<std::string> status; // any of these
    };
    const std::vector<Row> rows = {
        {"no line feed", "16.000000", {"Estado incompleto."}},
        {"no number", "beats\n" + kNotes, {"Longitud de patron no valida."}},
        {"length beyond any number", "1e999\n" + kNotes, {"Longitud de patron fuera de rango."}},
        {"length 40", "40\n" + kNotes, {"Patron fuera de limites."}},
        {"bad header", "16\n96 4 5 0\n", {"Estado MIDI no valido."}},
        {"bad note", "16\n96 4 4 1\n0 1 128 100 0 0 0\n", {"Nota de estado no valida."}},
        {"note after the loop", "16\n96 4 4 1\n16 1 60 100 0 0 0\n", {"Nota invalida."}},
        {"huge", "16\n96 4 4 1\n" + std::string(2100000, '0') + "\n", {"Estado demasiado grande."}},
        {"random bytes",
         noise,
         {"Estado incompleto.", "Longitud de patron no valida.", "Longitud de patron fuera de rango.",
          "Patron fuera de limites.", "Estado MIDI no valido."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ClapInstance instance(testhost::builtModule());
        // Each row starts from a working loop, which a broken pattern must leave in place.
        ASSERT_TRUE(instance.loadState(withPattern(kPattern)));
        // Bars are set to 2 after the load. A pattern that took effect would change them, as a
        // 16-beat loop sets 4 bars.
        instance.flushParams({{0, kestrilon::kParamBars, 2}});
        // States only, so that nothing but the pattern could change the bar count.
        StateMap states = newStates();
        states["pattern"] = row.pattern;
        // A broken pattern still counts as a loaded project. Only the loop is kept, and the status
        // says why.
        EXPECT_TRUE(instance.loadState(makeChunk(states, {})));
        const Parsed now = parse(instance.saveState());
        EXPECT_EQ(now.states.at("pattern"), kPattern);
        EXPECT_EQ(now.states.at("notes"), kNotes);
        EXPECT_EQ(row.status.count(statusOf(now.states.at("info"))), 1u) << statusOf(now.states.at("info"));
        EXPECT_EQ(instance.paramValue(kestrilon::kParamBars), 2.0);
    }
}

TEST(StateChunk, RandomBytesChangeNothing)
{
    ClapInstance instance(testhost::builtModule());
    ASSERT_TRUE(instance.loadState(withPattern(kPattern)));
    const Bytes before = instance.saveState();
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        // Bare, or behind a section start so that DPF takes the noise for keys and values.
        const char* const starts[] = {"", "__dpf_state_begin__", "__dpf_parameters_begin__"};
        Bytes junk;
        // The seed picks the start in turn: bare noise, noise taken for state keys and values, or
        // noise taken for parameters.
        const std::string start = starts[seed % 3];
        if (!start.empty()) {
            junk.assign(start.begin(), start.end());
            // The NUL ends the section-start string, as in a real chunk.
            junk.push_back(0);
        }
        // Between 0 and 3000 random bytes; a length of 0 tests a chunk holding only the start
        // string or nothing at all.
        for (size_t n = std::uniform_int_distribution<size_t>(0, 3000)(random); n > 0; --n)
            junk.push_back(static_cast<uint8_t>(random()));
        for (size_t readSize : {size_t(0), size_t(1), size_t(64)}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " reads " << readSize);
            // The load's result is not checked; what matters is that the instance saves exactly
            // the chunk it had before.
            instance.loadState(junk, readSize);
            expectSameChunk(instance.saveState(), before);
        }
    }
}

TEST(StateChunk, Vst3ModuleSavesAndLoadsTheSameChunk)
{
    std::vector<float> values = defaultInputs();
    values[kestrilon::kParamPart] = 3;
    values[kestrilon::kParamPlay] = 1;
    values[kestrilon::kParamMonitor] = 33.3f;
    StateMap states = newStates();
    states["pattern"] = kPattern;
    states["notes"] = kNotes;
    const Bytes chunk = makeChunk(states, values);

    // Reads of 511 bytes, the largest size randomReadSizes gives, stand in for whole reads here.
    const std::vector<std::pair<const char*, std::vector<size_t>>> reads = {
        {"whole reads", {511}},
        {"1-byte reads", {1}},
        {"7-byte reads", {7}},
        {"long then short", {300, 7}},
        {"irregular", randomReadSizes(4)},
    };
    for (const auto& row : reads) {
        SCOPED_TRACE(row.first);
        testhost::Vst3Instance component;
        EXPECT_EQ(component.load(chunk, row.second), V3_OK);
        expectSameChunk(component.save(), chunk);
    }
    // The component's save must also complete when each write takes only limit bytes.
    for (size_t limit : {1, 7, 300}) {
        SCOPED_TRACE(testing::Message() << "writes of " << limit);
        testhost::Vst3Instance component;
        ASSERT_EQ(component.load(chunk), V3_OK);
        expectSameChunk(component.save(limit), chunk);
    }
}

namespace {

// The process's heap in use, as glibc counts it; sanitizers bring allocators of their own, which it does
// not see.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapIsCounted = false;
#else
constexpr bool kHeapIsCounted = true;
#endif

size_t heapInUse()
{
    // In glibc's count, uordblks is the bytes in use from the main heap and hblkhd the bytes in
    // separately mapped blocks. Their sum covers large values too.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace

TEST(StateChunk, AHugeValueIsReadButNotKept)
{
    // A project made up as it is read: a 100 MB "pattern" value, then a parameter. The loader reads it all
    // (the tempo after it loads) but keeps no more of the value than shows that it is too long.
    static const char kHead[] = "__dpf_state_begin__\0pattern\0"
                                "16.000000\n96 4 4 0\n";
    static const char kTail[] = "\0__dpf_state_end__\0__dpf_parameters_begin__\0tempo\0"
                                "133\0"
                                "__dpf_parameters_end__\0\xfe"; // and the literal's own final NUL
    struct Source {
        // Dropping the literal's final NUL lets the pattern value run on from the head into the
        // body of spaces.
        std::string head = std::string(kHead, sizeof kHead - 1);
        // The tail keeps the literal's final NUL, which becomes the chunk's last byte after 0xFE.
        // Its first NUL ends the huge value.
        std::string tail = std::string(kTail, sizeof kTail);
        // 100,000,000 spaces, made one byte at a time in the read callback, so the test itself
        // never holds them.
        size_t body = 100000000;
        size_t pos = 0;
        size_t reads = 0;
        // This baseline is set again once the instance exists and has its loop, so the instance's
        // own memory is not counted as the loader's.
        size_t start = heapInUse();
        size_t peak = 0;
    } source;
    clap_istream_t stream{};
    stream.ctx = &source;
    stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        Source* src = static_cast<Source*>(s->ctx);
        char* out = static_cast<char*>(buffer);
        size_t n = 0;
        const size_t total = src->head.size() + src->body + src->tail.size();
        // Each byte comes from the head, the body or the tail according to pos, until the request
        // is filled or the stream is used up.
        for (; n < size && src->pos < total; ++n, ++src->pos) {
            if (src->pos < src->head.size())
                out[n] = src->head[src->pos];
            else if (src->pos < src->head.size() + src->body)
                out[n] = ' ';
            else
                out[n] = src->tail[src->pos - src->head.size() - src->body];
        }
        // Sampling the heap every 64 reads keeps mallinfo2 from slowing a read loop of 100 MB.
        if (++src->reads % 64 == 0)
            src->peak = std::max(src->peak, heapInUse());
        return static_cast<int64_t>(n);
    };

    ClapInstance instance(testhost::builtModule());
    ASSERT_TRUE(instance.loadState(withPattern(kPattern)));
    source.start = heapInUse();
    EXPECT_TRUE(instance.extension<clap_plugin_state_t>(CLAP_EXT_STATE)->load(instance.plugin(), &stream));
    const Parsed now = parse(instance.saveState());
    // The value was too long, so the loop stays as it was and the status says so. The tempo after
    // the value still loads.
    EXPECT_EQ(statusOf(now.states.at("info")), "Estado demasiado grande.");
    EXPECT_EQ(now.states.at("pattern"), kPattern);
    EXPECT_EQ(now.inputs.at("tempo"), "133");
    if (kHeapIsCounted)
        EXPECT_LT(source.peak - std::min(source.peak, source.start), size_t(32) << 20)
            << "the loader held " << (source.peak - source.start) / 1000000 << " MB of the value";
}
