// What the editor takes in: the processor's info and notes reports, the chosen export names, its own
// parameter edits, the window's minimum size and the mapping of window pixels to the canvas.
#include "EditorLayout.h"
#include "EditorNotice.h"
#include "EditorReports.h"
#include "EditorView.h"
#include "NotesText.h"
#include "Parameters.h"
#include "PatternNotes.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrilon {
namespace {

using testsupport::makeNote;

// ---------------------------------------------------------------------------------------------------
// Info report

struct InfoCase {
    const char* what;
    const char* text;
    // What stateChanged must return. When false, every field is expected to stay 0 and the status
    // to stay kKeptStatus.
    bool applied;
    // The integer flag, expected in both the recording and the record parameter.
    int recording;
    float position, detected, confidence, peak;
    const char* status;
};

// Status set before each report, so a rejected report can be seen to leave it alone.
const char* const kKeptStatus = "estado anterior";

// A report is an integer flag and four numbers for position, detection, confidence and input peak,
// then whitespace and the status taken verbatim. The integer stops at a full stop. In 1.5 2 3 4 5
// msg the flag is 1, .5 becomes the position, 2, 3 and 4 fill the rest and 5 msg is the status.
// Fewer than five numbers, a word, an empty text or a doubled sign reject the whole report.
const InfoCase kInfoCases[] = {
    {"a recording report", "1 37.5 60 88 -12.3 Grabando", true, 1, 37.5f, 60, 88, -12.3f, "Grabando"},
    {"a new processor's report", "0 0 -1 0 -90 Activa monitorizacion.", true, 0, 0, -1, 0, -90,
     "Activa monitorizacion."},
    {"five numbers and a space empty the line", "0 0 -1 0 -90 ", true, 0, 0, -1, 0, -90, ""},
    {"five numbers and nothing after them", "0 12 -1 0 -90", true, 0, 12, -1, 0, -90, ""},
    {"four numbers change nothing", "1 37.5 60 88 ", false, 0, 0, 0, 0, 0, kKeptStatus},
    {"a word among the numbers changes nothing", "1 37.5 sesenta 88 -12 x", false, 0, 0, 0, 0, 0, kKeptStatus},
    {"an empty text changes nothing", "", false, 0, 0, 0, 0, 0, kKeptStatus},
    {"spaces before the message go, inside and after it stay", "0 0 -1 0 -90    Hola  mundo  ", true, 0, 0, -1, 0, -90,
     "Hola  mundo  "},
    {"tabs and line feeds count as spaces", "1\t50\n61 \r 70 -6\t\tTexto", true, 1, 50, 61, 70, -6, "Texto"},
    {"no space before the message", "1 2 3 4 5Texto", true, 1, 2, 3, 4, 5, "Texto"},
    {"exponent form", "0 1e-05 -1 0 -90 x", true, 0, 1e-05f, -1, 0, -90, "x"},
    {"a fraction without leading digit", "0 .5 -1 0 -90 x", true, 0, 0.5f, -1, 0, -90, "x"},
    {"a plus sign", "+1 +2.5 3 4 -5 x", true, 1, 2.5f, 3, 4, -5, "x"},
    {"a fractional flag leaves its fraction to the next number", "1.5 2 3 4 5 msg", true, 1, 0.5f, 2, 3, 4, "5 msg"},
    {"a doubled sign is no number", "0 --5 -1 0 -90 x", false, 0, 0, 0, 0, 0, kKeptStatus},
    {"leading whitespace", "   0 0 -1 0 -90 x", true, 0, 0, -1, 0, -90, "x"},
};

// Prints a case by its what text in failure messages.
void PrintTo(const InfoCase& c, std::ostream* os)
{
    *os << c.what;
}

class InfoText : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoText, SetsTheOutputsRecordAndStatus)
{
    const InfoCase& c = GetParam();
    SCOPED_TRACE(c.what);
    EditorView view;
    float* const values = view.values;
    // All values are zeroed and tempo is set to 96. Every accepted report then visibly changes
    // something, and the tempo can be seen to stay untouched.
    for (uint32_t i = 0; i < kParameterCount; ++i)
        values[i] = 0.0f;
    values[kParamTempo] = 96.0f;
    view.statusText = kKeptStatus;
    // A reference, so it reads the status after stateChanged rather than before.
    const std::string& status = view.statusText;

