// A small VST3 host for tests: loads the built Linux module through its exports and factory, and drives
// one component through its component, audio processor and edit controller interfaces, with host-side
// streams and parameter change lists.
#pragma once

#include "travesty/audio_processor.h"
#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testhost {

// The module stays loaded for the life of the test program, as a host keeps it.
class Vst3Module {
public:
    static Vst3Module& get()
    {
        static Vst3Module module(KESTRILON_VST3_MODULE);
        return module;
    }

    v3_plugin_factory** factory = nullptr;
    v3_tuid classId{};

private:
    explicit Vst3Module(const char* path)
    {
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error(dlerror());
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        auto get = reinterpret_cast<const void* (*)()>(dlsym(handle, "GetPluginFactory"));
        if (entry == nullptr || get == nullptr || !entry(handle))
            throw std::runtime_error("not a VST3 module");
        factory = static_cast<v3_plugin_factory**>(const_cast<void*>(get()));
        v3_class_info info{};
        v3_cpp_obj(factory)->get_class_info(factory, 0, &info);
        std::memcpy(classId, info.class_id, sizeof classId);
    }
};

// A host's stream: reads and writes of at most the given sizes, in turn (cycling). `overstate` makes
// every read report that many bytes more than it delivered, as a broken host would.
struct Vst3Stream {
    struct Table {
        v3_funknown unknown;
        v3_bstream stream;
    };
    const Table* table;
    std::vector<uint8_t> bytes;
    std::vector<size_t> sizes;
    size_t pos = 0;
    size_t call = 0;
    int32_t overstate = 0;

    explicit Vst3Stream(std::vector<uint8_t> data, std::vector<size_t> limits = {511})
        : table(&kTable), bytes(std::move(data)), sizes(std::move(limits)) {}
    v3_bstream** handle() { return reinterpret_cast<v3_bstream**>(this); }
    size_t limit(size_t asked) { return std::min(asked, sizes[call++ % sizes.size()]); }

    static v3_result V3_API queryInterface(void*, const v3_tuid, void** obj)
    {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static v3_result V3_API read(void* self, void* buffer, int32_t asked, int32_t* done)
    {
        Vst3Stream* s = static_cast<Vst3Stream*>(self);
        const size_t n = s->limit(std::min(static_cast<size_t>(asked), s->bytes.size() - s->pos));
        std::memcpy(buffer, s->bytes.data() + s->pos, n);
        s->pos += n;
        *done = static_cast<int32_t>(n) + (n > 0 ? s->overstate : 0);
        return V3_OK;
    }
    static v3_result V3_API write(void* self, void* buffer, int32_t offered, int32_t* done)
    {
        Vst3Stream* s = static_cast<Vst3Stream*>(self);
        const size_t n = s->limit(static_cast<size_t>(offered));
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        s->bytes.insert(s->bytes.end(), p, p + n);
        *done = static_cast<int32_t>(n);
        return V3_OK;
    }
    static v3_result V3_API seek(void*, int64_t, int32_t, int64_t*) { return V3_NOT_IMPLEMENTED; }
    static v3_result V3_API tell(void* self, int64_t* pos)
    {
        *pos = static_cast<int64_t>(static_cast<Vst3Stream*>(self)->pos);
        return V3_OK;
    }
    static constexpr Table kTable = {{queryInterface, ref, ref}, {read, write, seek, tell}};
};

// Parameter changes for one process call, each a parameter id with points of (frame, normalised value);
// the same class collects what the plug-in reports back.
class Vst3ParameterChanges {
public:
    struct Queue {
        struct Table {
            v3_funknown unknown;
            v3_param_value_queue queue;
        };
        const Table* table = &kTable;
        v3_param_id id = 0;
        std::vector<std::pair<int32_t, double>> points;

        static v3_param_id V3_API paramId(void* self) { return static_cast<Queue*>(self)->id; }
        static int32_t V3_API pointCount(void* self)
        {
            return static_cast<int32_t>(static_cast<Queue*>(self)->points.size());
        }
        static v3_result V3_API point(void* self, int32_t index, int32_t* offset, double* value)
        {
            const Queue* q = static_cast<Queue*>(self);
            if (index < 0 || static_cast<size_t>(index) >= q->points.size())
                return V3_INVALID_ARG;
            *offset = q->points[static_cast<size_t>(index)].first;
            *value = q->points[static_cast<size_t>(index)].second;
            return V3_OK;
        }
        static v3_result V3_API addPoint(void* self, int32_t offset, double value, int32_t* index)
        {
            Queue* q = static_cast<Queue*>(self);
            *index = static_cast<int32_t>(q->points.size());
            q->points.push_back({offset, value});
            return V3_OK;
        }
        static constexpr Table kTable = {{Vst3Stream::queryInterface, Vst3Stream::ref, Vst3Stream::ref},
                                         {paramId, pointCount, point, addPoint}};
    };

    explicit Vst3ParameterChanges(const std::vector<std::pair<v3_param_id, double>>& changes = {})
    {
        for (const auto& c : changes) {
            Queue q;
            q.id = c.first;
            q.points.push_back({0, c.second});
            queues_.push_back(q);
        }
    }
    Vst3ParameterChanges(const Vst3ParameterChanges&) = delete;
    Vst3ParameterChanges& operator=(const Vst3ParameterChanges&) = delete;

