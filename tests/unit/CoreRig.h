// Drives a KestrilonCore like a host: blocks of stereo audio, parameter writes, the events it sends.
#pragma once

#include "KestrilonCore.h"
#include "VoiceSignals.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace rig {

using signals::kTwoPi;
using signals::midiToHz;
using signals::tone;

// Zero input of `frames` samples, which silentFrames plays to let the core run on without signal.
inline std::vector<float> silence(size_t frames)
{
    return std::vector<float>(frames, 0.0f);
}

// Joins the parts end to end in the order given, so a test can build one take, such as a tone
// followed by silence, and play it in one go.
inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The core is activated at the rig's rate on construction, and outL, outR and reported only grow,
// so the frame indices given to rms count from the first block a test played.
struct Rig {
    kestrilon::KestrilonCore core{false};
    double sampleRate;
    std::vector<float> outL, outR;
    std::vector<std::pair<uint32_t, float>> reported;

    explicit Rig(double rate = 48000.0) : sampleRate(rate) { core.activate(rate); }

    void set(uint32_t index, float value) { core.setParameterValue(index, value); }
    float get(uint32_t index) const { return core.getParameterValue(index); }
    uint32_t pendingChanges() const { return core.pendingParameterChanges(); }

    // Plays the mono signal on both inputs in blocks; calls `perBlock` after each block.
    void play(const std::vector<float>& mono, uint32_t blockSize = 256, const std::function<void()>& perBlock = nullptr)
    {
        for (size_t pos = 0; pos < mono.size(); pos += blockSize) {
            // The last block takes what is left: 600 frames at blockSize 256 run as blocks of 256,
            // 256 and 88.
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blockSize, mono.size() - pos));
            block(mono.data() + pos, n);
            if (perBlock)
                perBlock();
        }
    }

    void block(const float* mono, uint32_t frames)
    {
        std::vector<float> l(frames), r(frames);
        // Both inputs point at the same mono samples; the core writes into fresh per-block buffers
        // that are then appended to outL and outR.
        const float* ins[2] = {mono, mono};
        float* outs[2] = {l.data(), r.data()};
        core.run(ins, outs, frames, sampleRate, &Rig::report, this);
        outL.insert(outL.end(), l.begin(), l.end());
        outR.insert(outR.end(), r.begin(), r.end());
    }

    void silentFrames(size_t frames, uint32_t blockSize = 512) { play(silence(frames), blockSize); }

    // Events written into the ring so far (the rig runs without a worker thread, so none is consumed
    // unless a test runs workerPass()).
    std::vector<kestrilon::RecorderEvent> events() const
    {
        const kestrilon::EventRing& ring = core.recorderEvents();
        std::vector<kestrilon::RecorderEvent> out;
        // writeCount is read once, so events written after this point are left out; c counts up
        // from readCount with unsigned wraparound and is masked into the slot array.
        const uint32_t end = ring.writeCount.load();
        for (uint32_t c = ring.readCount.load(); c != end; ++c)
            out.push_back(ring.slots[c & kestrilon::EventRing::kMask]);
        return out;
    }

    std::vector<kestrilon::RecorderEvent> events(int32_t type) const
    {
        std::vector<kestrilon::RecorderEvent> out;
        for (const auto& e : events())
            if (e.type == type)
                out.push_back(e);
        return out;
    }

    double rms(size_t from, size_t to) const
    {
        double sum = 0.0;
        for (size_t i = from; i < to && i < outL.size(); ++i)
            sum += static_cast<double>(outL[i]) * outL[i];
        // Only the left channel counts; frames past the end of outL add nothing while the divisor
        // stays to - from, so they lower the result as silence would.
        return std::sqrt(sum / static_cast<double>(to - from));
    }

    // Parameter callback handed to core.run with the rig as ctx; it records each (index, value)
    // pair in call order.
    static void report(void* ctx, uint32_t index, float value)
    {
        static_cast<Rig*>(ctx)->reported.push_back({index, value});
    }
};

} // namespace rig
