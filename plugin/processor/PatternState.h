// The "pattern" state that a host saves with its project: the loop length in beats written with six
// decimals, a line feed, then the notes text of the pattern.
#pragma once

#include "Pattern.h"

#include <cstddef>
#include <string>

namespace kestrilon {

// The longest "pattern" value read: the longest notes text and room for its length line. A longer one
// is refused with "Estado demasiado grande." before anything of it is read.
constexpr std::size_t kMaxPatternStateSize = 2000000 + 1024;

// Builds the pattern a saved value holds. Throws std::exception with the user-facing text:
// "Estado demasiado grande.", "Estado incompleto.", the length line's own error, those of the notes
// text and of buildPattern.
Pattern readPatternState(const std::string& value);

std::string writePatternState(const Pattern& pattern);

// A loop length as the length line of a saved value gives it back. A length outside the patterns' range
// is left as it is, to fail the build as it is.
double savedLength(double length);

} // namespace kestrilon
