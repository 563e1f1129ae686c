#include "KestrilonCore.h"

#include <chrono>
#include <cmath>

namespace kestrilon {

KestrilonCore::KestrilonCore()
    : statusMessage("Activa monitorizacion de entrada en la pista del microfono. Volumen de escucha moderado.")
{
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameterValues[i].store(kParameterSpecs[i].def);
    workerThread = std::thread(&KestrilonCore::workerLoop, this);
}

KestrilonCore::~KestrilonCore()
{
    stopWorker.exchange(true);
    if (workerThread.joinable())
        workerThread.join();
}

float KestrilonCore::getParameterValue(uint32_t index) const
{
    return index < kParameterCount ? parameterValues[index].load() : 0.0f;
}

void KestrilonCore::switchOff(uint32_t index)
{
    if (parameterValues[index].exchange(0.0f) != 0.0f)
        markChanged(index);
}

void KestrilonCore::setParameterValue(uint32_t index, float value)
{
    if (index >= kInputParameterCount || !std::isfinite(value))
        return;
    value = constrainParameter(index, value);
    if (index == kParamPart || index == kParamTempo || index == kParamBars)
        switchOff(kParamRecord);
    if (index == kParamRecord && value > 0.5f)
        switchOff(kParamPlay);
    parameterValues[index].exchange(value);
}

void KestrilonCore::activate(double)
{
}

void KestrilonCore::run(const float* const* inputs, float* const* outputs, uint32_t frames, double,
                        ParameterChangeFn report, void* context)
{
    const uint32_t changed = changedParameters.exchange(0);
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        if ((changed & (1u << i)) != 0 && report != nullptr)
            report(context, i, parameterValues[i].load());
    const bool bypass = parameterValues[kParamBypass].load() > 0.5f;
    for (uint32_t c = 0; c < inputChannels; ++c)
        for (uint32_t k = 0; k < frames; ++k)
            outputs[c][k] = bypass ? inputs[c][k] : 0.0f;
}

std::string KestrilonCore::getState(const std::string&) const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return std::string();
}

void KestrilonCore::setState(const std::string& key, const std::string& value)
{
    if (value.empty())
        return;
    std::lock_guard<std::mutex> lock(stateMutex);
    (void)key;
}

void KestrilonCore::workerLoop()
{
    while (!stopWorker.load()) {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace kestrilon
