// The editor repaints only when something it draws has changed: a value, the status line or its notice,
// the notes in the lanes, the meter and the detection. The idle poll hands it the same two texts again
// and again while nothing happens.
#include "EditorNotice.h"
#include "EditorView.h"
#include "NotesText.h"
#include "Parameters.h"
#include "PatternNotes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestrilon {
namespace {

const std::string kIdleInfo = "0 0 -1 0 -90 Activa monitorizacion de entrada en la pista del microfono.";

std::string notesWith(double start)
{
    PatternDraft d;
    d.notes.push_back(testsupport::makeNote(start, 1.0, 36, 100, 9));
    return writeNotesText(d);
}

// One idle tick as the editor's poll makes it: the info text, then the notes text.
bool poll(EditorView& view, const std::string& info, const std::string& notes)
{
    const bool a = view.stateChanged(kStateInfo, info.c_str());
    const bool b = view.stateChanged(kStateNotes, notes.c_str());
    return a || b;
}

TEST(EditorView, AnUnchangedPictureAsksForNoRepaintOverManyTicks)
{
    EditorView view;
    const std::string notes = notesWith(0.5);
    EXPECT_TRUE(poll(view, kIdleInfo, notes)) << "the first report shows the processor's message and the notes";
    for (int tick = 0; tick < 1000; ++tick)
        ASSERT_FALSE(poll(view, kIdleInfo, notes)) << "tick " << tick;
    for (uint32_t i = 0; i < kParameterCount; ++i)
        EXPECT_FALSE(view.parameterChanged(i, view.values[i])) << "parameter " << i << " reported unchanged";
    EXPECT_FALSE(view.parameterChanged(kParameterCount, 1.0f)) << "an index past the table";
    EXPECT_FALSE(view.stateChanged("pattern", "16\n100 4 4 0\n"));
    EXPECT_FALSE(view.stateChanged("export_midi", "/tmp/a.mid"));
    EXPECT_EQ(view.shownNotes.notes.size(), 1u);
}

// Each step is one report; whether it asks for a repaint.
struct ViewStep {
    const char* what;
    enum { kInfo, kNotes, kParameter } kind;
    std::string text;
    uint32_t index;
    float value;
    bool repaint;
};

TEST(EditorView, EachKindOfChangeAsksForOneRepaint)
{
    const std::string notesA = notesWith(0.5);
    const std::string notesB = notesWith(1.5);
    const std::string nan = std::to_string(std::numeric_limits<float>::quiet_NaN());
    const std::vector<ViewStep> steps = {
        {"first report", ViewStep::kInfo, kIdleInfo, 0, 0, true},
        {"first notes", ViewStep::kNotes, notesA, 0, 0, true},
        {"same info", ViewStep::kInfo, kIdleInfo, 0, 0, false},
        {"a meter value", ViewStep::kInfo, "0 0 -1 0 -31.5 Activa monitorizacion de entrada en la pista del microfono.",
         0, 0, true},
        {"the meter again", ViewStep::kInfo,
         "0 0 -1 0 -31.5 Activa monitorizacion de entrada en la pista del microfono.", 0, 0, false},
        {"a detected note and its confidence", ViewStep::kInfo,
         "0 0 57 81 -31.5 Activa monitorizacion de entrada en la pista del microfono.", 0, 0, true},
        {"the playhead", ViewStep::kInfo,
         "0 12.5 57 81 -31.5 Activa monitorizacion de entrada en la pista del microfono.", 0, 0, true},
        {"the status", ViewStep::kInfo, "0 12.5 57 81 -31.5 Capa borrada. Puedes deshacer.", 0, 0, true},
        {"the status again", ViewStep::kInfo, "0 12.5 57 81 -31.5 Capa borrada. Puedes deshacer.", 0, 0, false},
        {"whitespace before the same status", ViewStep::kInfo, "0 12.5 57 81 -31.5   Capa borrada. Puedes deshacer.", 0,
         0, false},
        {"a text without five numbers", ViewStep::kInfo, "0 12.5 x", 0, 0, false},
        {"new notes", ViewStep::kNotes, notesB, 0, 0, true},
        {"the same notes", ViewStep::kNotes, notesB, 0, 0, false},
        {"notes the parser rejects", ViewStep::kNotes, "100 4 4 3\n", 0, 0, true},
        {"the rejected notes again", ViewStep::kNotes, "100 4 4 3\n", 0, 0, false},
        {"no notes", ViewStep::kNotes, "", 0, 0, true},
        {"a host value", ViewStep::kParameter, "", kParamTempo, 120, true},
        {"the same host value", ViewStep::kParameter, "", kParamTempo, 120, false},
        {"a level", ViewStep::kParameter, "", kParamBassGain, -12, true},
        {"a NaN from the host", ViewStep::kParameter, "", kParamGate, std::numeric_limits<float>::quiet_NaN(), true},
        {"the same NaN", ViewStep::kParameter, "", kParamGate, std::numeric_limits<float>::quiet_NaN(), false},
        {"a NaN in the info text", ViewStep::kInfo, "0 " + nan + " 57 81 -31.5 Capa borrada. Puedes deshacer.", 0, 0,
         true},
        {"the NaN text again", ViewStep::kInfo, "0 " + nan + " 57 81 -31.5 Capa borrada. Puedes deshacer.", 0, 0,
         false},
    };
    EditorView view;
    for (const ViewStep& s : steps) {
        bool asked = false;
        if (s.kind == ViewStep::kInfo)
            asked = view.stateChanged(kStateInfo, s.text.c_str());
        else if (s.kind == ViewStep::kNotes)
            asked = view.stateChanged(kStateNotes, s.text.c_str());
        else
            asked = view.parameterChanged(s.index, s.value);
        EXPECT_EQ(asked, s.repaint) << s.what;
    }
    EXPECT_EQ(view.values[kParamTempo], 120.0f);
    EXPECT_EQ(view.values[kParamDetected], 57.0f);
    EXPECT_EQ(view.statusText, "Capa borrada. Puedes deshacer.");
    EXPECT_TRUE(view.shownNotes.notes.empty());
}

// The record button follows the processor's recording flag at every report, also when the report's text
// is the same as before: a host's or the editor's own "record" is drawn until the next poll puts it back.
TEST(EditorView, AnUnchangedReportStillSetsTheRecordSwitchBack)
{
    EditorView view;
    ASSERT_TRUE(view.stateChanged(kStateInfo, kIdleInfo.c_str()));
    ASSERT_TRUE(view.parameterChanged(kParamRecord, 1.0f));
    EXPECT_TRUE(view.stateChanged(kStateInfo, kIdleInfo.c_str()));
    EXPECT_EQ(view.values[kParamRecord], 0.0f);
    EXPECT_FALSE(view.stateChanged(kStateInfo, kIdleInfo.c_str()));

    const std::string recording = "1 40 -1 0 -90 Grabando: bateria suma golpes; las otras partes reemplazan su capa.";
    EXPECT_TRUE(view.stateChanged(kStateInfo, recording.c_str()));
    EXPECT_EQ(view.values[kParamRecord], 1.0f);
    EXPECT_EQ(view.values[kParamRecording], 1.0f);
}

// The notice stands in for the processor's message: repeating that message draws nothing new, a new
// message takes the notice's place and is drawn.
TEST(EditorView, TheNoticeGoesWithTheNextMessageAndIsRepaintedThen)
{
    EditorView view;
    ASSERT_TRUE(view.stateChanged(kStateInfo, kIdleInfo.c_str()));
    view.giveNotice(kDialogFailedNotice);
    EXPECT_EQ(view.shownStatus(), kDialogFailedNotice);
    EXPECT_FALSE(view.stateChanged(kStateInfo, kIdleInfo.c_str()));
    EXPECT_EQ(view.shownStatus(), kDialogFailedNotice);
    EXPECT_TRUE(view.stateChanged(kStateInfo, "0 0 -1 0 -90 Exportacion completada. Importa el archivo en el DAW."));
    EXPECT_EQ(view.shownStatus(), "Exportacion completada. Importa el archivo en el DAW.");
}

} // namespace
} // namespace kestrilon
