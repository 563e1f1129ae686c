// Two-channel 24-bit PCM WAV export of rendered audio, replacing the destination only when complete.
#pragma once

#include "WavRender.h"

#include <string>

namespace kestrilon {

// Throws std::runtime_error with the user-facing text; the destination is either replaced whole or
// left as it was, and no temporary file remains after a failure.
void writeWavFile(const std::string& path, const RenderedAudio& audio, float gain);

} // namespace kestrilon
