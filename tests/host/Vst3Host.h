// A small VST3 host for tests: loads the built Linux module through its exports and factory, and drives
// one component through its component, audio processor and edit controller interfaces, with host-side
// streams and parameter change lists; with a host application (for the plug-in's messages), a component
// handler that records what the plug-in tells the host, and a frame with a run loop for its editor.
#pragma once

#include "Chunk.h"
#include "travesty/audio_processor.h"
#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testhost {

// The module stays loaded for the life of the test program, as a host keeps it.
class Vst3Module {
public:
    // The function-local static is built on the first call only. If its constructor throws, the
    // next call tries again. The library is never closed with dlclose.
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
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than
        // mid-test; RTLD_LOCAL keeps the module's symbols out of the global namespace.
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error(dlerror());
        // ModuleEntry must succeed with the handle before the factory is used; a false return
        // counts as "not a VST3 module".
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        auto get = reinterpret_cast<const void* (*)()>(dlsym(handle, "GetPluginFactory"));
        if (entry == nullptr || get == nullptr || !entry(handle))
            throw std::runtime_error("not a VST3 module");
        // Class 0 of the factory is taken as the component every Vst3Instance creates.
        factory = static_cast<v3_plugin_factory**>(const_cast<void*>(get()));
        v3_class_info info{};
        v3_cpp_obj(factory)->get_class_info(factory, 0, &info);
        std::memcpy(classId, info.class_id, sizeof classId);
    }
};

// A host's stream: reads and writes of at most the given sizes, in turn (cycling). `overstate` makes
// every read report that many bytes more than it delivered, as a broken host would.
struct Vst3Stream {
    // The plug-in sees this object as a pointer to a pointer to this table. That is why the table
    // pointer must stay the first member, and why every host object below puts its own table
    // pointer first.
    struct Table {
        v3_funknown unknown;
        v3_bstream stream;
    };
    const Table* table;
    std::vector<uint8_t> bytes;
    // Cycled per call by limit(), so it must not be empty, since limit takes the call count modulo
    // its size.
    std::vector<size_t> sizes;
    size_t pos = 0;
    // One counter for reads and writes together, so a stream both read and written steps through
    // one shared cycle.
    size_t call = 0;
    int32_t overstate = 0;

    // The default 511-byte limit makes a reader loop to get more than 511 bytes.
    explicit Vst3Stream(std::vector<uint8_t> data, std::vector<size_t> limits = {511})
        : table(&kTable), bytes(std::move(data)), sizes(std::move(limits))
    {
    }
    v3_bstream** handle() { return reinterpret_cast<v3_bstream**>(this); }
    // Example: with sizes {3, 5}, four calls each asking for 100 bytes get 3, 5, 3 and 5.
    size_t limit(size_t asked) { return std::min(asked, sizes[call++ % sizes.size()]); }

