// The only sound source: a fixed pool of 64 voices with built-in timbres, computed sample by sample.
#pragma once

#include <cstdint>

namespace kestrilon {

struct SynthVoice {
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
    double noiseFilter = 0.0;
};

// Not thread-safe; one thread at a time. Never allocates. The owner may write sampleRate at any time;
// the per-rate constants follow it at the next renderSample. The voices may be read at any time; they
// are meant to be changed through the operations (a flag written directly takes effect within 16
// samples, another field at the voice's next rebuild).
class SynthBank {
public:
    static constexpr int kVoiceCount = 64;

    SynthVoice voices[kVoiceCount];
    double sampleRate = 48000.0;
    uint32_t noiseState = 0x87654321u;

    void noteOn(int32_t part, int32_t note, int32_t velocity, int32_t sound, int32_t kit);
    float renderSample(const float gains[4]);
    void cutAll();
    void releaseAll();
    void releaseNote(int32_t part, int32_t note);

private:
    // Oscillators and envelopes are kept as recurrences (rotations and running products) instead of
    // calling sin and exp for every voice and sample, and the voices of each kind are computed together in
    // packed arithmetic. The fields of `voices` stay the state that counts; the cache of a voice is rebuilt
    // exactly from them at its first sample after noteOn, and again every 1024 samples to bound the drift.
    static constexpr int kKinds = 3;     // melodic, bass, drum
    static constexpr int kChunkSize = 4; // voices per chunk, whole pairs of packed lanes

    void updateRateConstants();
    void refresh(uint64_t active, uint64_t releasing);
    void syncVoice(int index);
    void silence(int index);
    template <bool Modulation, bool Second> void renderMelodic(int first, int last, bool wide, double* sum);
    void renderBass(int first, int last, bool wide, double* sum);
    template <bool Tonal, bool Square, bool Clap> void renderDrums(int first, int last, bool wide, double* sum);

    struct alignas(64) Cache {
        double kindOf[kVoiceCount]; // the kind of an active voice, -1 when idle
        double partGain[kVoiceCount];
        double releaseStep[kVoiceCount]; // gain factor per sample: 1 unless releasing
        double baseInc1[kVoiceCount];    // phase increments; for drums the part that ignores the pitch
        double baseInc2[kVoiceCount];    // envelope

        // melodic: both oscillators as rotations, decay and modulation envelopes, timbre
        double mCos1[kVoiceCount], mSin1[kVoiceCount], mRotC1[kVoiceCount], mRotS1[kVoiceCount];
        double mCos2[kVoiceCount], mSin2[kVoiceCount], mRotC2[kVoiceCount], mRotS2[kVoiceCount];
        double mDecay[kVoiceCount], mDecayStep[kVoiceCount];
        double mMod[kVoiceCount], mModStep[kVoiceCount];
        double mInvAttack[kVoiceCount], mModDepth[kVoiceCount];
        double mH2[kVoiceCount], mH3[kVoiceCount], mH4[kVoiceCount], mH6[kVoiceCount];
        double mMix1[kVoiceCount], mMix2[kVoiceCount], mScale[kVoiceCount];

        // bass: rotation and the two envelope exponentials
        double bCos[kVoiceCount], bSin[kVoiceCount], bRotC[kVoiceCount], bRotS[kVoiceCount];
        double bSlow[kVoiceCount], bSlowStep[kVoiceCount], bFast[kVoiceCount], bFastStep[kVoiceCount];

        // drums: three exponentials and the coefficients that select each drum's formula
        double dE1[kVoiceCount], dE1Step[kVoiceCount];
        double dE2[kVoiceCount], dE2Step[kVoiceCount];
        double dE3[kVoiceCount], dE3Step[kVoiceCount];
        double dClap1[kVoiceCount], dClap2[kVoiceCount], dTail[kVoiceCount];
        double dNoise0[kVoiceCount], dNoise2[kVoiceCount], dHighPass[kVoiceCount];
        double dSine0[kVoiceCount], dSine2[kVoiceCount];
        double dSquare1[kVoiceCount], dSquare2[kVoiceCount];
        double dInc1Pitch[kVoiceCount], dInc2Pitch[kVoiceCount];

        double release[kVoiceCount]; // gain factor per sample while releasing
        int32_t kind[kVoiceCount];
        int32_t gainIndex[kVoiceCount];
        uint32_t features[kVoiceCount]; // kind bit and the formula parts the kernels may skip
        uint32_t chunkFeatures[kVoiceCount / kChunkSize];
    };

    Cache cache{};
    bool flagsChanged = true; // active or releasing flags may differ from the known ones
    uint64_t staleVoices = 0; // voices whose cache must be rebuilt before their next sample
    uint64_t knownActive = 0; // the active and releasing flags the cache was last set up for
    uint64_t knownReleasing = 0;
    uint64_t voicesOfKind[kKinds] = {0, 0, 0}; // active voices by kind
    float knownGains[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    double cachedRate = 0.0;
    double secondsPerSample = 0.0;
    double releaseShort = 0.0; // tau 0.035 s
    double releaseLong = 0.0;  // tau 0.18 s
    double releaseBass = 0.0;  // tau 0.07 s
    double noiseCoefficient = 0.0;
    uint32_t tick = 0;
};

} // namespace kestrilon