    v3_param_changes** handle() { return reinterpret_cast<v3_param_changes**>(this); }
    const std::deque<Queue>& queues() const { return queues_; }

private:
    struct Table {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    static int32_t V3_API count(void* self)
    {
        return static_cast<int32_t>(static_cast<Vst3ParameterChanges*>(self)->queues_.size());
    }
    static v3_param_value_queue** V3_API data(void* self, int32_t index)
    {
        auto& queues = static_cast<Vst3ParameterChanges*>(self)->queues_;
        if (index < 0 || static_cast<size_t>(index) >= queues.size())
            return nullptr;
        return reinterpret_cast<v3_param_value_queue**>(&queues[static_cast<size_t>(index)]);
    }
    static v3_param_value_queue** V3_API add(void* self, v3_param_id* id, int32_t* index)
    {
        auto& queues = static_cast<Vst3ParameterChanges*>(self)->queues_;
        *index = static_cast<int32_t>(queues.size());
        queues.emplace_back();
        queues.back().id = *id;
        return reinterpret_cast<v3_param_value_queue**>(&queues.back());
    }
    static constexpr Table kTable = {{Vst3Stream::queryInterface, Vst3Stream::ref, Vst3Stream::ref},
                                     {count, data, add}};

    const Table* table_ = &kTable;
    std::deque<Queue> queues_; // handed out by address, which a deque keeps as it grows
};

// One component with its audio processor and edit controller, created and torn down as a host does.
class Vst3Instance {
public:
    Vst3Instance()
    {
        Vst3Module& module = Vst3Module::get();
        if (v3_cpp_obj(module.factory)->create_instance(module.factory, module.classId, v3_component_iid,
                                                         reinterpret_cast<void**>(&component)) != V3_OK)
            throw std::runtime_error("no VST3 component");
        (*component)->base.initialize(component, nullptr);
        (*component)->query_interface(component, v3_audio_processor_iid, reinterpret_cast<void**>(&processor));
        (*component)->query_interface(component, v3_edit_controller_iid, reinterpret_cast<void**>(&controller));
        if (processor == nullptr || controller == nullptr)
            throw std::runtime_error("the component has no processor or controller");
    }
    ~Vst3Instance()
    {
        if (processing)
            (*processor)->proc.set_processing(processor, false);
        if (active)
            (*component)->comp.set_active(component, false);
        (*controller)->unref(controller);
        (*processor)->unref(processor);
        (*component)->base.terminate(component);
        (*component)->unref(component);
    }
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    // Stereo in and out, buses on, set up for blocks of at most maxBlock frames, processing.
    void start(double sampleRate = 48000.0, int32_t maxBlock = 512)
    {
        v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
        v3_speaker_arrangement out = stereo;
        if ((*processor)->proc.set_bus_arrangements(processor, &stereo, 1, &out, 1) != V3_OK)
            throw std::runtime_error("stereo refused");
        (*component)->comp.activate_bus(component, V3_AUDIO, V3_INPUT, 0, true);
        (*component)->comp.activate_bus(component, V3_AUDIO, V3_OUTPUT, 0, true);
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxBlock, sampleRate};
        (*processor)->proc.setup_processing(processor, &setup);
        (*component)->comp.set_active(component, true);
        active = true;
        (*processor)->proc.set_processing(processor, true);
        processing = true;
    }

    // One block of one bus each way, with the channels given (a host may get their number wrong).
    v3_result process(std::vector<float*> inputs, std::vector<float*> outputs, int32_t frames,
                      Vst3ParameterChanges* changes = nullptr)
    {
        Vst3ParameterChanges none;
        v3_audio_bus_buffers in{};
        in.num_channels = static_cast<int32_t>(inputs.size());
        in.channel_buffers_32 = inputs.data();
        v3_audio_bus_buffers out{};
        out.num_channels = static_cast<int32_t>(outputs.size());
        out.channel_buffers_32 = outputs.data();
        v3_process_data data{};
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = frames;
        data.num_input_buses = 1;
        data.num_output_buses = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.input_params = (changes != nullptr ? changes : &none)->handle();
        data.output_params = reported.handle();
        return (*processor)->proc.process(processor, &data);
    }

    // A stereo block of the mono signal, as the tests' voice enters a microphone track.
    v3_result processMono(const float* mono, int32_t frames, Vst3ParameterChanges* changes = nullptr)
    {
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        std::vector<float> inL(mono, mono + frames), inR(mono, mono + frames);
        return process({inL.data(), inR.data()}, {l.data(), r.data()}, frames, changes);
    }

    std::vector<uint8_t> save(size_t writeLimit = 1u << 30)
    {
        Vst3Stream stream({}, {writeLimit});
        if ((*component)->comp.get_state(component, stream.handle()) != V3_OK)
            throw std::runtime_error("VST3 get_state failed");
        return stream.bytes;
    }
    v3_result load(const std::vector<uint8_t>& bytes, const std::vector<size_t>& readSizes = {511})
    {
        Vst3Stream stream(bytes, readSizes);
        return (*component)->comp.set_state(component, stream.handle());
    }
    v3_result load(Vst3Stream& stream) { return (*component)->comp.set_state(component, stream.handle()); }

    // The plain value of a parameter as the edit controller reports it to the host.
    double plainValue(v3_param_id id)
    {
        v3_edit_controller& c = (*controller)->ctrl;
        return c.normalised_parameter_to_plain(controller, id, c.get_parameter_normalised(controller, id));
    }

    v3_component_cpp** component = nullptr;
    v3_audio_processor_cpp** processor = nullptr;
    v3_edit_controller_cpp** controller = nullptr;
    Vst3ParameterChanges reported; // what the plug-in sends back, over all blocks
    bool active = false;
    bool processing = false;
};

} // namespace testhost
