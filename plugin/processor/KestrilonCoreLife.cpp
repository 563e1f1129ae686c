// The processor's life and its parameters: construction, destruction, and the writes with their
// clamping, rounding and interlocks.
#include "KestrilonCore.h"

#include <algorithm>
#include <cmath>

namespace kestrilon {

namespace {

const char* const kInitialStatus =
    "Activa monitorizacion de entrada en la pista del microfono. Volumen de escucha moderado.";

} // namespace

KestrilonCore::KestrilonCore(bool startWorkerThread, StateChangeFn stateChanged, void* stateChangedContext)
    : stateChanged(stateChanged), stateChangedContext(stateChangedContext)
{
    guarded.statusMessage = kInitialStatus;
    for (uint32_t i = 0; i < kParameterCount; ++i)
        shared.parameterValues[i].store(kParameterSpecs[i].def);
    if (startWorkerThread)
        workerThread = std::thread(&KestrilonCore::workerLoop, this);
}

KestrilonCore::~KestrilonCore()
{
    // The plug-in is going: a worker pass under way may still publish, but the host hears nothing of it.
    {
        std::lock_guard<std::mutex> lock(notifyMutex);
        notifying = false;
    }
    shared.stopWorker.exchange(true);
    if (workerThread.joinable())
        workerThread.join();
    // No block runs any more, so nothing is announced.
    delete shared.currentPattern.load();
    for (Pattern* p : guarded.retiredPatterns)
        delete p;
}

float KestrilonCore::getParameterValue(uint32_t index) const
{
    return index < kParameterCount ? shared.parameterValues[index].load() : 0.0f;
}

void KestrilonCore::switchOff(uint32_t index)
{
    if (shared.parameterValues[index].exchange(0.0f) != 0.0f)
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
    shared.parameterValues[index].exchange(value);
}

} // namespace kestrilon
