// One plug-in instance with its editor open in a host window of the test's X server (XDisplay.h), and
// the helpers the editor's window tests share: the host's main loop, pointer input through xdotool,
// pixels read back, and a saved loop handed over the way a host restores a project.
#pragma once

#include "Chunk.h"
#include "ClapHost.h"
#include "WaitUntil.h"
#include "XDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace xtest {

// The rightmost column in a band of rows holding a pixel brighter than the given level, or -1.
inline int rightmostBright(const Image& img, int x0, int x1, int y0, int y1, int level)
{
    int found = -1;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const Rgb p = img.at(x, y);
            if (p.r > level && p.g > level && p.b > level)
                found = std::max(found, x);
        }
    return found;
}

// One plug-in instance with its editor embedded in a host window, as a CLAP host would open it:
// create, ask the size and whether it resizes, make the window of that size, set the parent, show;
// then timers, the main-thread callbacks the plug-in asks for, and audio blocks.
class EditorSession {
public:
    static constexpr uint32_t kBlock = 512;
    static constexpr double kRate = 48000.0;

    // `hostRunsCallbacks` false: a host whose request_callback does nothing (as qtractor's).
    explicit EditorSession(const testhost::ClapModule& module, bool hostRunsCallbacks = true) : instance(module)
    {
        if (!hostRunsCallbacks)
            instance.ignoreCallbackRequests();
        if (!instance.activate(kRate, kBlock))
            throw std::runtime_error("activate failed");
        if (!instance.guiCreate(false))
            throw std::runtime_error("gui create failed");
        instance.guiGetSize(sizeBeforeParent[0], sizeBeforeParent[1]);
        canResizeBeforeParent = instance.guiCanResize();
        hintsBeforeParent = instance.guiResizeHints(resizeHintsBeforeParent);
        // The host keeps the first answer: its window is the editor's only if that was the editor's size.
        window =
            std::make_unique<HostWindow>(static_cast<int>(sizeBeforeParent[0]), static_cast<int>(sizeBeforeParent[1]));
        if (!instance.guiSetParent(window->id()))
            throw std::runtime_error("gui set_parent failed");
        instance.guiGetSize(sizeAfterParent[0], sizeAfterParent[1]);
        if (!instance.guiShow())
            throw std::runtime_error("gui show failed");
        pump(400);
    }

    ~EditorSession() { instance.guiDestroy(); }

    // A click handed to the editor without the host's main loop running on: only the editor's timer
    // runs, until `done` holds (at most ten seconds).
    template <typename Done> bool clickNow(double x, double y, Done done)
    {
        xdotool("mousemove --sync " + std::to_string(px(x)) + " " + std::to_string(py(y)) + " click 1");
        pointerX = px(x);
        pointerY = py(y);
        return testsupport::waitUntil(
            done, [&] { timerTick(); }, std::chrono::milliseconds(10000));
    }

    // A report the editor polls at one timer tick is drawn at a later one: every stretch of the main
    // loop below runs at least this many ticks, however slowly a loaded machine draws.
    static constexpr int kMinimumTicks = 3;

    // Host main loop: the editor's timer and the plug-in's main-thread callback, then one audio
    // block, as a host runs them.
    void pump(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        int ticks = 0;
        do {
            timerTick();
            instance.runMainThreadCallback();
            processBlock();
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        } while (std::chrono::steady_clock::now() < end || ticks < kMinimumTicks);
    }

    // The host's main loop until `done` holds, for at most `timeoutMs`; whether it came to hold.
    template <typename Done> bool pumpUntil(Done done, int timeoutMs)
    {
        return testsupport::waitUntil(
            done, [&] { pump(20); }, std::chrono::milliseconds(timeoutMs));
    }

    // The host's main loop until the processor's states, read from a saved chunk, satisfy `done`; false
    // after a minute, which leaves room for sanitizer builds.
    template <typename Done> bool pumpUntilStates(Done done)
    {
        return pumpUntil([&] { return done(testhost::chunkStates(instance.saveState())); }, 60000);
    }

    // A voice on the input, in blocks of one analysis hop; the events go with the first block.
    void play(const std::vector<float>& mono, std::vector<testhost::ParamEvent> events = {})
    {
        constexpr uint32_t hop = 384;
        std::vector<float> outL(hop), outR(hop);
        for (size_t pos = 0; pos + hop <= mono.size(); pos += hop) {
            instance.processStereo(mono.data() + pos, mono.data() + pos, outL.data(), outR.data(), hop, events);
            events.clear();
        }
    }

