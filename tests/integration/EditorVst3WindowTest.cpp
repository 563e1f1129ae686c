// The VST3 module's editor in a real X server, hosted as a Linux VST3 host does (a frame with a run
// loop, messages from the host application): the host is told through its component handler when the
// saved loop changes, on the thread that runs its main loop.
#include "Chunk.h"
#include "Vst3Host.h"
#include "WaitUntil.h"
#include "XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <string>
#include <thread>
#include <vector>

namespace {

using testhost::Vst3ComponentHandler;
using testhost::Vst3HostApplication;
using testhost::Vst3Instance;
using testhost::Vst3ParameterChanges;
using testhost::Vst3PlugFrame;

constexpr int32_t kBlock = 512;
constexpr v3_param_id kRecord = 12, kTempo = 14, kBars = 15;

xtest::VirtualDisplay& display()
{
    static xtest::VirtualDisplay d;
    return d;
}

// One instance with its editor attached to a host window of the size the view gave before attaching.
struct Vst3EditorSession {
    Vst3EditorSession() : instance(application.context())
    {
        display();
        instance.start(48000.0, kBlock);
        handler.setMainThread(std::this_thread::get_id());
        v3_edit_controller& ctrl = (*instance.controller)->ctrl;
        if (ctrl.set_component_handler(instance.controller, handler.handle()) != V3_OK)
            throw std::runtime_error("component handler refused");
        view = ctrl.create_view(instance.controller, "editor");
        if (view == nullptr)
            throw std::runtime_error("no editor");
        v3_plugin_view& v = (*reinterpret_cast<v3_plugin_view_cpp**>(view))->view;
        v.set_frame(view, frame.handle());
        v.get_size(view, &sizeBeforeAttach);
        window = std::make_unique<xtest::HostWindow>(sizeBeforeAttach.right - sizeBeforeAttach.left,
                                                     sizeBeforeAttach.bottom - sizeBeforeAttach.top);
        if (v.attached(view, reinterpret_cast<void*>(window->id()), V3_VIEW_PLATFORM_TYPE_X11) != V3_OK)
            throw std::runtime_error("the editor did not attach");
        pump(300);
    }

    ~Vst3EditorSession()
    {
        v3_plugin_view& v = (*reinterpret_cast<v3_plugin_view_cpp**>(view))->view;
        v.removed(view);
        v3_cpp_obj_unref(view);
    }

    // The host's main loop: the editor's timers, then an audio block.
    void pump(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do {
            frame.runTimers();
            processBlocks(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        } while (std::chrono::steady_clock::now() < end);
    }

    // Audio blocks alone, as an audio thread runs them between the editor's timer ticks; the changes
    // go with the first.
    void processBlocks(int count, const std::vector<std::pair<v3_param_id, double>>& changes = {})
    {
        std::vector<float> in(kBlock, 0.0f), outL(kBlock), outR(kBlock);
        for (int i = 0; i < count; ++i) {
            Vst3ParameterChanges list(i == 0 ? changes : std::vector<std::pair<v3_param_id, double>>{});
            instance.process({in.data(), in.data()}, {outL.data(), outR.data()}, kBlock, &list);
        }
    }

    template <typename Done> bool pumpUntil(Done done, int timeoutMs = 60000)
    {
        return testsupport::waitUntil(
            done, [&] { pump(20); }, std::chrono::milliseconds(timeoutMs));
    }

    void click(double x, double y)
    {
        const int px = static_cast<int>(x * window->width() / 1000.0);
        const int py = static_cast<int>(y * window->height() / 710.0);
        xtest::xdotool("mousemove --sync " + std::to_string(px) + " " + std::to_string(py));
        pump(80);
        xtest::xdotool("click 1");
        pump(150);
    }

    uint32_t dirty() const { return handler.calls().setDirty; }

    Vst3HostApplication application;
    Vst3Instance instance;
    Vst3ComponentHandler handler;
    Vst3PlugFrame frame;
    v3_plugin_view** view = nullptr;
    v3_view_rect sizeBeforeAttach{};
    std::unique_ptr<xtest::HostWindow> window;
};

} // namespace

TEST(EditorVst3Window, TheHostIsToldWhenTheLoopChanges)
{
    Vst3EditorSession s;
    EXPECT_EQ(s.sizeBeforeAttach.right - s.sizeBeforeAttach.left, 920);
    EXPECT_EQ(s.sizeBeforeAttach.bottom - s.sizeBeforeAttach.top, 653);
    ASSERT_EQ(s.frame.timers.size(), 1u);
    s.pump(200);
    EXPECT_EQ(s.dirty(), 0u);

    // A project the host loads is what it holds already.
    ASSERT_EQ(s.instance.load(testhost::stateChunk({{"pattern", "16.000000\n96 4 4 1\n0 1 60 100 0 0 0\n"}})), V3_OK);
    s.pump(300);
    EXPECT_EQ(s.dirty(), 0u);

    // A layer of one bar at 120 BPM, recorded from the host's side: committed when the loop ends.
    s.processBlocks(2 * 48000 / kBlock + 2, {{kTempo, (120.0 - 50.0) / 170.0}, {kBars, 0.0}, {kRecord, 1.0}});
    ASSERT_TRUE(s.pumpUntil([&] { return s.dirty() == 1; }));

    // An undo from the editor.
    s.click(909, 607); // "DESHACER"
    ASSERT_TRUE(s.pumpUntil([&] { return s.dirty() == 2; }));
    EXPECT_EQ(testhost::chunkStates(s.instance.save()).at("pattern"), "16.000000\n96 4 4 1\n0 1 60 100 0 0 0\n");

    s.pump(300);
    EXPECT_EQ(s.dirty(), 2u) << "once for each change";
    EXPECT_EQ(s.handler.calls().setDirtyOffMainThread, 0u);
}
