#include "SynthBank.h"

#include "Choices.h"
#include "DrumTable.h"
#include "DspMath.h"
#include "Parts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <iterator>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace kestrilon {

using namespace synth;

namespace {

// Decaying recurrences below this start at zero: far below any audible or testable effect, and it keeps
// subnormal numbers (slow on x86) out of the per-sample maths.
constexpr double kFlush = 1e-30;

constexpr int kKindMelodic = 0;
constexpr int kKindBass = 1;
constexpr int kKindDrum = 2;
// A sounding voice's slot is rebuilt from its fields this many samples after its last rebuild: the drift
// of the recurrences stays far below 1e-9, and a voice's rounding depends on nothing but its own notes.
constexpr uint64_t kResyncPeriod = 4096;
constexpr uint64_t kFlagScanEvery = 64; // samples between scans for flags written other than by the operations

// A sound outside the range plays as the last timbre.
int timbreOf(int32_t sound)
{
    return (sound >= 0 && sound < kSoundCount) ? sound : kSoundCount - 1;
}

constexpr double kDecayRate[] = {-3.2, -1.3, -0.18, -0.18};
constexpr double kAttack[] = {0.003, 0.003, 0.06, 0.003};
constexpr double kHarmonic[] = {0.3, 0.19, 0.12, 0.25};
static_assert(std::size(kDecayRate) == kSoundCount && std::size(kAttack) == kSoundCount &&
                  std::size(kHarmonic) == kSoundCount,
              "one row of timbre constants per sound");

// One drum's formula as coefficients of the shared drum kernel, with Ek = exp(-rateK a):
// e = E1 + [a >= echo1] exp(-rate1 (a - echo1)) + [a >= echo2] exp(-rate1 (a - echo2))
//     + [a >= tailStart] tailLevel exp(-rate2 (a - tailStart))
// f = n (noise0 + noise2 E2) + highPass hp + s (sine0 + sine2 E2) + square1 sgn s + square2 sgn s148
// p = pitch0 + pitch3 E3
// Only the clap has echoes and a tail; the kernel takes its delayed terms as E1 and E2 times constants.
struct DrumShape {
    double rate1 = 0.0, rate2 = 0.0, rate3 = 0.0;
    double echo1 = 0.0, echo2 = 0.0, tailStart = 0.0, tailLevel = 0.0;
    double noise0 = 0.0, noise2 = 0.0, highPass = 0.0;
    double sine0 = 0.0, sine2 = 0.0;
    double square1 = 0.0, square2 = 0.0;
    double pitch0 = 0.0, pitch3 = 0.0;
    uint32_t features = 0;
};

DrumShape drumShape(int32_t note, int32_t kit, double frequency)
{
    DrumShape d;
    d.pitch0 = frequency; // drums without a pitch never read their phases
    switch (drumSoundOf(note)) {
    case DrumSound::kKick:
        d.rate1 = kit == 1 ? 15.0 : 9.0;
        d.rate2 = 500.0;
        d.noise2 = 0.1;
        d.sine0 = 0.72;
        d.rate3 = 45.0;
        d.pitch3 = 100.0;
        d.pitch0 = kit == 2 ? 48.0 : 55.0;
        d.features = kTonal | kSweep | kDecay2;
        break;
    case DrumSound::kRim:
        d.rate1 = 110.0;
        d.highPass = 0.23;
        d.sine0 = 0.4;
        d.pitch0 = 1700.0;
        d.features = kTonal;
        break;
    case DrumSound::kSnare:
        d.rate1 = kit == 1 ? 24.0 : 15.0;
        d.highPass = 0.65;
        d.rate2 = 30.0;
        d.sine2 = 0.28;
        d.pitch0 = 180.0;
        d.features = kTonal | kDecay2;
        break;
    case DrumSound::kClap:
        d.rate1 = 210.0;
        d.echo1 = kClapEcho1;
        d.echo2 = kClapEcho2;
        d.rate2 = kit == 1 ? 25.0 : 14.0;
        d.tailStart = kClapTailStart;
        d.tailLevel = 0.5;
        d.highPass = 0.36;
        d.features = kClap | kDecay2;
        break;
    case DrumSound::kTom:
        d.rate1 = 12.0;
        d.noise0 = 0.05;
        d.sine0 = 0.55;
        d.rate3 = 25.0;
        d.pitch3 = 65.0;
        d.pitch0 = 110.0;
        d.features = kTonal | kSweep;
        break;
    case DrumSound::kOpenHat:
        d.rate1 = 7.0;
        d.highPass = 0.34;
        break;
    case DrumSound::kCowbell:
        d.rate1 = 18.0;
        d.square1 = 0.22;
        d.square2 = 0.16;
        d.pitch0 = 540.0;
        d.features = kSquare;
        break;
    case DrumSound::kShaker:
        d.rate1 = 28.0;
        d.highPass = 0.22;
        break;
    case DrumSound::kClosedHat:
    case DrumSound::kNone:
        d.rate1 = kit == 2 ? 30.0 : 65.0;
        d.highPass = 0.34;
        break;
    }
    return d;
}

double flushed(double x)
{
    return x < kFlush ? 0.0 : x;
}

// For an envelope of at least scale exp(-rate a) past 0.1 s: an age below which it stays clear of the end
// threshold, with a margin far beyond any rounding (the end test also needs an age above 0.1).
double watchFrom(double rate, double scale = 1.0)
{
    if (!(rate > 0.0)) {
        return 0.1;
    }
    return std::max(0.1, std::log(scale / (0.00005 * 1.01)) / rate);
}

} // namespace

