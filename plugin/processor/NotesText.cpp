/*
 * Turns a pattern draft into whitespace-separated text and parses that text back under strict
 * checks. The writer puts a header line (tempo, beats per bar, beat type, note count) and then one
 * seven-field line per note. Doubles are printed to match "%.12g", through an exact integer path
 * where 128-bit integers exist, or else through to_chars. The parser reads each field with Reader,
 * range-checks the header and every note, and throws std::runtime_error on the first bad value.
 * roundToNotesText passes start and duration through the writer and reader, so values held in
 * memory equal what a save followed by a reload would give.
 */
#include "NotesText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace kestrilon {

namespace {

// The size limit is checked before any parsing, and the note limit bounds the header's count, so
// the later reserve never asks for an unbounded allocation.
constexpr std::size_t kMaxTextSize = 2000000;
constexpr uint64_t kMaxTextNotes = 8192;

// Upper bounds of one written line, so the whole text is sized once and filled in place.
// A double in 12-digit general form takes at most 19 characters ("-1.23456789012e-308").
constexpr std::size_t kHeaderMax = 19 + 1 + 11 + 1 + 11 + 1 + 20 + 1;
// Each field is counted with its trailing separator: two doubles, three signed 32-bit integers of
// up to 11 characters, and two unsigned fields allowed 10 digits.
constexpr std::size_t kNoteLineMax = 2 * (19 + 1) + 3 * (11 + 1) + 2 * (10 + 1);

// The text must match printf's "%.12g" in the C locale. to_chars with general format and
// precision 12 does, and is the reference; for the usual magnitudes the 12 digits are computed
// here exactly in integers, which is several times faster (the editor asks for the text often).
char* putDoubleGeneral(char* p, char* end, double v)
{
    // Used for every value the exact path does not take: out-of-range magnitudes, subnormals,
    // zero, infinities and NaN.
    return std::to_chars(p, end, v, std::chars_format::general, 12).ptr;
}

#ifdef __SIZEOF_INT128__
// Writes the significant digits (no trailing zeros) with decimal exponent x in %g style.
char* putG12Digits(char* p, char* end, bool negative, const char* digits, int n, int x)
{
    if (negative)
        *p++ = '-';
    // This follows the %g rule for precision 12: fixed notation while the decimal exponent is from
    // -4 to 11. For example, digits "15" with x = -2 give "0.", one zero from the loop, then "15",
    // so "0.015".
    if (x >= -4 && x < 12) {
        if (x < 0) {
            *p++ = '0';
            *p++ = '.';
            for (int i = -1; i > x; --i)
                *p++ = '0';
            for (int i = 0; i < n; ++i)
                *p++ = digits[i];
        } else {
            // Writes x+1 integer digits and pads with zeros past the significant ones. For
            // example, digits "12" with x = 3 give "1200" and no point.
            for (int i = 0; i <= x; ++i)
                *p++ = i < n ? digits[i] : '0';
            if (n > x + 1) {
                *p++ = '.';
                for (int i = x + 1; i < n; ++i)
                    *p++ = digits[i];
            }
        }
        return p;
    }
    *p++ = digits[0];
    if (n > 1) {
        *p++ = '.';
        for (int i = 1; i < n; ++i)
            *p++ = digits[i];
    }
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    // The exponent always has at least two digits, as printf writes it, so 5 becomes "e+05".
    const int mag = x < 0 ? -x : x;
    if (mag < 10)
        *p++ = '0';
    return std::to_chars(p, end, mag).ptr;
}
#endif

char* putDouble(char* p, char* end, double v)
{
#ifdef __SIZEOF_INT128__
    using u128 = unsigned __int128;
    static constexpr uint64_t kPow10[] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull};
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // This is the IEEE 754 biased exponent field of the double.
    const int biased = int((bits >> 52) & 0x7ff);
    // Normal values from about 1e-6 to 1e12: |v| = m * 2^-s exactly, and |v| * 10^k fits in 128 bits.
    if (biased >= 1023 - 20 && biased <= 1023 + 39) {
        const bool negative = (bits >> 63) != 0;
        const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
        // With m carrying the implicit leading bit, |v| equals m divided by 2^s.
        const int s = 1075 - biased; // 13..72
        // floor(log10 |v|), possibly one too small; corrected below.
        int x = ((biased - 1023) * 78913) >> 18;
        // Each try shifts the exponent estimate by one until the rounded q has exactly 12 digits.
        // Three tries are enough because the estimate is off by at most one.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // k scales |v| so that 12 digits lie left of the point. A k outside the 0..17 power
            // table leaves the loop and falls back to to_chars.
            const int k = 11 - x;
            if (k < 0 || k > 17)
                break;
            // q is the integer part of |v|·10^k, and rest is the fraction scaled by 2^s. Comparing
            // rest with half rounds q to nearest, with ties to even.
            const u128 scaled = u128(m) * kPow10[k];
            uint64_t q = uint64_t(scaled >> s);
            const u128 rest = scaled & ((u128(1) << s) - 1);
            const u128 half = u128(1) << (s - 1);
            if (rest > half || (rest == half && (q & 1)))
                ++q; // ties to even, as printf
            if (q < kPow10[11]) {
                --x;
                continue;
            }
            if (q > kPow10[12]) {
                ++x;
                continue;
            }
            char digits[13];
            int n = 1;
            // 999999999999.5 rounds to exactly 10^12. It becomes the single digit "1" with x
            // raised to 12, which then prints as "1e+12".
            if (q == kPow10[12]) {
                // Rounded up to the next power of ten.
                digits[0] = '1';
                ++x;
            } else {
                std::to_chars(digits, digits + 12, q);
                n = 12;
                // Trailing zeros are dropped, as %g does without the '#' flag.
                while (digits[n - 1] == '0')
                    --n;
            }
            return putG12Digits(p, end, negative, digits, n, x);
        }
    }