    // From all zeros every report that is taken changes something.
    EXPECT_EQ(view.stateChanged(kStateInfo, c.text), c.applied);
    // The one flag is written to both the recording and the record parameter.
    EXPECT_EQ(values[kParamRecording], static_cast<float>(c.recording));
    EXPECT_EQ(values[kParamRecord], static_cast<float>(c.recording));
    EXPECT_FLOAT_EQ(values[kParamPosition], c.position);
    EXPECT_FLOAT_EQ(values[kParamDetected], c.detected);
    EXPECT_FLOAT_EQ(values[kParamConfidence], c.confidence);
    EXPECT_FLOAT_EQ(values[kParamInputPeak], c.peak);
    // No info report in the table touches the tempo.
    EXPECT_EQ(values[kParamTempo], 96.0f);
    EXPECT_EQ(status, c.status);
}

// The scan reads exactly what "%d %f %f %f %f %n" reads in the C locale.
TEST_P(InfoText, MatchesTheFormattedInputRules)
{
    const InfoCase& c = GetParam();
    SCOPED_TRACE(c.what);
    int recording = 0;
    float position = 0, detected = 0, confidence = 0, peak = 0;
    int consumed = 0;
    // sscanf serves as the reference. %n stores the byte count read up to the status, past the
    // whitespace after the last number, and is only reached when all five numbers matched.
    const int assigned =
        std::sscanf(c.text, "%d %f %f %f %f %n", &recording, &position, &detected, &confidence, &peak, &consumed);
    InfoReport r;
    // scanInfoText must accept exactly the texts for which sscanf assigned all five numbers.
    ASSERT_EQ(scanInfoText(c.text, r), assigned == 5);
    if (assigned != 5)
        return;
    EXPECT_EQ(r.fields[0], static_cast<float>(recording));
    EXPECT_EQ(r.fields[1], position);
    EXPECT_EQ(r.fields[2], detected);
    EXPECT_EQ(r.fields[3], confidence);
    EXPECT_EQ(r.fields[4], peak);
    // The status starts where sscanf stopped, so whitespace before the message is dropped but
    // nothing after it.
    EXPECT_EQ(r.statusOffset, static_cast<size_t>(consumed));
}

// Instances are named by index, because the what texts contain spaces.
INSTANTIATE_TEST_SUITE_P(Editor, InfoText, testing::ValuesIn(kInfoCases),
                         [](const testing::TestParamInfo<InfoCase>& i) { return "case" + std::to_string(i.index); });

// The processor writes a full stop whatever the host's locale; a comma locale must not break the meters.
TEST(InfoTextLocale, ReadsAFullStopUnderACommaLocale)
{
    // Skipped where the locale is missing. Under it the decimal separator is a comma, so a parser
    // following the locale would stop at 37 and misread the rest.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EditorView view;
    const bool applied = view.stateChanged(kStateInfo, "0 37.5 60.25 88 -12.3 Hola");
    // The C locale is restored before any assertion. A failing ASSERT returns early and would
    // otherwise leave the comma locale to later tests.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_TRUE(applied);
    EXPECT_FLOAT_EQ(view.values[kParamPosition], 37.5f);
    EXPECT_FLOAT_EQ(view.values[kParamDetected], 60.25f);
    EXPECT_FLOAT_EQ(view.values[kParamInputPeak], -12.3f);
    EXPECT_EQ(view.statusText, "Hola");
}

// ---------------------------------------------------------------------------------------------------
// Notes report

std::string notesText(const std::vector<PatternNote>& notes, double tempo = 120.0)
{
    // Writes a draft in the notes text format with a 3/8 meter, so a parsed result shows the meter
    // was carried over and not defaulted.
    PatternDraft d;
    d.notes = notes;
    d.tempo = tempo;
    d.beatsPerBar = 3;
    d.beatType = 8;
    return writeNotesText(d);
}

struct NotesStep {
    std::string text;
    bool parsed;      // the parser ran for this text
    size_t noteCount; // notes in the lanes afterwards
    double tempo;     // the lanes' tempo afterwards
};

