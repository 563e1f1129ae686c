// The parameter table shared by the processor and the editor.
#pragma once

#include "Choices.h"
#include "ExportFormats.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kestrilon {

struct ParameterSpec {
    const char* name;
    const char* symbol;
    const char* unit;
    float min;
    float max;
    float def;
};

enum ParameterIndex : uint32_t {
    kParamPart = 0,
    kParamSound,
    kParamKit,
    kParamDrum,
    kParamKey,
    kParamScale,
    kParamGate,
    kParamSensitivity,
    kParamInput,
    kParamOutput,
    kParamMonitor,
    kParamLive,
    kParamRecord,
    kParamPlay,
    kParamTempo,
    kParamBars,
    kParamQuantize,
    kParamMelodyGain,
    kParamChordGain,
    kParamBassGain,
    kParamDrumGain,
    kParamBypass,
    kParamInputPeak,
    kParamDetected,
    kParamConfidence,
    kParamPosition,
    kParamRecording,
    kParameterCount
};

constexpr uint32_t kInputParameterCount = kParamBypass + 1;

inline constexpr ParameterSpec kParameterSpecs[kParameterCount] = {
    {"Parte", "part", "", 0.0f, lastChoice(kPartCount), 0.0f},
    {"Instrumento", "sound", "", 0.0f, lastChoice(kSoundCount), 0.0f},
    {"Kit", "kit", "", 0.0f, lastChoice(kKitCount), 0.0f},
    {"Golpe", "drum", "", 0.0f, lastChoice(kDrumChoiceCount), 0.0f},
    {"Tonica", "key", "", 0.0f, lastChoice(kKeyCount), 0.0f},
    {"Escala", "scale", "", 0.0f, lastChoice(kScaleCount), 2.0f},
    {"Puerta", "gate", "dB", -65.0f, -12.0f, -42.0f},
    {"Sensibilidad", "sensitivity", "%", 0.0f, 100.0f, 50.0f},
    {"Entrada", "input", "dB", -24.0f, 24.0f, 0.0f},
    {"Salida", "output", "dB", -36.0f, 0.0f, -9.0f},
    {"Escuchar microfono", "monitor", "%", 0.0f, 100.0f, 0.0f},
    {"Tocar con voz", "live", "", 0.0f, 1.0f, 1.0f},
    {"Grabar capa", "record", "", 0.0f, 1.0f, 0.0f},
    {"Reproducir beat", "play", "", 0.0f, 1.0f, 0.0f},
    {"Tempo", "tempo", "BPM", 50.0f, 220.0f, 96.0f},
    {"Compases", "bars", "", 1.0f, 8.0f, 4.0f},
    {"Ajustar ritmo", "quantize", "%", 0.0f, 100.0f, 35.0f},
    {"Melodia nivel", "melody_gain", "dB", -60.0f, 6.0f, 0.0f},
    {"Acordes nivel", "chord_gain", "dB", -60.0f, 6.0f, -5.0f},
    {"Bajo nivel", "bass_gain", "dB", -60.0f, 6.0f, -3.0f},
    {"Bateria nivel", "drum_gain", "dB", -60.0f, 6.0f, 0.0f},
    {"Bypass", "bypass", "", 0.0f, 1.0f, 0.0f},
    {"Entrada pico", "input_peak", "dB", -90.0f, 12.0f, -90.0f},
    {"Nota detectada", "detected", "MIDI", -1.0f, 127.0f, -1.0f},
    {"Confianza", "confidence", "%", 0.0f, 100.0f, 0.0f},
    {"Posicion", "position", "%", 0.0f, 100.0f, 0.0f},
    {"Grabando", "recording", "", 0.0f, 1.0f, 0.0f},
};

constexpr bool isIntegerParameter(uint32_t index)
{
    return index <= kParamScale || (index >= kParamLive && index <= kParamBars) || index == kParamBypass;
}

// Clamp to the row's range, then round integer parameters half away from zero.
float constrainParameter(uint32_t index, float value);

// The "info" report: these outputs in this order, each followed by a space, then the status message.
// The recording flag is written and read as a whole number.
struct InfoField {
    uint32_t parameter;
    bool whole;
};

inline constexpr InfoField kInfoFields[] = {
    {kParamRecording, true},   {kParamPosition, false},  {kParamDetected, false},
    {kParamConfidence, false}, {kParamInputPeak, false},
};

constexpr size_t kInfoFieldCount = std::size(kInfoFields);

// The state keys: the saved loop, the two reports for the editor and the editor's four commands.
inline constexpr const char* kStatePattern = "pattern";
inline constexpr const char* kStateInfo = "info";
inline constexpr const char* kStateNotes = "notes";
inline constexpr const char* kStateExportMidi = exportFormat(kExportMidi).stateKey;
inline constexpr const char* kStateExportWav = exportFormat(kExportWav).stateKey;
inline constexpr const char* kStateClear = "clear";
inline constexpr const char* kStateUndo = "undo";

// The value the editor sends with "clear" and "undo"; the processor takes any non-empty value.
inline constexpr const char* kCommandValue = "1";

struct StateKey {
    const char* key;
    bool onlyForUI; // the reports: host-readable, for the editor
};

// In declaration order: the loop, the two reports, one command per export format, clear and undo.
inline constexpr auto kStateKeys = [] {
    std::array<StateKey, 5 + std::size(kExportFormats)> keys{};
    size_t n = 0;
    keys[n++] = {kStatePattern, false};
    keys[n++] = {kStateInfo, true};
    keys[n++] = {kStateNotes, true};
    for (const ExportFormat& format : kExportFormats)
        keys[n++] = {format.stateKey, false};
    keys[n++] = {kStateClear, false};
    keys[n++] = {kStateUndo, false};
    return keys;
}();

constexpr uint32_t kStateCount = static_cast<uint32_t>(kStateKeys.size());

} // namespace kestrilon