// The envelope evaluated literally, for the end test near its threshold.
double synth::exactEnvelope(const SynthVoice& v)
{
    const double a = v.age;
    if (v.part == kPartBass) {
        return std::exp(-0.8 * a) * (1.0 - std::exp(-600.0 * a));
    }
    if (v.part != kPartDrums) {
        const int t = timbreOf(v.sound);
        return std::min(a / kAttack[t], 1.0) * std::exp(kDecayRate[t] * a);
    }
    const DrumShape d = drumShape(v.note, v.kit, v.frequency);
    double e = std::exp(-d.rate1 * a);
    if (d.features & kClap) {
        e += a >= d.echo1 ? std::exp(-d.rate1 * (a - d.echo1)) : 0.0;
        e += a >= d.echo2 ? std::exp(-d.rate1 * (a - d.echo2)) : 0.0;
        e += a >= d.tailStart ? d.tailLevel * std::exp(-d.rate2 * (a - d.tailStart)) : 0.0;
    }
    return e;
}

// The kernels write phase1, phase2, age and frequency as one run, and gain with noiseFilter as another.
static_assert(offsetof(SynthVoice, phase2) == offsetof(SynthVoice, phase1) + 8 &&
                  offsetof(SynthVoice, age) == offsetof(SynthVoice, phase1) + 16 &&
                  offsetof(SynthVoice, frequency) == offsetof(SynthVoice, phase1) + 24 &&
                  offsetof(SynthVoice, noiseFilter) == offsetof(SynthVoice, gain) + 8,
              "SynthVoice field layout");

// --- dispatch ---

namespace {

// AVX2 and FMA in the processor, and the AVX register state saved by the operating system (OSXSAVE set
// and XCR0 holding the SSE and AVX state bits).
bool processorRunsAvx2()
{
#if defined(__x86_64__) && defined(__GNUC__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX) || !(c & bit_FMA))
        return false;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6u) != 6u)
        return false;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
#else
    return false;
#endif
}

std::atomic<int32_t> forcedLevel{-1};

const Kernels& kernelsOf(SynthLevel level)
{
    return level == SynthLevel::kAvx2 ? *avx2Kernels() : baselineKernels();
}

} // namespace

bool synthLevelSupported(SynthLevel level)
{
    if (level == SynthLevel::kBaseline)
        return true;
    if (level == SynthLevel::kAvx2) {
        static const bool usable = avx2Kernels() != nullptr && processorRunsAvx2();
        return usable;
    }
    return false;
}