    // The stream lives on the host's stack and is not reference counted: ref and unref both return
    // 1, and no other interface is offered.
    static v3_result V3_API queryInterface(void*, const v3_tuid, void** obj)
    {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static v3_result V3_API read(void* self, void* buffer, int32_t asked, int32_t* done)
    {
        Vst3Stream* s = static_cast<Vst3Stream*>(self);
        // The request is clamped to the bytes left first; at the end n is 0.
        const size_t n = s->limit(std::min(static_cast<size_t>(asked), s->bytes.size() - s->pos));
        std::memcpy(buffer, s->bytes.data() + s->pos, n);
        s->pos += n;
        *done = static_cast<int32_t>(n) + (n > 0 ? s->overstate : 0);
        return V3_OK;
    }
    static v3_result V3_API write(void* self, void* buffer, int32_t offered, int32_t* done)
    {
        Vst3Stream* s = static_cast<Vst3Stream*>(self);
        // A write keeps at most the current limit, and done tells the writer how much was taken;
        // the writer must offer the rest again.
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
    // ref fills both the ref and unref slots.
    static constexpr Table kTable = {{queryInterface, ref, ref}, {read, write, seek, tell}};
};

// A stream that goes wrong as a FaultyStream says; an error is the host's kResultFalse.
struct Vst3FaultyStream {
    const Vst3Stream::Table* table = &kTable;
    FaultyStream* source;

    explicit Vst3FaultyStream(FaultyStream& s) : source(&s) {}
    v3_bstream** handle() { return reinterpret_cast<v3_bstream**>(this); }

    static v3_result V3_API read(void* self, void* buffer, int32_t asked, int32_t* done)
    {
        // A read of -1 returns V3_FALSE with done 0. Any other negative count is passed on as done
        // with V3_OK. A count of 0 or more is reported as read.
        const int64_t n = static_cast<Vst3FaultyStream*>(self)->source->read(buffer, static_cast<size_t>(asked));
        *done = n < 0 && n != -1 ? static_cast<int32_t>(n) : static_cast<int32_t>(std::max<int64_t>(n, 0));
        return n == -1 ? V3_FALSE : V3_OK;
    }
    // Every write is refused with nothing written.
    static v3_result V3_API write(void*, void*, int32_t, int32_t* done)
    {
        *done = 0;
        return V3_FALSE;
    }
    static v3_result V3_API tell(void* self, int64_t* pos)
    {
        *pos = static_cast<int64_t>(static_cast<Vst3FaultyStream*>(self)->source->pos);
        return V3_OK;
    }
    static constexpr Vst3Stream::Table kTable = {{Vst3Stream::queryInterface, Vst3Stream::ref, Vst3Stream::ref},
                                                 {read, write, Vst3Stream::seek, tell}};
};

// Parameter changes for one process call, each a parameter id with points of (frame, normalised value);
// the same class collects what the plug-in reports back.
class Vst3ParameterChanges {
public:
    // Each queue is itself an interface object: its table pointer first, then the parameter id and
    // its (frame, value) points.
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
        // An index outside the points gives V3_INVALID_ARG and leaves the outputs untouched.
        static v3_result V3_API point(void* self, int32_t index, int32_t* offset, double* value)
        {
            const Queue* q = static_cast<Queue*>(self);
            if (index < 0 || static_cast<size_t>(index) >= q->points.size())
                return V3_INVALID_ARG;
            *offset = q->points[static_cast<size_t>(index)].first;
            *value = q->points[static_cast<size_t>(index)].second;
            return V3_OK;
        }
        // Points are appended as given, with no sorting or merging, and the index returned is the
        // new point's position.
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

    // Each change becomes its own queue with one point at frame 0. Two changes to the same id give
    // two queues.
    explicit Vst3ParameterChanges(const std::vector<std::pair<v3_param_id, double>>& changes = {})
    {
        for (const auto& c : changes) {
            Queue q;
            q.id = c.first;
            q.points.push_back({0, c.second});
            queues_.push_back(q);
        }
    }
    // Not copyable, because the plug-in holds this object's address and the addresses of its
    // queues.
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
    // Always appends a new queue, even if the id already has one; the returned pointer stays valid
    // because the deque does not move its elements.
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

// A message the host makes for the plug-in (its editor and its controller talk with them), with its
// attribute list; freed at its last release.
class Vst3Message {
public:
    // The count starts at 1, so the caller owns one reference, and the message is deleted when
    // unref brings it to 0.
    static v3_message** create()
    {
        Vst3Message* m = new Vst3Message;
        return reinterpret_cast<v3_message**>(m);
    }

private:
    struct MessageTable {
        v3_funknown unknown;
        v3_message message;
    };
    struct AttributesTable {
        v3_funknown unknown;
        v3_attribute_list list;
    };
    // Embedded in its message. Its ref and unref forward to the owner, so holding the attribute
    // list keeps the whole message alive.
    struct Attributes {
        const AttributesTable* table = &kAttributesTable;
        Vst3Message* owner = nullptr;
        std::map<std::string, int64_t> ints;
        std::map<std::string, double> floats;
        std::map<std::string, std::vector<int16_t>> strings;
        std::map<std::string, std::vector<uint8_t>> binaries;
    };

    // The back-pointer is needed by the attribute list's ref, unref and query, which all act on
    // the owner.
    Vst3Message() { attributes.owner = this; }

    static Vst3Message* of(void* self) { return static_cast<Vst3Message*>(self); }
    static Attributes* attributesOf(void* self) { return static_cast<Attributes*>(self); }

    // A successful query adds a reference that the caller must release.
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_message_iid)) {
            ref(self);
            *obj = self;
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    // The count is atomic, so references taken and dropped on different threads stay consistent.
    static uint32_t V3_API ref(void* self) { return ++of(self)->refs; }
    static uint32_t V3_API unref(void* self)
    {
        const uint32_t left = --of(self)->refs;
        if (left == 0)
            delete of(self);
        return left;
    }
    static const char* V3_API getId(void* self) { return of(self)->id.c_str(); }
    // A null id is stored as an empty string.
    static void V3_API setId(void* self, const char* id) { of(self)->id = id != nullptr ? id : ""; }
    static v3_attribute_list** V3_API getAttributes(void* self)
    {
        return reinterpret_cast<v3_attribute_list**>(&of(self)->attributes);
    }

    static v3_result V3_API attributesQuery(void* self, const v3_tuid iid, void** obj)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_attribute_list_iid)) {
            attributesRef(self);
            *obj = self;
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API attributesRef(void* self) { return ref(attributesOf(self)->owner); }
    static uint32_t V3_API attributesUnref(void* self) { return unref(attributesOf(self)->owner); }
    // Each setter overwrites any earlier value stored under the same key.
    static v3_result V3_API setInt(void* self, const char* id, int64_t value)
    {
        attributesOf(self)->ints[id] = value;
        return V3_OK;
    }
    static v3_result V3_API getInt(void* self, const char* id, int64_t* value)
    {
        const auto& m = attributesOf(self)->ints;
        const auto it = m.find(id);
        if (it == m.end())
            return V3_INVALID_ARG;
        *value = it->second;
        return V3_OK;
    }
    static v3_result V3_API setFloat(void* self, const char* id, double value)
    {
        attributesOf(self)->floats[id] = value;
        return V3_OK;
    }
    static v3_result V3_API getFloat(void* self, const char* id, double* value)
    {
        const auto& m = attributesOf(self)->floats;
        const auto it = m.find(id);
        if (it == m.end())
            return V3_INVALID_ARG;
        *value = it->second;
        return V3_OK;
    }
    // Copies up to the terminating zero, without it; a null text stores an empty string.
    static v3_result V3_API setString(void* self, const char* id, const int16_t* text)
    {
        std::vector<int16_t> copy;
        while (text != nullptr && *text != 0)
            copy.push_back(*text++);
        attributesOf(self)->strings[id] = copy;
        return V3_OK;
    }
    // `size` in bytes, the terminating zero included, as the SDK has it.
    static v3_result V3_API getString(void* self, const char* id, int16_t* text, uint32_t size)
    {
        const auto& m = attributesOf(self)->strings;
        const auto it = m.find(id);
        // Fewer than 2 bytes cannot even hold the terminating zero.
        if (it == m.end() || size < sizeof(int16_t))
            return V3_INVALID_ARG;
        // Example: size 10 gives 5 slots, so at most 4 characters plus the zero; a 10-character
        // string comes back cut to 4.
        const size_t n = std::min<size_t>(it->second.size(), size / sizeof(int16_t) - 1);
        std::copy(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(n), text);
        text[n] = 0;
        return V3_OK;
    }
    static v3_result V3_API setBinary(void* self, const char* id, const void* data, uint32_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        attributesOf(self)->binaries[id] = std::vector<uint8_t>(p, p + size);
        return V3_OK;
    }
    // The returned pointer is into the stored vector, valid until that key is set again or the
    // message is freed.
    static v3_result V3_API getBinary(void* self, const char* id, const void** data, uint32_t* size)
    {
        const auto& m = attributesOf(self)->binaries;
        const auto it = m.find(id);
        if (it == m.end())
            return V3_INVALID_ARG;
        *data = it->second.data();
        *size = static_cast<uint32_t>(it->second.size());
        return V3_OK;
    }

    static constexpr MessageTable kMessageTable = {{queryInterface, ref, unref}, {getId, setId, getAttributes}};
    static constexpr AttributesTable kAttributesTable = {
        {attributesQuery, attributesRef, attributesUnref},
        {setInt, getInt, setFloat, getFloat, setString, getString, setBinary, getBinary}};

    const MessageTable* table = &kMessageTable;
    std::atomic<uint32_t> refs{1};
    std::string id;
    Attributes attributes;
};

// The host application the component is initialised with: it makes messages for the plug-in.
struct Vst3HostApplication {
    // A single host application with no reference counting (ref returns 1); it must outlive the
    // component it initialises.
    struct Table {
        v3_funknown unknown;
        v3_host_application app;
    };
    const Table* table = &kTable;

