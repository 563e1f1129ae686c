// The parameter table shared by the processor and the editor.
#pragma once

#include <cstdint>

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

extern const ParameterSpec kParameterSpecs[kParameterCount];

constexpr bool isIntegerParameter(uint32_t index)
{
    return index <= kParamScale || (index >= kParamLive && index <= kParamBars) || index == kParamBypass;
}

// Clamp to the row's range, then round integer parameters half away from zero.
float constrainParameter(uint32_t index, float value);

// The state keys: the saved loop, the two reports for the editor and the editor's four commands.
inline constexpr const char* kStatePattern = "pattern";
inline constexpr const char* kStateInfo = "info";
inline constexpr const char* kStateNotes = "notes";
inline constexpr const char* kStateExportMidi = "export_midi";
inline constexpr const char* kStateExportWav = "export_wav";
inline constexpr const char* kStateClear = "clear";
inline constexpr const char* kStateUndo = "undo";

// The value the editor sends with "clear" and "undo"; the processor takes any non-empty value.
inline constexpr const char* kCommandValue = "1";

struct StateKey {
    const char* key;
    bool onlyForUI; // the reports: host-readable, for the editor
};

constexpr uint32_t kStateCount = 7;
extern const StateKey kStateKeys[kStateCount];

} // namespace kestrilon
