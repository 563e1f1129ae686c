// The processor's states: the texts it answers, the commands it records, and the loading of a saved
// pattern, run on the core without a worker thread so that every pass is the test's own.
#include "CoreRig.h"
#include "ExportTestSupport.h"
#include "NotesText.h"
#include "PatternState.h"

#include "host/Chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace kestrilon;

namespace {

const std::string kInitialStatus =
    "Activa monitorizacion de entrada en la pista del microfono. Volumen de escucha moderado.";

const std::string kNotes = "96 4 4 2\n0 0.5 60 100 0 0 0\n1.25 0.2 36 90 9 1 0\n";
const std::string kPattern = "16.000000\n" + kNotes;
// One note of each of melody, bass and drums.
const std::string kThreeParts = "16.000000\n96 4 4 3\n0 1 60 100 0 0 0\n1 1 36 100 2 1 0\n2 0.2 36 90 9 2 0\n";

constexpr uint32_t kRecordBit = 1u << kParamRecord;
constexpr uint32_t kPlayBit = 1u << kParamPlay;
constexpr uint32_t kBarsBit = 1u << kParamBars;

// The status is the text that follows the numbers in the "info" answer; testhost::infoStatus cuts
// it out.
std::string statusOf(const KestrilonCore& core)
{
    return testhost::infoStatus(core.getState("info"));
}

// A fresh core answers "notes" with an empty string, so that case gives an empty set instead of
// being parsed. Every other answer is parsed, and the fifth field of each note line is collected.
std::set<int32_t> channelsOf(const KestrilonCore& core)
{
    std::set<int32_t> channels;
    const std::string notes = core.getState("notes");
    if (!notes.empty())
        for (const PatternNote& n : parseNotesText(notes).notes)
            channels.insert(n.channel);
    return channels;
}

// A committed layer of one melody note over kThreeParts, so that there is something to undo.
void commitMelodyLayer(KestrilonCore& core)
{
    // One event is reused for all three pushes, so tempo and loop length stay set on the note-on
    // and the stop as well. The stop at 16 beats closes the layer at the end of the loop.
    RecorderEvent e;
    e.tempo = 96.0;
    e.loopLength = 16.0;
    e.type = kEventStart;
    core.pushRecorderEvent(e);
    e.type = kEventNoteOn;
    e.note = 67;
    e.velocity = 90;
    e.time = 4.0;
    core.pushRecorderEvent(e);
    e.type = kEventStop;
    e.time = 16.0;
    core.pushRecorderEvent(e);
    // The pass drains the three events and commits the layer. Without it the pattern would still
    // read back as kThreeParts.
    core.workerPass();
}

// Switches record and play as asked without marking them: record first, since it switches play off.
void setSwitches(KestrilonCore& core, bool record, bool play)
{
    // setParameterValue marks nothing for the host: the tests assert pendingParameterChanges() is
    // 0 right after this call.
    core.setParameterValue(kParamRecord, record ? 1.0f : 0.0f);
    core.setParameterValue(kParamPlay, play ? 1.0f : 0.0f);
}

} // namespace

// Every key answers empty on a new core except "info". Its five numbers are, in the order
// InfoNumbersIgnoreTheLocale builds them, recording, position, detected, confidence and input
// peak; the initial status follows them.
TEST(States, NewProcessorAnswers)
{
    KestrilonCore core(false);
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"pattern", ""},    {"notes", ""},       {"info", "0 0 -1 0 -90 " + kInitialStatus},
        {"clear", ""},      {"undo", ""},        {"export_midi", ""},
        {"export_wav", ""}, {"no such key", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(core.getState(row.first), row.second) << row.first;
}

// No worker pass runs here, so the clear is only requested. The export is not carried out either,
// and the pattern reads back exactly as loaded.
TEST(States, CommandKeysAreAnsweredEmptyWhateverHappened)
{
    KestrilonCore core(false);
    core.setState("pattern", kPattern);
    core.setState("clear", "1");
    core.setState("export_wav", "/tmp/x.wav");
    for (const char* key : {"clear", "undo", "export_midi", "export_wav"})
        EXPECT_EQ(core.getState(key), "") << key;
    EXPECT_EQ(core.getState("pattern"), kPattern);
}

