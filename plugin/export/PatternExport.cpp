/*
 * Routes one export by kind. MIDI builds from a copy of the pattern that carries the tempo
 * parameter, taking every note (mode 0). Any other kind renders the loop to audio and writes a
 * WAV.
 */
#include "PatternExport.h"

#include "DspMath.h"
#include "ExportFormats.h"
#include "MidiFile.h"
#include "WavFile.h"
#include "WavRender.h"

namespace kestrilon {

void exportPattern(int32_t kind, const std::string& path, const Pattern& pattern, const ExportParameters& parameters)
{
    const double tempo = static_cast<double>(parameters.tempo);
    if (kind == kExportMidi) {
        PatternDraft copy = pattern;
        copy.tempo = tempo;
        writeMidiFile(path, buildMidiFile(copy, 0));
        return;
    }
    // Each part's gain is its own level times the output gain, so the WAV writer is given 1.0.
    const float output = dbToGain(parameters.output);
    float gains[4];
    for (uint32_t i = 0; i < 4; ++i)
        gains[i] = dbToGain(parameters.levels[i]) * output;
    const RenderedAudio audio = renderPatternAudio(pattern, tempo, static_cast<int32_t>(parameters.sound),
                                                   static_cast<int32_t>(parameters.kit), gains, 48000.0);
    writeWavFile(path, audio, 1.0f);
}

} // namespace kestrilon
