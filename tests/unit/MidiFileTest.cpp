/*
 * Checks buildMidiFile byte by byte. The result is a format 0 file with one track at 960 ticks per
 * beat, laid out as a 14-byte header, an 8-byte track header, a 7-byte tempo event at offset 22,
 * an 8-byte time signature at 29, the note events, and a 4-byte end of track. The helpers build a
 * draft, turn spaced hex text into bytes, cut out the note events by those fixed offsets, and
 * catch the builder's error text. The last test writes the file into a scratch folder with
 * writeMidiFile and has the Python checker read it back.
 */
#include "MidiFile.h"

#include "ExportTestSupport.h"
#include "PatternNotes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

using namespace kestrilon;

namespace {

using testsupport::makeNote;

PatternDraft draft(std::vector<PatternNote> notes, double tempo = 96.0, int32_t beatsPerBar = 4, int32_t beatType = 4)
{
    PatternDraft d;
    d.notes = std::move(notes);
    d.tempo = tempo;
    d.beatsPerBar = beatsPerBar;
    d.beatType = beatType;
    return d;
}

std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

// The note events: everything between the time signature and the end of track.
std::vector<uint8_t> noteEventBytes(const std::vector<uint8_t>& file)
{
    return std::vector<uint8_t>(file.begin() + 37, file.end() - 4);
}

// Returns the builder's runtime_error text, or an empty string when the build succeeds.
std::string messageOf(const PatternDraft& source, int32_t mode)
{
    try {
        buildMidiFile(source, mode);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(MidiFile, OneNoteGivesTheFiftyByteFile)
{
    const auto file = buildMidiFile(draft({makeNote(0.0, 1.0)}), 0);
    // The 14 header bytes, 8 track header bytes and a track of 0x1C = 28 bytes make fifty. 03 C0
    // is the 960-tick division, and 09 89 68 is 625000 microseconds per beat, which is 96 bpm.
    EXPECT_EQ(file, hex("4D 54 68 64 00 00 00 06 00 00 00 01 03 C0 4D 54 72 6B 00 00 00 1C 00 FF 51 03 09 89 68 "
                        "00 FF 58 04 04 02 18 08 00 90 3C 64 87 40 80 3C 00 00 FF 2F 00"));
}

TEST(MidiFile, TempoIsLimitedAndTruncated)
{
    struct Row {
        double tempo;
        const char* bytes;
    };
    // Tempo becomes 60000000 / bpm microseconds per beat, clamped to 30..240 bpm and truncated.
    // For example, 70 bpm gives 857142.86, written as 857142 = 0D 14 36. NaN and +inf take the 240
    // limit, and -inf takes the 30 limit.
    const Row rows[] = {
        {100.0, "09 27 C0"}, {20.0, "1E 84 80"},  {300.0, "03 D0 90"}, {70.0, "0D 14 36"}, {kNaN, "03 D0 90"},
        {30.0, "1E 84 80"},  {240.0, "03 D0 90"}, {-kInf, "1E 84 80"}, {kInf, "03 D0 90"},
    };
    for (const Row& row : rows) {
        const auto file = buildMidiFile(draft({makeNote(0.0, 1.0)}, row.tempo), 0);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 22, file.begin() + 29),
                  hex(std::string("00 FF 51 03 ") + row.bytes))
            << "tempo " << row.tempo;
    }
}

TEST(MidiFile, TimeSignatureWritesNumeratorAndLog2OfDenominator)
{
    struct Row {
        int32_t beatsPerBar, beatType;
        const char* bytes;
    };
    // The denominator is written as its base-2 logarithm, so 8 becomes 3 and 32 becomes 5; 18 08
    // are the fixed 24 clocks per click and 8 thirty-seconds per quarter.
    const Row rows[] = {
        {6, 8, "06 03 18 08"}, {4, 4, "04 02 18 08"},  {1, 1, "01 00 18 08"},
        {3, 2, "03 01 18 08"}, {7, 16, "07 04 18 08"}, {32, 32, "20 05 18 08"},
    };
    for (const Row& row : rows) {
        const auto file = buildMidiFile(draft({makeNote(0.0, 1.0)}, 96.0, row.beatsPerBar, row.beatType), 0);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 29, file.begin() + 37),
                  hex(std::string("00 FF 58 04 ") + row.bytes))
            << row.beatsPerBar << "/" << row.beatType;
    }
}

