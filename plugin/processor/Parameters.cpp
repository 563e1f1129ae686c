#include "Parameters.h"

#include <cmath>

namespace kestrilon {

const ParameterSpec kParameterSpecs[kParameterCount] = {
    {"Parte", "part", "", 0.0f, 3.0f, 0.0f},
    {"Instrumento", "sound", "", 0.0f, 3.0f, 0.0f},
    {"Kit", "kit", "", 0.0f, 2.0f, 0.0f},
    {"Golpe", "drum", "", 0.0f, 9.0f, 0.0f},
    {"Tonica", "key", "", 0.0f, 11.0f, 0.0f},
    {"Escala", "scale", "", 0.0f, 2.0f, 2.0f},
    {"Puerta", "gate", "dB", -65.0f, -12.0f, -42.0f},
    {"Sensibilidad", "sensitivity", "%", 0.0f, 100.0f, 50.0f},
    {"Entrada", "input", "dB", -24.0f, 24.0f, 0.0f},
    {"Salida", "output", "dB", -36.0f, 0.0f, -9.0f},
    {"Escuchar microfono", "monitor", "%", 0.0f, 100.0f, 0.0f},
    {"Tocar con voz", "live", "", 0.0f, 1.0f, 1.0f},
    {"Grabar capa", "record", "", 0.0f, 1.0f, 0.0f},
    {"Reproducir beat", "play", "", 0.0f, 1.0f, 0.0f},
    {"Tempo", "tempo", "BPM", 50.0f, 220.0f, 96.0f},
    {"Compases", "bars", "", 1.0f, 8.0f, 4.0f},
    {"Ajustar ritmo", "quantize", "%", 0.0f, 100.0f, 35.0f},
    {"Melodia nivel", "melody_gain", "dB", -60.0f, 6.0f, 0.0f},
    {"Acordes nivel", "chord_gain", "dB", -60.0f, 6.0f, -5.0f},
    {"Bajo nivel", "bass_gain", "dB", -60.0f, 6.0f, -3.0f},
    {"Bateria nivel", "drum_gain", "dB", -60.0f, 6.0f, 0.0f},
    {"Bypass", "bypass", "", 0.0f, 1.0f, 0.0f},
    {"Entrada pico", "input_peak", "dB", -90.0f, 12.0f, -90.0f},
    {"Nota detectada", "detected", "MIDI", -1.0f, 127.0f, -1.0f},
    {"Confianza", "confidence", "%", 0.0f, 100.0f, 0.0f},
    {"Posicion", "position", "%", 0.0f, 100.0f, 0.0f},
    {"Grabando", "recording", "", 0.0f, 1.0f, 0.0f},
};

const StateKey kStateKeys[kStateCount] = {
    {kStatePattern, false},   {kStateInfo, true},   {kStateNotes, true}, {kStateExportMidi, false},
    {kStateExportWav, false}, {kStateClear, false}, {kStateUndo, false},
};

float constrainParameter(uint32_t index, float value)
{
    const ParameterSpec& spec = kParameterSpecs[index];
    value = std::fmax(std::fmin(value, spec.max), spec.min);
    if (isIntegerParameter(index))
        value = std::round(value); // halves away from zero
    return value;
}

} // namespace kestrilon
