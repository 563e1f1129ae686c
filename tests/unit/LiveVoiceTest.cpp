// The live voice: analysis results turned into notes and hits on the live bank, the output mix.
#include "CoreRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

using namespace kestrilon;
using rig::Rig;

namespace {

constexpr size_t kHop = 384; // input samples per analysis hop at 48000 Hz

// Note numbers of the recorded note-on events, in the order the rig reports them.
std::vector<int32_t> noteOns(const Rig& r)
{
    std::vector<int32_t> notes;
    for (const auto& e : r.events(kEventNoteOn))
        notes.push_back(e.note);
    return notes;
}

// Recording makes every live note visible as an event.
void startRecording(Rig& r)
{
    r.set(kParamRecord, 1);
}

} // namespace

TEST(LiveVoice, SteadyToneStartsAtTheThirdPitchedResultAndNeverRestarts)
{
    Rig r;
    r.set(kParamScale, 0);
    startRecording(r);
    // One second of MIDI note 57 at amplitude 0.2; the play calls below split it at sample 3839.
    const std::vector<float> voice = rig::tone(rig::midiToHz(57), 0.2, 48000);
    // The window is full at the 8th hop (sample 3071); the 10th hop (sample 3839) is the third pitched one.
    r.play(std::vector<float>(voice.begin(), voice.begin() + 10 * kHop - 1));
    // Samples 0 to 3838 leave the 10th hop one sample short, so nothing is detected and no note
    // has started.
    EXPECT_EQ(r.get(kParamDetected), -1.0f);
    EXPECT_TRUE(noteOns(r).empty());
    // The single sample 3839 completes that hop, and detection jumps to 57 with confidence above
    // 82.
    r.play(std::vector<float>(voice.begin() + 10 * kHop - 1, voice.begin() + 10 * kHop));
    EXPECT_EQ(r.get(kParamDetected), 57.0f);
    EXPECT_GT(r.get(kParamConfidence), 82.0f);
    // The rest of the steady tone must add no second note-on and no note-off.
    r.play(std::vector<float>(voice.begin() + 10 * kHop, voice.end()));
    EXPECT_EQ(noteOns(r), (std::vector<int32_t>{57}));
    EXPECT_TRUE(r.events(kEventNoteOff).empty());
}

TEST(LiveVoice, VelocityFollowsTheLevelAtTheTrigger)
{
    struct Row {
        double level;
        int expected;
        int tolerance;
    } rows[] = {{0.1, 70, 1}, {0.02, 40, 0}, {0.05, 40, 0}, {0.4, 120, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        Rig r;
        startRecording(r);
        // RMS of the test tone is 0.7416 times its amplitude.
        r.play(rig::tone(rig::midiToHz(60), row.level / 0.74162, 24000));
        const auto ons = r.events(kEventNoteOn);
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_NEAR(ons[0].velocity, row.expected, row.tolerance);
    }
}

TEST(LiveVoice, UnpitchedResultsKeepTheRowUpToThree)
{
    struct Row {
        size_t silentHops;
        std::vector<int32_t> ons;
        size_t offs;
    } rows[] = {{3, {60}, 0}, {4, {60, 60}, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.silentHops);
        Rig r;
        startRecording(r);
        // Twelve hops of tone, more than the ten the first test needs before a note starts.
        r.play(rig::tone(rig::midiToHz(60), 0.2, 12 * kHop));
        r.play(rig::silence(row.silentHops * kHop));
        if (row.silentHops >= 4)
            EXPECT_EQ(r.get(kParamDetected), -1.0f);
        else
            EXPECT_EQ(r.get(kParamDetected), 60.0f);
        r.play(rig::tone(rig::midiToHz(60), 0.2, 12 * kHop));
        EXPECT_EQ(noteOns(r), row.ons);
        EXPECT_EQ(r.events(kEventNoteOff).size(), row.offs);
    }
}

TEST(LiveVoice, SnappingChordsAndBass)
{
    struct Row {
        const char* what;
        int32_t part, key, scale, sung;
        std::vector<int32_t> notes;
    } rows[] = {
        {"major snaps 61 down to 60", kPartMelody, 0, 1, 61, {60}},
        {"major snaps 66 down to 65", kPartMelody, 0, 1, 66, {65}},
        {"chromatic leaves 61", kPartMelody, 0, 0, 61, {61}},
        {"melody keeps a scale note", kPartMelody, 0, 1, 62, {62}},
        {"diatonic triad in C major", kPartChords, 0, 1, 62, {50, 53, 57}},
        {"diatonic triad in A minor", kPartChords, 9, 2, 64, {52, 55, 59}},
        {"diatonic triad an octave up", kPartChords, 0, 1, 74, {50, 53, 57}},
        {"chromatic gives a major triad", kPartChords, 0, 0, 62, {50, 54, 57}},
        {"bass plays the pitch class from 24", kPartBass, 0, 1, 62, {26}},
        {"bass after snapping in C# major", kPartBass, 1, 1, 62, {25}},
    };
    // Chords give a triad built on the sung note's pitch class, so 62 and 74 both yield 50, 53,
    // 57. Bass takes the snapped pitch class plus 24: 62 is class 2, giving 26, while in C# major
    // 62 first snaps to 61, giving 25.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.set(kParamPart, static_cast<float>(row.part));
        r.set(kParamKey, static_cast<float>(row.key));
        r.set(kParamScale, static_cast<float>(row.scale));
        startRecording(r);
        r.play(rig::tone(rig::midiToHz(row.sung), 0.2, 24000));
        EXPECT_EQ(noteOns(r), row.notes);
        // The detected value reports the first note-on, which is the triad's lowest note or the
        // bass note.
        EXPECT_EQ(r.get(kParamDetected), static_cast<float>(row.notes[0]));
        for (const auto& e : r.events(kEventNoteOn))
            EXPECT_EQ(e.part, row.part);
    }
}

