// The Windows CLAP module loaded by the test host: identity, ports, parameters and audio blocks.
#include "ClapHost.h"
#include "ModuleChecks.h"
#include "Parameters.h"
#include "VoiceSignals.h"

#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace testhost;
using namespace signals;
using namespace kestrilon;

namespace {

// Function-local static, so the module is loaded on the first call and shared by every test in
// this file; the build-time path is first passed through wintest::nativePath.
ClapModule& module()
{
    static ClapModule m(wintest::nativePath(KESTRILON_CLAP_MODULE));
    return m;
}

// Plays a mono voice through an active instance in blocks of 512; returns the two output channels.
std::vector<std::vector<float>> play(ClapInstance& instance, const std::vector<float>& mono,
                                     std::vector<ParamEvent> events = {})
{
    std::vector<std::vector<float>> out(2);
    std::vector<float> l(512), r(512);
    for (size_t pos = 0; pos < mono.size(); pos += 512) {
        // The last block may be short, e.g. 1300 samples play as blocks of 512, 512 and 276, and
        // only n samples of each output buffer are kept.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(512, mono.size() - pos));
        // The mono voice feeds both input channels from the same pointer.
        EXPECT_EQ(instance.processStereo(mono.data() + pos, mono.data() + pos, l.data(), r.data(), n, events),
                  CLAP_PROCESS_CONTINUE);
        // Parameter events go out with the first block only; every later block is processed with
        // an empty event list.
        events.clear();
        out[0].insert(out[0].end(), l.begin(), l.begin() + n);
        out[1].insert(out[1].end(), r.begin(), r.begin() + n);
    }
    return out;
}

} // namespace

TEST(ClapWindows, DescriptorCarriesTheIdentity)
{
    testhost::expectIdentity(module());
}

TEST(ClapWindows, OneStereoPortEachWayAndNoNotePorts)
{
    ClapInstance instance(module());
    testhost::expectStereoPorts(instance);
}

TEST(ClapWindows, ValueTextsCarryTheUnitAndReadBack)
{
    ClapInstance instance(module());
    testhost::expectValueTexts(instance);
}

TEST(ClapWindows, TwentySevenParametersMatchTheTable)
{
    ClapInstance instance(module());
    // The host must see exactly 27 parameters before the loop compares each one with its entry in
    // kParameterSpecs.
    ASSERT_EQ(instance.paramCount(), 27u);
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        const ParameterSpec& spec = kParameterSpecs[i];
        SCOPED_TRACE(spec.symbol);
        const clap_param_info_t info = instance.paramInfo(i);
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.min_value, spec.min);
        EXPECT_EQ(info.max_value, spec.max);
        EXPECT_EQ(info.default_value, spec.def);
        EXPECT_EQ(instance.paramValue(i), spec.def);
        // Parameters from kInputParameterCount on are outputs reported by the plugin, so they
        // alone must carry the read-only flag.
        const bool output = i >= kInputParameterCount;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_READONLY) != 0, output);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, isIntegerParameter(i));
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, i == kParamBypass);
        if (i != kParamBypass) // DPF presents the bypass under its own name
            EXPECT_STREQ(info.name, spec.name);
    }
}

TEST(ClapWindows, BypassPassesTheInputBitForBit)
{
    ClapInstance instance(module());
    ASSERT_TRUE(instance.activate(48000.0, 512));
    const std::vector<float> input = hummedLine({60}, 0.2, 0.0).samples;
    // The bypass is set to 1.0 by an event sent with the first block, so every block of the line
    // should pass through unchanged.
    const auto out = play(instance, input, {{0, kParamBypass, 1.0}});
    for (const auto& channel : out) {
        ASSERT_EQ(channel.size(), input.size());
        // memcmp compares the raw floats, so even a difference in the last bit, or a -0.0 in place
        // of 0.0, fails the check.
        EXPECT_EQ(std::memcmp(channel.data(), input.data(), input.size() * sizeof(float)), 0);
    }
}

TEST(ClapWindows, TheVoiceIsDetectedAndPlayed)
{
    ClapInstance instance(module());
    ASSERT_TRUE(instance.activate(48000.0, 512));
    const auto out = play(instance, hummedLine({67}, 0.5, 0.0).samples);
    EXPECT_EQ(instance.paramValue(kParamDetected), 67.0);
    EXPECT_GT(instance.paramValue(kParamConfidence), 82.0);
    EXPECT_GT(instance.paramValue(kParamInputPeak), -30.0);
    double energy = 0.0;
    // Only the second half is summed, which leaves out the onset before the voice is detected.
    for (size_t i = out[0].size() / 2; i < out[0].size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[0][i])) << i;
        energy += out[0][i] * out[0][i];
    }
    EXPECT_GT(energy, 1.0);
    // The same processed voice must reach both channels, sample for sample.
    EXPECT_EQ(out[0], out[1]);

    // One second of silence at 48 kHz (48000 samples) must clear the detection, which then reads
    // -1.
    play(instance, std::vector<float>(48000, 0.0f));
    EXPECT_EQ(instance.paramValue(kParamDetected), -1.0);
}

TEST(ClapWindows, InstancesComeAndGo)
{
    // Each instance starts and joins a worker thread of its own.
    for (int i = 0; i < 10; ++i) {
        ClapInstance instance(module());
        // Odd passes run at 44100 Hz and even ones at 48000 Hz, so the rate changes on every new
        // instance.
        ASSERT_TRUE(instance.activate(i % 2 ? 44100.0 : 48000.0, 512));
        play(instance, std::vector<float>(4 * 512, 0.0f));
    }
}
