// The audio thread makes no system call, in either module, whatever a host hands it. A child process
// builds CLAP and VST3 instances, then traps every system call of its own thread with a seccomp filter
// (each one is counted by a signal handler and skipped) and processes a few thousand blocks on that
// thread: a voice to play and record, parameter changes and the processor's own changes going back, events
// of other spaces, sizes and kinds, null events, blocks without lists or frames, deactivated buses without
// buffers, and blocks the modules refuse. The plug-ins' worker threads are not trapped. The counting stops
// before the child ends, whose exit and the sanitizers' own work are not the audio thread's.
#include "ClapHost.h"
#include "Parameters.h"
#include "Parts.h"
#include "VoiceSignals.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__) && defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#define KESTRILON_CAN_TRAP_SYSCALLS 1
#endif

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer defers signals to its own calls, so the handler would not count where it should.
#undef KESTRILON_CAN_TRAP_SYSCALLS
#endif

namespace {

using testhost::ClapInstance;

constexpr uint32_t kBlock = 256;

#ifdef KESTRILON_CAN_TRAP_SYSCALLS

// Shared with the parent: what the child's audio thread tried.
struct Report {
    std::atomic<bool> counting;
    std::atomic<int> calls;
    int numbers[32];
    std::atomic<int> blocks;
    std::atomic<uint32_t> eventsBack; // what the modules pushed to the CLAP output list
    std::atomic<bool> trapWorks;      // a call made on purpose was counted
    std::atomic<bool> finished;
};

Report* report = nullptr;

void onTrappedCall(int, siginfo_t* info, void* context)
{
    if (report->counting.load()) {
        const int n = report->calls.fetch_add(1);
        if (n < 32)
            report->numbers[n] = info->si_syscall;
    }
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// From here on every system call of the calling thread traps, but returning from the handler and ending
// the process.
bool trapSystemCalls()
{
    struct sigaction action {};
    action.sa_sigaction = &onTrappedCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, nullptr) != 0)
        return false;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    struct sock_fprog program {};
    program.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]);
    program.filter = filter;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

#endif

// A CLAP input list over events made beforehand, and an output list that only counts: neither allocates.
struct ClapLists {
    const std::vector<const clap_event_header_t*>* events = nullptr;
    uint32_t pushed = 0;
    clap_input_events_t in{};
    clap_output_events_t out{};

    ClapLists()
    {
        in.ctx = this;
        in.size = [](const clap_input_events_t* l) {
            return static_cast<uint32_t>(static_cast<const ClapLists*>(l->ctx)->events->size());
        };
        in.get = [](const clap_input_events_t* l, uint32_t i) {
            const auto& e = *static_cast<const ClapLists*>(l->ctx)->events;
            return i < e.size() ? e[i] : nullptr;
        };
        out.ctx = this;
        out.try_push = [](const clap_output_events_t* l, const clap_event_header_t*) {
            ++static_cast<ClapLists*>(const_cast<void*>(l->ctx))->pushed;
            return true;
        };
    }
};

// A VST3 list of the changes the plug-in reports that holds at most `capacity` of them (0: a full list)
// and allocates nothing.
class FixedChanges {
public:
    explicit FixedChanges(int32_t capacity) : capacity_(capacity) {}
    v3_param_changes** handle() { return reinterpret_cast<v3_param_changes**>(this); }
    void clear() { count_ = 0; }

private:
    struct Queue {
        struct Table {
            v3_funknown unknown;
            v3_param_value_queue queue;
        };
        const Table* table = &kQueueTable;
        v3_param_id id = 0;
        int32_t points = 0;

        static v3_param_id V3_API paramId(void* self) { return static_cast<Queue*>(self)->id; }
        static int32_t V3_API pointCount(void* self) { return static_cast<Queue*>(self)->points; }
        static v3_result V3_API point(void*, int32_t, int32_t*, double*) { return V3_INVALID_ARG; }
        static v3_result V3_API addPoint(void* self, int32_t, double, int32_t* index)
        {
            *index = static_cast<Queue*>(self)->points++;
            return V3_OK;
        }
        static constexpr Table kQueueTable = {
            {testhost::Vst3Stream::queryInterface, testhost::Vst3Stream::ref, testhost::Vst3Stream::ref},
            {paramId, pointCount, point, addPoint}};
    };
    struct Table {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    static FixedChanges* of(void* self) { return static_cast<FixedChanges*>(self); }
    static int32_t V3_API count(void* self) { return of(self)->count_; }
    static v3_param_value_queue** V3_API data(void* self, int32_t index)
    {
        return index >= 0 && index < of(self)->count_
                   ? reinterpret_cast<v3_param_value_queue**>(&of(self)->queues_[index])
                   : nullptr;
    }
    static v3_param_value_queue** V3_API add(void* self, v3_param_id* id, int32_t* index)
    {
        FixedChanges* c = of(self);
        if (c->count_ >= c->capacity_)
            return nullptr;
        Queue& q = c->queues_[c->count_];
        q.id = *id;
        q.points = 0;
        *index = c->count_++;
        return reinterpret_cast<v3_param_value_queue**>(&q);
    }
    static constexpr Table kTable = {
        {testhost::Vst3Stream::queryInterface, testhost::Vst3Stream::ref, testhost::Vst3Stream::ref},
        {count, data, add}};

