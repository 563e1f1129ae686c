// A plain, literal evaluation of the synthesiser's formulas (std::exp, std::sin and std::tanh for every
// voice and sample). It is the yardstick for SynthBank's faster evaluation, in the tests and the benches.
// Which sound a drum note makes, and which notes choke the hi-hats, come from the drum table, whose rows
// DrumTableTest checks.
#pragma once

#include "DrumTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrilon_test {

// Holds one voice's state; age counts seconds since its note began, and the phases are in cycles,
// kept in [0, 1).
struct ReferenceVoice {
    bool active = false;
    bool releasing = false;
    int32_t part = 0;
    int32_t note = 60;
    int32_t sound = 0;
    int32_t kit = 0;
    double phase1 = 0.0;
    double phase2 = 0.0;
    double age = 0.0;
    double frequency = 440.0;
    double gain = 0.0;
    // The state of a per-voice one-pole low-pass over the shared noise; subtracting it from the
    // noise gives the high-passed noise that the drum sounds use.
    double noiseFilter = 0.0;
};

struct ReferenceSynthBank {
    ReferenceVoice voices[64];
    double sampleRate = 48000.0;
    // The state of the xorshift noise shared by every part 3 voice; it advances once per active
    // part 3 voice per sample, so voice order affects the output.
    uint32_t noiseState = 0x87654321u;

