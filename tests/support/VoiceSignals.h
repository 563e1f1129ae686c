// The voice-like signals that the tests and benchmarks play into the plug-in: one generator, a sum of
// partials over a running phase, and the shapes made with it (a steady tone, a sung voice with
// formants, vibrato and noise, a hummed line of notes), with beatbox hits and a small noise source.
// Everything is deterministic, so a signal is the same on every machine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace signals {

constexpr double kTwoPi = 6.283185307179586;

inline double midiToHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Uniform noise in [-1, 1) from a 32-bit xorshift.
class NoiseSource {
public:
    explicit NoiseSource(uint32_t seed) : state_(seed ? seed : 1u) {}

    double next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state_;
};

// The generator: the sum over k of amplitudes[k] sin((k + 1) w + offsets[k]), for a phase w in radians.
inline double partials(double w, const double* amplitudes, size_t count, const double* offsets = nullptr)
{
    double v = 0.0;
    for (size_t k = 0; k < count; ++k)
        v += amplitudes[k] * std::sin(static_cast<double>(k + 1) * w + (offsets != nullptr ? offsets[k] : 0.0));
    return v;
}

// A steady tone: the fundamental with a softer second and third partial, at a fixed amplitude.
inline std::vector<float> tone(double hz, double amplitude, size_t frames, double sampleRate = 48000.0,
                               double second = 0.3, double third = 0.1)
{
    const double shape[3] = {1.0, second, third};
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        out[i] = static_cast<float>(amplitude * partials(kTwoPi * hz * t, shape, 3));
    }
    return out;
}

// A sung vowel: harmonics falling 6 dB per octave, lifted around the formants of an open vowel, with
// optional vibrato and noise.
struct VoiceTone {
    double fundamental = 220.0; // Hz
    double vibratoCents = 0.0;  // peak deviation
    double vibratoRate = 5.5;   // Hz
    double noise = 0.0;         // white noise amplitude relative to the tone's peak
    double amplitude = 0.3;     // peak of the tone
};

struct VoiceSignal {
    std::vector<float> samples;
    std::vector<double> frequency; // instantaneous fundamental per sample
};

inline VoiceSignal makeVoice(const VoiceTone& tone, double sampleRate, int64_t count, uint32_t seed = 7)
{
    VoiceSignal out;
    out.samples.resize(static_cast<size_t>(count));
    out.frequency.resize(static_cast<size_t>(count));

    const double top = tone.fundamental * std::pow(2.0, tone.vibratoCents / 1200.0);
    std::vector<double> gains;
    std::vector<double> offsets;
    for (int k = 1; k * top < 0.45 * sampleRate; ++k) {
        const double f = k * tone.fundamental;
        auto formant = [f](double centre, double width, double gain) {
            const double u = (f - centre) / width;
            return gain / (1.0 + u * u);
        };
        gains.push_back((1.0 / k) *
                        (0.3 + formant(700.0, 150.0, 1.5) + formant(1200.0, 200.0, 1.0) + formant(2600.0, 300.0, 0.5)));
        offsets.push_back(0.7 * k * k);
    }
    double peak = 0.0;
    for (double g : gains)
        peak += g;

    NoiseSource noise(seed);
    double phase = 0.0;
    for (int64_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        const double f =
            tone.fundamental * std::pow(2.0, tone.vibratoCents / 1200.0 * std::sin(kTwoPi * tone.vibratoRate * t));
        double v = partials(phase, gains.data(), gains.size(), offsets.data());
        v = tone.amplitude * (v / peak + tone.noise * noise.next());
        out.samples[static_cast<size_t>(n)] = static_cast<float>(v);
        out.frequency[static_cast<size_t>(n)] = f;
        phase += kTwoPi * f / sampleRate;
        if (phase > kTwoPi * 1024.0)
            phase = std::fmod(phase, kTwoPi);
    }
    return out;
}

// A hummed line of known pitches: each note four partials with a soft attack and release, a little
// vibrato and breath noise, followed by a short gap.
struct Phrase {
    std::vector<float> samples;
    std::vector<int> notes;      // sung MIDI notes, in order
    std::vector<double> seconds; // their onsets
};

inline Phrase hummedLine(const std::vector<int>& notes, double noteSeconds, double gapSeconds,
                         double sampleRate = 48000.0)
{
    static const double kHum[4] = {1.0, 0.45, 0.2, 0.08};
    Phrase p;
    std::mt19937 rng(11);
    std::normal_distribution<double> breath(0.0, 0.004);
    const size_t noteFrames = static_cast<size_t>(noteSeconds * sampleRate);
    const size_t gapFrames = static_cast<size_t>(gapSeconds * sampleRate);
    double phase = 0.0; // in cycles
    for (int note : notes) {
        p.notes.push_back(note);
        p.seconds.push_back(static_cast<double>(p.samples.size()) / sampleRate);
        const double hz = midiToHz(note);
        for (size_t i = 0; i < noteFrames; ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            const double vibrato = 1.0 + 0.003 * std::sin(6.2831853 * 5.5 * t);
            phase += hz * vibrato / sampleRate;
            const double attack = std::min(1.0, t / 0.02);
            const double release = std::min(1.0, (noteSeconds - t) / 0.02);
            const double voice = partials(kTwoPi * phase, kHum, 4);
            p.samples.push_back(static_cast<float>(0.18 * attack * release * voice + breath(rng)));
        }
        p.samples.insert(p.samples.end(), gapFrames, 0.0f);
    }
    return p;
}

enum BeatboxSound { kBeatboxKick, kBeatboxHat, kBeatboxSnare };

// Beatbox bursts at the given times (seconds), each about 40 ms long, over `totalSeconds`.
inline std::vector<float> beatbox(const std::vector<std::pair<double, BeatboxSound>>& hits, double totalSeconds,
                                  double sampleRate = 48000.0)
{
    std::vector<float> out(static_cast<size_t>(totalSeconds * sampleRate), 0.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (const auto& hit : hits) {
        const size_t start = static_cast<size_t>(hit.first * sampleRate);
        float previous = 0.0f;
        for (size_t i = 0; i < static_cast<size_t>(0.04 * sampleRate) && start + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            const double env = std::exp(-t * 45.0);
            double s = 0.0;
            if (hit.second == kBeatboxKick) {
                s = std::sin(kTwoPi * (70.0 - 200.0 * t) * t);
            } else if (hit.second == kBeatboxHat) {
                const float n = noise(rng);
                s = n - previous;
                previous = n;
            } else {
                for (double f = 700.0; f < 2000.0; f += 130.0)
                    s += std::sin(kTwoPi * f * t + f) / 5.0;
            }
            out[start + i] = static_cast<float>(0.45 * env * s);
        }
    }
    return out;
}

} // namespace signals
