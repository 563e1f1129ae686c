/*
 * Tests SynthBank, once for each supported kernel level, through its 64 voices, renderSample,
 * renderDeferred and the release and cut calls. The tests cover voice allocation and stealing by
 * age, the hi-hat choke on part 3, how velocity and note set gain and frequency, harmonic limits,
 * and when each envelope or release ends a voice. They also check that two banks given the same
 * input render bit for bit alike, and that deferred rendering matches plain rendering.
 * compareWithReference drives ReferenceSynthBank with the same events sample by sample, requiring
 * the same noise state and voice activity and output within 1e-6.
 */
#include "SynthBank.h"
#include "SynthLevels.h"
#include "SynthReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kestrilon::SynthBank;
using kestrilon_test::ReferenceSynthBank;

// These are the per-part gains for all four parts, each at 1, passed to every render unless a test
// mutes a part.
const float kUnity[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Every test runs once for each kernel level the machine supports, the baseline included.
class SynthBankTest : public synthlevels::Test {};
// This suite holds the reference comparisons, instantiated over the same level list as the suite
// above it.
class SynthBankReferenceTest : public synthlevels::Test {};
INSTANTIATE_TEST_SUITE_P(Levels, SynthBankTest, testing::ValuesIn(synthlevels::supported()), synthlevels::paramName);
INSTANTIATE_TEST_SUITE_P(Levels, SynthBankReferenceTest, testing::ValuesIn(synthlevels::supported()),
                         synthlevels::paramName);

// Returns the lowest active voice index holding that part and note, or -1.
int voiceWith(const SynthBank& bank, int32_t part, int32_t note)
{
    for (int i = 0; i < 64; ++i) {
        if (bank.voices[i].active && bank.voices[i].part == part && bank.voices[i].note == note) {
            return i;
        }
    }
    return -1;
}

// Renders until voice 0 stops; returns its age at the sample in which it ended, or -1.
double endAge(SynthBank& bank, int64_t limit)
{
    // The age is read before the render, so the value returned is voice 0's age during the sample
    // in which it went inactive.
    for (int64_t n = 0; n < limit; ++n) {
        const double age = bank.voices[0].age;
        bank.renderSample(kUnity);
        if (!bank.voices[0].active) {
            return age;
        }
    }
    return -1.0;
}

// A new bank's defaults are checked, and rendering with no active voice gives exactly 0.
TEST_P(SynthBankTest, NewBankIsIdle)
{
    SynthBank bank;
    EXPECT_EQ(bank.sampleRate, 48000.0);
    EXPECT_EQ(bank.noiseState, 0x87654321u);
    for (const kestrilon::SynthVoice& v : bank.voices) {
        EXPECT_FALSE(v.active);
        EXPECT_FALSE(v.releasing);
        EXPECT_EQ(v.note, 60);
        EXPECT_EQ(v.frequency, 440.0);
        EXPECT_EQ(v.gain, 0.0);
    }
    EXPECT_EQ(bank.renderSample(kUnity), 0.0f);
}

// The forced bank keeps the level it took at construction after forcing is changed to -1, under
// which a new bank gets bestSynthLevel(). The AVX2 level counts as supported exactly when the CPU
// has both AVX2 and FMA, and it is the best level exactly when supported.
TEST_P(SynthBankTest, BankUsesTheLevelDecidedAtItsConstruction)
{
    SynthBank forced;
    EXPECT_EQ(forced.level(), GetParam());
    kestrilon::forceSynthLevelForTesting(-1);
    SynthBank best;
    EXPECT_EQ(best.level(), kestrilon::bestSynthLevel());
    EXPECT_EQ(forced.level(), GetParam()); // decided once, never later
    // the bank's own reading of CPUID and XGETBV agrees with libgcc's
    __builtin_cpu_init();
    EXPECT_EQ(kestrilon::synthLevelSupported(kestrilon::SynthLevel::kAvx2),
              __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
    EXPECT_EQ(kestrilon::bestSynthLevel() == kestrilon::SynthLevel::kAvx2,
              kestrilon::synthLevelSupported(kestrilon::SynthLevel::kAvx2));
}

// With every voice active, the new note takes the voice with the largest age, the lowest index
// winning ties. Ages compare exactly, so one ulp older wins. Any inactive voice is taken first,
// the lowest index among them, and its age is reset to 0.
TEST_P(SynthBankTest, NoteOnTakesFirstIdleElseOldestLowestIndexOnTies)
{
    struct Row {
        const char* name;
        std::vector<std::pair<int, double>> ages; // over a base age of 0.5 for every voice
        std::vector<int> idle;
        int expected;
    };
    const Row rows[] = {
        {"all equal", {}, {}, 0},
        {"one oldest in the middle", {{17, 0.7}}, {}, 17},
        {"tie of the oldest", {{40, 0.7}, {17, 0.7}}, {}, 17},
        {"oldest last", {{63, 0.9}}, {}, 63},
        {"older by the last bit", {{9, std::nextafter(0.5, 1.0)}}, {}, 9},
        {"an idle voice beats an older one", {{5, 3.0}}, {30}, 30},
        {"the first idle voice", {{5, 3.0}}, {40, 12, 33}, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SynthBank bank;
        for (int i = 0; i < 64; ++i) {
            // Notes 40 to 103 fill all 64 voices in order, so a replaced voice shows as a changed
            // note.
            bank.noteOn(0, 40 + i, 100, 0, 0);
        }
        for (kestrilon::SynthVoice& v : bank.voices) {
            v.age = 0.5;
        }
        for (const auto& [index, age] : row.ages) {
            bank.voices[index].age = age;
        }
        for (int index : row.idle) {
            bank.voices[index].active = false;
        }
        bank.noteOn(1, 20, 90, 1, 0);
        EXPECT_EQ(voiceWith(bank, 1, 20), row.expected);
        EXPECT_EQ(bank.voices[row.expected].age, 0.0);
        int replaced = 0;
        for (int i = 0; i < 64; ++i) {
            // Exactly one voice may lose its note.
            replaced += bank.voices[i].note != 40 + i;
        }
        EXPECT_EQ(replaced, 1);
    }
}

// One note starts per sample, so voice 0 is the oldest and is taken for note 20. One render later
// that voice is only one sample old and voice 1 is the oldest.
TEST_P(SynthBankTest, StealingFollowsTheRenderedAges)
{
    SynthBank bank;
    for (int i = 0; i < 64; ++i) {
        bank.noteOn(0, 40 + i, 100, 3, 0);
        bank.renderSample(kUnity);
    }
    bank.noteOn(1, 20, 100, 3, 0);
    bank.renderSample(kUnity);
    bank.noteOn(1, 21, 100, 3, 0);
    EXPECT_EQ(voiceWith(bank, 1, 20), 0);
    EXPECT_EQ(voiceWith(bank, 1, 21), 1); // voice 0 is now the youngest
}

// On part 3 a new note 42 or 46 releases a sounding 42 or 46, whether or not the notes are the
// same. The release time follows the first voice's sound: 0.18 s for sound 2, otherwise 0.035 s.
// Other drum notes, other parts and note 44 choke nothing.
TEST_P(SynthBankTest, HiHatsChokeOnlyHiHats)
{
    struct Row {
        int32_t firstPart, firstNote, firstSound;
        int32_t secondPart, secondNote;
        bool released;
        double tau;
    };
    const Row rows[] = {
        {3, 46, 0, 3, 42, true, 0.035}, {3, 42, 0, 3, 46, true, 0.035}, {3, 42, 1, 3, 42, true, 0.035},
        {3, 46, 0, 3, 46, true, 0.035}, {3, 46, 2, 3, 42, true, 0.18},  {3, 42, 7, 3, 46, true, 0.035},
        {3, 46, 0, 3, 36, false, 0.0},  {3, 46, 0, 3, 38, false, 0.0},  {3, 42, 0, 0, 42, false, 0.0},
        {3, 42, 0, 2, 46, false, 0.0},  {0, 42, 0, 3, 42, false, 0.0},  {1, 46, 0, 3, 46, false, 0.0},
        {3, 44, 0, 3, 42, false, 0.0}, // sounds as a closed hi-hat but is not one
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.firstPart) + "/" + std::to_string(row.firstNote) + " then " +
                     std::to_string(row.secondPart) + "/" + std::to_string(row.secondNote));
        SynthBank bank;
        bank.noteOn(row.firstPart, row.firstNote, 127, row.firstSound, 0);
        // After 100 samples the first voice is sounding. The second note goes to voice 1, and
        // voice 1 must never be releasing.
        for (int n = 0; n < 100; ++n) {
            bank.renderSample(kUnity);
        }
        bank.noteOn(row.secondPart, row.secondNote, 127, 0, 0);
        ASSERT_TRUE(bank.voices[0].active);
        EXPECT_EQ(bank.voices[0].releasing, row.released);
        EXPECT_FALSE(bank.voices[1].releasing);
        const double before = bank.voices[0].gain;
        bank.renderSample(kUnity);
        // One rendered sample of release multiplies the gain by exp(-1/(tau * rate)). A voice that
        // was not released keeps its gain.
        const double expected = row.released ? before * std::exp(-1.0 / (row.tau * 48000.0)) : before;
        EXPECT_DOUBLE_EQ(bank.voices[0].gain, expected);
    }
}

// Gain is the velocity clamped to 1 to 127 and divided by 127, so 0, -5 and 1 all give 1/127 and
// 200 gives 1.
TEST_P(SynthBankTest, VelocityIsClampedIntoTheGain)
{
    const std::pair<int32_t, double> rows[] = {{0, 1.0 / 127},   {-5, 1.0 / 127}, {1, 1.0 / 127},
                                               {64, 64.0 / 127}, {127, 1.0},      {200, 1.0}};
    for (const auto& [velocity, gain] : rows) {
        SCOPED_TRACE(velocity);
        SynthBank bank;
        bank.noteOn(0, 60, velocity, 0, 0);
        EXPECT_EQ(bank.voices[0].gain, gain);
    }
}

// Frequency is 440 * 2^((note - 69) / 12) to within 1e-15 relative, and exactly 440, 880 and 220
// for the three A's.
TEST_P(SynthBankTest, NoteGivesEqualTemperedFrequency)
{
    const std::pair<int32_t, double> rows[] = {{69, 440.0},
                                               {81, 880.0},
                                               {57, 220.0},
                                               {60, 261.6255653005986},
                                               {0, 8.175798915643707},
                                               {127, 12543.853951415975}};
    for (const auto& [note, frequency] : rows) {
        SCOPED_TRACE(note);
        SynthBank bank;
        bank.noteOn(0, note, 100, 0, 0);
        EXPECT_NEAR(bank.voices[0].frequency, frequency, frequency * 1e-15);
        if (note == 69 || note == 81 || note == 57) {
            EXPECT_EQ(bank.voices[0].frequency, frequency);
        }
    }
}

// With "Teclas suaves" (no modulation, no second oscillator) a melody sample is
// e * 0.25 * (sin(x) + the sum of the harmonics kept), e = min(a / 0.003, 1) exp(-1.3 a).
TEST_P(SynthBankTest, HarmonicsStopBelowPoint43OfTheSampleRate)
{
    // Harmonic k sounds only while k * f is strictly below 0.43 of the sample rate. At 48000 the
    // limit is 20640, so 6880 Hz loses harmonic 3 while 6879.99 keeps it, and 10320 Hz keeps none.
    struct Row {
        double frequency;
        double sampleRate;
        std::vector<int> harmonics;
    };
    const Row rows[] = {
        {6000.0, 48000.0, {2, 3}}, {6880.0, 48000.0, {2}},          {6879.99, 48000.0, {2, 3}},
        {5160.0, 48000.0, {2, 3}}, {3440.0, 48000.0, {2, 3, 4}},    {1000.0, 48000.0, {2, 3, 4, 6}},
        {10320.0, 48000.0, {}},    {6000.0, 96000.0, {2, 3, 4, 6}}, {6000.0, 44100.0, {2, 3}},
    };
    const double h = 0.19;
    // Amplitudes are indexed by harmonic number; harmonic 5 is absent.
    const double amplitudes[7] = {0, 0, h, h * 0.25, h / 9, 0, h * 0.0625};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.frequency) + " Hz at " + std::to_string(row.sampleRate));
        SynthBank bank;
        bank.sampleRate = row.sampleRate;
        // The note is started at velocity 127, giving a gain of 1, and its frequency is then
        // overwritten directly, so no tuning rounding enters.
        bank.noteOn(0, 100, 127, 1, 0);
        bank.voices[0].frequency = row.frequency;
        double worst = 0.0;
        double worstWithAll = 0.0;
        for (int n = 0; n < 3000; ++n) {
            const double a = bank.voices[0].age;
            // phase1 runs in cycles; x is the same phase in radians.
            const double x = 6.283185307179586 * bank.voices[0].phase1;
            double f = std::sin(x);
            for (int k : row.harmonics) {
                f += amplitudes[k] * std::sin(k * x);
            }
            double all = std::sin(x);
            for (int k : {2, 3, 4, 6}) {
                all += amplitudes[k] * std::sin(k * x);
            }
            const double e = std::min(a / 0.003, 1.0) * std::exp(-1.3 * a);
            const double out = bank.renderSample(kUnity);
            worst = std::max(worst, std::fabs(out - e * 0.25 * f));
            worstWithAll = std::max(worstWithAll, std::fabs(out - e * 0.25 * all));
        }
        EXPECT_LT(worst, 1e-6);
        // When harmonics are dropped, the output must differ clearly from the all-harmonic
        // formula, so the test can tell the two apart.
        if (row.harmonics.size() < 4) {
            EXPECT_GT(worstWithAll, 1e-3); // the harmonics left out would be heard
        }
    }
}