TEST(MidiFile, NoteEventsAreTimedOrderedAndSelected)
{
    struct Row {
        const char* name;
        std::vector<PatternNote> notes;
        int32_t mode;
        const char* events;
    };
    // At 960 ticks per beat, starts round half away from zero (0.5 tick to 1, 1.5 to 2) and a
    // sub-tick duration still lasts one tick. Events are sorted by tick, note-offs come before
    // note-ons at the same tick, and equal tick and status keep list order. For the largest tick,
    // 512 - 1/4096 beats rounds to tick 491520, written 9E 80 00.
    const Row rows[] = {
        {"shortest note lasts one tick", {makeNote(0.0, 0.0001)}, 0, "00 90 3C 64 01 80 3C 00"},
        {"half-tick start rounds away from zero", {makeNote(0.5 / 960, 0.0001)}, 0, "01 90 3C 64 01 80 3C 00"},
        {"one and a half ticks round to two", {makeNote(1.5 / 960, 0.0001)}, 0, "02 90 3C 64 01 80 3C 00"},
        {"release before re-attack at one tick",
         {makeNote(0, 1), makeNote(1, 1)},
         0,
         "00 90 3C 64 87 40 80 3C 00 00 90 3C 64 87 40 80 3C 00"},
        {"list order kept for equal tick and status",
         {makeNote(0, 1, 64, 100, 5), makeNote(0, 1, 60, 90, 2)},
         0,
         "00 95 40 64 00 92 3C 5A 87 40 85 40 00 00 82 3C 00"},
        {"overlapping same pitch written as it is",
         {makeNote(0, 2), makeNote(1, 2)},
         0,
         "00 90 3C 64 87 40 90 3C 64 87 40 80 3C 00 87 40 80 3C 00"},
        {"notes listed out of time order",
         {makeNote(2, 1, 62), makeNote(0, 1, 60)},
         0,
         "00 90 3C 64 87 40 80 3C 00 87 40 90 3E 64 87 40 80 3E 00"},
        {"each note on its own channel",
         {makeNote(0, 1, 36, 127, 9), makeNote(0, 1, 40, 1, 15)},
         0,
         "00 99 24 7F 00 9F 28 01 87 40 89 24 00 00 8F 28 00"},
        {"track ends at the last note-off",
         {makeNote(0, 4), makeNote(1, 1, 62)},
         0,
         "00 90 3C 64 87 40 90 3E 64 87 40 80 3E 00 8F 00 80 3C 00"},
        {"largest tick", {makeNote(512 - 1 / 4096.0, 1 / 4096.0)}, 0, "9E 80 00 90 3C 64 01 80 3C 00"},
        {"mode 1 takes unflagged notes",
         {makeNote(0, 1, 60, 100, 0, 0, 1), makeNote(0, 1, 62)},
         1,
         "00 90 3E 64 87 40 80 3E 00"},
        {"mode 2 takes flagged notes",
         {makeNote(0, 1, 60, 100, 0, 0, 1), makeNote(0, 1, 62)},
         2,
         "00 90 3C 64 87 40 80 3C 00"},
        {"mode 1 skips an invalid flagged note",
         {makeNote(-5, 0, 200, 0, 99, 0, 1), makeNote(0, 1)},
         1,
         "00 90 3C 64 87 40 80 3C 00"},
        {"unknown mode takes every note",
         {makeNote(0, 1, 60, 100, 0, 0, 1), makeNote(0, 1, 62)},
         7,
         "00 90 3C 64 00 90 3E 64 87 40 80 3C 00 00 80 3E 00"},
    };
    for (const Row& row : rows) {
        // Mode 1 keeps unflagged notes, mode 2 keeps flagged ones and any other value keeps every
        // note; a note left out by the mode is not validated.
        const auto file = buildMidiFile(draft(row.notes), row.mode);
        EXPECT_EQ(noteEventBytes(file), hex(row.events)) << row.name;
        // Bytes 18 to 21 hold the big-endian track length; adding the 22 bytes before the track
        // data must give the file size.
        const uint32_t trackLength =
            (uint32_t(file[18]) << 24) | (uint32_t(file[19]) << 16) | (uint32_t(file[20]) << 8) | uint32_t(file[21]);
        EXPECT_EQ(trackLength + 22, file.size()) << row.name;
        EXPECT_EQ(std::vector<uint8_t>(file.end() - 4, file.end()), hex("00 FF 2F 00")) << row.name;
    }
}

TEST(MidiFile, DeltaTimesAreVariableLengthQuantities)
{
    struct Row {
        uint32_t tick;
        const char* bytes;
    };
    // Each byte carries 7 bits, with the high bit set on all but the last: 200 = 1*128 + 72 gives
    // 81 48, and 245760 = 15*16384 gives 8F 80 00.
    const Row rows[] = {
        {0, "00"},      {127, "7F"},      {128, "81 00"},      {200, "81 48"},
        {960, "87 40"}, {16383, "FF 7F"}, {16384, "81 80 00"}, {245760, "8F 80 00"},
    };
    for (const Row& row : rows) {
        // A start of tick / 960 beats places the note-on exactly at that tick.
        const auto file = buildMidiFile(draft({makeNote(row.tick / 960.0, 1.0)}), 0);
        EXPECT_EQ(noteEventBytes(file), hex(std::string(row.bytes) + " 90 3C 64 87 40 80 3C 00")) << row.tick;
    }
}

