/*
 * Hosts CLAP plug-ins for tests: ClapModule loads a shared library, runs its entry and keeps its
 * plug-in factory, and ClapInstance creates one plug-in from that factory and calls it the way a
 * host would. Audio, parameter events and state bytes go through small adapter structs whose ctx
 * pointer leads the plug-in's callbacks back to host-side containers. Calls the plug-in makes back
 * into the host arrive at static functions, which find their ClapInstance through host_data and
 * record them under mutexes as counters, timers and resize requests for tests to read. The module
 * must outlive every instance made from it, and an instance must be activated before it processes.
 */
#include "ClapHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testhost {

ClapModule::ClapModule(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
    // rather than on a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
    // Each failure path undoes exactly what has succeeded so far: dlclose alone if init fails,
    // deinit and dlclose if the factory is missing.
    if (entry_ == nullptr || !entry_->init(path.c_str())) {
        dlclose(handle_);
        throw std::runtime_error("clap_entry missing or init failed");
    }
    factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory_ == nullptr) {
        entry_->deinit();
        dlclose(handle_);
        throw std::runtime_error("no plugin factory");
    }
}

ClapModule::~ClapModule()
{
    // Runs in the reverse order of the constructor: entry deinit before the library is unmapped,
    // since the entry's code lives in that library.
    entry_->deinit();
    dlclose(handle_);
}

uint32_t ClapModule::pluginCount() const
{
    return factory_->get_plugin_count(factory_);
}

const clap_plugin_descriptor_t* ClapModule::descriptor(uint32_t index) const
{
    return factory_->get_plugin_descriptor(factory_, index);
}

namespace {

// Presents a vector of event header pointers to the plug-in as a clap_input_events_t; the list's
// ctx points at this struct, so it must stay where it is while the plug-in holds the list.
struct InputEvents {
    clap_input_events_t list;
    std::vector<clap_event_param_value_t> params;
    RawEvents events;

    // Raw events are copied only as pointers, so the events they point to must outlive the process
    // or flush call.
    explicit InputEvents(const RawEvents& source) : events(source) { bind(); }
    explicit InputEvents(const std::vector<ParamEvent>& source)
    {
        // All converted events go into params first and only then are their addresses taken;
        // taking pointers while still pushing could leave them dangling when the vector
        // reallocates.
        for (const ParamEvent& e : source) {
            clap_event_param_value_t ev{};
            ev.header.size = sizeof(ev);
            ev.header.time = e.time;
            ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            ev.header.type = CLAP_EVENT_PARAM_VALUE;
            ev.param_id = e.id;
            // -1 in note_id, port_index, channel and key makes the value apply to the parameter
            // globally rather than to one note, port or channel.
            ev.note_id = -1;
            ev.port_index = -1;
            ev.channel = -1;
            ev.key = -1;
            ev.value = e.value;
            params.push_back(ev);
        }
        for (const clap_event_param_value_t& ev : params)
            events.push_back(&ev.header);
        bind();
    }
    // Copying is refused because list.ctx holds this object's address, and a copy would still
    // point at the original.
    InputEvents(const InputEvents&) = delete;
    InputEvents& operator=(const InputEvents&) = delete;

    void bind()
    {
        list.ctx = this;
        list.size = [](const clap_input_events_t* l) -> uint32_t {
            return static_cast<uint32_t>(static_cast<const InputEvents*>(l->ctx)->events.size());
        };
        list.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            const InputEvents* self = static_cast<const InputEvents*>(l->ctx);
            // An index past the end yields nullptr instead of reading out of bounds.
            return i < self->events.size() ? self->events[i] : nullptr;
        };
    }
};

// Collects parameter value events the plug-in pushes into the vector given at construction,
// leaving the sink's earlier contents in place.
struct OutputEvents {
    clap_output_events_t list;
    std::vector<ParamEvent>* sink;

    explicit OutputEvents(std::vector<ParamEvent>* target) : sink(target)
    {
        list.ctx = this;
        list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* ev) -> bool {
            OutputEvents* self = static_cast<OutputEvents*>(l->ctx);
            // Only core-space param value events are kept; every other event is dropped, yet the
            // push still reports success so the plug-in does not treat it as a full queue.
            if (ev->space_id == CLAP_CORE_EVENT_SPACE_ID && ev->type == CLAP_EVENT_PARAM_VALUE) {
                const clap_event_param_value_t* pv = reinterpret_cast<const clap_event_param_value_t*>(ev);
                self->sink->push_back({ev->time, pv->param_id, pv->value});
            }
            return true;
        };
    }
};

} // namespace