// A bass note's first sample is exactly 0, and the second is not.
TEST_P(SynthBankTest, BassStartsFromSilence)
{
    for (int32_t note : {24, 36, 60}) {
        SCOPED_TRACE(note);
        SynthBank bank;
        bank.noteOn(2, note, 127, 0, 0);
        EXPECT_EQ(bank.renderSample(kUnity), 0.0f);
        EXPECT_NE(bank.renderSample(kUnity), 0.0f);
    }
}

// Every drum on every kit ends by 1.5 s plus one sample. Where a drum's envelope is a single
// exponential exp(-k a), it ends at the first age past ln(20000)/k, but never before 0.1 s. For
// example, note 37 at k = 110 gives 0.09 s, which rises to 0.1 s.
TEST_P(SynthBankTest, EveryDrumEndsByOneAndAHalfSeconds)
{
    // end age where the envelope exp(-k a) falls below 0.00005, for the drums of a single exponential
    struct Row {
        int32_t note, kit;
        double rate; // 0: no single exponential
    };
    std::vector<Row> rows;
    for (int32_t kit : {0, 1, 2}) {
        rows.push_back({36, kit, kit == 1 ? 15.0 : 9.0});
        rows.push_back({37, kit, 110.0});
        rows.push_back({38, kit, kit == 1 ? 24.0 : 15.0});
        rows.push_back({39, kit, 0.0});
        rows.push_back({42, kit, kit == 2 ? 30.0 : 65.0});
        rows.push_back({45, kit, 12.0});
        rows.push_back({46, kit, 7.0});
        rows.push_back({56, kit, 18.0});
        rows.push_back({70, kit, 28.0});
        rows.push_back({50, kit, kit == 2 ? 30.0 : 65.0});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.note) + " kit " + std::to_string(row.kit));
        SynthBank bank;
        bank.noteOn(3, row.note, 127, 0, row.kit);
        const double ended = endAge(bank, 100000);
        // -1 means the drum was still sounding after 100000 samples.
        ASSERT_GE(ended, 0.0);
        EXPECT_LE(ended, 1.5 + 1.0 / 48000.0);
        if (row.rate > 0.0) {
            const double threshold = std::max(std::log(20000.0) / row.rate, 0.1);
            EXPECT_GT(ended, threshold);
            EXPECT_LE(ended, threshold + 1.0 / 48000.0);
        }
    }
}

