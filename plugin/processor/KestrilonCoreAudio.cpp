// The audio callback and the live voice: the block's flags and gains, the input mix, the analysis, the
// voice playing the selected part live, the render and the outputs. The loop's own steps are in
// KestrilonCoreTransport.cpp.
#include "KestrilonCore.h"

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace kestrilon {

namespace {

inline int32_t pitchClass(int32_t note)
{
    // Folds any note, negative ones included, to 0..11: -1 gives (-1 + 12) % 12 = 11.
    return ((note % 12) + 12) % 12;
}

bool isScaleNote(int32_t note, int32_t key, int32_t scale)
{
    static const bool kMajor[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
    static const bool kMinor[12] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
    // The degree is counted from the key, so with key 2 the note 62 is degree 0; scale 1 reads the
    // major table and any other scale reads the minor one.
    const int32_t degree = pitchClass(note - key);
    return scale == 1 ? kMajor[degree] : kMinor[degree];
}

// Scale 0 leaves the note alone; otherwise it returns the nearest scale note within six semitones
// either way.
int32_t snapToScale(int32_t note, int32_t key, int32_t scale)
{
    if (scale == 0)
        return note;
    int32_t best = 99;
    int32_t snapped = note;
    // Offsets run from -6 upward and only a strictly smaller distance replaces the best, so a tie
    // goes to the lower note: key 0 major, 61 has 60 and 62 at distance 1 and snaps to 60.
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

} // namespace

// Sets both banks to the new rate and cuts every voice; with liveNote at -1 a later
// releaseLiveNotes does nothing, so no note-off is sent for a voice already cut.
void KestrilonCore::activate(double sampleRate)
{
    audio.analyser.reset(sampleRate);
    audio.liveBank.sampleRate = sampleRate;
    audio.liveBank.cutAll();
    audio.loopBank.sampleRate = sampleRate;
    audio.loopBank.cutAll();
    audio.liveNote = -1;
    audio.loopPosition = 0.0;
    audio.nextEvent = 0;
    audio.wasRecording = false;
    audio.wasPlaying = false;
}

void KestrilonCore::run(const float* const* inputs, float* const* outputs, uint32_t frames, double sampleRate,
                        ParameterChangeFn report, void* context)
{
    // A host that gives no usable sample rate gets silence: every time step would be infinite or NaN.
    if (!(sampleRate > 0.0 && std::isfinite(sampleRate))) {
        // Only audio.inputChannels outputs are written, the count ioChanged caps at 2.
        for (uint32_t c = 0; c < audio.inputChannels; ++c)
            for (uint32_t k = 0; k < frames; ++k)
                outputs[c][k] = 0.0f;
        return;
    }

    // Changes the processor made itself, reported before anything else.
    const uint32_t changed = shared.changedParameters.exchange(0);
    // The exchange clears every bit, but only input parameters are reported; with no report
    // callback the changes are dropped.
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        if ((changed & (1u << i)) != 0 && report != nullptr)
            report(context, i, shared.parameterValues[i].load());

    Block block;
    pickUpPattern(block);

    const float record = param(kParamRecord);
    block.enabled = param(kParamBypass) < 0.5f;
    block.recording = block.enabled && record > 0.5f;
    block.playing = block.enabled && (record > 0.5f || param(kParamPlay) > 0.5f);
    block.part = static_cast<int32_t>(param(kParamPart));
    const float tempo = param(kParamTempo);

    transportTransitions(block, tempo);

    // Block values.
    float gains[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const float db = param(kParamMelodyGain + i);
        // At -59.9 dB or below a part is muted outright rather than merely made quiet.
        gains[i] = static_cast<double>(db) <= -59.9 ? 0.0f : dbToGain(db);
    }
    const float inputGain = dbToGain(param(kParamInput));
    const float outputGain = dbToGain(param(kParamOutput));
    // The monitor parameter is a percentage: 50 lets half of the dry input through.
    const float monitorGain = param(kParamMonitor) * 0.01f;
    setLoopValues(block, tempo, sampleRate);

    const uint32_t channels = audio.inputChannels;
    const float channelShare = static_cast<float>(channels);
    float peak = 0.0f;
    AnalysisResult result;

    for (uint32_t k = 0; k < frames; ++k) {
        // Every input of the frame is read before any output is written (hosts may process in place).
        float in[2] = {0.0f, 0.0f};
        float mono = 0.0f;
        // A non-finite sample is left out of the sum but still counts in the divisor: stereo with
        // one NaN channel gives half the other channel.
        for (uint32_t c = 0; c < channels; ++c) {
            in[c] = inputs[c][k];
            if (finite(in[c]))
                mono += in[c] / channelShare;
        }
        // The mixed input is clamped to ±4 after the input gain, so the analyser and the peak
        // meter never see larger values.
        const float x = std::clamp(mono * inputGain, -4.0f, 4.0f);

        if (audio.analyser.processSample(x, param(kParamGate), result))
            handleAnalysis(result, block);

        // Drums never set liveNote, so a held note here is a pitched one left over from before the
        // part became drums, and it is released at once.
        if (!block.enabled || param(kParamLive) < 0.5f || (block.part == kPartDrums && audio.liveNote >= 0))
            releaseLiveNotes(block.recording);

        // Loop events at this position start before the render, so they sound in this same frame.
        playLoopEvents(block);

        const float live = audio.liveBank.renderSample(gains);
        const float loop = audio.loopBank.renderSample(gains);
        // The tanh soft clip, scaled by 0.98, keeps the synth's magnitude below 0.98 while small
        // signals pass almost unchanged.
        const float synth = block.enabled ? std::tanh((live + loop) * outputGain / 0.98f) * 0.98f : 0.0f;
        // Bypass is read every frame and passes the input through untouched, non-finite samples
        // included.
        const bool bypass = param(kParamBypass) > 0.5f;
        for (uint32_t c = 0; c < channels; ++c) {
            if (bypass)
                outputs[c][k] = in[c];
            else
                outputs[c][k] = (finite(in[c]) ? in[c] * monitorGain : 0.0f) + synth;
        }

        advanceLoop(block);

        peak = std::max(peak, std::fabs(x));
    }

    // The floor of 3.16e-5 keeps silence from giving log10(0); it reads as about -90 dB.
    shared.parameterValues[kParamInputPeak].store(20.0f * std::log10(std::max(peak, 3.16e-5f)));
    endBlock(block);
}

void KestrilonCore::handleAnalysis(const AnalysisResult& result, const Block& block)
{
    const bool enabled = block.enabled;
    const bool recording = block.recording;
    const int32_t part = block.part;
    shared.parameterValues[kParamConfidence].store(result.clarity * 100.0f);
    const bool live = param(kParamLive) > 0.5f;

    if (part == kPartDrums) {
        if (!(enabled && live && result.onset))
            return;
        int32_t index = static_cast<int32_t>(param(kParamDrum));
        // In automatic mode bright hits count as closed hats before dark ones count as kicks;
        // anything else is a snare.
        if (index == kDrumAutomatic) {
            if (static_cast<double>(result.highRatio) > 0.45)
                index = kDrumClosedHat;
            else if (static_cast<double>(result.lowRatio) > 0.45)
                index = kDrumKick;
            else
                index = kDrumSnare;
        }
        index = std::clamp(index, 1, kDrumChoiceCount - 1);
        const int32_t note = kDrumTable[index].note;
        const float sensitivity = param(kParamSensitivity);
        // With sensitivity 50 and level 0.05 the velocity is (500 + 500) × 0.05 = 50; at level 0.2
        // it would be 200, clamped to 120.
        const int32_t velocity =
            std::clamp(static_cast<int32_t>((sensitivity * 10.0f + 500.0f) * result.level), 35, 120);
        audio.liveBank.noteOn(kPartDrums, note, velocity, static_cast<int32_t>(param(kParamSound)),
                              static_cast<int32_t>(param(kParamKit)));
        shared.parameterValues[kParamDetected].store(static_cast<float>(note));
        if (recording)
            pushEvent(kEventHit, kPartDrums, note, velocity, audio.loopPosition);
        return;
    }

    int32_t n = -1;
    // A frequency counts only when clarity is above 0.82; 440 Hz gives note 69 and 220 Hz gives
    // 57.
    if (result.frequency > 0.0f && static_cast<double>(result.clarity) > 0.82)
        n = static_cast<int32_t>(std::round(std::log2(result.frequency / 440.0f) * 12.0f + 69.0f));

    if (n < 0) {
        // The count starts at 0, so the live notes are released on the fourth analysis in a row
        // without a pitch, and again on each one after that.
        if (audio.noPitchCount++ >= 3) {
            releaseLiveNotes(recording);
            shared.parameterValues[kParamDetected].store(-1.0f);
            audio.candidateNote = -1;
            audio.candidateCount = 0;
        }
        return;
    }

    const int32_t snapped =
        snapToScale(n, static_cast<int32_t>(param(kParamKey)), static_cast<int32_t>(param(kParamScale)));
    int32_t mapped = snapped;
    // Chords fold the pitch class into the octave from 48 and bass into the one from 24: snapped
    // 64 becomes 52 or 28.
    if (part == kPartChords)
        mapped = 48 + pitchClass(snapped);
    else if (part == kPartBass)
        mapped = 24 + pitchClass(snapped);
    audio.noPitchCount = 0;

    // A note must come in three analyses in a row: the first sets the count to 1, the second
    // returns at 1, and the third passes at 2.
    if (mapped != audio.candidateNote) {
        audio.candidateNote = mapped;
        audio.candidateCount = 1;
        return;
    }
    if (audio.candidateCount++ < 2)
        return;
    // The note already sounding on the same part is not struck again.
    if (mapped == audio.liveNote && part == audio.livePart)
        return;
    if (enabled && live)
        triggerLiveNote(mapped, part, result.level, recording);
}

void KestrilonCore::triggerLiveNote(int32_t note, int32_t part, float level, bool recording)
{
    // The previous notes go first, with their note-offs recorded when recording.
    releaseLiveNotes(recording);
    audio.liveNote = note;
    audio.livePart = part;
    // Level 0.1 gives velocity 70; the result always lies within 40..120.
    const int32_t velocity = std::clamp(static_cast<int32_t>(level * 700.0f), 40, 120);
    audio.liveNoteCount = 0;

    int32_t notes[3] = {note, 0, 0};
    int32_t count = 1;
    if (part == kPartChords) {
        const int32_t scale = static_cast<int32_t>(param(kParamScale));
        if (scale == 0) {
            notes[1] = note + 4;
            notes[2] = note + 7;
            count = 3;
        } else {
            const int32_t key = static_cast<int32_t>(param(kParamKey));
            int32_t number = 0;
            // The root is in the scale because it was snapped, so it is scale note 0; notes 2 and
            // 4 upward are taken. With key 0 major and root 48, that gives 52 and 55; in minor it
            // gives 51 and 55.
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
        // Only three live notes are kept for release, the size of liveNotes.
        if (audio.liveNoteCount <= 2)
            audio.liveNotes[audio.liveNoteCount++] = notes[i];
        audio.liveBank.noteOn(part, notes[i], velocity, sound, kit);
        // The note-on is placed 32 ms earlier than the loop position, converted to beats at the
        // recording tempo: at 96 BPM that is 0.0512 beats.
        if (recording)
            pushEvent(kEventNoteOn, part, notes[i], velocity, audio.loopPosition - 0.032 * audio.recordTempo / 60.0);
    }
    shared.parameterValues[kParamDetected].store(static_cast<float>(note));
}

void KestrilonCore::releaseLiveNotes(bool sendNoteOffs)
{
    if (audio.liveNote < 0)
        return;
    for (int32_t i = 0; i < audio.liveNoteCount; ++i) {
        // The bank releases no drum note, but a note-off is still recorded for each kept note at
        // the current loop position.
        if (audio.livePart != kPartDrums)
            audio.liveBank.releaseNote(audio.livePart, audio.liveNotes[i]);
        if (sendNoteOffs)
            pushEvent(kEventNoteOff, audio.livePart, audio.liveNotes[i], 0, audio.loopPosition);
    }
    // Clearing liveNote makes a second call a no-op, so no note-off is recorded twice.
    audio.liveNote = -1;
    audio.liveNoteCount = 0;
}

// The output count is ignored: run writes as many outputs as it mixes inputs.
void KestrilonCore::ioChanged(uint16_t numInputs, uint16_t)
{
    // There are two ports each way: more channels than that cannot be mixed or written.
    audio.inputChannels = std::min<uint32_t>(numInputs, 2);
}

} // namespace kestrilon