ClapInstance::ClapInstance(const ClapModule& module, const char* pluginId)
{
    host_.clap_version = CLAP_VERSION;
    // host_data is how the static callbacks below get back to this instance, so the instance must
    // not move after the plug-in is created.
    host_.host_data = this;
    host_.name = "Kestrilon test host";
    host_.vendor = "Quenmar";
    host_.url = "";
    host_.version = "1.0";
    host_.get_extension = &ClapInstance::hostGetExtension;
    host_.request_restart = &ClapInstance::hostRequestRestart;
    host_.request_process = &ClapInstance::hostRequestProcess;
    host_.request_callback = &ClapInstance::hostRequestCallback;

    // With no id given, the first plug-in the factory describes is created.
    const char* id = pluginId != nullptr ? pluginId : module.descriptor(0)->id;
    plugin_ = module.factory()->create_plugin(module.factory(), &host_, id);
    if (plugin_ == nullptr)
        throw std::runtime_error("create_plugin failed");
    // If init fails the plug-in is destroyed here, because a throwing constructor means the
    // destructor never runs.
    if (!plugin_->init(plugin_)) {
        plugin_->destroy(plugin_);
        throw std::runtime_error("plugin init failed");
    }
}

ClapInstance::~ClapInstance()
{
    if (plugin_ != nullptr)
        destroyPlugin();
}

// The editor is closed and processing stopped before destroy, the same order a host uses for
// teardown.
uint32_t ClapInstance::destroyPlugin()
{
    guiDestroy();
    deactivate();
    // While this flag is set, of() counts every host call, so the returned value is how many
    // callbacks the plug-in made from inside its own destroy; the counter is never reset.
    destroying_.store(true);
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
    destroying_.store(false);
    return callsDuringDestroy_.load();
}

bool ClapInstance::activate(double sampleRate, uint32_t maxFrames)
{
    // Reactivating first deactivates, so a new sample rate or block size always goes through a
    // full deactivate/activate cycle.
    if (active_)
        deactivate();
    // The minimum frame count is 1 and the maximum is maxFrames, so blocks of any size up to
    // maxFrames are allowed.
    active_ = plugin_->activate(plugin_, sampleRate, 1, maxFrames);
    if (active_)
        processing_ = plugin_->start_processing(plugin_);
    // True only when both activation and start_processing succeeded.
    return active_ && processing_;
}

void ClapInstance::deactivate()
{
    // stop_processing must come before deactivate; both flags are cleared even when the calls were
    // skipped.
    if (processing_)
        plugin_->stop_processing(plugin_);
    processing_ = false;
    if (active_)
        plugin_->deactivate(plugin_);
    active_ = false;
}

clap_process_status ClapInstance::process(const float* const* inputs, float* const* outputs, uint32_t frames,
                                          const std::vector<ParamEvent>& events)
{
    clap_audio_buffer_t in{};
    in.data32 = const_cast<float**>(inputs);
    // Both buffers claim two channels, so inputs and outputs must each hold at least two channel
    // pointers.
    in.channel_count = 2;
    clap_audio_buffer_t out{};
    out.data32 = const_cast<float**>(outputs);
    out.channel_count = 2;
    return processBuffers(&in, 1, &out, 1, frames, events);
}

clap_process_status ClapInstance::processBuffers(const clap_audio_buffer_t* inputs, uint32_t inputCount,
                                                 clap_audio_buffer_t* outputs, uint32_t outputCount, uint32_t frames,
                                                 const std::vector<ParamEvent>& events)
{
    InputEvents inEvents(events);
    return processWith(&inEvents.list, inputs, inputCount, outputs, outputCount, frames);
}

clap_process_status ClapInstance::processWith(const clap_input_events_t* events, const clap_audio_buffer_t* inputs,
                                              uint32_t inputCount, clap_audio_buffer_t* outputs, uint32_t outputCount,
                                              uint32_t frames)
{
    // Output events are appended to outputEvents_ across calls until clearOutputEvents empties it.
    OutputEvents outEvents(&outputEvents_);

    clap_process_t proc{};
    // A steady_time of -1 tells the plug-in that no sample counter is available.
    proc.steady_time = -1;
    proc.frames_count = frames;
    // transport_ is null unless setTransport was called; the pointed-to transport must outlive the
    // blocks that use it.
    proc.transport = transport_;
    proc.audio_inputs = inputs;
    proc.audio_outputs = outputs;
    proc.audio_inputs_count = inputCount;
    proc.audio_outputs_count = outputCount;
    proc.in_events = events;
    proc.out_events = &outEvents.list;
    return plugin_->process(plugin_, &proc);
}

