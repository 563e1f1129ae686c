// Recording events from the audio thread to the worker: a single-producer, single-consumer ring.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrilon {

enum RecorderEventType : int32_t {
    kEventStart = 0,
    kEventNoteOn = 1,
    kEventNoteOff = 2,
    kEventStop = 3,
    kEventHit = 4,
};

struct RecorderEvent {
    int32_t type = 0;
    int32_t part = 0;
    int32_t note = 0;
    int32_t velocity = 0;
    double time = 0.0;
    double tempo = 0.0;
    double loopLength = 0.0;
    // Set on a stop when events of its recording were lost to a full ring. It travels with the stop,
    // so a new recording that starts before the worker reaches it cannot hide the loss.
    bool dropped = false;
    // The publication number of the pattern the audio thread played when it sent the event.
    uint64_t pattern = 0;
    // How many restore calls the host had made when the event was sent: a recording whose start and stop
    // differ saw a project loaded while it ran.
    uint32_t restores = 0;
};

// Events other than a stop fit while fewer than kSize - 1 are unconsumed; the last slot is kept for the
// stop, so the end of a recording whose start got in always reaches the worker.
struct EventRing {
    static constexpr uint32_t kSize = 4096;
    static constexpr uint32_t kMask = kSize - 1;

    RecorderEvent slots[kSize];
    std::atomic<uint32_t> writeCount{0}; // stored only by the audio thread
    std::atomic<uint32_t> readCount{0};  // stored only by the worker
    std::atomic<bool> overflow{false};   // an event of the current recording was dropped; cleared at its start
};

} // namespace kestrilon
