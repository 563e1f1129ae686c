// What the editor reads from the processor's reports, and the export path it sends back.
#pragma once

#include "Parameters.h"
#include "Pattern.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrilon {

// The editor's copy of every parameter, outputs included, starts at the table's defaults.
void setInitialValues(float* values);

// Stores a reported value; whether it differed, bit for bit (so a NaN reported again is no change).
bool storeValue(float& slot, float value);

struct InfoReport {
    float fields[kInfoFieldCount] = {}; // the values of kInfoFields, in their order
    size_t statusOffset = 0;            // bytes consumed by the numbers and the whitespace after them
};

// Reads the fields as "%d" (whole) or "%f" each followed by " ", then "%n", from the processor's info text;
// false unless every number is there.
bool scanInfoText(const char* text, InfoReport& report);

// A scanned report (of `text`) overwrites its outputs, the editor's record switch (which follows the
// processor's recording flag) and the status line; whether anything changed.
bool applyInfoReport(float* values, std::string& statusText, const InfoReport& report, const char* text);

// Keeps the lanes' copy of the notes. Returns true when the text was new (and so parsed); an unchanged
// text, also one the parser rejected before, is not parsed again.
bool applyNotesText(std::string& lastNotesText, PatternDraft& shownNotes, const char* value);

// The chosen export path, with the extension appended unless its last four bytes are exactly it.
std::string exportPathFor(int32_t kind, const char* filename);

} // namespace kestrilon