#endif
    return putDoubleGeneral(p, end, v);
}

template <typename T> char* putInt(char* p, char* end, T v)
{
    return std::to_chars(p, end, v).ptr;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads values one after another. Every value must end at white space or at the end of the
// text: "60.5" in an integer field, or digits followed by letters, are failed reads.
class Reader {
public:
    Reader(const char* begin, const char* end) : p_(begin), end_(end) {}

    bool readDouble(double& out)
    {
        skipSpace();
        const char* tokenStart = p_;
        const char* q = p_;
        if (q != end_ && (*q == '+' || *q == '-'))
            ++q;
        const char* numberStart = q;
        bool digits = false;
        bool point = false;
        for (; q != end_; ++q) {
            if (isDigit(*q)) {
                digits = true;
            } else if (*q == '.' && !point) {
                point = true;
            } else {
                break;
            }
        }
        if (!digits)
            return false;
        // An exponent counts only if digits follow it. Otherwise q stays on the 'e', atTokenEnd
        // fails, and "1e" is a failed read.
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            const char* e = q + 1;
            if (e != end_ && (*e == '+' || *e == '-'))
                ++e;
            if (e != end_ && isDigit(*e)) {
                while (e != end_ && isDigit(*e))
                    ++e;
                q = e;
            }
        }
        if (!atTokenEnd(q))
            return false;
        // from_chars takes a minus sign but no plus sign.
        const char* from = (*tokenStart == '+') ? numberStart : tokenStart;
        double value = 0.0;
        // A value outside double's range, such as "1e999", makes from_chars report an error, and
        // the read fails without moving p_.
        const auto r = std::from_chars(from, q, value, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != q)
            return false;
        out = value;
        p_ = q;
        return true;
    }

    bool readInt32(int32_t& out)
    {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!readMagnitude(negative, magnitude))
            return false;
        // The negative limit is 2^31, so "-2147483648" is accepted while "2147483648" is refused.
        const uint64_t limit = negative ? uint64_t(1) << 31 : (uint64_t(1) << 31) - 1;
        if (magnitude > limit)
            return false;
        // Negating in 64 bits keeps -2^31 from overflowing before it is narrowed to int32_t.
        out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
        return true;
    }

    // A minus sign negates modulo 2^width, as for the C library's unsigned conversions.
    template <typename U> bool readUnsigned(U& out)
    {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!readMagnitude(negative, magnitude))
            return false;
        if (magnitude > std::numeric_limits<U>::max())
            return false;
        const U value = static_cast<U>(magnitude);
        // For example, "-1" read into a 16-bit unsigned gives 65535.
        out = negative ? static_cast<U>(U(0) - value) : value;
        return true;
    }

private:
    void skipSpace()
    {
        while (p_ != end_ && isSpace(*p_))
            ++p_;
    }

    bool atTokenEnd(const char* q) const { return q == end_ || isSpace(*q); }

    // Shared by the integer reads. Leading zeros are plain digits, and p_ moves only when the
    // whole token is valid.
    bool readMagnitude(bool& negative, uint64_t& magnitude)
    {
        skipSpace();
        const char* q = p_;
        negative = false;
        if (q != end_ && (*q == '+' || *q == '-')) {
            negative = (*q == '-');
            ++q;
        }
        const char* digitsStart = q;
        while (q != end_ && isDigit(*q))
            ++q;
        if (q == digitsStart || !atTokenEnd(q))
            return false;
        // Always base 10: leading zeros are plain digits. Overflow of 64 bits is a failed read.
        const auto r = std::from_chars(digitsStart, q, magnitude, 10);
        if (r.ec != std::errc() || r.ptr != q)
            return false;
        p_ = q;
        return true;
    }

    const char* p_;
    const char* end_;
};

