// The loop transport: record start and stop, loop playback and position, the events handed to the worker.
#include "CoreRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrilon;
using rig::Rig;

namespace {

// The two patterns differ only by a second note line; with part 1 recording, the test below
// expects only kChordsAndDrums to stay audible, which makes that extra line the drum note that
// keeps sounding.
const char* const kChordsAndDrums = "16.000000\n96 4 4 2\n0 8 60 100 1 0 0\n0 0.2 36 120 9 1 0\n";
const char* const kChordsOnly = "16.000000\n96 4 4 1\n0 8 60 100 1 0 0\n";

} // namespace

TEST(Transport, OneBarAt120EndsAfter96000Frames)
{
    // At 120 BPM four beats take 2 s, which is 96000 frames at the rig's 48 kHz.
    Rig r;
    r.set(kParamBars, 1);
    r.set(kParamTempo, 120);
    r.set(kParamRecord, 1);
    size_t frames = 0;
    // Runs in 500-frame blocks until the core switches record off itself, capped at 200000 frames
    // so a missed stop cannot hang the test; 96000 is 192 whole blocks, so the stop falls exactly
    // on a block end.
    while (r.get(kParamRecord) > 0.5f && frames < 200000) {
        r.silentFrames(500, 500);
        frames += 500;
        // The recording indicator follows record: 0 from the block where record falls, 1 before
        // it.
        if (r.get(kParamRecord) < 0.5f)
            EXPECT_EQ(r.get(kParamRecording), 0.0f);
        else
            EXPECT_EQ(r.get(kParamRecording), 1.0f);
    }
    EXPECT_EQ(frames, 96000u);
    const auto events = r.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, kEventStart);
    EXPECT_EQ(events[0].loopLength, 4.0);
    EXPECT_EQ(events[0].tempo, 120.0);
    EXPECT_EQ(events[1].type, kEventStop);
    EXPECT_EQ(events[1].time, 4.0);
    // pendingChanges is a bitmask of parameters the core changed itself; only record's bit is set,
    // because the loop end switched it off.
    EXPECT_EQ(r.pendingChanges(), 1u << kParamRecord);
}

TEST(Transport, NoteOnsLeadBy32Milliseconds)
{
    // At 96 BPM a note recognised at frame 3839 of the recording lies 0.0512 beat earlier.
    Rig r;
    r.set(kParamRecord, 1);
    r.play(rig::tone(rig::midiToHz(60), 0.2, 8000));
    const auto ons = r.events(kEventNoteOn);
    ASSERT_EQ(ons.size(), 1u);
    // Beats per frame at 96 BPM and 48 kHz, 1/30000; frame 3839 is 0.12797 beat, minus the 32 ms
    // lead of 0.0512 beat gives 0.07677.
    const double bps = 96.0 / (48000.0 * 60.0);
    EXPECT_NEAR(ons[0].time, 3839 * bps - 0.032 * 96.0 / 60.0, 1e-9);

    // A note recognised right after the loop start is sent at 0.
    Rig s;
    // The onset is recognised before recording starts, so the note is already held when the loop
    // begins; its onset time with the lead would be negative and is sent as 0 instead.
    s.play(rig::tone(rig::midiToHz(60), 0.2, 8000)); // the voice already holds the note
    s.set(kParamRecord, 1);
    s.play(rig::tone(rig::midiToHz(60), 0.2, 2000));
    const auto late = s.events(kEventNoteOn);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].time, 0.0);
}

TEST(Transport, RecordedPartIsSilentInTheLoopExceptDrums)
{
    struct Row {
        const char* what;
        const char* pattern;
        float part;
        bool audible;
    } rows[] = {{"chords over chords only", kChordsOnly, 1, false},
                {"chords over chords and drums", kChordsAndDrums, 1, true},
                {"melody over chords", kChordsOnly, 0, true}};
    // Each row uses a fresh rig and records for 0.2 s of silence, so any output is the loop's
    // playback, measured by its RMS.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.core.setState("pattern", row.pattern);
        r.set(kParamPart, row.part);
        r.set(kParamRecord, 1);
        r.silentFrames(9600);
        const double level = r.rms(0, 9600);
        if (row.audible)
            EXPECT_GT(level, 1e-3);
        else
            EXPECT_EQ(level, 0.0);
    }
}

TEST(Transport, PlayWithoutPatternCyclesThePosition)
{
    Rig r;
    r.set(kParamBars, 1);
    r.set(kParamTempo, 120);
    r.set(kParamPlay, 1);
    float last = -1.0f;
    int wraps = 0;
    // 500 blocks of 480 frames are 240000 frames, so the position must fall back exactly twice and
    // stay in [0, 100).
    for (int i = 0; i < 500; ++i) { // 2.5 loops of 96000 frames
        r.silentFrames(480, 480);
        const float position = r.get(kParamPosition);
        EXPECT_GE(position, 0.0f);
        EXPECT_LT(position, 100.0f);
        if (position < last)
            ++wraps;
        last = position;
    }
    EXPECT_EQ(wraps, 2);
    // No pattern and no recording, so the worker gets no events.
    EXPECT_TRUE(r.events().empty());
}

TEST(Transport, NewPatternRestartsTheLoop)
{
    Rig r;
    r.set(kParamPlay, 1);
    r.core.setState("pattern", kChordsOnly);
    r.silentFrames(48000);
    EXPECT_GT(r.get(kParamPosition), 5.0f);
    // A publish mid-play sets the position back near zero within a single frame.
    r.core.setState("pattern", kChordsAndDrums);
    r.silentFrames(1);
    EXPECT_LT(r.get(kParamPosition), 0.01f);
}