TEST(LiveVoice, DrumsAndLiveOffReleaseTheNote)
{
    // A sustained "Pluck cristal" note decays slowly; a released one is gone within a few tens of ms.
    struct Row {
        const char* what;
        uint32_t index;
        float value;
        bool released;
    } rows[] = {{"part stays melody", kParamSound, 0, false},
                {"part switched to drums", kParamPart, 3, true},
                {"live switched off", kParamLive, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        const std::vector<float> voice = rig::tone(rig::midiToHz(60), 0.2, 48000);
        r.play(std::vector<float>(voice.begin(), voice.begin() + 24000));
        // Half a second of tone must already have started note 60 before the change.
        ASSERT_EQ(r.get(kParamDetected), 60.0f);
        // The change comes halfway through the one-second tone, at sample 24000. The first row
        // writes a parameter that is not expected to release the note, which gives the sustained
        // case.
        r.set(row.index, row.value);
        r.play(std::vector<float>(voice.begin() + 24000, voice.end()));
        const double after = r.rms(24000 + 9600, 24000 + 14400); // 200 to 300 ms after the change
        if (row.released)
            EXPECT_LT(after, 1e-4);
        else
            EXPECT_GT(after, 1e-3);
    }
}

namespace {

// A 30 ms decaying burst padded with silence up to frames samples; the fixed seed makes the noise
// identical on every run.
std::vector<float> burst(int kind, size_t frames)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> out(frames, 0.0f);
    float previous = 0.0f;
    for (size_t i = 0; i < frames && i < 1440; ++i) { // 30 ms of sound, then silence
        const double t = static_cast<double>(i) / 48000.0;
        // The envelope exp(-40 t) falls to about 0.30 by t = 0.03, the end of the burst.
        const double env = std::exp(-t * 40.0);
        float s = 0.0f;
        if (kind == 0) { // kick: a low thump
            s = static_cast<float>(std::sin(rig::kTwoPi * 60.0 * t));
        } else if (kind == 1) { // hat: noise with its lows removed
            const float n = noise(rng);
            // Subtracting the previous noise sample takes a first difference, which weakens low
            // frequencies.
            s = n - previous;
            previous = n;
        } else { // snare-like: energy in the middle band
            // Ten sines from 700 Hz to 1990 Hz in 130 Hz steps, each offset in phase by its own
            // frequency and scaled by 1/5.
            for (double f = 700.0; f < 2000.0; f += 130.0)
                s += static_cast<float>(std::sin(rig::kTwoPi * f * t + f)) / 5.0f;
        }
        // The 0.4 factor sets the envelope's starting peak.
        out[i] = static_cast<float>(0.4 * env) * s;
    }
    return out;
}

} // namespace

TEST(LiveVoice, AutomaticDrumFollowsTheBands)
{
    struct Row {
        const char* what;
        int kind;
        int32_t note;
    } rows[] = {
        {"low burst is a kick", 0, 36}, {"high burst is a closed hi-hat", 1, 42}, {"mid burst is a snare", 2, 38}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.set(kParamPart, 3);
        startRecording(r);
        r.play(burst(row.kind, 9600));
        const auto hits = r.events(kEventHit);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].note, row.note);
        EXPECT_EQ(hits[0].part, kPartDrums);
        EXPECT_EQ(r.get(kParamDetected), static_cast<float>(row.note));
        EXPECT_TRUE(r.events(kEventNoteOn).empty());
    }
}

