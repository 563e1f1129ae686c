// Offline render of one pass of a pattern's loop through a synthesiser bank of its own.
#pragma once

#include "Pattern.h"

#include <cstdint>
#include <vector>

namespace kestrilon {

struct RenderedAudio {
    uint32_t sampleRate = 0;
    std::vector<float> samples; // interleaved stereo, left then right; both channels equal
};

// Renders the loop's length at the given tempo, with nothing after the last frame (no release tail).
// Throws std::runtime_error with "Tempo no valido." or "Audio no valido.".
RenderedAudio renderPatternAudio(const Pattern& pattern, double tempo, int32_t sound, int32_t kit, const float gains[4],
                                 double sampleRate);

} // namespace kestrilon