struct NotesCase {
    const char* what;
    std::vector<NotesStep> steps;
};

// Its second note starts at 2, lasts 0.5 and uses channel 9, the values NotesCacheContent reads
// back.
const std::string kTwoNotes = notesText({makeNote(0, 1, 60, 100, 0), makeNote(2, 0.5, 60, 100, 9)});
// Tempo 90, so a reparse shows in the lanes' tempo.
const std::string kThreeNotes =
    notesText({makeNote(0, 1, 60, 100, 0), makeNote(1, 1, 60, 100, 1), makeNote(3, 1, 60, 100, 2)}, 90.0);
// A text the parser rejects. The cases show a rejection leaves empty lanes with tempo 100 and a
// 4/4 meter.
const std::string kRejected = "120 4 4 2\n0 1 60 100 0 0 0\n";

// Steps in a case share one cache. The cache takes every text, rejected ones too, so a repeated
// rejected text is not parsed again, while going back to kTwoNotes is. The first empty text equals
// the empty cache, so nothing runs and the lanes keep their default tempo of 100.
const NotesCase kNotesCases[] = {
    {"the same text twice is parsed once", {{kTwoNotes, true, 2, 120}, {kTwoNotes, false, 2, 120}}},
    {"a changed text is parsed again", {{kTwoNotes, true, 2, 120}, {kThreeNotes, true, 3, 90}}},
    {"a rejected text empties the lanes and is not parsed again",
     {{kTwoNotes, true, 2, 120}, {kRejected, true, 0, 100}, {kRejected, false, 0, 100}, {kTwoNotes, true, 2, 120}}},
    {"garbage is rejected like a short text", {{"no es texto de notas", true, 0, 100}}},
    {"an empty text empties the lanes", {{kThreeNotes, true, 3, 90}, {"", true, 0, 100}, {"", false, 0, 100}}},
    {"the first empty text matches the empty cache", {{"", false, 0, 100}}},
};

void PrintTo(const NotesCase& c, std::ostream* os)
{
    *os << c.what;
}

class NotesCache : public testing::TestWithParam<NotesCase> {};

