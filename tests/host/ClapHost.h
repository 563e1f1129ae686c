// A small CLAP host for tests and the headless session: loads a built module with dlopen and drives
// one or more plug-in instances through the params, state, audio-ports, gui and timer extensions.
#pragma once

#include "Chunk.h"
#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhost {

class ClapModule {
public:
    explicit ClapModule(const std::string& path); // throws std::runtime_error
    ~ClapModule();
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    const clap_plugin_factory_t* factory() const { return factory_; }
    const clap_plugin_descriptor_t* descriptor(uint32_t index = 0) const;
    uint32_t pluginCount() const;

private:
    void* handle_ = nullptr;
    const clap_plugin_entry_t* entry_ = nullptr;
    const clap_plugin_factory_t* factory_ = nullptr;
};

#ifdef KESTRILON_CLAP_MODULE
// The built module, loaded at first use and kept for the whole test process.
inline ClapModule& builtModule()
{
    static ClapModule m(KESTRILON_CLAP_MODULE);
    return m;
}
#endif

struct ParamEvent {
    uint32_t time;
    clap_id id;
    double value;
};

// Events of any type and size, as a host hands them over, in the order given (the caller keeps them).
using RawEvents = std::vector<const clap_event_header_t*>;

struct TimerEntry {
    clap_id id;
    uint32_t periodMs;
};

class ClapInstance {
public:
    ClapInstance(const ClapModule& module, const char* pluginId = nullptr); // creates and inits
    ~ClapInstance();                                                        // deactivates and destroys

    // Destroys the plug-in now, as the destructor would (its editor closed, deactivated): the number of
    // calls the plug-in made to the host while its destroy ran, which should be none. Nothing of the
    // instance may be used after it.
    uint32_t destroyPlugin();

