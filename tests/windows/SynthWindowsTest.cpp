// The synthesiser's kernel dispatch in the Windows build: the level found on this processor agrees with
// the compiler runtime's own reading of it, and every level it runs stays with the literal formulas.
#include "SynthBank.h"
#include "SynthLevels.h"
#include "SynthReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace kestrilon;

TEST(SynthWindows, AvxLevelFollowsTheProcessorAndTheOperatingSystem)
{
    // libgcc's reading also requires the operating system to save the AVX registers (XGETBV).
    __builtin_cpu_init();
    const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_EQ(synthLevelSupported(SynthLevel::kAvx2), runs);
    EXPECT_EQ(SynthBank().level(), runs ? SynthLevel::kAvx2 : SynthLevel::kBaseline);
}

TEST(SynthWindows, EveryLevelStaysWithTheLiteralFormulas)
{
    const float gains[4] = {0.8f, 0.7f, 1.0f, 0.9f};
    for (SynthLevel level : synthlevels::supported()) {
        SCOPED_TRACE(static_cast<int>(level));
        forceSynthLevelForTesting(static_cast<int32_t>(level));
        SynthBank bank;
        forceSynthLevelForTesting(-1);
        ASSERT_EQ(bank.level(), level);
        kestrilon_test::ReferenceSynthBank reference;
        const int32_t drums[] = {36, 37, 38, 39, 42, 45, 46, 56, 70};
        double worst = 0.0;
        for (int n = 0; n < 96000; ++n) {
            if (n % 1500 == 0) {
                const int k = n / 1500;
                const int32_t part = k % 4;
                const int32_t note = part == 3 ? drums[k % 9] : 36 + (k * 7) % 48;
                bank.noteOn(part, note, 50 + k % 77, k % 4, k % 3);
                reference.noteOn(part, note, 50 + k % 77, k % 4, k % 3);
            }
            if (n % 4000 == 3999) {
                bank.releaseAll();
                reference.releaseAll();
            }
            worst = std::max(worst, std::fabs(static_cast<double>(bank.renderSample(gains)) -
                                              static_cast<double>(reference.renderSample(gains))));
            ASSERT_EQ(bank.noiseState, reference.noiseState) << n;
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(bank.voices[i].active, reference.voices[i].active) << "voice " << i << " at " << n;
        }
        EXPECT_LE(worst, 1e-6);
    }
}
