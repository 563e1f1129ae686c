// The editor's logic without the framework: layout, hit tests, press rules, the report scans and the
// geometry of what the frame draws. KestrilonUI calls these and keeps only the NanoVG calls itself,
// so everything here can be checked without a window.
#pragma once

#include "NotesText.h"
#include "Parameters.h"
#include "Pattern.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

namespace kestrilon {

constexpr float kLogicalWidth = 1000.0f;
constexpr float kLogicalHeight = 710.0f;

constexpr uint32_t kDefaultWindowWidth = 920;
constexpr uint32_t kDefaultWindowHeight = 653;

constexpr uint32_t kMouseLeft = 1;
constexpr uint32_t kMouseMiddle = 3;

constexpr float kButtonHeight = 34.0f;
constexpr size_t kStatusShownBytes = 135;

struct KnobSpec {
    uint32_t parameter;
    float centerX;
    float centerY;
    const char* label;
};

inline constexpr KnobSpec kKnobSpecs[4] = {
    {kParamGate, 137.0f, 500.0f, "PUERTA dB"},
    {kParamSensitivity, 350.0f, 500.0f, "SENSIBILIDAD"},
    {kParamInput, 565.0f, 500.0f, "ENTRADA dB"},
    {kParamOutput, 783.0f, 500.0f, "SALIDA dB"},
};

inline constexpr const char* kPartNames[4] = {"MELODIA", "ACORDES", "BAJO / 808", "BATERIA"};
inline constexpr const char* kSoundNames[4] = {"Pluck cristal", "Teclas suaves", "Pad calido", "Lead redondo"};
inline constexpr const char* kKitNames[3] = {"Urbano", "Seco", "Electronico"};
inline constexpr const char* kDrumNames[10] = {"AUTO (experimental)", "KICK", "SNARE", "HI-HAT CERRADO", "OPEN HI-HAT",
                                               "CLAP", "RIM", "TOM", "SHAKER", "COWBELL"};
inline constexpr const char* kNoteNames[12] = {"Do", "Do#", "Re", "Re#", "Mi", "Fa",
                                               "Fa#", "Sol", "Sol#", "La", "La#", "Si"};
inline constexpr const char* kScaleNames[3] = {"CROMATICA", "MAYOR", "MENOR"};

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline constexpr Rgb kColorText{234, 238, 245};
inline constexpr Rgb kColorMuted{146, 160, 178};
inline constexpr Rgb kColorGreen{114, 231, 188};
inline constexpr Rgb kColorPurple{177, 154, 250};
inline constexpr Rgb kLaneColors[4] = {kColorGreen, kColorPurple, {114, 174, 247}, {255, 174, 111}};
inline constexpr Rgb kMeterHotColor{255, 147, 116};

// ---------------------------------------------------------------------------------------------------
// Values and the window

inline void setInitialValues(float* values)
{
    for (uint32_t i = 0; i < kParameterCount; ++i)
        values[i] = kParameterSpecs[i].def;
}

struct WindowMinimum {
    uint32_t width, height;
};

inline WindowMinimum minimumWindowSize(double scaleFactor)
{
    return {static_cast<uint32_t>(std::trunc(760.0 * scaleFactor)),
            static_cast<uint32_t>(std::trunc(540.0 * scaleFactor))};
}

struct LogicalPoint {
    float x, y;
};

// Each axis on its own: the canvas is stretched to the window.
inline LogicalPoint toLogical(double x, double y, uint32_t width, uint32_t height)
{
    return {static_cast<float>(x) * kLogicalWidth / static_cast<float>(width),
            static_cast<float>(y) * kLogicalHeight / static_cast<float>(height)};
}

// An index into a name table for any stored value, also one that arrived unclamped.
inline int wrappedIndex(float value, int count)
{
    if (!std::isfinite(value))
        return 0;
    double m = std::fmod(std::trunc(static_cast<double>(value)), static_cast<double>(count));
    if (m < 0.0)
        m += count;
    return static_cast<int>(m);
}

// ---------------------------------------------------------------------------------------------------
// Reports from the processor

namespace detail {

inline bool isScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline const char* skipScanSpace(const char* p)
{
    while (isScanSpace(*p))
        ++p;
    return p;
}

// One conversion as scanf's %d or %f would make it, with '.' as the decimal point whatever the process
// locale is: the processor always writes a full stop.
template <typename T>
inline const char* scanNumber(const char* p, T& out)
{
    p = skipScanSpace(p);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        if (*p == '+' || *p == '-')
            return nullptr;
    }
    const char* end = p + std::strlen(p);
    T value{};
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::from_chars(p, end, value, std::chars_format::general);
    else
        r = std::from_chars(p, end, value, 10);
    if (r.ptr == p)
        return nullptr;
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
    out = negative ? -value : value;
    return r.ptr;
}

} // namespace detail

