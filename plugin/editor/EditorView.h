// What the editor's frame draws of the plug-in: every parameter value, the status line and the notes in
// the lanes. Each report says whether it changed any of them, so the editor repaints only then: an open
// editor with nothing changing draws nothing.
#pragma once

#include "EditorNotice.h"
#include "EditorReports.h"
#include "Parameters.h"
#include "Pattern.h"

#include <cstdint>
#include <string>

namespace kestrilon {

class EditorView {
public:
    EditorView();

    // DPF's report of a parameter value (outputs included), stored as it comes; other indices are ignored.
    bool parameterChanged(uint32_t index, float value);

    // An "info" or "notes" text, from DPF or the editor's poll; any other key is ignored. A text equal to
    // the last one of its key is not scanned or parsed again, but an unchanged info report still sets the
    // record switch back to the recording flag, as every report does.
    bool stateChanged(const char* key, const char* value);

    // The editor's own notice on the status line (a save dialog that did not open).
    void giveNotice(const char* text) { notice.give(text, statusText); }
    void withdrawNotice() { notice.withdraw(); }

    // The status line as drawn.
    std::string shownStatus() const;

    float values[kParameterCount];
    std::string statusText = "Microfono a pista de audio con Kestrilon. Activa monitorizacion de entrada.";
    StatusNotice notice;
    std::string lastNotesText;
    PatternDraft shownNotes;

private:
    bool takeInfo(const char* text);

    std::string lastInfoText;
    bool infoSeen = false;    // lastInfoText holds the last info text
    bool infoScanned = false; // and it held five numbers, kept in lastInfo
    InfoReport lastInfo;
};

} // namespace kestrilon
