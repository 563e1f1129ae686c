/*
 * Connects the plugin's audio thread to a background worker that turns live input into a looped,
 * layered pattern. On each block, run reads the input, lets the analyser detect pitches or hits,
 * plays them on the live synthesiser bank and, while recording, sends them as events through the
 * ring. The worker drains the ring under stateMutex, builds a working layer, and when the
 * recording stops it commits the layer as a new Pattern. publishPattern swaps that pattern in
 * atomically, and the audio thread announces the pointer it reads so that only patterns it is not
 * using get deleted. Editor commands (export, clear, undo) only set flags that the worker's next
 * pass acts on.
 */
#include "KestrilonCore.h"

#include "DspMath.h"
#include "ExportPath.h"
#include "NotesText.h"
#include "PatternExport.h"
#include "PatternState.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kestrilon {

namespace {

// One tick is 1/960 beat. It is the shortest note kept, and notes start at least one tick before
// the loop end.
constexpr double kTick = 1.0 / 960.0;

const char* const kInitialStatus =
    "Activa monitorizacion de entrada en la pista del microfono. Volumen de escucha moderado.";
const char* const kRingFullStatus = "Capacidad de grabacion superada; revisa la capa.";

inline int32_t pitchClass(int32_t note)
{
    // The second modulo keeps negative notes in range: -1 gives 11, not -1.
    return ((note % 12) + 12) % 12;
}

bool isScaleNote(int32_t note, int32_t key, int32_t scale)
{
    static const bool kMajor[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
    static const bool kMinor[12] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
    // The degree is taken relative to the tonic. With key 2, note 62 is degree 0. Scale 1 uses the
    // major table and any other value the minor table.
    const int32_t degree = pitchClass(note - key);
    return scale == 1 ? kMajor[degree] : kMinor[degree];
}

// Scale 0 leaves the note unsnapped. Otherwise the nearest scale note within six semitones is
// chosen. Offsets are tried from -6 upward and only a strictly shorter distance replaces the
// choice, so a tie goes down: with key 0 and scale 1, note 61 snaps to 60, not 62.
int32_t snapToScale(int32_t note, int32_t key, int32_t scale)
{
    if (scale == 0)
        return note;
    int32_t best = 99;
    int32_t snapped = note;
    for (int32_t l = -6; l <= 6; ++l) {
        const int32_t distance = l < 0 ? -l : l;
        if (isScaleNote(note + l, key, scale) && distance < best) {
            snapped = note + l;
            best = distance;
        }
    }
    return snapped;
}

inline bool finite(float x)
{
    return std::isfinite(x);
}

// printf's %g (six significant digits) or %f, independent of the process locale.
void appendNumber(std::string& out, double value, std::chars_format format, int precision)
{
    char buffer[64];
    // With chars_format::general and precision 6 this matches %g. With a 64-byte buffer, r.ptr
    // marks the end of the written text.
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    out.append(buffer, r.ptr);
}

// Removes every note whose channel maps to the given part, keeping the others in their order.
void removePart(std::vector<PatternNote>& notes, int32_t part)
{
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [part](const PatternNote& n) { return channelToPart(n.channel) == part; }),
                notes.end());
}

// Drum hits that start at or after `length`: a shorter drum layer leaves them out instead of piling
// them up at its loop end.
void removeDrumsFrom(std::vector<PatternNote>& notes, double length)
{
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [length](const PatternNote& n) {
                                   return channelToPart(n.channel) == kPartDrums && n.start >= length;
                               }),
                notes.end());
}

