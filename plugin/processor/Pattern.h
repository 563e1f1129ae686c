// The loop's content as plain data: notes, drafts, built patterns and their playback events.
#pragma once

#include "Parts.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrilon {

// The most notes a built pattern holds, and so the most a recorded layer keeps.
constexpr std::size_t kMaxPatternNotes = 2048;

struct PatternNote {
    double start = 0.0;
    double duration = 0.0;
    int32_t note = 60;
    int32_t velocity = 100;
    int32_t channel = 0;
    uint32_t index = 0;
    uint32_t flag = 0;
};

struct PatternDraft {
    std::vector<PatternNote> notes;
    double tempo = 100.0;
    int32_t beatsPerBar = 4;
    int32_t beatType = 4;
};

struct PlaybackEvent {
    double time = 0.0;
    int32_t part = 0;
    int32_t note = 0;
    int32_t velocity = 0;
    bool on = false;
};

// Built once by buildPattern and never changed afterwards, so the audio thread may read it without locks.
struct Pattern : PatternDraft {
    std::vector<PlaybackEvent> events;
    double length = 16.0;
    // Set by the processor when it publishes the pattern: tells two publications apart even when a
    // freed pattern's address is reused by the next one.
    uint64_t publication = 0;
};

int32_t channelToPart(int32_t channel);
int32_t partToChannel(int32_t part);

// Validates the draft and derives the sorted events. Throws std::runtime_error with the user-facing
// message ("Patron fuera de limites.", "Nota invalida."). The draft's notes are taken over.
Pattern buildPattern(PatternDraft draft, double length);

} // namespace kestrilon
