// Path handling and the write-then-replace file layer shared by the MIDI and WAV writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrilon {

#ifdef _WIN32
// UTF-8 to UTF-16; an empty result when the conversion fails, which no file function accepts.
std::wstring utf8ToWide(const std::string& text);
#endif

// Opens a UTF-8 path: binary read when mode begins with 'r', binary write (create or truncate)
// otherwise. Null when the file cannot be opened.
FILE* openUtf8File(const std::string& path, const char* mode);

// Reading of the steady clock in nanoseconds, the distinguishing part of a temporary name.
int64_t steadyClockNanoseconds();

// The longest file name every common file system takes (bytes on POSIX, UTF-16 units on Windows; a
// name in UTF-8 bytes is never shorter than in UTF-16 units, so bytes are counted everywhere).
constexpr size_t kNameMax = 255;

// The part of a temporary name that stands for the destination's file name: the name itself, or,
// when a temporary name with it could exceed kNameMax, its first bytes (cut on a character) with a
// hash of the whole name, so a temporary of a long name still fits and names no other destination.
std::string temporaryStem(const std::string& name);

// The temporary files live beside the destination so the final replace never crosses a volume.
std::string midiTemporaryPath(const std::string& destination, int64_t clockNanoseconds);
// Draws the next value of the process-wide counter, so two names differ even within one clock tick.
std::string wavTemporaryPath(const std::string& destination, int64_t clockNanoseconds);

// Marks a newly opened temporary file as being written for as long as it stays open, so that no
// other export takes it for one left behind: an advisory lock on POSIX (the system drops it when the
// process ends, however it ends); on Windows an open file cannot be deleted in any case.
void lockExportFile(FILE* file);

// After a successful export: removes the temporary files of the same destination left behind by
// exports that were interrupted (a crash, a killed process). Only regular files named exactly as the
// writers name them for that destination count, and of those only one that no export holds open and
// that has not been written to for some seconds. Never fails.
void removeStaleTemporaries(const std::string& destination);

// Flushes, makes durable and closes the stream; false when any of these steps failed.
bool closeExportFile(FILE* file);

// Moves the complete temporary file onto the destination in one step, replacing what was there.
// Returns only once the move is durable (or, on POSIX, once the rename itself has succeeded).
bool replaceExportFile(const std::string& temporary, const std::string& destination);

// Removal of a temporary file after a failure; the result is not examined.
void deleteExportFile(const std::string& path);

// Whether the file call that failed just now failed because a name or the path was too long.
bool failedForLongName();

// Whether anything (a file, a folder, a link) is there under the path.
bool pathExists(const std::string& path);

} // namespace kestrilon
