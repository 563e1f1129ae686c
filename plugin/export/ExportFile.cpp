/*
 * Writes an export to a temporary file next to the destination and moves it into place only when
 * everything succeeded, so a failed export never leaves a partial destination file. The temporary
 * is opened and locked, filled by the caller's callback, closed and then replaced onto the
 * destination. Every failure deletes the temporary and throws a message from texts; the message
 * depends on whether the destination already exists, or on whether the name was too long.
 */
#include "ExportFile.h"

#include "ExportPath.h"

#include <stdexcept>

namespace kestrilon {

void writeExportFile(const std::string& destination, const ExportTexts& texts, const std::function<bool(FILE*)>& fill)
{
    if (destination.empty())
        throw std::runtime_error("Elige un archivo de destino.");

    const int64_t clock = steadyClockNanoseconds();
    // texts.counted chooses between the two temporary name schemes, and the clock value separates
    // one attempt's temporary from another's.
    const std::string temporary =
        texts.counted ? wavTemporaryPath(destination, clock) : midiTemporaryPath(destination, clock);
    FILE* file = openUtf8File(temporary, "wb");
    if (file == nullptr)
        throw std::runtime_error(failedForLongName() ? kNameTooLongText : texts.cannotCreate);
    lockExportFile(file);

    bool good = false;
    try {
        good = fill(file);
    } catch (...) {
        closeExportFile(file);
        deleteExportFile(temporary);
        throw;
    }
    // close runs first, so it happens even when fill failed, and a failed close makes the whole
    // write count as incomplete.
    good = closeExportFile(file) && good;
    if (!good) {
        deleteExportFile(temporary);
        // When the destination exists, the message tells the user that the earlier file was kept.
        throw std::runtime_error(pathExists(destination) ? texts.incompleteKept : texts.incomplete);
    }

    if (!replaceExportFile(temporary, destination)) {
        // Whether the name was too long is read before the temporary is deleted.
        const bool tooLong = failedForLongName();
        deleteExportFile(temporary);
        if (tooLong)
            throw std::runtime_error(kNameTooLongText);
        throw std::runtime_error(pathExists(destination) ? texts.notReplacedKept : texts.notReplaced);
    }
    // This runs only after a successful replace.
    removeStaleTemporaries(destination);
}

} // namespace kestrilon
