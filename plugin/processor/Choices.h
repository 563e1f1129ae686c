// How many values each chosen setting has: the parameters' ranges, the editor's selectors and the name
// tables take their sizes from here, and each table is checked against its count where it is written.
#pragma once

#include "DrumTable.h"
#include "Parts.h"

#include <cstdint>

namespace kestrilon {

// kPartCount comes from Parts.h and kDrumChoiceCount from the drum table's rows.
constexpr int32_t kSoundCount = 4; // the melodic timbres
constexpr int32_t kKitCount = 3;
constexpr int32_t kKeyCount = 12; // tonics, Do to Si
constexpr int32_t kScaleCount = 3;

// The highest value of a setting with `count` values from 0.
constexpr float lastChoice(int32_t count)
{
    return static_cast<float>(count - 1);
}

} // namespace kestrilon
