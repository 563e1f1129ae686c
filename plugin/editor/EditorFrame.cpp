/*
 * Pure functions that turn the processor's values into what the frame draws: widths and x
 * positions scaled into the lanes' width, colors, and fixed-size formatted texts; none of them
 * keeps state.
 */
#include "EditorFrame.h"

#include "EditorLayout.h"
#include "EditorNames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrilon {

float meterWidth(float inputPeak)
{
    // Maps -60 dB to 0 and 0 dB to 1, so a -30 dB peak fills half the track; anything outside that
    // span is clamped.
    float f = (inputPeak + 60.0f) / 60.0f;
    f = std::min(f, 1.0f);
    f = std::max(f, 0.0f);
    return std::max(kMeterTrack.w * f, 1.0f);
}

Rgb meterColor(float inputPeak)
{
    return inputPeak > -3.0f ? kMeterHotColor : kColorGreen;
}

FrameText detectionText(float detected)
{
    FrameText t;
    if (detected >= 0.0f) {
        // The cap keeps the cast from overflowing on huge values; 60 gives name index 0 and octave
        // 4.
        const long long n = static_cast<long long>(std::trunc(std::min(static_cast<double>(detected), 1e15)));
        std::snprintf(t.text, sizeof(t.text), "DETECTADO: %s %lld", kNoteNames[n % 12], n / 12 - 1);
    } else {
        std::snprintf(t.text, sizeof(t.text), "CANTA O HAZ UN GOLPE");
    }
    return t;
}

FrameText formatted(const char* format, float value)
{
    FrameText t;
    std::snprintf(t.text, sizeof(t.text), format, static_cast<double>(value));
    return t;
}

int gridLineCount(float bars)
{
    return 4 * static_cast<int>(std::trunc(bars)) + 1;
}

float gridLineX(int k, float bars)
{
    // The lanes hold 4 beats per bar, so with 2 bars line k = 4 falls halfway across.
    return kNotesLeft + kNotesWidth * static_cast<float>(k) / (4.0f * bars);
}

NoteBlock noteBlock(const PatternNote& note, float bars)
{
    const double beats = 4.0 * static_cast<double>(bars);
    const float x0 = kNotesLeft + kNotesWidth * static_cast<float>(note.start / beats);
    // The negated test also skips a NaN start, not only blocks starting at or past the right edge.
    if (!(x0 < kNotesRight))
        return {false, x0, 0.0f};
    // At least 3 units wide so short notes stay visible, then cut so the block ends at the lane's
    // right edge.
    float w = std::max(kNotesWidth * static_cast<float>(note.duration / beats), 3.0f);
    if (kNotesRight - x0 < w)
        w = kNotesRight - x0;
    return {true, x0, w};
}

float playheadX(float position)
{
    // position is a percentage of the loop, so 50 puts the playhead at mid-lane.
    return kNotesLeft + position * kNotesWidth * 0.01f;
}

bool levelActive(float level)
{
    return level > -59.0f;
}

std::string shownStatus(const std::string& statusText)
{
    return statusText.substr(0, std::min(statusText.size(), kStatusShownBytes));
}

} // namespace kestrilon