// After a release the gain falls by exp(-1/(tau * rate)) each sample. A voice of parts 0 to 2
// stays active exactly while the gain is at least 0.0001. With tau 0.035 at 48000 that takes
// ceil(ln(10000) * 1680) = 15474 samples. Drum voices, which their own envelope can end first, are
// checked only for the fall.
TEST_P(SynthBankTest, ReleasedVoiceEndsWhenItsGainFallsBelowTheFloor)
{
    struct Row {
        int32_t part, note, sound;
        double tau;
        bool all; // releaseAll instead of releaseNote
    };
    const Row rows[] = {
        {0, 60, 3, 0.035, false}, {1, 64, 2, 0.18, false}, {0, 72, 7, 0.035, false}, {2, 36, 0, 0.07, false},
        {2, 36, 2, 0.07, true},   {3, 46, 0, 0.035, true}, {3, 46, 2, 0.18, true},   {0, 60, 0, 0.035, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.part) + "/" + std::to_string(row.note) + " sound " + std::to_string(row.sound));
        SynthBank bank;
        bank.noteOn(row.part, row.note, 127, row.sound, 0);
        // 480 samples, 10 ms at 48000, bring the voice into its sound before the release.
        for (int n = 0; n < 480; ++n) {
            bank.renderSample(kUnity);
        }
        if (row.all) {
            bank.releaseAll();
        } else {
            bank.releaseNote(row.part, row.note);
        }
        const double step = std::exp(-1.0 / (row.tau * 48000.0));
        int samples = 0;
        while (bank.voices[0].active && samples < 200000) {
            const double before = bank.voices[0].gain;
            bank.renderSample(kUnity);
            ++samples;
            ASSERT_DOUBLE_EQ(bank.voices[0].gain, before * step);
            if (row.part != 3) {
                ASSERT_EQ(bank.voices[0].active, bank.voices[0].gain >= 0.0001);
            }
        }
        EXPECT_FALSE(bank.voices[0].active);
        if (row.part != 3) {
            EXPECT_NEAR(samples, std::ceil(std::log(10000.0) * row.tau * 48000.0), 1.0);
        }
    }
}

