#include "PatternState.h"

#include "NotesText.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kestrilon {

namespace {

// The length line: white space skipped, then a decimal number; the rest of the line is ignored.
// Reads with '.' whatever the process locale says.
double parseLength(const std::string& line)
{
    size_t i = 0;
    while (i < line.size() && std::strchr(" \t\n\v\f\r", line[i]) != nullptr && line[i] != '\0')
        ++i;
    const char* first = line.data() + i;
    const char* last = line.data() + line.size();
    bool negative = false;
    if (first < last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec == std::errc::result_out_of_range)
        throw std::out_of_range("Longitud de patron fuera de rango.");
    if (r.ec != std::errc() || first == last || *first == '+' || *first == '-')
        throw std::invalid_argument("Longitud de patron no valida.");
    return negative ? -value : value;
}

// The length line as written: printf's %f, whatever the process locale says.
std::string lengthLine(double length)
{
    char line[64];
    const std::to_chars_result r = std::to_chars(line, line + sizeof line, length, std::chars_format::fixed, 6);
    return std::string(line, r.ptr);
}

} // namespace

double savedLength(double length)
{
    if (!(length >= 4.0 && length <= 32.0))
        return length;
    return parseLength(lengthLine(length));
}

Pattern readPatternState(const std::string& value)
{
    if (value.size() > kMaxPatternStateSize)
        throw std::runtime_error("Estado demasiado grande.");
    const size_t lineEnd = value.find('\n');
    if (lineEnd == std::string::npos)
        throw std::runtime_error("Estado incompleto.");
    const double length = savedLength(parseLength(value.substr(0, lineEnd)));
    PatternDraft draft = parseNotesText(value.substr(lineEnd + 1));
    // Built as a save writes it back (the length line's six decimals, twelve digits for starts and
    // durations), so whatever loads here saves a text that loads again to the same text.
    roundToNotesText(draft);
    return buildPattern(std::move(draft), length);
}

std::string writePatternState(const Pattern& pattern)
{
    std::string text = lengthLine(pattern.length);
    text += '\n';
    text += writeNotesText(pattern);
    return text;
}

} // namespace kestrilon
