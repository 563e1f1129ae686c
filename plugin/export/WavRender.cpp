#include "WavRender.h"

#include "SynthBank.h"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace kestrilon {

RenderedAudio renderPatternAudio(const Pattern& pattern, double tempo, int32_t sound, int32_t kit, const float gains[4],
                                 double sampleRate)
{
    if (!std::isfinite(tempo) || tempo < 50.0 || tempo > 220.0)
        throw std::runtime_error("Tempo no valido.");

    // A fresh bank per call (fixed noise seed), so two renders of one pattern are identical.
    auto bank = std::make_unique<SynthBank>();
    bank->sampleRate = sampleRate;

    RenderedAudio result;
    result.sampleRate = static_cast<uint32_t>(sampleRate);
    const auto frames = static_cast<size_t>(std::round(pattern.length * 60.0 / tempo * sampleRate));
    result.samples.assign(frames * 2, 0.0f);

    const std::vector<PlaybackEvent>& events = pattern.events;
    size_t cursor = 0;
    const double beatsPerFrameDivisor = sampleRate * 60.0;
    for (size_t j = 0; j < frames; ++j) {
        const double t = static_cast<double>(j) * tempo / beatsPerFrameDivisor;
        while (cursor < events.size() && events[cursor].time <= t) {
            const PlaybackEvent& event = events[cursor];
            if (event.on)
                bank->noteOn(event.part, event.note, event.velocity, sound, kit);
            else if (event.part != kPartDrums) // drum hits play to their own end
                bank->releaseNote(event.part, event.note);
            ++cursor;
        }
        float s = bank->renderSample(gains);
        s = std::tanh(s / 0.98f) * 0.98f;
        if (!std::isfinite(s))
            throw std::runtime_error("Audio no valido.");
        result.samples[2 * j] = s;
        result.samples[2 * j + 1] = s;
    }
    // Events at the loop's end are never reached: notes lasting to the end are still sounding here.
    return result;
}

} // namespace kestrilon
