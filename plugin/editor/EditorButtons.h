// The buttons of the transport and action rows, one row each: where the button sits, what it reads and
// whether it is lit for the current values, and what a press on it does. The frame draws the rows in a
// loop and the press rules look the button up here, so adding a button is adding a row.
#pragma once

#include "EditorFrame.h"
#include "EditorInput.h"
#include "EditorLayout.h"
#include "ExportFormats.h"
#include "Parameters.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace kestrilon {

struct CommandButton {
    ButtonSpot spot;
    FrameText (*label)(const float* values);
    bool (*lit)(const float* values);
    // step is +1, or -1 for the middle button
    EditorAction (*press)(const float* values, int step);
};

constexpr FrameText fixedLabel(const char* text)
{
    FrameText t{};
    for (size_t i = 0; text[i] != '\0' && i + 1 < sizeof t.text; ++i)
        t.text[i] = text[i];
    return t;
}

constexpr bool isOn(const float* values, uint32_t parameter)
{
    return values[parameter] > 0.5f;
}

constexpr EditorAction setAction(uint32_t index, float value)
{
    EditorAction a;
    a.kind = EditorAction::kSetParameter;
    a.index = index;
    a.value = value;
    a.handled = true;
    return a;
}

constexpr EditorAction stateAction(const char* key)
{
    EditorAction a;
    a.kind = EditorAction::kSendState;
    a.key = key;
    a.handled = true;
    return a;
}

constexpr EditorAction browserAction(int32_t kind)
{
    EditorAction a;
    a.kind = EditorAction::kOpenBrowser;
    a.browserKind = kind;
    a.handled = true;
    return a;
}

constexpr bool neverLit(const float*)
{
    return false;
}

// Every button of this row takes any mouse button; a press between two buttons still belongs to the row.
constexpr float kTransportY = 590.0f;
inline constexpr CommandButton kTransportRow[] = {
    {{38.0f, kTransportY, 200.0f},
     [](const float* v) { return fixedLabel(isOn(v, kParamRecord) ? "DETENER CAPA" : "GRABAR CAPA"); },
     [](const float* v) { return isOn(v, kParamRecord); },
     [](const float* v, int) { return setAction(kParamRecord, isOn(v, kParamRecord) ? 0.0f : 1.0f); }},
    {{248.0f, kTransportY, 130.0f},
     [](const float* v) { return fixedLabel(isOn(v, kParamPlay) ? "DETENER BEAT" : "ESCUCHAR BEAT"); },
     [](const float* v) { return isOn(v, kParamPlay); },
     [](const float* v, int) { return setAction(kParamPlay, isOn(v, kParamPlay) ? 0.0f : 1.0f); }},
    {{388.0f, kTransportY, 155.0f},
     [](const float* v) { return formatted("TEMPO: %.0f BPM", v[kParamTempo]); },
     neverLit,
     [](const float* v, int step) { return setAction(kParamTempo, v[kParamTempo] + static_cast<float>(step)); }},
    {{553.0f, kTransportY, 140.0f},
     [](const float* v) { return formatted("%.0f COMPASES", v[kParamBars]); },
     neverLit,
     [](const float* v, int) {
         // 1, 2, 4, 8 and round again; a count set by the host doubles up to the limit
         const int b = static_cast<int>(std::trunc(v[kParamBars]));
         return setAction(kParamBars, static_cast<float>(b < 8 ? 2 * b : 1));
     }},
    {{703.0f, kTransportY, 145.0f},
     [](const float* v) { return formatted("AJUSTE: %.0f%%", v[kParamQuantize]); },
     neverLit,
     [](const float* v, int) {
         const float q = v[kParamQuantize];
         return setAction(kParamQuantize, q < 100.0f ? q + 25.0f : 0.0f);
     }},
    {{858.0f, kTransportY, 102.0f},
     [](const float*) { return fixedLabel("DESHACER"); },
     neverLit,
     [](const float*, int) { return stateAction(kStateUndo); }},
};

// The wheel steps the tempo over its button too.
constexpr size_t kTempoButton = 2;

// This row takes the left button only.
constexpr float kActionY = 636.0f;
inline constexpr CommandButton kActionRow[] = {
    {{38.0f, kActionY, 200.0f},
     [](const float*) { return fixedLabel("EXPORTAR MIDI"); },
     neverLit,
     [](const float*, int) { return browserAction(kExportMidi); }},
    {{248.0f, kActionY, 200.0f},
     [](const float*) { return fixedLabel("EXPORTAR WAV"); },
     neverLit,
     [](const float*, int) { return browserAction(kExportWav); }},
    {{458.0f, kActionY, 200.0f},
     [](const float*) { return fixedLabel("BORRAR CAPA"); },
     neverLit,
     [](const float*, int) { return stateAction(kStateClear); }},
    {{668.0f, kActionY, 138.0f},
     [](const float*) { return fixedLabel("TOCAR CON VOZ"); },
     [](const float* v) { return isOn(v, kParamLive); },
     [](const float* v, int) { return setAction(kParamLive, 1.0f - v[kParamLive]); }},
    {{816.0f, kActionY, 144.0f},
     [](const float* v) { return fixedLabel(isOn(v, kParamMonitor) ? "MICRO AUDIBLE" : "MICRO SILENCIADO"); },
     [](const float* v) { return isOn(v, kParamMonitor); },
     [](const float* v, int) { return setAction(kParamMonitor, isOn(v, kParamMonitor) ? 0.0f : 20.0f); }},
};

// A row is hit as a whole band.
template <size_t N> constexpr bool inRow(const CommandButton (&row)[N], float y)
{
    return within(y, row[0].spot.y, row[0].spot.bottom());
}

// The button of a row under x, or null.
template <size_t N> constexpr const CommandButton* buttonInRow(const CommandButton (&row)[N], float x)
{
    for (const CommandButton& b : row)
        if (within(x, b.spot.x, b.spot.right()))
            return &b;
    return nullptr;
}

} // namespace kestrilon
