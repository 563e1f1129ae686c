// The two export writers behind one switch, with a small and a large content each, for the tests of
// how they fail and replace files (on Linux and under wine).
#pragma once

#include "MidiFile.h"
#include "WavFile.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace exporttest {

enum class Writer { Midi, Wav };

inline const char* writerName(Writer w)
{
    return w == Writer::Midi ? "MIDI" : "WAV";
}

inline std::vector<uint8_t> midiContent(bool large)
{
    kestrilon::PatternDraft d;
    const int count = large ? 2048 : 1;
    for (int i = 0; i < count; ++i) {
        kestrilon::PatternNote n;
        n.start = i * 0.25;
        n.duration = 0.2;
        n.note = 36 + i % 80;
        d.notes.push_back(n);
    }
    return kestrilon::buildMidiFile(d, 0);
}

inline kestrilon::RenderedAudio wavContent(bool large)
{
    kestrilon::RenderedAudio audio;
    audio.sampleRate = 48000;
    const size_t frames = large ? 4097 : 1; // the large one spans three write chunks
    for (size_t j = 0; j < frames; ++j) {
        const float s = static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(j)));
        audio.samples.push_back(s);
        audio.samples.push_back(s);
    }
    return audio;
}

// Exports the small or the large content; throws what the writer throws.
inline void exportTo(Writer w, const std::string& path, bool large)
{
    if (w == Writer::Midi)
        kestrilon::writeMidiFile(path, midiContent(large));
    else
        kestrilon::writeWavFile(path, wavContent(large), 1.0f);
}

// The writer's error message, or "" when the export succeeded.
inline std::string messageOf(Writer w, const std::string& path, bool large)
{
    try {
        exportTo(w, path, large);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

} // namespace exporttest
