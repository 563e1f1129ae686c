// The names the editor shows for parts, sounds, kits, drums, tonics and scales.
#pragma once

#include "Choices.h"
#include "DrumTable.h"
#include "Parameters.h"

#include <cmath>
#include <iterator>

namespace kestrilon {

inline constexpr const char* kPartNames[] = {"MELODIA", "ACORDES", "BAJO / 808", "BATERIA"};
inline constexpr const char* kSoundNames[] = {"Pluck cristal", "Teclas suaves", "Pad calido", "Lead redondo"};
inline constexpr const char* kKitNames[] = {"Urbano", "Seco", "Electronico"};
inline constexpr const char* kNoteNames[] = {"Do",  "Do#", "Re",   "Re#", "Mi",  "Fa",
                                             "Fa#", "Sol", "Sol#", "La",  "La#", "Si"};
inline constexpr const char* kScaleNames[] = {"CROMATICA", "MAYOR", "MENOR"};
static_assert(std::size(kPartNames) == kPartCount && std::size(kSoundNames) == kSoundCount &&
                  std::size(kKitNames) == kKitCount && std::size(kNoteNames) == kKeyCount &&
                  std::size(kScaleNames) == kScaleCount,
              "one name per value");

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
