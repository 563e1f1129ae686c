// The editor's direct road to the processor: the one call it makes on the processor object.
#pragma once

#include "DistrhoPlugin.hpp"

#include <string>

START_NAMESPACE_DISTRHO

class KestrilonAccess : public Plugin {
public:
    KestrilonAccess(uint32_t parameterCount, uint32_t programCount, uint32_t stateCount)
        : Plugin(parameterCount, programCount, stateCount)
    {
    }

    virtual std::string readState(const char* key) = 0;
};

END_NAMESPACE_DISTRHO
