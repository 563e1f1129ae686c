// The built CLAP module in a real host process: identity, ports, parameters and instance life.
#include "ClapHost.h"
#include "ModuleChecks.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using testhost::ClapInstance;
using testhost::ClapModule;
using testhost::ParamEvent;

namespace {

ClapModule& module()
{
    static ClapModule m(KESTRILON_CLAP_MODULE);
    return m;
}

void processSilence(ClapInstance& instance, uint32_t frames, const std::vector<ParamEvent>& events = {})
{
    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    instance.processStereo(inL.data(), inR.data(), outL.data(), outR.data(), frames, events);
}

} // namespace

TEST(ClapModule, DescriptorCarriesTheIdentity)
{
    testhost::expectIdentity(module());
}

TEST(ClapModule, TwoStereoPortsEachWay)
{
    ClapInstance instance(module());
    testhost::expectStereoPorts(instance);
}

TEST(ClapModule, ParametersMatchTheTable)
{
    ClapInstance instance(module());
    ASSERT_EQ(instance.paramCount(), kestrilon::kParameterCount);
    for (uint32_t i = 0; i < kestrilon::kParameterCount; ++i) {
        const kestrilon::ParameterSpec& spec = kestrilon::kParameterSpecs[i];
        const clap_param_info_t info = instance.paramInfo(i);
        SCOPED_TRACE(spec.symbol);
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.min_value, spec.min);
        EXPECT_EQ(info.max_value, spec.max);
        EXPECT_EQ(info.default_value, spec.def);
        EXPECT_EQ(instance.paramValue(i), spec.def);
        const bool output = i >= kestrilon::kInputParameterCount;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_READONLY) != 0, output);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, !output);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, kestrilon::isIntegerParameter(i));
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, i == kestrilon::kParamBypass);
        if (i == kestrilon::kParamBypass) {
            // DPF presents the bypass under its own name and module.
            EXPECT_STREQ(info.name, "Bypass");
        } else {
            EXPECT_STREQ(info.name, spec.name);
            EXPECT_STREQ(info.module, spec.symbol);
        }
    }
}

TEST(ClapModule, ParameterEventsAreClampedRoundedAndInterlocked)
{
    struct Row {
        const char* what;
        std::vector<ParamEvent> events;
        std::vector<std::pair<uint32_t, double>> expect;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Row> rows = {
        {"clamp and round", {{0, 14, 100.5}, {0, 6, 1000}, {0, 15, 0.2}}, {{14, 101}, {6, -12}, {15, 1}}},
        {"non-finite ignored", {{0, 6, nan}, {0, 7, INFINITY}}, {{6, -42}, {7, 50}}},
        {"record switches play off", {{0, 13, 1}, {1, 12, 0.6}}, {{12, 1}, {13, 0}}},
        {"tempo stops the recording", {{0, 12, 1}, {5, 14, 96}}, {{12, 0}, {14, 96}}},
        {"outputs are not written", {{0, 23, 60}}, {{23, -1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ClapInstance instance(module());
        ASSERT_TRUE(instance.activate(48000.0, 256));
        processSilence(instance, 256, row.events);
        for (const auto& e : row.expect)
            EXPECT_EQ(instance.paramValue(e.first), e.second) << e.first;
    }
}

TEST(ClapModule, FiftyInstancesComeAndGo)
{
    for (int i = 0; i < 50; ++i) {
        ClapInstance instance(module());
        ASSERT_TRUE(instance.activate(i % 2 ? 44100.0 : 48000.0, 512));
        for (int block = 0; block < 4; ++block)
            processSilence(instance, 512);
    }
}

TEST(ClapModule, OnlyTheEntrySymbolsAreExported)
{
    // nm lists the dynamic symbols the loader sees; the symbol scripts keep only the entry points.
    auto exported = [](const std::string& path) {
        std::string cmd = "nm -D --defined-only '" + path + "' | awk '{print $3}'";
        std::vector<std::string> names;
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            if (!s.empty())
                names.push_back(s);
        }
        if (p != nullptr)
            pclose(p);
        return names;
    };
    EXPECT_EQ(exported(KESTRILON_CLAP_MODULE), (std::vector<std::string>{"clap_entry"}));
    EXPECT_EQ(exported(KESTRILON_VST3_MODULE),
              (std::vector<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}
