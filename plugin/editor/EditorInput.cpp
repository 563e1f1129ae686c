/*
 * Turns pointer presses, knob drags and wheel motion into editor actions. pressAction tries its
 * regions in a fixed order (tabs, selector band, level column, transport row, action row, knobs),
 * and the first region hit decides; a press outside them all returns an unhandled default action.
 */
#include "EditorInput.h"

#include "EditorButtons.h"
#include "EditorLayout.h"
#include "EditorNames.h"
#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace kestrilon {

namespace {

EditorAction handledOnly()
{
    EditorAction a;
    a.handled = true;
    return a;
}

float wrapStep(float value, int step, int count)
{
    // Adding count before the modulo keeps a backward step non-negative for an index in
    // 0..count-1: index 0, step -1, count 3 gives (0 - 1 + 3) % 3 = 2.
    return static_cast<float>((wrappedIndex(value, count) + step + count) % count);
}

uint32_t levelParameterAt(float y)
{
    // The lanes' level parameters are consecutive, starting at kParamMelodyGain, in lane order.
    return kParamMelodyGain + static_cast<uint32_t>(laneAt(y));
}

bool tempoButtonHit(float x, float y)
{
    return onButton(kTransportRow[kTempoButton].spot, x, y);
}

// A press in a row: its button's action, or nothing but handled between the buttons.
template <size_t N> EditorAction rowAction(const CommandButton (&row)[N], float x, int step, const float* values)
{
    const CommandButton* b = buttonInRow(row, x);
    // A press between buttons is still handled, so it does not fall through to the knobs below.
    return b != nullptr ? b->press(values, step) : handledOnly();
}

} // namespace

int32_t knobAt(float x, float y)
{
    for (const KnobSpec& k : kKnobSpecs) {
        const float dx = x - k.centerX;
        const float dy = y - k.centerY;
        // Strictly inside the hit radius; the first knob in kKnobSpecs order wins.
        if (std::sqrt(dx * dx + dy * dy) < kKnobHitRadius)
            return static_cast<int32_t>(k.parameter);
    }
    return -1;
}

EditorAction pressAction(float x, float y, uint32_t button, const float* values)
{
    const int step = button == kMouseMiddle ? -1 : 1;

    if (within(x, kFirstTab.x, kTabBandRight) && within(y, kFirstTab.y, kFirstTab.bottom()))
        return setAction(kParamPart, std::min(std::trunc((x - kFirstTab.x) / kTabPitch), kTabCount - 1.0f));

    if (within(y, kSelectorY, kSelectorY + kButtonHeight)) {
        for (const SelectorSpec& s : kSelectors)
            if (within(x, s.spot.x, s.spot.right()))
                return setAction(s.parameter, wrapStep(values[s.parameter], step, s.count()));
        return handledOnly();
    }

    if (levelColumnHit(x, y)) {
        const uint32_t p = levelParameterAt(y);
        if (button == kMouseMiddle)
            return setAction(p, kParameterSpecs[p].def);
        // A press raises the level by 1 until it exceeds 0.5, then wraps to -60: 0 goes to 1, and
        // 1 goes to -60.
        return setAction(p, values[p] > 0.5f ? -60.0f : values[p] + 1.0f);
    }

    if (inRow(kTransportRow, y))
        return rowAction(kTransportRow, x, step, values);

    // Other buttons in this band fall through to the knob test.
    if (inRow(kActionRow, y) && button == kMouseLeft)
        return rowAction(kActionRow, x, step, values);

    const int32_t knob = knobAt(x, y);
    if (knob >= 0) {
        const uint32_t p = static_cast<uint32_t>(knob);
        // Left starts a drag and middle resets to the default; any other button on a knob returns
        // the unhandled default.
        if (button == kMouseLeft) {
            EditorAction a;
            a.kind = EditorAction::kStartDrag;
            a.index = p;
            a.handled = true;
            return a;
        }
        if (button == kMouseMiddle)
            return setAction(p, kParameterSpecs[p].def);
    }
    return EditorAction();
}

float dragValue(uint32_t parameter, float startValue, float startY, float y)
{
    const ParameterSpec& s = kParameterSpecs[parameter];
    // 180 units of vertical travel sweep the full range, so moving 90 units up from the start adds
    // half the range; the result is clamped.
    float v = startValue + (s.max - s.min) * (startY - y) / 180.0f;
    v = std::min(v, s.max);
    v = std::max(v, s.min);
    return v;
}

int32_t scrollTarget(float x, float y)
{
    int32_t p = knobAt(x, y);
    // Later tests override earlier ones: the tempo button, then the level column, replace a knob
    // hit.
    if (tempoButtonHit(x, y))
        p = kParamTempo;
    if (levelColumnHit(x, y))
        p = static_cast<int32_t>(levelParameterAt(y));
    return p;
}

float scrollValue(uint32_t parameter, float current, double dy)
{
    const bool wholeSteps = parameter == kParamTempo || (parameter >= kParamMelodyGain && parameter <= kParamDrumGain);
    const ParameterSpec& s = kParameterSpecs[parameter];
    // Tempo and the lane levels move one whole unit per wheel unit, others 1% of their range;
    // nothing here clamps the result.
    const double step = wholeSteps ? 1.0 : static_cast<double>(s.max - s.min) * 0.01;
    return static_cast<float>(static_cast<double>(current) + dy * step);
}

} // namespace kestrilon
