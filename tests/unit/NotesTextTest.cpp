/*
 * Tests the notes text format: a header of tempo, beats per bar, beat type and note count, then
 * seven fields per note (start, duration, note, velocity, channel, index, flag), separated by any
 * whitespace. The writer must print every floating value exactly as printf's %.12g does in the C
 * locale, and integers in plain decimal, whatever locale the process uses. The parser is checked
 * against its size, header and note limits, with failures compared to three runtime_error
 * messages. A write followed by a parse must keep each double to twelve significant digits.
 */
#include "NotesText.h"
#include "PatternNotes.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrilon {
namespace {

using testsupport::makeNote;

// Runs the parser and returns its failure text, or "" when it parsed.
std::string parseError(const std::string& text)
{
    try {
        parseNotesText(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// What printf gives in the C locale; the tests run in the C locale unless they set another.
std::string printfG12(double v)
{
    char buf[64];
    // %.12g keeps at most 12 significant digits, drops trailing zeros and switches to exponent
    // form below 1e-4 or from 1e12 up, so 0.00001 gives 1e-05 and 1e12 gives 1e+12.
    std::snprintf(buf, sizeof buf, "%.12g", v);
    return buf;
}

// Compares every field with exact equality; the size assertion returns from the helper before
// mismatched lists are indexed.
void expectSameDraft(const PatternDraft& a, const PatternDraft& b)
{
    EXPECT_EQ(a.tempo, b.tempo);
    EXPECT_EQ(a.beatsPerBar, b.beatsPerBar);
    EXPECT_EQ(a.beatType, b.beatType);
    ASSERT_EQ(a.notes.size(), b.notes.size());
    for (std::size_t i = 0; i < a.notes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "note " << i);
        EXPECT_EQ(a.notes[i].start, b.notes[i].start);
        EXPECT_EQ(a.notes[i].duration, b.notes[i].duration);
        EXPECT_EQ(a.notes[i].note, b.notes[i].note);
        EXPECT_EQ(a.notes[i].velocity, b.notes[i].velocity);
        EXPECT_EQ(a.notes[i].channel, b.notes[i].channel);
        EXPECT_EQ(a.notes[i].index, b.notes[i].index);
        EXPECT_EQ(a.notes[i].flag, b.notes[i].flag);
    }
}

// Header 96 4 4 2, then two notes of seven fields each, matching exampleDraft.
const char kExampleText[] = "96 4 4 2\n0 0.5 60 100 0 0 0\n1.25 0.2 36 90 9 1 0\n";

PatternDraft exampleDraft()
{
    PatternDraft d;
    d.tempo = 96.0;
    d.notes.push_back(makeNote(0.0, 0.5, 60, 100, 0, 0, 0));
    d.notes.push_back(makeNote(1.25, 0.2, 36, 90, 9, 1, 0));
    return d;
}

TEST(NotesTextTest, FloatingValuesAsWritten)
{
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {
        {0.5, "0.5"},
        {16.0, "16"},
        {100.0, "100"},
        {96.0, "96"},
        {0.1, "0.1"},
        {1.0 / 960.0, "0.00104166666667"},
        {16.0 - 1.0 / 960.0, "15.9989583333"},
        {2.0 / 3.0, "0.666666666667"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e12, "1e+12"},
        {999999999999.0, "999999999999"},
        {999999999999.5, "1e+12"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {1e-300, "1e-300"},
        {1.5e300, "1.5e+300"},
    };
    // Each value goes into the tempo, start and duration at once. 1/960 must be rounded to 12
    // significant digits, giving 0.00104166666667, and 999999999999.5 rounds up into exponent
    // form, 1e+12.
    for (const Row& row : rows) {
        PatternDraft d;
        d.tempo = row.value;
        d.notes.push_back(makeNote(row.value, row.value, 60, 100, 0, 0, 0));
        const std::string t = row.text;
        EXPECT_EQ(writeNotesText(d), t + " 4 4 1\n" + t + " " + t + " 60 100 0 0 0\n");
    }
}

TEST(NotesTextTest, FloatFormMatchesPrintf)
{
    // A fixed seed keeps the value set the same on every run.
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<uint64_t> bits;
    std::uniform_int_distribution<int> exp10(-330, 310);
    std::uniform_real_distribution<double> unit(-10.0, 10.0);
    std::uniform_int_distribution<int> ticks(-100000, 100000);
    // Fixed edge values: the 1e-4 and 1e12 switches between plain and exponent form, the extremes
    // and infinities, and powers of two with their neighbours.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1e-5,
                                  1e-4,
                                  9.99999999999e-5,
                                  9.999999999995e-5,
                                  1e11,
                                  1e12,
                                  99999999999.95,
                                  999999999999.4,
                                  999999999999.5,
                                  0.5e-323,
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  1e-6,
                                  1e-7,
                                  9.99999999999e-7,
                                  std::ldexp(1.0, -20),
                                  std::ldexp(1.0, 40),
                                  std::nextafter(std::ldexp(1.0, -20), 0.0),
                                  std::nextafter(std::ldexp(1.0, 40), 2e12)};
    // Each pass adds 11 values, so the list ends with 1,100,025 of them.
    for (int i = 0; i < 100000; ++i) {
        uint64_t b = bits(rng);
        double raw;
        std::memcpy(&raw, &b, sizeof raw);
        // Random bit patterns include NaN, subnormals and infinities, which must print exactly as
        // printf prints them.
        values.push_back(raw);
        values.push_back(unit(rng) * std::pow(10.0, exp10(rng)));
        values.push_back(double(ticks(rng)) / 960.0);
        values.push_back(double(ticks(rng)));
        // Twelve-digit values and their neighbours sit right at the rounding edges.
        const double twelve = std::nearbyint(unit(rng) * 1e11) * std::pow(10.0, exp10(rng) % 20);
        values.push_back(twelve);
        values.push_back(std::nextafter(twelve, 0.0));
        // Adds half a unit of a random power of ten to the twelve-digit value, aiming at a halfway
        // point.
        values.push_back(twelve + 0.5 * std::pow(10.0, exp10(rng) % 20));
        // Decimal texts of 13 to 17 digits whose 13th digit is 5: exact ties and near-ties of the
        // 12-digit rounding, some of them all nines so the rounding carries into the exponent.
        std::string digits;
        const int length = 13 + int(b % 5);
        for (int k = 0; k < length; ++k)
            digits += char('0' + (k == 0 ? 1 + b % 9 : (b >> (k * 3)) % 10));
        if ((b >> 60) % 4 == 0)
            digits.replace(1, 11, 11, '9');
        digits[12] = '5';
        // exp10 % 40 keeps the sign of the draw, so the exponent lies in -39..39.
        const std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exp10(rng) % 40);
        values.push_back(std::strtod(text.c_str(), nullptr));
        // Integers of 13 digits ending in 5 are exact ties, which round to even.
        values.push_back(std::strtod(digits.substr(0, 13).c_str(), nullptr));
        // I + c / 2^j with I of 13 - j digits and c odd has 13 digits, the last a 5: an exact tie.
        const int j = 1 + int((b >> 8) % 10);
        // whole lies between 10^(12-j) and about 10^(13-j), so it has 13 - j digits. With j = 2
        // the fraction is 1/4 or 3/4, giving two decimals that end in 5.
        const double whole = std::floor(std::pow(10.0, 12 - j) * (1.0 + 8.999 * double(b % 1000003) / 1000003.0));
        const double fraction = double(((b >> 20) % (uint64_t(1) << j)) | 1) / double(uint64_t(1) << j);
        values.push_back(whole + fraction);
        // Dividing by a power of two up to 2^39 moves the value to other magnitudes exactly, and
        // the minus sign covers negative values.
        values.push_back(-(whole + fraction) / double(uint64_t(1) << (b >> 40) % 40));
    }
    // One note per two values keeps the text manageable while covering every value.
    for (std::size_t at = 0; at < values.size(); at += 20000) {
        PatternDraft d;
        // The first value of each chunk of 20000 serves as the tempo and again as the first note's
        // start.
        std::string expected = printfG12(values[at]) + " 4 4 ";
        std::string body;
        std::size_t n = 0;
        for (std::size_t i = at; i + 1 < values.size() && i < at + 20000; i += 2, ++n) {
            d.notes.push_back(makeNote(values[i], values[i + 1], 60, 100, 0, 0, 0));
            body += printfG12(values[i]) + " " + printfG12(values[i + 1]) + " 60 100 0 0 0\n";
        }
        d.tempo = values[at];
        expected += std::to_string(n) + "\n" + body;
        const std::string got = writeNotesText(d);
        // On a mismatch, the failure shows 80 characters of each text, starting 40 before the
        // first differing character.
        if (got != expected) {
            std::size_t k = 0;
            while (k < got.size() && k < expected.size() && got[k] == expected[k])
                ++k;
            const std::size_t from = k < 40 ? 0 : k - 40;
            FAIL() << "first difference at " << k << ":\n got: " << got.substr(from, 80)
                   << "\nwant: " << expected.substr(from, 80);
        }
    }
}

TEST(NotesTextTest, WritesTheExamples)
{
    EXPECT_EQ(writeNotesText(exampleDraft()), kExampleText);
    // A default draft writes tempo 100, 4/4 and a count of 0, with no note lines.
    EXPECT_EQ(writeNotesText(PatternDraft()), "100 4 4 0\n");

    // A built pattern writes its own notes with their new indices; its events and length are not written.
    PatternDraft unnumbered = exampleDraft();
    unnumbered.notes[0].index = 40;
    unnumbered.notes[1].index = 40;
    // Both notes carry index 40, yet the built pattern writes them as 0 and 1, exactly as in
    // kExampleText.
    const Pattern built = buildPattern(unnumbered, 16.0);
    EXPECT_EQ(writeNotesText(built), kExampleText);
}

TEST(NotesTextTest, WritesIntegersPlain)
{
    PatternDraft d;
    d.tempo = 120.5;
    d.beatsPerBar = -7;
    d.beatType = 1000000;
    d.notes.push_back(makeNote(1.0, 2.0, -1, 0, -2147483647 - 1, 4294967295u, 1234567));
    // No range is checked when writing: -7 beats, the INT32_MIN channel, index 4294967295 and flag
    // 1234567 all print as plain integers.
    EXPECT_EQ(writeNotesText(d), "120.5 -7 1000000 1\n1 2 -1 0 -2147483648 4294967295 1234567\n");
}

TEST(NotesTextTest, ParsesTheExamples)
{
    expectSameDraft(parseNotesText(kExampleText), exampleDraft());
    // The last count may end the text with or without a newline.
    for (const char* empty : {"100 4 4 0\n", "100 4 4 0"}) {
        const PatternDraft d = parseNotesText(empty);
        EXPECT_TRUE(d.notes.empty());
        EXPECT_EQ(d.tempo, 100.0);
        EXPECT_EQ(d.beatsPerBar, 4);
        EXPECT_EQ(d.beatType, 4);
    }
}

TEST(NotesTextTest, RoundTripKeepsTwelveDigits)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> beats(0.0, 32.0);
    std::uniform_real_distribution<double> tempo(30.0, 240.0);
    std::uniform_int_distribution<int> small(0, 127);
    const int beatTypes[] = {1, 2, 4, 8, 16, 32};
    // The expected value is what a double becomes after printing with %.12g and reading back with
    // strtod.
    auto twelveDigits = [](double v) { return std::strtod(printfG12(v).c_str(), nullptr); };
    for (int round = 0; round < 50; ++round) {
        PatternDraft d;
        d.tempo = tempo(rng);
        d.beatsPerBar = 1 + small(rng) % 32;
        d.beatType = beatTypes[small(rng) % 6];
        // The first round uses 8192 notes, the largest count the parser accepts; later rounds use
        // 0 to 2032.
        const int count = round == 0 ? 8192 : small(rng) * 16;
        for (int i = 0; i < count; ++i) {
            const double start = (i % 3 == 0) ? std::floor(beats(rng) * 16.0) / 16.0 : beats(rng);
            // Every fifth duration is one tick, 1/960 beat; the others add 1e-9 so that a zero
            // draw still gives a positive duration.
            const double duration = (i % 5 == 0) ? 1.0 / 960.0 : beats(rng) / 8.0 + 1e-9;
            d.notes.push_back(makeNote(start, duration, small(rng), 1 + small(rng) % 127, small(rng) % 16,
                                       uint32_t(small(rng) * 500), uint32_t(small(rng) % 2)));
        }
        const PatternDraft back = parseNotesText(writeNotesText(d));
        PatternDraft expected = d;
        expected.tempo = twelveDigits(d.tempo);
        for (PatternNote& n : expected.notes) {
            n.start = twelveDigits(n.start);
            n.duration = twelveDigits(n.duration);
        }
        SCOPED_TRACE(round);
        expectSameDraft(back, expected);
        // Values already at twelve digits come back unchanged, so a second trip is exact.
        expectSameDraft(parseNotesText(writeNotesText(back)), back);
    }
}

std::string header(const std::string& count)
{
    return "100 4 4 " + count + "\n";
}

std::string oneNote(const std::string& line)
{
    return header("1") + line + "\n";
}

TEST(NotesTextTest, ParserLimits)
{
    const std::string tooBig = "Estado demasiado grande.";
    const std::string badHeader = "Estado MIDI no valido.";
    const std::string badNote = "Nota de estado no valida.";
    const std::string valid = kExampleText;
    struct Row {
        std::string text;
        std::string error;
    };
    // At exactly 2000000 bytes, even non-blank padding passes, since nothing after the declared
    // notes is read. Beat type 4294967300, which is 4 past 2^32, is rejected rather than wrapping
    // to 4.
    const Row rows[] = {
        // Size: measured in bytes before anything is read.
        {valid + std::string(2000000 - valid.size(), ' '), ""},
        {valid + std::string(2000000 - valid.size(), 'x'), ""},
        {valid + std::string(2000001 - valid.size(), ' '), tooBig},
        {std::string(2000001, 'x'), tooBig},
        // Header.
        {"", badHeader},
        {"   \n\t", badHeader},
        {"100 4 4", badHeader},
        {"100 4 4\n", badHeader},
        {"30 4 4 0\n", ""},
        {"240 4 4 0\n", ""},
        {"29.999 4 4 0\n", badHeader},
        {"240.001 4 4 0\n", badHeader},
        {"1e400 4 4 0\n", badHeader},
        {"nan 4 4 0\n", badHeader},
        {"inf 4 4 0\n", badHeader},
        {"0x64 4 4 0\n", badHeader},
        {"abc 4 4 0\n", badHeader},
        {"100,5 4 4 0\n", badHeader},
        {"100 0 4 0\n", badHeader},
        {"100 1 4 0\n", ""},
        {"100 32 4 0\n", ""},
        {"100 33 4 0\n", badHeader},
        {"100 4.0 4 0\n", badHeader},
        {"100 4 0 0\n", badHeader},
        {"100 4 1 0\n", ""},
        {"100 4 2 0\n", ""},
        {"100 4 3 0\n", badHeader},
        {"100 4 8 0\n", ""},
        {"100 4 12 0\n", badHeader},
        {"100 4 16 0\n", ""},
        {"100 4 32 0\n", ""},
        {"100 4 64 0\n", badHeader},
        {"100 4 -4 0\n", badHeader},
        {"100 4 4294967300 0\n", badHeader},
        {header("8193"), badHeader},
        {header("-1"), badHeader},
        {header("18446744073709551615"), badHeader},
        {header("18446744073709551616"), badHeader},
        {header("0x1"), badHeader},
        {header("1"), badNote},
        {header("8192"), badNote},
        {header("2") + "0 0.5 60 100 0 0 0\n", badNote},
        // Per note.
        {oneNote("0 0.5 60 100 0 0 0"), ""},
        {oneNote("511 1 60 100 0 0 0"), ""},
        {oneNote("511.5 0.5 60 100 0 0 0"), ""},
        {oneNote("511.5 0.50001 60 100 0 0 0"), badNote},
        {oneNote("600 1 60 100 0 0 0"), badNote},
        {oneNote("-0.001 1 60 100 0 0 0"), badNote},
        {oneNote("-0 1 60 100 0 0 0"), ""},
        {oneNote("0 0 60 100 0 0 0"), badNote},
        {oneNote("0 -1 60 100 0 0 0"), badNote},
        {oneNote("0 1e-300 60 100 0 0 0"), ""},
        {oneNote("0 1e-400 60 100 0 0 0"), badNote},
        {oneNote("1e999 1 60 100 0 0 0"), badNote},
        {oneNote("0 1 0 100 0 0 0"), ""},
        {oneNote("0 1 127 100 0 0 0"), ""},
        {oneNote("0 1 128 100 0 0 0"), badNote},
        {oneNote("0 1 -1 100 0 0 0"), badNote},
        {oneNote("0 1 60.5 100 0 0 0"), badNote},
        {oneNote("0 1 60 0 0 0 0"), badNote},
        {oneNote("0 1 60 1 0 0 0"), ""},
        {oneNote("0 1 60 127 0 0 0"), ""},
        {oneNote("0 1 60 128 0 0 0"), badNote},
        {oneNote("0 1 60 100 15 0 0"), ""},
        {oneNote("0 1 60 100 16 0 0"), badNote},
        {oneNote("0 1 60 100 -1 0 0"), badNote},
        {oneNote("0 1 60 100 0 65535 0"), ""},
        {oneNote("0 1 60 100 0 65536 0"), badNote},
        {oneNote("0 1 60 100 0 -1 0"), badNote},
        {oneNote("0 1 60 100 0 4294967296 0"), badNote},
        {oneNote("0 1 60 100 0 0 1"), ""},
        {oneNote("0 1 60 100 0 0 2"), badNote},
        {oneNote("0 1 60 100 0 0 1.0"), badNote},
        {oneNote("0 1 60 100 0 0 1x"), badNote},
        {oneNote("0 1 60 100 0 0"), badNote},
        {oneNote("0 1 60 100 0 0 -0"), ""},
        // -(2^32 - 1) wraps to 1.
        {oneNote("0 1 60 100 0 0 -4294967295"), ""},
        {oneNote("0 1 0x10 100 0 0 0"), badNote},
        {oneNote("0 1 2147483648 100 0 0 0"), badNote},
        {oneNote("0 1 +60 +100 +0 +0 +0"), ""},
        {oneNote("+.5 5. 60 100 0 0 0"), ""},
        {oneNote(". 1 60 100 0 0 0"), badNote},
        {oneNote("0 1e 60 100 0 0 0"), badNote},
    };
    // The rows show these limits: at most 2000000 bytes, tempo 30 to 240, beats per bar 1 to 32,
    // beat type a power of two from 1 to 32, and a decimal count from 0 to 8192. Each note needs
    // an end by beat 512, a start from 0, a positive duration, note 0 to 127, velocity 1 to 127,
    // channel 0 to 15, index 0 to 65535 and flag 0 or 1; a count larger than the notes present
    // fails as a bad note.
    for (const Row& row : rows) {
        // Texts over 80 characters are shown as their first 40 characters and their length.
        SCOPED_TRACE(row.text.size() > 80 ? row.text.substr(0, 40) + "... (" + std::to_string(row.text.size()) + ")"
                                          : row.text);
        EXPECT_EQ(parseError(row.text), row.error);
    }
}

TEST(NotesTextTest, ValuesAsRead)
{
    struct Row {
        std::string text;
        std::string canonical; // the same draft as the writer writes it
    };
    const Row rows[] = {
        {"96.000 4 4 0\n", "96 4 4 0\n"},
        {"9.6e1 4 4 0", "96 4 4 0\n"},
        // A missing count takes the next line's first value.
        {"100 4 4\n0 0.5 60 90 0 0 0\n", "100 4 4 0\n"},
        // Only the declared notes are read; whatever follows is ignored.
        {"100 4 4 1\n0 0.5 60 90 0 0 0\n1 0.5 62 90 0 1 0\n", "100 4 4 1\n0 0.5 60 90 0 0 0\n"},
        {"100 4 4 1\n0 0.5 60 90 0 0 0\nnot a note at all \x01\xff", "100 4 4 1\n0 0.5 60 90 0 0 0\n"},
        {"100 4 4 0 garbage", "100 4 4 0\n"},
        // Line structure carries no meaning.
        {"100 4 4 2\r\n0 0.5 60 90 0 0 0\r\n1 0.5 62 90 0 1 0\r\n",
         "100 4 4 2\n0 0.5 60 90 0 0 0\n1 0.5 62 90 0 1 0\n"},
        {"\n\n  100\t4 4 2\n\n\n0 0.5 60 90 0 0 0 1 0.5 62 90 0 1 0",
         "100 4 4 2\n0 0.5 60 90 0 0 0\n1 0.5 62 90 0 1 0\n"},
        {"100 4 4 1 0\n0.5\v60\f90\n0\n0\n0\n", "100 4 4 1\n0 0.5 60 90 0 0 0\n"},
        // Base 10 always; index kept as read.
        {"100 4 4 3\n0 1 010 90 0 5 0\n0 1 60 90 0 5 0\n0 1 60 90 0 9 0\n",
         "100 4 4 3\n0 1 10 90 0 5 0\n0 1 60 90 0 5 0\n0 1 60 90 0 9 0\n"},
        {"100 4 4 -18446744073709551615\n0 1 60 90 0 0 0\n", "100 4 4 1\n0 1 60 90 0 0 0\n"},
    };
    // Comparing through the writer normalises the text, so 96.000 and 9.6e1 both show as 96, and
    // any whitespace run, including \r, \v and \f, separates fields.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(writeNotesText(parseNotesText(row.text)), row.canonical);
    }
}