struct InfoReport {
    int recording = 0;
    float position = 0.0f;
    float detected = 0.0f;
    float confidence = 0.0f;
    float inputPeak = 0.0f;
    size_t statusOffset = 0; // bytes consumed by the numbers and the whitespace after them
};

// Reads "%d %f %f %f %f %n" from the processor's info text; false unless all five numbers are there.
inline bool scanInfoText(const char* text, InfoReport& report)
{
    if (text == nullptr)
        return false;
    InfoReport r;
    const char* p = detail::scanNumber(text, r.recording);
    if (p != nullptr)
        p = detail::scanNumber(p, r.position);
    if (p != nullptr)
        p = detail::scanNumber(p, r.detected);
    if (p != nullptr)
        p = detail::scanNumber(p, r.confidence);
    if (p != nullptr)
        p = detail::scanNumber(p, r.inputPeak);
    if (p == nullptr)
        return false;
    p = detail::skipScanSpace(p);
    r.statusOffset = static_cast<size_t>(p - text);
    report = r;
    return true;
}

// The info report overwrites the five outputs and the editor's record switch (which follows the
// processor's recording flag), and the status line. Nothing changes for a text without five numbers.
inline bool applyInfoText(float* values, std::string& statusText, const char* text)
{
    InfoReport r;
    if (!scanInfoText(text, r))
        return false;
    values[kParamRecording] = static_cast<float>(r.recording);
    values[kParamRecord] = static_cast<float>(r.recording);
    values[kParamPosition] = r.position;
    values[kParamDetected] = r.detected;
    values[kParamConfidence] = r.confidence;
    values[kParamInputPeak] = r.inputPeak;
    if (r.statusOffset > 0)
        statusText.assign(text + r.statusOffset);
    return true;
}

// Keeps the lanes' copy of the notes. Returns true when the text was new (and so parsed); an unchanged
// text, also one the parser rejected before, is not parsed again.
inline bool applyNotesText(std::string& lastNotesText, PatternDraft& shownNotes, const char* value)
{
    const char* text = value != nullptr ? value : "";
    const size_t length = std::strlen(text);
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
        shownNotes = parseNotesText(std::string(text, length));
    } catch (...) {
        shownNotes = PatternDraft();
    }
    return true;
}

// The chosen export path, with the extension appended unless its last four bytes are exactly it.
inline std::string exportPathFor(int32_t kind, const char* filename)
{
    std::string path(filename);
    const char* ext = kind == 1 ? ".mid" : ".wav";
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ext) != 0)
        path += ext;
    return path;
}

// ---------------------------------------------------------------------------------------------------
// Input

inline int32_t knobAt(float x, float y)
{
    for (const KnobSpec& k : kKnobSpecs) {
        const float dx = x - k.centerX;
        const float dy = y - k.centerY;
        if (std::sqrt(dx * dx + dy * dy) < 44.0f)
            return static_cast<int32_t>(k.parameter);
    }
    return -1;
}

inline bool levelColumnHit(float x, float y)
{
    return x >= 860.0f && x <= 960.0f && y >= 241.0f && y < 413.0f;
}

inline uint32_t levelParameterAt(float y)
{
    return kParamMelodyGain + static_cast<uint32_t>(std::min(std::trunc((y - 241.0f) / 43.0f), 3.0f));
}

inline bool tempoButtonHit(float x, float y)
{
    return x >= 388.0f && x <= 543.0f && y >= 590.0f && y <= 624.0f;
}

struct EditorAction {
    enum Kind { kNothing, kSetParameter, kStartDrag, kSendState, kOpenBrowser };
    Kind kind = kNothing;
    uint32_t index = 0;       // parameter for kSetParameter and kStartDrag
    float value = 0.0f;       // value for kSetParameter (before the editor's clamp and rounding)
    const char* key = nullptr; // state key for kSendState
    int32_t browserKind = 0;  // for kOpenBrowser
    bool handled = false;     // what the handler tells DGL
};