clap_process_status ClapInstance::processStereo(const float* inL, const float* inR, float* outL, float* outR,
                                                uint32_t frames, const std::vector<ParamEvent>& events)
{
    const float* ins[2] = {inL, inR};
    float* outs[2] = {outL, outR};
    return process(ins, outs, frames, events);
}

clap_process_status ClapInstance::processStereoRaw(const float* inL, const float* inR, float* outL, float* outR,
                                                   uint32_t frames, const RawEvents& events)
{
    const float* ins[2] = {inL, inR};
    float* outs[2] = {outL, outR};
    clap_audio_buffer_t in{};
    in.data32 = const_cast<float**>(ins);
    in.channel_count = 2;
    clap_audio_buffer_t out{};
    out.data32 = outs;
    out.channel_count = 2;
    InputEvents inEvents(events);
    return processWith(&inEvents.list, &in, 1, &out, 1, frames);
}

uint32_t ClapInstance::paramCount() const
{
    const clap_plugin_params_t* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    // A plug-in without the params extension counts as having no parameters, whereas paramInfo and
    // paramValue throw in that case.
    return params != nullptr ? params->count(plugin_) : 0;
}

clap_param_info_t ClapInstance::paramInfo(uint32_t index) const
{
    const clap_plugin_params_t* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    clap_param_info_t info{};
    if (params == nullptr || !params->get_info(plugin_, index, &info))
        throw std::runtime_error("param get_info failed");
    return info;
}

double ClapInstance::paramValue(clap_id id) const
{
    const clap_plugin_params_t* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    double value = 0.0;
    if (params == nullptr || !params->get_value(plugin_, id, &value))
        throw std::runtime_error("param get_value failed");
    return value;
}

// Sends the events outside process, through the params extension's flush; anything the plug-in
// pushes back lands in outputEvents_.
void ClapInstance::flushParams(const std::vector<ParamEvent>& events)
{
    InputEvents inEvents(events);
    flushWith(&inEvents.list);
}

void ClapInstance::flushParamsRaw(const RawEvents& events)
{
    InputEvents inEvents(events);
    flushWith(&inEvents.list);
}

void ClapInstance::flushWith(const clap_input_events_t* events)
{
    const clap_plugin_params_t* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    OutputEvents outEvents(&outputEvents_);
    params->flush(plugin_, events, &outEvents.list);
}

std::vector<uint8_t> ClapInstance::saveState() const
{
    const clap_plugin_state_t* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    std::vector<uint8_t> bytes;
    clap_ostream_t stream{};
    stream.ctx = &bytes;
    // Each write appends the whole buffer and reports it all written, so the plug-in never has to
    // retry a short write.
    stream.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
        std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(s->ctx);
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        out->insert(out->end(), p, p + size);
        return static_cast<int64_t>(size);
    };
    if (state == nullptr || !state->save(plugin_, &stream))
        throw std::runtime_error("state save failed");
    return bytes;
}

// The plug-in is handed a read callback over the vector; readSize caps every single read, which
// makes the plug-in handle short reads.
bool ClapInstance::loadState(const std::vector<uint8_t>& bytes, size_t readSize)
{
    const clap_plugin_state_t* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    struct Reader {
        const std::vector<uint8_t>* bytes;
        size_t pos;
        size_t readSize;
    } reader{&bytes, 0, readSize};
    clap_istream_t stream{};
    stream.ctx = &reader;
    stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        Reader* r = static_cast<Reader*>(s->ctx);
        // Example: 10 bytes with readSize 4 and reads of 8 return 4, 4, then 2 (only 2 left), then
        // 0, which tells the plug-in the stream has ended.
        size_t n = std::min<size_t>(static_cast<size_t>(size), r->bytes->size() - r->pos);
        if (r->readSize != 0)
            n = std::min(n, r->readSize);
        if (n > 0)
            std::memcpy(buffer, r->bytes->data() + r->pos, n);
        r->pos += n;
        return static_cast<int64_t>(n);
    };
    return state != nullptr && state->load(plugin_, &stream);
}

bool ClapInstance::loadState(FaultyStream& source)
{
    const clap_plugin_state_t* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    clap_istream_t stream{};
    stream.ctx = &source;
    stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        // Whatever the FaultyStream returns, errors included, is passed straight to the plug-in.
        return static_cast<FaultyStream*>(s->ctx)->read(buffer, static_cast<size_t>(size));
    };
    return state != nullptr && state->load(plugin_, &stream);
}

// Returns a copy made under the lock, so the caller may iterate while the plug-in adds or removes
// timers.
std::vector<TimerEntry> ClapInstance::timers() const
{
    std::lock_guard<std::mutex> lock(timerMutex_);
    return timers_;
}

