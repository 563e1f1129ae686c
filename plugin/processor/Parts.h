// The four parts, numbered the same everywhere: parameters, events, voices, lanes and gains.
#pragma once

#include <cstdint>

namespace kestrilon {

enum PartId : int32_t {
    kPartMelody = 0,
    kPartChords = 1,
    kPartBass = 2,
    kPartDrums = 3,
};

constexpr int32_t kPartCount = 4;

} // namespace kestrilon