// Without a release, each note ends where its envelope exp(-k a) falls below 0.00005, at
// ln(20000)/k. For example, k = 0.18 gives about 55 s, inside the 60 s rendered.
TEST_P(SynthBankTest, SustainedNotesEndWithTheirEnvelope)
{
    struct Row {
        int32_t part, sound;
        double endAge; // envelope below 0.00005
    };
    const Row rows[] = {
        {0, 0, std::log(20000.0) / 3.2},  {1, 0, std::log(20000.0) / 3.2},  {0, 1, std::log(20000.0) / 1.3},
        {1, 2, std::log(20000.0) / 0.18}, {0, 3, std::log(20000.0) / 0.18}, {2, 0, std::log(20000.0) / 0.8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.part) + " sound " + std::to_string(row.sound));
        SynthBank bank;
        bank.noteOn(row.part, 57, 100, row.sound, 0);
        const double ended = endAge(bank, static_cast<int64_t>(60 * 48000));
        EXPECT_GT(ended, row.endAge);
        EXPECT_LE(ended, row.endAge + 1.0 / 48000.0);
    }
    SynthBank pluck;
    pluck.noteOn(0, 60, 100, 0, 0);
    // This part and sound also appear in the first row, where they end near ln(20000)/3.2, about
    // 3.095 s.
    EXPECT_NEAR(endAge(pluck, 48000 * 4), 3.1, 0.01);
}

