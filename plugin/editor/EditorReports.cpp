/*
 * Turns the processor's reports into the editor's copies of the plug-in's state and builds the
 * path the editor sends back for an export. scanInfoText reads the info text's numbers through
 * scanNumber and records where the status text begins. applyInfoReport then writes those numbers
 * and the status into the editor's copies. applyNotesText keeps the notes text and its parsed
 * form. storeValue decides every "changed" answer bit for bit, so callers repaint only when
 * something really differs.
 */
#include "EditorReports.h"

#include "ExportFormats.h"
#include "NotesText.h"
#include "Parameters.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

namespace kestrilon {

namespace {

bool isScanSpace(char c)
{
    // These are the same six characters that isspace accepts in the C locale, which is what scanf
    // skips before a conversion.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skipScanSpace(const char* p)
{
    while (isScanSpace(*p))
        ++p;
    return p;
}

// One conversion as scanf's %d or %f would make it, with '.' as the decimal point whatever the process
// locale is: the processor always writes a full stop.
template <typename T> const char* scanNumber(const char* p, T& out)
{
    // The sign is taken here and the digits go to from_chars, so a second sign such as "--3" or
    // "+-3" is rejected, as scanf rejects it.
    p = skipScanSpace(p);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        if (*p == '+' || *p == '-')
            return nullptr;
    }
    // from_chars needs an end pointer, so the whole rest of the text is offered and it stops at
    // the first byte that cannot continue the number.
    const char* end = p + std::strlen(p);
    T value{};
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::from_chars(p, end, value, std::chars_format::general);
    else
        r = std::from_chars(p, end, value, 10);
    // If no digits were read, nullptr is returned, which stops the field loop in scanInfoText.
    if (r.ptr == p)
        return nullptr;
    // from_chars leaves value untouched on overflow, so a value is chosen here. For a float, a
    // negative exponent means underflow: "1e-500" becomes 0 and "1e500" becomes infinity. For an
    // int, the result is max.
    if (r.ec == std::errc::result_out_of_range) {
        if constexpr (std::is_floating_point_v<T>) {
            // scanf gives the overflowing magnitude as infinity and an underflow as (nearly) zero.
            const char* e = p;
            while (e < r.ptr && *e != 'e' && *e != 'E')
                ++e;
            const bool tiny = e < r.ptr && e[1] == '-';
            value = tiny ? T(0) : std::numeric_limits<T>::infinity();
        } else {
            value = std::numeric_limits<T>::max();
        }
    }
    // The sign is applied last, so "-1e500" ends as minus infinity.
    out = negative ? -value : value;
    return r.ptr;
}

} // namespace

void setInitialValues(float* values)
{
    for (uint32_t i = 0; i < kParameterCount; ++i)
        values[i] = kParameterSpecs[i].def;
}

bool scanInfoText(const char* text, InfoReport& report)
{
    if (text == nullptr)
        return false;
    InfoReport r;
    const char* p = text;
    // The loop stops at the first field that fails, and every later field keeps its zero.
    for (size_t i = 0; i < kInfoFieldCount && p != nullptr; ++i) {
        if (kInfoFields[i].whole) {
            int whole = 0;
            p = scanNumber(p, whole);
            // A whole field is read as an int, so "3.7" gives 3 and the ".7" is left for the next
            // conversion.
            r.fields[i] = static_cast<float>(whole);
        } else {
            p = scanNumber(p, r.fields[i]);
        }
    }
    if (p == nullptr)
        return false;
    p = skipScanSpace(p);
    // The status begins after the whitespace that follows the last number. If the text were "1 2.5
    // hola" with two fields, the offset would be 7.
    r.statusOffset = static_cast<size_t>(p - text);
    // The caller's report is written only on success, so a failed scan leaves it as it was.
    report = r;
    return true;
}

bool storeValue(float& slot, float value)
{
    // Comparing bytes makes a repeated NaN no change, while 0.0 against -0.0 counts as a change.
    if (std::memcmp(&slot, &value, sizeof value) == 0)
        return false;
    slot = value;
    return true;
}

bool applyInfoReport(float* values, std::string& statusText, const InfoReport& report, const char* text)
{
    bool changed = false;
    for (size_t i = 0; i < kInfoFieldCount; ++i) {
        changed |= storeValue(values[kInfoFields[i].parameter], report.fields[i]);
        // The record switch is set to the recording flag on every report, so a switch the user
        // pressed goes back to whatever the processor says.
        if (kInfoFields[i].parameter == kParamRecording)
            changed |= storeValue(values[kParamRecord], report.fields[i]);
    }
    if (report.statusOffset > 0) {
        const char* status = text + report.statusOffset;
        // An unchanged status is not assigned again, so it does not report a change.
        if (statusText != status) {
            statusText.assign(status);
            changed = true;
        }
    }
    return changed;
}

bool applyNotesText(std::string& lastNotesText, PatternDraft& shownNotes, const char* value)
{
    const char* text = value != nullptr ? value : "";
    const size_t length = std::strlen(text);
    // The same text as last time returns false without a copy or a parse.
    if (length == lastNotesText.size() && std::memcmp(text, lastNotesText.data(), length) == 0)
        return false;
    try {
        lastNotesText.assign(text, length);
    } catch (...) {
        lastNotesText.clear();
        shownNotes = PatternDraft();
        return true;
    }
    if (length == 0) {
        shownNotes = PatternDraft();
        return true;
    }
    try {
        // A text that fails to parse leaves the lanes empty, but it stays in lastNotesText, so the
        // same text is not tried again.
        shownNotes = parseNotesText(std::string(text, length));
    } catch (...) {
        shownNotes = PatternDraft();
    }
    return true;
}

std::string exportPathFor(int32_t kind, const char* filename)
{
    std::string path(filename);
    const char* ext = exportFormat(kind).extension;
    // For example, with an extension ".xyz", "a.xyz" is kept as it is and "a" becomes "a.xyz".
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ext) != 0)
        path += ext;
    return path;
}

} // namespace kestrilon
