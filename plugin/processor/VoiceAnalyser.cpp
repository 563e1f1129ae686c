#include "VoiceAnalyser.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

// Defining KESTRILON_ANALYSER_SSE2 as 0 builds the portable loop instead, which gives the same bits.
#ifndef KESTRILON_ANALYSER_SSE2
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KESTRILON_ANALYSER_SSE2 1
#else
#define KESTRILON_ANALYSER_SSE2 0
#endif
#endif
#if KESTRILON_ANALYSER_SSE2
#include <emmintrin.h>
#endif

namespace kestrilon {

namespace {

constexpr double kPi = 3.14159265359;

// Digital silence leaves a one-pole state stuck at a subnormal value, which makes every later sample
// many times slower on most CPUs. Such a value adds nothing to any float result (it vanishes against
// the smallest nonzero input and converts to a float zero), so zero is an exact replacement.
inline void flushSubnormal(double& state)
{
    state = std::fabs(state) < std::numeric_limits<double>::min() ? 0.0 : state;
}

double onePoleCoefficient(double cutoff, double sampleRate)
{
    return 1.0 - std::exp(-2.0 * kPi * cutoff / sampleRate);
}

// Lags summed side by side, one per vector lane. Each lag still adds its own terms in order of j, so
// the sums are exactly those of one lag at a time; only independent sums share an instruction.
constexpr int32_t kLanes = 8;

// The last group runs past kMaxLag; those extra lanes must still stay inside the window.
static_assert(VoiceAnalyser::kMinLag + ((VoiceAnalyser::kMaxLag - VoiceAnalyser::kMinLag) / kLanes + 1) * kLanes - 1 <
                  VoiceAnalyser::kWindowSize,
              "lane groups overrun the window");

// cross[l] = sum head[j] * shifted[j + l] and energy[l] = sum shifted[j + l]^2 over j = 0..count-1,
// in double and in order of j for every lane l.
void sumLanes(const double* head, const double* shifted, int32_t count, double* cross, double* energy)
{
#if KESTRILON_ANALYSER_SSE2
    static_assert(kLanes == 8, "the vector kernel holds 8 lanes");
    __m128d c0 = _mm_setzero_pd(), c1 = c0, c2 = c0, c3 = c0;
    __m128d e0 = c0, e1 = c0, e2 = c0, e3 = c0;
    for (int32_t j = 0; j < count; ++j) {
        const __m128d a = _mm_set1_pd(head[j]);
        const __m128d b0 = _mm_loadu_pd(shifted + j);
        const __m128d b1 = _mm_loadu_pd(shifted + j + 2);
        const __m128d b2 = _mm_loadu_pd(shifted + j + 4);
        const __m128d b3 = _mm_loadu_pd(shifted + j + 6);
        c0 = _mm_add_pd(c0, _mm_mul_pd(a, b0));
        c1 = _mm_add_pd(c1, _mm_mul_pd(a, b1));
        c2 = _mm_add_pd(c2, _mm_mul_pd(a, b2));
        c3 = _mm_add_pd(c3, _mm_mul_pd(a, b3));
        e0 = _mm_add_pd(e0, _mm_mul_pd(b0, b0));
        e1 = _mm_add_pd(e1, _mm_mul_pd(b1, b1));
        e2 = _mm_add_pd(e2, _mm_mul_pd(b2, b2));
        e3 = _mm_add_pd(e3, _mm_mul_pd(b3, b3));
    }
    _mm_storeu_pd(cross, c0);
    _mm_storeu_pd(cross + 2, c1);
    _mm_storeu_pd(cross + 4, c2);
    _mm_storeu_pd(cross + 6, c3);
    _mm_storeu_pd(energy, e0);
    _mm_storeu_pd(energy + 2, e1);
    _mm_storeu_pd(energy + 4, e2);
    _mm_storeu_pd(energy + 6, e3);
#else
    for (int32_t l = 0; l < kLanes; ++l) {
        cross[l] = 0.0;
        energy[l] = 0.0;
    }
    for (int32_t j = 0; j < count; ++j) {
        const double a = head[j];
        for (int32_t l = 0; l < kLanes; ++l) {
            const double b = shifted[j + l];
            cross[l] += a * b;
            energy[l] += b * b;
        }
    }
#endif
}

} // namespace

void VoiceAnalyser::reset(double rate)
{
    sampleRate = rate;
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    std::fill(std::begin(work), std::end(work), 0.0f);
    std::fill(std::begin(nsdf), std::end(nsdf), 0.0f);
    writeIndex = 0;
    fillCount = 0;
    hopCounter = 0;
    decimationPhase = 0.0;
    low250 = 0.0;
    low3000 = 0.0;
    low4500 = 0.0;
    // A hop cut short by the last deactivate must not leak into the first hop after this one.
    sumSquares = 0.0f;
    sumLow = 0.0f;
    sumHigh = 0.0f;
    onsetAverage = 0.0f;
    holdoff = 0;
    armed = true;
    coef250 = onePoleCoefficient(250.0, sampleRate);
    coef3000 = onePoleCoefficient(3000.0, sampleRate);
    coef4500 = onePoleCoefficient(4500.0, sampleRate);
}

bool VoiceAnalyser::processSample(float x, float gateDb, AnalysisResult& result)
{
    if (!std::isfinite(x)) {
        x = 0.0f;
    }
    const double d = x;

    low3000 += (d - low3000) * coef3000;
    low4500 += (d - low4500) * coef4500;
    const double high = d - low3000;
    sumHigh += static_cast<float>(high * high);

    decimationPhase += kDecimatedRate / sampleRate;
    low250 += (d - low250) * coef250;
    flushSubnormal(low250);
    flushSubnormal(low3000);
    flushSubnormal(low4500);
    sumLow += static_cast<float>(low250 * low250);
    sumSquares += x * x;

    if (decimationPhase < 1.0) {
        return false;
    }
    decimationPhase -= 1.0;
    ring[writeIndex] = static_cast<float>(low4500);
    writeIndex = (writeIndex + 1) % kWindowSize;
    if (fillCount < kWindowSize) {
        ++fillCount;
    }

    if (hopCounter++ < kHopSize - 1) {
        return false;
    }
    hopCounter = 0;
    runHop(gateDb, result);
    return true;
}

void VoiceAnalyser::runHop(float gateDb, AnalysisResult& result)
{
    const float samplesPerHop = static_cast<float>(sampleRate * kHopSize / kDecimatedRate);
    const float gatePow = std::pow(10.0f, gateDb / 10.0f);

    result = AnalysisResult{};
    result.level = std::sqrt(sumSquares / std::max(samplesPerHop, 1.0f));
    result.lowRatio = sumLow / std::max(sumSquares, 1e-12f);
    result.highRatio = sumHigh / std::max(sumSquares, 1e-12f);
    sumSquares = 0.0f;
    sumLow = 0.0f;
    sumHigh = 0.0f;

    if (holdoff > 0) {
        --holdoff;
    }
    const float power = result.level * result.level;
    if (0.4f * gatePow > power) {
        armed = true; // the voice fell well below the gate
    }
    result.onset = power > gatePow && holdoff == 0 && (armed || power > 3.5f * onsetAverage);
    // Rises fast, falls slowly.
    onsetAverage += (power - onsetAverage) * (power > onsetAverage ? 0.65f : 0.06f);
    if (result.onset) {
        holdoff = 9;
        armed = false;
    }

    // At the gate itself the pitch is still searched, though no onset fires.
    if (power < gatePow || fillCount < kWindowSize) {
        return;
    }
    searchPitch(result);
}

void VoiceAnalyser::searchPitch(AnalysisResult& result)
{
    double total = 0.0;
    for (int32_t j = 0; j < kWindowSize; ++j) {
        const float v = ring[(writeIndex + j) % kWindowSize];
        work[j] = v;
        total += v;
    }
    const float mean = static_cast<float>(total / kWindowSize);
    for (float& v : work) {
        v -= mean;
    }

    computeNsdf();

    float best = 0.0f;
    int32_t bestLag = 0;
    for (int32_t t = kMinLag; t <= kMaxLag; ++t) {
        if (nsdf[t] > best) {
            best = nsdf[t];
            bestLag = t;
        }
    }
    if (best < 0.8f) {
        return;
    }

    // The first peak near the best, not the best itself: a multiple of the period scores as high.
    const float threshold = 0.95f * best;
    int32_t lag = bestLag;
    for (int32_t t = kMinLag + 1; t <= kMaxLag - 1; ++t) {
        if (nsdf[t] >= threshold && nsdf[t] > nsdf[t - 1] && nsdf[t] >= nsdf[t + 1]) {
            lag = t;
            break;
        }
    }

    double offset = 0.0;
    if (lag > kMinLag && lag < kMaxLag) {
        const double a = nsdf[lag - 1];
        const double b = nsdf[lag];
        const double c = nsdf[lag + 1];
        const double den = a - 2.0 * b + c;
        if (std::fabs(den) > 1e-12f) {
            offset = (a - c) * 0.5 / den;
        }
    }
    offset = std::min(std::max(offset, -0.5), 0.5);

    result.frequency = static_cast<float>(kDecimatedRate / (lag + offset));
    result.clarity = nsdf[lag];
}

// nsdf[t] = 2 * Sab / (Sa + Sb) over j = 0..767-t, with Sa = sum work[j]^2, Sb = sum work[j+t]^2,
// Sab = sum work[j] * work[j+t], each in double and in order of j.
void VoiceAnalyser::computeNsdf()
{
    // The window widened once, so the lanes need no conversions (6 KB of stack).
    double window[kWindowSize];
    for (int32_t j = 0; j < kWindowSize; ++j) {
        window[j] = work[j];
    }

    // Sa of every lag is a prefix of one in-order running sum, so one pass gives them all exactly.
    double headEnergy[kMaxLag + 1];
    double running = 0.0;
    for (int32_t j = 0; j <= kWindowSize - 1 - kMinLag; ++j) {
        running += window[j] * window[j];
        const int32_t t = kWindowSize - 1 - j;
        if (t <= kMaxLag) {
            headEnergy[t] = running;
        }
    }

    for (int32_t first = kMinLag; first <= kMaxLag; first += kLanes) {
        double cross[kLanes];
        double tailEnergy[kLanes];
        // Every lane of the group has at least this many terms; each finishes its own below.
        const int32_t common = kWindowSize - (first + kLanes - 1);
        sumLanes(window, window + first, common, cross, tailEnergy);
        const int32_t lanes = std::min(kLanes, kMaxLag + 1 - first);
        for (int32_t l = 0; l < lanes; ++l) {
            const int32_t t = first + l;
            double sab = cross[l];
            double sb = tailEnergy[l];
            for (int32_t j = common; j < kWindowSize - t; ++j) {
                sab += window[j] * window[j + t];
                sb += window[j + t] * window[j + t];
            }
            nsdf[t] = static_cast<float>(2.0 * sab / std::max(headEnergy[t] + sb, 1e-20));
        }
    }
}

} // namespace kestrilon