// Two banks given the same notes render the same bits for two seconds and leave the same noise
// state. cutAll, releaseAll and noteOn do not reset that state.
TEST_P(SynthBankTest, SameNotesRenderTheSameInTwoBanks)
{
    SynthBank a;
    SynthBank b;
    const int32_t notes[][3] = {{0, 60, 0}, {1, 64, 2}, {2, 36, 0}, {3, 36, 0}, {3, 38, 1}, {3, 42, 2}, {3, 39, 0}};
    for (SynthBank* bank : {&a, &b}) {
        for (const auto& n : notes) {
            bank->noteOn(n[0], n[1], 100, n[2], n[2]);
        }
    }
    for (int n = 0; n < 96000; ++n) {
        ASSERT_EQ(a.renderSample(kUnity), b.renderSample(kUnity)) << n;
    }
    EXPECT_EQ(a.noiseState, b.noiseState);
    const uint32_t noise = a.noiseState;
    a.cutAll();
    a.releaseAll();
    a.noteOn(0, 60, 100, 0, 0);
    EXPECT_EQ(a.noiseState, noise); // the noise runs on for the bank's whole life
}

// renderDeferred writes up to the given count of samples into run and returns how many it wrote.
// Each run here is cut short before the next note (every 300 samples) and before the next
// releaseAll, so both banks see every event at the same sample. Its samples and voice activity
// must equal plain rendering. After one more renderSample each, age, gain, phase1 and noiseFilter
// must match too.
TEST_P(SynthBankTest, DeferredFieldsRenderTheSameSamplesAndCatchUp)
{
    SynthBank plain;
    SynthBank deferred;
    std::mt19937 random(7u);
    for (int n = 0; n < 200000; ++n) {
        if (n % 300 == 0) {
            const int32_t part = random() % 4;
            const int32_t note = part == 3 ? 36 + static_cast<int32_t>(random() % 35) : 30 + random() % 70;
            const int32_t velocity = random() % 128, sound = random() % 4, kit = random() % 3;
            for (SynthBank* bank : {&plain, &deferred}) {
                bank->noteOn(part, note, velocity, sound, kit); // many at once: stealing by age
            }
        }
        if (n % 7000 == 6999) {
            plain.releaseAll();
            deferred.releaseAll();
        }
        // runs of up to 64 samples, cut short by the notes below
        float run[64];
        // This is the count of samples left before the next multiple of 300, where the next note
        // starts.
        const int limit = static_cast<int>(std::min<int64_t>(64, 300 - n % 300));
        // The releaseAll happens at the top of the iteration where n % 7000 is 6999. At that
        // sample it has already run and the next one is 7000 away; otherwise 6999 - n % 7000
        // samples remain.
        const int toRelease = n % 7000 == 6999 ? 7000 : 6999 - n % 7000;
        const int done = deferred.renderDeferred(kUnity, run, std::min(limit, toRelease));
        ASSERT_GE(done, 1);
        // n advances with each sample of the run; the decrement after the loop offsets the outer
        // loop's own increment.
        for (int k = 0; k < done; ++k, ++n) {
            ASSERT_EQ(plain.renderSample(kUnity), run[k]) << n;
        }
        --n;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(plain.voices[i].active, deferred.voices[i].active) << i << " at " << n;
        }
    }
    plain.renderSample(kUnity);
    deferred.renderSample(kUnity);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(plain.voices[i].age, deferred.voices[i].age) << i;
        EXPECT_EQ(plain.voices[i].gain, deferred.voices[i].gain) << i;
        EXPECT_EQ(plain.voices[i].phase1, deferred.voices[i].phase1) << i;
        EXPECT_EQ(plain.voices[i].noiseFilter, deferred.voices[i].noiseFilter) << i;
    }
}

// A part gain of 0 makes the output exactly 0. The muted voice still ages like the heard one,
// stays active exactly as long, and ends.
TEST_P(SynthBankTest, PartGainZeroSilencesButVoicesAgeAndEnd)
{
    const int32_t rows[][3] = {{0, 60, 0}, {1, 67, 1}, {2, 40, 0}, {3, 38, 0}, {3, 46, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row[0]) + "/" + std::to_string(row[1]));
        float muted[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        muted[row[0]] = 0.0f;
        SynthBank silent;
        SynthBank heard;
        for (SynthBank* bank : {&silent, &heard}) {
            bank->noteOn(row[0], row[1], 100, row[2], 0);
        }
        bool sounded = false;
        for (int n = 0; n < 48000 * 13 && heard.voices[0].active; ++n) {
            ASSERT_EQ(silent.renderSample(muted), 0.0f);
            sounded |= heard.renderSample(kUnity) != 0.0f;
            ASSERT_EQ(silent.voices[0].active, heard.voices[0].active);
            ASSERT_EQ(silent.voices[0].age, heard.voices[0].age);
        }
        EXPECT_TRUE(sounded);
        EXPECT_FALSE(silent.voices[0].active);
    }
}

