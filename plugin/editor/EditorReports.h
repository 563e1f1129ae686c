// What the editor reads from the processor's reports, and the export path it sends back.
#pragma once

#include "Pattern.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrilon {

// The editor's copy of every parameter, outputs included, starts at the table's defaults.
void setInitialValues(float* values);

struct InfoReport {
    int recording = 0;
    float position = 0.0f;
    float detected = 0.0f;
    float confidence = 0.0f;
    float inputPeak = 0.0f;
    size_t statusOffset = 0; // bytes consumed by the numbers and the whitespace after them
};

// Reads "%d %f %f %f %f %n" from the processor's info text; false unless all five numbers are there.
bool scanInfoText(const char* text, InfoReport& report);

// The info report overwrites the five outputs and the editor's record switch (which follows the
// processor's recording flag), and the status line. Nothing changes for a text without five numbers.
bool applyInfoText(float* values, std::string& statusText, const char* text);

// Keeps the lanes' copy of the notes. Returns true when the text was new (and so parsed); an unchanged
// text, also one the parser rejected before, is not parsed again.
bool applyNotesText(std::string& lastNotesText, PatternDraft& shownNotes, const char* value);

// The chosen export path, with the extension appended unless its last four bytes are exactly it.
std::string exportPathFor(int32_t kind, const char* filename);

} // namespace kestrilon
