// The audio callback allocates nothing: every heap allocation made inside run() is counted.
#include "CoreRig.h"
#include "SynthLevels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};

void* allocate(std::size_t size)
{
    if (tCounting)
        gAllocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (tCounting)
        gAllocations.fetch_add(1);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

using namespace kestrilon;

namespace {

std::string busyPattern()
{
    // 2048 notes over all four parts, so every path of the loop player runs.
    std::string notes;
    for (int i = 0; i < 2048; ++i) {
        const int channel = (i % 4 == 3) ? 9 : i % 4;
        notes += std::to_string((i % 128) * 0.25) + " 0.5 " + std::to_string(36 + i % 40) + " 100 " +
                 std::to_string(channel) + " 0 0\n";
    }
    return "32.000000\n96 4 4 2048\n" + notes;
}

} // namespace

// Once for each synthesiser kernel level the machine runs, the baseline included.
class Realtime : public synthlevels::Test {};
INSTANTIATE_TEST_SUITE_P(Levels, Realtime, testing::ValuesIn(synthlevels::supported()), synthlevels::paramName);

TEST_P(Realtime, RunAllocatesNothing)
{
    gAllocations.store(0);
    rig::Rig r;
    r.core.setState("pattern", busyPattern());
    const std::vector<float> voice = rig::concat(
        {rig::tone(rig::midiToHz(50), 0.3, 24000), rig::silence(6000), rig::tone(rig::midiToHz(57), 0.3, 24000)});
    std::vector<float> outL(256), outR(256);
    float* outs[2] = {outL.data(), outR.data()};

    long blocks = 0;
    for (int round = 0; round < 12; ++round) {
        // Every path: playing, recording each part (live notes, chords, hits), bypass, parameter changes.
        r.set(kParamPart, static_cast<float>(round % 4));
        r.set(round % 3 == 0 ? kParamPlay : kParamRecord, 1);
        r.set(kParamBypass, round == 7 ? 1.0f : 0.0f);
        r.set(kParamScale, static_cast<float>(round % 3));
        for (size_t pos = 0; pos + 256 <= voice.size(); pos += 256) {
            const float* ins[2] = {voice.data() + pos, voice.data() + pos};
            tCounting = true;
            r.core.run(ins, outs, 256, 48000.0, nullptr, nullptr);
            tCounting = false;
            ++blocks;
        }
        // The worker drains the ring between rounds, off the audio thread.
        r.core.workerPass();
    }
    EXPECT_GT(blocks, 2000);
    EXPECT_EQ(gAllocations.load(), 0);
}