// Switches the whole process to a locale whose decimal separator is a comma, and back.
class CommaLocale : public testing::Test {
protected:
    // Takes the first candidate that setlocale accepts and whose C decimal point is exactly a
    // comma, then installs it as the C++ global locale too. When no candidate qualifies, the C
    // locale is restored and the test skips.
    void SetUp() override
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                const std::lconv* lc = std::localeconv();
                if (std::strcmp(lc->decimal_point, ",") == 0) {
                    std::locale::global(std::locale(name));
                    std::setlocale(LC_ALL, name);
                    return;
                }
            }
        }
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a comma decimal separator is installed (generate one with: "
                        "localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
    }
    // Both the C++ global locale and the C locale go back to the classic one, since printfG12 in
    // later tests relies on the C locale.
    void TearDown() override
    {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(CommaLocale, TextIsTheSame)
{
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // Confirms that printf itself now writes the comma, so the checks below really run under it.
    ASSERT_STREQ(probe, "0,5");

    PatternDraft d = exampleDraft();
    d.tempo = 96.5;
    d.notes[1].index = 1234567;
    // The writer still uses a point, and the seven-digit index shows no digit grouping.
    EXPECT_EQ(writeNotesText(d), "96.5 4 4 2\n0 0.5 60 100 0 0 0\n1.25 0.2 36 90 9 1234567 0\n");
    expectSameDraft(parseNotesText(kExampleText), exampleDraft());
    // The parser still reads points only, so the comma form fails as a bad header.
    EXPECT_EQ(parseError("96,5 4 4 0\n"), "Estado MIDI no valido.");
}

} // namespace
} // namespace kestrilon
