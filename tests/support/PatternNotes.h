// Notes as the tests write them: start and duration in beats, then the MIDI note, velocity, channel,
// index and flag, each after the last one that matters left to its default.
#pragma once

#include "Pattern.h"

#include <cstdint>

namespace testsupport {

inline kestrilon::PatternNote makeNote(double start, double duration, int32_t note = 60, int32_t velocity = 100,
                                       int32_t channel = 0, uint32_t index = 0, uint32_t flag = 0)
{
    kestrilon::PatternNote n;
    n.start = start;
    n.duration = duration;
    n.note = note;
    n.velocity = velocity;
    n.channel = channel;
    n.index = index;
    n.flag = flag;
    return n;
}

} // namespace testsupport