bool endsWith(const std::string& text, const char* suffix)
{
    // The length guard comes first, so a text shorter than the suffix is never compared at a
    // negative offset.
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Life and parameters

KestrilonCore::KestrilonCore(bool startWorkerThread, StateChangeFn stateChanged, void* stateChangedContext)
    : stateChanged(stateChanged),
      stateChangedContext(stateChangedContext),
      statusMessage(kInitialStatus)
{
    // Every parameter, including the output ones, starts at its spec default.
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameterValues[i].store(kParameterSpecs[i].def);
    // The worker thread is optional. Without it, nothing drains the ring or carries out commands.
    if (startWorkerThread)
        workerThread = std::thread(&KestrilonCore::workerLoop, this);
}

KestrilonCore::~KestrilonCore()
{
    // The stop flag is set before the join. The worker checks it after each pass and sleep, so the
    // join waits at most one pass plus 10 ms.
    stopWorker.exchange(true);
    if (workerThread.joinable())
        workerThread.join();
    // No block runs any more, so nothing is announced.
    delete currentPattern.load();
    // After the join no other thread touches these pointers, so the hazard slot is ignored and
    // everything is freed.
    for (Pattern* p : retiredPatterns)
        delete p;
}

float KestrilonCore::getParameterValue(uint32_t index) const
{
    // Out-of-range indices read as 0 instead of indexing past the array.
    return index < kParameterCount ? parameterValues[index].load() : 0.0f;
}

void KestrilonCore::switchOff(uint32_t index)
{
    // The host is told only when the value actually went from on to off, so repeated calls report
    // nothing new.
    if (parameterValues[index].exchange(0.0f) != 0.0f)
        markChanged(index);
}

void KestrilonCore::setParameterValue(uint32_t index, float value)
{
    // Only input parameters can be set from outside; the output ones are written by run alone. NaN
    // and infinities are dropped before constraining.
    if (index >= kInputParameterCount || !std::isfinite(value))
        return;
    value = constrainParameter(index, value);
    // Changing the part, tempo or bars ends a recording under way, because the recording's part,
    // length and tempo were fixed at its start.
    if (index == kParamPart || index == kParamTempo || index == kParamBars)
        switchOff(kParamRecord);
    // Play is switched off when recording starts because recording alone already makes the loop
    // play (see the playing test in run).
    if (index == kParamRecord && value > 0.5f)
        switchOff(kParamPlay);
    parameterValues[index].exchange(value);
}

void KestrilonCore::ioChanged(uint16_t numInputs, uint16_t)
{
    // There are two ports each way: more channels than that cannot be mixed or written.
    inputChannels = std::min<uint32_t>(numInputs, 2);
}

size_t KestrilonCore::retiredPatternCount() const
{
    // The retired list is only changed under stateMutex, so the count is read under it too.
    std::lock_guard<std::mutex> lock(stateMutex);
    return retiredPatterns.size();
}

// ---------------------------------------------------------------------------------------------------------------------
// Audio thread

void KestrilonCore::activate(double sampleRate)
{
    // Resets all per-stream state. Nothing from before a sample-rate change keeps sounding, and
    // the next block finds wasRecording false, so a recording that was on restarts from position
    // 0.
    analyser.reset(sampleRate);
    liveBank.sampleRate = sampleRate;
    liveBank.cutAll();
    loopBank.sampleRate = sampleRate;
    loopBank.cutAll();
    liveNote = -1;
    loopPosition = 0.0;
    nextEvent = 0;
    wasRecording = false;
    wasPlaying = false;
}

const Pattern* KestrilonCore::announcePattern()
{
    // Hazard-pointer handshake: the pointer is announced, then currentPattern is read again. If a
    // publish happened in between, the loop retries, so the pointer returned is one that
    // publishPattern has seen announced.
    for (;;) {
        Pattern* p = currentPattern.load();
        hazardPattern.exchange(p);
        if (currentPattern.load() == p)
            return p;
    }
}

void KestrilonCore::pushEvent(int32_t type, int32_t part, int32_t note, int32_t velocity, double time)
{
    RecorderEvent event;
    event.type = type;
    event.part = part;
    event.note = note;
    event.velocity = velocity;
    event.time = time;
    // Every event carries the recording's tempo and length, as fixed at its start.
    event.tempo = recordTempo;
    event.loopLength = recordLength;
    pushRecorderEvent(event);
}

void KestrilonCore::pushRecorderEvent(const RecorderEvent& event)
{
    // A start clears the overflow flag first, so a loss in an earlier recording is not blamed on
    // this one.
    if (event.type == kEventStart)
        eventRing.overflow.exchange(false);
    const uint32_t read = eventRing.readCount.load(std::memory_order_acquire);
    const uint32_t write = eventRing.writeCount.load(std::memory_order_relaxed);
    // The counters are free-running unsigned values, so write - read is the number of unconsumed
    // events even after wrapping. Ordinary events may fill 4095 slots, and a stop may also take
    // the 4096th.
    const uint32_t room = event.type == kEventStop ? EventRing::kSize : EventRing::kSize - 1;
    if (write - read >= room) {
        // The worker is behind: drop the event and end the recording rather than wait.
        eventRing.overflow.exchange(true);
        // Switching record off makes the next block send a stop, which can still get in through
        // the reserved slot.
        switchOff(kParamRecord);
        return;
    }
    RecorderEvent& slot = eventRing.slots[write & EventRing::kMask];
    slot = event;
    // Note-ons are stamped 32 ms early (see triggerLiveNote), which can put them before the loop
    // start, so times are clamped to 0.
    if (slot.time < 0.0)
        slot.time = 0.0;
    if (slot.type == kEventStop && eventRing.overflow.load())
        slot.dropped = true;
    // The release store publishes the slot's contents. The worker's acquire load of writeCount
    // sees them complete.
    eventRing.writeCount.store(write + 1, std::memory_order_release);
}

void KestrilonCore::releaseLiveNotes(bool sendNoteOffs)
{
    // liveNote below 0 means no live note is held, so no note-off is sent twice.
    if (liveNote < 0)
        return;
    for (int32_t i = 0; i < liveNoteCount; ++i) {
        // Drum voices are not released; they end by themselves.
        if (livePart != kPartDrums)
            liveBank.releaseNote(livePart, liveNotes[i]);
        if (sendNoteOffs)
            pushEvent(kEventNoteOff, livePart, liveNotes[i], 0, loopPosition);
    }
    liveNote = -1;
    liveNoteCount = 0;
}

void KestrilonCore::triggerLiveNote(int32_t note, int32_t part, float level, bool recording)
{
    // The previous live note or chord ends first, so only one live note or chord sounds at a time.
    releaseLiveNotes(recording);
    liveNote = note;
    livePart = part;
    // Level 0.1 gives velocity 70. Quiet input is lifted to 40 and loud input capped at 120.
    const int32_t velocity = std::clamp(static_cast<int32_t>(level * 700.0f), 40, 120);
    liveNoteCount = 0;

    int32_t notes[3] = {note, 0, 0};
    int32_t count = 1;
    if (part == kPartChords) {
        const int32_t scale = static_cast<int32_t>(param(kParamScale));
        // With no scale, the chord is a major triad: 48 gives 48, 52, 55.
        if (scale == 0) {
            notes[1] = note + 4;
            notes[2] = note + 7;
            count = 3;
        } else {
            const int32_t key = static_cast<int32_t>(param(kParamKey));
            int32_t number = 0;
            // Walks up through scale notes, numbering them from 0, and takes the 2nd and 4th as
            // the third and fifth. With key 0, scale 1 and note 48, the scale notes 48, 50, 52, 53
            // and 55 are numbered 0 to 4, giving 48, 52, 55. The 23-semitone bound and count < 3
            // stop the search.
            for (int32_t m = note; m <= note + 23 && count < 3; ++m) {
                if (!isScaleNote(m, key, scale))
                    continue;
                if (number == 2 || number == 4)
                    notes[count++] = m;
                ++number;
            }
        }
    }

    const int32_t sound = static_cast<int32_t>(param(kParamSound));
    const int32_t kit = static_cast<int32_t>(param(kParamKit));
    for (int32_t i = 0; i < count; ++i) {
        // At most three notes are stored, matching the three a chord can hold.
        if (liveNoteCount <= 2)
            liveNotes[liveNoteCount++] = notes[i];
        liveBank.noteOn(part, notes[i], velocity, sound, kit);
        if (recording)
            pushEvent(kEventNoteOn, part, notes[i], velocity, loopPosition - 0.032 * recordTempo / 60.0);
    }
    parameterValues[kParamDetected].store(static_cast<float>(note));
}

void KestrilonCore::handleAnalysis(const AnalysisResult& result, bool enabled, bool recording, int32_t part)
{
    parameterValues[kParamConfidence].store(result.clarity * 100.0f);
    const bool live = param(kParamLive) > 0.5f;

    if (part == kPartDrums) {
        if (!(enabled && live && result.onset))
            return;
        int32_t index = static_cast<int32_t>(param(kParamDrum));
        if (index == kDrumAutomatic) {
            // The automatic choice goes by band ratios: more than 0.45 high is a closed hat,
            // otherwise more than 0.45 low is a kick, otherwise a snare.
            if (static_cast<double>(result.highRatio) > 0.45)
                index = kDrumClosedHat;
            else if (static_cast<double>(result.lowRatio) > 0.45)
                index = kDrumKick;
            else
                index = kDrumSnare;
        }
        // Clamping keeps row 0 and out-of-range values from reaching the table, so a real drum
        // note is always played.
        index = std::clamp(index, 1, kDrumChoiceCount - 1);
        const int32_t note = kDrumTable[index].note;
        const float sensitivity = param(kParamSensitivity);
        // With sensitivity 50 and level 0.1, (500 + 500) * 0.1 gives velocity 100. The result is
        // clamped to 35 to 120.
        const int32_t velocity =
            std::clamp(static_cast<int32_t>((sensitivity * 10.0f + 500.0f) * result.level), 35, 120);
        liveBank.noteOn(kPartDrums, note, velocity, static_cast<int32_t>(param(kParamSound)),
                        static_cast<int32_t>(param(kParamKit)));
        parameterValues[kParamDetected].store(static_cast<float>(note));
        if (recording)
            pushEvent(kEventHit, kPartDrums, note, velocity, loopPosition);
        return;
    }

    int32_t n = -1;
    if (result.frequency > 0.0f && static_cast<double>(result.clarity) > 0.82)
        n = static_cast<int32_t>(std::round(std::log2(result.frequency / 440.0f) * 12.0f + 69.0f));

    if (n < 0) {
        // A live note survives three unpitched results in a row. The fourth, and every one after
        // it until a pitch returns, releases it and clears the candidate.
        if (noPitchCount++ >= 3) {
            releaseLiveNotes(recording);
            parameterValues[kParamDetected].store(-1.0f);
            candidateNote = -1;
            candidateCount = 0;
        }
        return;
    }

    const int32_t snapped = snapToScale(n, static_cast<int32_t>(param(kParamKey)),
                                        static_cast<int32_t>(param(kParamScale)));
    // Chords are folded into the octave from 48 and bass into the octave from 24. For snapped note
    // 69, pitch class 9 maps to 57 or 33; other parts keep 69.
    int32_t mapped = snapped;
    if (part == kPartChords)
        mapped = 48 + pitchClass(snapped);
    else if (part == kPartBass)
        mapped = 24 + pitchClass(snapped);
    noPitchCount = 0;

    // Debounce: a note triggers only on the third pitched result in a row that maps to the same
    // note. The first sets the count to 1, the second returns with count 2, the third passes.
    if (mapped != candidateNote) {
        candidateNote = mapped;
        candidateCount = 1;
        return;
    }
    if (candidateCount++ < 2)
        return;
    // A note that is already sounding is not retriggered.
    if (mapped == liveNote && part == livePart)
        return;
    if (enabled && live)
        triggerLiveNote(mapped, part, result.level, recording);
}

void KestrilonCore::run(const float* const* inputs, float* const* outputs, uint32_t frames, double sampleRate,
                        ParameterChangeFn report, void* context)
{
    // Changes the processor made itself, reported before anything else.
    const uint32_t changed = changedParameters.exchange(0);
    // Bits set by markChanged are taken and cleared in one exchange, so each change is reported to
    // the host once.
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        if ((changed & (1u << i)) != 0 && report != nullptr)
            report(context, i, parameterValues[i].load());

    // Pattern pick-up: a new pattern restarts the loop without release tails.
    const Pattern* pattern = announcePattern();
    // Patterns are compared by publication number, not pointer, so a new pattern is noticed even
    // if its address repeats. No pattern counts as publication 0.
    const uint64_t publication = pattern != nullptr ? pattern->publication : 0;
    if (publication != lastPattern) {
        lastPattern = publication;
        loopPosition = 0.0;
        nextEvent = 0;
        loopBank.cutAll();
    }

    const float record = param(kParamRecord);
    const bool enabled = param(kParamBypass) < 0.5f;
    bool recording = enabled && record > 0.5f;
    // Recording implies playing: the recorded layer runs against the loop.
    bool playing = enabled && (record > 0.5f || param(kParamPlay) > 0.5f);
    const int32_t part = static_cast<int32_t>(param(kParamPart));
    const float tempo = param(kParamTempo);

    // Transport transitions.
    if (recording && !wasRecording) {
        // A recording's part, length in beats (four per bar) and tempo are fixed at its start. The
        // events carry them, and setParameterValue ends the recording if any of them changes.
        recordPart = part;
        recordLength = static_cast<double>(param(kParamBars)) * 4.0;
        recordTempo = static_cast<double>(tempo);
        loopPosition = 0.0;
        nextEvent = 0;
        loopBank.cutAll();
        pushEvent(kEventStart, recordPart, 0, 0, 0.0); // clears the ring's overflow flag
        liveNote = -1;
        liveBank.releaseAll();
    }
    if (!recording && wasRecording) {
        releaseLiveNotes(true);
        // The stop is stamped at the current position. The worker clips held notes to that time.
        pushEvent(kEventStop, recordPart, 0, 0, loopPosition);
    }
    if (!playing && wasPlaying) {
        loopBank.releaseAll();
        loopPosition = 0.0;
        nextEvent = 0;
    }
    wasRecording = recording;
    wasPlaying = playing;

    // Block values.
    float gains[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const float db = param(kParamMelodyGain + i);
        // Levels at or below -59.9 dB mute completely instead of leaving a faint signal.
        gains[i] = static_cast<double>(db) <= -59.9 ? 0.0f : dbToGain(db);
    }
    const float inputGain = dbToGain(param(kParamInput));
    const float outputGain = dbToGain(param(kParamOutput));
    const float monitorGain = param(kParamMonitor) * 0.01f;
    // While recording, the length fixed at the start rules. Otherwise the published pattern's own
    // length overrides the bars parameter.
    double loopLength = static_cast<double>(param(kParamBars)) * 4.0;
    if (recording)
        loopLength = recordLength;
    else if (pattern != nullptr)
        loopLength = pattern->length;
    // At 120 BPM and 48000 Hz this is 120 / 2880000, about 4.17e-5 beats per sample.
    const double beatsPerSample = static_cast<double>(tempo) / (sampleRate * 60.0);
    const double stopTime = std::max(loopLength, 0.0);

    const uint32_t channels = inputChannels;
    const float channelShare = static_cast<float>(channels);
    float peak = 0.0f;
    AnalysisResult result;

    for (uint32_t k = 0; k < frames; ++k) {
        // Every input of the frame is read before any output is written (hosts may process in place).
        float in[2] = {0.0f, 0.0f};
        float mono = 0.0f;
        // Channels are averaged into mono. A non-finite sample adds nothing but still counts in
        // the divisor.
        for (uint32_t c = 0; c < channels; ++c) {
            in[c] = inputs[c][k];
            if (finite(in[c]))
                mono += in[c] / channelShare;
        }
        // The gained input is limited to ±4 before analysis.
        const float x = std::clamp(mono * inputGain, -4.0f, 4.0f);

        if (analyser.processSample(x, param(kParamGate), result))
            handleAnalysis(result, enabled, recording, part);

        if (!enabled || param(kParamLive) < 0.5f || (part == kPartDrums && liveNote >= 0))
            releaseLiveNotes(recording);

        if (pattern != nullptr && playing) {
            const std::vector<PlaybackEvent>& events = pattern->events;
            // All events due by the current position fire. nextEvent only moves forward until the
            // loop wraps or a new pattern resets it to 0, which relies on the events being sorted
            // by time.
            while (nextEvent < events.size() && events[nextEvent].time <= loopPosition) {
                const PlaybackEvent& ev = events[nextEvent++];
                if (recording && ev.part == recordPart && recordPart != kPartDrums)
                    continue; // the part being recorded is replaced, so it is silent in the loop
                if (ev.on)
                    loopBank.noteOn(ev.part, ev.note, ev.velocity, static_cast<int32_t>(param(kParamSound)),
                                    static_cast<int32_t>(param(kParamKit)));
                else if (ev.part != kPartDrums)
                    loopBank.releaseNote(ev.part, ev.note);
            }
        }

        // Both banks are read every frame, even while silent, so their voices keep advancing.
        const float live = liveBank.renderSample(gains);
        const float loop = loopBank.renderSample(gains);
        // tanh soft-clips the synth mix so its output never reaches ±0.98.
        const float synth = enabled ? std::tanh((live + loop) * outputGain / 0.98f) * 0.98f : 0.0f;
        const bool bypass = param(kParamBypass) > 0.5f;
        for (uint32_t c = 0; c < channels; ++c) {
            // Bypass passes the input through unchanged; monitoring mixes the gained input with
            // the synth and replaces non-finite input with silence.
            if (bypass)
                outputs[c][k] = in[c];
            else
                outputs[c][k] = (finite(in[c]) ? in[c] * monitorGain : 0.0f) + synth;
        }

        if (playing) {
            loopPosition += beatsPerSample;
            // At the loop end, a recording stops itself: its notes are closed, a stop is stamped
            // at the loop length and record is switched off. The loop then restarts from 0, or
            // stops, since playing becomes false.
            if (loopPosition >= loopLength) {
                if (recording) {
                    releaseLiveNotes(true);
                    pushEvent(kEventStop, recordPart, 0, 0, stopTime);
                    switchOff(kParamRecord);
                    wasRecording = false;
                    playing = false;
                }
                loopPosition = 0.0;
                nextEvent = 0;
                loopBank.releaseAll();
                recording = false;
            }
        }

        // The peak is measured on the gained and clamped input, the signal the analyser sees.
        peak = std::max(peak, std::fabs(x));
    }

    // The floor of 3.16e-5 puts silence at about -90 dB instead of minus infinity.
    parameterValues[kParamInputPeak].store(20.0f * std::log10(std::max(peak, 3.16e-5f)));
    parameterValues[kParamPosition].store(
        static_cast<float>(loopPosition / std::max(loopLength, 1.0) * 100.0));
    parameterValues[kParamRecording].store(recording ? 1.0f : 0.0f);
    // Clearing the hazard at the end of each block lets the worker delete the pattern once it has
    // been replaced.
    hazardPattern.exchange(nullptr);
}

// ---------------------------------------------------------------------------------------------------------------------
// Publication and states

void KestrilonCore::publishPattern(Pattern* pattern)
{
    // Room first, so that retiring the old pattern cannot fail after the swap.
    retiredPatterns.reserve(retiredPatterns.size() + 1);
    // Publication numbers start at 1, so 0 can stand for no pattern in run.
    pattern->publication = ++publications;
    Pattern* old = currentPattern.exchange(pattern);
    if (old != nullptr)
        retiredPatterns.push_back(old);
    // Any retired pattern the audio thread has not announced can go. Only the one equal to
    // hazardPattern is kept for a later call.
    for (size_t i = 0; i < retiredPatterns.size();) {
        if (retiredPatterns[i] == hazardPattern.load()) {
            ++i;
            continue;
        }
        delete retiredPatterns[i];
        retiredPatterns.erase(retiredPatterns.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::string KestrilonCore::infoText() const
{
    std::string text;
    // The order here is the order a reader of the "info" text finds them in: recording, position,
    // detected note, confidence, input peak.
    for (uint32_t index : {kParamRecording, kParamPosition, kParamDetected, kParamConfidence, kParamInputPeak}) {
        appendNumber(text, static_cast<double>(param(index)), std::chars_format::general, 6);
        text += ' ';
    }
    text += statusMessage;
    return text;
}

std::string KestrilonCore::getState(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // "info" is answered even before any pattern exists; the other keys then give an empty string.
    if (key == "info")
        return infoText();
    const Pattern* pattern = currentPattern.load();
    if (pattern == nullptr)
        return std::string();
    if (key == "pattern")
        return writePatternState(*pattern);
    if (key == "notes")
        return writeNotesText(*pattern);
    return std::string();
}

void KestrilonCore::setState(const std::string& key, const std::string& value)
{
    if (applyState(key, value))
        notifyStateChange();
}

bool KestrilonCore::applyState(const std::string& key, const std::string& value)
{
    // An empty value never triggers a command.
    if (value.empty())
        return false;
    std::lock_guard<std::mutex> lock(stateMutex);
    if (key == "export_midi" || key == "export_wav") {
        // Commands only record a request here. The worker carries it out on its next pass, under
        // the same lock.
        pendingExportKind = key == "export_midi" ? kExportMidi : kExportWav;
        pendingExportPath = value;
        exportRequested = true;
    } else if (key == "clear") {
        switchOff(kParamPlay);
        switchOff(kParamRecord);
        // The part to clear is taken when the command arrives, not when the worker gets to it.
        clearPart = static_cast<int32_t>(param(kParamPart));
        clearRequested = true;
    } else if (key == "undo") {
        switchOff(kParamPlay);
        switchOff(kParamRecord);
        undoRequested = true;
    } else if (key == "pattern") {
        try {
            loadPatternState(value);
            // Only a loaded pattern reports a change. A load that fails leaves the current pattern
            // and shows the error as the status.
            return true;
        } catch (const std::exception& e) {
            statusMessage = e.what();
        }
    }
    return false;
}

void KestrilonCore::notifyStateChange() const
{
    if (stateChanged != nullptr)
        stateChanged(stateChangedContext);
}

void KestrilonCore::loadPatternState(const std::string& value)
{
    // Parsing comes first. If it throws, bars and the current pattern stay unchanged.
    std::unique_ptr<Pattern> pattern(new Pattern(readPatternState(value)));

    retiredPatterns.reserve(retiredPatterns.size() + 1); // nothing may fail once bars has changed
    // The pattern length is in beats and bars hold four: a 16-beat pattern sets bars to 4.
    const float bars = static_cast<float>(pattern->length * 0.25);
    if (parameterValues[kParamBars].exchange(bars) != bars)
        markChanged(kParamBars);
    publishPattern(pattern.release());
}

void KestrilonCore::restoreState(const std::string& key, const std::string& value)
{
    // The command states are the editor's alone: a project only ever restores the loop, and what it
    // restores is what the host already has, so the host is not told of it.
    if (key == "pattern")
        applyState(key, value);
}

void KestrilonCore::restoreParameterValue(uint32_t index, float value)
{
    if (index != kParamRecord) {
        // Apart from record, restoring a parameter is the same as setting it.
        setParameterValue(index, value);
        return;
    }
    // A project never starts a recording, not even for a moment while the rest of it loads. The host
    // believes the value it restored, so it is told when that was not off.
    const bool asked = std::isfinite(value) && constrainParameter(index, value) != 0.0f;
    if (parameterValues[kParamRecord].exchange(0.0f) != 0.0f || asked)
        markChanged(kParamRecord);
}

void KestrilonCore::finishRestore()
{
    switchOff(kParamRecord);
}

void KestrilonCore::takeUndoSnapshot()
{
    UndoSnapshot snapshot;
    if (const Pattern* current = currentPattern.load()) {
        // Only the draft part is copied, with the length kept alongside. With no pattern, the
        // snapshot is empty and its length comes from bars.
        static_cast<PatternDraft&>(snapshot) = *current;
        snapshot.length = current->length;
    } else {
        snapshot.length = static_cast<double>(param(kParamBars)) * 4.0;
    }
    undoSnapshot = std::move(snapshot);
    undoValid = true;
}

// ---------------------------------------------------------------------------------------------------------------------
// Worker

void KestrilonCore::workerLoop()
{
    // The stop flag is checked before the first pass, and then after each pass and 10 ms sleep.
    if (stopWorker.load())
        return;
    for (;;) {
        workerPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stopWorker.load())
            return;
    }
}

void KestrilonCore::workerPass()
{
    // Whether this pass published a pattern: counted within each hold of the lock, so that a pattern
    // the editor sets between two holds is not taken for the worker's.
    bool published = false;
    // Only events written before this pass started are taken; later ones wait for the next pass.
    const uint32_t first = eventRing.readCount.load(std::memory_order_relaxed);
    const uint32_t bound = eventRing.writeCount.load(std::memory_order_acquire);
    for (uint32_t count = first; count != bound; ++count) {
        // Each event is copied out of its slot before the lock is taken. The slot is not handed
        // back until readCount is stored.
        const RecorderEvent event = eventRing.slots[count & EventRing::kMask];
        // The lock is taken per event, so getState and applyState can run between events.
        std::lock_guard<std::mutex> lock(stateMutex);
        const uint64_t before = publications;
        try {
            // An error from one event becomes the status and does not stop the others.
            handleEvent(event);
        } catch (const std::exception& e) {
            statusMessage = e.what();
        }
        published = published || publications != before;
    }
    // Storing readCount once at the end frees every slot consumed in this pass.
    eventRing.readCount.store(bound, std::memory_order_release);

    {
        std::lock_guard<std::mutex> lock(stateMutex);
        const uint64_t before = publications;
        try {
            if (undoRequested)
                carryOutUndo();
            if (clearRequested)
                carryOutClear();
            if (exportRequested)
                carryOutExport();
        } catch (const std::exception& e) {
            statusMessage = e.what();
        }
        published = published || publications != before;
    }

    // With the lock released: the host may ask for the state at once.
    if (published)
        notifyStateChange();
}

void KestrilonCore::handleEvent(const RecorderEvent& event)
{
    switch (event.type) {
    case kEventStart: {
        WorkingLayer layer;
        // A new layer starts from a copy of the current pattern's notes.
        if (const Pattern* current = currentPattern.load())
            static_cast<PatternDraft&>(layer) = *current;
        layer.tempo = event.tempo;
        layer.length = savedLength(event.loopLength);
        layer.part = event.part;
        // Melodic parts replace their notes, while drums keep earlier hits and add to them. Drum
        // hits at or past the new length are dropped.
        if (layer.part != kPartDrums)
            removePart(layer.notes, layer.part);
        else // a drum layer adds to the earlier hits within its length
            removeDrumsFrom(layer.notes, layer.length);
        workingLayer = std::move(layer);
        // Notes still held from an earlier layer are forgotten, not closed into this one.
        for (HeldNote& held : heldNotes)
            held = HeldNote();
        layerUnderWay = true;
        statusMessage = "Grabando: bateria suma golpes; las otras partes reemplazan su capa.";
        break;
    }
    case kEventNoteOn:
        if (event.note < 0 || event.note > 127)
            break;
        // A repeated note-on first closes the same note still held, so the two notes do not
        // overlap.
        closeHeldNote(event.note, event.time);
        // Starts are clamped to one tick before the loop end, so every note starts inside the
        // loop.
        heldNotes[event.note] = {true, std::min(event.time, workingLayer.length - kTick), event.velocity};
        break;
    case kEventNoteOff:
        closeHeldNote(event.note, event.time);
        break;
    case kEventHit:
        if (workingLayer.notes.size() < kMaxPatternNotes) {
            PatternNote note;
            note.start = std::min(event.time, workingLayer.length - kTick);
            // A hit lasts 0.2 beat, or less when that would run past the loop end.
            note.duration = std::min(workingLayer.length - note.start, 0.2);
            note.note = event.note;
            note.velocity = event.velocity;
            // Channel 9 is the drums' channel.
            note.channel = 9;
            workingLayer.notes.push_back(note);
        }
        break;
    case kEventStop:
        // layerUnderWay is cleared before committing, so a second stop does nothing.
        if (layerUnderWay) {
            layerUnderWay = false;
            commitLayer(event.time, event.dropped);
        } else if (event.dropped) {
            // The start of this recording was lost to a full ring: there is no layer to commit.
            statusMessage = kRingFullStatus;
        }
        break;
    default:
        break;
    }
}

void KestrilonCore::closeHeldNote(int32_t note, double time)
{
    if (note < 0 || note > 127 || !heldNotes[note].active)
        return;
    HeldNote& held = heldNotes[note];
    // A note that starts at or past the loop end, or arrives when the layer already holds
    // kMaxPatternNotes, is dropped, but its held flag is still cleared.
    if (held.start < workingLayer.length && workingLayer.notes.size() < kMaxPatternNotes) {
        PatternNote n;
        n.start = held.start;
        // The end is clipped to the loop, and the duration is at least one tick.
        n.duration = std::max(std::min(time, workingLayer.length) - held.start, kTick);
        n.note = note;
        n.velocity = held.velocity;
        n.channel = partToChannel(workingLayer.part);
        workingLayer.notes.push_back(n);
    }
    held.active = false;
}

void KestrilonCore::commitLayer(double stopTime, bool eventsDropped)
{
    // Every note still held is closed at the stop time, clipped to the loop end.
    const double end = std::min(stopTime, workingLayer.length);
    for (int32_t note = 0; note < 128; ++note)
        closeHeldNote(note, end);

    const double strength = static_cast<double>(param(kParamQuantize) * 0.01f);
    for (PatternNote& n : workingLayer.notes) {
        if (channelToPart(n.channel) != workingLayer.part)
            continue;
        // Quantize pulls each note toward the nearest sixteenth (0.25 beat) by the given
        // percentage. Start 1.1 at 50% becomes 1.05. Only the recorded part is moved.
        const double grid = std::round(n.start * 4.0) * 0.25;
        n.start += strength * (grid - n.start);
        n.start = std::min(n.start, workingLayer.length - kTick);
        n.start = std::max(n.start, 0.0);
    }
    // As a saved project holds them: a reload then clips a note that runs past the loop end exactly
    // as this build does, and the project saves back the same.
    roundToNotesText(workingLayer);

    PatternDraft copy = workingLayer; // the layer keeps its notes
    std::unique_ptr<Pattern> pattern(new Pattern(buildPattern(std::move(copy), workingLayer.length)));
    // The snapshot is taken before publishing, so it holds the pattern as it was before this
    // layer.
    takeUndoSnapshot();
    publishPattern(pattern.release());
    statusMessage = eventsDropped ? kRingFullStatus : "Capa guardada. Elige otra parte para continuar.";
}

void KestrilonCore::carryOutUndo()
{
    // The flag is cleared first, so an undo that throws is not retried on every pass.
    undoRequested = false;
    if (!undoValid)
        return;
    UndoSnapshot previous = undoSnapshot;
    // Snapshot and pattern swap places, so a second undo restores the change the first one undid.
    takeUndoSnapshot();
    const double length = previous.length;
    std::unique_ptr<Pattern> pattern(new Pattern(buildPattern(std::move(previous), length)));
    publishPattern(pattern.release());
    statusMessage = "Ultimo cambio deshecho.";
}

void KestrilonCore::carryOutClear()
{
    clearRequested = false;
    const Pattern* current = currentPattern.load();
    if (current == nullptr)
        return;
    PatternDraft copy = *current;
    removePart(copy.notes, clearPart);
    // Clearing keeps the pattern's length. Only the chosen part's notes go, and the undo snapshot
    // holds them.
    std::unique_ptr<Pattern> pattern(new Pattern(buildPattern(std::move(copy), current->length)));
    takeUndoSnapshot();
    publishPattern(pattern.release());
    statusMessage = "Capa borrada. Puedes deshacer.";
}

void KestrilonCore::carryOutExport()
{
    exportRequested = false;
    const Pattern* current = currentPattern.load();
    if (current == nullptr || current->notes.empty())
        throw std::runtime_error("Graba al menos una capa antes de exportar.");
    // A loaded project may carry any command value: write nothing but the kind of file asked for.
    const bool midi = pendingExportKind == kExportMidi;
    // The path's ending must match the kind asked for, ".mid" or ".wav". Otherwise nothing is
    // written.
    if (!endsWith(pendingExportPath, midi ? ".mid" : ".wav"))
        throw std::runtime_error("Destino de exportacion no valido.");

    ExportParameters parameters;
    // The export takes the parameter values current when the worker runs it, not those at the
    // moment of the request.
    parameters.tempo = param(kParamTempo);
    parameters.sound = param(kParamSound);
    parameters.kit = param(kParamKit);
    parameters.output = param(kParamOutput);
    for (uint32_t i = 0; i < 4; ++i)
        parameters.levels[i] = param(kParamMelodyGain + i);
    exportPattern(pendingExportKind, pendingExportPath, *current, parameters);
    statusMessage = "Exportacion completada. Importa el archivo en el DAW.";
}

} // namespace kestrilon
