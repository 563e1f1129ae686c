// The only sound source: a fixed pool of 64 voices with built-in timbres, computed sample by sample.
#pragma once

#include "SynthKernels.h"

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

// The kernels a bank computes its voices with: the x86-64 baseline (SSE2), or AVX2 with FMA where the
// processor and the operating system support both. Decided when the bank is constructed, never later.
enum class SynthLevel : int32_t { kBaseline = 0, kAvx2 = 1 };

bool synthLevelSupported(SynthLevel level);
// The best supported level: what a new bank uses.
SynthLevel bestSynthLevel();
// Test seam: banks constructed after this call use `level` (which must be supported); a negative value
// goes back to the best level. Not for use while banks are being constructed on other threads.
void forceSynthLevelForTesting(int32_t level);

// Not thread-safe; one thread at a time. Never allocates. The owner may write sampleRate at any time;
// the per-rate constants follow it at the next renderSample. The voices may be read at any time; they
// are meant to be changed through the operations (a flag written directly takes effect within 64
// samples; another field of a sounding voice is written over until the voice's next rebuild).
class SynthBank {
public:
    static constexpr int kVoiceCount = 64;

    SynthVoice voices[kVoiceCount];
    double sampleRate = 48000.0;
    uint32_t noiseState = 0x87654321u;

    SynthBank();

    void noteOn(int32_t part, int32_t note, int32_t velocity, int32_t sound, int32_t kit);
    float renderSample(const float gains[4]);
    // For a caller that reads no voice between its calls (the offline render): renders the next 1 to
    // `count` samples into out, the same samples as renderSample would, and returns how many. The numeric
    // fields of sounding voices (phases, age, gain, noiseFilter) may lag behind until the next noteOn or
    // renderSample brings them up to date; the flags are always current.
    int renderDeferred(const float gains[4], float* out, int count);
    void cutAll();
    void releaseAll();
    void releaseNote(int32_t part, int32_t note);

    SynthLevel level() const { return static_cast<SynthLevel>(kernels->level); }

private:
    // Oscillators and envelopes are kept as recurrences (rotations and running products) instead of
    // calling sin and exp for every voice and sample, and the active voices of each kind are packed
    // into slots (synth::Frame) that the kernels compute together in packed arithmetic. The slots hold
    // a sounding voice's state and write its fields back every sample; a voice's slot is rebuilt exactly
    // from its fields at its first sample after noteOn, and again every 4096 samples to bound the drift.
    void updateRateConstants();
    void refresh(uint64_t active, uint64_t releasing, uint64_t rebuild);
    template <class Block> void pack(Block& block, int kind, uint64_t members, uint64_t survivors, uint64_t releasing);
    void syncVoice(int voice, int kind, int slot);
    void applyGains();
    int render(const float gains[4], bool fields, float* out, int count);
    int runLength(int limit) const;
    void writeFields();

    synth::Frame frame{};
    const synth::Kernels* kernels = nullptr;
    bool flagsChanged = true;  // active or releasing flags may differ from the known ones
    bool noiseFilled = false;  // frame.noise holds the stream from noiseFollows on
    bool fieldsBehind = false; // the voices' numeric fields lag behind their slots
    uint32_t noiseFollows = 0; // the generator state at frame.noiseCursor
    uint64_t staleVoices = 0;  // voices whose slot must be rebuilt before their next sample
    uint64_t knownActive = 0;  // the active and releasing flags the slots were last set up for
    uint64_t knownReleasing = 0;
    int8_t voiceKind[kVoiceCount] = {}; // kind of a voice that holds a slot
    uint8_t voiceSlot[kVoiceCount] = {};
    uint32_t voiceFeatures[kVoiceCount] = {};
    int32_t gainIndex[kVoiceCount] = {};
    double voiceRelease[kVoiceCount] = {}; // gain factor per sample while releasing
    double voiceWatch[kVoiceCount] = {};   // the age from which its envelope may end the voice
    float knownGains[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    double cachedRate = 0.0;
    double releaseShort = 0.0;          // tau 0.035 s
    double releaseLong = 0.0;           // tau 0.18 s
    double releaseBass = 0.0;           // tau 0.07 s
    uint64_t dueTick[kVoiceCount] = {}; // the sample at which a sounding voice's slot is rebuilt
    uint64_t nextDue = 0;               // the earliest of them
    uint64_t tick = 0;                  // samples rendered
};

} // namespace kestrilon
