// Standard MIDI File export of a pattern draft: building the bytes and storing them safely.
#pragma once

#include "Pattern.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrilon {

// One note event before encoding; the channel is kept apart from the status.
struct MidiEvent {
    uint32_t tick = 0;
    uint8_t status = 0; // 0x90 note-on, 0x80 note-off
    uint8_t channel = 0;
    uint8_t note = 0;
    uint8_t velocity = 0;
};

// Format 0, one track, 960 ticks per quarter note. mode 1 takes the notes whose flag is 0, mode 2
// those whose flag is not 0, any other mode every note. Throws std::runtime_error with
// "Nota no valida al exportar." or "Esta seleccion no tiene notas para exportar.".
std::vector<uint8_t> buildMidiFile(const PatternDraft& source, int32_t mode);

// Writes the bytes to a temporary file beside the destination and renames it over the destination,
// so the destination never holds a partial file. Throws std::runtime_error with the user-facing text.
void writeMidiFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace kestrilon