SynthLevel bestSynthLevel()
{
    return synthLevelSupported(SynthLevel::kAvx2) ? SynthLevel::kAvx2 : SynthLevel::kBaseline;
}

void forceSynthLevelForTesting(int32_t level)
{
    forcedLevel.store(level);
}

// --- the bank ---

SynthBank::SynthBank()
{
    const int32_t forced = forcedLevel.load();
    SynthLevel level = bestSynthLevel();
    if (forced >= 0 && synthLevelSupported(static_cast<SynthLevel>(forced)))
        level = static_cast<SynthLevel>(forced);
    kernels = &kernelsOf(level);
}

void SynthBank::noteOn(int32_t part, int32_t note, int32_t velocity, int32_t sound, int32_t kit)
{
    if (fieldsBehind) {
        writeFields(); // the ages choose the voice to take
    }
    if (part == kPartDrums && chokesHats(note)) {
        for (SynthVoice& v : voices) {
            if (v.active && v.part == kPartDrums && chokesHats(v.note)) {
                v.releasing = true;
            }
        }
    }
    int chosen = -1;
    for (int i = 0; i < kVoiceCount; ++i) {
        if (!voices[i].active) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) {
        chosen = 0;
        for (int i = 1; i < kVoiceCount; ++i) {
            if (voices[i].age > voices[chosen].age) {
                chosen = i;
            }
        }
    }
    SynthVoice& v = voices[chosen];
    v = SynthVoice{};
    v.active = true;
    v.part = part;
    v.note = note;
    v.sound = sound;
    v.kit = kit;
    v.frequency = 440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0);
    v.gain = static_cast<double>(std::clamp(velocity, 1, 127)) / 127.0;
    staleVoices |= uint64_t{1} << chosen;
    flagsChanged = true;
}

void SynthBank::cutAll()
{
    for (SynthVoice& v : voices) {
        v.active = false;
    }
    flagsChanged = true;
}

void SynthBank::releaseAll()
{
    for (SynthVoice& v : voices) {
        v.releasing = true;
    }
    flagsChanged = true;
}

void SynthBank::releaseNote(int32_t part, int32_t note)
{
    for (SynthVoice& v : voices) {
        if (v.active && v.part == part && v.note == note) {
            v.releasing = true;
            flagsChanged = true;
        }
    }
}

void SynthBank::updateRateConstants()
{
    const double sr = sampleRate;
    cachedRate = sr;
    frame.secondsPerSample = 1.0 / sr;
    releaseShort = std::exp(-1.0 / (0.035 * sr));
    releaseLong = std::exp(-1.0 / (0.18 * sr));
    releaseBass = std::exp(-1.0 / (0.07 * sr));
    frame.noiseCoefficient = 1.0 - std::exp(-13823.007675796 / sr);
    staleVoices = ~uint64_t{0};
    flagsChanged = true;
}

namespace {

template <class Block> void moveSlot(Block& b, int from, int to)
{
    for (int r = 0; r < Block::kRows; ++r) {
        b.row[r][to] = b.row[r][from];
    }
}

double (*rowsOf(Frame& f, int kind))[kVoices]
{
    return kind == kKindMelodic ? f.melodic.row : (kind == kKindBass ? f.bass.row : f.drums.row);
}

} // namespace