void ClapInstance::runTimers()
{
    const clap_plugin_timer_support_t* timer = extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    if (timer == nullptr)
        return;
    // The loop goes over a copy because on_timer may call timerRegister or timerUnregister, which
    // take timerMutex_; holding the lock here would deadlock. Each call fires every timer once,
    // whatever its period.
    for (const TimerEntry& t : timers())
        timer->on_timer(plugin_, t.id);
}

void ClapInstance::runMainThreadCallback()
{
    {
        // mainThread_ is written under hostCallsMutex_ because hostMarkDirty reads it under the
        // same lock from whatever thread the plug-in calls from.
        std::lock_guard<std::mutex> lock(hostCallsMutex_);
        mainThread_ = std::this_thread::get_id();
    }
    // The flag is cleared before on_main_thread runs, so a request made during the callback stays
    // set for the next run.
    if (callbackRequested_.exchange(false))
        plugin_->on_main_thread(plugin_);
}

ClapInstance* ClapInstance::of(const clap_host_t* host)
{
    ClapInstance* self = static_cast<ClapInstance*>(host->host_data);
    // Every host callback goes through here, which is what lets destroyPlugin count calls made
    // during destroy.
    if (self->destroying_.load())
        self->callsDuringDestroy_.fetch_add(1);
    return self;
}

void ClapInstance::hostRequestCallback(const clap_host_t* host)
{
    ClapInstance* self = of(host);
    // Every request is counted; the flag is set only when requests are not ignored, so an ignoring
    // host never runs on_main_thread.
    self->callbackRequests_.fetch_add(1);
    if (!self->ignoreCallbackRequests_)
        self->callbackRequested_.store(true);
}

ClapInstance::HostCalls ClapInstance::hostCalls() const
{
    std::lock_guard<std::mutex> lock(hostCallsMutex_);
    return hostCalls_;
}

void ClapInstance::hostMarkDirty(const clap_host_t* host)
{
    ClapInstance* self = of(host);
    std::lock_guard<std::mutex> lock(self->hostCallsMutex_);
    ++self->hostCalls_.markDirty;
    // A call from any thread other than the one that last ran runMainThreadCallback is counted as
    // off the main thread; before any such run, that is the thread that built the instance.
    if (std::this_thread::get_id() != self->mainThread_)
        ++self->hostCalls_.markDirtyOffMainThread;
}

void ClapInstance::hostParamsRescan(const clap_host_t* host, clap_param_rescan_flags)
{
    ClapInstance* self = of(host);
    std::lock_guard<std::mutex> lock(self->hostCallsMutex_);
    ++self->hostCalls_.rescan;
}

void ClapInstance::hostParamsRequestFlush(const clap_host_t* host)
{
    ClapInstance* self = of(host);
    std::lock_guard<std::mutex> lock(self->hostCallsMutex_);
    ++self->hostCalls_.requestFlush;
}

bool ClapInstance::timerRegister(const clap_host_t* host, uint32_t periodMs, clap_id* id)
{
    ClapInstance* self = of(host);
    std::lock_guard<std::mutex> lock(self->timerMutex_);
    *id = self->nextTimerId_++;
    self->timers_.push_back({*id, periodMs});
    return true;
}

bool ClapInstance::timerUnregister(const clap_host_t* host, clap_id id)
{
    ClapInstance* self = of(host);
    std::lock_guard<std::mutex> lock(self->timerMutex_);
    // Removes every entry with this id; found is false when none matched, so unregistering an
    // unknown id reports failure.
    auto it =
        std::remove_if(self->timers_.begin(), self->timers_.end(), [id](const TimerEntry& t) { return t.id == id; });
    const bool found = it != self->timers_.end();
    self->timers_.erase(it, self->timers_.end());
    return found;
}

const void* ClapInstance::hostGetExtension(const clap_host_t* host, const char* id)
{
    // Called only so that a lookup made during destroy is counted.
    of(host);
    // These tables are shared by all instances; each callback tells instances apart through
    // host_data.
    static const clap_host_timer_support_t timerSupport = {&ClapInstance::timerRegister,
                                                           &ClapInstance::timerUnregister};
    static const clap_host_gui_t gui = {&ClapInstance::guiResizeHintsChanged, &ClapInstance::guiRequestResize,
                                        &ClapInstance::guiRequestShow, &ClapInstance::guiRequestHide,
                                        &ClapInstance::guiClosed};
    static const clap_host_state_t state = {&ClapInstance::hostMarkDirty};
    static const clap_host_params_t params = {&ClapInstance::hostParamsRescan, &ClapInstance::hostParamsClear,
                                              &ClapInstance::hostParamsRequestFlush};
    // Only the timer, gui, state and params host extensions are offered; any other id yields
    // nullptr.
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &timerSupport;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &gui;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &state;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &params;
    return nullptr;
}