    // A host whose request_callback does nothing, so that the plug-in's main-thread callback never runs
    // (as in qtractor): set before the plug-in asks.
    void ignoreCallbackRequests() { ignoreCallbackRequests_ = true; }
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    const clap_plugin_t* plugin() const { return plugin_; }
    template <typename T> const T* extension(const char* id) const
    {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    bool activate(double sampleRate, uint32_t maxFrames = 4096);
    void deactivate();

    // One process call; events are sorted by time by the caller. Output param events are collected.
    clap_process_status process(const float* const* inputs, float* const* outputs, uint32_t frames,
                                const std::vector<ParamEvent>& events = {});
    // The same with the host's own buffer lists, which may not match the ports.
    clap_process_status processBuffers(const clap_audio_buffer_t* inputs, uint32_t inputCount,
                                       clap_audio_buffer_t* outputs, uint32_t outputCount, uint32_t frames,
                                       const std::vector<ParamEvent>& events = {});
    // Convenience: process interleaved-free stereo buffers.
    clap_process_status processStereo(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames,
                                      const std::vector<ParamEvent>& events = {});
    clap_process_status processStereoRaw(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames,
                                         const RawEvents& events);
    const std::vector<ParamEvent>& outputEvents() const { return outputEvents_; }
    // The host's transport handed to the following blocks (none by default).
    void setTransport(const clap_event_transport_t* transport) { transport_ = transport; }
    void clearOutputEvents() { outputEvents_.clear(); }

    // Params extension.
    uint32_t paramCount() const;
    clap_param_info_t paramInfo(uint32_t index) const;
    double paramValue(clap_id id) const;
    void flushParams(const std::vector<ParamEvent>& events);
    void flushParamsRaw(const RawEvents& events);

    // State extension: save the whole chunk; load it with reads of at most `readSize` bytes
    // (0 = all that is asked for).
    std::vector<uint8_t> saveState() const;
    bool loadState(const std::vector<uint8_t>& bytes, size_t readSize = 0);
    bool loadState(FaultyStream& source);

    // Timer support for the editor: the host calls the plug-in's timers when asked to.
    std::vector<TimerEntry> timers() const;
    void runTimers();

    // The main-thread callback the plug-in asked for (from any thread), run on the calling thread,
    // which the host takes for its main thread.
    void runMainThreadCallback();
    bool mainThreadCallbackRequested() const { return callbackRequested_.load(); }
    // How often the plug-in asked for it, ignored or not.
    uint32_t callbackRequests() const { return callbackRequests_.load(); }

    // What the plug-in told the host through clap_host_state and clap_host_params.
    struct HostCalls {
        uint32_t markDirty = 0;
        uint32_t markDirtyOffMainThread = 0; // made on a thread other than the one running on_main_thread
        uint32_t requestFlush = 0;
        uint32_t rescan = 0;
    };
    HostCalls hostCalls() const;

    // GUI extension, the platform's api (X11, or Win32 in the Windows build). A window is embedded with
    // guiCreate(false) then guiSetParent(xid or HWND);
    // a floating one with guiCreate(true). The editor draws only from the timers (runTimers).
    bool guiCreate(bool floating);
    bool guiSetParent(uintptr_t window);
    bool guiShow();
    bool guiHide();
    void guiDestroy();
    bool guiGetSize(uint32_t& width, uint32_t& height) const;
    bool guiResizeHints(clap_gui_resize_hints_t& hints) const;
    bool guiCanResize() const;
    bool guiSetSize(uint32_t width, uint32_t height);

    // What the editor asked of the host through clap_host_gui.
    struct GuiRequests {
        uint32_t resizeHintsChanged = 0;
        uint32_t resizeRequests = 0;
        uint32_t lastWidth = 0, lastHeight = 0;
        uint32_t closed = 0;
    };
    GuiRequests guiRequests() const;

private:
    clap_process_status processWith(const clap_input_events_t* events, const clap_audio_buffer_t* inputs,
                                    uint32_t inputCount, clap_audio_buffer_t* outputs, uint32_t outputCount,
                                    uint32_t frames);
    void flushWith(const clap_input_events_t* events);

    // The instance of a host call; counts the call when it comes while the plug-in is being destroyed.
    static ClapInstance* of(const clap_host_t* host);
    static const void* hostGetExtension(const clap_host_t* host, const char* id);
    static void hostRequestRestart(const clap_host_t* host) { of(host); }
    static void hostRequestProcess(const clap_host_t* host) { of(host); }
    static void hostRequestCallback(const clap_host_t* host);
    static void hostMarkDirty(const clap_host_t* host);
    static void hostParamsRescan(const clap_host_t* host, clap_param_rescan_flags flags);
    static void hostParamsClear(const clap_host_t* host, clap_id, clap_param_clear_flags) { of(host); }
    static void hostParamsRequestFlush(const clap_host_t* host);

    static void guiResizeHintsChanged(const clap_host_t* host);
    static bool guiRequestResize(const clap_host_t* host, uint32_t width, uint32_t height);
    static bool guiRequestShow(const clap_host_t* host) { return of(host) != nullptr; }
    static bool guiRequestHide(const clap_host_t* host) { return of(host) != nullptr; }
    static void guiClosed(const clap_host_t* host, bool wasDestroyed);

    static bool timerRegister(const clap_host_t* host, uint32_t periodMs, clap_id* id);
    static bool timerUnregister(const clap_host_t* host, clap_id id);

    clap_host_t host_{};
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    bool processing_ = false;
    std::atomic<bool> callbackRequested_{false};
    bool ignoreCallbackRequests_ = false;
    std::atomic<uint32_t> callbackRequests_{0};
    std::atomic<bool> destroying_{false};
    std::atomic<uint32_t> callsDuringDestroy_{0};
    mutable std::mutex hostCallsMutex_;
    HostCalls hostCalls_;
    std::thread::id mainThread_ = std::this_thread::get_id();
    mutable std::mutex timerMutex_;
    std::vector<TimerEntry> timers_;
    clap_id nextTimerId_ = 1;
    std::vector<ParamEvent> outputEvents_;
    const clap_event_transport_t* transport_ = nullptr;
    bool guiCreated_ = false;
    mutable std::mutex guiMutex_;
    GuiRequests guiRequests_;
};

// Reads a whole file into bytes (tests use it for exported files).
std::vector<uint8_t> readFileBytes(const std::string& path);

} // namespace testhost