// Rebuilds a voice's slot from its fields: exactly what the recurrences stand for.
void SynthBank::syncVoice(int i, int kind, int s)
{
    const SynthVoice& v = voices[i];
    const double sr = sampleRate;
    const double a = v.age;
    const double f = v.frequency;
    double(*row)[kVoices] = rowsOf(frame, kind);
    for (int r = 0; r < kCommonRows; ++r) {
        row[r][s] = 0.0;
    }
    row[kPhase1][s] = v.phase1;
    row[kPhase2][s] = v.phase2;
    row[kAge][s] = a;
    row[kGain][s] = v.gain;
    row[kFrequency][s] = v.frequency;
    row[kFilter][s] = v.noiseFilter;
    row[kInc1][s] = f / sr;
    row[kInc2][s] = f * 1.003 / sr;
    gainIndex[i] = (v.part >= 0 && v.part < 4) ? v.part : 4;
    voiceRelease[i] = v.part == kPartBass ? releaseBass : (v.sound == 2 ? releaseLong : releaseShort);
    uint32_t features = 0;
    double pitchInc1 = 0.0;
    double pitchInc2 = 0.0;
    if (kind == kKindMelodic) {
        const int t = timbreOf(v.sound);
        const double h = kHarmonic[t];
        row[kRotC1][s] = std::cos(kTwoPi * row[kInc1][s]);
        row[kRotS1][s] = std::sin(kTwoPi * row[kInc1][s]);
        row[kRotC2][s] = std::cos(kTwoPi * row[kInc2][s]);
        row[kRotS2][s] = std::sin(kTwoPi * row[kInc2][s]);
        row[kCos1][s] = std::cos(kTwoPi * v.phase1);
        row[kSin1][s] = std::sin(kTwoPi * v.phase1);
        row[kCos2][s] = std::cos(kTwoPi * v.phase2);
        row[kSin2][s] = std::sin(kTwoPi * v.phase2);
        row[kDecay][s] = flushed(std::exp(kDecayRate[t] * a));
        row[kDecayStep][s] = std::exp(kDecayRate[t] / sr);
        row[kMod][s] = flushed(std::exp(-5.0 * a));
        row[kModStep][s] = std::exp(-5.0 / sr);
        row[kInvAttack][s] = 1.0 / kAttack[t];
        row[kModDepth][s] = t == 0 ? kTwoPi * 0.25 : 0.0;
        const double limit = 0.43 * sr;
        row[kH2][s] = limit > 2 * f ? h : 0.0;
        row[kH3][s] = limit > 3 * f ? h * 0.25 : 0.0;
        row[kH4][s] = limit > 4 * f ? h / 9 : 0.0;
        row[kH6][s] = limit > 6 * f ? h * 0.0625 : 0.0;
        row[kMix1][s] = t == 2 ? 0.7 : 1.0;
        row[kMix2][s] = t == 2 ? 0.3 : 0.0;
        row[kScale][s] = v.part == kPartChords ? 0.14 : 0.25;
        features |= t == 0 ? kModulation : (t == 2 ? kSecond : 0u);
        voiceWatch[i] = watchFrom(-kDecayRate[t]); // past the attack the envelope is exp(r a)
    } else if (kind == kKindBass) {
        row[kRotC][s] = std::cos(kTwoPi * row[kInc1][s]);
        row[kRotS][s] = std::sin(kTwoPi * row[kInc1][s]);
        row[kCos][s] = std::cos(kTwoPi * v.phase1);
        row[kSin][s] = std::sin(kTwoPi * v.phase1);
        row[kSlow][s] = std::exp(-0.8 * a);
        row[kSlowStep][s] = std::exp(-0.8 / sr);
        row[kFast][s] = flushed(std::exp(-600.0 * a));
        row[kFastStep][s] = std::exp(-600.0 / sr);
        voiceWatch[i] = watchFrom(0.8); // exp(-0.8 a) (1 - exp(-600 a)) is within 1e-26 of exp(-0.8 a) there
    } else {
        const DrumShape d = drumShape(v.note, v.kit, f);
        row[kE1][s] = flushed(std::exp(-d.rate1 * a));
        row[kE2][s] = flushed(std::exp(-d.rate2 * a));
        row[kE3][s] = flushed(std::exp(-d.rate3 * a));
        row[kE1Step][s] = std::exp(-d.rate1 / sr);
        row[kE2Step][s] = std::exp(-d.rate2 / sr);
        row[kE3Step][s] = std::exp(-d.rate3 / sr);
        // the clap's delayed terms as constant multiples of E1 and E2
        row[kClap1][s] = (d.features & kClap) ? std::exp(d.rate1 * d.echo1) : 0.0;
        row[kClap2][s] = (d.features & kClap) ? std::exp(d.rate1 * d.echo2) : 0.0;
        row[kTail][s] = (d.features & kClap) ? d.tailLevel * std::exp(d.rate2 * d.tailStart) : 0.0;
        row[kNoise0][s] = d.noise0;
        row[kNoise2][s] = d.noise2;
        row[kHighPass][s] = d.highPass;
        row[kSine0][s] = d.sine0;
        row[kSine2][s] = d.sine2;
        row[kSquare1][s] = d.square1;
        row[kSquare2][s] = d.square2;
        // p / sr split into the constant part and the part that follows E3, so that a constant pitch
        // advances the phase exactly as p / sr does
        row[kInc1][s] = d.pitch0 / sr;
        row[kInc2][s] = d.pitch0 * 1.003 / sr;
        row[kInc1Pitch][s] = pitchInc1 = d.pitch3 / sr;
        row[kInc2Pitch][s] = pitchInc2 = d.pitch3 * 1.003 / sr;
        features |= d.features;
        // the clap's envelope is at least its tail, tailLevel exp(-rate2 (a - tailStart)); the others are
        // exp(-rate1 a)
        voiceWatch[i] =
            std::min(1.5, (features & kClap) ? d.tailStart + watchFrom(d.rate2, d.tailLevel) : watchFrom(d.rate1));
        row[kDCos][s] = row[kDSin][s] = row[kDRotC][s] = row[kDRotS][s] = 0.0;
        if ((features & kTonal) && d.pitch3 == 0.0) {
            // a steady pitch: its sine follows as a rotation by the phase increment
            row[kDCos][s] = std::cos(kTwoPi * v.phase1);
            row[kDSin][s] = std::sin(kTwoPi * v.phase1);
            row[kDRotC][s] = std::cos(kTwoPi * row[kInc1][s]);
            row[kDRotS][s] = std::sin(kTwoPi * row[kInc1][s]);
            features = (features & ~kTonal) | kRotor;
        }
    }
    if (!(row[kInc1][s] + pitchInc1 < 1.0 && row[kInc2][s] + pitchInc2 < 1.0)) {
        features |= kWide;
    }
    voiceFeatures[i] = features;
    dueTick[i] = tick + kResyncPeriod;
    staleVoices &= ~(uint64_t{1} << i);
}