    v3_funknown** context() { return reinterpret_cast<v3_funknown**>(this); }

    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_host_application_iid)) {
            *obj = self;
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    // Copies at most 127 characters and then the zero, within the 128 slots.
    static v3_result V3_API getName(void*, v3_str_128 name)
    {
        const char* text = "Kestrilon test host";
        size_t i = 0;
        for (; text[i] != '\0' && i < 127; ++i)
            name[i] = text[i];
        name[i] = 0;
        return V3_OK;
    }
    static v3_result V3_API createInstance(void*, v3_tuid cid, v3_tuid iid, void** obj)
    {
        // Only messages are made, and only when both the class id and the interface id are the
        // message interface id.
        if (v3_tuid_match(cid, v3_message_iid) && v3_tuid_match(iid, v3_message_iid)) {
            *obj = Vst3Message::create();
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static constexpr Table kTable = {{queryInterface, ref, ref}, {getName, createInstance}};
};

// The host's side of the edit controller: the edits the editor makes, the restarts it asks for, and the
// dirty flag (IComponentHandler2), each with the thread that called.
struct Vst3ComponentHandler {
    // IComponentHandler and IComponentHandler2 use separate tables. The Second sub-object carries
    // the second table and sends its queries back through the owner.
    struct Table {
        v3_funknown unknown;
        v3_component_handler handler;
    };
    struct Table2 {
        v3_funknown unknown;
        v3_component_handler2 handler;
    };
    struct Second {
        const Table2* table = &kTable2;
        Vst3ComponentHandler* owner = nullptr;
    };

    // Second needs the back-pointer for setDirty and for its queries.
    Vst3ComponentHandler() { second.owner = this; }
    Vst3ComponentHandler(const Vst3ComponentHandler&) = delete;
    Vst3ComponentHandler& operator=(const Vst3ComponentHandler&) = delete;

    v3_component_handler** handle() { return reinterpret_cast<v3_component_handler**>(this); }

    struct Calls {
        uint32_t setDirty = 0;
        uint32_t setDirtyOffMainThread = 0; // made on a thread other than the one given as the main one
        uint32_t performEdit = 0;
    };
    // Returns a copy taken under the lock, so it is consistent even while the plug-in calls in
    // from other threads.
    Calls calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    // The thread that runs the host's main loop (the editor's timers).
    void setMainThread(std::thread::id id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        mainThread = id;
    }

    static Vst3ComponentHandler* of(void* self) { return static_cast<Vst3ComponentHandler*>(self); }
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_component_handler_iid)) {
            *obj = self;
            return V3_OK;
        }
        if (v3_tuid_match(iid, v3_component_handler2_iid)) {
            *obj = &of(self)->second;
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static v3_result V3_API secondQuery(void* self, const v3_tuid iid, void** obj)
    {
        return queryInterface(static_cast<Second*>(self)->owner, iid, obj);
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static v3_result V3_API beginEdit(void*, v3_param_id) { return V3_OK; }
    // Only the count is kept; the id and value are dropped, and beginEdit and endEdit are not
    // counted.
    static v3_result V3_API performEdit(void* self, v3_param_id, double)
    {
        std::lock_guard<std::mutex> lock(of(self)->mutex);
        ++of(self)->recorded.performEdit;
        return V3_OK;
    }
    static v3_result V3_API endEdit(void*, v3_param_id) { return V3_OK; }
    static v3_result V3_API restartComponent(void*, int32_t) { return V3_OK; }
    // Only setDirty(true) is counted. The caller's thread is compared with the main thread, which
    // defaults to the thread that built this handler.
    static v3_result V3_API setDirty(void* self, v3_bool state)
    {
        Vst3ComponentHandler* owner = static_cast<Second*>(self)->owner;
        std::lock_guard<std::mutex> lock(owner->mutex);
        if (state) {
            ++owner->recorded.setDirty;
            if (std::this_thread::get_id() != owner->mainThread)
                ++owner->recorded.setDirtyOffMainThread;
        }
        return V3_OK;
    }
    static v3_result V3_API requestOpenEditor(void*, const char*) { return V3_NOT_IMPLEMENTED; }
    static v3_result V3_API groupEdit(void*) { return V3_OK; }

    static constexpr Table kTable = {{queryInterface, ref, ref}, {beginEdit, performEdit, endEdit, restartComponent}};
    // The last two entries both use groupEdit, which accepts and does nothing.
    static constexpr Table2 kTable2 = {{secondQuery, ref, ref}, {setDirty, requestOpenEditor, groupEdit, groupEdit}};

    const Table* table = &kTable;
    Second second;
    mutable std::mutex mutex;
    Calls recorded;
    std::thread::id mainThread = std::this_thread::get_id();
};

// The frame an editor is shown in, with the run loop a Linux host lends its editors: the editor's
// timers run when the host's main loop calls runTimers().
struct Vst3PlugFrame {
    struct Table {
        v3_funknown unknown;
        v3_plugin_frame frame;
    };
    struct LoopTable {
        v3_funknown unknown;
        v3_run_loop loop;
    };
    struct RunLoop {
        const LoopTable* table = &kLoopTable;
        Vst3PlugFrame* owner = nullptr;
    };

    Vst3PlugFrame() { runLoop.owner = this; }
    Vst3PlugFrame(const Vst3PlugFrame&) = delete;
    Vst3PlugFrame& operator=(const Vst3PlugFrame&) = delete;

    v3_plugin_frame** handle() { return reinterpret_cast<v3_plugin_frame**>(this); }

    // Iterates over a copy, so a timer that registers or unregisters timers during on_timer cannot
    // invalidate the loop. Timers added during this call first fire on the next call. Intervals
    // are ignored: each call fires every registered timer once.
    void runTimers()
    {
        const std::vector<v3_timer_handler**> now = timers;
        for (v3_timer_handler** t : now)
            v3_cpp_obj(t)->on_timer(t);
    }

    static Vst3PlugFrame* of(void* self) { return static_cast<Vst3PlugFrame*>(self); }
    static Vst3PlugFrame* ownerOf(void* self) { return static_cast<RunLoop*>(self)->owner; }
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_frame_iid)) {
            *obj = self;
            return V3_OK;
        }
        if (v3_tuid_match(iid, v3_run_loop_iid)) {
            *obj = &of(self)->runLoop;
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static v3_result V3_API loopQuery(void* self, const v3_tuid iid, void** obj)
    {
        return queryInterface(ownerOf(self), iid, obj);
    }
    static uint32_t V3_API ref(void*) { return 1; }
    // The requested size is recorded and accepted; the frame applies no size of its own.
    static v3_result V3_API resizeView(void* self, v3_plugin_view**, v3_view_rect* rect)
    {
        of(self)->resizeRequests.push_back(*rect);
        return V3_OK;
    }
    // Event handlers are accepted but never called.
    static v3_result V3_API registerEventHandler(void*, v3_event_handler**, int) { return V3_OK; }
    static v3_result V3_API unregisterEventHandler(void*, v3_event_handler**) { return V3_OK; }
    // The interval is ignored. A handler registered twice fires twice per runTimers call, until
    // unregistering removes both copies.
    static v3_result V3_API registerTimer(void* self, v3_timer_handler** handler, uint64_t)
    {
        ownerOf(self)->timers.push_back(handler);
        return V3_OK;
    }
    static v3_result V3_API unregisterTimer(void* self, v3_timer_handler** handler)
    {
        std::vector<v3_timer_handler**>& t = ownerOf(self)->timers;
        t.erase(std::remove(t.begin(), t.end(), handler), t.end());
        return V3_OK;
    }

    static constexpr Table kTable = {{queryInterface, ref, ref}, {resizeView}};
    static constexpr LoopTable kLoopTable = {
        {loopQuery, ref, ref}, {registerEventHandler, unregisterEventHandler, registerTimer, unregisterTimer}};

    const Table* table = &kTable;
    RunLoop runLoop;
    std::vector<v3_timer_handler**> timers;
    std::vector<v3_view_rect> resizeRequests;
};

// One component with its audio processor and edit controller, created and torn down as a host does;
// initialised with the host application given, if any.
class Vst3Instance {
public:
    // Creates class 0 and initialises it with the given context. The processor and controller are
    // both queried from that one component object, so the plug-in must implement all three
    // interfaces on it.
    explicit Vst3Instance(v3_funknown** context = nullptr)
    {
        Vst3Module& module = Vst3Module::get();
        if (v3_cpp_obj(module.factory)
                ->create_instance(module.factory, module.classId, v3_component_iid,
                                  reinterpret_cast<void**>(&component)) != V3_OK)
            throw std::runtime_error("no VST3 component");
        (*component)->base.initialize(component, context);
        (*component)->query_interface(component, v3_audio_processor_iid, reinterpret_cast<void**>(&processor));
        (*component)->query_interface(component, v3_edit_controller_iid, reinterpret_cast<void**>(&controller));
        if (processor == nullptr || controller == nullptr)
            throw std::runtime_error("the component has no processor or controller");
    }
    // Teardown runs in reverse order: stop processing, deactivate, release the processor and
    // controller references, terminate, then release the component itself.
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
        // The output gets its own variable because both arrangements are passed by pointer.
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
        // An empty list stands in when no changes are given, so the plug-in always gets a non-null
        // input list from this call.
        Vst3ParameterChanges none;
        v3_audio_bus_buffers in{};
        in.num_channels = static_cast<int32_t>(inputs.size());
        in.channel_buffers_32 = inputs.data();
        v3_audio_bus_buffers out{};
        out.num_channels = static_cast<int32_t>(outputs.size());
        out.channel_buffers_32 = outputs.data();
        // Output changes always go to reported, so what the plug-in sends piles up over every
        // block this instance processes.
        return processLists(&in, &out, frames, (changes != nullptr ? changes : &none)->handle(), reported.handle());
    }

    // The same with the host's own lists, any of which VST3 lets it leave out (null); null buses count none.
    v3_result processLists(v3_audio_bus_buffers* inputs, v3_audio_bus_buffers* outputs, int32_t frames,
                           v3_param_changes** inputParams, v3_param_changes** outputParams)
    {
        v3_process_data data{};
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = frames;
        // A null bus pointer is passed as zero buses rather than as one bus with no buffers.
        data.num_input_buses = inputs != nullptr ? 1 : 0;
        data.num_output_buses = outputs != nullptr ? 1 : 0;
        data.inputs = inputs;
        data.outputs = outputs;
        data.input_params = inputParams;
        data.output_params = outputParams;
        // Null unless a test sets it, in which case the plug-in gets no transport.
        data.ctx = context;
        return (*processor)->proc.process(processor, &data);
    }

    // A stereo block of the mono signal, as the tests' voice enters a microphone track.
    v3_result processMono(const float* mono, int32_t frames, Vst3ParameterChanges* changes = nullptr)
    {
        // The mono signal is copied into both input channels; the output buffers are scratch and
        // dropped after the call.
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        std::vector<float> inL(mono, mono + frames), inR(mono, mono + frames);
        return process({inL.data(), inR.data()}, {l.data(), r.data()}, frames, changes);
    }

    // A default limit of 1 << 30 (1073741824) bytes lets get_state write in one piece; a smaller
    // limit forces it to loop.
    std::vector<uint8_t> save(size_t writeLimit = 1u << 30)
    {
        Vst3Stream stream({}, {writeLimit});
        if ((*component)->comp.get_state(component, stream.handle()) != V3_OK)
            throw std::runtime_error("VST3 get_state failed");
        return stream.bytes;
    }
    // Reads default to at most 511 bytes per call, so set_state must loop over short reads.
    v3_result load(const std::vector<uint8_t>& bytes, const std::vector<size_t>& readSizes = {511})
    {
        Vst3Stream stream(bytes, readSizes);
        return (*component)->comp.set_state(component, stream.handle());
    }
    v3_result load(Vst3Stream& stream) { return (*component)->comp.set_state(component, stream.handle()); }
    v3_result load(FaultyStream& source)
    {
        Vst3FaultyStream stream(source);
        return (*component)->comp.set_state(component, stream.handle());
    }

    // The plain value of a parameter as the edit controller reports it to the host.
    double plainValue(v3_param_id id)
    {
        v3_edit_controller& c = (*controller)->ctrl;
        return c.normalised_parameter_to_plain(controller, id, c.get_parameter_normalised(controller, id));
    }

    v3_component_cpp** component = nullptr;
    v3_audio_processor_cpp** processor = nullptr;
    v3_edit_controller_cpp** controller = nullptr;
    Vst3ParameterChanges reported;         // what the plug-in sends back, over all blocks
    v3_process_context* context = nullptr; // the host's transport for the blocks, if any
    bool active = false;
    bool processing = false;
};

} // namespace testhost
