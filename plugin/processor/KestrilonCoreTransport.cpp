// The loop transport and the recorder's events, the audio thread's side of the loop: the pattern
// pick-up, record start and stop, loop playback, the position and its wrap, and the event ring's
// producer end.
#include "KestrilonCore.h"

#include <algorithm>

namespace kestrilon {

const Pattern* KestrilonCore::announcePattern()
{
    for (;;) {
        Pattern* p = shared.currentPattern.load();
        shared.hazardPattern.exchange(p);
        if (shared.currentPattern.load() == p)
            return p;
    }
}

void KestrilonCore::pickUpPattern(Block& block)
{
    // A new pattern restarts the loop without release tails.
    block.pattern = announcePattern();
    const uint64_t publication = block.pattern != nullptr ? block.pattern->publication : 0;
    if (publication != audio.lastPattern) {
        audio.lastPattern = publication;
        audio.loopPosition = 0.0;
        audio.nextEvent = 0;
        audio.loopBank.cutAll();
    }
}

void KestrilonCore::transportTransitions(const Block& block, float tempo)
{
    if (block.recording && !audio.wasRecording) {
        audio.recordPart = block.part;
        audio.recordLength = static_cast<double>(param(kParamBars)) * 4.0;
        audio.recordTempo = static_cast<double>(tempo);
        audio.loopPosition = 0.0;
        audio.nextEvent = 0;
        audio.loopBank.cutAll();
        pushEvent(kEventStart, audio.recordPart, 0, 0, 0.0); // clears the ring's overflow flag
        audio.liveNote = -1;
        audio.liveBank.releaseAll();
    }
    if (!block.recording && audio.wasRecording) {
        releaseLiveNotes(true);
        pushEvent(kEventStop, audio.recordPart, 0, 0, audio.loopPosition);
    }
    if (!block.playing && audio.wasPlaying) {
        audio.loopBank.releaseAll();
        audio.loopPosition = 0.0;
        audio.nextEvent = 0;
    }
    audio.wasRecording = block.recording;
    audio.wasPlaying = block.playing;
}

void KestrilonCore::setLoopValues(Block& block, float tempo, double sampleRate)
{
    double loopLength = static_cast<double>(param(kParamBars)) * 4.0;
    if (block.recording)
        loopLength = audio.recordLength;
    else if (block.pattern != nullptr)
        loopLength = block.pattern->length;
    block.loopLength = loopLength;
    block.beatsPerSample = static_cast<double>(tempo) / (sampleRate * 60.0);
    block.stopTime = std::max(loopLength, 0.0);
}

void KestrilonCore::playLoopEvents(const Block& block)
{
    if (block.pattern == nullptr || !block.playing)
        return;
    const std::vector<PlaybackEvent>& events = block.pattern->events;
    while (audio.nextEvent < events.size() && events[audio.nextEvent].time <= audio.loopPosition) {
        const PlaybackEvent& ev = events[audio.nextEvent++];
        if (block.recording && ev.part == audio.recordPart && audio.recordPart != kPartDrums)
            continue; // the part being recorded is replaced, so it is silent in the loop
        if (ev.on)
            audio.loopBank.noteOn(ev.part, ev.note, ev.velocity, static_cast<int32_t>(param(kParamSound)),
                                  static_cast<int32_t>(param(kParamKit)));
        else if (ev.part != kPartDrums)
            audio.loopBank.releaseNote(ev.part, ev.note);
    }
}

void KestrilonCore::advanceLoop(Block& block)
{
    if (!block.playing)
        return;
    audio.loopPosition += block.beatsPerSample;
    if (!(audio.loopPosition >= block.loopLength))
        return;
    if (block.recording) {
        // The layer has had its pass: it ends here, and the loop neither plays nor moves for the rest
        // of the block.
        releaseLiveNotes(true);
        pushEvent(kEventStop, audio.recordPart, 0, 0, block.stopTime);
        switchOff(kParamRecord);
        audio.wasRecording = false;
        block.playing = false;
    }
    audio.loopPosition = 0.0;
    audio.nextEvent = 0;
    audio.loopBank.releaseAll();
    block.recording = false;
}

void KestrilonCore::endBlock(const Block& block)
{
    shared.parameterValues[kParamPosition].store(
        static_cast<float>(audio.loopPosition / std::max(block.loopLength, 1.0) * 100.0));
    shared.parameterValues[kParamRecording].store(block.recording ? 1.0f : 0.0f);
    shared.hazardPattern.exchange(nullptr); // nothing of the pattern is read after this
}

void KestrilonCore::pushEvent(int32_t type, int32_t part, int32_t note, int32_t velocity, double time)
{
    RecorderEvent event;
    event.type = type;
    event.part = part;
    event.note = note;
    event.velocity = velocity;
    event.time = time;
    event.tempo = audio.recordTempo;
    event.loopLength = audio.recordLength;
    event.pattern = audio.lastPattern;
    event.restores = shared.restores.load();
    pushRecorderEvent(event);
}

void KestrilonCore::pushRecorderEvent(const RecorderEvent& event)
{
    EventRing& ring = shared.eventRing;
    if (event.type == kEventStart)
        ring.overflow.exchange(false);
    const uint32_t read = ring.readCount.load(std::memory_order_acquire);
    const uint32_t write = ring.writeCount.load(std::memory_order_relaxed);
    const uint32_t room = event.type == kEventStop ? EventRing::kSize : EventRing::kSize - 1;
    if (write - read >= room) {
        // The worker is behind: drop the event and end the recording rather than wait.
        ring.overflow.exchange(true);
        switchOff(kParamRecord);
        return;
    }
    RecorderEvent& slot = ring.slots[write & EventRing::kMask];
    slot = event;
    if (slot.time < 0.0)
        slot.time = 0.0;
    if (slot.type == kEventStop && ring.overflow.load())
        slot.dropped = true;
    ring.writeCount.store(write + 1, std::memory_order_release);
}

} // namespace kestrilon
