// The measures of what the frame draws: the meter, the formatted texts, the lanes' grid, notes and
// playhead, and the status line.
#pragma once

#include "EditorColors.h"
#include "Pattern.h"

#include <cstddef>
#include <string>

namespace kestrilon {

// The meter bar's width for an input peak in dB, at least one unit so it never vanishes.
float meterWidth(float inputPeak);
Rgb meterColor(float inputPeak);

// The 120-byte buffers of the frame's formatted texts.
struct FrameText {
    char text[120];
};

FrameText detectionText(float detected);
FrameText formatted(const char* format, float value);

int gridLineCount(float bars);
float gridLineX(int k, float bars);

struct NoteBlock {
    bool drawn;
    float x, width;
};

// A note's block in its lane, cut at the end of the lane.
NoteBlock noteBlock(const PatternNote& note, float bars);

float playheadX(float position);

// A lane's level button is lit unless the part is (nearly) muted.
bool levelActive(float level);

// The status line shows the first bytes of the status text.
constexpr size_t kStatusShownBytes = 135;
std::string shownStatus(const std::string& statusText);

} // namespace kestrilon
