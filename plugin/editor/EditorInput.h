// What the mouse does on the canvas: the press rules region by region, the knob drag law and the wheel.
#pragma once

#include <cstdint>

namespace kestrilon {

constexpr uint32_t kMouseLeft = 1;
constexpr uint32_t kMouseMiddle = 3;

struct EditorAction {
    enum Kind { kNothing, kSetParameter, kStartDrag, kSendState, kOpenBrowser };
    Kind kind = kNothing;
    uint32_t index = 0;        // parameter for kSetParameter and kStartDrag
    float value = 0.0f;        // value for kSetParameter (before the editor's clamp and rounding)
    const char* key = nullptr; // state key for kSendState
    int32_t browserKind = 0;   // an ExportKind, for kOpenBrowser
    bool handled = false;      // what the handler tells DGL
};

// The parameter of the knob under a logical point, or -1.
int32_t knobAt(float x, float y);

// What a press at a logical point does, by the first rule whose region and button match.
EditorAction pressAction(float x, float y, uint32_t button, const float* values);

// 180 logical units of travel cover the whole range; the value depends only on the distance from the press.
float dragValue(uint32_t parameter, float startValue, float startY, float y);

// The parameter a scroll at a logical point edits, or -1.
int32_t scrollTarget(float x, float y);

// The new value before the editor's clamp and rounding: one BPM or dB per line, a hundredth of the range
// for a knob.
float scrollValue(uint32_t parameter, float current, double dy);

} // namespace kestrilon
