// Pattern publication under load: the audio thread reads while patterns are replaced as fast as possible.
#include "CoreRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace kestrilon;

TEST(Publication, ReaderNeverSeesAFreedPatternAndAtMostOneWaits)
{
    KestrilonCore core(false);
    core.activate(48000.0);
    core.setParameterValue(kParamPlay, 1); // the loop reads the pattern's events at every frame

    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> in(16, 0.0f), outL(16), outR(16);
        const float* ins[2] = {in.data(), in.data()};
        float* outs[2] = {outL.data(), outR.data()};
        while (!done.load()) {
            core.run(ins, outs, 16, 48000.0, nullptr, nullptr);
            blocks.fetch_add(1);
        }
    });

    // Patterns with events at every frame of a short loop keep the reader inside them.
    const std::string patterns[2] = {"4.000000\n96 4 4 2\n0 0.001 60 100 0 0 0\n0 0.001 36 100 9 1 0\n",
                                     "4.000000\n96 4 4 1\n0 0.002 62 100 1 0 0\n"};
    size_t worst = 0;
    for (int i = 0; i < 100000; ++i) {
        core.setState("pattern", patterns[i % 2]);
        worst = std::max(worst, core.retiredPatternCount());
    }
    done.store(true);
    audio.join();

    EXPECT_LE(worst, 1u);
    EXPECT_GT(blocks.load(), 0u);
    EXPECT_EQ(core.getState("notes").substr(0, 9), "96 4 4 1\n");
}
