// The synthesiser's per-sample state as the kernels see it, and the kernels of each instruction set.
// Internal to SynthBank: the bank lays the state out and picks the kernels; the kernels only compute.
#pragma once

#include <cstdint>

namespace kestrilon {

struct SynthVoice;

namespace synth {

constexpr int kVoices = 64;

// Rows of a kind's slot block. Every kind starts with the common rows; each kind's own rows follow.
// kFrequency and kFilter hold the voice's frequency and noiseFilter (the drums' filter state), so that
// the kernels write the voice's fields back in whole runs.
// kWatch is the age from which the voice may end in a sample: below it no end test can pass, so the kernels
// test the age alone and leave the end tests to the rare samples above it.
enum CommonRow {
    kPhase1,
    kPhase2,
    kAge,
    kGain,
    kStep,
    kPartGain,
    kInc1,
    kInc2,
    kFrequency,
    kFilter,
    kWatch,
    kCommonRows
};
enum MelodicRow {
    kCos1 = kCommonRows,
    kSin1,
    kRotC1,
    kRotS1,
    kCos2,
    kSin2,
    kRotC2,
    kRotS2,
    kDecay,
    kDecayStep,
    kMod,
    kModStep,
    kInvAttack,
    kModDepth,
    kH2,
    kH3,
    kH4,
    kH6,
    kMix1,
    kMix2,
    kScale,
    kMelodicRows
};
enum BassRow { kCos = kCommonRows, kSin, kRotC, kRotS, kSlow, kSlowStep, kFast, kFastStep, kBassRows };
enum DrumRow {
    kE1 = kCommonRows,
    kE1Step,
    kE2,
    kE2Step,
    kE3,
    kE3Step,
    kClap1,
    kClap2,
    kTail,
    kNoise0,
    kNoise2,
    kHighPass,
    kSine0,
    kSine2,
    kSquare1,
    kSquare2,
    kInc1Pitch,
    kInc2Pitch,
    kDCos,
    kDSin,
    kDRotC,
    kDRotS,
    kDrumRows
};

// Formula parts a kernel may skip when no voice of the block has them.
constexpr uint32_t kModulation = 1u << 0;
constexpr uint32_t kSecond = 1u << 1;
constexpr uint32_t kTonal = 1u << 2;
constexpr uint32_t kSquare = 1u << 3;
constexpr uint32_t kClap = 1u << 4;
constexpr uint32_t kWide = 1u << 5;   // a phase increment of a whole cycle or more
constexpr uint32_t kDecay2 = 1u << 6; // the second decay E2 is read
constexpr uint32_t kSweep = 1u << 7;  // a falling pitch, and the plain noise term
constexpr uint32_t kRotor = 1u << 8;  // a steady pitch, its sine kept as a rotation

// The clap's two echoes and the start of its tail, in seconds after the hit.
constexpr double kClapEcho1 = 0.012;
constexpr double kClapEcho2 = 0.025;
constexpr double kClapTailStart = 0.028;

// The active voices of one kind, in voice order, packed from slot 0; row[r][s] is slot s's value of
// row r. The state of a sounding voice lives here; the voice's own fields are written back every sample.
// Lanes past `count` are scratch that the kernels compute but neither sum nor end nor write back.
template <int Rows> struct alignas(64) SlotBlock {
    static constexpr int kRows = Rows;
    double row[Rows][kVoices];
    int32_t voice[kVoices];
    int32_t count;
    uint32_t features;
};

// The drum noise stream, generated ahead: noise[c] is the generator's state after c + 1 steps from the
// state it was filled from, as a noise sample x 2^-31 - 1 in [-1, 1) (which gives the state back exactly).
constexpr int kNoiseStreams = 32;
constexpr int kNoiseStreamSteps = 32;
constexpr int kNoiseCapacity = kNoiseStreams * kNoiseStreamSteps;
constexpr int kNoisePad = 8; // read (never used) by the lanes past the last drum voice

struct alignas(64) Frame {
    SlotBlock<kMelodicRows> melodic;
    SlotBlock<kBassRows> bass;
    SlotBlock<kDrumRows> drums;
    double noise[kNoiseCapacity + kNoisePad];
    int32_t noiseCursor; // next unused noise value
    double secondsPerSample;
    double noiseCoefficient;
};

constexpr int kMaxRun = 64; // samples rendered by one call of the kernels at the most

struct Kernels {
    // Renders `samples` (1 to kMaxRun) samples of every active voice into sums. Consumes samples x
    // frame.drums.count noise values from noiseCursor (the caller makes sure they are there and advances
    // the cursor). Voices that end are marked inactive and *ended is set; the caller makes sure that none
    // can end before the last sample. With `fields` false the voices' numeric fields are left behind
    // their slots.
    void (*render)(Frame& frame, SynthVoice* voices, bool* ended, bool fields, int samples, double* sums);
    // noise from the generator state `state`.
    void (*fillNoise)(Frame& frame, uint32_t state);
    int32_t level;
};

const Kernels& baselineKernels();
const Kernels* avx2Kernels(); // null where the build has none

// The envelope by its literal formula, for the end test near its threshold.
double exactEnvelope(const SynthVoice& v);

} // namespace synth
} // namespace kestrilon