    const Table* table_ = &kTable;
    int32_t capacity_;
    int32_t count_ = 0;
    Queue queues_[64];
};

// Everything the child's audio thread is handed, made before the trap is set.
struct Work {
    std::vector<float> voice = signals::hummedLine({48, 55, 52, 60}, 0.4, 0.1).samples;
    std::vector<float> quiet = std::vector<float>(kBlock, 0.0f);
    std::vector<float> outL = std::vector<float>(4 * kBlock), outR = std::vector<float>(4 * kBlock);

    // CLAP: each block's list is one of these, by the block number.
    std::vector<clap_event_param_value_t> values;
    std::vector<std::vector<uint8_t>> odd; // events of other spaces, sizes and kinds
    std::vector<std::vector<const clap_event_header_t*>> lists;

    Work()
    {
        auto value = [](clap_id id, double v, uint16_t space = CLAP_CORE_EVENT_SPACE_ID) {
            return clap_event_param_value_t{{sizeof(clap_event_param_value_t), 0, space, CLAP_EVENT_PARAM_VALUE, 0},
                                            id,
                                            nullptr,
                                            -1,
                                            -1,
                                            -1,
                                            -1,
                                            v};
        };
        using namespace kestrilon;
        values = {value(kParamPart, kPartBass), value(kParamBars, 1),   value(kParamRecord, 1),
                  value(kParamPlay, 1),         value(kParamRecord, 0), value(kParamPart, kPartDrums),
                  value(kParamTempo, 140),      value(kParamBypass, 1), value(kParamBypass, 0),
                  value(kParamTempo, 200, 7)};
        for (uint16_t space : {uint16_t(1), uint16_t(0xffff)})
            for (uint16_t type = CLAP_EVENT_NOTE_ON; type <= CLAP_EVENT_MIDI2; ++type) {
                std::vector<uint8_t> e(96, 0);
                clap_event_param_value_t v = value(kParamTempo, 200, space);
                v.header.type = type;
                std::memcpy(e.data(), &v, sizeof v);
                odd.push_back(e);
            }
        for (uint32_t size : {uint32_t(sizeof(clap_event_header_t)), uint32_t(sizeof(clap_event_midi_t) + 3), 96u}) {
            std::vector<uint8_t> e(96, 0);
            clap_event_header_t h{size, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
            std::memcpy(e.data(), &h, sizeof h);
            odd.push_back(e);
        }
        for (uint16_t type : {CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_MOD, CLAP_EVENT_TRANSPORT,
                              CLAP_EVENT_NOTE_ON, CLAP_EVENT_PARAM_VALUE}) {
            std::vector<uint8_t> e(96, 0);
            clap_event_header_t h{type == CLAP_EVENT_PARAM_VALUE ? 20u : 96u, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
            std::memcpy(e.data(), &h, sizeof h);
            odd.push_back(e);
        }
        std::vector<const clap_event_header_t*> noise;
        for (const auto& e : odd)
            noise.push_back(reinterpret_cast<const clap_event_header_t*>(e.data()));
        noise.push_back(nullptr);
        // 0: noise; 1: a bass layer of one bar; 2: play on; 3: stop; 4: drums, another tempo; 5, 6: bypass
        const std::vector<std::vector<size_t>> picks = {{}, {0, 1, 2}, {3}, {4}, {5, 6, 2}, {7}, {8}};
        for (const auto& pick : picks) {
            std::vector<const clap_event_header_t*> list;
            for (size_t i : pick)
                list.push_back(&values[i].header);
            list.insert(list.end(), noise.begin(), noise.end());
            lists.push_back(list);
        }
    }

    const std::vector<const clap_event_header_t*>& clapList(int block) const
    {
        switch (block % 600) {
        case 10:
            return lists[1];
        case 200:
            return lists[2];
        case 300:
            return lists[3];
        case 350:
            return lists[4];
        case 500:
            return lists[5];
        case 520:
            return lists[6];
        default:
            return lists[0];
        }
    }

    const float* input(int block) const
    {
        const size_t blocks = voice.size() / kBlock;
        return block % 2 == 0 ? voice.data() + (static_cast<size_t>(block / 2) % blocks) * kBlock : quiet.data();
    }
};

#ifdef KESTRILON_CAN_TRAP_SYSCALLS

// The child's whole life; it never returns.
[[noreturn]] void runChild()
{
    Work work;
    testhost::ClapModule module(KESTRILON_CLAP_MODULE);
    ClapInstance clap(module);
    if (!clap.activate(48000.0, 4 * kBlock))
        _exit(2);
    ClapLists lists;

    // Three VST3 components: both buses on, the input bus off, the output bus off.
    testhost::Vst3Instance both, noInput, noOutput;
    for (testhost::Vst3Instance* v : {&both, &noInput, &noOutput})
        v->start(48000.0, 4 * kBlock);
    (*noInput.component)->comp.activate_bus(noInput.component, V3_AUDIO, V3_INPUT, 0, false);
    (*noOutput.component)->comp.activate_bus(noOutput.component, V3_AUDIO, V3_OUTPUT, 0, false);
    testhost::Vst3ParameterChanges record({{kestrilon::kParamBars, 0.0}, {kestrilon::kParamRecord, 1.0}});
    testhost::Vst3ParameterChanges play({{kestrilon::kParamPlay, 1.0}, {kestrilon::kParamTempo, 0.5}});
    testhost::Vst3ParameterChanges none;
    FixedChanges reported(64), full(0);
    float* nulls[] = {nullptr, nullptr};

    auto clapBlock = [&](int block) {
        const float* ins[2] = {work.input(block), work.input(block)};
        float* outs[2] = {work.outL.data(), work.outR.data()};
        clap_audio_buffer_t in{}, out{};
        in.data32 = const_cast<float**>(ins);
        in.channel_count = 2;
        out.data32 = outs;
        out.channel_count = block % 97 == 5 ? 1 : 2; // now and then a block the module refuses
        clap_process_t p{};
        p.steady_time = -1;
        p.frames_count = kBlock;
        p.audio_inputs = &in;
        p.audio_outputs = &out;
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        lists.events = &work.clapList(block);
        p.in_events = &lists.in;
        p.out_events = &lists.out;
        clap.plugin()->process(clap.plugin(), &p);
        if (block % 50 == 25) {
            const auto* params = clap.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
            params->flush(clap.plugin(), &lists.in, &lists.out);
        }
    };
    auto vst3Block = [&](testhost::Vst3Instance& v, int block) {
        float* ins[2] = {const_cast<float*>(work.input(block)), const_cast<float*>(work.input(block))};
        float* outs[2] = {work.outL.data(), work.outR.data()};
        const bool inputOff = &v == &noInput, outputOff = &v == &noOutput;
        v3_audio_bus_buffers in{}, out{};
        in.num_channels = 2;
        in.channel_buffers_32 = inputOff ? nulls : ins;
        out.num_channels = 2;
        out.channel_buffers_32 = outputOff ? nulls : outs;
        testhost::Vst3ParameterChanges& changes = block % 300 == 10 ? record : block % 300 == 150 ? play : none;
        reported.clear();
        v3_param_changes** output = block % 7 == 3 ? full.handle() : block % 11 == 4 ? nullptr : reported.handle();
        const int32_t frames = block % 13 == 6 ? 0 : block % 89 == 7 ? static_cast<int32_t>(8 * kBlock) : kBlock;
        if (block % 101 == 9) {
            v3_audio_bus_buffers broken = in;
            broken.channel_buffers_32 = nulls; // on an active bus: refused
            v.processLists(inputOff ? &in : &broken, &out, frames, changes.handle(), output);
        } else {
            v.processLists(&in, &out, frames, changes.handle(), block % 17 == 2 ? nullptr : output);
        }
    };

    // Once through, so that anything done the first time only is done before the trap.
    for (int block = 0; block < 64; ++block) {
        clapBlock(block);
        for (testhost::Vst3Instance* v : {&both, &noInput, &noOutput})
            vst3Block(*v, block);
    }

    if (!trapSystemCalls())
        _exit(3);
    report->counting.store(true);
    syscall(SYS_getppid);
    report->trapWorks.store(report->calls.exchange(0) == 1);
    for (int block = 0; block < 3000; ++block) {
        clapBlock(block);
        for (testhost::Vst3Instance* v : {&both, &noInput, &noOutput})
            vst3Block(*v, block);
        report->blocks.fetch_add(1);
    }
    report->counting.store(false);
    report->eventsBack.store(lists.pushed);
    report->finished.store(true);
    _exit(0);
}

#endif

} // namespace

TEST(AudioThread, MakesNoSystemCallWhateverTheHostHandsIt)
{
#ifndef KESTRILON_CAN_TRAP_SYSCALLS
    GTEST_SKIP() << "system calls are trapped on x86-64 Linux only, and not under ThreadSanitizer";
#else
    void* shared = mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    report = new (shared) Report();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        runChild();

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the child did not end within five minutes, after " << report->blocks.load() << " blocks";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status);
    ASSERT_TRUE(report->finished.load()) << "the child ended with " << WEXITSTATUS(status) << " after "
                                         << report->blocks.load() << " blocks";
    EXPECT_TRUE(report->trapWorks.load());
    EXPECT_GT(report->eventsBack.load(), 3000u);
    std::string numbers;
    for (int i = 0; i < std::min(report->calls.load(), 32); ++i)
        numbers += " " + std::to_string(report->numbers[i]);
    EXPECT_EQ(report->calls.load(), 0) << "system calls by number:" << numbers;
    munmap(shared, sizeof(Report));
#endif
}