namespace {

#ifdef _WIN32
// The window api is fixed at compile time, and the same string is used both to query support and
// to create the editor.
const char* const kWindowApi = CLAP_WINDOW_API_WIN32;
#else
const char* const kWindowApi = CLAP_WINDOW_API_X11;
#endif

const clap_plugin_gui_t* guiOf(const ClapInstance& instance)
{
    return instance.extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
}

} // namespace

bool ClapInstance::guiCreate(bool floating)
{
    const clap_plugin_gui_t* gui = guiOf(*this);
    // A second guiCreate while an editor exists returns false, as does an api or floating mode the
    // plug-in rejects.
    if (gui == nullptr || guiCreated_ || !gui->is_api_supported(plugin_, kWindowApi, floating))
        return false;
    guiCreated_ = gui->create(plugin_, kWindowApi, floating);
    return guiCreated_;
}

bool ClapInstance::guiSetParent(uintptr_t parent)
{
    const clap_plugin_gui_t* gui = guiOf(*this);
    if (gui == nullptr || !guiCreated_)
        return false;
    clap_window_t window{};
    window.api = kWindowApi;
#ifdef _WIN32
    // The parent value is reinterpreted as the platform's native window handle, so the caller must
    // pass a real HWND or X11 window id.
    window.win32 = reinterpret_cast<clap_hwnd>(parent);
#else
    window.x11 = static_cast<clap_xwnd>(parent);
#endif
    return gui->set_parent(plugin_, &window);
}

bool ClapInstance::guiShow()
{
    const clap_plugin_gui_t* gui = guiOf(*this);
    return gui != nullptr && guiCreated_ && gui->show(plugin_);
}

bool ClapInstance::guiHide()
{
    const clap_plugin_gui_t* gui = guiOf(*this);
    return gui != nullptr && guiCreated_ && gui->hide(plugin_);
}

void ClapInstance::guiDestroy()
{
    // Guarded because destroyPlugin leaves plugin_ null and the destructor then skips teardown;
    // without an editor there is nothing to destroy.
    if (plugin_ == nullptr)
        return;
    const clap_plugin_gui_t* gui = guiOf(*this);
    if (gui == nullptr || !guiCreated_)
        return;
    gui->destroy(plugin_);
    guiCreated_ = false;
}

bool ClapInstance::guiGetSize(uint32_t& width, uint32_t& height) const
{
    const clap_plugin_gui_t* gui = guiOf(*this);
    return gui != nullptr && guiCreated_ && gui->get_size(plugin_, &width, &height);
}

bool ClapInstance::guiResizeHints(clap_gui_resize_hints_t& hints) const
{
    const clap_plugin_gui_t* gui = guiOf(*this);
    return gui != nullptr && guiCreated_ && gui->get_resize_hints(plugin_, &hints);
}

bool ClapInstance::guiCanResize() const
{
    const clap_plugin_gui_t* gui = guiOf(*this);
    return gui != nullptr && guiCreated_ && gui->can_resize(plugin_);
}

bool ClapInstance::guiSetSize(uint32_t width, uint32_t height)
{
    const clap_plugin_gui_t* gui = guiOf(*this);
    return gui != nullptr && guiCreated_ && gui->set_size(plugin_, width, height);
}

ClapInstance::GuiRequests ClapInstance::guiRequests() const
{
    std::lock_guard<std::mutex> lock(guiMutex_);
    return guiRequests_;
}

void ClapInstance::guiResizeHintsChanged(const clap_host_t* host)
{
    ClapInstance* self = of(host);
    std::lock_guard<std::mutex> lock(self->guiMutex_);
    ++self->guiRequests_.resizeHintsChanged;
}

bool ClapInstance::guiRequestResize(const clap_host_t* host, uint32_t width, uint32_t height)
{
    ClapInstance* self = of(host);
    std::lock_guard<std::mutex> lock(self->guiMutex_);
    ++self->guiRequests_.resizeRequests;
    self->guiRequests_.lastWidth = width;
    self->guiRequests_.lastHeight = height;
    // Every resize request is accepted, and only the latest requested size is kept.
    return true;
}

void ClapInstance::guiClosed(const clap_host_t* host, bool)
{
    ClapInstance* self = of(host);
    std::lock_guard<std::mutex> lock(self->guiMutex_);
    ++self->guiRequests_.closed;
}

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector rather than an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace testhost