// A clear or undo with any non-empty value, "0" included, switches record and play off at once.
// Only a switch that was on gets its bit marked, so a stopped core marks nothing. An empty value,
// an export, "info" or an unknown key changes neither switch.
TEST(States, CommandsSwitchRecordAndPlayOffAtOnce)
{
    struct Row {
        const char* what;
        const char* key;
        const char* value;
        bool record, play;
        bool recordAfter, playAfter;
        uint32_t bits;
    };
    const Row rows[] = {
        {"undo without a value does nothing", "undo", "", true, true, true, true, 0},
        {"undo with 0 is a request", "undo", "0", true, true, false, false, kRecordBit | kPlayBit},
        {"undo while recording", "undo", "1", true, false, false, false, kRecordBit},
        {"undo while playing", "undo", "1", false, true, false, false, kPlayBit},
        {"undo while stopped", "undo", "1", false, false, false, false, 0},
        {"clear while recording", "clear", "1", true, false, false, false, kRecordBit},
        {"clear while recording and playing", "clear", "1", true, true, false, false, kRecordBit | kPlayBit},
        {"clear without a value does nothing", "clear", "", true, true, true, true, 0},
        {"an export leaves the switches", "export_wav", "/tmp/a.wav", true, true, true, true, 0},
        {"so does a MIDI export", "export_midi", "/tmp/a.mid", true, true, true, true, 0},
        {"info is not a command", "info", "1", true, true, true, true, 0},
        {"nor an unknown key", "record", "1", true, true, true, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts a fresh core, so no switch state or pending mark leaks from the row
        // before.
        KestrilonCore core(false);
        // The part is set away from its default so that the check at the end shows the command
        // leaves it alone.
        core.setParameterValue(kParamPart, 2);
        setSwitches(core, row.record, row.play);
        // With nothing marked beforehand, every bit seen after setState comes from the command
        // itself.
        ASSERT_EQ(core.pendingParameterChanges(), 0u);
        core.setState(row.key, row.value);
        EXPECT_EQ(core.getParameterValue(kParamRecord), row.recordAfter ? 1.0f : 0.0f);
        EXPECT_EQ(core.getParameterValue(kParamPlay), row.playAfter ? 1.0f : 0.0f);
        EXPECT_EQ(core.pendingParameterChanges(), row.bits);
        EXPECT_EQ(core.getParameterValue(kParamPart), 2.0f);
    }
}

// kThreeParts holds channels 0, 2 and 9. Part 2 clears channel 2 and part 3 clears channel 9,
// while part 1 owns no notes. A part change after the request does not move the clear. Of two
// requests before a pass only the later one is carried out, and the status is the same even when
// nothing was removed.
TEST(States, ClearTakesThePartSelectedAtTheRequest)
{
    struct Step {
        float part;
        bool clear;
    };
    struct Row {
        const char* what;
        std::vector<Step> steps;
        std::set<int32_t> channelsLeft;
    };
    const std::vector<Row> rows = {
        {"bass", {{2, true}}, {0, 9}},
        {"the part changed after the request", {{2, true}, {0, false}}, {0, 9}},
        {"the later request wins", {{2, true}, {3, true}}, {0, 2}},
        {"a part with no notes", {{1, true}}, {0, 2, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KestrilonCore core(false);
        core.setState("pattern", kThreeParts);
        for (const Step& step : row.steps) {
            core.setParameterValue(kParamPart, step.part);
            core.setParameterValue(kParamRecord, 1); // a recording under way when the request comes
            if (step.clear)
                core.setState("clear", "1");
        }
        // One pass carries out whatever request is still pending.
        core.workerPass();
        EXPECT_EQ(channelsOf(core), row.channelsLeft);
        EXPECT_EQ(statusOf(core), "Capa borrada. Puedes deshacer.");
    }
}

// After bass has been cleared and committed, an undo with an empty value leaves bass gone and the
// clear status in place. "0" and "1" both bring channel 2 back.
TEST(States, UndoNeedsAValue)
{
    const std::set<int32_t> all = {0, 2, 9};
    struct Row {
        const char* value;
        std::set<int32_t> channels;
        const char* status;
    };
    const Row rows[] = {
        {"", {0, 9}, "Capa borrada. Puedes deshacer."},
        {"0", all, "Ultimo cambio deshecho."},
        {"1", all, "Ultimo cambio deshecho."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        KestrilonCore core(false);
        core.setState("pattern", kThreeParts);
        core.setParameterValue(kParamPart, 2);
        core.setState("clear", "1");
        core.workerPass();
        core.setState("undo", row.value);
        core.workerPass();
        EXPECT_EQ(channelsOf(core), row.channels);
        EXPECT_EQ(statusOf(core), row.status);
    }
}

// A failed load keeps the earlier pattern and bars, marks nothing and sets an error status. A
// successful one sets bars to the length over four beats (24 gives 6, 6 gives 1.5) and marks the
// bars bit only when that changes the value. Accepted lengths run from 4 to 32, and the length
// line may carry white space, a sign and trailing text. In every row a recording under way stays
// on.
TEST(States, LoadingAPatternValue)
{
    const std::string threeNotes = "96 4 4 1\n0 1 60 100 0 0 0\n";
    struct Row {
        const char* what;
        std::string value;
        float barsBefore;
        std::string status; // empty: loaded
        double length;      // of the loaded pattern
        float barsAfter;
        uint32_t bits;
    };
    const std::vector<Row> rows = {
        {"no line feed", "16.000000", 3, "Estado incompleto.", 0, 3, 0},
        {"no number", "beats\n" + threeNotes, 3, "Longitud de patron no valida.", 0, 3, 0},
        {"an empty length line", "\n" + threeNotes, 3, "Longitud de patron no valida.", 0, 3, 0},
        {"a sign alone", "-\n" + threeNotes, 3, "Longitud de patron no valida.", 0, 3, 0},
        {"a number beyond doubles", "1e400\n" + threeNotes, 3, "Longitud de patron fuera de rango.", 0, 3, 0},
        {"length 40", "40\n" + threeNotes, 3, "Patron fuera de limites.", 0, 3, 0},
        {"length below 4", "3.99\n" + threeNotes, 3, "Patron fuera de limites.", 0, 3, 0},
        {"length not a number", "nan\n" + threeNotes, 3, "Patron fuera de limites.", 0, 3, 0},
        {"bad header", "16\n96 4 3 0\n", 3, "Estado MIDI no valido.", 0, 3, 0},
        {"bad note", "16\n96 4 4 1\n0 1 60 0 0 0 0\n", 3, "Nota de estado no valida.", 0, 3, 0},
        {"note after the loop", "8\n96 4 4 1\n8 1 60 100 0 0 0\n", 3, "Nota invalida.", 0, 3, 0},
        {"too large", "16\n" + std::string(2000001, ' '), 3, "Estado demasiado grande.", 0, 3, 0},
        {"length 24", "24\n" + threeNotes, 3, "", 24, 6, kBarsBit},
        {"length 24 with 6 bars already", "24.000000\n" + threeNotes, 6, "", 24, 6, 0},
        {"length 6", "6\n" + threeNotes, 3, "", 6, 1.5f, kBarsBit},
        {"white space, sign and the rest of the line", " \t+8.0 beats\n" + threeNotes, 3, "", 8, 2, kBarsBit},
        {"no notes", "32\n120 3 4 0\n", 3, "", 32, 8, kBarsBit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KestrilonCore core(false);
        // A valid pattern goes in first, so a failed load can be seen to keep it.
        core.setState("pattern", kPattern);
        // Bars are set before the switches, and neither call marks a change, as the ASSERT below
        // checks.
        core.setParameterValue(kParamBars, row.barsBefore);
        setSwitches(core, true, true); // a recording under way goes on
        ASSERT_EQ(core.pendingParameterChanges(), 0u);

        // The load alone must produce the marks, bars and status checked below.
        core.setState("pattern", row.value);
        EXPECT_EQ(core.getParameterValue(kParamBars), row.barsAfter);
        EXPECT_EQ(core.pendingParameterChanges(), row.bits);
        EXPECT_EQ(core.getParameterValue(kParamRecord), 1.0f);
        EXPECT_EQ(core.getParameterValue(kParamPlay), 1.0f);
        if (!row.status.empty()) {
            EXPECT_EQ(statusOf(core), row.status);
            EXPECT_EQ(core.getState("pattern"), kPattern);
            continue;
        }
        EXPECT_EQ(statusOf(core), kInitialStatus);
        const std::string notes = core.getState("notes");
        // The saved length is printed with "%f", so 24 reads back as "24.000000" followed by a
        // line feed, and the notes text follows it.
        char length[32];
        std::snprintf(length, sizeof length, "%f\n", row.length);
        EXPECT_EQ(core.getState("pattern"), length + notes);
        // The notes are compared with the value's notes text after one parse and write, not with
        // the raw text, since the loader keeps the written form.
        EXPECT_EQ(notes, writeNotesText(parseNotesText(row.value.substr(row.value.find('\n') + 1))));
        // A load takes no undo snapshot: there is nothing to undo afterwards.
        core.setState("undo", "1");
        // The pass carries out the undo; the notes and the initial status survive it unchanged.
        core.workerPass();
        EXPECT_EQ(core.getState("notes"), notes);
        EXPECT_EQ(statusOf(core), kInitialStatus);
    }
}

// Loads a saved "pattern" value into a new processor; what that one saves, or "" when the load failed.
std::string loadAndSave(const std::string& value)
{
    KestrilonCore core(false);
    core.setState("pattern", value);
    // A fresh core still shows the initial status only when the load succeeded, which is how a
    // failed load is told apart here.
    return statusOf(core) == kInitialStatus ? core.getState("pattern") : std::string();
}

// A saved note is written with twelve significant digits, and a duration is cut so that the note
// ends at the saved loop end. For example, start 15.6739716659 plus duration 0.3260283341 ends at
// 16. A load fails when the note would start at or after the saved length. It also fails when the
// length, as read, lies outside 4 to 32 beats, even though it would print as "4.000000" or
// "32.000000".
TEST(States, LoadedPatternsSaveBackTheSame)
{
    struct Row {
        const char* what;
        std::string value;
        std::string saved; // "" when the load fails
    };
    const std::vector<Row> rows = {
        {"a note that the rounded start makes run past the loop end",
         "16.000000\n96 4 4 1\n15.6739716659 0.326028334105 60 100 0 0 0\n",
         "16.000000\n96 4 4 1\n15.6739716659 0.3260283341 60 100 0 0 0\n"},
        {"a note after the end of the length as its line saves it", "4.0000004\n100 4 4 1\n4.0000002 1 60 100 0 0 0\n",
         ""},
        {"a length that its line rounds", "4.0000004\n100 4 4 1\n3.9 1 60 100 0 0 0\n",
         "4.000000\n100 4 4 1\n3.9 0.1 60 100 0 0 0\n"},
        {"a start that twelve digits put on the loop end", "16\n100 4 4 1\n15.99999999999999 1 60 100 0 0 0\n", ""},
        {"more digits than twelve", "8\n100 4 4 1\n1.23456789012345 2.00000000000049 60 100 0 0 0\n",
         "8.000000\n100 4 4 1\n1.23456789012 2 60 100 0 0 0\n"},
        {"a length just below 4 still fails as read", "3.9999996\n100 4 4 0\n", ""},
        {"a length just above 32 still fails as read", "32.0000004\n100 4 4 0\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string saved = loadAndSave(row.value);
        EXPECT_EQ(saved, row.saved);
        // Anything saved must load back to the very same text.
        if (!saved.empty())
            EXPECT_EQ(loadAndSave(saved), saved);
    }

    // Random hand-made texts: lengths, starts and durations with up to 17 digits, near the loop end.
    std::mt19937_64 rng(2024);
    // Starts and durations are drawn as fractions of the loop through this distribution.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Both bounds are inclusive, so pick(0, 2) == 0 is one chance in three.
    auto pick = [&rng](int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng); };
    // A random precision of 1 to 17 significant digits rounds each value to a different text,
    // often far from the value drawn.
    auto number = [&](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*g", pick(1, 17), v);
        return std::string(text);
    };
    int loaded = 0;
    const int texts = 3000;
    for (int round = 0; round < texts; ++round) {
        // One length in three lies within 1e-6 of a multiple of 4 from 4 to 32. The rest spread
        // over 3.99 to 32.01, across both ends of the accepted range.
        const double length = pick(0, 2) == 0 ? 4.0 * pick(1, 8) + (unit(rng) - 0.5) * 2e-6 : 3.99 + 28.02 * unit(rng);
        const std::string lengthText = number(length);
        // Starts and ends are chosen against the length as the loader reads it, not against the
        // unprinted double.
        const double read = std::strtod(lengthText.c_str(), nullptr);
        const int count = pick(0, 12);
        std::string value =
            lengthText + "\n" + number(30.0 + 210.0 * unit(rng)) + " 4 4 " + std::to_string(count) + "\n";
        for (int i = 0; i < count; ++i) {
            double start = read * unit(rng);
            // One start in three lies within 10^-k of the loop end, for k from 1 to 14.
            if (pick(0, 2) == 0)
                start = read - std::pow(10.0, -pick(1, 14)) * unit(rng);
            const std::string startText = number(std::max(start, 0.0));
            // This is the distance from the printed start to the loop end, so that a duration can
            // be aimed at the end itself.
            const double end = read - std::strtod(startText.c_str(), nullptr);
            // One duration in three lands within half of 10^-k of the loop end, for k from 6 to
            // 14; the others run up to 4 beats.
            double duration =
                pick(0, 2) == 0 ? end + (unit(rng) - 0.5) * std::pow(10.0, -pick(6, 14)) : 4.0 * unit(rng);
            // This also catches NaN, since !(NaN > 0) is true; the loader rejects non-positive
            // durations.
            if (!(duration > 0.0))
                duration = 1e-3;
            // The remaining fields are drawn at random: note 0 to 127, velocity 1 to 127, channel
            // 0 to 15, then a value up to 65535 and a 0 or 1.
            value += startText + " " + number(duration) + " " + std::to_string(pick(0, 127)) + " " +
                     std::to_string(pick(1, 127)) + " " + std::to_string(pick(0, 15)) + " " +
                     std::to_string(pick(0, 65535)) + " " + std::to_string(pick(0, 1)) + "\n";
        }
        // Texts that fail to load say nothing about round trips and are skipped.
        const std::string saved = loadAndSave(value);
        if (saved.empty())
            continue;
        ++loaded;
        SCOPED_TRACE(value);
        EXPECT_EQ(loadAndSave(saved), saved); // whatever loads once loads again, to the same text
    }
    // More than a third of the 3000 texts must load, so the round-trip check is not left empty.
    EXPECT_GT(loaded, texts / 3);
}

TEST(States, RecordedLayerAnswersLengthThenNotes)
{
    // Silence over the whole loop: the layer commits when the loop ends, with no notes.
    const std::pair<float, std::string> rows[] = {{1, "4.000000\n"}, {4, "16.000000\n"}, {8, "32.000000\n"}};
    // At four beats a bar, 1, 4 and 8 bars give loops of 4, 16 and 32 beats.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        rig::Rig r(44100.0);
        // At 220 beats a minute even 32 beats take about 8.7 s, some 376 blocks of 1024 at 44100
        // Hz, well within the 2000-block limit.
        r.set(kParamTempo, 220);
        r.set(kParamBars, row.first);
        r.set(kParamRecord, 1);
        const std::vector<float> quiet = rig::silence(1024);
        // Blocks run until record switches itself off at the end of the loop.
        for (int block = 0; block < 2000 && r.get(kParamRecord) > 0.5f; ++block)
            r.block(quiet.data(), 1024);
        ASSERT_EQ(r.get(kParamRecord), 0.0f);
        // The pass commits the layer that ended with the loop.
        r.core.workerPass();
        EXPECT_EQ(statusOf(r.core), "Capa guardada. Elige otra parte para continuar.");
        // The header carries the tempo set above and a count of 0 notes.
        EXPECT_EQ(r.core.getState("notes"), "220 4 4 0\n");
        EXPECT_EQ(r.core.getState("pattern"), row.second + r.core.getState("notes"));
    }
}

// Only the last non-empty export request before a pass writes a file, whichever format it asks
// for. An empty path is not a request and does not cancel the one before it.
TEST(States, TheLastExportRequestBeforeAPassWins)
{
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> requests;
        std::set<std::string> files;
    };
    const std::vector<Row> rows = {
        {"two WAV paths", {{"export_wav", "first.wav"}, {"export_wav", "second.wav"}}, {"second.wav"}},
        {"MIDI then WAV", {{"export_midi", "first.mid"}, {"export_wav", "second.wav"}}, {"second.wav"}},
        {"WAV then MIDI", {{"export_wav", "first.wav"}, {"export_midi", "second.mid"}}, {"second.mid"}},
        {"an empty path is no request", {{"export_wav", "first.wav"}, {"export_wav", ""}}, {"first.wav"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        exporttest::ScratchDir dir;
        KestrilonCore core(false);
        core.setState("pattern", kPattern);
        for (const auto& request : row.requests)
            core.setState(request.first, *request.second ? dir.path(request.second) : "");
        core.workerPass();
        EXPECT_EQ(dir.listing(), row.files);
        EXPECT_EQ(statusOf(core), "Exportacion completada. Importa el archivo en el DAW.");
        core.workerPass(); // a request is carried out once
        EXPECT_EQ(dir.listing(), row.files);
    }
}

TEST(States, InfoNumbersIgnoreTheLocale)
{
    // The guard puts the earlier locale back at scope exit, even when the test is skipped.
    struct LocaleGuard {
        std::string previous = std::setlocale(LC_ALL, nullptr);
        ~LocaleGuard() { std::setlocale(LC_ALL, previous.c_str()); }
    } guard;
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // Checking for a decimal comma proves the locale is really in force; otherwise the test would
    // show nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 0.5);
    ASSERT_STREQ(probe, "0,5");

    // A sung tone while the loop plays gives fractional position, confidence and peak.
    rig::Rig r(48000.0);
    r.set(kParamPlay, 1);
    r.play(rig::tone(rig::midiToHz(62), 0.27, 25000), 500);
    const std::string info = r.core.getState("info");

    // The expectation is built in the C locale with the same "%g" format, taking the numbers in
    // their order in "info".
    std::setlocale(LC_ALL, "C");
    std::string expected;
    for (uint32_t index : {kParamRecording, kParamPosition, kParamDetected, kParamConfidence, kParamInputPeak}) {
        char number[32];
        std::snprintf(number, sizeof number, "%g ", static_cast<double>(r.get(index)));
        expected += number;
    }
    EXPECT_EQ(info, expected + kInitialStatus);
    // Position and peak must be fractional, so a comma would have shown up in them.
    EXPECT_NE(r.get(kParamPosition), std::round(r.get(kParamPosition)));
    EXPECT_NE(r.get(kParamInputPeak), std::round(r.get(kParamInputPeak)));
}

// Restoring any key, commands included, carries nothing out: no file is written, the committed
// layer and its status stay, and the switches neither move nor get marked.
TEST(States, ARestoredProjectCarriesOutNoCommand)
{
    struct Row {
        const char* key;
        const char* value; // a file name in the scratch folder for the exports
    };
    const Row rows[] = {
        {"export_midi", "loop.mid"},
        {"export_wav", "loop.wav"},
        {"clear", "1"},
        {"clear", "0"},
        {"undo", "1"},
        {"undo", "0"},
        {"info", "1"},
        {"notes", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key + std::string(" ") + row.value);
        exporttest::ScratchDir dir;
        KestrilonCore core(false);
        core.setState("pattern", kThreeParts);
        commitMelodyLayer(core); // undo would bring kThreeParts back, clear would drop the melody
        const std::string layered = core.getState("pattern");
        const std::string status = statusOf(core);
        ASSERT_EQ(status, "Capa guardada. Elige otra parte para continuar.");
        ASSERT_NE(layered, kThreeParts);
        setSwitches(core, true, true);
        ASSERT_EQ(core.pendingParameterChanges(), 0u);

        // The export keys get a path inside the scratch folder, so any file written would appear
        // in its listing.
        const bool path = std::string(row.key).rfind("export_", 0) == 0;
        core.restoreState(row.key, path ? dir.path(row.value) : row.value);
        core.workerPass();
        EXPECT_TRUE(dir.listing().empty());
        EXPECT_EQ(core.getState("pattern"), layered);
        EXPECT_EQ(statusOf(core), status);
        // Nor do the switches move as they would for the editor's clear and undo.
        EXPECT_EQ(core.getParameterValue(kParamRecord), 1.0f);
        EXPECT_EQ(core.getParameterValue(kParamPlay), 1.0f);
        EXPECT_EQ(core.pendingParameterChanges(), 0u);
    }
}

// The values cover a plain load, one that changes bars, and a length of 40 that fails. A restore
// must end in the same pattern, info, bars and marks as the editor's setState in every case.
TEST(States, ARestoredPatternLoadsLikeTheEditorsOne)
{
    for (const std::string& value :
         {kPattern, std::string("24\n96 4 4 1\n0 1 60 100 0 0 0\n"), std::string("40\n96 4 4 0\n")}) {
        SCOPED_TRACE(value);
        KestrilonCore restored(false), set(false);
        restored.restoreState("pattern", value);
        set.setState("pattern", value);
        EXPECT_EQ(restored.getState("pattern"), set.getState("pattern"));
        EXPECT_EQ(restored.getState("info"), set.getState("info"));
        EXPECT_EQ(restored.getParameterValue(kParamBars), set.getParameterValue(kParamBars));
        EXPECT_EQ(restored.pendingParameterChanges(), set.pendingParameterChanges());
    }
}

// Restoring record 1, or a value such as 0.6 that rounds to on, is refused, and the bit is marked
// so the host sees record is off. finishRestore ends a recording already under way, even when no
// parameter was restored. Restoring record 0, or a tempo change through the interlocks, ends it
// even without finishRestore.
TEST(States, ARestoreNeverLeavesRecordingOn)
{
    struct Row {
        const char* what;
        bool recordBefore;
        std::vector<std::pair<uint32_t, float>> restored; // in the loader's order
        bool finish;
        float play;    // afterwards
        uint32_t bits; // marked afterwards
    };
    const float nan = std::nanf("");
    const std::vector<Row> rows = {
        {"record 1 stays off and the host is told", false, {{kParamRecord, 1}}, false, 0, kRecordBit},
        {"record 1 last, after tempo and bars",
         false,
         {{kParamTempo, 120}, {kParamBars, 2}, {kParamRecord, 1}},
         true,
         0,
         kRecordBit},
        {"record 0.6 rounds to on, so it is refused too", false, {{kParamRecord, 0.6f}}, true, 0, kRecordBit},
        {"record 0 while stopped marks nothing", false, {{kParamRecord, 0}}, true, 0, 0},
        {"record NaN is no value", false, {{kParamRecord, nan}}, true, 0, 0},
        {"record 0 ends a recording under way", true, {{kParamRecord, 0}}, false, 0, kRecordBit},
        {"a project of states only ends a recording too", true, {}, true, 0, kRecordBit},
        {"play is restored as saved, record does not switch it off",
         false,
         {{kParamPlay, 1}, {kParamRecord, 1}},
         true,
         1,
         kRecordBit},
        {"the interlocks still apply", true, {{kParamTempo, 100}}, false, 0, kRecordBit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KestrilonCore core(false);
        // The starting record state is set without a mark, as the ASSERT below checks.
        core.setParameterValue(kParamRecord, row.recordBefore ? 1.0f : 0.0f);
        ASSERT_EQ(core.pendingParameterChanges(), 0u);
        // Values are restored one by one in the row's order, as a loader would hand them over.
        for (const auto& p : row.restored)
            core.restoreParameterValue(p.first, p.second);
        if (row.finish)
            core.finishRestore();
        EXPECT_EQ(core.getParameterValue(kParamRecord), 0.0f);
        EXPECT_EQ(core.getParameterValue(kParamPlay), row.play);
        EXPECT_EQ(core.pendingParameterChanges(), row.bits);
    }
}

// 1014 spaces and "16.000000\n" make a 1024-byte length line. The notes are padded with spaces up
// to kMaxPatternStateSize, and this longest value still loads as kPattern.
TEST(States, AnOverlongPatternIsRefusedBeforeItIsRead)
{
    // The longest value read: a length line and its line feed of 1024 bytes, then 2,000,000 of notes text.
    const std::string lengthLine = std::string(1023 - 9, ' ') + "16.000000\n";
    std::string longest = lengthLine + kNotes;
    longest.resize(kMaxPatternStateSize, ' ');
    ASSERT_EQ(longest.size(), 2001024u);
    {
        KestrilonCore core(false);
        core.setState("pattern", longest);
        EXPECT_EQ(statusOf(core), kInitialStatus);
        EXPECT_EQ(core.getState("pattern"), kPattern);
    }
    // One byte more, or a hundred megabytes, and nothing of it is read: not even its missing line feed.
    for (const std::string& value : {longest + " ", std::string(100000000, '7')}) {
        KestrilonCore core(false);
        // A valid pattern goes in first, so the refusal can be seen to keep it.
        core.setState("pattern", kPattern);
        core.setState("pattern", value);
        EXPECT_EQ(statusOf(core), "Estado demasiado grande.");
        EXPECT_EQ(core.getState("pattern"), kPattern);
    }
}
