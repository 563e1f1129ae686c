// Voice-like test signals: a harmonic-rich tone with vowel formants, optional vibrato and noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrilon::testing {

struct VoiceTone {
    double fundamental = 220.0;   // Hz
    double vibratoCents = 0.0;    // peak deviation
    double vibratoRate = 5.5;     // Hz
    double noise = 0.0;           // white noise amplitude relative to the tone's peak
    double amplitude = 0.3;       // peak of the tone
};

struct VoiceSignal {
    std::vector<float> samples;
    std::vector<double> frequency;  // instantaneous fundamental per sample
};

// Small deterministic generator so signals are the same on every machine.
class NoiseSource {
public:
    explicit NoiseSource(uint32_t seed) : state_(seed ? seed : 1u) {}
    // Uniform in [-1, 1).
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state_;
};

inline VoiceSignal makeVoice(const VoiceTone& tone, double sampleRate, int64_t count, uint32_t seed = 7) {
    constexpr double kTwoPi = 6.283185307179586;
    VoiceSignal out;
    out.samples.resize(static_cast<size_t>(count));
    out.frequency.resize(static_cast<size_t>(count));

    // Harmonics falling 6 dB per octave, lifted around the formants of an open vowel.
    const double top = tone.fundamental * std::pow(2.0, tone.vibratoCents / 1200.0);
    std::vector<double> gains;
    std::vector<double> offsets;
    for (int k = 1; k * top < 0.45 * sampleRate; ++k) {
        const double f = k * tone.fundamental;
        auto formant = [f](double centre, double width, double gain) {
            const double u = (f - centre) / width;
            return gain / (1.0 + u * u);
        };
        gains.push_back((1.0 / k) * (0.3 + formant(700.0, 150.0, 1.5) + formant(1200.0, 200.0, 1.0) +
                                     formant(2600.0, 300.0, 0.5)));
        offsets.push_back(0.7 * k * k);
    }
    double peak = 0.0;
    for (double g : gains) {
        peak += g;
    }

    NoiseSource noise(seed);
    double phase = 0.0;
    for (int64_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        const double f = tone.fundamental *
                         std::pow(2.0, tone.vibratoCents / 1200.0 * std::sin(kTwoPi * tone.vibratoRate * t));
        double v = 0.0;
        for (size_t k = 0; k < gains.size(); ++k) {
            v += gains[k] * std::sin(static_cast<double>(k + 1) * phase + offsets[k]);
        }
        v = tone.amplitude * (v / peak + tone.noise * noise.next());
        out.samples[static_cast<size_t>(n)] = static_cast<float>(v);
        out.frequency[static_cast<size_t>(n)] = f;
        phase += kTwoPi * f / sampleRate;
        if (phase > kTwoPi * 1024.0) {
            phase = std::fmod(phase, kTwoPi);
        }
    }
    return out;
}

}  // namespace kestrilon::testing