    // The processor's status message, from the "info" state of the host's saved chunk.
    std::string status() const { return testhost::infoStatus(testhost::chunkStates(instance.saveState())["info"]); }

    // How far the status line's text reaches from its start, in pixels: which message is drawn can be
    // told by its length.
    int statusExtent(const Image& img) const
    {
        return rightmostBright(img, px(38), px(900), py(683), py(691), 120) - px(38);
    }

    // Timers only: the editor keeps drawing and polling while no audio runs.
    void idle(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        int ticks = 0;
        do {
            timerTick();
            instance.runMainThreadCallback();
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        } while (std::chrono::steady_clock::now() < end || ticks < kMinimumTicks);
    }

    // One call of the editor's timer, timed: the longest shows whether anything held the host's thread.
    void timerTick()
    {
        const auto start = std::chrono::steady_clock::now();
        instance.runTimers();
        longestTick =
            std::max(longestTick, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    void processBlock(const std::vector<testhost::ParamEvent>& events = {})
    {
        std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) {
            in[i] = inputAmplitude * static_cast<float>(std::sin(phase));
            phase += 2.0 * M_PI * 220.0 / kRate;
        }
        instance.processStereo(in.data(), in.data(), outL.data(), outR.data(), kBlock, events);
    }

    Image capture()
    {
        idle(60);
        return window->capture();
    }

    int width() const { return window->width(); }
    int height() const { return window->height(); }

    // The window pixel under a point of the 1000 x 710 canvas.
    int px(double x) const { return static_cast<int>(std::floor(x * width() / 1000.0)); }
    int py(double y) const { return static_cast<int>(std::floor(y * height() / 710.0)); }

    Rgb at(const Image& img, double x, double y) const { return img.at(px(x), py(y)); }

    void pointerTo(double x, double y) { pointerToPixel(px(x), py(y)); }

    // A synchronous move to the pointer's own position would wait for xdotool's timeout.
    void pointerToPixel(int x, int y)
    {
        if (x != pointerX || y != pointerY)
            xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
        pointerX = x;
        pointerY = y;
        pump(80);
    }

    void click(double x, double y, int button = 1)
    {
        pointerTo(x, y);
        xdotool("click " + std::to_string(button));
        pump(150);
    }

    void press(double x, double y, int button = 1)
    {
        pointerTo(x, y);
        xdotool("mousedown " + std::to_string(button));
        pump(150);
    }

    void release(int button = 1)
    {
        xdotool("mouseup " + std::to_string(button));
        pump(150);
    }

    void scroll(double x, double y, int lines)
    {
        pointerTo(x, y);
        for (int i = 0; i < std::abs(lines); ++i) {
            xdotool(lines > 0 ? "click 4" : "click 5");
            pump(60);
        }
        pump(100);
    }

    // Loads a "pattern" state the way a host restores a project: the chunk saved, edited and loaded.
    void loadPattern(const std::string& pattern)
    {
        ASSERT_TRUE(instance.loadState(testhost::withPatternState(instance.saveState(), pattern)));
        pump(200);
    }

    // The canvas y at the centre of a pixel row, for checking gradients where they are sampled.
    double logicalY(int row) const { return (row + 0.5) * 710.0 / height(); }

    double param(clap_id id) const { return instance.paramValue(id); }

    // The last value the plug-in sent the host for a parameter, from the audio blocks' output events.
    bool lastOutputValue(clap_id id, double& value) const
    {
        bool found = false;
        for (const testhost::ParamEvent& e : instance.outputEvents())
            if (e.id == id) {
                value = e.value;
                found = true;
            }
        return found;
    }

    testhost::ClapInstance instance;
    std::unique_ptr<HostWindow> window;
    uint32_t sizeBeforeParent[2] = {0, 0};
    uint32_t sizeAfterParent[2] = {0, 0};
    bool canResizeBeforeParent = false;
    bool hintsBeforeParent = false;
    clap_gui_resize_hints_t resizeHintsBeforeParent{};
    float inputAmplitude = 0.0f;
    double phase = 0.0;
    int pointerX = -1, pointerY = -1;
    double longestTick = 0.0; // seconds
};

inline ::testing::AssertionResult near(const Rgb& got, const Rgb& want, int tolerance)
{
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << got.r << ", " << got.g << ", " << got.b << ") is not within "
                                         << tolerance << " of (" << want.r << ", " << want.g << ", " << want.b << ")";
}

} // namespace xtest