TEST_P(NotesCache, ParsesOnlyChangedTexts)
{
    // last is the cache of the previous text and shown holds the lanes; both carry over from step
    // to step.
    std::string last;
    PatternDraft shown;
    SCOPED_TRACE(GetParam().what);
    int step = 0;
    for (const NotesStep& s : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << step++);
        // applyNotesText returns whether it parsed, which happens only when the text differs from
        // last.
        EXPECT_EQ(applyNotesText(last, shown, s.text.c_str()), s.parsed);
        EXPECT_EQ(last, s.text);
        EXPECT_EQ(shown.notes.size(), s.noteCount);
        EXPECT_EQ(shown.tempo, s.tempo);
        // Empty lanes must also carry the 4/4 default meter.
        if (s.noteCount == 0) {
            EXPECT_EQ(shown.beatsPerBar, 4);
            EXPECT_EQ(shown.beatType, 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Editor, NotesCache, testing::ValuesIn(kNotesCases),
                         [](const testing::TestParamInfo<NotesCase>& i) { return "case" + std::to_string(i.index); });

TEST(NotesCacheContent, KeepsTheParsedNotes)
{
    std::string last;
    PatternDraft shown;
    // Checks what passes through the text: the second note's start, duration and channel, and the
    // 3/8 meter notesText wrote.
    ASSERT_TRUE(applyNotesText(last, shown, kTwoNotes.c_str()));
    ASSERT_EQ(shown.notes.size(), 2u);
    EXPECT_EQ(shown.notes[1].start, 2.0);
    EXPECT_EQ(shown.notes[1].duration, 0.5);
    EXPECT_EQ(shown.notes[1].channel, 9);
    EXPECT_EQ(shown.beatsPerBar, 3);
    EXPECT_EQ(shown.beatType, 8);
}

// ---------------------------------------------------------------------------------------------------
// Export names

struct NameCase {
    // 1 asks for the MIDI extension and 2 for the WAV one, as the expected names show.
    int32_t kind;
    const char* chosen;
    const char* sent;
};

// Only the last four bytes are compared, case-sensitively and without regard to directories.
// loop.MID gets .mid appended, .mid is kept as it is, an empty name becomes .mid and
// /tmp/dir.mid/take.wav gets .mid. Non-ASCII bytes in a name pass through untouched.
const NameCase kNameCases[] = {
    {1, "loop", "loop.mid"},
    {1, "loop.mid", "loop.mid"},
    {1, "loop.MID", "loop.MID.mid"},
    {1, "mid", "mid.mid"},
    {1, ".mid", ".mid"},
    {1, "/tmp/dir.mid/take.wav", "/tmp/dir.mid/take.wav.mid"},
    {1, "", ".mid"},
    {2, "take", "take.wav"},
    {2, "take.wav", "take.wav"},
    {2, "take.mid", "take.mid.wav"},
    {2, "/home/ana/Canci\xc3\xb3n.WAV", "/home/ana/Canci\xc3\xb3n.WAV.wav"},
};

TEST(ExportName, AppendsTheExtensionUnlessTheLastFourBytesAreIt)
{
    for (const NameCase& c : kNameCases)
        EXPECT_EQ(exportPathFor(c.kind, c.chosen), c.sent) << c.kind << " " << c.chosen;
}

// ---------------------------------------------------------------------------------------------------
// The editor's notice on the status line

// Each step: the processor's message reported at a poll, or a dialog that opens or does not, and the
// status line after it.
struct NoticeStep {
    // A report carries the processor's message at a poll. A failing dialog gives
    // kDialogFailedNotice, and an opening dialog withdraws the notice.
    enum { kReport, kDialogFails, kDialogOpens } what;
    const char* status; // the processor's message, for kReport
    // What shownStatus must return after the step.
    const char* shown;
};

struct NoticeCase {
    const char* what;
    std::vector<NoticeStep> steps;
};

// The processor's idle message, repeated at every poll while nothing happens.
const char* const kIdle = "Activa monitorizacion.";
const char* const kDone = "Exportacion completada. Importa el archivo en el DAW.";

// The notice remembers the message it covered. Repeats of that message leave it shown, and any
// other message, even an empty one, replaces it. Withdrawing it shows the covered message again.
// In the third case the second failure covers kIdle, not kDone, so kIdle repeats keep the notice
// and kDone then replaces it.
const NoticeCase kNoticeCases[] = {
    {"stays while the processor repeats its message, goes when it changes",
     {{NoticeStep::kReport, kIdle, kIdle},
      {NoticeStep::kDialogFails, nullptr, kDialogFailedNotice},
      {NoticeStep::kReport, kIdle, kDialogFailedNotice},
      {NoticeStep::kReport, kIdle, kDialogFailedNotice},
      {NoticeStep::kReport, "Capa borrada. Puedes deshacer.", "Capa borrada. Puedes deshacer."},
      {NoticeStep::kReport, kIdle, kIdle}}},
    {"a dialog that opens takes it back; cancelling it leaves the processor's message",
     {{NoticeStep::kReport, kIdle, kIdle},
      {NoticeStep::kDialogFails, nullptr, kDialogFailedNotice},
      {NoticeStep::kDialogOpens, nullptr, kIdle},
      {NoticeStep::kReport, kIdle, kIdle}}},
    {"a second failure counts from the message shown then",
     {{NoticeStep::kReport, kDone, kDone},
      {NoticeStep::kDialogFails, nullptr, kDialogFailedNotice},
      {NoticeStep::kReport, kIdle, kIdle},
      {NoticeStep::kDialogFails, nullptr, kDialogFailedNotice},
      {NoticeStep::kReport, kIdle, kDialogFailedNotice},
      {NoticeStep::kReport, kDone, kDone}}},
    {"an empty message from the processor is a change too",
     {{NoticeStep::kReport, kIdle, kIdle},
      {NoticeStep::kDialogFails, nullptr, kDialogFailedNotice},
      {NoticeStep::kReport, "", ""}}},
};

TEST(StatusNotice, StandsInForTheProcessorsMessageUntilItChanges)
{
    for (const NoticeCase& c : kNoticeCases) {
        SCOPED_TRACE(c.what);
        // A fresh view per case, so no notice or message carries over between cases.
        EditorView view;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const NoticeStep& step = c.steps[i];
            // Five fixed numbers precede the message, so only the status differs between reports.
            if (step.what == NoticeStep::kReport)
                view.stateChanged(kStateInfo, (std::string("0 0 -1 0 -90 ") + step.status).c_str());
            else if (step.what == NoticeStep::kDialogFails)
                view.giveNotice(kDialogFailedNotice);
            else
                view.withdrawNotice();
            EXPECT_EQ(view.shownStatus(), step.shown) << "step " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The editor's own edits, the window and the pixel mapping

TEST(EditorEdit, ClampsAndRoundsLikeThePlugin)
{
    struct Case {
        uint32_t index;
        // stored is the value constrainParameter must return for value.
        float value, stored;
    };
    // Tempo rounds to whole numbers, 96.5 giving 97, and stops at 220. Quantize stops at 100,
    // levels at 6 and -60, and bars at 8. Part rounds 2.5 to 3 and -0.5 to 0, and live rounds 0.5
    // to 1. Gate and the chord level keep their fractions.
    const Case cases[] = {
        {kParamTempo, 96.5f, 97}, {kParamTempo, 220.4f, 220},   {kParamQuantize, 110, 100},
        {kParamMelodyGain, 7, 6}, {kParamDrumGain, -61, -60},   {kParamPart, 2.5f, 3},
        {kParamPart, -0.5f, 0},   {kParamGate, -12.3f, -12.3f}, {kParamBars, 10, 8},
        {kParamMonitor, 20, 20},  {kParamLive, 0.5f, 1},        {kParamChordGain, -4.5f, -4.5f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constrainParameter(c.index, c.value), c.stored) << c.index << " " << c.value;
}

TEST(EditorWindow, MinimumSizeFollowsTheScaleFactor)
{
    struct Case {
        double scale;
        uint32_t width, height;
    };
    // The minimum is 760 by 540 times the scale, so 1.3 gives 988 by 702.
    const Case cases[] = {{1.0, 760, 540}, {1.25, 950, 675}, {1.5, 1140, 810}, {2.0, 1520, 1080}, {1.3, 988, 702}};
    for (const Case& c : cases) {
        const WindowMinimum m = minimumWindowSize(c.scale);
        EXPECT_EQ(m.width, c.width) << c.scale;
        EXPECT_EQ(m.height, c.height) << c.scale;
    }
}

TEST(EditorWindow, InitialValuesAreTheDefaults)
{
    float values[kParameterCount];
    setInitialValues(values);
    // Every parameter not listed here must start at 0.
    const std::pair<uint32_t, float> expected[] = {
        {kParamScale, 2},      {kParamGate, -42},    {kParamSensitivity, 50}, {kParamOutput, -9},
        {kParamLive, 1},       {kParamTempo, 96},    {kParamBars, 4},         {kParamQuantize, 35},
        {kParamChordGain, -5}, {kParamBassGain, -3}, {kParamInputPeak, -90},  {kParamDetected, -1},
    };
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        // Defaults to 0 unless the index appears in expected.
        float want = 0.0f;
        for (const auto& e : expected)
            if (e.first == i)
                want = e.second;
        EXPECT_EQ(values[i], want) << i;
    }
}

TEST(EditorWindow, MapsPixelsToTheCanvasOnEachAxis)
{
    struct Case {
        double x, y;
        uint32_t w, h;
        float lx, ly;
    };
    // The canvas is 1000 by 710 units, and each axis scales on its own. A 1000 by 200 window maps
    // y 100 to 355, at 3.55 units per pixel, while x stays 500. A 760 by 540 window maps 380, 270
    // to the centre.
    const Case cases[] = {
        {0, 0, 920, 653, 0, 0},          {920, 653, 920, 653, 1000, 710}, {460, 326.5, 920, 653, 500, 355},
        {500, 355, 1000, 710, 500, 355}, {380, 270, 760, 540, 500, 355},  {500, 100, 1000, 200, 500, 355},
    };
    for (const Case& c : cases) {
        const LogicalPoint p = toLogical(c.x, c.y, c.w, c.h);
        EXPECT_FLOAT_EQ(p.x, c.lx);
        EXPECT_FLOAT_EQ(p.y, c.ly);
    }
}

} // namespace
} // namespace kestrilon
