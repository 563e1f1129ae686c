// The processor without the framework: parameters, worker thread, patterns and states.
// KestrilonPlugin (the DPF class) forwards to one of these.
#pragma once

#include "Parameters.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kestrilon {

// The processor reports its own parameter changes through this at block start.
using ParameterChangeFn = void (*)(void* context, uint32_t index, float value);

class KestrilonCore {
public:
    KestrilonCore();
    ~KestrilonCore();

    KestrilonCore(const KestrilonCore&) = delete;
    KestrilonCore& operator=(const KestrilonCore&) = delete;

    float getParameterValue(uint32_t index) const;
    void setParameterValue(uint32_t index, float value);

    uint32_t pendingParameterChanges() const { return changedParameters.load(); }

    void activate(double sampleRate);
    void run(const float* const* inputs, float* const* outputs, uint32_t frames, double sampleRate,
             ParameterChangeFn report, void* context);
    // The plug-in formats never call this, so two inputs are always mixed.
    void ioChanged(uint16_t numInputs, uint16_t numOutputs) { inputChannels = numInputs; (void)numOutputs; }

    std::string getState(const std::string& key) const;
    void setState(const std::string& key, const std::string& value);

private:
    void markChanged(uint32_t index) { changedParameters.fetch_or(1u << index); }
    // Exchanges a switch parameter with 0 and marks it when it was on.
    void switchOff(uint32_t index);
    void workerLoop();

    std::atomic<float> parameterValues[kParameterCount];
    std::atomic<uint32_t> changedParameters{0};
    std::atomic<bool> stopWorker{false};
    std::thread workerThread;
    mutable std::mutex stateMutex;
    std::string statusMessage;
    uint32_t inputChannels = 2;
};

} // namespace kestrilon
