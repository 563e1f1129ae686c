// One plug-in instance in the test host, driven like a host with a microphone on its input:
// blocks of audio with parameter events, and states read from saved chunks.
#pragma once

#include "Chunk.h"
#include "ClapHost.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace testhost {

struct HostSession {
    // Blocks of one analysis hop (384 frames at 48 kHz) keep hop boundaries at block boundaries, so
    // what the voice plays does not depend on how many blocks of waiting came before it.
    explicit HostSession(const ClapModule& module, uint32_t blockSize = 384) : instance(module), block(blockSize)
    {
        active = instance.activate(48000.0, blockSize);
    }

    // Plays the mono signal on both inputs; the events go with the first block.
    void play(const std::vector<float>& mono, std::vector<ParamEvent> events = {})
    {
        std::vector<float> l(block), r(block);
        for (size_t pos = 0; pos < mono.size(); pos += block) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, mono.size() - pos));
            instance.processStereo(mono.data() + pos, mono.data() + pos, l.data(), r.data(), n, events);
            events.clear();
            outL.insert(outL.end(), l.begin(), l.begin() + n);
            outR.insert(outR.end(), r.begin(), r.begin() + n);
        }
    }
    void silence(size_t frames) { play(std::vector<float>(frames, 0.0f)); }

    std::map<std::string, std::string> states() { return chunkStates(instance.saveState()); }
    std::string state(const char* key) { return states()[key]; }
    std::string status() { return infoStatus(state("info")); }

    // Keeps audio flowing until `done` holds (the worker runs every 10 ms); gives up after 2000 tries,
    // which leaves room for builds slowed down by sanitizers.
    template <typename Done> bool waitUntil(Done done)
    {
        for (int i = 0; i < 2000; ++i) {
            silence(block);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool waitForStatus(const std::string& wanted)
    {
        return waitUntil([&] { return status() == wanted; });
    }

    ClapInstance instance;
    uint32_t block;
    bool active = false;
    std::vector<float> outL, outR;
};

} // namespace testhost
