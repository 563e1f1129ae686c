// The drums a voice hit can play: the `drum` parameter's values, their MIDI notes and the names the editor
// shows. Index 0 lets the analyser's band ratios choose.
#pragma once

#include <cstdint>

namespace kestrilon {

struct DrumEntry {
    int32_t note; // 0 for the automatic choice
    const char* label;
};

constexpr int32_t kDrumChoiceCount = 10;
constexpr int32_t kDrumAutomatic = 0;
constexpr int32_t kDrumKick = 1;
constexpr int32_t kDrumSnare = 2;
constexpr int32_t kDrumClosedHat = 3;

inline constexpr DrumEntry kDrumTable[kDrumChoiceCount] = {
    {0, "AUTO (experimental)"},
    {36, "KICK"},
    {38, "SNARE"},
    {42, "HI-HAT CERRADO"},
    {46, "OPEN HI-HAT"},
    {39, "CLAP"},
    {37, "RIM"},
    {45, "TOM"},
    {70, "SHAKER"},
    {56, "COWBELL"},
};

} // namespace kestrilon
