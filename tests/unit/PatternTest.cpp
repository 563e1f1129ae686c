/*
 * Tests buildPattern by checking its exact failure texts and the Pattern it returns. The note
 * count may be at most 2048 and the loop length must lie in [4, 32]; both limits are checked
 * before any note, and only then is each note's start, duration, pitch and velocity checked. Notes
 * keep the draft's order, get their index renumbered by position and are cut at the loop end. Each
 * note gives a note-on and a note-off whose part comes from channelToPart, sorted by time with
 * note-offs ahead of note-ons at equal times.
 */
#include "Pattern.h"
#include "PatternNotes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace kestrilon {
namespace {

using testsupport::makeNote;

// Every non-finite length, start or duration must be rejected.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs buildPattern and returns its failure text, or "" when it built.
std::string buildError(const PatternDraft& draft, double length)
{
    // Only std::runtime_error is turned into text; any other exception ends the test as an error.
    try {
        buildPattern(draft, length);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Strict order for std::is_sorted: earlier time first, and at equal times a note-off (on false)
// before a note-on, so an on at 2.0 followed by an off at 2.0 counts as unsorted.
bool inEventOrder(const PlaybackEvent& a, const PlaybackEvent& b)
{
    return a.time < b.time || (a.time == b.time && !a.on && b.on);
}

TEST(PatternTest, LimitsAreCheckedBeforeTheNotes)
{
    struct Row {
        std::size_t notes;
        double length;
        bool badNotes;
        const char* error;
    };
    // Bounds are inclusive: 2048 notes and lengths 4 and 32 build, while 2049 notes, 3.999, 32.001
    // and any non-finite length fail with the limits text.
    const Row rows[] = {
        {0, 16.0, false, ""},
        {2048, 16.0, false, ""},
        {2049, 16.0, false, "Patron fuera de limites."},
        {0, 4.0, false, ""},
        {0, 32.0, false, ""},
        {3, 4.0, false, ""},
        {3, 32.0, false, ""},
        {0, 3.999, false, "Patron fuera de limites."},
        {0, 32.001, false, "Patron fuera de limites."},
        {0, kNaN, false, "Patron fuera de limites."},
        {0, kInf, false, "Patron fuera de limites."},
        {0, -kInf, false, "Patron fuera de limites."},
        {3, 3.999, false, "Patron fuera de limites."},
        {3, 32.001, false, "Patron fuera de limites."},
        {3, kNaN, false, "Patron fuera de limites."},
        {3, kInf, false, "Patron fuera de limites."},
        // Invalid notes do not matter while the limits fail.
        {2049, 16.0, true, "Patron fuera de limites."},
        {3, 3.0, true, "Patron fuera de limites."},
        {3, 16.0, true, "Nota invalida."},
    };
    for (const Row& row : rows) {
        PatternDraft draft;
        for (std::size_t i = 0; i < row.notes; ++i) {
            // Starts are 0.25 * i wrapped into [0, 4), so they fit even a length-4 loop; i = 17
            // gives 4.25, which wraps to 0.25. Pitches stay in 36..115, and badNotes puts in
            // velocity 0, which NoteValidity shows is rejected.
            draft.notes.push_back(
                makeNote(std::fmod(0.25 * double(i), 4.0), 0.5, 36 + int(i % 80), row.badNotes ? 0 : 90));
        }
        SCOPED_TRACE(testing::Message() << row.notes << " notes, length " << row.length);
        EXPECT_EQ(buildError(draft, row.length), row.error);
        // For rows that built, the test checks two events per note and that the length is stored
        // exactly as given.
        if (row.error[0] == '\0') {
            const Pattern p = buildPattern(draft, row.length);
            EXPECT_EQ(p.notes.size(), row.notes);
            EXPECT_EQ(p.events.size(), 2 * row.notes);
            EXPECT_EQ(p.length, row.length);
        }
    }
}

TEST(PatternTest, NoteValidity)
{
    struct Row {
        double start;
        double duration;
        int32_t note;
        int32_t velocity;
        bool valid;
    };
    // With a 16-beat loop a start must lie in [0, 16), the duration must be finite and above zero,
    // the pitch in 0..127 and the velocity in 1..127. A start of 15.999 with duration 1 stays
    // valid because the note is clipped, not rejected.
    const Row rows[] = {
        {0.0, 1.0, 60, 100, true},   {15.999, 1.0, 60, 100, true},  {16.0, 1.0, 60, 100, false},
        {17.0, 1.0, 60, 100, false}, {-0.001, 1.0, 60, 100, false}, {kNaN, 1.0, 60, 100, false},
        {kInf, 1.0, 60, 100, false}, {-kInf, 1.0, 60, 100, false},  {1.0, 0.0, 60, 100, false},
        {1.0, -0.5, 60, 100, false}, {1.0, kNaN, 60, 100, false},   {1.0, kInf, 60, 100, false},
        {1.0, 1e-9, 60, 100, true},  {1.0, 1.0, -1, 100, false},    {1.0, 1.0, 0, 100, true},
        {1.0, 1.0, 127, 100, true},  {1.0, 1.0, 128, 100, false},   {1.0, 1.0, 60, 0, false},
        {1.0, 1.0, 60, 1, true},     {1.0, 1.0, 60, 127, true},     {1.0, 1.0, 60, 128, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "start " << row.start << " duration " << row.duration << " note " << row.note
                                        << " velocity " << row.velocity);
        // A valid note before and after, so the row's note is not checked only as the first.
        PatternDraft draft;
        // The neighbours use makeNote's default pitch and velocity, which the valid rows show are
        // accepted.
        draft.notes.push_back(makeNote(0.0, 1.0));
        draft.notes.push_back(makeNote(row.start, row.duration, row.note, row.velocity));
        draft.notes.push_back(makeNote(2.0, 1.0));
        EXPECT_EQ(buildError(draft, 16.0), row.valid ? "" : "Nota invalida.");
    }
}

TEST(PatternTest, NotesAreClippedToTheLoopEnd)
{
    struct Row {
        double start;
        double duration;
        double length;
        double clipped;
    };
    // The clipped duration is min(duration, length - start): 15 + 4 in a 16-beat loop gives 1, and
    // 0 + 100 in a 4-beat loop gives 4. The comparison is exact, so 16.0 - 0.1 must match the
    // code's own subtraction bit for bit.
    const Row rows[] = {
        {15.0, 4.0, 16.0, 1.0},   {15.0, 1.0, 16.0, 1.0},        {0.0, 100.0, 4.0, 4.0},
        {31.5, 0.25, 32.0, 0.25}, {0.1, 20.0, 16.0, 16.0 - 0.1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "start " << row.start << " duration " << row.duration);
        PatternDraft draft;
        draft.notes.push_back(makeNote(row.start, row.duration));
        const Pattern p = buildPattern(draft, row.length);
        ASSERT_EQ(p.notes.size(), 1u);
        EXPECT_EQ(p.notes[0].duration, row.clipped);
        ASSERT_EQ(p.events.size(), 2u);
        EXPECT_TRUE(p.events[0].on);
        EXPECT_EQ(p.events[0].time, row.start);
        EXPECT_FALSE(p.events[1].on);
        EXPECT_EQ(p.events[1].time, row.start + row.clipped);
        // The note-off never falls past the loop end.
        EXPECT_LE(p.events[1].time, row.length);
    }
}

TEST(PatternTest, FieldsCarriedAndIndexRenumbered)
{
    PatternDraft draft;
    // tempo, beatsPerBar and beatType are copied without checks, even 0 beats per bar.
    draft.tempo = 500.0; // out of the parser's range; copied all the same
    draft.beatsPerBar = 0;
    draft.beatType = 3;
    for (int i = 0; i < 3; ++i) {
        PatternNote n = makeNote(double(i), 0.5, 40 + i, 10 + i, i);
        // Index 7 on every note must be replaced by the note's position 0, 1, 2.
        n.index = 7;
        n.flag = (i == 1) ? 1u : 0u;
        draft.notes.push_back(n);
    }
    const Pattern p = buildPattern(draft, 8.0);
    EXPECT_EQ(p.tempo, 500.0);
    EXPECT_EQ(p.beatsPerBar, 0);
    EXPECT_EQ(p.beatType, 3);
    ASSERT_EQ(p.notes.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p.notes[i].index, i);
        EXPECT_EQ(p.notes[i].start, double(i));
        EXPECT_EQ(p.notes[i].note, int32_t(40 + i));
        EXPECT_EQ(p.notes[i].velocity, int32_t(10 + i));
        EXPECT_EQ(p.notes[i].channel, int32_t(i));
        EXPECT_EQ(p.notes[i].flag, i == 1 ? 1u : 0u);
    }
}

TEST(PatternTest, ChannelMapping)
{
    // Channel 9 gives drums, 0 and every negative channel give melody, 1 gives chords, and every
    // other channel, 2 to 8 and 10 upward, gives bass.
    const std::tuple<int32_t, int32_t> rows[] = {
        {9, kPartDrums},
        {0, kPartMelody},
        {-1, kPartMelody},
        {-3, kPartMelody},
        {std::numeric_limits<int32_t>::min(), kPartMelody},
        {1, kPartChords},
        {2, kPartBass},
        {8, kPartBass},
        {10, kPartBass},
        {15, kPartBass},
        {42, kPartBass},
        {std::numeric_limits<int32_t>::max(), kPartBass},
    };
    for (const auto& [channel, part] : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        EXPECT_EQ(channelToPart(channel), part);
        // buildPattern accepts any channel and gives its events the channel's part.
        PatternDraft draft;
        draft.notes.push_back(makeNote(1.0, 1.0, 60, 100, channel));
        const Pattern p = buildPattern(draft, 16.0);
        ASSERT_EQ(p.events.size(), 2u);
        EXPECT_EQ(p.events[0].part, part);
        EXPECT_EQ(p.events[1].part, part);
        // The note keeps its raw channel; only the events carry the mapped part.
        EXPECT_EQ(p.notes[0].channel, channel);
    }
    // For the four parts partToChannel is the inverse, so part to channel to part comes back
    // unchanged.
    const std::tuple<int32_t, int32_t> parts[] = {{kPartMelody, 0}, {kPartChords, 1}, {kPartBass, 2}, {kPartDrums, 9}};
    for (const auto& [part, channel] : parts) {
        EXPECT_EQ(partToChannel(part), channel);
        EXPECT_EQ(channelToPart(partToChannel(part)), part);
    }
}

TEST(PatternTest, NoteOffBeforeNoteOnAtEqualTimes)
{
    // The note starting at 2 is listed first, so only the sort can put the note-off at 2 ahead of it.
    PatternDraft draft;
    draft.notes.push_back(makeNote(2.0, 1.0, 60, 80, 9));
    draft.notes.push_back(makeNote(0.0, 2.0, 60, 100, 9));
    const Pattern p = buildPattern(draft, 16.0);
    ASSERT_EQ(p.events.size(), 4u);
    // Note-offs carry velocity 0, and the note-off at 2 comes ahead of the note-on at 2.
    const std::tuple<double, bool, int32_t> expected[] = {
        {0.0, true, 100}, {2.0, false, 0}, {2.0, true, 80}, {3.0, false, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.events[i].time, std::get<0>(expected[i]));
        EXPECT_EQ(p.events[i].on, std::get<1>(expected[i]));
        EXPECT_EQ(p.events[i].velocity, std::get<2>(expected[i]));
        EXPECT_EQ(p.events[i].note, 60);
        EXPECT_EQ(p.events[i].part, kPartDrums);
    }
}

TEST(PatternTest, OutOfOrderNotesGiveEventsInTimeOrder)
{
    // The fixed seed makes a failure repeat on rerun.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> startDist(0.0, 32.0);
    std::uniform_int_distribution<int> step(0, 127);
    std::uniform_int_distribution<int> coarse(0, 3);
    for (int round = 0; round < 20; ++round) {
        PatternDraft draft;
        // Round 0 uses the 2048-note maximum; the later rounds use 51 to 951 notes.
        const int count = round == 0 ? 2048 : 1 + round * 50;
        for (int i = 0; i < count; ++i) {
            // Coarse grids give many equal times of note-ons and note-offs.
            const bool grid = coarse(rng) != 0;
            const double start = grid ? 0.25 * step(rng) : startDist(rng);
            const double duration = grid ? 0.25 * (1 + coarse(rng)) : startDist(rng) / 4.0 + 0.01;
            // Starts are capped at 31.75, so every note is valid in a 32-beat loop. Velocity 1 +
            // step % 127 stays in 1..127 and the channel stays in 0..15. Index 1000 must be
            // replaced by the renumbering.
            PatternNote n = makeNote(std::min(start, 31.75), duration, step(rng), 1 + step(rng) % 127, step(rng) % 16);
            n.index = 1000;
            draft.notes.push_back(n);
        }
        const PatternDraft input = draft;
        const Pattern p = buildPattern(draft, 32.0);

        ASSERT_EQ(p.notes.size(), input.notes.size());
        std::vector<PlaybackEvent> expected;
        // Notes stay in draft order and only events are reordered, so input and output notes pair
        // up by position.
        for (std::size_t i = 0; i < p.notes.size(); ++i) {
            const PatternNote& in = input.notes[i];
            const PatternNote& out = p.notes[i];
            EXPECT_EQ(out.start, in.start);
            EXPECT_EQ(out.note, in.note);
            EXPECT_EQ(out.index, i);
            EXPECT_EQ(out.duration, std::min(in.duration, 32.0 - in.start));
            // The expected events follow the aggregate order time, part, note, velocity, on, with
            // velocity 0 on the note-off.
            expected.push_back({out.start, channelToPart(out.channel), out.note, out.velocity, true});
            expected.push_back({out.start + out.duration, channelToPart(out.channel), out.note, 0, false});
        }
        ASSERT_EQ(p.events.size(), expected.size());
        EXPECT_TRUE(std::is_sorted(p.events.begin(), p.events.end(), inEventOrder));

        // Same events as derived note by note, whatever order the sort left equal ones in.
        auto key = [](const PlaybackEvent& e) { return std::make_tuple(e.time, e.on, e.part, e.note, e.velocity); };
        auto byKey = [&](const PlaybackEvent& a, const PlaybackEvent& b) { return key(a) < key(b); };
        std::vector<PlaybackEvent> got = p.events;
        std::sort(got.begin(), got.end(), byKey);
        std::sort(expected.begin(), expected.end(), byKey);
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(key(got[i]), key(expected[i])) << "event " << i;
        }
    }
}

} // namespace
} // namespace kestrilon
