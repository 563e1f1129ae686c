// Parameter writes: clamping, rounding, the record/play interlocks and the set of self-made changes.
#include "KestrilonCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace kestrilon;

namespace {

// One write made before the write under test, to set up interlock state such as recording or
// playing.
struct Preset {
    uint32_t index;
    float value;
};

// A table row: the presets, then one write of value to index, then the checks. Parameters listed
// in expect are checked against their given values, and every parameter not listed must keep the
// value it had just before the write. changedBits is the exact mask, one bit per parameter index,
// so 1u << 12 is index 12.
struct WriteCase {
    const char* what;
    std::vector<Preset> before; // stored first, changes cleared afterwards
    uint32_t index;
    float value;
    std::vector<Preset> expect;
    uint32_t changedBits;
};

// Non-finite writes are dropped, so the gate rows expect the default -42 and not a clamped bound.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A bit is set only when an interlock turns a parameter off. The same record write sets bit 13
// with play on and nothing with play off, and a write never marks its own index.
const WriteCase kWriteCases[] = {
    {"same tempo while recording stops the recording",
     {{kParamRecord, 1}},
     kParamTempo,
     96,
     {{kParamTempo, 96}, {kParamRecord, 0}},
     1u << 12},
    {"tempo while idle marks nothing", {}, kParamTempo, 96, {{kParamTempo, 96}, {kParamRecord, 0}}, 0},
    {"record 0.6 stores 1 and switches play off",
     {{kParamPlay, 1}},
     kParamRecord,
     0.6f,
     {{kParamRecord, 1}, {kParamPlay, 0}},
     1u << 13},
    {"record 0.6 with play already off marks nothing", {}, kParamRecord, 0.6f, {{kParamRecord, 1}, {kParamPlay, 0}}, 0},
    {"record 0.4 stores 0 and leaves play alone",
     {{kParamPlay, 1}},
     kParamRecord,
     0.4f,
     {{kParamRecord, 0}, {kParamPlay, 1}},
     0},
    {"record again while recording still stops play",
     {{kParamRecord, 1}, {kParamPlay, 1}},
     kParamRecord,
     1,
     {{kParamRecord, 1}, {kParamPlay, 0}},
     1u << 13},
    {"bars while recording stops it",
     {{kParamRecord, 1}},
     kParamBars,
     2,
     {{kParamBars, 2}, {kParamRecord, 0}},
     1u << 12},
    {"part while recording stops it",
     {{kParamRecord, 1}},
     kParamPart,
     3,
     {{kParamPart, 3}, {kParamRecord, 0}},
     1u << 12},
    {"negative zero record counts as off", {{kParamRecord, -0.0f}}, kParamPart, 1, {{kParamPart, 1}}, 0},
    {"play has no interlock", {{kParamRecord, 1}}, kParamPlay, 1, {{kParamPlay, 1}, {kParamRecord, 1}}, 0},
    {"gate above range clamps", {}, kParamGate, 1000, {{kParamGate, -12}}, 0},
    {"gate NaN ignored", {}, kParamGate, kNaN, {{kParamGate, -42}}, 0},
    {"gate infinity ignored", {}, kParamGate, kInf, {{kParamGate, -42}}, 0},
    {"gate minus infinity ignored", {}, kParamGate, -kInf, {{kParamGate, -42}}, 0},
    {"tempo rounds half away from zero", {}, kParamTempo, 100.5f, {{kParamTempo, 101}}, 0},
    {"tempo below range clamps then rounds", {}, kParamTempo, 49.6f, {{kParamTempo, 50}}, 0},
    {"bars 0.2 clamps to 1", {}, kParamBars, 0.2f, {{kParamBars, 1}}, 0},
    {"part -0.4 gives 0", {}, kParamPart, -0.4f, {{kParamPart, 0}}, 0},
    {"key 2.5 rounds up", {}, kParamKey, 2.5f, {{kParamKey, 3}}, 0},
    {"non-integer keeps its fraction", {}, kParamGate, -12.3f, {{kParamGate, -12.3f}}, 0},
    {"bypass is an integer", {}, kParamBypass, 0.7f, {{kParamBypass, 1}}, 0},
    {"output index ignored", {}, kParamDetected, 50, {{kParamDetected, -1}}, 0},
    {"index beyond the table ignored", {}, 27, 5, {}, 0},
    {"huge index ignored", {}, 0xffffffffu, 5, {}, 0},
};

} // namespace

