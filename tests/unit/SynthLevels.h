// The synthesiser's kernel levels that this machine runs, for tests that go through each of them.
#pragma once

#include "SynthBank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace synthlevels {

// The baseline first, then every faster level the processor and the operating system support.
inline std::vector<kestrilon::SynthLevel> supported()
{
    std::vector<kestrilon::SynthLevel> levels = {kestrilon::SynthLevel::kBaseline};
    if (kestrilon::synthLevelSupported(kestrilon::SynthLevel::kAvx2))
        levels.push_back(kestrilon::SynthLevel::kAvx2);
    return levels;
}

inline std::string name(kestrilon::SynthLevel level)
{
    return level == kestrilon::SynthLevel::kAvx2 ? "Avx2" : "Baseline";
}

inline std::string paramName(const testing::TestParamInfo<kestrilon::SynthLevel>& info)
{
    return name(info.param);
}

// Banks constructed while it lives use the level.
class Forced {
public:
    explicit Forced(kestrilon::SynthLevel level) { kestrilon::forceSynthLevelForTesting(static_cast<int32_t>(level)); }
    ~Forced() { kestrilon::forceSynthLevelForTesting(-1); }
    Forced(const Forced&) = delete;
    Forced& operator=(const Forced&) = delete;
};

// A fixture whose tests run once per supported level.
class Test : public testing::TestWithParam<kestrilon::SynthLevel> {
protected:
    void SetUp() override { kestrilon::forceSynthLevelForTesting(static_cast<int32_t>(GetParam())); }
    void TearDown() override { kestrilon::forceSynthLevelForTesting(-1); }
};

} // namespace synthlevels