namespace detail {

inline EditorAction setAction(uint32_t index, float value)
{
    EditorAction a;
    a.kind = EditorAction::kSetParameter;
    a.index = index;
    a.value = value;
    a.handled = true;
    return a;
}

inline EditorAction stateAction(const char* key)
{
    EditorAction a;
    a.kind = EditorAction::kSendState;
    a.key = key;
    a.handled = true;
    return a;
}

inline EditorAction browserAction(int32_t kind)
{
    EditorAction a;
    a.kind = EditorAction::kOpenBrowser;
    a.browserKind = kind;
    a.handled = true;
    return a;
}

inline EditorAction handledOnly()
{
    EditorAction a;
    a.handled = true;
    return a;
}

inline bool within(float v, float lo, float hi)
{
    return v >= lo && v <= hi;
}

inline float wrapStep(float value, int step, int count)
{
    return static_cast<float>((wrappedIndex(value, count) + step + count) % count);
}

} // namespace detail

// What a press at a logical point does, by the first rule whose region and button match.
inline EditorAction pressAction(float x, float y, uint32_t button, const float* values)
{
    using detail::within;
    const int step = button == kMouseMiddle ? -1 : 1;

    if (within(x, 38.0f, 960.0f) && within(y, 91.0f, 125.0f))
        return detail::setAction(kParamPart, std::min(std::trunc((x - 38.0f) / 234.0f), 3.0f));

    if (within(y, 139.0f, 173.0f)) {
        struct Selector {
            float left, right;
            uint32_t parameter;
            int count;
        };
        static constexpr Selector kSelectors[] = {
            {38, 290, kParamSound, 4}, {300, 450, kParamKit, 3},    {460, 680, kParamDrum, 10},
            {690, 790, kParamKey, 12}, {800, 960, kParamScale, 3},
        };
        for (const Selector& s : kSelectors)
            if (within(x, s.left, s.right))
                return detail::setAction(s.parameter, detail::wrapStep(values[s.parameter], step, s.count));
        return detail::handledOnly();
    }

    if (levelColumnHit(x, y)) {
        const uint32_t p = levelParameterAt(y);
        if (button == kMouseMiddle)
            return detail::setAction(p, kParameterSpecs[p].def);
        return detail::setAction(p, values[p] > 0.5f ? -60.0f : values[p] + 1.0f);
    }

    if (within(y, 590.0f, 624.0f)) {
        if (within(x, 38.0f, 238.0f))
            return detail::setAction(kParamRecord, values[kParamRecord] > 0.5f ? 0.0f : 1.0f);
        if (within(x, 248.0f, 378.0f))
            return detail::setAction(kParamPlay, values[kParamPlay] > 0.5f ? 0.0f : 1.0f);
        if (within(x, 388.0f, 543.0f))
            return detail::setAction(kParamTempo, values[kParamTempo] + static_cast<float>(step));
        if (within(x, 553.0f, 693.0f)) {
            const int b = static_cast<int>(std::trunc(values[kParamBars]));
            return detail::setAction(kParamBars, static_cast<float>(b < 8 ? 2 * b : 1));
        }
        if (within(x, 703.0f, 848.0f)) {
            const float q = values[kParamQuantize];
            return detail::setAction(kParamQuantize, q < 100.0f ? q + 25.0f : 0.0f);
        }
        if (within(x, 858.0f, 960.0f))
            return detail::stateAction("undo");
        return detail::handledOnly();
    }

    if (within(y, 636.0f, 670.0f) && button == kMouseLeft) {
        if (within(x, 38.0f, 238.0f))
            return detail::browserAction(1);
        if (within(x, 248.0f, 448.0f))
            return detail::browserAction(2);
        if (within(x, 458.0f, 658.0f))
            return detail::stateAction("clear");
        if (within(x, 668.0f, 806.0f))
            return detail::setAction(kParamLive, 1.0f - values[kParamLive]);
        if (within(x, 816.0f, 960.0f))
            return detail::setAction(kParamMonitor, values[kParamMonitor] > 0.5f ? 0.0f : 20.0f);
        return detail::handledOnly();
    }

    const int32_t knob = knobAt(x, y);
    if (knob >= 0) {
        const uint32_t p = static_cast<uint32_t>(knob);
        if (button == kMouseLeft) {
            EditorAction a;
            a.kind = EditorAction::kStartDrag;
            a.index = p;
            a.handled = true;
            return a;
        }
        if (button == kMouseMiddle)
            return detail::setAction(p, kParameterSpecs[p].def);
    }
    return EditorAction();
}

