#include "SynthBank.h"

#include "DspMath.h"
#include "Parts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrilon {

namespace {

// sin changes sign just above kPi and just above kTwoPi (sin(kPi) > 0, sin(kTwoPi) < 0).
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPiTimes148 = kTwoPi * 1.48;
constexpr double kEnd = 0.00005;
// Below this the envelope is recomputed exactly before a voice is ended or kept, so that it ends on the
// same sample as the literal formula would make it; the recurrences are far closer than 1e-9.
constexpr double kEndNear = kEnd * (1.0 + 1e-9);
// Decaying recurrences below this are flushed to zero: far below any audible or testable effect, and it
// keeps subnormal numbers (slow on x86) out of the per-sample maths. Only exp(-600 a) of the bass gets
// there while its voice sounds; the others end first, and idle voices have theirs set to zero.
constexpr double kFlush = 1e-30;
// Below this modulation depth (radians) shorter series are as accurate.
constexpr double kSmallModulation = 0.1;

constexpr int kKindMelodic = 0;
constexpr int kKindBass = 1;
constexpr int kKindDrum = 2;
constexpr uint32_t kModulation = 1u << 3;
constexpr uint32_t kSecond = 1u << 4;
constexpr uint32_t kTonal = 1u << 5;
constexpr uint32_t kSquare = 1u << 6;
constexpr uint32_t kClap = 1u << 7;
constexpr uint32_t kWide = 1u << 8;   // an increment of a whole cycle or more
constexpr uint32_t kResyncEvery = 16; // samples between two resyncs; each voice's turn every 1024

#if defined(__GNUC__)
#define KESTRILON_INLINE   inline __attribute__((always_inline))
#define KESTRILON_NOINLINE __attribute__((noinline))
#define KESTRILON_UNROLL   _Pragma("GCC unroll 4")
#else
#define KESTRILON_INLINE inline
#define KESTRILON_NOINLINE
#define KESTRILON_UNROLL
#endif

// Packed doubles: GCC/Clang vector extensions (SSE2 on any x86-64), or plain doubles elsewhere.
#if defined(__GNUC__) && !defined(KESTRILON_SYNTH_SCALAR)
typedef double Vec __attribute__((vector_size(16)));
typedef long long Mask __attribute__((vector_size(16)));
constexpr int kLanes = 2;
inline Vec splat(double x)
{
    return Vec{x, x};
}
inline Vec select(Mask m, Vec a, Vec b)
{
    return m ? a : b;
}
inline Vec keep(Mask m, Vec a)
{
    return (Vec)(m & (Mask)a);
}
inline bool any(Mask m)
{
    return (m[0] | m[1]) != 0;
}
inline double total(Vec v)
{
    return v[0] + v[1];
}
inline double lane(Vec v, int l)
{
    return v[l];
}
inline Vec gather(const SynthVoice* v, double SynthVoice::*field)
{
    return Vec{v[0].*field, v[1].*field};
}
inline Vec pack(const double* x)
{
    return Vec{x[0], x[1]};
} // from registers, not through memory
#else
typedef double Vec;
typedef long long Mask;
constexpr int kLanes = 1;
inline Vec splat(double x)
{
    return x;
}
inline Vec select(Mask m, Vec a, Vec b)
{
    return m ? a : b;
}
inline Vec keep(Mask m, Vec a)
{
    return m ? a : 0.0;
}
inline bool any(Mask m)
{
    return m != 0;
}
inline double total(Vec v)
{
    return v;
}
inline double lane(Vec v, int)
{
    return v;
}
inline Vec gather(const SynthVoice* v, double SynthVoice::*field)
{
    return v->*field;
}
inline Vec pack(const double* x)
{
    return *x;
}
#endif

inline Vec load(const double* p)
{
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, Vec v)
{
    std::memcpy(p, &v, sizeof v);
}
inline Mask less(Vec a, Vec b)
{
    return a < b;
}
inline Mask lessEqual(Vec a, Vec b)
{
    return a <= b;
}
inline Mask greater(Vec a, Vec b)
{
    return a > b;
}
inline Mask greaterEqual(Vec a, Vec b)
{
    return a >= b;
}
inline Mask equal(Vec a, Vec b)
{
    return a == b;
}
inline Vec vmin(Vec a, Vec b)
{
    return select(less(a, b), a, b);
}
inline Vec flush(Vec x)
{
    return keep(greaterEqual(x, splat(kFlush)), x);
}
// Phases stay below 2 as long as the increment is below a whole cycle (otherwise the voice is wide).
inline Vec wrap(Vec phase)
{
    return phase - keep(greaterEqual(phase, splat(1.0)), splat(1.0));
}

// Polynomials in Estrin's form: shallower dependency chains than Horner's, the same terms.
inline Vec poly4(Vec x, double c0, double c1, double c2, double c3)
{
    const Vec x2 = x * x;
    return (c0 + c1 * x) + x2 * (c2 + c3 * x);
}

inline Vec poly9(Vec x, const double (&c)[9])
{
    const Vec x2 = x * x;
    const Vec x4 = x2 * x2;
    return ((c[0] + c[1] * x) + x2 * (c[2] + c[3] * x)) +
           x4 * (((c[4] + c[5] * x) + x2 * (c[6] + c[7] * x)) + x4 * c[8]);
}

// Taylor series in w = x^2, for |x| <= pi/2: sine error below 5e-14, cosine below 6e-13.
constexpr double kSinTerms[9] = {1.0,
                                 -1.0 / 6.0,
                                 1.0 / 120.0,
                                 -1.0 / 5040.0,
                                 1.0 / 362880.0,
                                 -1.0 / 39916800.0,
                                 1.0 / 6227020800.0,
                                 -1.0 / 1307674368000.0,
                                 1.0 / 355687428096000.0};
constexpr double kCosTerms[9] = {1.0,
                                 -0.5,
                                 1.0 / 24.0,
                                 -1.0 / 720.0,
                                 1.0 / 40320.0,
                                 -1.0 / 3628800.0,
                                 1.0 / 479001600.0,
                                 -1.0 / 87178291200.0,
                                 1.0 / 20922789888000.0};

// sin(2 pi y) = y Q(y^2) for |y| <= 1/4: the series above with the powers of 2 pi taken in.
constexpr double kTurnTerms[9] = {
    kTwoPi,
    -kTwoPi* kTwoPi* kTwoPi / 6.0,
    kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi / 120.0,
    -kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi / 5040.0,
    kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi / 362880.0,
    -kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi / 39916800.0,
    kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi /
        6227020800.0,
    -kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi*
            kTwoPi /
        1307674368000.0,
    kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi* kTwoPi*
            kTwoPi* kTwoPi* kTwoPi /
        355687428096000.0};

// exp(y) for |y| <= 1/8 (relative error below 1e-14).
constexpr double kExpTerms[9] = {1.0,         1.0,         0.5,          1.0 / 6.0,    1.0 / 24.0,
                                 1.0 / 120.0, 1.0 / 720.0, 1.0 / 5040.0, 1.0 / 40320.0};

inline Vec sinSeries(Vec x, Vec x2)
{
    return x * poly9(x2, kSinTerms);
}
inline Vec cosSeries(Vec x2)
{
    return poly9(x2, kCosTerms);
}

// The same for |x| <= kSmallModulation, errors below 3e-15.
inline Vec sinShort(Vec x, Vec x2)
{
    return x * poly4(x2, 1.0, -1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0);
}
inline Vec cosShort(Vec x2)
{
    return poly4(x2, 1.0, -0.5, 1.0 / 24.0, -1.0 / 720.0) + (x2 * x2) * (x2 * x2) * (1.0 / 40320.0);
}

// sin(2 pi t) for t in [0, 1): sin(2 pi t) = -sin(2 pi x) with x = t - 1/2, folded onto |x| <= 1/4.
inline Vec sinTurn(Vec t)
{
    const Vec x = t - 0.5;
    const Vec y = select(greater(x, splat(0.25)), 0.5 - x, select(less(x, splat(-0.25)), -0.5 - x, x));
    return -(y * poly9(y * y, kTurnTerms));
}

// exp(x) for |x| <= 4: the series on x / 32, then five squarings (relative error below 1e-12).
inline Vec expModerate(Vec x)
{
    Vec p = poly9(x * 0.03125, kExpTerms);
    p = p * p;
    p = p * p;
    p = p * p;
    p = p * p;
    return p * p;
}

int timbreOf(int32_t sound)
{
    return (sound >= 0 && sound <= 3) ? sound : 3;
}

constexpr double kDecayRate[4] = {-3.2, -1.3, -0.18, -0.18};
constexpr double kAttack[4] = {0.003, 0.003, 0.06, 0.003};
constexpr double kHarmonic[4] = {0.3, 0.19, 0.12, 0.25};

// One drum's formula as coefficients of the shared drum kernel, with Ek = exp(-rateK a):
// e = E1 + [a >= echo1] exp(-rate1 (a - echo1)) + [a >= echo2] exp(-rate1 (a - echo2))
//     + [a >= tailStart] tailLevel exp(-rate2 (a - tailStart))
// f = n (noise0 + noise2 E2) + highPass hp + s (sine0 + sine2 E2) + square1 sgn s + square2 sgn s148
// p = pitch0 + pitch3 E3
// Only the clap has echoes and a tail; the kernel takes its delayed terms as E1 and E2 times constants.
constexpr double kClapEcho1 = 0.012;
constexpr double kClapEcho2 = 0.025;
constexpr double kClapTailStart = 0.028;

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
    switch (note) {
    case 36:
        d.rate1 = kit == 1 ? 15.0 : 9.0;
        d.rate2 = 500.0;
        d.noise2 = 0.1;
        d.sine0 = 0.72;
        d.rate3 = 45.0;
        d.pitch3 = 100.0;
        d.pitch0 = kit == 2 ? 48.0 : 55.0;
        d.features = kTonal;
        break;
    case 37:
        d.rate1 = 110.0;
        d.highPass = 0.23;
        d.sine0 = 0.4;
        d.pitch0 = 1700.0;
        d.features = kTonal;
        break;
    case 38:
        d.rate1 = kit == 1 ? 24.0 : 15.0;
        d.highPass = 0.65;
        d.rate2 = 30.0;
        d.sine2 = 0.28;
        d.pitch0 = 180.0;
        d.features = kTonal;
        break;
    case 39:
        d.rate1 = 210.0;
        d.echo1 = kClapEcho1;
        d.echo2 = kClapEcho2;
        d.rate2 = kit == 1 ? 25.0 : 14.0;
        d.tailStart = kClapTailStart;
        d.tailLevel = 0.5;
        d.highPass = 0.36;
        d.features = kClap;
        break;
    case 45:
        d.rate1 = 12.0;
        d.noise0 = 0.05;
        d.sine0 = 0.55;
        d.rate3 = 25.0;
        d.pitch3 = 65.0;
        d.pitch0 = 110.0;
        d.features = kTonal;
        break;
    case 46:
        d.rate1 = 7.0;
        d.highPass = 0.34;
        break;
    case 56:
        d.rate1 = 18.0;
        d.square1 = 0.22;
        d.square2 = 0.16;
        d.pitch0 = 540.0;
        d.features = kSquare;
        break;
    case 70:
        d.rate1 = 28.0;
        d.highPass = 0.22;
        break;
    default:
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

// The envelope evaluated literally, for the end test near its threshold.
double exactEnvelope(const SynthVoice& v)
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

// The rare end of a packed step: a voice that may end in this sample.
KESTRILON_NOINLINE bool settle(SynthVoice* v, unsigned lanes, Vec gain, Vec age, Vec env, bool drum)
{
    bool ended = false;
    double g[kLanes], a[kLanes], e[kLanes];
    store(g, gain);
    store(a, age);
    store(e, env);
    for (int l = 0; l < kLanes; ++l) {
        if ((lanes >> l) & 1u) {
            bool ends = g[l] < 0.0001 || (drum && a[l] > 1.5);
            if (!ends && a[l] > 0.1 && e[l] < kEndNear) {
                ends = exactEnvelope(v[l]) < kEnd;
            }
            if (ends) {
                v[l].active = false;
                ended = true;
            }
        }
    }
    return ended;
}

// Increments of a cycle or more: wrapped by floor as in a plain evaluation.
KESTRILON_NOINLINE void wrapWide(SynthVoice* v, unsigned lanes)
{
    for (int l = 0; l < kLanes; ++l) {
        if ((lanes >> l) & 1u) {
            for (double* p : {&v[l].phase1, &v[l].phase2}) {
                if (*p >= 1.0) {
                    *p -= std::floor(*p);
                }
            }
        }
    }
}

// The part of a packed step common to every kind: release, end test, contribution and advance of the
// voices' own fields. Lanes of other kinds or idle voices are computed too but neither stored nor summed.
struct Step {
    const double* kindOf;
    const double* partGain;
    const double* releaseStep;
    uint64_t voicesOfKind;
    bool* ended;
    double kind;
    double secondsPerSample;
    bool drum;
    bool wide;

    Mask mine(int i) const { return equal(load(kindOf + i), splat(kind)); }
    unsigned lanes(int i) const { return static_cast<unsigned>(voicesOfKind >> i) & ((1u << kLanes) - 1u); }

    KESTRILON_INLINE Vec finish(SynthVoice* v, int i, Mask mine, unsigned lanes, Vec a, Vec phase1, Vec phase2, Vec env,
                                Vec wave, Vec inc1, Vec inc2) const
    {
        const Vec g = gather(v, &SynthVoice::gain) * load(releaseStep + i);
        Mask flags = less(g, splat(0.0001)) | (greater(a, splat(0.1)) & less(env, splat(kEndNear)));
        if (drum) {
            flags |= greater(a, splat(1.5));
        }
        if (any(flags & mine) && settle(v, lanes, g, a, env, drum)) {
            *ended = true;
        }
        const Vec p1 = wrap(phase1 + inc1);
        const Vec p2 = wrap(phase2 + inc2);
        const Vec age = a + secondsPerSample;
        KESTRILON_UNROLL
        for (int l = 0; l < kLanes; ++l) {
            if ((lanes >> l) & 1u) {
                v[l].phase1 = lane(p1, l);
                v[l].phase2 = lane(p2, l);
                v[l].age = lane(age, l);
                v[l].gain = lane(g, l);
            }
        }
        if (wide) {
            wrapWide(v, lanes);
        }
        return keep(mine, env * wave * g * load(partGain + i));
    }
};

} // namespace

void SynthBank::noteOn(int32_t part, int32_t note, int32_t velocity, int32_t sound, int32_t kit)
{
    if (part == kPartDrums && (note == 42 || note == 46)) {
        for (SynthVoice& v : voices) {
            if (v.active && v.part == kPartDrums && (v.note == 42 || v.note == 46)) {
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
    secondsPerSample = 1.0 / sr;
    releaseShort = std::exp(-1.0 / (0.035 * sr));
    releaseLong = std::exp(-1.0 / (0.18 * sr));
    releaseBass = std::exp(-1.0 / (0.07 * sr));
    noiseCoefficient = 1.0 - std::exp(-13823.007675796 / sr);
    staleVoices = ~uint64_t{0};
    flagsChanged = true;
}

// Idle lanes are still computed with their neighbours: their decaying states are set to zero so that
// they never sink into subnormal numbers.
void SynthBank::silence(int i)
{
    Cache& c = cache;
    c.mDecay[i] = c.mMod[i] = c.bSlow[i] = c.bFast[i] = c.dE1[i] = c.dE2[i] = c.dE3[i] = 0.0;
}

// Rebuilds a voice's constants and states from its fields: exactly what the recurrences stand for.
void SynthBank::syncVoice(int i)
{
    const SynthVoice& v = voices[i];
    Cache& c = cache;
    const double sr = sampleRate;
    const double a = v.age;
    const double f = v.frequency;
    const int kind = v.part == kPartBass ? kKindBass : (v.part == kPartDrums ? kKindDrum : kKindMelodic);
    c.kind[i] = kind;
    c.gainIndex[i] = (v.part >= 0 && v.part < 4) ? v.part : 4;
    c.partGain[i] = c.gainIndex[i] < 4 ? static_cast<double>(knownGains[c.gainIndex[i]]) : 0.0;
    c.release[i] = v.part == kPartBass ? releaseBass : (v.sound == 2 ? releaseLong : releaseShort);
    c.baseInc1[i] = f / sr;
    c.baseInc2[i] = f * 1.003 / sr;
    uint32_t features = 1u << kind;
    silence(i);
    if (kind == kKindMelodic) {
        const int t = timbreOf(v.sound);
        const double h = kHarmonic[t];
        c.mRotC1[i] = std::cos(kTwoPi * c.baseInc1[i]);
        c.mRotS1[i] = std::sin(kTwoPi * c.baseInc1[i]);
        c.mRotC2[i] = std::cos(kTwoPi * c.baseInc2[i]);
        c.mRotS2[i] = std::sin(kTwoPi * c.baseInc2[i]);
        c.mCos1[i] = std::cos(kTwoPi * v.phase1);
        c.mSin1[i] = std::sin(kTwoPi * v.phase1);
        c.mCos2[i] = std::cos(kTwoPi * v.phase2);
        c.mSin2[i] = std::sin(kTwoPi * v.phase2);
        c.mDecay[i] = flushed(std::exp(kDecayRate[t] * a));
        c.mDecayStep[i] = std::exp(kDecayRate[t] / sr);
        c.mMod[i] = flushed(std::exp(-5.0 * a));
        c.mModStep[i] = std::exp(-5.0 / sr);
        c.mInvAttack[i] = 1.0 / kAttack[t];
        c.mModDepth[i] = t == 0 ? kTwoPi * 0.25 : 0.0;
        const double limit = 0.43 * sr;
        c.mH2[i] = limit > 2 * f ? h : 0.0;
        c.mH3[i] = limit > 3 * f ? h * 0.25 : 0.0;
        c.mH4[i] = limit > 4 * f ? h / 9 : 0.0;
        c.mH6[i] = limit > 6 * f ? h * 0.0625 : 0.0;
        c.mMix1[i] = t == 2 ? 0.7 : 1.0;
        c.mMix2[i] = t == 2 ? 0.3 : 0.0;
        c.mScale[i] = v.part == kPartChords ? 0.14 : 0.25;
        features |= t == 0 ? kModulation : (t == 2 ? kSecond : 0u);
    } else if (kind == kKindBass) {
        c.bRotC[i] = std::cos(kTwoPi * c.baseInc1[i]);
        c.bRotS[i] = std::sin(kTwoPi * c.baseInc1[i]);
        c.bCos[i] = std::cos(kTwoPi * v.phase1);
        c.bSin[i] = std::sin(kTwoPi * v.phase1);
        c.bSlow[i] = std::exp(-0.8 * a);
        c.bSlowStep[i] = std::exp(-0.8 / sr);
        c.bFast[i] = flushed(std::exp(-600.0 * a));
        c.bFastStep[i] = std::exp(-600.0 / sr);
    } else {
        const DrumShape d = drumShape(v.note, v.kit, f);
        c.dE1[i] = flushed(std::exp(-d.rate1 * a));
        c.dE2[i] = flushed(std::exp(-d.rate2 * a));
        c.dE3[i] = flushed(std::exp(-d.rate3 * a));
        c.dE1Step[i] = std::exp(-d.rate1 / sr);
        c.dE2Step[i] = std::exp(-d.rate2 / sr);
        c.dE3Step[i] = std::exp(-d.rate3 / sr);
        // the delayed terms as constant multiples of E1 and E2
        c.dClap1[i] = (d.features & kClap) ? std::exp(d.rate1 * d.echo1) : 0.0;
        c.dClap2[i] = (d.features & kClap) ? std::exp(d.rate1 * d.echo2) : 0.0;
        c.dTail[i] = (d.features & kClap) ? d.tailLevel * std::exp(d.rate2 * d.tailStart) : 0.0;
        c.dNoise0[i] = d.noise0;
        c.dNoise2[i] = d.noise2;
        c.dHighPass[i] = d.highPass;
        c.dSine0[i] = d.sine0;
        c.dSine2[i] = d.sine2;
        c.dSquare1[i] = d.square1;
        c.dSquare2[i] = d.square2;
        // p / sr split into the constant part and the part that follows E3, so that a constant pitch
        // advances the phase exactly as p / sr does
        c.baseInc1[i] = d.pitch0 / sr;
        c.baseInc2[i] = d.pitch0 * 1.003 / sr;
        c.dInc1Pitch[i] = d.pitch3 / sr;
        c.dInc2Pitch[i] = d.pitch3 * 1.003 / sr;
        features |= d.features;
    }
    const double pitchInc1 = kind == kKindDrum ? c.dInc1Pitch[i] : 0.0;
    const double pitchInc2 = kind == kKindDrum ? c.dInc2Pitch[i] : 0.0;
    if (!(c.baseInc1[i] + pitchInc1 < 1.0 && c.baseInc2[i] + pitchInc2 < 1.0)) {
        features |= kWide;
    }
    c.features[i] = features;
    staleVoices &= ~(uint64_t{1} << i);
}

// Called when the set of active or releasing voices changed, or a voice needs a rebuild.
void SynthBank::refresh(uint64_t active, uint64_t releasing)
{
    Cache& c = cache;
    const uint64_t rebuild = (active & ~knownActive) | (staleVoices & active);
    for (uint32_t& f : c.chunkFeatures) {
        f = 0;
    }
    for (uint64_t& k : voicesOfKind) {
        k = 0;
    }
    for (int i = 0; i < kVoiceCount; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        if (!(active & bit)) {
            if (knownActive & bit) {
                silence(i);
            }
            c.kindOf[i] = -1.0;
            continue;
        }
        if (rebuild & bit) {
            syncVoice(i);
        }
        c.kindOf[i] = c.kind[i];
        c.releaseStep[i] = (releasing & bit) ? c.release[i] : 1.0;
        c.chunkFeatures[i / kChunkSize] |= c.features[i];
        voicesOfKind[c.kind[i]] |= bit;
    }
    knownActive = active;
    knownReleasing = releasing;
}

template <bool Modulation, bool Second> void SynthBank::renderMelodic(int first, int last, bool wide, double* sum)
{
    Cache& c = cache;
    const Step step{c.kindOf,      c.partGain,           c.releaseStep,    voicesOfKind[kKindMelodic],
                    &flagsChanged, double(kKindMelodic), secondsPerSample, false,
                    wide};
    Vec acc = splat(0.0);
    for (int i = first; i < last; i += kLanes) {
        const Vec cs = load(c.mCos1 + i);
        const Vec sn = load(c.mSin1 + i);
        const Vec sq = sn * sn;
        const Vec s2 = 2.0 * sn * cs;
        const Vec c2 = 1.0 - 2.0 * sq;
        const Vec s3 = sn * (3.0 - 4.0 * sq);
        const Vec c3 = cs * (4.0 * cs * cs - 3.0);
        const Vec s4 = 2.0 * s2 * c2;
        const Vec s6 = 2.0 * s3 * c3;
        const Vec h2 = load(c.mH2 + i), h3 = load(c.mH3 + i), h4 = load(c.mH4 + i), h6 = load(c.mH6 + i);
        const Vec hs = h2 * s2 + h3 * s3 + h4 * s4 + h6 * s6;
        Vec f;
        if (Modulation) {
            // sin(k x + m) = sin(k x) cos(m) + cos(k x) sin(m): the modulation shifts every harmonic alike
            const Vec c4 = 1.0 - 2.0 * s2 * s2;
            const Vec c6 = 1.0 - 2.0 * s3 * s3;
            const Vec hc = h2 * c2 + h3 * c3 + h4 * c4 + h6 * c6;
            const Vec mod = load(c.mMod + i);
            const Vec depth = load(c.mModDepth + i) * mod;
            const Vec m = depth * sn;
            const Vec m2 = m * m;
            if (any(greater(depth, splat(kSmallModulation)))) {
                f = sn + cosSeries(m2) * hs + sinSeries(m, m2) * hc;
            } else {
                f = sn + cosShort(m2) * hs + sinShort(m, m2) * hc;
            }
            store(c.mMod + i, mod * load(c.mModStep + i));
        } else {
            f = sn + hs;
        }
        if (Second) {
            const Vec cs2 = load(c.mCos2 + i);
            const Vec sn2 = load(c.mSin2 + i);
            f = load(c.mMix1 + i) * f + load(c.mMix2 + i) * sn2;
            const Vec rc2 = load(c.mRotC2 + i), rs2 = load(c.mRotS2 + i);
            store(c.mCos2 + i, cs2 * rc2 - sn2 * rs2);
            store(c.mSin2 + i, sn2 * rc2 + cs2 * rs2);
        }
        f = f * load(c.mScale + i);
        SynthVoice* v = voices + i;
        const Vec a = gather(v, &SynthVoice::age);
        const Vec decay = load(c.mDecay + i);
        const Vec env = vmin(a * load(c.mInvAttack + i), splat(1.0)) * decay;
        const Vec rc1 = load(c.mRotC1 + i), rs1 = load(c.mRotS1 + i);
        store(c.mCos1 + i, cs * rc1 - sn * rs1);
        store(c.mSin1 + i, sn * rc1 + cs * rs1);
        store(c.mDecay + i, decay * load(c.mDecayStep + i));
        acc += step.finish(v, i, step.mine(i), step.lanes(i), a, gather(v, &SynthVoice::phase1),
                           gather(v, &SynthVoice::phase2), env, f, load(c.baseInc1 + i), load(c.baseInc2 + i));
    }
    *sum += total(acc);
}

void SynthBank::renderBass(int first, int last, bool wide, double* sum)
{
    Cache& c = cache;
    const Step step{c.kindOf,      c.partGain,        c.releaseStep,    voicesOfKind[kKindBass],
                    &flagsChanged, double(kKindBass), secondsPerSample, false,
                    wide};
    Vec acc = splat(0.0);
    for (int i = first; i < last; i += kLanes) {
        const Vec cs = load(c.bCos + i);
        const Vec sn = load(c.bSin + i);
        // 1.5 (sin x + 0.16 sin 2x + 0.06 sin 3x) = sin x (1.77 + 0.48 cos x - 0.36 sin^2 x), doubled for
        // tanh(y) = (e^2y - 1) / (e^2y + 1); |2y| < 3.7
        const Vec e2x = expModerate(sn * (3.54 + 0.96 * cs - 0.72 * (sn * sn)));
        const Vec f = 0.4 * ((e2x - 1.0) / (e2x + 1.0));
        const Vec slow = load(c.bSlow + i);
        const Vec fast = load(c.bFast + i);
        const Vec env = slow * (1.0 - fast);
        const Vec rc = load(c.bRotC + i), rs = load(c.bRotS + i);
        store(c.bCos + i, cs * rc - sn * rs);
        store(c.bSin + i, sn * rc + cs * rs);
        store(c.bSlow + i, slow * load(c.bSlowStep + i));
        store(c.bFast + i, flush(fast * load(c.bFastStep + i)));
        SynthVoice* v = voices + i;
        acc +=
            step.finish(v, i, step.mine(i), step.lanes(i), gather(v, &SynthVoice::age), gather(v, &SynthVoice::phase1),
                        gather(v, &SynthVoice::phase2), env, f, load(c.baseInc1 + i), load(c.baseInc2 + i));
    }
    *sum += total(acc);
}

template <bool Tonal, bool Square, bool Clap> void SynthBank::renderDrums(int first, int last, bool wide, double* sum)
{
    Cache& c = cache;
    const Step step{c.kindOf,      c.partGain,        c.releaseStep,    voicesOfKind[kKindDrum],
                    &flagsChanged, double(kKindDrum), secondsPerSample, true,
                    wide};
    Vec acc = splat(0.0);
    uint32_t x = noiseState;
    for (int i = first; i < last; i += kLanes) {
        SynthVoice* v = voices + i;
        const Mask mine = step.mine(i);
        const unsigned lanes = step.lanes(i);
        // one step of the shared noise generator per active drum voice, in voice order
        double noise[kLanes];
        double highPass[kLanes];
        KESTRILON_UNROLL
        for (int l = 0; l < kLanes; ++l) {
            noise[l] = highPass[l] = 0.0;
            if ((lanes >> l) & 1u) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                const double n = static_cast<double>(x) * 0x1p-31 - 1.0;
                double& filter = v[l].noiseFilter;
                filter += (n - filter) * noiseCoefficient;
                noise[l] = n;
                highPass[l] = n - filter;
            }
        }
        const Vec a = gather(v, &SynthVoice::age);
        const Vec ph = gather(v, &SynthVoice::phase1);
        const Vec e1 = load(c.dE1 + i), e2 = load(c.dE2 + i), e3 = load(c.dE3 + i);
        Vec f = pack(noise) * (load(c.dNoise0 + i) + load(c.dNoise2 + i) * e2) + load(c.dHighPass + i) * pack(highPass);
        if (Tonal) {
            f += sinTurn(ph) * (load(c.dSine0 + i) + load(c.dSine2 + i) * e2);
        }
        if (Square) {
            // the signs decided on the phase itself, where libm's sine changes sign
            const Vec x1 = ph * kTwoPi;
            const Vec x2 = ph * kTwoPiTimes148;
            const Vec one = splat(1.0), minusOne = splat(-1.0);
            const Vec sign1 = select(lessEqual(x1, splat(kPi)), one, minusOne);
            const Vec sign2 = select(lessEqual(x2, splat(kPi)) | greater(x2, splat(kTwoPi)), one, minusOne);
            f += load(c.dSquare1 + i) * sign1 + load(c.dSquare2 + i) * sign2;
        }
        Vec env = e1;
        if (Clap) {
            const Vec clap = 1.0 + keep(greaterEqual(a, splat(kClapEcho1)), load(c.dClap1 + i)) +
                             keep(greaterEqual(a, splat(kClapEcho2)), load(c.dClap2 + i));
            env = e1 * clap + keep(greaterEqual(a, splat(kClapTailStart)), load(c.dTail + i)) * e2;
        }
        const Vec inc1 = load(c.baseInc1 + i) + load(c.dInc1Pitch + i) * e3;
        const Vec inc2 = load(c.baseInc2 + i) + load(c.dInc2Pitch + i) * e3;
        store(c.dE1 + i, e1 * load(c.dE1Step + i));
        store(c.dE2 + i, e2 * load(c.dE2Step + i));
        store(c.dE3 + i, e3 * load(c.dE3Step + i));
        acc += step.finish(v, i, mine, lanes, a, ph, gather(v, &SynthVoice::phase2), env, f, inc1, inc2);
    }
    noiseState = x;
    *sum += total(acc);
}

float SynthBank::renderSample(const float gains[4])
{
    Cache& c = cache;
    if (!(sampleRate == cachedRate)) {
        updateRateConstants();
    }
    if (!(gains[0] == knownGains[0] && gains[1] == knownGains[1] && gains[2] == knownGains[2] &&
          gains[3] == knownGains[3])) {
        for (int p = 0; p < 4; ++p) {
            knownGains[p] = gains[p];
        }
        for (int i = 0; i < kVoiceCount; ++i) {
            c.partGain[i] = c.gainIndex[i] < 4 ? static_cast<double>(knownGains[c.gainIndex[i]]) : 0.0;
        }
    }
    if (tick % kResyncEvery == 0) {
        staleVoices |= uint64_t{1} << ((tick / kResyncEvery) % kVoiceCount);
        flagsChanged = true; // also picks up flags written other than through the operations
    }
    ++tick;

    if (flagsChanged) {
        flagsChanged = false;
        uint64_t active = 0;
        uint64_t releasing = 0;
        for (int i = 0; i < kVoiceCount; ++i) {
            active |= uint64_t{voices[i].active} << i;
            releasing |= uint64_t{voices[i].releasing} << i;
        }
        releasing &= active;
        if (active != knownActive || releasing != knownReleasing || (staleVoices & active) != 0) {
            refresh(active, releasing);
        }
    }

    // each kernel runs over the runs of chunks holding a voice of its kind, specialised for the formula
    // parts present in the run; the sum thus goes by kind and packed pairs rather than by voice index,
    // which changes only its rounding
    constexpr int kChunks = kVoiceCount / kChunkSize;
    double sum = 0.0;
    for (int kind = 0; kind < kKinds; ++kind) {
        const uint32_t bit = 1u << kind;
        int chunk = 0;
        while (chunk < kChunks) {
            if (!(c.chunkFeatures[chunk] & bit)) {
                ++chunk;
                continue;
            }
            const int start = chunk;
            uint32_t features = 0;
            while (chunk < kChunks && (c.chunkFeatures[chunk] & bit)) {
                features |= c.chunkFeatures[chunk++];
            }
            const int first = start * kChunkSize;
            const int last = chunk * kChunkSize;
            const bool wide = features & kWide;
            if (kind == kKindMelodic) {
                const bool modulation = features & kModulation;
                const bool second = features & kSecond;
                if (modulation && second) {
                    renderMelodic<true, true>(first, last, wide, &sum);
                } else if (modulation) {
                    renderMelodic<true, false>(first, last, wide, &sum);
                } else if (second) {
                    renderMelodic<false, true>(first, last, wide, &sum);
                } else {
                    renderMelodic<false, false>(first, last, wide, &sum);
                }
            } else if (kind == kKindBass) {
                renderBass(first, last, wide, &sum);
            } else {
                switch ((features / kTonal) & 7u) {
                case 0:
                    renderDrums<false, false, false>(first, last, wide, &sum);
                    break;
                case 1:
                    renderDrums<true, false, false>(first, last, wide, &sum);
                    break;
                case 2:
                    renderDrums<false, true, false>(first, last, wide, &sum);
                    break;
                case 3:
                    renderDrums<true, true, false>(first, last, wide, &sum);
                    break;
                case 4:
                    renderDrums<false, false, true>(first, last, wide, &sum);
                    break;
                case 5:
                    renderDrums<true, false, true>(first, last, wide, &sum);
                    break;
                case 6:
                    renderDrums<false, true, true>(first, last, wide, &sum);
                    break;
                default:
                    renderDrums<true, true, true>(first, last, wide, &sum);
                    break;
                }
            }
        }
    }
    return static_cast<float>(sum);
}

} // namespace kestrilon
