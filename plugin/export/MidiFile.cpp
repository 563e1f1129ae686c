/*
 * Turns a pattern draft's notes into a format-0 Standard MIDI File in memory and stores it through
 * writeExportFile. buildMidiFile picks notes by flag mode and rejects any out of range. It makes a
 * note-on and note-off pair per note at 960 ticks per beat and sorts them by tick. It then encodes
 * one track: a tempo and a time-signature event, the notes, and an end-of-track event. The file
 * header and track length go in front last, because the track size is known only once the track is
 * built.
 */
#include "MidiFile.h"

#include "ExportFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kestrilon {

namespace {

constexpr double kTicksPerBeat = 960.0;
// 512 beats at 960 ticks is 491520 ticks, so every tick and delta fits easily in the four 7-bit
// groups of a variable-length number.
constexpr double kMaxNoteEnd = 512.0; // beats

bool isSelected(const PatternNote& note, int32_t mode)
{
    if (mode == 1)
        return note.flag == 0;
    if (mode == 2)
        return note.flag != 0;
    return true;
}

bool isExportable(const PatternNote& n)
{
    // Keeps every value inside MIDI's ranges: a 7-bit note and velocity and a 4-bit channel. The
    // velocity is at least 1 because a note-on with velocity 0 is read as a note-off.
    return std::isfinite(n.start) && std::isfinite(n.duration) && n.start >= 0.0 && n.duration > 0.0 &&
           n.start + n.duration <= kMaxNoteEnd && n.note >= 0 && n.note <= 127 && n.channel >= 0 && n.channel <= 15 &&
           n.velocity >= 1 && n.velocity <= 127;
}

uint32_t beatsToTicks(double beats)
{
    // For example, 1.25 beats gives 1200 ticks, and 0.0004 beats (0.384 ticks) gives 0.
    return static_cast<uint32_t>(std::round(beats * kTicksPerBeat)); // halves away from zero
}

// Splits the value into 7-bit groups, lowest first, then emits them highest first with the top bit
// set on all but the last. For example, 1200 = 9 × 128 + 48 gives 0x89 0x30.
void appendVariableLength(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7Fu);
        value >>= 7;
    } while (value != 0 && count < 4);
    while (count > 1)
        out.push_back(static_cast<uint8_t>(groups[--count] | 0x80u));
    out.push_back(groups[0]);
}

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

} // namespace

std::vector<uint8_t> buildMidiFile(const PatternDraft& source, int32_t mode)
{
    std::vector<MidiEvent> events;
    events.reserve(source.notes.size() * 2);
    for (const PatternNote& note : source.notes) {
        if (!isSelected(note, mode))
            continue;
        if (!isExportable(note))
            throw std::runtime_error("Nota no valida al exportar.");
        const uint32_t on = beatsToTicks(note.start);
        const uint32_t end = beatsToTicks(note.start + note.duration);
        // At least one tick, so a note's own note-on and note-off never share a tick.
        const uint32_t off = std::max(end, on + 1);
        const auto channel = static_cast<uint8_t>(note.channel);
        const auto pitch = static_cast<uint8_t>(note.note);
        events.push_back({on, 0x90, channel, pitch, static_cast<uint8_t>(note.velocity)});
        events.push_back({off, 0x80, channel, pitch, 0});
    }
    // The mode filter alone can leave no notes, even when the draft has some.
    if (events.empty())
        throw std::runtime_error("Esta seleccion no tiene notas para exportar.");

    // Note-offs before note-ons at one tick; otherwise the list order stands.
    std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) {
        // 0x80 sorts before 0x90, so a pitch that ends where it starts again is released before it
        // restarts.
        return a.tick != b.tick ? a.tick < b.tick : a.status < b.status;
    });

    std::vector<uint8_t> track;
    // 19 bytes are the tempo event (7), the time signature (8) and end of track (4); about 6 bytes
    // are reserved per note event.
    track.reserve(19 + events.size() * 6);

    double tempo = source.tempo;
    // Clamped to 30–240 bpm, the microseconds per quarter note always fit the event's 3 bytes: 120
    // bpm gives 500000 (0x07A120), and 30 bpm gives 2000000.
    if (!(tempo <= 240.0)) // also catches NaN
        tempo = 240.0;
    if (tempo < 30.0)
        tempo = 30.0;
    const auto microseconds = static_cast<uint32_t>(60000000.0 / tempo);
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03});
    track.push_back(static_cast<uint8_t>(microseconds >> 16));
    track.push_back(static_cast<uint8_t>(microseconds >> 8));
    track.push_back(static_cast<uint8_t>(microseconds));

    // Floor of log2: 4 gives 2 and 8 gives 3, while 6 gives 2 and anything below 2 gives 0. The
    // last two bytes are 24 MIDI clocks per click and 8 thirty-seconds per quarter.
    uint8_t log2BeatType = 0;
    for (int32_t value = source.beatType; value >= 2; value >>= 1)
        ++log2BeatType;
    track.insert(track.end(),
                 {0x00, 0xFF, 0x58, 0x04, static_cast<uint8_t>(source.beatsPerBar), log2BeatType, 0x18, 0x08});

    uint32_t previousTick = 0;
    for (const MidiEvent& event : events) {
        // The events are sorted, so the delta is never negative.
        appendVariableLength(track, event.tick - previousTick);
        previousTick = event.tick;
        track.push_back(static_cast<uint8_t>(event.status | event.channel)); // no running status
        track.push_back(event.note);
        track.push_back(event.velocity);
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});

    std::vector<uint8_t> file;
    file.reserve(22 + track.size());
    // Header length 6, format 0, one track, and a division of 0x03C0 = 960 ticks per quarter note,
    // followed by the track chunk's tag.
    file.insert(file.end(),
                {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x03, 0xC0, 'M', 'T', 'r', 'k'});
    appendBigEndian32(file, static_cast<uint32_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void writeMidiFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The MIDI uses the same text whether or not an earlier file remains; false leaves the counter
    // out of the temporary name.
    static const ExportTexts kTexts = {"No se pudo guardar el MIDI.",           "No se completo la exportacion.",
                                       "No se completo la exportacion.",        "No se pudo finalizar el archivo MIDI.",
                                       "No se pudo finalizar el archivo MIDI.", false};
    writeExportFile(path, kTexts, [&bytes](FILE* file) {
        // One write of the whole file.
        return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    });
}

} // namespace kestrilon
