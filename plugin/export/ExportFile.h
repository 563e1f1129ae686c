// The one write-then-replace sequence of both exports: a temporary file beside the destination,
// locked while it is written, made durable, then moved onto the destination in one step.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace kestrilon {

// What a writer says for each way the sequence can fail.
struct ExportTexts {
    const char* cannotCreate;    // the temporary file cannot be created in that folder
    const char* incomplete;      // a short or failed write or close, with no file at the destination
    const char* incompleteKept;  // the same, while a file there stays as it was
    const char* notReplaced;     // the move onto the destination failed, with no file there
    const char* notReplacedKept; // the same, while a file there stays as it was
    bool counted;                // the temporary name carries the process-wide counter
};

// For a destination whose name (or path) the file system refuses as too long.
inline constexpr const char* kNameTooLongText = "El nombre del archivo es demasiado largo.";

// Fills a new temporary file through `fill` (false when a write came up short) and replaces the
// destination with it. Throws std::runtime_error with the text that names the failure; afterwards the
// destination holds either what it held before or the whole new file, and no temporary file remains.
void writeExportFile(const std::string& destination, const ExportTexts& texts, const std::function<bool(FILE*)>& fill);

} // namespace kestrilon