// releaseAll on an idle bank marks idle voices as releasing but sounds nothing. The next noteOn
// clears the mark on the voice it takes, and from there the bank renders like a fresh one.
TEST_P(SynthBankTest, ReleaseAllOnIdleBankLeavesTheNextNoteUnreleased)
{
    SynthBank released;
    SynthBank fresh;
    released.releaseAll();
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(released.renderSample(kUnity), 0.0f);
    }
    EXPECT_TRUE(released.voices[5].releasing); // kept until noteOn reuses the voice
    fresh.renderSample(kUnity);
    released.noteOn(0, 60, 100, 3, 0);
    fresh.noteOn(0, 60, 100, 3, 0);
    EXPECT_FALSE(released.voices[0].releasing);
    for (int n = 0; n < 4800; ++n) {
        ASSERT_EQ(released.renderSample(kUnity), fresh.renderSample(kUnity));
    }
}

// Only active voices with both the part and the note are released. The rim shot's voice 4 is
// already inactive after 5300 samples, about 0.110 s, so releasing its note marks nothing.
TEST_P(SynthBankTest, ReleaseNoteTouchesOnlyActiveVoicesOfThatPartAndNote)
{
    struct Row {
        int32_t part, note;
        std::vector<int> released;
    };
    const Row rows[] = {{0, 60, {0}}, {1, 60, {1}}, {0, 61, {2}}, {2, 60, {3}}, {3, 37, {}}, {1, 61, {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.part) + "/" + std::to_string(row.note));
        SynthBank bank;
        bank.noteOn(0, 60, 100, 3, 0);
        bank.noteOn(1, 60, 100, 3, 0);
        bank.noteOn(0, 61, 100, 3, 0);
        bank.noteOn(2, 60, 100, 3, 0);
        bank.noteOn(3, 37, 100, 3, 0); // the rim shot has ended after 0.11 s
        for (int n = 0; n < 5300; ++n) {
            bank.renderSample(kUnity);
        }
        ASSERT_FALSE(bank.voices[4].active);
        bank.releaseNote(row.part, row.note);
        for (int i = 0; i < 5; ++i) {
            const bool expected = std::find(row.released.begin(), row.released.end(), i) != row.released.end();
            EXPECT_EQ(bank.voices[i].releasing, expected) << i;
        }
    }
}

// cutAll stops every voice at once but leaves age, gain and phase1 as they were.
TEST_P(SynthBankTest, CutAllSilencesAtOnceAndKeepsTheFields)
{
    SynthBank bank;
    bank.noteOn(0, 60, 100, 2, 0);
    bank.noteOn(3, 46, 100, 0, 0);
    for (int n = 0; n < 1000; ++n) {
        bank.renderSample(kUnity);
    }
    const kestrilon::SynthVoice kept = bank.voices[0];
    bank.cutAll();
    EXPECT_FALSE(bank.voices[0].active);
    EXPECT_FALSE(bank.voices[1].active);
    EXPECT_EQ(bank.renderSample(kUnity), 0.0f);
    EXPECT_EQ(bank.voices[0].age, kept.age);
    EXPECT_EQ(bank.voices[0].gain, kept.gain);
    EXPECT_EQ(bank.voices[0].phase1, kept.phase1);
}

// --- against the literal evaluation of the formulas ---

struct Event {
    // The sample before whose render the event is applied. value carries the sample rate for kRate
    // and the noise state for kNoise; gains is read only for kGains.
    int64_t sample;
    enum Kind { kOn, kRelease, kReleaseAll, kCut, kRate, kGains, kNoise } kind;
    int32_t part, note, velocity, sound, kit;
    double value;
    float gains[4];
};

// Builds a note-on event; the kit defaults to 0.
Event on(int64_t sample, int32_t part, int32_t note, int32_t velocity, int32_t sound, int32_t kit = 0)
{
    return {sample, Event::kOn, part, note, velocity, sound, kit, 0.0, {}};
}
Event release(int64_t sample, int32_t part, int32_t note)
{
    return {sample, Event::kRelease, part, note, 0, 0, 0, 0.0, {}};
}

