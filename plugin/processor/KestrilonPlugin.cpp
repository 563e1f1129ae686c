// The DPF processor class: identity, ports, parameter and state descriptions, forwarding to KestrilonCore.
#include "KestrilonAccess.hpp"
#include "KestrilonCore.h"
#include "PatternState.h"

START_NAMESPACE_DISTRHO

static_assert(DISTRHO_PLUGIN_STATE_MAX_STRING_LENGTH == kestrilon::kMaxPatternStateSize,
              "DPF's loaders must keep enough of a state value to hand over every pattern the plug-in reads");

using kestrilon::kParameterSpecs;
using kestrilon::kStateKeys;

// Adapts DPF's Plugin callbacks to KestrilonCore. Every parameter, state, activation and audio
// call is handed on to the owned core.
class KestrilonPlugin : public KestrilonAccess {
public:
    // The counts given are the core's parameter count, 0 as the middle argument, and the core's
    // state count.
    KestrilonPlugin() : KestrilonAccess(kestrilon::kParameterCount, 0, kestrilon::kStateCount) {}

    ~KestrilonPlugin() override {}

    // This is public and returns std::string, so code outside DPF's protected interface can read a
    // state value from the core.
    std::string readState(const char* key) override { return core.getState(key); }

    void ioChanged(uint16_t numInputs, uint16_t numOutputs) { core.ioChanged(numInputs, numOutputs); }

protected:
    const char* getLabel() const override { return DISTRHO_PLUGIN_LABEL; }
    const char* getDescription() const override
    {
        return "Quenmar Kestrilon: audio-input voice-controlled synthesizer and beat looper. Beta.";
    }
    const char* getMaker() const override { return DISTRHO_PLUGIN_BRAND; }
    const char* getHomePage() const override { return DISTRHO_PLUGIN_URI; }
    const char* getLicense() const override { return "Proprietary"; }
    uint32_t getVersion() const override
    {
        return d_version(DISTRHO_PLUGIN_VERSION_MAJOR, DISTRHO_PLUGIN_VERSION_MINOR, DISTRHO_PLUGIN_VERSION_MICRO);
    }
    int64_t getUniqueId() const override
    {
        constexpr const char id[] = KESTRILON_UNIQUE_ID_TEXT;
        // sizeof counts the terminating null, so 5 means exactly four characters.
        static_assert(sizeof(id) == 5, "the unique id is a four-character code");
        return d_cconst(id[0], id[1], id[2], id[3]);
    }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override
    {
        // DPF's default port setup runs first, and then every port is put in the stereo group.
        Plugin::initAudioPort(input, index, port);
        port.groupId = kPortGroupStereo;
    }

    void initParameter(uint32_t index, Parameter& parameter) override
    {
        const kestrilon::ParameterSpec& spec = kParameterSpecs[index];
        parameter.name = spec.name;
        parameter.symbol = spec.symbol;
        parameter.unit = spec.unit;
        parameter.ranges.def = spec.def;
        parameter.ranges.min = spec.min;
        parameter.ranges.max = spec.max;
        // Indices below kInputParameterCount are automatable inputs, and integer ones are marked
        // as such. All later indices are outputs the plug-in reports to the host.
        if (index < kestrilon::kInputParameterCount) {
            parameter.hints = kParameterIsAutomatable;
            if (kestrilon::isIntegerParameter(index))
                parameter.hints |= kParameterIsInteger;
        } else {
            parameter.hints = kParameterIsOutput;
        }
        if (index == kestrilon::kParamBypass)
            parameter.designation = kParameterDesignationBypass;
    }

    void initState(uint32_t index, State& state) override
    {
        state.key = kStateKeys[index].key;
        state.label = kStateKeys[index].key;
        state.defaultValue = "";
        // The label reuses the key. UI-only states are also marked host-readable, and all others
        // get no hints.
        state.hints = kStateKeys[index].onlyForUI ? (kStateIsHostReadable | kStateIsOnlyForUI) : 0;
    }

    float getParameterValue(uint32_t index) const override { return core.getParameterValue(index); }
    void setParameterValue(uint32_t index, float value) override { core.setParameterValue(index, value); }

    String getState(const char* key) const override { return String(core.getState(key).c_str()); }
    // The editor's road, by which its commands come.
    void setState(const char* key, const char* value) override { core.setState(key, value != nullptr ? value : ""); }

    // The host's state loaders: a project restores, it never commands.
    void restoreState(const char* key, const char* value) override
    {
        // A null value reaches the core as an empty string, the same as in setState.
        core.restoreState(key, value != nullptr ? value : "");
    }
    void restoreParameterValue(uint32_t index, float value) override { core.restoreParameterValue(index, value); }
    // DPF calls this after the host's individual restores, so the core can complete the restore as
    // one step.
    void stateRestored() override { core.finishRestore(); }

    void activate() override { core.activate(getSampleRate()); }

    void run(const float** inputs, float** outputs, uint32_t frames) override
    {
        // The sample rate is read on every block, and reportChange goes with this as context so
        // the core can send parameter changes back through the plug-in.
        core.run(inputs, outputs, frames, getSampleRate(), &KestrilonPlugin::reportChange, this);
    }

private:
    static void reportChange(void* context, uint32_t index, float value)
    {
        // Turns the core's context-and-callback report into DPF's requestParameterValueChange on
        // this instance.
        static_cast<KestrilonPlugin*>(context)->requestParameterValueChange(index, value);
    }

    static void reportStateChange(void* context) { static_cast<KestrilonPlugin*>(context)->markStateChanged(); }

    // The core keeps a pointer to this plug-in for reportStateChange, which calls
    // markStateChanged.
    kestrilon::KestrilonCore core{true, &KestrilonPlugin::reportStateChange, this};

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestrilonPlugin)
};

Plugin* createPlugin()
{
    return new KestrilonPlugin();
}

END_NAMESPACE_DISTRHO