// 180 logical units of travel cover the whole range; the value depends only on the distance from the press.
inline float dragValue(uint32_t parameter, float startValue, float startY, float y)
{
    const ParameterSpec& s = kParameterSpecs[parameter];
    float v = startValue + (s.max - s.min) * (startY - y) / 180.0f;
    v = std::min(v, s.max);
    v = std::max(v, s.min);
    return v;
}

// The parameter a scroll at a logical point edits, or -1.
inline int32_t scrollTarget(float x, float y)
{
    int32_t p = knobAt(x, y);
    if (tempoButtonHit(x, y))
        p = kParamTempo;
    if (levelColumnHit(x, y))
        p = static_cast<int32_t>(levelParameterAt(y));
    return p;
}

// The new value before the editor's clamp and rounding: one BPM or dB per line, a hundredth of the range
// for a knob.
inline float scrollValue(uint32_t parameter, float current, double dy)
{
    const bool wholeSteps = parameter == kParamTempo || (parameter >= kParamMelodyGain && parameter <= kParamDrumGain);
    const ParameterSpec& s = kParameterSpecs[parameter];
    const double step = wholeSteps ? 1.0 : static_cast<double>(s.max - s.min) * 0.01;
    return static_cast<float>(static_cast<double>(current) + dy * step);
}

// ---------------------------------------------------------------------------------------------------
// Frame geometry

inline float meterWidth(float inputPeak)
{
    float f = (inputPeak + 60.0f) / 60.0f;
    f = std::min(f, 1.0f);
    f = std::max(f, 0.0f);
    return std::max(244.0f * f, 1.0f);
}

inline Rgb meterColor(float inputPeak)
{
    return inputPeak > -3.0f ? kMeterHotColor : kColorGreen;
}

// The 120-byte buffers of the frame's formatted texts.
struct FrameText {
    char text[120];
};

inline FrameText detectionText(float detected)
{
    FrameText t;
    if (detected >= 0.0f) {
        const long long n = static_cast<long long>(std::trunc(std::min(static_cast<double>(detected), 1e15)));
        std::snprintf(t.text, sizeof(t.text), "DETECTADO: %s %lld", kNoteNames[n % 12], n / 12 - 1);
    } else {
        std::snprintf(t.text, sizeof(t.text), "CANTA O HAZ UN GOLPE");
    }
    return t;
}

inline FrameText formatted(const char* format, float value)
{
    FrameText t;
    std::snprintf(t.text, sizeof(t.text), format, static_cast<double>(value));
    return t;
}

inline int gridLineCount(float bars)
{
    return 4 * static_cast<int>(std::trunc(bars)) + 1;
}

inline float gridLineX(int k, float bars)
{
    return 180.0f + 665.0f * static_cast<float>(k) / (4.0f * bars);
}

struct NoteBlock {
    bool drawn;
    float x, width;
};

inline NoteBlock noteBlock(const PatternNote& note, float bars)
{
    const double beats = 4.0 * static_cast<double>(bars);
    const float x0 = 180.0f + 665.0f * static_cast<float>(note.start / beats);
    if (!(x0 < 845.0f))
        return {false, x0, 0.0f};
    float w = std::max(665.0f * static_cast<float>(note.duration / beats), 3.0f);
    if (845.0f - x0 < w)
        w = 845.0f - x0;
    return {true, x0, w};
}

inline float playheadX(float position)
{
    return 180.0f + position * 665.0f * 0.01f;
}

inline bool levelActive(float level)
{
    return level > -59.0f;
}

inline std::string shownStatus(const std::string& statusText)
{
    return statusText.substr(0, std::min(statusText.size(), kStatusShownBytes));
}

