// The plain-text form of a pattern's content: header line, then one line per note.
#pragma once

#include <string>

#include "Pattern.h"

namespace kestrilon {

// Writes tempo, time signature and notes (a Pattern passes as its draft part). Locale-independent.
std::string writeNotesText(const PatternDraft& pattern);

// Reads a notes text back. Throws std::runtime_error with "Estado demasiado grande.",
// "Estado MIDI no valido." or "Nota de estado no valida."; text after the declared notes is ignored.
PatternDraft parseNotesText(const std::string& text);

// Rounds every start and duration to the 12 significant digits that the text keeps of it, as writing
// and reading back would.
void roundToNotesText(PatternDraft& draft);

} // namespace kestrilon