TEST(Transport, EveryPublishedPatternRestartsTheLoop)
{
    // Two publishes between blocks may hand the second pattern the address of the freed first one.
    Rig r;
    const std::string a = "16.000000\n96 4 4 1\n0 1 60 100 0 0 0\n";
    const std::string b = "16.000000\n96 4 4 1\n0 1 62 100 0 0 0\n";
    r.core.setState("pattern", a);
    r.set(kParamPlay, 1);
    for (int i = 0; i < 20; ++i) {
        r.silentFrames(48000);
        ASSERT_GT(r.get(kParamPosition), 5.0f);
        // Both publishes happen with no block between them, so the core must notice the publish
        // itself, not a change of address.
        r.core.setState("pattern", b);
        r.core.setState("pattern", a);
        r.silentFrames(512, 512);
        ASSERT_LT(r.get(kParamPosition), 1.0f) << i;
    }
}

TEST(Transport, BypassStopsARecordingAndReleasingItStartsANewOne)
{
    Rig r;
    r.set(kParamPart, 2);
    r.set(kParamRecord, 1);
    r.silentFrames(30000);
    r.set(kParamBypass, 1);
    r.silentFrames(512);
    auto events = r.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, kEventStop);
    // 30000 frames at 96 BPM are 30000 × 96 / (48000 × 60) = 1.0 beat, where the stop must land.
    EXPECT_NEAR(events[1].time, 30000 * 96.0 / 2880000.0, 1e-9);
    EXPECT_EQ(r.get(kParamPosition), 0.0f);
    EXPECT_EQ(r.get(kParamRecording), 0.0f);

    // Record is still on, so releasing bypass starts a fresh recording of the same part 2.
    r.set(kParamBypass, 0);
    r.silentFrames(512);
    events = r.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, kEventStart);
    EXPECT_EQ(events[2].part, 2);
}

TEST(Transport, UserStopKeepsThePositionWhilePlayIsOn)
{
    Rig r;
    r.set(kParamRecord, 1);
    r.silentFrames(30000);
    r.set(kParamPlay, 1);
    // Play is switched on before record goes off, so the loop keeps running and the position is
    // not reset.
    r.set(kParamRecord, 0);
    r.silentFrames(512);
    const auto stops = r.events(kEventStop);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_GT(r.get(kParamPosition), 0.0f);
}

TEST(Transport, FullRingDropsEventsAndSwitchesRecordingOff)
{
    Rig r;
    // Every start and stop is an event; nothing consumes them.
    for (uint32_t i = 0; i < EventRing::kSize / 2; ++i) {
        r.set(kParamRecord, 1);
        r.silentFrames(1, 1);
        r.set(kParamRecord, 0);
        r.silentFrames(1, 1);
    }
    ASSERT_EQ(r.events().size(), EventRing::kSize);
    EXPECT_FALSE(r.core.recorderEvents().overflow.load());

    // The next start does not fit: the core sets the overflow flag, forces record off and marks it
    // pending for the host.
    r.set(kParamRecord, 1);
    r.silentFrames(1, 1); // its start event does not fit
    EXPECT_TRUE(r.core.recorderEvents().overflow.load());
    EXPECT_EQ(r.get(kParamRecord), 0.0f);
    EXPECT_EQ(r.pendingChanges() & (1u << kParamRecord), 1u << kParamRecord);
    r.silentFrames(1, 1); // the stop meets the same rule
    EXPECT_EQ(r.events().size(), EventRing::kSize);
    EXPECT_EQ(r.get(kParamRecording), 0.0f);
}

TEST(Transport, ActivateWithRecordOnStartsAgain)
{
    Rig r;
    r.set(kParamRecord, 1);
    r.silentFrames(512);
    // Activating again while record stays on starts a second recording without first sending a
    // stop.
    r.core.activate(48000.0);
    r.silentFrames(512);
    const auto starts = r.events(kEventStart);
    EXPECT_EQ(starts.size(), 2u);
    EXPECT_TRUE(r.events(kEventStop).empty());
}

TEST(Transport, PatternIsReleasedAtTheBlockEnd)
{
    Rig r;
    r.core.setState("pattern", kChordsOnly);
    r.silentFrames(512);
    // While no block runs nothing is announced, so a publish frees the old pattern at once.
    r.core.setState("pattern", kChordsAndDrums);
    // No block is running at this point, so the old pattern is freed at once rather than retired.
    EXPECT_EQ(r.core.retiredPatternCount(), 0u);
}

TEST(Transport, AHostWithoutAUsableSampleRateGetsSilence)
{
    // Zero, negative, NaN and infinite rates must all give silent output, yet the rig still
    // produces frames.
    for (const double rate : {0.0, -48000.0, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(rate);
        Rig r(rate);
        r.core.setState("pattern", "4.000000\n120 4 4 2\n0 1 48 127 0 0 0\n0 0.2 36 127 9 0 0\n");
        r.set(kParamPlay, 1);
        r.play(rig::tone(220.0, 0.5, 24000));
        for (size_t i = 0; i < r.outL.size(); ++i)
            ASSERT_TRUE(r.outL[i] == 0.0f && r.outR[i] == 0.0f) << "at frame " << i;
        EXPECT_FALSE(r.outL.empty());
    }
}