    void noteOn(int32_t part, int32_t note, int32_t velocity, int32_t sound, int32_t kit)
    {
        // A hat-choking drum note releases every active part 3 voice whose note also chokes hats,
        // the same note included. This runs before a slot is chosen, so the new voice, which is
        // reset below, is never released.
        if (part == 3 && kestrilon::chokesHats(note)) {
            for (ReferenceVoice& v : voices) {
                if (v.active && v.part == 3 && kestrilon::chokesHats(v.note)) {
                    v.releasing = true;
                }
            }
        }
        // The first inactive slot wins. When all 64 slots are busy, the voice with the greatest
        // age is stolen, and strict > keeps the lowest index among ties.
        int chosen = -1;
        for (int i = 0; i < 64 && chosen < 0; ++i) {
            if (!voices[i].active) {
                chosen = i;
            }
        }
        if (chosen < 0) {
            chosen = 0;
            for (int i = 1; i < 64; ++i) {
                if (voices[i].age > voices[chosen].age) {
                    chosen = i;
                }
            }
        }
        ReferenceVoice& v = voices[chosen];
        // Resetting the whole voice clears the phases, age, release flag and noise filter left by
        // the previous note.
        v = ReferenceVoice{};
        v.active = true;
        v.part = part;
        v.note = note;
        v.sound = sound;
        v.kit = kit;
        // Equal temperament about note 69: note 69 gives 440 Hz and note 81 gives 880 Hz.
        v.frequency = 440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0);
        // Velocity 0 is clamped to 1, giving 1/127; velocity 200 is clamped to 127, giving 1.0.
        v.gain = static_cast<double>(std::clamp(velocity, 1, 127)) / 127.0;
    }

    // Only the active flag is cleared; the other fields stay until noteOn resets the slot.
    void cutAll()
    {
        for (ReferenceVoice& v : voices) {
            v.active = false;
        }
    }

    // Inactive voices are flagged too; this has no effect on them because noteOn resets the flag.
    void releaseAll()
    {
        for (ReferenceVoice& v : voices) {
            v.releasing = true;
        }
    }

    // Releases every active match, so duplicate notes on one part all fade.
    void releaseNote(int32_t part, int32_t note)
    {
        for (ReferenceVoice& v : voices) {
            if (v.active && v.part == part && v.note == note) {
                v.releasing = true;
            }
        }
    }

    // Sums one sample over the active voices, each with an envelope e, a waveform f and a pitch p,
    // and then advances that voice. gains is indexed by part, so parts must lie in 0..3.
    float renderSample(const float gains[4])
    {
        const double twoPi = 6.283185307179586;
        const double sr = sampleRate;
        double sum = 0.0;
        for (ReferenceVoice& v : voices) {
            if (!v.active) {
                continue;
            }
            const double a = v.age;
            double e = 0.0;
            double f = 0.0;
            double p = v.frequency;
            bool tooOld = false;
            if (v.part == 2) {
                e = std::exp(-0.8 * a) * (1.0 - std::exp(-600.0 * a));
                f = 0.4 * std::tanh(1.5 * (std::sin(twoPi * v.phase1) + 0.16 * std::sin(twoPi * 2 * v.phase1) +
                                           0.06 * std::sin(twoPi * 3 * v.phase1)));
            } else if (v.part == 3) {
                noiseState ^= noiseState << 13;
                noiseState ^= noiseState >> 17;
                noiseState ^= noiseState << 5;
                // Maps the 32-bit state onto [-1, 1): 0 gives -1, and 2^31 gives 0.
                const double n = static_cast<double>(noiseState) * std::ldexp(1.0, -31) - 1.0;
                // The smoothing coefficient depends on the sample rate, so the filter's response
                // stays the same when sr changes.
                v.noiseFilter += (n - v.noiseFilter) * (1.0 - std::exp(-13823.007675796 / sr));
                const double hp = n - v.noiseFilter;
                const double s = std::sin(twoPi * v.phase1);
                switch (kestrilon::drumSoundOf(v.note)) {
                case kestrilon::DrumSound::kKick:
                    e = std::exp(-(v.kit == 1 ? 15.0 : 9.0) * a);
                    f = 0.1 * n * std::exp(-500.0 * a) + 0.72 * s;
                    p = 100.0 * std::exp(-45.0 * a) + (v.kit == 2 ? 48.0 : 55.0);
                    break;
                case kestrilon::DrumSound::kRim:
                    e = std::exp(-110.0 * a);
                    f = 0.23 * hp + 0.4 * s;
                    p = 1700.0;
                    break;
                case kestrilon::DrumSound::kSnare:
                    e = std::exp(-(v.kit == 1 ? 24.0 : 15.0) * a);
                    f = 0.65 * hp + 0.28 * std::exp(-30.0 * a) * s;
                    p = 180.0;
                    break;
                case kestrilon::DrumSound::kClap: {
                    const double k = v.kit == 1 ? 25.0 : 14.0;
                    // Three fast bursts at 0, 12 and 25 ms, then a half-level tail from 28 ms
                    // whose decay depends on the kit.
                    e = std::exp(-210.0 * a) + (a >= 0.012 ? std::exp(-210.0 * (a - 0.012)) : 0.0) +
                        (a >= 0.025 ? std::exp(-210.0 * (a - 0.025)) : 0.0) +
                        (a >= 0.028 ? 0.5 * std::exp(-k * (a - 0.028)) : 0.0);
                    f = 0.36 * hp;
                    break;
                }
                case kestrilon::DrumSound::kTom:
                    e = std::exp(-12.0 * a);
                    f = 0.05 * n + 0.55 * s;
                    p = 110.0 + 65.0 * std::exp(-25.0 * a);
                    break;
                case kestrilon::DrumSound::kOpenHat:
                    e = std::exp(-7.0 * a);
                    f = 0.34 * hp;
                    break;
                case kestrilon::DrumSound::kCowbell:
                    e = std::exp(-18.0 * a);
                    f = (s >= 0 ? 0.22 : -0.22) + (std::sin(twoPi * 1.48 * v.phase1) >= 0 ? 0.16 : -0.16);
                    p = 540.0;
                    break;
                case kestrilon::DrumSound::kShaker:
                    e = std::exp(-28.0 * a);
                    f = 0.22 * hp;
                    break;
                case kestrilon::DrumSound::kClosedHat:
                case kestrilon::DrumSound::kNone:
                    e = std::exp(-(v.kit == 2 ? 30.0 : 65.0) * a);
                    f = 0.34 * hp;
                    break;
                }
                // Drums are cut after 1.5 s whatever their envelope.
                tooOld = a > 1.5;
            } else {
                // Sound values outside 0..3 fall back to type 3.
                const int t = (v.sound >= 0 && v.sound <= 3) ? v.sound : 3;
                const double rates[4] = {-3.2, -1.3, -0.18, -0.18};
                const double attacks[4] = {0.003, 0.003, 0.06, 0.003};
                const double levels[4] = {0.3, 0.19, 0.12, 0.25};
                const double h = levels[t];
                f = std::sin(twoPi * v.phase1);
                const double m = t == 0 ? 0.25 * std::exp(-5.0 * a) * std::sin(twoPi * v.phase1) : 0.0;
                const int orders[4] = {2, 3, 4, 6};
                const double amplitudes[4] = {h, h * 0.25, h / 9, h * 0.0625};
                for (int j = 0; j < 4; ++j) {
                    // Harmonics at or above 0.43·sr are skipped. At 48 kHz the limit is 20640 Hz,
                    // so a 4000 Hz note keeps orders 2, 3 and 4 but drops order 6 at 24000 Hz.
                    if (0.43 * sr > orders[j] * v.frequency) {
                        f += amplitudes[j] * std::sin(twoPi * (orders[j] * v.phase1 + m));
                    }
                }
                // Only type 2 mixes in phase2, which runs 1.003 times faster than phase1.
                if (t == 2) {
                    f = 0.7 * f + 0.3 * std::sin(twoPi * v.phase2);
                }
                f *= v.part == 1 ? 0.14 : 0.25;
                // Linear attack ramp capped at 1, then exponential decay; type 2 ramps over 0.06
                // s.
                e = std::min(a / attacks[t], 1.0) * std::exp(rates[t] * a);
            }
            if (v.releasing) {
                const double tau = v.part == 2 ? 0.07 : (v.sound == 2 ? 0.18 : 0.035);
                // A per-sample factor, so the gain falls by a factor of e every tau seconds; with
                // tau 0.07 that is every 3360 samples at 48 kHz.
                v.gain = v.gain * std::exp(-1.0 / (tau * sr));
            }
            // A voice that ends here still adds this sample, because the sum and the advance
            // follow below.
            if (tooOld || v.gain < 0.0001 || (a > 0.1 && e < 0.00005)) {
                v.active = false;
            }
            // Each voice's advance still runs after it is deactivated, but noteOn later resets
            // those fields.
            sum += e * f * v.gain * gains[v.part];
            // floor keeps the phases in [0, 1) so that precision holds over long notes.
            v.phase1 += p / sr;
            v.phase1 -= std::floor(v.phase1);
            v.phase2 += p * 1.003 / sr;
            v.phase2 -= std::floor(v.phase2);
            v.age += 1.0 / sr;
        }
        return static_cast<float>(sum);
    }
};

} // namespace kestrilon_test