TEST(Parameters, NewProcessorHoldsTheDefaults)
{
    KestrilonCore core;
    const float expected[kParameterCount] = {0,  0, 0,  0, 0,  2,  -42, 50, 0,   -9, 0, 1, 0, 0,
                                             96, 4, 35, 0, -5, -3, 0,   0,  -90, -1, 0, 0, 0};
    for (uint32_t i = 0; i < kParameterCount; ++i)
        EXPECT_EQ(core.getParameterValue(i), expected[i]) << kParameterSpecs[i].symbol;
    EXPECT_EQ(core.pendingParameterChanges(), 0u);
    // An index past the table reads as 0 instead of failing, matching the rows that ignore writes
    // to 27 and 0xffffffff.
    EXPECT_EQ(core.getParameterValue(27), 0.0f);
}

TEST(Parameters, WritesFollowTheRules)
{
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh processor, so no state carries over from one case to the next.
        KestrilonCore core;
        for (const Preset& p : c.before)
            core.setParameterValue(p.index, p.value);
        // Presets may have marked bits of their own: start each case from a clean set.
        float* ignoredOutputs[2] = {nullptr, nullptr};
        // A zero-frame run with no inputs and no callback clears the pending set; the assert
        // checks that no bits set by the presets survive it.
        core.run(nullptr, ignoredOutputs, 0, 48000.0, nullptr, nullptr);
        ASSERT_EQ(core.pendingParameterChanges(), 0u);

        // The snapshot is taken after the presets, so an unlisted parameter that changes on the
        // write fails.
        float before[kParameterCount];
        for (uint32_t i = 0; i < kParameterCount; ++i)
            before[i] = core.getParameterValue(i);
        core.setParameterValue(c.index, c.value);

        for (uint32_t i = 0; i < kParameterCount; ++i) {
            float want = before[i];
            for (const Preset& e : c.expect)
                if (e.index == i)
                    want = e.value;
            EXPECT_EQ(core.getParameterValue(i), want) << kParameterSpecs[i].symbol;
        }
        // Exact equality: an extra bit fails as surely as a missing one.
        EXPECT_EQ(core.pendingParameterChanges(), c.changedBits);
    }
}

TEST(Parameters, IntegerTableMatchesTheRows)
{
    // These indices store rounded integers; the others keep fractions, as the gate -12.3 row
    // shows.
    const std::vector<uint32_t> integers = {0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 15, 21};
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        const bool want = std::find(integers.begin(), integers.end(), i) != integers.end();
        EXPECT_EQ(isIntegerParameter(i), want) << i;
    }
}

// The seven states in their declaration order; only the two reports are the editor's.
TEST(States, AreDeclaredInTheirOrder)
{
    const std::vector<std::pair<std::string, bool>> expected = {
        {"pattern", false},    {"info", true},   {"notes", true}, {"export_midi", false},
        {"export_wav", false}, {"clear", false}, {"undo", false},
    };
    // This is checked first so the loop never reads past the end of expected.
    ASSERT_EQ(kStateCount, expected.size());
    for (uint32_t i = 0; i < kStateCount; ++i) {
        EXPECT_EQ(kStateKeys[i].key, expected[i].first) << i;
        EXPECT_EQ(kStateKeys[i].onlyForUI, expected[i].second) << i;
    }
}

TEST(Parameters, ChangedParametersAreReportedOnceAtBlockStart)
{
    KestrilonCore core;
    core.setParameterValue(kParamPlay, 1);
    core.setParameterValue(kParamRecord, 1); // switches play off: bit 13
    core.setParameterValue(kParamBars, 2);   // switches record off: bit 12

    std::vector<std::pair<uint32_t, float>> reported;
    // ctx is the &reported passed as run's last argument, so each report is appended in call
    // order.
    auto sink = [](void* ctx, uint32_t index, float value) {
        static_cast<std::vector<std::pair<uint32_t, float>>*>(ctx)->push_back({index, value});
    };
    float* outputs[2] = {nullptr, nullptr};
    core.run(nullptr, outputs, 0, 48000.0, sink, &reported);
    ASSERT_EQ(reported.size(), 2u);
    // Reports come in index order, 12 before 13, though bit 13 was marked first, and carry the
    // current values, both 0.
    EXPECT_EQ(reported[0], std::make_pair(12u, 0.0f));
    EXPECT_EQ(reported[1], std::make_pair(13u, 0.0f));

    reported.clear();
    // The first run cleared the set, so the second reports nothing.
    core.run(nullptr, outputs, 0, 48000.0, sink, &reported);
    EXPECT_TRUE(reported.empty());
}