// Packs the active voices of one kind into the block's slots in voice order. Voices that keep their state
// (survivors) move; their order is kept, so moving left in rising and right in falling slot order never
// overwrites a slot still to be read. The others are rebuilt from their fields.
template <class Block>
void SynthBank::pack(Block& b, int kind, uint64_t members, uint64_t survivors, uint64_t releasing)
{
    int list[kVoiceCount];
    int n = 0;
    for (int i = 0; i < kVoiceCount; ++i) {
        if ((members >> i) & 1u) {
            list[n++] = i;
        }
    }
    for (int s = 0; s < n; ++s) {
        const int i = list[s];
        if (((survivors >> i) & 1u) && voiceSlot[i] > s) {
            moveSlot(b, voiceSlot[i], s);
        }
    }
    for (int s = n - 1; s >= 0; --s) {
        const int i = list[s];
        if (((survivors >> i) & 1u) && voiceSlot[i] < s) {
            moveSlot(b, voiceSlot[i], s);
        }
    }
    uint32_t features = 0;
    for (int s = 0; s < n; ++s) {
        const int i = list[s];
        if (!((survivors >> i) & 1u)) {
            syncVoice(i, kind, s);
        }
        b.voice[s] = i;
        voiceSlot[i] = static_cast<uint8_t>(s);
        voiceKind[i] = static_cast<int8_t>(kind);
        b.row[kStep][s] = ((releasing >> i) & 1u) ? voiceRelease[i] : 1.0;
        b.row[kWatch][s] = voiceWatch[i];
        if ((releasing >> i) & 1u) {
            // a released gain g falls below 0.0001 after about log(0.0001 / g) / log(step) samples
            const double g = b.row[kGain][s];
            const double samples = g > 0.0001 ? std::log(0.0001 / g) / std::log(voiceRelease[i]) : 0.0;
            const double from = b.row[kAge][s] + (std::floor(samples) - 2.0) * frame.secondsPerSample;
            b.row[kWatch][s] = std::min(voiceWatch[i], from);
        }
        b.row[kPartGain][s] = gainIndex[i] < 4 ? static_cast<double>(knownGains[gainIndex[i]]) : 0.0;
        features |= voiceFeatures[i];
    }
    // the lanes past the last voice up to a whole vector: zero, so they stay finite and normal
    const int end = std::min(kVoiceCount, (n + 3) & ~3);
    for (int r = 0; r < Block::kRows; ++r) {
        std::fill(b.row[r] + n, b.row[r] + end, 0.0);
    }
    std::fill(b.voice + n, b.voice + end, 0);
    b.count = n;
    b.features = features;
}

