// The "pattern" state that a host saves with its project: the loop length in beats written with six
// decimals, a line feed, then the notes text of the pattern.
#pragma once

#include "Pattern.h"

#include <string>

namespace kestrilon {

// Builds the pattern a saved value holds. Throws std::exception with the user-facing text:
// "Estado incompleto.", the length line's own error, those of the notes text and of buildPattern.
Pattern readPatternState(const std::string& value);

std::string writePatternState(const Pattern& pattern);

} // namespace kestrilon
