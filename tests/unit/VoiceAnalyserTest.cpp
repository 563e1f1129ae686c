/*
 * Tests VoiceAnalyser, which takes input one sample at a time, low-passes it and decimates it by a
 * phase accumulator to 12 kHz, and every 96 decimated samples (8 ms) returns one hop result:
 * level, low and high band shares, an onset flag and, once its 768-sample window is full and the
 * power reaches the gate, a pitch with its clarity from a normalised square-difference function.
 * analyse feeds a whole buffer and keeps one Hop per true return. LiteralAnalyser restates the
 * algorithm one sum at a time and is compared bit for bit, nsdf lag by lag; the remaining tests
 * check decimation timing, silence, band ratios, the exact gate boundary, onsets, non-finite
 * input, reset and pitch accuracy, reading the analyser's internal fields directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "VoiceAnalyser.h"
#include "VoiceSignals.h"

namespace kestrilon {
namespace {

using signals::makeVoice;
using signals::NoiseSource;
using signals::VoiceTone;

// 10^(-42/10) is 6.3096e-5, the kGatePow used by the onset test.
constexpr float kDefaultGateDb = -42.0f;

struct Hop {
    int64_t sample = 0; // index of the input sample that completed the hop
    AnalysisResult result;
};

// Every test except the un-reset timing case calls reset with its rate before the first sample.
std::unique_ptr<VoiceAnalyser> makeAnalyser(double sampleRate)
{
    auto analyser = std::make_unique<VoiceAnalyser>();
    analyser->reset(sampleRate);
    return analyser;
}

// result is reused across calls and copied into the vector on each hop; sample is the index of the
// input sample that completed the hop.
std::vector<Hop> analyse(VoiceAnalyser& analyser, const std::vector<float>& input, float gateDb)
{
    std::vector<Hop> hops;
    AnalysisResult result;
    for (size_t i = 0; i < input.size(); ++i) {
        if (analyser.processSample(input[i], gateDb, result)) {
            hops.push_back({static_cast<int64_t>(i), result});
        }
    }
    return hops;
}

// Returns hop indices, not sample indices, which is what OnsetCase.onsets lists.
std::vector<int64_t> onsetHops(const std::vector<Hop>& hops)
{
    std::vector<int64_t> out;
    for (size_t h = 0; h < hops.size(); ++h) {
        if (hops[h].result.onset) {
            out.push_back(static_cast<int64_t>(h));
        }
    }
    return out;
}

// Comparing bit patterns lets a NaN match the same NaN and tells -0 from +0, which float equality
// cannot.
uint32_t bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// All six fields must be bit-identical, so any rounding difference fails.
void expectSameResult(const AnalysisResult& actual, const AnalysisResult& expected, const std::string& where)
{
    EXPECT_EQ(bits(actual.frequency), bits(expected.frequency))
        << where << " frequency " << actual.frequency << " vs " << expected.frequency;
    EXPECT_EQ(bits(actual.clarity), bits(expected.clarity)) << where << " clarity";
    EXPECT_EQ(bits(actual.level), bits(expected.level)) << where << " level";
    EXPECT_EQ(bits(actual.lowRatio), bits(expected.lowRatio)) << where << " lowRatio";
    EXPECT_EQ(bits(actual.highRatio), bits(expected.highRatio)) << where << " highRatio";
    EXPECT_EQ(actual.onset, expected.onset) << where << " onset";
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Rounds seconds × rate, e.g. 0.003 s at 48 kHz is 144 samples.
std::vector<float> silence(double seconds, double rate = 48000.0)
{
    return std::vector<float>(static_cast<size_t>(std::lround(seconds * rate)), 0.0f);
}

std::vector<float> noiseBurst(double seconds, float amplitude, uint32_t seed, double rate = 48000.0)
{
    NoiseSource noise(seed);
    std::vector<float> out(static_cast<size_t>(std::lround(seconds * rate)));
    for (float& v : out) {
        v = amplitude * static_cast<float>(noise.next());
    }
    return out;
}

std::vector<float> voice(double fundamental, double seconds, double amplitude = 0.3, double rate = 48000.0)
{
    VoiceTone tone;
    tone.fundamental = fundamental;
    tone.amplitude = amplitude;
    return makeVoice(tone, rate, std::lround(seconds * rate)).samples;
}

// A steady voice whose mean power is the given one.
std::vector<float> voiceAtPower(double fundamental, double seconds, double power)
{
    // Scales by sqrt(target / measured mean square); a measured 0.045 and a target of 0.01 give a
    // factor of 0.471.
    auto v = voice(fundamental, seconds);
    double sum = 0.0;
    for (float x : v) {
        sum += static_cast<double>(x) * x;
    }
    const double scale = std::sqrt(power / (sum / static_cast<double>(v.size())));
    for (float& x : v) {
        x = static_cast<float>(x * scale);
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// The analyser written the plain way, one lag and one sum at a time. The real one computes the
// square-difference sums in parallel lanes and flushes subnormal filter states; both must give
// bit-identical results.
struct LiteralAnalyser {
    // The last 768 decimated samples, circular, written at writeIndex; work is the same window
    // copied oldest first.
    float ring[768] = {};
    float work[768] = {};
    // Indexed by lag, so entries below 12 stay zero; 218 is the largest lag searched.
    float nsdf[219] = {};
    int32_t writeIndex = 0, fillCount = 0, hopCounter = 0;
    // Grows by 12000 / rate per input sample; each time it reaches 1 a decimated sample is taken.
    double sampleRate = 48000.0, decimationPhase = 0.0;
    // States of three one-pole low-passes at 250, 3000 and 4500 Hz.
    double low250 = 0.0, low3000 = 0.0, low4500 = 0.0;
    double coef250 = 0.0, coef3000 = 0.0, coef4500 = 0.0;
    // Power sums over the current hop, cleared after each hop; onsetAverage is a running power
    // average.
    float sumSquares = 0.0f, sumLow = 0.0f, sumHigh = 0.0f, onsetAverage = 0.0f;
    // holdoff counts hops during which no onset may fire; armed allows an onset without a jump in
    // power.
    int32_t holdoff = 0;
    bool armed = true;

    // Only the rate and coefficients are set; the other state is left as constructed, so the
    // comparison uses a fresh instance per case.
    void reset(double rate)
    {
        sampleRate = rate;
        // Each coefficient is 1 - exp(-2π fc / rate), the form LevelAndBandRatiosOfSines also
        // uses; 1570.796 is 2π × 250, and at 48 kHz coef250 ≈ 0.0322.
        coef250 = 1.0 - std::exp(-1570.7963267950001 / rate);
        coef3000 = 1.0 - std::exp(-18849.55592154 / rate);
        coef4500 = 1.0 - std::exp(-28274.333882310002 / rate);
    }

    bool processSample(float x, float gateDb, AnalysisResult& result, bool& searched)
    {
        // Non-finite samples become zero before any filter, so no state can turn NaN.
        if (std::isnan(x) || std::isinf(x))
            x = 0.0f;
        double d = x;
        low3000 += (d - low3000) * coef3000;
        low4500 += (d - low4500) * coef4500;
        // The high band is the residual above the 3000 Hz low-pass, a one-pole high-pass.
        sumHigh += static_cast<float>((d - low3000) * (d - low3000));
        // At 48 kHz the step is 0.25, so every fourth sample is taken; at 44.1 kHz it is 0.2721,
        // giving gaps of 3 or 4.
        decimationPhase += 12000.0 / sampleRate;
        low250 += (d - low250) * coef250;
        sumLow += static_cast<float>(low250 * low250);
        sumSquares += x * x;
        // Filters and sums run on every input sample; only decimated samples reach the ring.
        if (decimationPhase < 1.0)
            return false;
        decimationPhase -= 1.0;
        // The ring stores the 4500 Hz low-pass output, which lies below the 6 kHz limit of the 12
        // kHz rate.
        ring[writeIndex] = static_cast<float>(low4500);
        writeIndex = (writeIndex + 1) % 768;
        if (fillCount != 768)
            fillCount += 1;
        int32_t before = hopCounter;
        hopCounter += 1;
        // The counter runs 0 to 95, so the 96th decimated sample closes the hop.
        if (before < 95)
            return false;
        hopCounter = 0;

        // Level uses the nominal hop length, 384 samples at 48 kHz or 352.8 at 44.1 kHz, not the
        // 352 or 353 actually summed.
        float samplesPerHop = static_cast<float>(sampleRate * 96.0 / 12000.0);
        float gatePow = std::pow(10.0f, gateDb / 10.0f);
        result = AnalysisResult{};
        result.level = std::sqrt(sumSquares / std::max(samplesPerHop, 1.0f));
        // The 1e-12 floor makes silence give ratios of 0 instead of dividing by zero.
        result.lowRatio = sumLow / std::max(sumSquares, 1e-12f);
        result.highRatio = sumHigh / std::max(sumSquares, 1e-12f);
        sumSquares = sumLow = sumHigh = 0.0f;
        // holdoff drops before the onset test; set to 9 after an onset at hop h, it reaches 0 at
        // hop h + 9, the first hop that may fire again.
        if (holdoff > 0)
            holdoff -= 1;
        float p = result.level * result.level;
        // Power below 0.4 of the gate re-arms; the onset test expects a dip to 0.5 not to and 0.3
        // to do so.
        if (0.4f * gatePow > p)
            armed = true;
        // Power must be strictly above the gate, with no holdoff, and either armed or more than
        // 3.5 times the running average.
        result.onset = p > gatePow && holdoff == 0 && (armed || p > 3.5f * onsetAverage);
        // The average rises quickly and falls slowly, so a long loud note keeps it high.
        if (p > onsetAverage) {
            onsetAverage += (p - onsetAverage) * 0.65f;
        } else {
            onsetAverage += (p - onsetAverage) * 0.06f;
        }
        if (result.onset) {
            holdoff = 9;
            armed = false;
        }
        searched = false;
        // The search runs at power equal to the gate, unlike the strict onset test, and only once
        // all 768 samples are filled.
        if (p < gatePow || fillCount < 768)
            return true;

        searched = true;
        // The window is unrolled oldest first from writeIndex and its mean, summed in double,
        // removed.
        double total = 0.0;
        for (int j = 0; j < 768; ++j) {
            work[j] = ring[(writeIndex + j) % 768];
            total += work[j];
        }
        float mean = static_cast<float>(total / 768.0);
        for (int j = 0; j < 768; ++j)
            work[j] = work[j] - mean;
        // Lags 12 to 218 cover 1000 Hz down to about 55 Hz at 12 kHz; each value 2·sab / (sa + sb)
        // lies in [-1, 1], with 1e-20 guarding an all-zero window.
        for (int t = 12; t <= 218; ++t) {
            double sa = 0.0, sb = 0.0, sab = 0.0;
            for (int j = 0; j <= 767 - t; ++j) {
                sa += static_cast<double>(work[j]) * static_cast<double>(work[j]);
                sb += static_cast<double>(work[j + t]) * static_cast<double>(work[j + t]);
                sab += static_cast<double>(work[j]) * static_cast<double>(work[j + t]);
            }
            nsdf[t] = static_cast<float>(2.0 * sab / std::max(sa + sb, 1e-20));
        }
        float best = 0.0f;
        int bestLag = 0;
        for (int t = 12; t <= 218; ++t) {
            if (nsdf[t] > best) {
                best = nsdf[t];
                bestLag = t;
            }
        }
        // Below a global peak of 0.8 no pitch is reported and frequency and clarity stay 0.
        if (best < 0.8f)
            return true;
        // Takes the first local peak reaching 0.95 of the best, which prefers the shortest lag; if
        // none qualifies, the global best lag stays.
        float threshold = 0.95f * best;
        int t = bestLag;
        for (int k = 13; k <= 217; ++k) {
            if (nsdf[k] >= threshold && nsdf[k] > nsdf[k - 1] && nsdf[k] >= nsdf[k + 1]) {
                t = k;
                break;
            }
        }
        double delta = 0.0;
        // Parabolic interpolation needs both neighbours, hence 13 to 217; the offset is clamped to
        // half a lag.
        if (t >= 13 && t <= 217) {
            double a = nsdf[t - 1], b = nsdf[t], c = nsdf[t + 1];
            double den = a - 2.0 * b + c;
            if (std::fabs(den) > static_cast<double>(1e-12f))
                delta = (a - c) * 0.5 / den;
        }
        if (delta < -0.5)
            delta = -0.5;
        if (delta > 0.5)
            delta = 0.5;
        // E.g. t = 40 with delta 0 gives 12000 / 40 = 300 Hz; clarity is taken at the whole lag,
        // not at the interpolated peak.
        result.frequency = static_cast<float>(12000.0 / (t + delta));
        result.clarity = nsdf[t];
        return true;
    }
};

struct LiteralCase {
    const char* name;
    double rate;
    float gateDb;
    std::function<std::vector<float>()> input;
};

TEST(VoiceAnalyserTest, MatchesTheLiteralAlgorithmBitForBit)
{
    auto sprinkled = [] {
        auto v = voice(240.0, 0.5);
        // Every 1013th sample turns alternately into -infinity and NaN.
        for (size_t i = 0; i < v.size(); i += 1013) {
            v[i] = (i / 1013) % 2 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        }
        return v;
    };
    auto vibratoNoise = [](double f, double rate) {
        VoiceTone tone;
        tone.fundamental = f;
        tone.vibratoCents = 40.0;
        tone.noise = 0.2;
        return makeVoice(tone, rate, std::lround(0.6 * rate), 11).samples;
    };
    const LiteralCase cases[] = {
        {"voice with vibrato and noise, 48 kHz", 48000.0, kDefaultGateDb, [&] { return vibratoNoise(196.0, 48000.0); }},
        {"low voice, 44.1 kHz", 44100.0, kDefaultGateDb, [&] { return vibratoNoise(82.0, 44100.0); }},
        {"high voice, 96 kHz", 96000.0, kDefaultGateDb, [&] { return vibratoNoise(870.0, 96000.0); }},
        {"loud white noise", 48000.0, kDefaultGateDb, [] { return noiseBurst(0.4, 0.8f, 5); }},
        {"note, two seconds of digital silence, quiet note", 48000.0, -65.0f,
         [] {
             // The quiet note at amplitude 0.002 is meant for the -65 dB gate after two seconds in
             // which the filters decay to nothing.
             return concat({voice(150.0, 0.2), silence(2.0), voice(150.0, 0.3, 0.002)});
         }},
        {"non-finite samples in a voice", 48000.0, kDefaultGateDb, sprinkled},
        {"a voice swaying across the gate", 48000.0, -30.0f,
         [] {
             // Power 1e-3 is exactly -30 dB; a 4 Hz sway of ±50% amplitude takes it above and
             // below the gate.
             auto v = voiceAtPower(330.0, 0.6, 1e-3);
             for (size_t i = 0; i < v.size(); ++i) {
                 v[i] *= static_cast<float>(1.0 + 0.5 * std::sin(2.0 * 3.14159265358979 * 4.0 * i / 48000.0));
             }
             return v;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = c.input();
        auto analyser = makeAnalyser(c.rate);
        auto literal = std::make_unique<LiteralAnalyser>();
        literal->reset(c.rate);
        int64_t hops = 0;
        int64_t searches = 0;
        // Both analysers get the same samples; hop returns must agree sample by sample, and nsdf
        // is compared only on hops where the literal one searched.
        for (size_t i = 0; i < input.size(); ++i) {
            AnalysisResult got, want;
            bool searched = false;
            const bool gotHop = analyser->processSample(input[i], c.gateDb, got);
            const bool wantHop = literal->processSample(input[i], c.gateDb, want, searched);
            ASSERT_EQ(gotHop, wantHop) << "sample " << i;
            if (!gotHop) {
                continue;
            }
            ++hops;
            const std::string where = "hop at sample " + std::to_string(i);
            expectSameResult(got, want, where);
            if (searched) {
                ++searches;
                for (int t = VoiceAnalyser::kMinLag; t <= VoiceAnalyser::kMaxLag; ++t) {
                    ASSERT_EQ(bits(analyser->nsdf[t]), bits(literal->nsdf[t])) << where << " lag " << t;
                }
            }
            // Stops at the first failure so one divergence does not flood the output.
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_GT(hops, 0);
        EXPECT_GT(searches, 0) << "the case never reached the pitch search";
    }
}

// ---------------------------------------------------------------------------------------------

struct TimingCase {
    double rate;
    bool resetFirst;     // false: a new analyser straight away, which assumes 48000 Hz
    // 4 at 48 kHz and 8 at 96 kHz; 0 for rates where the step is fractional.
    int32_t exactPeriod; // input samples per decimated sample when it is an integer, else 0
};

class VoiceAnalyserTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(VoiceAnalyserTimingTest, DecimatesByThePhaseAccumulatorAndHopsEvery96)
{
    const TimingCase c = GetParam();
    auto analyser = std::make_unique<VoiceAnalyser>();
    if (c.resetFirst) {
        analyser->reset(c.rate);
    }
    const auto input = noiseBurst(2.0, 0.3f, 3, c.rate);
    const double step = c.rate / 12000.0; // input samples per decimated sample
    int64_t decimated = 0;
    int64_t lastDecimation = -1;
    int64_t hops = 0;
    AnalysisResult result;
    for (size_t i = 0; i < input.size(); ++i) {
        // A change of writeIndex marks the sample that produced a decimated value.
        const int32_t before = analyser->writeIndex;
        const bool hop = analyser->processSample(input[i], kDefaultGateDb, result);
        const bool took = analyser->writeIndex != before;
        if (took) {
            ++decimated;
            // writeIndex wraps at 768 and fillCount stops at 768.
            ASSERT_EQ(analyser->writeIndex, decimated % 768);
            ASSERT_EQ(analyser->fillCount, std::min<int64_t>(decimated, 768));
            const int64_t gap = static_cast<int64_t>(i) - lastDecimation;
            // Gaps are the floor or ceiling of the step, e.g. 3 or 4 at 44.1 kHz where the step is
            // 3.675.
            ASSERT_TRUE(gap == static_cast<int64_t>(std::floor(step)) || gap == static_cast<int64_t>(std::ceil(step)))
                << "gap " << gap << " at sample " << i;
            lastDecimation = static_cast<int64_t>(i);
        }
        // The decimation count never drifts from the ideal rate.
        ASSERT_LE(std::fabs(static_cast<double>(decimated) - (i + 1) / step), 1.0) << "sample " << i;
        if (c.exactPeriod > 0) {
            ASSERT_EQ(took, (i + 1) % c.exactPeriod == 0) << "sample " << i;
            ASSERT_EQ(hop, (i + 1) % (96 * c.exactPeriod) == 0) << "sample " << i;
        }
        // A hop comes only with a decimated sample, and only on every 96th.
        ASSERT_EQ(hop, took && decimated % 96 == 0) << "sample " << i;
        hops += hop ? 1 : 0;
    }
    EXPECT_EQ(hops, decimated / 96);
    // Two seconds at 12 kHz are 24000 decimated samples, which are 250 hops of 96.
    EXPECT_EQ(hops, 250); // 8 ms each over two seconds
}

// The 48 kHz case without reset checks the rate a fresh analyser assumes.
INSTANTIATE_TEST_SUITE_P(Rates, VoiceAnalyserTimingTest,
                         ::testing::Values(TimingCase{48000.0, true, 4}, TimingCase{48000.0, false, 4},
                                           TimingCase{44100.0, true, 0}, TimingCase{96000.0, true, 8},
                                           TimingCase{88200.0, true, 0}, TimingCase{22050.0, true, 0}));

// ---------------------------------------------------------------------------------------------

TEST(VoiceAnalyserTest, SilenceGivesNothing)
{
    const struct {
        double rate;
        float gateDb;
    } cases[] = {{48000.0, -65.0f}, {48000.0, -12.0f}, {44100.0, -42.0f}, {96000.0, -65.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, gate " + std::to_string(c.gateDb));
        auto analyser = makeAnalyser(c.rate);
        const auto hops = analyse(*analyser, silence(0.5, c.rate), c.gateDb);
        // 0.5 s gives 6000 decimated samples, which make 62 whole hops.
        ASSERT_EQ(hops.size(), 62u);
        for (const auto& h : hops) {
            EXPECT_EQ(h.result.level, 0.0f);
            EXPECT_EQ(h.result.lowRatio, 0.0f);
            EXPECT_EQ(h.result.highRatio, 0.0f);
            EXPECT_FALSE(h.result.onset);
            EXPECT_EQ(h.result.frequency, 0.0f);
            EXPECT_EQ(h.result.clarity, 0.0f);
        }
    }
}

// Level and band shares of steady sines against the one-pole responses.
TEST(VoiceAnalyserTest, LevelAndBandRatiosOfSines)
{
    constexpr double kPi = 3.14159265358979;
    // Power gain of the one-pole low-pass with the analyser's coefficient at frequency f.
    auto lowPassPower = [&](double f, double cutoff, double rate) {
        const double c = 1.0 - std::exp(-2.0 * kPi * cutoff / rate);
        const double w = 2.0 * kPi * f / rate;
        // |c / (1 - (1 - c) e^{-jw})|^2
        const double re = 1.0 - (1.0 - c) * std::cos(w);
        const double im = (1.0 - c) * std::sin(w);
        return c * c / (re * re + im * im);
    };
    // Power gain of the residual x minus the low-pass, the form used for the high band.
    auto highPassPower = [&](double f, double cutoff, double rate) {
        const double c = 1.0 - std::exp(-2.0 * kPi * cutoff / rate);
        const double w = 2.0 * kPi * f / rate;
        // |(1 - c)(1 - e^{-jw}) / (1 - (1 - c) e^{-jw})|^2
        const double nre = (1.0 - c) * (1.0 - std::cos(w));
        const double nim = (1.0 - c) * std::sin(w);
        const double re = 1.0 - (1.0 - c) * std::cos(w);
        const double im = (1.0 - c) * std::sin(w);
        return (nre * nre + nim * nim) / (re * re + im * im);
    };
    const struct {
        // A hop at 48 kHz is 384 samples, so 125 Hz gives one cycle and 10000 Hz gives 80; the
        // mean square is exactly a² / 2.
        double frequency; // whole cycles in every hop at 48 kHz
        double amplitude;
    } cases[] = {{125.0, 0.5}, {250.0, 0.1}, {1000.0, 0.8}, {3000.0, 0.3}, {6000.0, 0.05}, {10000.0, 0.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz");
        std::vector<float> input(48000 / 4);
        for (size_t i = 0; i < input.size(); ++i) {
            input[i] = static_cast<float>(c.amplitude * std::sin(2.0 * kPi * c.frequency * i / 48000.0));
        }
        auto analyser = makeAnalyser(48000.0);
        const auto hops = analyse(*analyser, input, kDefaultGateDb);
        const double low = lowPassPower(c.frequency, 250.0, 48000.0);
        const double high = highPassPower(c.frequency, 3000.0, 48000.0);
        // The first five hops are skipped while the filters settle.
        for (size_t h = 5; h < hops.size(); ++h) { // past the filters' settling
            EXPECT_NEAR(hops[h].result.level, c.amplitude / std::sqrt(2.0), 1e-4 * c.amplitude);
            EXPECT_NEAR(hops[h].result.lowRatio, low, 0.01 * low + 1e-6);
            EXPECT_NEAR(hops[h].result.highRatio, high, 0.01 * high + 1e-6);
        }
    }
}

// ---------------------------------------------------------------------------------------------

// A square wave of amplitude a has the exact hop power a * a. The gate is set where 10^(gate/10),
// in float, lands on that power exactly.
TEST(VoiceAnalyserTest, PowerExactlyAtTheGateSearchesWithoutOnset)
{
    int tried = 0;
    for (int k = 2; k <= 10; ++k) {
        for (int m = 1; m <= 7; m += 2) {
            // m · 2^(-k-3) is exact in float, so its square is exact too.
            const float a = std::ldexp(static_cast<float>(m), -k - 3);
            const float power = a * a;
            float gateDb = 10.0f * std::log10(power);
            if (gateDb < -65.0f || gateDb > -12.0f) {
                continue;
            }
            // Steps 2000 representable values below the rounded gate, then up to 4000 upward, to
            // find one whose float power equals the square wave's; amplitudes with none are
            // skipped.
            for (int s = 0; s < 2000; ++s) {
                gateDb = std::nextafter(gateDb, -100.0f);
            }
            bool found = false;
            for (int s = 0; s < 4000 && !found; ++s) {
                found = std::pow(10.0f, gateDb / 10.0f) == power;
                if (!found) {
                    gateDb = std::nextafter(gateDb, 100.0f);
                }
            }
            if (!found) {
                continue;
            }
            ++tried;
            std::vector<float> square(48000 / 4); // 300 Hz: 40 decimated samples per period
            for (size_t i = 0; i < square.size(); ++i) {
                square[i] = (i % 160) < 80 ? a : -a;
            }
            const struct {
                float gateOffsetDb;
                bool onset;
                bool pitch;
            } rows[] = {{0.0f, false, true}, {-0.5f, true, true}, {0.5f, false, false}};
            for (const auto& row : rows) {
                SCOPED_TRACE("amplitude " + std::to_string(a) + ", gate offset " + std::to_string(row.gateOffsetDb));
                auto analyser = makeAnalyser(48000.0);
                const auto hops = analyse(*analyser, square, gateDb + row.gateOffsetDb);
                // 12000 samples / 384 = 31.25, so 31 hops.
                ASSERT_EQ(hops.size(), 31u);
                EXPECT_EQ(hops[0].result.level * hops[0].result.level, power);
                EXPECT_EQ(onsetHops(hops).size(), row.onset ? 1u : 0u);
                for (size_t h = 0; h < hops.size(); ++h) {
                    // The window fills at the eighth hop.
                    if (row.pitch && h >= 7) {
                        EXPECT_NEAR(hops[h].result.frequency, 300.0f, 0.5f) << "hop " << h;
                        EXPECT_GT(hops[h].result.clarity, 0.99f) << "hop " << h;
                    } else {
                        EXPECT_EQ(hops[h].result.frequency, 0.0f) << "hop " << h;
                        EXPECT_EQ(hops[h].result.clarity, 0.0f) << "hop " << h;
                    }
                }
            }
        }
    }
    ASSERT_GT(tried, 0) << "no gate level lands exactly on a square wave's power";
}

// ---------------------------------------------------------------------------------------------

struct OnsetCase {
    const char* name;
    std::function<std::vector<float>()> input;
    std::vector<int64_t> onsets; // hop indices, 8 ms each
};

TEST(VoiceAnalyserTest, Onsets)
{
    static constexpr double kGatePow = 6.309573e-05; // -42 dB
    static constexpr double kLoud = 1e-2;
    // A 10 ms hit is 480 samples and can span two hops; an 8 ms hit is 384 samples, one hop.
    auto hit = [](uint32_t seed) { return noiseBurst(0.010, 0.5f, seed); };
    auto shortHit = [](uint32_t seed) { return noiseBurst(0.008, 0.5f, seed); };
    const OnsetCase cases[] = {
        {"two hits 40 ms apart",
         [&] {
             // The second hit starts at 43 ms, within hop 5, still inside the holdoff; at 80 ms it
             // starts at 83 ms, sample 3984, in hop 10.
             return concat({silence(0.003), hit(1), silence(0.030), hit(2), silence(0.3)});
         },
         {0}},
        {"two hits 80 ms apart",
         [&] {
             return concat({silence(0.003), hit(1), silence(0.070), hit(2), silence(0.3)});
         },
         {0, 10}},
        // One-hop hits: the holdoff lets the ninth hop after an onset fire, not the eighth.
        {"one-hop hits 64 ms apart",
         [&] {
             // The second hit lands in hop 8, where holdoff is still 1; at 72 ms it lands in hop 9
             // and fires.
             return concat({shortHit(1), silence(0.056), shortHit(2), silence(0.3)});
         },
         {0}},
        {"one-hop hits 72 ms apart",
         [&] {
             return concat({shortHit(1), silence(0.064), shortHit(2), silence(0.3)});
         },
         {0, 9}},
        {"a sustained note",
         [] {
             // 50 ms of silence puts the note's start at sample 2400, in hop 6.
             return concat({silence(0.05), voiceAtPower(220.0, 0.6, kLoud), silence(0.1)});
         },
         {6}},
        {"a note that swells 2.25 times in power",
         [] {
             // 0.256 s is exactly 32 hops, so the change falls on hop 32; 2.25 times does not
             // exceed 3.5 times the average, and 9 times does.
             return concat({voiceAtPower(220.0, 0.256, kLoud), voiceAtPower(220.0, 0.3, 2.25 * kLoud)});
         },
         {0}},
        {"a note that jumps 9 times in power",
         [] {
             return concat({voiceAtPower(220.0, 0.256, kLoud), voiceAtPower(220.0, 0.3, 9.0 * kLoud)});
         },
         {0, 32}},
        {"a note, a rest, a note",
         [] {
             // 25 hops of note plus 12.5 of silence put the second start at sample 14400, in hop
             // 37; the rest re-arms.
             return concat({voiceAtPower(220.0, 0.2, kLoud), silence(0.1), voiceAtPower(220.0, 0.2, kLoud)});
         },
         {0, 37}},
        {"a dip to half the gate power does not re-arm",
         [] {
             // The dip stays above 0.4 of the gate power, so the second note finds the analyser
             // unarmed and no large jump over the average.
             return concat({voiceAtPower(220.0, 0.2, kLoud), voiceAtPower(220.0, 0.1, 0.5 * kGatePow),
                            voiceAtPower(220.0, 0.2, kLoud)});
         },
         {0}},
        {"a dip to 0.3 times the gate power re-arms",
         [] {
             return concat({voiceAtPower(220.0, 0.2, kLoud), voiceAtPower(220.0, 0.1, 0.3 * kGatePow),
                            voiceAtPower(220.0, 0.2, kLoud)});
         },
         {0, 37}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto analyser = makeAnalyser(48000.0);
        const auto hops = analyse(*analyser, c.input(), kDefaultGateDb);
        EXPECT_EQ(onsetHops(hops), c.onsets);
    }
}

// ---------------------------------------------------------------------------------------------

TEST(VoiceAnalyserTest, NonFiniteSamplesCountAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::vector<float> values; // cycled over the damaged samples
        size_t first;
        size_t count;
        size_t stride;
    } cases[] = {
        {"single NaN", {nan}, 7000, 1, 1},      {"single +inf", {inf}, 7001, 1, 1},
        {"single -inf", {-inf}, 7002, 1, 1},    {"a burst of mixed values", {nan, inf, -inf}, 9000, 400, 1},
        {"scattered NaN", {nan}, 100, 200, 97},
    };
    const auto clean = voice(196.0, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto damaged = clean;
        auto zeroed = clean;
        for (size_t n = 0; n < c.count; ++n) {
            const size_t i = c.first + n * c.stride;
            damaged[i] = c.values[n % c.values.size()];
            zeroed[i] = 0.0f;
        }
        auto a = makeAnalyser(48000.0);
        auto b = makeAnalyser(48000.0);
        // A damaged buffer must give the same bits as one with zeros in those places.
        const auto got = analyse(*a, damaged, kDefaultGateDb);
        const auto want = analyse(*b, zeroed, kDefaultGateDb);
        ASSERT_EQ(got.size(), want.size());
        for (size_t h = 0; h < got.size(); ++h) {
            ASSERT_TRUE(std::isfinite(got[h].result.level) && std::isfinite(got[h].result.frequency));
            expectSameResult(got[h].result, want[h].result, "hop " + std::to_string(h));
        }
        EXPECT_TRUE(std::isfinite(a->low250) && std::isfinite(a->low3000) && std::isfinite(a->low4500));
        // The last hop must still find a pitch after the damage.
        EXPECT_GT(got.back().result.frequency, 0.0f);
    }
}

// A reset in the middle of a loud hop starts over as a new analyser would.
TEST(VoiceAnalyserTest, ResetStartsOver)
{
    const struct {
        double before;
        double after;
        // Sample counts are not multiples of a hop, so the reset comes with a partial hop, phase
        // and sums in progress.
        size_t samples; // before the reset, not a whole number of hops
    } cases[] = {{48000.0, 48000.0, 5000}, {48000.0, 44100.0, 4100}, {96000.0, 48000.0, 777}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
        auto used = makeAnalyser(c.before);
        // Loud noise with a low gate fills every state before the reset.
        analyse(*used, noiseBurst(static_cast<double>(c.samples) / c.before, 0.9f, 4, c.before), -65.0f);
        used->reset(c.after);
        auto fresh = makeAnalyser(c.after);
        const auto input = voice(300.0, 0.3, 0.2, c.after);
        const auto got = analyse(*used, input, kDefaultGateDb);
        const auto want = analyse(*fresh, input, kDefaultGateDb);
        ASSERT_EQ(got.size(), want.size());
        for (size_t h = 0; h < got.size(); ++h) {
            // Equal sample indices show the hop counter and decimation phase also start over.
            EXPECT_EQ(got[h].sample, want[h].sample);
            expectSameResult(got[h].result, want[h].result, "hop " + std::to_string(h));
        }
    }
}

// ---------------------------------------------------------------------------------------------

struct PitchCase {
    double fundamental;
    double vibratoCents;
    double noise;
    double rate;
};

std::string pitchCaseName(const ::testing::TestParamInfo<PitchCase>& info)
{
    const PitchCase& c = info.param;
    std::string name =
        std::to_string(static_cast<int>(c.fundamental)) + "Hz_" + std::to_string(static_cast<int>(c.rate)) + "_";
    name += c.vibratoCents > 0.0 ? "vibrato" : "steady";
    name += c.noise > 0.0 ? "_noisy" : "_clean";
    return name;
}

class VoiceAnalyserPitchTest : public ::testing::TestWithParam<PitchCase> {};

// Every hop with a full window finds the fundamental within 10 cents of its mean over the window.
TEST_P(VoiceAnalyserPitchTest, FindsTheFundamental)
{
    const PitchCase c = GetParam();
    VoiceTone tone;
    tone.fundamental = c.fundamental;
    tone.vibratoCents = c.vibratoCents;
    tone.noise = c.noise;
    const auto signal = makeVoice(tone, c.rate, std::lround(0.5 * c.rate));
    auto analyser = makeAnalyser(c.rate);
    const auto hops = analyse(*analyser, signal.samples, kDefaultGateDb);
    // The window in input samples, 3072 at 48 kHz.
    const int64_t window = std::lround(768.0 * c.rate / 12000.0);
    int checked = 0;
    for (size_t index = 0; index < hops.size(); ++index) {
        const Hop& h = hops[index];
        // The window is full from the eighth hop on.
        if (index < 7) {
            EXPECT_EQ(h.result.frequency, 0.0f);
            continue;
        }
        // Averages the voice's per-sample frequency over the window that ended with this hop.
        const int64_t span = std::min(window, h.sample + 1);
        double mean = 0.0;
        for (int64_t k = 0; k < span; ++k) {
            mean += signal.frequency[static_cast<size_t>(h.sample - k)];
        }
        mean /= static_cast<double>(span);
        ASSERT_GT(h.result.frequency, 0.0f) << "no pitch at sample " << h.sample;
        const double cents = 1200.0 * std::log2(h.result.frequency / mean);
        EXPECT_LT(std::fabs(cents), 10.0) << "at sample " << h.sample << ": " << h.result.frequency << " Hz";
        EXPECT_GT(h.result.clarity, 0.82f) << "at sample " << h.sample;
        EXPECT_LE(h.result.clarity, 1.0f);
        ++checked;
    }
    // Half a second always gives 62 hops at 12 kHz, so 55 are checked after the first seven.
    EXPECT_GT(checked, 50);
}

// Eleven fundamentals, each in four variants at 48 kHz and a vibrato-and-noise one at 44.1 kHz, 55
// cases from 60 to 900 Hz.
std::vector<PitchCase> pitchCases()
{
    std::vector<PitchCase> out;
    const double fundamentals[] = {60.0, 80.0, 110.0, 147.0, 196.0, 262.0, 349.0, 466.0, 622.0, 800.0, 900.0};
    const struct {
        double vibrato;
        double noise;
    } variants[] = {{0.0, 0.0}, {30.0, 0.0}, {0.0, 0.1}, {30.0, 0.1}};
    for (double f : fundamentals) {
        for (const auto& v : variants) {
            out.push_back({f, v.vibrato, v.noise, 48000.0});
        }
        out.push_back({f, 30.0, 0.1, 44100.0});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Voices, VoiceAnalyserPitchTest, ::testing::ValuesIn(pitchCases()), pitchCaseName);

} // namespace
} // namespace kestrilon