// Called when the set of active or releasing voices changed, or a voice needs a rebuild.
void SynthBank::refresh(uint64_t active, uint64_t releasing, uint64_t rebuild)
{
    uint64_t members[3] = {0, 0, 0};
    for (int i = 0; i < kVoiceCount; ++i) {
        if (!((active >> i) & 1u)) {
            continue;
        }
        int kind = voiceKind[i];
        if ((rebuild >> i) & 1u) {
            const int32_t part = voices[i].part;
            kind = part == kPartBass ? kKindBass : (part == kPartDrums ? kKindDrum : kKindMelodic);
        }
        members[kind] |= uint64_t{1} << i;
    }
    const uint64_t held = knownActive & ~rebuild; // voices whose slot holds their state
    pack(frame.melodic, kKindMelodic, members[kKindMelodic], members[kKindMelodic] & held, releasing);
    pack(frame.bass, kKindBass, members[kKindBass], members[kKindBass] & held, releasing);
    pack(frame.drums, kKindDrum, members[kKindDrum], members[kKindDrum] & held, releasing);
    knownActive = active;
    knownReleasing = releasing;
    nextDue = ~uint64_t{0};
    for (int i = 0; i < kVoiceCount; ++i) {
        if (((active >> i) & 1u) && dueTick[i] < nextDue) {
            nextDue = dueTick[i];
        }
    }
}

void SynthBank::applyGains()
{
    const auto apply = [this](auto& b) {
        for (int s = 0; s < b.count; ++s) {
            const int g = gainIndex[b.voice[s]];
            b.row[kPartGain][s] = g < 4 ? static_cast<double>(knownGains[g]) : 0.0;
        }
    };
    apply(frame.melodic);
    apply(frame.bass);
    apply(frame.drums);
}

// The slots' state into the voices' fields, after samples rendered without it.
void SynthBank::writeFields()
{
    const auto write = [this](auto& b) {
        for (int s = 0; s < b.count; ++s) {
            SynthVoice& v = voices[b.voice[s]];
            v.phase1 = b.row[kPhase1][s];
            v.phase2 = b.row[kPhase2][s];
            v.age = b.row[kAge][s];
            v.gain = b.row[kGain][s];
            v.noiseFilter = b.row[kFilter][s];
        }
    };
    write(frame.melodic);
    write(frame.bass);
    write(frame.drums);
    fieldsBehind = false;
}

float SynthBank::renderSample(const float gains[4])
{
    float out = 0.0f;
    render(gains, true, &out, 1);
    return out;
}

int SynthBank::renderDeferred(const float gains[4], float* out, int count)
{
    return render(gains, false, out, count < kMaxRun ? count : kMaxRun);
}

