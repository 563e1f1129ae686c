// Where everything sits on the editor's canvas: one table of regions that the frame draws from and the
// input rules hit-test against, so a control is placed in one place only.
#pragma once

#include "Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kestrilon {

constexpr float kLogicalWidth = 1000.0f;
constexpr float kLogicalHeight = 710.0f;

constexpr uint32_t kDefaultWindowWidth = 920;
constexpr uint32_t kDefaultWindowHeight = 653;

constexpr float kButtonHeight = 34.0f;

// A button's place; its height is kButtonHeight.
struct ButtonSpot {
    float x, y, w;

    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + kButtonHeight; }
};

constexpr bool within(float v, float lo, float hi)
{
    return v >= lo && v <= hi;
}

// Both edges count.
constexpr bool onButton(const ButtonSpot& b, float x, float y)
{
    return within(x, b.x, b.right()) && within(y, b.y, b.bottom());
}

// Part tabs: four buttons 234 units apart; a press anywhere in the band hits the column it falls in, so
// the gap after a tab selects that tab.
constexpr int kTabCount = 4;
constexpr ButtonSpot kFirstTab{38.0f, 91.0f, 220.0f};
constexpr float kTabPitch = 234.0f;

constexpr ButtonSpot tabSpot(int i)
{
    return {kFirstTab.x + kTabPitch * static_cast<float>(i), kFirstTab.y, kFirstTab.w};
}

constexpr float kTabBandRight = tabSpot(kTabCount - 1).right();

// The selector row, one button per stepped parameter; n is the number of values it cycles through.
struct SelectorSpec {
    ButtonSpot spot;
    uint32_t parameter;
    int count;
};

constexpr float kSelectorY = 139.0f;
inline constexpr SelectorSpec kSelectors[5] = {
    {{38.0f, kSelectorY, 252.0f}, kParamSound, 4},  {{300.0f, kSelectorY, 150.0f}, kParamKit, 3},
    {{460.0f, kSelectorY, 220.0f}, kParamDrum, 10}, {{690.0f, kSelectorY, 100.0f}, kParamKey, 12},
    {{800.0f, kSelectorY, 160.0f}, kParamScale, 3},
};

// The band under the tabs with the input meter, the detected note and the periodicity.
struct Box {
    float x, y, w, h;
};
constexpr Box kInfoStrip{38.0f, 190.0f, 922.0f, 37.0f};
constexpr Box kMeterTrack{108.0f, 203.0f, 244.0f, 9.0f};

// Lanes, one per part from the top; notes and grid lines share the span from kNotesLeft to kNotesRight,
// and each lane ends with its level button.
constexpr int kLaneCount = 4;
constexpr Box kFirstLane{38.0f, 241.0f, 922.0f, 39.0f};
constexpr float kLanePitch = 43.0f;
constexpr float kNotesLeft = 180.0f;
constexpr float kNotesWidth = 665.0f;
constexpr float kNotesRight = kNotesLeft + kNotesWidth;
constexpr float kLevelButtonX = 860.0f;
constexpr float kLevelButtonW = 100.0f;
constexpr float kLevelButtonDrop = 2.0f; // below the lane's top

constexpr float laneTop(int lane)
{
    return kFirstLane.y + kLanePitch * static_cast<float>(lane);
}

constexpr ButtonSpot levelSpot(int lane)
{
    return {kLevelButtonX, laneTop(lane) + kLevelButtonDrop, kLevelButtonW};
}

// The level buttons are hit as one column split into lane-high rows, gaps included; the last row ends
// just before the bottom edge.
constexpr float kLevelColumnBottom = laneTop(kLaneCount);

constexpr bool levelColumnHit(float x, float y)
{
    return within(x, kLevelButtonX, kLevelButtonX + kLevelButtonW) && y >= kFirstLane.y && y < kLevelColumnBottom;
}

inline int laneAt(float y)
{
    return static_cast<int>(std::min(std::trunc((y - kFirstLane.y) / kLanePitch), kLaneCount - 1.0f));
}

// Knobs: the panels behind them and the four knobs, in drawing and hit-test order.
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
constexpr float kKnobHitRadius = 44.0f;

inline constexpr Box kKnobPanels[4] = {
    {38.0f, 434.0f, 198.0f, 139.0f},
    {38.0f + 213.5f, 434.0f, 198.0f, 139.0f},
    {38.0f + 213.5f * 2.0f, 434.0f, 198.0f, 139.0f},
    {38.0f + 213.5f * 3.0f, 434.0f, 281.5f, 139.0f},
};

// The transport row and the action row, their buttons in order from the left.
enum TransportButton { kRecordButton, kPlayButton, kTempoButton, kBarsButton, kQuantizeButton, kUndoButton };
constexpr float kTransportY = 590.0f;
inline constexpr ButtonSpot kTransportButtons[6] = {
    {38.0f, kTransportY, 200.0f},  {248.0f, kTransportY, 130.0f}, {388.0f, kTransportY, 155.0f},
    {553.0f, kTransportY, 140.0f}, {703.0f, kTransportY, 145.0f}, {858.0f, kTransportY, 102.0f},
};

enum ActionButton { kExportMidiButton, kExportWavButton, kClearButton, kLiveButton, kMonitorButton };
constexpr float kActionY = 636.0f;
inline constexpr ButtonSpot kActionButtons[5] = {
    {38.0f, kActionY, 200.0f},  {248.0f, kActionY, 200.0f}, {458.0f, kActionY, 200.0f},
    {668.0f, kActionY, 138.0f}, {816.0f, kActionY, 144.0f},
};

// Rows are hit as whole bands: a press between two buttons still belongs to the row.
template <size_t N> constexpr bool inRow(const ButtonSpot (&row)[N], float y)
{
    return within(y, row[0].y, row[0].bottom());
}

// The button of a row under x, or -1.
template <size_t N> constexpr int buttonInRow(const ButtonSpot (&row)[N], float x)
{
    for (size_t i = 0; i < N; ++i)
        if (within(x, row[i].x, row[i].right()))
            return static_cast<int>(i);
    return -1;
}

// The status line at the bottom.
constexpr float kStatusX = 38.0f;
constexpr float kStatusY = 687.0f;

// ---------------------------------------------------------------------------------------------------
// The window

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

} // namespace kestrilon