TEST(MidiFile, ValidationAndEmptySelection)
{
    const std::string invalid = "Nota no valida al exportar.";
    const std::string empty = "Esta seleccion no tiene notas para exportar.";
    struct Row {
        const char* name;
        std::vector<PatternNote> notes;
        int32_t mode;
        std::string message; // empty: the build succeeds
    };
    // A note is accepted with channel 0..15, note 0..127, velocity 1..127, a finite start from 0
    // and a finite positive duration ending by beat 512. One bad note fails the whole build, and a
    // selection with no notes gets the separate empty message.
    const Row rows[] = {
        {"end exactly at 512 beats", {makeNote(500, 12)}, 0, ""},
        {"end a little past 512 beats", {makeNote(500, 12.000001)}, 0, invalid},
        {"channel 15", {makeNote(0, 1, 60, 100, 15)}, 0, ""},
        {"channel 16", {makeNote(0, 1, 60, 100, 16)}, 0, invalid},
        {"negative channel", {makeNote(0, 1, 60, 100, -1)}, 0, invalid},
        {"note 0 and 127", {makeNote(0, 1, 0), makeNote(0, 1, 127)}, 0, ""},
        {"note 128", {makeNote(0, 1, 128)}, 0, invalid},
        {"negative note", {makeNote(0, 1, -1)}, 0, invalid},
        {"velocity 0", {makeNote(0, 1, 60, 0)}, 0, invalid},
        {"velocity 128", {makeNote(0, 1, 60, 128)}, 0, invalid},
        {"negative start", {makeNote(-0.001, 1)}, 0, invalid},
        {"zero duration", {makeNote(0, 0)}, 0, invalid},
        {"start not a number", {makeNote(kNaN, 1)}, 0, invalid},
        {"infinite duration", {makeNote(0, kInf)}, 0, invalid},
        {"an invalid note after valid ones", {makeNote(0, 1), makeNote(0, 1, 60, 100, 16)}, 0, invalid},
        {"invalid flagged note with mode 0", {makeNote(-5, 0, 200, 0, 99, 0, 1), makeNote(0, 1)}, 0, invalid},
        {"invalid flagged note with mode 2", {makeNote(0, 1), makeNote(0, 0, 60, 100, 0, 0, 1)}, 2, invalid},
        {"no notes", {}, 0, empty},
        {"mode 1 with every note flagged",
         {makeNote(0, 1, 60, 100, 0, 0, 1), makeNote(1, 1, 62, 100, 0, 0, 1)},
         1,
         empty},
        {"mode 2 with no note flagged", {makeNote(0, 1)}, 2, empty},
    };
    for (const Row& row : rows)
        EXPECT_EQ(messageOf(draft(row.notes), row.mode), row.message) << row.name;
}

TEST(MidiFile, WrittenFileReadsBackInAnIndependentReader)
{
    struct Row {
        const char* name;
        PatternDraft source;
        const char* reading;
    };
    // In the second row, the note-off on channel 9 at tick 1920 comes before the note-on on
    // channel 1, and 70 bpm reads back as 857142 microseconds.
    const Row rows[] = {
        {"one note", draft({makeNote(0.0, 1.0)}),
         "type 0\ntracks 1\nticks 960\ntempo 0 625000\ntimesig 0 4 4 24 8\non 0 0 60 100\noff 960 0 60 0\nend 960\n"},
        {"four parts in six-eight at 70",
         draft({makeNote(0, 4, 60, 100, 0), makeNote(1, 1, 36, 127, 9), makeNote(1, 0.5, 43, 80, 2),
                makeNote(2, 1, 64, 90, 1), makeNote(3.5, 0.5, 67, 1, 15)},
               70.0, 6, 8),
         "type 0\ntracks 1\nticks 960\ntempo 0 857142\ntimesig 0 6 8 24 8\n"
         "on 0 0 60 100\non 960 9 36 127\non 960 2 43 80\noff 1440 2 43 0\noff 1920 9 36 0\non 1920 1 64 90\n"
         "off 2880 1 64 0\non 3360 15 67 1\noff 3840 0 60 0\noff 3840 15 67 0\nend 3840\n"},
    };
    // One scratch folder serves every row, and each file is named after its row.
    exporttest::ScratchDir dir;
    for (const Row& row : rows) {
        const std::string path = dir.path(std::string(row.name) + ".mid");
        const auto bytes = buildMidiFile(row.source, 0);
        writeMidiFile(path, bytes);
        // The written file must match the built bytes, and then the checker's text reading, with
        // absolute ticks and microseconds per beat, must match the expected one.
        EXPECT_EQ(exporttest::readBytes(path), bytes) << row.name;
        EXPECT_EQ(exporttest::runPythonTool("check_midi.py", path), row.reading) << row.name;
    }
}