// The samples up to the first where a voice may end: all of a run's voices age by as many samples.
int SynthBank::runLength(int limit) const
{
    const double dt = frame.secondsPerSample;
    int run = limit;
    const auto bound = [&](const auto& b) {
        for (int s = 0; s < b.count && run > 1; ++s) {
            // no end test can pass while the age is at most the watch; one sample kept in hand
            const double clear = (b.row[kWatch][s] - b.row[kAge][s]) / dt;
            if (clear < static_cast<double>(run)) {
                run = clear < 1.0 ? 1 : static_cast<int>(clear);
            }
        }
    };
    bound(frame.melodic);
    bound(frame.bass);
    bound(frame.drums);
    return run;
}

int SynthBank::render(const float gains[4], bool fields, float* out, int count)
{
    if (!(sampleRate == cachedRate)) {
        updateRateConstants();
    }
    if (!(gains[0] == knownGains[0] && gains[1] == knownGains[1] && gains[2] == knownGains[2] &&
          gains[3] == knownGains[3])) {
        for (int p = 0; p < 4; ++p) {
            knownGains[p] = gains[p];
        }
        applyGains();
    }
    if (tick >= nextDue) {
        nextDue = ~uint64_t{0};
        for (int i = 0; i < kVoiceCount; ++i) {
            if (!((knownActive >> i) & 1u)) {
                continue;
            }
            if (dueTick[i] <= tick) {
                staleVoices |= uint64_t{1} << i;
                flagsChanged = true;
            } else if (dueTick[i] < nextDue) {
                nextDue = dueTick[i];
            }
        }
    }
    if (tick % kFlagScanEvery == 0) {
        flagsChanged = true;
    }

    if (flagsChanged) {
        flagsChanged = false;
        uint64_t active = 0;
        uint64_t releasing = 0;
        for (int i = 0; i < kVoiceCount; ++i) {
            active |= uint64_t{voices[i].active} << i;
            releasing |= uint64_t{voices[i].releasing} << i;
        }
        releasing &= active;
        const uint64_t rebuild = (active & ~knownActive) | (staleVoices & active);
        if (active != knownActive || releasing != knownReleasing || rebuild != 0) {
            if (fieldsBehind) {
                writeFields(); // rebuilds read the fields, and voices leaving their slots keep them
            }
            refresh(active, releasing, rebuild);
        }
    }

    if (knownActive == 0) {
        out[0] = 0.0f; // nothing sounds: one silent sample
        ++tick;
        return 1;
    }

    // A run stops before the next rebuild that is due and before the first sample where a voice may end,
    // so that every sample of it sees the same voices in the same slots.
    int run = count;
    if (run > 1) {
        if (nextDue - tick < static_cast<uint64_t>(run)) {
            run = static_cast<int>(nextDue - tick);
        }
        run = runLength(run);
    }

    // The drum noise comes from a block generated ahead; the generator's state is always the last value
    // taken, so a state written from outside is noticed and the block made again from it.
    const int drums = frame.drums.count;
    if (drums > 0) {
        if (!noiseFilled || noiseState != noiseFollows || frame.noiseCursor + drums * run > kNoiseCapacity) {
            kernels->fillNoise(frame, noiseState);
            frame.noiseCursor = 0;
            noiseFollows = noiseState;
            noiseFilled = true;
        }
        if (drums * run > kNoiseCapacity) {
            run = kNoiseCapacity / drums;
        }
    }

    // the sum goes by kind and packed lanes rather than by voice index, which changes only its rounding
    if (fields && fieldsBehind) {
        writeFields();
    }
    double sums[kMaxRun];
    kernels->render(frame, voices, &flagsChanged, fields, run, sums);
    fieldsBehind = !fields;
    tick += static_cast<uint64_t>(run);

    if (drums > 0) {
        frame.noiseCursor += drums * run;
        const double last = frame.noise[frame.noiseCursor - 1];
        noiseState = noiseFollows = static_cast<uint32_t>(static_cast<int64_t>((last + 1.0) * 0x1p31));
    }
    for (int t = 0; t < run; ++t) {
        out[t] = static_cast<float>(sums[t]);
    }
    return run;
}

} // namespace kestrilon
