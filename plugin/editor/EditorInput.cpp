#include "EditorInput.h"

#include "EditorLayout.h"
#include "EditorNames.h"
#include "ExportPath.h"
#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace kestrilon {

namespace {

EditorAction setAction(uint32_t index, float value)
{
    EditorAction a;
    a.kind = EditorAction::kSetParameter;
    a.index = index;
    a.value = value;
    a.handled = true;
    return a;
}

EditorAction stateAction(const char* key)
{
    EditorAction a;
    a.kind = EditorAction::kSendState;
    a.key = key;
    a.handled = true;
    return a;
}

EditorAction browserAction(int32_t kind)
{
    EditorAction a;
    a.kind = EditorAction::kOpenBrowser;
    a.browserKind = kind;
    a.handled = true;
    return a;
}

EditorAction handledOnly()
{
    EditorAction a;
    a.handled = true;
    return a;
}

float wrapStep(float value, int step, int count)
{
    return static_cast<float>((wrappedIndex(value, count) + step + count) % count);
}

uint32_t levelParameterAt(float y)
{
    return kParamMelodyGain + static_cast<uint32_t>(laneAt(y));
}

bool tempoButtonHit(float x, float y)
{
    return onButton(kTransportButtons[kTempoButton], x, y);
}

EditorAction transportAction(int button, int step, const float* values)
{
    switch (button) {
    case kRecordButton:
        return setAction(kParamRecord, values[kParamRecord] > 0.5f ? 0.0f : 1.0f);
    case kPlayButton:
        return setAction(kParamPlay, values[kParamPlay] > 0.5f ? 0.0f : 1.0f);
    case kTempoButton:
        return setAction(kParamTempo, values[kParamTempo] + static_cast<float>(step));
    case kBarsButton: {
        const int b = static_cast<int>(std::trunc(values[kParamBars]));
        return setAction(kParamBars, static_cast<float>(b < 8 ? 2 * b : 1));
    }
    case kQuantizeButton: {
        const float q = values[kParamQuantize];
        return setAction(kParamQuantize, q < 100.0f ? q + 25.0f : 0.0f);
    }
    case kUndoButton:
        return stateAction(kStateUndo);
    default:
        return handledOnly();
    }
}

EditorAction actionRowAction(int button, const float* values)
{
    switch (button) {
    case kExportMidiButton:
        return browserAction(kExportMidi);
    case kExportWavButton:
        return browserAction(kExportWav);
    case kClearButton:
        return stateAction(kStateClear);
    case kLiveButton:
        return setAction(kParamLive, 1.0f - values[kParamLive]);
    case kMonitorButton:
        return setAction(kParamMonitor, values[kParamMonitor] > 0.5f ? 0.0f : 20.0f);
    default:
        return handledOnly();
    }
}

} // namespace

int32_t knobAt(float x, float y)
{
    for (const KnobSpec& k : kKnobSpecs) {
        const float dx = x - k.centerX;
        const float dy = y - k.centerY;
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
                return setAction(s.parameter, wrapStep(values[s.parameter], step, s.count));
        return handledOnly();
    }

    if (levelColumnHit(x, y)) {
        const uint32_t p = levelParameterAt(y);
        if (button == kMouseMiddle)
            return setAction(p, kParameterSpecs[p].def);
        return setAction(p, values[p] > 0.5f ? -60.0f : values[p] + 1.0f);
    }

    if (inRow(kTransportButtons, y))
        return transportAction(buttonInRow(kTransportButtons, x), step, values);

    if (inRow(kActionButtons, y) && button == kMouseLeft)
        return actionRowAction(buttonInRow(kActionButtons, x), values);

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
            return setAction(p, kParameterSpecs[p].def);
    }
    return EditorAction();
}

float dragValue(uint32_t parameter, float startValue, float startY, float y)
{
    const ParameterSpec& s = kParameterSpecs[parameter];
    float v = startValue + (s.max - s.min) * (startY - y) / 180.0f;
    v = std::min(v, s.max);
    v = std::max(v, s.min);
    return v;
}

int32_t scrollTarget(float x, float y)
{
    int32_t p = knobAt(x, y);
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
    const double step = wholeSteps ? 1.0 : static_cast<double>(s.max - s.min) * 0.01;
    return static_cast<float>(static_cast<double>(current) + dy * step);
}

} // namespace kestrilon