// Renders both banks through the events (in sample order), sample by sample, and compares their output
// and the voices' activity: every voice ends on the same sample in both.
void compareWithReference(const std::vector<Event>& events, int64_t samples, double sampleRate)
{
    SynthBank bank;
    ReferenceSynthBank reference;
    bank.sampleRate = sampleRate;
    reference.sampleRate = sampleRate;
    float gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    size_t next = 0;
    double worst = 0.0;
    int64_t worstAt = 0;
    for (int64_t n = 0; n < samples; ++n) {
        // All events at this sample are applied in vector order before it is rendered. An event
        // placed behind an earlier sample is never applied, which the check after the loop
        // reports.
        while (next < events.size() && events[next].sample == n) {
            const Event& e = events[next++];
            switch (e.kind) {
            case Event::kOn:
                bank.noteOn(e.part, e.note, e.velocity, e.sound, e.kit);
                reference.noteOn(e.part, e.note, e.velocity, e.sound, e.kit);
                break;
            case Event::kRelease:
                bank.releaseNote(e.part, e.note);
                reference.releaseNote(e.part, e.note);
                break;
            case Event::kReleaseAll:
                bank.releaseAll();
                reference.releaseAll();
                break;
            case Event::kCut:
                bank.cutAll();
                reference.cutAll();
                break;
            case Event::kRate:
                bank.sampleRate = e.value;
                reference.sampleRate = e.value;
                break;
            case Event::kGains:
                std::copy(e.gains, e.gains + 4, gains);
                break;
            case Event::kNoise: // the generator's state written by its owner
                bank.noiseState = static_cast<uint32_t>(e.value);
                reference.noiseState = static_cast<uint32_t>(e.value);
                break;
            }
        }
        // Both banks render with the same part gains, whatever the last kGains event set.
        const double got = bank.renderSample(gains);
        const double want = reference.renderSample(gains);
        ASSERT_EQ(bank.noiseState, reference.noiseState) << "the noise stream went apart at " << n;
        if (std::fabs(got - want) > worst) {
            worst = std::fabs(got - want);
            worstAt = n;
        }
        // A bit is set for each voice whose activity differs, so the failure shows which voices
        // went apart.
        uint64_t mismatch = 0;
        for (int i = 0; i < 64; ++i) {
            if (bank.voices[i].active != reference.voices[i].active) {
                mismatch |= uint64_t{1} << i;
            }
        }
        ASSERT_EQ(mismatch, 0u) << "voices ended on different samples, at " << n;
    }
    EXPECT_EQ(next, events.size()) << "an event out of order or beyond the render was never played";
    EXPECT_LE(worst, 1e-6) << "at sample " << worstAt;
}

// Parts 0 and 1 are run with sounds 0, 1, 2, 3 and 7 at 48000, and three more rows try other
// rates. Notes are spread up to 127 and velocity goes down to 1; releases come at 2 s and 6 s.
TEST_P(SynthBankReferenceTest, EveryTimbreOverTenSeconds)
{
    struct Row {
        int32_t part, sound;
        double sampleRate;
    };
    std::vector<Row> rows;
    for (int32_t part : {0, 1}) {
        for (int32_t sound : {0, 1, 2, 3, 7}) {
            rows.push_back({part, sound, 48000.0});
        }
    }
    rows.push_back({0, 0, 44100.0});
    rows.push_back({0, 2, 96000.0});
    rows.push_back({1, 1, 22050.0});
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.part) + " sound " + std::to_string(row.sound) + " at " +
                     std::to_string(row.sampleRate));
        // Converts seconds to a sample index by truncation.
        const auto at = [&](double seconds) { return static_cast<int64_t>(seconds * row.sampleRate); };
        const std::vector<Event> events = {
            on(0, row.part, 36, 100, row.sound),       on(0, row.part, 60, 127, row.sound),
            on(0, row.part, 96, 80, row.sound),        on(0, row.part, 113, 60, row.sound),
            on(at(0.5), row.part, 127, 90, row.sound), release(at(2.0), row.part, 60),
            on(at(2.5), row.part, 69, 1, row.sound),   release(at(6.0), row.part, 127),
        };
        compareWithReference(events, at(10.0), row.sampleRate);
    }
}

// Part 2 notes with four sounds overlap, and two of them are released while the others run on.
TEST_P(SynthBankReferenceTest, BassOverTenSeconds)
{
    for (double sampleRate : {48000.0, 44100.0}) {
        SCOPED_TRACE(sampleRate);
        const auto at = [&](double seconds) { return static_cast<int64_t>(seconds * sampleRate); };
        const std::vector<Event> events = {
            on(0, 2, 24, 127, 0),      on(0, 2, 36, 100, 2),    on(at(0.3), 2, 48, 90, 1),
            on(at(1.0), 2, 60, 70, 3), release(at(1.5), 2, 48), release(at(4.0), 2, 24),
        };
        compareWithReference(events, at(10.0), sampleRate);
    }
}