#ifdef _WIN32
inline constexpr const char* kDialogFailedNotice = "No se pudo abrir el dialogo para guardar.";
#else
inline constexpr const char* kDialogFailedNotice =
    "No se pudo abrir el dialogo para guardar; revisa el portal de escritorio.";
#endif

// The editor's own word on the status line, for what only the editor knows (a save dialog that did not
// open). It stands in for the processor's message until that message changes, so the next report of
// the processor replaces it.
class StatusNotice {
public:
    void give(const char* text, const std::string& processorStatus)
    {
        notice = text;
        statusWhenGiven = processorStatus;
        active = true;
    }

    void withdraw() { active = false; }

    // Called with every status message the processor reports.
    void follow(const std::string& processorStatus)
    {
        if (active && processorStatus != statusWhenGiven)
            active = false;
    }

    const std::string& shown(const std::string& processorStatus) const { return active ? notice : processorStatus; }

private:
    std::string notice;
    std::string statusWhenGiven;
    bool active = false;
};

// ---------------------------------------------------------------------------------------------------
// Buttons and knobs

struct ButtonLook {
    bool hover, pressed;
    Rgb top, bottom, border;
    float labelX, labelY;
};

inline ButtonLook buttonLook(float x, float y, float w, bool active, float mouseX, float mouseY, float pressX,
                             float pressY, bool leftPressed)
{
    ButtonLook look;
    look.hover = x <= mouseX && mouseX <= x + w && y <= mouseY && mouseY <= y + kButtonHeight;
    look.pressed = leftPressed && x <= pressX && pressX <= x + w && y <= pressY && pressY <= y + kButtonHeight;
    if (look.pressed) {
        look.top = {21, 34, 39};
        look.bottom = {39, 52, 60};
    } else if (look.hover && active) {
        look.top = {65, 104, 92};
        look.bottom = {26, 48, 45};
    } else if (look.hover) {
        look.top = {73, 85, 101};
        look.bottom = {27, 34, 46};
    } else if (active) {
        look.top = {49, 82, 76};
        look.bottom = {26, 48, 45};
    } else {
        look.top = {57, 67, 81};
        look.bottom = {27, 34, 46};
    }
    look.border = look.hover ? Rgb{124, 155, 159} : Rgb{72, 85, 98};
    look.labelX = x + w / 2.0f + (active ? 3.0f : 0.0f);
    look.labelY = y + 17.0f + (look.pressed ? 1.0f : 0.0f);
    return look;
}

constexpr float kKnobStartAngle = 2.3561945f;
constexpr float kKnobSweepAngle = 4.712389f;
constexpr float kKnobEndAngle = 7.0685835f;

struct KnobLook {
    float n;     // position in the range, unlimited
    float nc;    // limited to 0..1
    float sweep; // radians of the lit scale
    Rgb accent;
};

inline KnobLook knobLook(uint32_t parameter, float value)
{
    const ParameterSpec& s = kParameterSpecs[parameter];
    KnobLook k;
    k.n = (value - s.min) / (s.max - s.min);
    k.nc = std::max(std::min(k.n, 1.0f), 0.0f);
    k.sweep = kKnobSweepAngle * k.nc;
    k.accent = parameter == kParamSensitivity ? kColorPurple : kColorGreen;
    return k;
}

inline bool knobTickLit(const KnobLook& k, int tick)
{
    return k.nc >= static_cast<float>(tick) / 20.0f;
}

inline float knobTickAngle(int tick)
{
    return kKnobStartAngle + static_cast<float>(tick) * kKnobSweepAngle / 20.0f;
}

// "%+.1f" for the dB knobs and "%.0f" for the others, with '.' as the decimal point in any locale.
inline FrameText knobValueText(uint32_t parameter, float value)
{
    FrameText t;
    const bool decibels = parameter == kParamGate || parameter == kParamInput || parameter == kParamOutput;
    if (!decibels || !std::isfinite(value)) {
        std::snprintf(t.text, sizeof(t.text), decibels ? "%+.1f" : "%.0f", static_cast<double>(value));
        return t;
    }
    char* p = t.text;
    char* end = t.text + 31; // the knob's 32-byte buffer
    if (!std::signbit(value))
        *p++ = '+';
    p = std::to_chars(p, end, static_cast<double>(value), std::chars_format::fixed, 1).ptr;
    *p = '\0';
    return t;
}

} // namespace kestrilon
