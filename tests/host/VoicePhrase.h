// Synthesised voice for driving the plug-in: a hummed line of known pitches and beatbox bursts.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace testhost {

struct Phrase {
    std::vector<float> samples;
    std::vector<int> notes;       // sung MIDI notes, in order
    std::vector<double> seconds;  // their onsets
};

inline double midiHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A hummed line: each note a harmonic tone with a soft attack, a little vibrato and breath noise,
// followed by a short gap.
inline Phrase hummedLine(const std::vector<int>& notes, double noteSeconds, double gapSeconds,
                         double sampleRate = 48000.0)
{
    Phrase p;
    std::mt19937 rng(11);
    std::normal_distribution<double> breath(0.0, 0.004);
    const size_t noteFrames = static_cast<size_t>(noteSeconds * sampleRate);
    const size_t gapFrames = static_cast<size_t>(gapSeconds * sampleRate);
    double phase = 0.0;
    for (int note : notes) {
        p.notes.push_back(note);
        p.seconds.push_back(static_cast<double>(p.samples.size()) / sampleRate);
        const double hz = midiHz(note);
        for (size_t i = 0; i < noteFrames; ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            const double vibrato = 1.0 + 0.003 * std::sin(6.2831853 * 5.5 * t);
            phase += hz * vibrato / sampleRate;
            const double attack = std::min(1.0, t / 0.02);
            const double release = std::min(1.0, (noteSeconds - t) / 0.02);
            const double w = 6.283185307179586 * phase;
            const double voice = std::sin(w) + 0.45 * std::sin(2 * w) + 0.2 * std::sin(3 * w) + 0.08 * std::sin(4 * w);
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
                s = std::sin(6.283185307179586 * (70.0 - 200.0 * t) * t);
            } else if (hit.second == kBeatboxHat) {
                const float n = noise(rng);
                s = n - previous;
                previous = n;
            } else {
                for (double f = 700.0; f < 2000.0; f += 130.0)
                    s += std::sin(6.283185307179586 * f * t + f) / 5.0;
            }
            out[start + i] = static_cast<float>(0.45 * env * s);
        }
    }
    return out;
}

} // namespace testhost