// Each drum note, plus notes 0 and 127, starts three rounds with sound equal to the round. They
// are spaced 12000 + 1000 * round samples apart, so t ends at 468000. Near the end the noise state
// is overwritten, an open hi-hat is choked, and releaseAll follows, all before the 480000th
// sample.
TEST_P(SynthBankReferenceTest, EveryDrumWithEveryKit)
{
    const int32_t drums[] = {36, 37, 38, 39, 42, 45, 46, 56, 70, 50, 0, 127};
    for (int32_t kit : {0, 1, 2}) {
        SCOPED_TRACE(kit);
        std::vector<Event> events;
        int64_t t = 0;
        for (int round = 0; round < 3; ++round) {
            for (int32_t note : drums) {
                events.push_back(on(t, 3, note, 100, round, kit)); // the sound only sets the release time
                t += 12000 + 1000 * round;
            }
        }
        events.push_back({t / 2, Event::kNoise, 0, 0, 0, 0, 0, 2463534242.0, {}});
        events.push_back(on(t, 3, 46, 100, 0, kit));
        events.push_back(on(t + 9000, 3, 42, 100, 0, kit)); // chokes the open hi-hat
        events.push_back(on(t + 9001, 3, 36, 100, 0, kit));
        events.push_back({t + 9002, Event::kReleaseAll, 0, 0, 0, 0, 0, 0.0, {}});
        // stable_sort puts the noise write at t/2 among the notes, keeping same-sample events in
        // the order pushed.
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.sample < b.sample; });
        compareWithReference(events, 480000, 48000.0);
    }
}

// Up to 64 drums at once, starting and ending at different samples: the stream is taken by every sounding
// drum voice in voice order, across the blocks it is generated in.
TEST_P(SynthBankReferenceTest, ManyDrumsShareTheNoiseStreamInVoiceOrder)
{
    // 150 drums start about 97 samples apart and overlap, with velocity 60 to 119 and sound and
    // kit k % 3.
    const int32_t drums[] = {36, 37, 38, 39, 42, 45, 46, 56, 70, 50};
    std::vector<Event> events;
    for (int k = 0; k < 150; ++k) {
        events.push_back(on(k * 97 + (k % 7) * 13, 3, drums[(k * 3) % 10], 60 + k % 60, k % 3, k % 3));
        if (k % 11 == 0) {
            events.push_back(on(k * 97 + 5, 1, 60 + k % 12, 90, k % 4)); // other kinds in between
        }
    }
    // Melody notes at k * 97 + 5 can come before a drum of the same k, so the events are sorted by
    // sample.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.sample < b.sample; });
    compareWithReference(events, 96000, 48000.0);
}

// Steps of 1 to 700 samples mix note-ons (60%), releases of held notes, gain changes, releaseAll
// and cutAll. Velocities up to 139 test clamping, and the sample rate changes to 44100 near
// 240000.
TEST_P(SynthBankReferenceTest, ManyVoicesWithStealingReleasesAndChanges)
{
    std::mt19937 random(20240611u);
    std::vector<Event> events;
    std::vector<std::pair<int32_t, int32_t>> held;
    const int64_t samples = 480000;
    // When no note is held, a draw meant for a release falls through to a gain change.
    for (int64_t n = 0; n < samples; n += 1 + random() % 700) {
        const uint32_t r = random() % 100;
        if (r < 60) {
            const int32_t part = random() % 4;
            const int32_t note = part == 3 ? std::vector<int32_t>{36, 37, 38, 39, 42, 45, 46, 56, 70}[random() % 9]
                                           : 30 + static_cast<int32_t>(random() % 70);
            events.push_back(on(n, part, note, random() % 140, random() % 5, random() % 3));
            held.emplace_back(part, note);
        } else if (r < 90 && !held.empty()) {
            const size_t k = random() % held.size();
            events.push_back(release(n, held[k].first, held[k].second));
            held.erase(held.begin() + static_cast<long>(k));
        } else if (r < 95) {
            Event e{n, Event::kGains, 0, 0, 0, 0, 0, 0.0, {}};
            for (float& g : e.gains) {
                g = static_cast<float>(random() % 5) * 0.3f;
            }
            events.push_back(e);
        } else if (r < 98) {
            events.push_back({n, Event::kReleaseAll, 0, 0, 0, 0, 0, 0.0, {}});
        } else {
            events.push_back({n, Event::kCut, 0, 0, 0, 0, 0, 0.0, {}});
        }
        // A step of at most 700 cannot skip the 700 samples before 240000, so at least one rate
        // change is always added.
        if (n < 240000 && n + 700 >= 240000) {
            events.push_back({n, Event::kRate, 0, 0, 0, 0, 0, 44100.0, {}}); // no cut: voices go on
        }
        // bursts that overfill the bank
        if (random() % 40 == 0) {
            // 70 notes at one sample overfill the 64 voices, so stealing happens.
            for (int k = 0; k < 70; ++k) {
                events.push_back(on(n, random() % 3, 40 + k % 40, 100, random() % 4));
            }
        }
    }
    compareWithReference(events, samples, 48000.0);
}

} // namespace
