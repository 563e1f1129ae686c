// The names the editor shows for parts, sounds, kits, drums, tonics and scales.
#pragma once

#include "DrumTable.h"
#include "Parameters.h"

#include <cmath>

namespace kestrilon {

inline constexpr const char* kPartNames[4] = {"MELODIA", "ACORDES", "BAJO / 808", "BATERIA"};
inline constexpr const char* kSoundNames[4] = {"Pluck cristal", "Teclas suaves", "Pad calido", "Lead redondo"};
inline constexpr const char* kKitNames[3] = {"Urbano", "Seco", "Electronico"};
inline constexpr const char* kNoteNames[12] = {"Do",  "Do#", "Re",   "Re#", "Mi",  "Fa",
                                               "Fa#", "Sol", "Sol#", "La",  "La#", "Si"};
inline constexpr const char* kScaleNames[3] = {"CROMATICA", "MAYOR", "MENOR"};

// An index into a name table for any stored value, also one that arrived unclamped.
inline int wrappedIndex(float value, int count)
{
    if (!std::isfinite(value))
        return 0;
    double m = std::fmod(std::trunc(static_cast<double>(value)), static_cast<double>(count));
    if (m < 0.0)
        m += count;
    return static_cast<int>(m);
}

// The name a selector shows for the value of its parameter, wrapped into the selector's range.
inline const char* selectorName(uint32_t parameter, int index)
{
    switch (parameter) {
    case kParamSound:
        return kSoundNames[index];
    case kParamKit:
        return kKitNames[index];
    case kParamDrum:
        return kDrumTable[index].label;
    case kParamKey:
        return kNoteNames[index];
    default:
        return kScaleNames[index];
    }
}

} // namespace kestrilon
