// One export of a pattern with the processor's parameter values, as the editor's export command and
// the headless session both make it.
#pragma once

#include "Pattern.h"

#include <cstdint>
#include <string>

namespace kestrilon {

// The parameters an export reads, as the processor holds them.
struct ExportParameters {
    float tempo = 0.0f;
    float sound = 0.0f;
    float kit = 0.0f;
    float output = 0.0f;  // dB
    float levels[4] = {}; // melody, chords, bass and drum levels in dB
};

// kind is an ExportKind. The MIDI file carries the tempo parameter (not the pattern's own tempo) and
// the pattern's metre; the WAV file is one pass of the loop rendered at 48000 Hz with the sound, kit
// and levels, a part at its lowest level still audible. Throws std::runtime_error with the writers'
// user-facing texts; the destination is replaced only by a complete file.
void exportPattern(int32_t kind, const std::string& path, const Pattern& pattern, const ExportParameters& parameters);

} // namespace kestrilon