TEST(LiveVoice, ChosenDrumAndHitVelocity)
{
    struct Row {
        float drum, sensitivity;
        double amplitude;
        int32_t note;
        int velocityLow, velocityHigh;
    } rows[] = {
        {5, 50, 0.4, 39, 35, 120}, {9, 100, 0.4, 56, 35, 120}, {1, 50, 0.05, 36, 35, 35}, {1, 50, 3.0, 36, 120, 120}};
    // Every row plays the kick burst, yet the chosen drum fixes the note: drum 5 gives 39, drum 9
    // gives 56 and drum 1 gives 36. The 0.05 burst pins velocity at 35 and the 3.0 burst at 120.
    for (const Row& row : rows) {
        Rig r;
        r.set(kParamPart, 3);
        r.set(kParamDrum, row.drum);
        r.set(kParamSensitivity, row.sensitivity);
        startRecording(r);
        std::vector<float> signal = burst(0, 9600);
        // Dividing by 0.4 and multiplying by amplitude makes the envelope start at that amplitude;
        // 3.0 lies far above full scale.
        for (float& s : signal)
            s = static_cast<float>(s / 0.4 * row.amplitude);
        r.play(signal);
        const auto hits = r.events(kEventHit);
        ASSERT_EQ(hits.size(), 1u) << row.drum;
        EXPECT_EQ(hits[0].note, row.note);
        EXPECT_GE(hits[0].velocity, row.velocityLow);
        EXPECT_LE(hits[0].velocity, row.velocityHigh);
    }
}

TEST(LiveVoice, PartLevelMutesAtOrBelowMinusFiftyNinePointNine)
{
    struct Row {
        float db;
        bool audible;
    } rows[] = {{-60.0f, false}, {-59.9f, false}, {-59.8f, true}, {0.0f, true}};
    // The boundary lies between -59.9 dB, which gives exact digital silence, and -59.8 dB, which
    // is still audible.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.db);
        Rig r;
        r.set(kParamMelodyGain, row.db);
        r.play(rig::tone(rig::midiToHz(60), 0.2, 24000));
        ASSERT_EQ(r.get(kParamDetected), 60.0f);
        // Measured over the second half of the half-second tone, after the note has started.
        const double level = r.rms(12000, 24000);
        if (row.audible)
            EXPECT_GT(level, 1e-5);
        else
            EXPECT_EQ(level, 0.0);
    }
}

TEST(LiveVoice, MonitorPassesTheRawInputAndBypassPassesItBitForBit)
{
    Rig r;
    r.set(kParamLive, 0);
    r.set(kParamMonitor, 100);
    r.set(kParamInput, 10); // the input gain reaches the analyser, not the monitor
    const std::vector<float> voice = rig::tone(rig::midiToHz(60), 0.2, 4096);
    r.play(voice);
    // With live off, the output equals the input sample for sample on both channels and ignores
    // the input gain of 10.
    EXPECT_EQ(r.outL, voice);
    EXPECT_EQ(r.outR, voice);

    Rig b;
    b.set(kParamBypass, 1);
    std::vector<float> odd = rig::tone(rig::midiToHz(60), 0.5, 4096);
    odd[10] = std::numeric_limits<float>::quiet_NaN();
    odd[11] = std::numeric_limits<float>::infinity();
    odd[12] = -std::numeric_limits<float>::infinity();
    odd[13] = -0.0f;
    b.play(odd);
    ASSERT_EQ(b.outL.size(), odd.size());
    // memcmp compares bit patterns, so NaN, both infinities and -0.0 must pass through unchanged;
    // EXPECT_EQ on floats would fail on NaN and treat -0.0 as 0.0.
    EXPECT_EQ(std::memcmp(b.outL.data(), odd.data(), odd.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(b.outR.data(), odd.data(), odd.size() * sizeof(float)), 0);
}

TEST(LiveVoice, NonFiniteInputCountsAsSilence)
{
    Rig r;
    r.set(kParamMonitor, 100);
    std::vector<float> odd(2048, std::numeric_limits<float>::quiet_NaN());
    odd[1] = std::numeric_limits<float>::infinity();
    r.play(odd);
    for (float s : r.outL)
        ASSERT_EQ(s, 0.0f);
    // NaN and infinity count as silence: the monitored output is all zeros and the peak meter sits
    // at 20 log10(3.16e-5), about -90.006 dB.
    EXPECT_EQ(r.get(kParamInputPeak), 20.0f * std::log10(3.16e-5f));
}

TEST(LiveVoice, ZeroFrameBlockReportsChangesAndTheMeterFloor)
{
    Rig r;
    r.play(rig::tone(rig::midiToHz(60), 0.2, 24000));
    const float detected = r.get(kParamDetected);
    const float confidence = r.get(kParamConfidence);
    r.set(kParamRecord, 1);
    r.set(kParamBars, 2); // switches the recording off: reported at the next block
    // Clearing the reported list leaves only what the zero-frame block itself reports.
    r.reported.clear();
    // A null buffer with zero frames still delivers the pending record change and drops the peak
    // meter to its floor, leaving detection and confidence as they were.
    r.block(nullptr, 0);
    EXPECT_EQ(r.reported, (std::vector<std::pair<uint32_t, float>>{{kParamRecord, 0.0f}}));
    EXPECT_NEAR(r.get(kParamInputPeak), -90.006f, 1e-3);
    EXPECT_EQ(r.get(kParamDetected), detected);
    EXPECT_EQ(r.get(kParamConfidence), confidence);
}
