/*
 * Builds a playable pattern from a draft. Each note is checked and numbered by its position, then
 * cut so that it ends by the loop's end. Each note becomes an on and an off event for the part its
 * channel maps to. The events are sorted by time, with offs first at equal times. Channel 9 maps
 * to drums.
 */
#include "Pattern.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace kestrilon {

namespace {

// The accepted loop length, in the same beats as note starts.
constexpr double kMinLength = 4.0;
constexpr double kMaxLength = 32.0;

bool isValidNote(const PatternNote& n, double length)
{
    if (!std::isfinite(n.start) || !std::isfinite(n.duration))
        return false;
    // A start equal to the length is refused, so every note begins inside the loop.
    if (n.start < 0.0 || n.start >= length)
        return false;
    if (n.duration <= 0.0)
        return false;
    if (n.note < 0 || n.note > 127)
        return false;
    if (n.velocity < 1 || n.velocity > 127)
        return false;
    return true;
}

} // namespace

int32_t channelToPart(int32_t channel)
{
    if (channel == 9)
        return kPartDrums;
    // Negative channels play as melody. Any channel other than 0, 1 and 9 plays as bass, so
    // channel 5 gives kPartBass.
    if (channel <= 0)
        return kPartMelody;
    if (channel == 1)
        return kPartChords;
    return kPartBass;
}

int32_t partToChannel(int32_t part)
{
    // channelToPart(partToChannel(p)) returns p for each of the four parts, because part 3 maps to
    // channel 9.
    return part == kPartDrums ? 9 : part;
}

Pattern buildPattern(PatternDraft draft, double length)
{
    // Written so that NaN fails too.
    if (draft.notes.size() > kMaxPatternNotes || !std::isfinite(length) || !(length >= kMinLength) ||
        !(length <= kMaxLength)) {
        throw std::runtime_error("Patron fuera de limites.");
    }

    Pattern pattern;
    pattern.notes = std::move(draft.notes);
    draft.notes.clear();
    pattern.tempo = draft.tempo;
    pattern.beatsPerBar = draft.beatsPerBar;
    pattern.beatType = draft.beatType;
    pattern.length = length;
    pattern.events.reserve(pattern.notes.size() * 2);

    uint32_t i = 0;
    for (PatternNote& n : pattern.notes) {
        if (!isValidNote(n, length))
            throw std::runtime_error("Nota invalida.");
        n.index = i++;
        // With length 16, a note at start 15 with duration 3 gets duration 1, so its off event
        // lands at 16.
        if (length - n.start < n.duration)
            n.duration = length - n.start;

        const int32_t part = channelToPart(n.channel);
        PlaybackEvent on;
        on.time = n.start;
        on.part = part;
        on.note = n.note;
        on.velocity = n.velocity;
        on.on = true;
        PlaybackEvent off;
        off.time = n.start + n.duration;
        off.part = part;
        off.note = n.note;
        off.velocity = 0;
        off.on = false;
        pattern.events.push_back(on);
        pattern.events.push_back(off);
    }

    // At equal times a note-off goes first, so a repeated pitch is released before it starts again.
    std::sort(pattern.events.begin(), pattern.events.end(), [](const PlaybackEvent& a, const PlaybackEvent& b) {
        if (a.time < b.time)
            return true;
        // Two offs, or two ons, at the same time keep no set order, since std::sort is not stable.
        if (a.time == b.time)
            return !a.on && b.on;
        return false;
    });
    return pattern;
}

} // namespace kestrilon
