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
constexpr int kTabCount = kPartCount;
constexpr ButtonSpot kFirstTab{38.0f, 91.0f, 220.0f};
constexpr float kTabPitch = 234.0f;

constexpr ButtonSpot tabSpot(int i)
{
    return {kFirstTab.x + kTabPitch * static_cast<float>(i), kFirstTab.y, kFirstTab.w};
}

constexpr float kTabBandRight = tabSpot(kTabCount - 1).right();

// The selector row, one button per stepped parameter; it cycles through the parameter's whole range.
struct SelectorSpec {
    ButtonSpot spot;
    uint32_t parameter;

    constexpr int count() const
    {
        return static_cast<int>(kParameterSpecs[parameter].max - kParameterSpecs[parameter].min) + 1;
    }
};

constexpr float kSelectorY = 139.0f;
inline constexpr SelectorSpec kSelectors[] = {
    {{38.0f, kSelectorY, 252.0f}, kParamSound},  {{300.0f, kSelectorY, 150.0f}, kParamKit},
    {{460.0f, kSelectorY, 220.0f}, kParamDrum},  {{690.0f, kSelectorY, 100.0f}, kParamKey},
    {{800.0f, kSelectorY, 160.0f}, kParamScale},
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

// The transport row and the action row: EditorButtons.h.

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
