// The synthesiser kernels, written once over packed doubles of KESTRILON_LANES lanes and compiled once per
// instruction set (SynthKernelsBaseline.cpp, SynthKernelsAvx2.cpp). Everything here is in an unnamed
// namespace, and nothing here calls an inline function from another header: no function compiled for one
// instruction set can be merged by the linker into the code of another.
#ifndef KESTRILON_LANES
#error "define KESTRILON_LANES before including SynthKernelsImpl.h"
#endif

#include "DspMath.h"
#include "SynthBank.h"
#include "SynthKernels.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace kestrilon {
namespace synth {
namespace {

#define KESTRILON_INLINE   inline __attribute__((always_inline))
#define KESTRILON_NOINLINE __attribute__((noinline))
// Lanes of two vectors picked by constant indices, the second vector's lanes numbered after the first's.
#if defined(__clang__)
#define KESTRILON_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define KESTRILON_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, Mask{__VA_ARGS__})
#endif

constexpr int kLanes = KESTRILON_LANES;
typedef double Vec __attribute__((vector_size(8 * kLanes)));
typedef long long Mask __attribute__((vector_size(8 * kLanes)));

// sin changes sign just above kPi and just above kTwoPi (sin(kPi) > 0, sin(kTwoPi) < 0).
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPiTimes148 = kTwoPi * 1.48;
constexpr double kEnd = 0.00005;
// Below this the envelope is recomputed exactly before a voice is ended or kept, so that it ends on the
// same sample as the literal formula would make it; the recurrences are far closer than 1e-9.
constexpr double kEndNear = kEnd * (1.0 + 1e-9);
// Decaying recurrences below this are flushed to zero: far below any audible or testable effect, and it
// keeps subnormal numbers (slow on x86) out of the per-sample maths.
constexpr double kFlush = 1e-30;

KESTRILON_INLINE Vec splat(double x)
{
    return Vec{} + x;
}
KESTRILON_INLINE Vec select(Mask m, Vec a, Vec b)
{
    return m ? a : b;
}
KESTRILON_INLINE Vec keep(Mask m, Vec a)
{
    return (Vec)(m & (Mask)a);
}
#if KESTRILON_LANES == 4
KESTRILON_INLINE unsigned bits(Mask m)
{
    return static_cast<unsigned>(_mm256_movemask_pd((__m256d)m));
}
#elif KESTRILON_LANES == 2
KESTRILON_INLINE unsigned bits(Mask m)
{
    return static_cast<unsigned>(_mm_movemask_pd((__m128d)m));
}
#else
#error "KESTRILON_LANES must be 2 or 4"
#endif
KESTRILON_INLINE bool any(Mask m)
{
    return bits(m) != 0;
}
KESTRILON_INLINE Vec iota()
{
    Vec v;
    for (int l = 0; l < kLanes; ++l)
        v[l] = l;
    return v;
}
KESTRILON_INLINE double total(Vec v)
{
    double s = v[0];
    for (int l = 1; l < kLanes; ++l)
        s += v[l];
    return s;
}
KESTRILON_INLINE Vec load(const double* p)
{
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
KESTRILON_INLINE void store(double* p, Vec v)
{
    std::memcpy(p, &v, sizeof v);
}
KESTRILON_INLINE Vec vmin(Vec a, Vec b)
{
    return select(a < b, a, b);
}
KESTRILON_INLINE Vec flush(Vec x)
{
    return keep(x >= splat(kFlush), x);
}
// Phases stay below 2 as long as the increment is below a whole cycle (otherwise the block is wide).
KESTRILON_INLINE Vec wrap(Vec phase)
{
    return phase - keep(phase >= splat(1.0), splat(1.0));
}

// A polynomial in Estrin's form: shallower dependency chains than Horner's, the same terms.
KESTRILON_INLINE Vec poly9(Vec x, const double (&c)[9])
{
    const Vec x2 = x * x;
    const Vec x4 = x2 * x2;
    return ((c[0] + c[1] * x) + x2 * (c[2] + c[3] * x)) +
           x4 * (((c[4] + c[5] * x) + x2 * (c[6] + c[7] * x)) + x4 * c[8]);
}

constexpr double power(double x, int n)
{
    return n == 0 ? 1.0 : x * power(x, n - 1);
}

// sin(2 pi y) = y Q(y^2) for |y| <= 1/4: the series above with the powers of 2 pi taken in.
constexpr double kTurnTerms[9] = {kTwoPi,
                                  -power(kTwoPi, 3) / 6.0,
                                  power(kTwoPi, 5) / 120.0,
                                  -power(kTwoPi, 7) / 5040.0,
                                  power(kTwoPi, 9) / 362880.0,
                                  -power(kTwoPi, 11) / 39916800.0,
                                  power(kTwoPi, 13) / 6227020800.0,
                                  -power(kTwoPi, 15) / 1307674368000.0,
                                  power(kTwoPi, 17) / 355687428096000.0};

// Taylor series for |x| <= pi/4: sine error below 1e-12 (to x^11), cosine below 5e-14 (to x^12).
KESTRILON_INLINE Vec sinQuarter(Vec x)
{
    const Vec x2 = x * x;
    const Vec x4 = x2 * x2;
    return x * ((1.0 - (1.0 / 6.0) * x2) +
                x4 * ((1.0 / 120.0 - (1.0 / 5040.0) * x2) + x4 * (1.0 / 362880.0 - (1.0 / 39916800.0) * x2)));
}
KESTRILON_INLINE Vec cosQuarter(Vec x)
{
    const Vec x2 = x * x;
    const Vec x4 = x2 * x2;
    return (1.0 - 0.5 * x2) + x4 * ((1.0 / 24.0 - (1.0 / 720.0) * x2) +
                                    x4 * ((1.0 / 40320.0 - (1.0 / 3628800.0) * x2) + x4 * (1.0 / 479001600.0)));
}

// sin(2 pi t) for t in [0, 1): sin(2 pi t) = -sin(2 pi x) with x = t - 1/2, folded onto |x| <= 1/4.
KESTRILON_INLINE Vec sinTurn(Vec t)
{
    const Vec x = t - 0.5;
    const Vec y = select(x > splat(0.25), 0.5 - x, select(x < splat(-0.25), -0.5 - x, x));
    return -(y * poly9(y * y, kTurnTerms));
}

// The rare end of a packed step: lanes that may end in this sample, decided exactly.
KESTRILON_NOINLINE void settle(const int32_t* slotVoice, SynthVoice* voices, unsigned lanes, Vec gain, Vec age, Vec env,
                               bool drum, bool* ended)
{
    for (int l = 0; l < kLanes; ++l) {
        if (!((lanes >> l) & 1u))
            continue;
        SynthVoice& v = voices[slotVoice[l]];
        bool ends = gain[l] < 0.0001 || (drum && age[l] > 1.5);
        if (!ends && age[l] > 0.1 && env[l] < kEndNear) {
            v.age = age[l]; // the field may lag behind the slot while the bank defers its write-back
            ends = exactEnvelope(v) < kEnd;
        }
        if (ends) {
            v.active = false;
            *ended = true;
        }
    }
}

// Increments of a cycle or more: wrapped by floor as in a plain evaluation.
KESTRILON_NOINLINE Vec wrapWide(Vec phase)
{
    for (int l = 0; l < kLanes; ++l) {
        if (phase[l] >= 1.0)
            phase[l] -= __builtin_floor(phase[l]);
    }
    return phase;
}

// kLanes vectors of kLanes lanes turned by a quarter: out[l][k] = in[k][l].
KESTRILON_INLINE void transpose(const Vec* in, Vec* out)
{
#if KESTRILON_LANES == 4
    const Vec t0 = KESTRILON_SHUFFLE(in[0], in[1], 0, 4, 2, 6);
    const Vec t1 = KESTRILON_SHUFFLE(in[0], in[1], 1, 5, 3, 7);
    const Vec t2 = KESTRILON_SHUFFLE(in[2], in[3], 0, 4, 2, 6);
    const Vec t3 = KESTRILON_SHUFFLE(in[2], in[3], 1, 5, 3, 7);
    out[0] = KESTRILON_SHUFFLE(t0, t2, 0, 1, 4, 5);
    out[1] = KESTRILON_SHUFFLE(t1, t3, 0, 1, 4, 5);
    out[2] = KESTRILON_SHUFFLE(t0, t2, 2, 3, 6, 7);
    out[3] = KESTRILON_SHUFFLE(t1, t3, 2, 3, 6, 7);
#else
    out[0] = KESTRILON_SHUFFLE(in[0], in[1], 0, 2);
    out[1] = KESTRILON_SHUFFLE(in[0], in[1], 1, 3);
#endif
}

// The voices' own fields follow their slots after every sample: phase1, phase2, age and frequency as one
// run, gain and noiseFilter as another, lanes turned into voices by shuffles.
#if KESTRILON_LANES == 4
KESTRILON_INLINE void writeLane(SynthVoice& v, Vec run, Vec pairs, bool upper)
{
    std::memcpy(&v.phase1, &run, 32);
    const __m128d pair = upper ? _mm256_extractf128_pd((__m256d)pairs, 1) : _mm256_castpd256_pd128((__m256d)pairs);
    std::memcpy(&v.gain, &pair, 16);
}
#else
KESTRILON_INLINE void writeLane(SynthVoice& v, Vec phases, Vec ages, Vec pair)
{
    std::memcpy(&v.phase1, &phases, 16);
    std::memcpy(&v.age, &ages, 16);
    std::memcpy(&v.gain, &pair, 16);
}
#endif

KESTRILON_INLINE void writeBack(const int32_t* slotVoice, int lanes, SynthVoice* voices, Vec p1, Vec p2, Vec age,
                                Vec frequency, Vec gain, Vec filter)
{
#if KESTRILON_LANES == 4
    const Vec t0 = KESTRILON_SHUFFLE(p1, p2, 0, 4, 2, 6);
    const Vec t1 = KESTRILON_SHUFFLE(p1, p2, 1, 5, 3, 7);
    const Vec t2 = KESTRILON_SHUFFLE(age, frequency, 0, 4, 2, 6);
    const Vec t3 = KESTRILON_SHUFFLE(age, frequency, 1, 5, 3, 7);
    const Vec r0 = KESTRILON_SHUFFLE(t0, t2, 0, 1, 4, 5);
    const Vec r1 = KESTRILON_SHUFFLE(t1, t3, 0, 1, 4, 5);
    const Vec r2 = KESTRILON_SHUFFLE(t0, t2, 2, 3, 6, 7);
    const Vec r3 = KESTRILON_SHUFFLE(t1, t3, 2, 3, 6, 7);
    const Vec q0 = KESTRILON_SHUFFLE(gain, filter, 0, 4, 1, 5);
    const Vec q1 = KESTRILON_SHUFFLE(gain, filter, 2, 6, 3, 7);
    writeLane(voices[slotVoice[0]], r0, q0, false);
    if (lanes > 1)
        writeLane(voices[slotVoice[1]], r1, q0, true);
    if (lanes > 2)
        writeLane(voices[slotVoice[2]], r2, q1, false);
    if (lanes > 3)
        writeLane(voices[slotVoice[3]], r3, q1, true);
#else
    writeLane(voices[slotVoice[0]], KESTRILON_SHUFFLE(p1, p2, 0, 2), KESTRILON_SHUFFLE(age, frequency, 0, 2),
              KESTRILON_SHUFFLE(gain, filter, 0, 2));
    if (lanes > 1)
        writeLane(voices[slotVoice[1]], KESTRILON_SHUFFLE(p1, p2, 1, 3), KESTRILON_SHUFFLE(age, frequency, 1, 3),
                  KESTRILON_SHUFFLE(gain, filter, 1, 3));
#endif
}

// The state every kind advances, kept in registers over a run of samples.
struct Common {
    Vec p1, p2, age, gain;
};

template <int Rows> KESTRILON_INLINE Common loadCommon(const SlotBlock<Rows>& b, int i)
{
    return Common{load(b.row[kPhase1] + i), load(b.row[kPhase2] + i), load(b.row[kAge] + i), load(b.row[kGain] + i)};
}

template <int Rows> KESTRILON_INLINE void storeCommon(SlotBlock<Rows>& b, int i, const Common& c)
{
    store(b.row[kPhase1] + i, c.p1);
    store(b.row[kPhase2] + i, c.p2);
    store(b.row[kAge] + i, c.age);
    store(b.row[kGain] + i, c.gain);
}

KESTRILON_INLINE Mask liveLanes(int lanes)
{
    return lanes == kLanes ? Mask{} - 1 : (Mask)(iota() < splat(static_cast<double>(lanes)));
}

// The part of a packed step common to every kind: release, end test, contribution and advance.
template <int Rows>
KESTRILON_INLINE Vec finish(const SlotBlock<Rows>& b, int i, int lanes, Mask live, SynthVoice* voices, bool* ended,
                            double dt, bool drum, bool fields, Common& c, Vec env, Vec wave, Vec inc1, Vec inc2,
                            Vec filter)
{
    const Vec g = c.gain * load(b.row[kStep] + i);
    const Mask flags = (c.age > load(b.row[kWatch] + i)) & live;
    if (__builtin_expect(any(flags), 0))
        settle(b.voice + i, voices, bits(flags), g, c.age, env, drum, ended);
    Vec p1 = wrap(c.p1 + inc1);
    Vec p2 = wrap(c.p2 + inc2);
    if (__builtin_expect((b.features & kWide) != 0, 0)) {
        p1 = wrapWide(p1);
        p2 = wrapWide(p2);
    }
    const Vec contribution = env * wave * g * load(b.row[kPartGain] + i); // zero past the last voice
    c.p1 = p1;
    c.p2 = p2;
    c.age = c.age + dt;
    c.gain = g;
    if (fields)
        writeBack(b.voice + i, lanes, voices, c.p1, c.p2, c.age, load(b.row[kFrequency] + i), g, filter);
    return contribution;
}

// The melodic and bass voices: steady increments, no filter of their own.
template <int Rows>
KESTRILON_INLINE Vec finishSteady(const SlotBlock<Rows>& b, int i, int lanes, Mask live, SynthVoice* voices,
                                  bool* ended, double dt, bool fields, Common& c, Vec env, Vec wave)
{
    return finish(b, i, lanes, live, voices, ended, dt, false, fields, c, env, wave, load(b.row[kInc1] + i),
                  load(b.row[kInc2] + i), load(b.row[kFilter] + i));
}

// A sample's contributions: in a register for a single sample, else in that sample's accumulator.
template <bool Single> KESTRILON_INLINE void sumInto(Vec& one, Vec& sample, Vec contribution)
{
    if (Single)
        one += contribution;
    else
        sample += contribution;
}

// Each kernel renders `samples` samples of its block, vector by vector, adding every sample's contributions
// to acc[t]; the arithmetic of a voice and the order of the sums are those of one sample at a time. The
// caller sees to it that no voice can end before the last of the samples.
// Single: one sample, summed in a register (the same additions in the same order as acc[0]).
template <bool Modulation, bool Second, bool Single>
KESTRILON_NOINLINE void renderMelodic(SlotBlock<kMelodicRows>& b, SynthVoice* voices, bool* ended, double dt,
                                      bool fields, int samples, Vec* acc)
{
    if (Single)
        samples = 1;
    Vec one = acc[0];
    for (int i = 0; i < b.count; i += kLanes) {
        const int lanes = b.count - i < kLanes ? b.count - i : kLanes;
        const Mask live = liveLanes(lanes);
        Common c = loadCommon(b, i);
        Vec cs = load(b.row[kCos1] + i), sn = load(b.row[kSin1] + i);
        Vec cs2 = Second ? load(b.row[kCos2] + i) : splat(0.0), sn2 = Second ? load(b.row[kSin2] + i) : splat(0.0);
        Vec decay = load(b.row[kDecay] + i), mod = Modulation ? load(b.row[kMod] + i) : splat(0.0);
        for (int t = 0; t < samples; ++t) {
            // constants read where they are used: short lives, fewer spilled registers
            const Vec h2 = load(b.row[kH2] + i), h3 = load(b.row[kH3] + i), h4 = load(b.row[kH4] + i),
                      h6 = load(b.row[kH6] + i);
            const Vec sq = sn * sn;
            const Vec s2 = 2.0 * sn * cs;
            const Vec c2 = 1.0 - 2.0 * sq;
            const Vec s3 = sn * (3.0 - 4.0 * sq);
            const Vec c3 = cs * (4.0 * cs * cs - 3.0);
            const Vec s4 = 2.0 * s2 * c2;
            const Vec s6 = 2.0 * s3 * c3;
            const Vec hs = h2 * s2 + h3 * s3 + h4 * s4 + h6 * s6;
            Vec f;
            if (Modulation) {
                // sin(k x + m) = sin(k x) cos(m) + cos(k x) sin(m): the modulation shifts every harmonic alike
                const Vec c4 = 1.0 - 2.0 * s2 * s2;
                const Vec c6 = 1.0 - 2.0 * s3 * s3;
                const Vec hc = h2 * c2 + h3 * c3 + h4 * c4 + h6 * c6;
                const Vec m = load(b.row[kModDepth] + i) * mod * sn;
                // sin m and cos m from the half angle (|m / 2| <= pi / 4): sin m = 2 s c, cos m = 1 - 2 s^2
                const Vec half = 0.5 * m;
                const Vec s = sinQuarter(half);
                const Vec c = cosQuarter(half);
                f = sn + (1.0 - 2.0 * (s * s)) * hs + (2.0 * s * c) * hc;
                mod = mod * load(b.row[kModStep] + i);
            } else {
                f = sn + hs;
            }
            if (Second) {
                f = load(b.row[kMix1] + i) * f + load(b.row[kMix2] + i) * sn2;
                const Vec rc2 = load(b.row[kRotC2] + i), rs2 = load(b.row[kRotS2] + i);
                const Vec next = cs2 * rc2 - sn2 * rs2;
                sn2 = sn2 * rc2 + cs2 * rs2;
                cs2 = next;
            }
            f = f * load(b.row[kScale] + i);
            const Vec env = vmin(c.age * load(b.row[kInvAttack] + i), splat(1.0)) * decay;
            const Vec rc1 = load(b.row[kRotC1] + i), rs1 = load(b.row[kRotS1] + i);
            const Vec next = cs * rc1 - sn * rs1;
            sn = sn * rc1 + cs * rs1;
            cs = next;
            decay = decay * load(b.row[kDecayStep] + i);
            sumInto<Single>(one, acc[t], finishSteady(b, i, lanes, live, voices, ended, dt, fields, c, env, f));
        }
        storeCommon(b, i, c);
        store(b.row[kCos1] + i, cs);
        store(b.row[kSin1] + i, sn);
        if (Second) {
            store(b.row[kCos2] + i, cs2);
            store(b.row[kSin2] + i, sn2);
        }
        store(b.row[kDecay] + i, decay);
        if (Modulation)
            store(b.row[kMod] + i, mod);
    }
    if (Single)
        acc[0] = one;
}

template <bool Single>
KESTRILON_NOINLINE void renderBass(SlotBlock<kBassRows>& b, SynthVoice* voices, bool* ended, double dt, bool fields,
                                   int samples, Vec* acc)
{
    if (Single)
        samples = 1;
    Vec one = acc[0];
    for (int i = 0; i < b.count; i += kLanes) {
        const int lanes = b.count - i < kLanes ? b.count - i : kLanes;
        const Mask live = liveLanes(lanes);
        Common c = loadCommon(b, i);
        Vec cs = load(b.row[kCos] + i), sn = load(b.row[kSin] + i);
        Vec slow = load(b.row[kSlow] + i), fast = load(b.row[kFast] + i);
        for (int t = 0; t < samples; ++t) {
            const Vec rc = load(b.row[kRotC] + i), rs = load(b.row[kRotS] + i);
            // y = 1.5 (sin x + 0.16 sin 2x + 0.06 sin 3x) = sin x (1.77 + 0.48 cos x - 0.36 sin^2 x), |y| < 1.53;
            // tanh(y) by its continued fraction to the ninth term, a ratio of two quartics in y^2 (error
            // below 2e-13 there)
            const Vec y = sn * (1.77 + 0.48 * cs - 0.36 * (sn * sn));
            const Vec w = y * y;
            const Vec w2 = w * w;
            const Vec num = (34459425.0 + 4729725.0 * w) + w2 * ((135135.0 + 990.0 * w) + w2);
            const Vec den = (34459425.0 + 16216200.0 * w) + w2 * ((945945.0 + 13860.0 * w) + 45.0 * w2);
            const Vec f = (0.4 * y) * num / den;
            const Vec env = slow * (1.0 - fast);
            const Vec next = cs * rc - sn * rs;
            sn = sn * rc + cs * rs;
            cs = next;
            slow = slow * load(b.row[kSlowStep] + i);
            fast = flush(fast * load(b.row[kFastStep] + i));
            sumInto<Single>(one, acc[t], finishSteady(b, i, lanes, live, voices, ended, dt, fields, c, env, f));
        }
        storeCommon(b, i, c);
        store(b.row[kCos] + i, cs);
        store(b.row[kSin] + i, sn);
        store(b.row[kSlow] + i, slow);
        store(b.row[kFast] + i, fast);
    }
    if (Single)
        acc[0] = one;
}

template <bool Tonal, bool Square, bool Clap, bool Sweep, bool Rotor, bool Decay2, bool Single>
KESTRILON_NOINLINE void renderDrums(SlotBlock<kDrumRows>& b, SynthVoice* voices, bool* ended, double dt, bool fields,
                                    int samples, Vec* acc, const double* noise, double coefficient)
{
    if (Single)
        samples = 1;
    Vec one = acc[0];
    for (int i = 0; i < b.count; i += kLanes) {
        const int lanes = b.count - i < kLanes ? b.count - i : kLanes;
        const Mask live = liveLanes(lanes);
        Common c = loadCommon(b, i);
        Vec filter = load(b.row[kFilter] + i);
        // without Decay2 no voice of the block has a term in E2, and E2 is neither read nor advanced
        Vec e1 = load(b.row[kE1] + i), e2 = Decay2 ? load(b.row[kE2] + i) : splat(0.0);
        Vec e3 = Sweep ? load(b.row[kE3] + i) : splat(0.0);
        Vec dcs = Rotor ? load(b.row[kDCos] + i) : splat(0.0), dsn = Rotor ? load(b.row[kDSin] + i) : splat(0.0);
        for (int t = 0; t < samples; ++t) {
            // the stream's values in voice order: slot s takes the s-th value of its sample
            const Vec n = load(noise + t * b.count + i);
            filter = filter + (n - filter) * coefficient;
            const Vec hp = n - filter;
            const Vec ph = c.p1;
            Vec f = load(b.row[kHighPass] + i) * hp;
            if (Sweep)
                f += n * (load(b.row[kNoise0] + i) + (Decay2 ? load(b.row[kNoise2] + i) * e2 : splat(0.0)));
            if (Tonal || Rotor) {
                Vec sine;
                if (Rotor) {
                    // a steady pitch: the sine as a rotation; voices without one have a zero rotor
                    const Vec rc = load(b.row[kDRotC] + i), rs = load(b.row[kDRotS] + i);
                    sine = dsn;
                    if (Tonal)
                        sine = select(rc == splat(0.0), sinTurn(ph), dsn);
                    const Vec next = dcs * rc - dsn * rs;
                    dsn = dsn * rc + dcs * rs;
                    dcs = next;
                } else {
                    sine = sinTurn(ph);
                }
                f += sine * (load(b.row[kSine0] + i) + (Decay2 ? load(b.row[kSine2] + i) * e2 : splat(0.0)));
            }
            if (Square) {
                // the signs decided on the phase itself, where libm's sine changes sign
                const Vec x1 = ph * kTwoPi;
                const Vec x2 = ph * kTwoPiTimes148;
                const Vec one = splat(1.0), minusOne = splat(-1.0);
                const Vec sign1 = select(x1 <= splat(kPi), one, minusOne);
                const Vec sign2 = select((x2 <= splat(kPi)) | (x2 > splat(kTwoPi)), one, minusOne);
                f += load(b.row[kSquare1] + i) * sign1 + load(b.row[kSquare2] + i) * sign2;
            }
            Vec env = e1;
            if (Clap) {
                const Vec a = c.age;
                const Vec clap = 1.0 + keep(a >= splat(kClapEcho1), load(b.row[kClap1] + i)) +
                                 keep(a >= splat(kClapEcho2), load(b.row[kClap2] + i));
                env = e1 * clap + keep(a >= splat(kClapTailStart), load(b.row[kTail] + i)) * e2;
            }
            Vec inc1 = load(b.row[kInc1] + i);
            Vec inc2 = load(b.row[kInc2] + i);
            if (Sweep) {
                inc1 += load(b.row[kInc1Pitch] + i) * e3;
                inc2 += load(b.row[kInc2Pitch] + i) * e3;
                e3 = e3 * load(b.row[kE3Step] + i);
            }
            e1 = e1 * load(b.row[kE1Step] + i);
            if (Decay2)
                e2 = e2 * load(b.row[kE2Step] + i);
            sumInto<Single>(one, acc[t],
                            finish(b, i, lanes, live, voices, ended, dt, true, fields, c, env, f, inc1, inc2, filter));
        }
        storeCommon(b, i, c);
        store(b.row[kFilter] + i, filter);
        store(b.row[kE1] + i, e1);
        if (Decay2)
            store(b.row[kE2] + i, e2);
        if (Sweep)
            store(b.row[kE3] + i, e3);
        if (Rotor) {
            store(b.row[kDCos] + i, dcs);
            store(b.row[kDSin] + i, dsn);
        }
    }
    if (Single)
        acc[0] = one;
}

typedef void (*DrumKernel)(SlotBlock<kDrumRows>&, SynthVoice*, bool*, double, bool, int, Vec*, const double*, double);

template <unsigned Parts> constexpr DrumKernel drumKernelFor()
{
    return renderDrums<(Parts & 1u) != 0, (Parts & 2u) != 0, (Parts & 4u) != 0, (Parts & 8u) != 0, (Parts & 16u) != 0,
                       (Parts & 32u) != 0, (Parts & 64u) != 0>;
}

template <unsigned... Parts> struct DrumKernelTable {
    static constexpr DrumKernel kernel[sizeof...(Parts)] = {drumKernelFor<Parts>()...};
};

template <unsigned N, unsigned... Parts> struct MakeDrumKernels : MakeDrumKernels<N - 1, N - 1, Parts...> {
};
template <unsigned... Parts> struct MakeDrumKernels<0, Parts...> : DrumKernelTable<Parts...> {
};

// One kernel for each combination of the optional formula parts, indexed by the parts present, each for a
// run of samples and for a single one.
KESTRILON_INLINE DrumKernel drumKernel(uint32_t features, bool single)
{
    static_assert(kTonal == 4 && kSquare == 8 && kClap == 16 && kDecay2 == 64 && kSweep == 128 && kRotor == 256,
                  "feature bits");
    const unsigned parts = ((features >> 2) & 7u) | ((features >> 4) & 24u) | ((features >> 1) & 32u);
    return MakeDrumKernels<128>::kernel[parts | (single ? 64u : 0u)];
}

void render(Frame& frame, SynthVoice* voices, bool* ended, bool fields, int samples, double* sums)
{
    const double dt = frame.secondsPerSample;
    Vec acc[kMaxRun];
    for (int t = 0; t < samples; ++t)
        sums[t] = 0.0;
    // the kinds in turn, each sample's sum taking them in the same order
    const auto add = [&] {
        for (int t = 0; t < samples; ++t) {
            sums[t] += total(acc[t]);
            acc[t] = splat(0.0);
        }
    };
    for (int t = 0; t < samples; ++t)
        acc[t] = splat(0.0);
    const bool single = samples == 1;
    if (frame.melodic.count > 0) {
        SlotBlock<kMelodicRows>& b = frame.melodic;
        const unsigned kind = (b.features & (kModulation | kSecond)) | (single ? 4u : 0u);
        static_assert(kModulation == 1 && kSecond == 2, "feature bits");
        typedef void (*MelodicKernel)(SlotBlock<kMelodicRows>&, SynthVoice*, bool*, double, bool, int, Vec*);
        static constexpr MelodicKernel kernels[8] = {
            renderMelodic<false, false, false>, renderMelodic<true, false, false>, renderMelodic<false, true, false>,
            renderMelodic<true, true, false>,   renderMelodic<false, false, true>, renderMelodic<true, false, true>,
            renderMelodic<false, true, true>,   renderMelodic<true, true, true>};
        kernels[kind](b, voices, ended, dt, fields, samples, acc);
        add();
    }
    if (frame.bass.count > 0) {
        (single ? renderBass<true> : renderBass<false>)(frame.bass, voices, ended, dt, fields, samples, acc);
        add();
    }
    if (frame.drums.count > 0) {
        SlotBlock<kDrumRows>& b = frame.drums;
        drumKernel(b.features, single)(b, voices, ended, dt, fields, samples, acc, frame.noise + frame.noiseCursor,
                                       frame.noiseCoefficient);
        add();
    }
}

// The noise generator is linear over the bits of its state: stepping it k times is a 32 x 32 bit matrix.
// Column j of the matrix that jumps l * kNoiseStreamSteps steps is the state reached from bit j alone.
constexpr uint32_t xorshift(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

struct JumpTable {
    uint32_t column[32][kNoiseStreams]; // [bit of the state][stream]
};

constexpr JumpTable makeJumpTable()
{
    JumpTable t{};
    for (int j = 0; j < 32; ++j) {
        uint32_t x = 1u << j;
        for (int l = 0; l < kNoiseStreams; ++l) {
            t.column[j][l] = x;
            for (int k = 0; k < kNoiseStreamSteps; ++k)
                x = xorshift(x);
        }
    }
    return t;
}

constexpr JumpTable kJump = makeJumpTable();

constexpr int kWords = 2 * kLanes; // 32-bit lanes in one vector
typedef uint32_t Words __attribute__((vector_size(4 * kWords)));
typedef int32_t Half __attribute__((vector_size(4 * kLanes)));
constexpr int kStreamVectors = kNoiseStreams / kWords;

// x 2^-31 - 1 = (x - 2^31) 2^-31, both exact; the low and the high half of the lanes
KESTRILON_INLINE void toNoise(Words x, Vec* low, Vec* high)
{
    const Words centred = x ^ 0x80000000u;
#if KESTRILON_LANES == 4
    const __m256i c = (__m256i)centred;
    *low = (Vec)_mm256_cvtepi32_pd(_mm256_castsi256_si128(c)) * 0x1p-31;
    *high = (Vec)_mm256_cvtepi32_pd(_mm256_extracti128_si256(c, 1)) * 0x1p-31;
#else
    const __m128i c = (__m128i)centred;
    *low = (Vec)_mm_cvtepi32_pd(c) * 0x1p-31;
    *high = (Vec)_mm_cvtepi32_pd(_mm_unpackhi_epi64(c, c)) * 0x1p-31;
#endif
}

// The stream in kNoiseStreams pieces computed side by side: piece l starts l * kNoiseStreamSteps steps
// ahead of `state`, reached through the jump table, and runs kNoiseStreamSteps steps. The pieces' chains
// are stepped together first; then kLanes steps of kLanes pieces at a time are turned into runs of each
// piece and stored whole.
void fillNoise(Frame& frame, uint32_t state)
{
    Words x[kStreamVectors];
    for (int g = 0; g < kStreamVectors; ++g)
        x[g] = Words{};
    for (int j = 0; j < 32; ++j) {
        const uint32_t bit = 0u - ((state >> j) & 1u);
        for (int g = 0; g < kStreamVectors; ++g) {
            Words column;
            std::memcpy(&column, &kJump.column[j][g * kWords], sizeof column);
            x[g] ^= column & bit;
        }
    }
    Words steps[kNoiseStreamSteps][kStreamVectors];
    for (int k = 0; k < kNoiseStreamSteps; ++k) {
        for (int g = 0; g < kStreamVectors; ++g) {
            Words y = x[g];
            y ^= y << 13;
            y ^= y >> 17;
            y ^= y << 5;
            x[g] = y;
            steps[k][g] = y;
        }
    }
    for (int g = 0; g < kStreamVectors; ++g) {
        double* out = frame.noise + g * kWords * kNoiseStreamSteps;
        for (int k = 0; k < kNoiseStreamSteps; k += kLanes) {
            Vec low[kLanes], high[kLanes];
            for (int step = 0; step < kLanes; ++step)
                toNoise(steps[k + step][g], &low[step], &high[step]);
            Vec runs[kLanes];
            transpose(low, runs);
            for (int l = 0; l < kLanes; ++l)
                store(out + l * kNoiseStreamSteps + k, runs[l]);
            transpose(high, runs);
            for (int l = 0; l < kLanes; ++l)
                store(out + (kLanes + l) * kNoiseStreamSteps + k, runs[l]);
        }
    }
}

} // namespace
} // namespace synth
} // namespace kestrilon