[[noreturn]] void failHeader()
{
    throw std::runtime_error("Estado MIDI no valido.");
}

[[noreturn]] void failNote()
{
    throw std::runtime_error("Nota de estado no valida.");
}

// Only powers of two from 1 to 32 are accepted as beat types.
bool validBeatType(int32_t t)
{
    return t == 1 || t == 2 || t == 4 || t == 8 || t == 16 || t == 32;
}

// Returns the double that writing v and reading it back would give. A non-finite v is returned as
// it is, and if the read-back fails, back keeps v.
double roundedAsWritten(double v)
{
    if (!std::isfinite(v))
        return v;
    char buffer[32];
    const char* end = putDouble(buffer, buffer + sizeof buffer, v);
    double back = v;
    std::from_chars(buffer, end, back, std::chars_format::general);
    return back;
}

} // namespace

std::string writeNotesText(const PatternDraft& pattern)
{
    std::string text;
    // The buffer is sized once from the per-line upper bounds, filled in place, and cut to the
    // written length at the end.
    text.resize(kHeaderMax + pattern.notes.size() * kNoteLineMax);
    char* const begin = text.data();
    char* const end = begin + text.size();
    char* p = begin;

    p = putDouble(p, end, pattern.tempo);
    *p++ = ' ';
    p = putInt(p, end, pattern.beatsPerBar);
    *p++ = ' ';
    p = putInt(p, end, pattern.beatType);
    *p++ = ' ';
    p = putInt(p, end, static_cast<uint64_t>(pattern.notes.size()));
    *p++ = '\n';

    for (const PatternNote& n : pattern.notes) {
        p = putDouble(p, end, n.start);
        *p++ = ' ';
        p = putDouble(p, end, n.duration);
        *p++ = ' ';
        p = putInt(p, end, n.note);
        *p++ = ' ';
        p = putInt(p, end, n.velocity);
        *p++ = ' ';
        p = putInt(p, end, n.channel);
        *p++ = ' ';
        // The field order here must stay the same as the read order in parseNotesText; any change
        // to one needs the same change in the other.
        p = putInt(p, end, n.index);
        *p++ = ' ';
        p = putInt(p, end, n.flag);
        *p++ = '\n';
    }

    text.resize(static_cast<std::size_t>(p - begin));
    return text;
}

PatternDraft parseNotesText(const std::string& text)
{
    if (text.size() > kMaxTextSize)
        throw std::runtime_error("Estado demasiado grande.");

    Reader in(text.data(), text.data() + text.size());
    PatternDraft draft;
    uint64_t count = 0;
    if (!in.readDouble(draft.tempo) || !in.readInt32(draft.beatsPerBar) || !in.readInt32(draft.beatType) ||
        !in.readUnsigned(count)) {
        failHeader();
    }
    // The header must have a finite tempo from 30 to 240, beats per bar from 1 to 32, a valid beat
    // type, and a count within kMaxTextNotes.
    if (!std::isfinite(draft.tempo) || draft.tempo < 30.0 || draft.tempo > 240.0 || count > kMaxTextNotes ||
        draft.beatsPerBar < 1 || draft.beatsPerBar > 32 || !validBeatType(draft.beatType)) {
        failHeader();
    }

    draft.notes.reserve(static_cast<std::size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        PatternNote n;
        if (!in.readDouble(n.start) || !in.readDouble(n.duration) || !in.readInt32(n.note) ||
            !in.readInt32(n.velocity) || !in.readInt32(n.channel) || !in.readUnsigned(n.index) ||
            !in.readUnsigned(n.flag)) {
            failNote();
        }
        // A note must have a finite start of at least 0 and a positive duration, end no later than
        // beat 512, and have note 0–127, velocity 1–127, channel 0–15, index up to 65535 and flag
        // 0 or 1.
        if (!std::isfinite(n.start) || n.start < 0.0 || !std::isfinite(n.duration) || n.duration <= 0.0 ||
            n.start + n.duration > 512.0 || n.note < 0 || n.note > 127 || n.velocity < 1 || n.velocity > 127 ||
            n.channel < 0 || n.channel > 15 || n.index > 65535 || n.flag > 1) {
            failNote();
        }
        draft.notes.push_back(n);
    }
    return draft;
}

// Applied in place to every note, so a later writeNotesText and parseNotesText round trip returns
// the same start and duration values.
void roundToNotesText(PatternDraft& draft)
{
    for (PatternNote& n : draft.notes) {
        n.start = roundedAsWritten(n.start);
        n.duration = roundedAsWritten(n.duration);
    }
}

} // namespace kestrilon
