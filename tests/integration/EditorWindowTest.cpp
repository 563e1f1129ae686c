// The editor in a real X server: the CLAP test host embeds it into its own window, runs its timer and
// audio blocks, reads the pixels back and drives the real pointer with xdotool.
#include "Chunk.h"
#include "ClapHost.h"
#include "NotesText.h"
#include "VoiceSignals.h"
#include "EditorSession.h"
#include "FrameCount.h"
#include "PatternNotes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testhost::ClapInstance;
using testhost::ClapModule;
using testhost::ParamEvent;
using xtest::Image;
using xtest::near;
using xtest::Rgb;

namespace {

using testsupport::makeNote;

enum : clap_id {
    kPart = 0,
    kGate = 6,
    kOutput = 9,
    kRecord = 12,
    kPlay = 13,
    kTempo = 14,
    kBars = 15,
    kPosition = 25,
    kRecording = 26,
};

xtest::VirtualDisplay& display()
{
    static xtest::VirtualDisplay d;
    return d;
}

ClapModule& module()
{
    display();
    static ClapModule m(KESTRILON_CLAP_MODULE);
    return m;
}

// Every test here opens its editor on the one module of this process.
struct EditorSession : xtest::EditorSession {
    EditorSession() : xtest::EditorSession(module()) {}
};

std::string screenshotPath(const std::string& name)
{
    std::filesystem::create_directories(KESTRILON_SCREENSHOT_DIR);
    return std::string(KESTRILON_SCREENSHOT_DIR) + "/" + name;
}

// Four bars with something in every lane.
std::string fourBarPattern()
{
    kestrilon::PatternDraft d;
    d.tempo = 96.0;
    const double melody[][2] = {{0, 2}, {2.5, 1}, {4, 1.5}, {6, 0.5}, {8, 3}, {12, 2}};
    for (const auto& m : melody)
        d.notes.push_back(makeNote(m[0], m[1], 67, 100, 0));
    for (int k = 0; k < 4; ++k)
        d.notes.push_back(makeNote(4.0 * k, 4.0, 60, 100, 1));
    const double bass[][2] = {{0, 0.5}, {1, 0.5}, {2, 0.5}, {3, 0.5}, {8, 1}, {10, 1}};
    for (const auto& b : bass)
        d.notes.push_back(makeNote(b[0], b[1], 36, 100, 2));
    for (int k = 0; k < 16; ++k)
        d.notes.push_back(makeNote(k, 0.25, k % 2 == 0 ? 36 : 38, 100, 9));
    for (size_t i = 0; i < d.notes.size(); ++i)
        d.notes[i].index = static_cast<uint32_t>(i);
    return "16.000000\n" + kestrilon::writeNotesText(d);
}

} // namespace

namespace {

Rgb mix(const Rgb& a, const Rgb& b, double t)
{
    return {static_cast<int>(std::lround(a.r + (b.r - a.r) * t)), static_cast<int>(std::lround(a.g + (b.g - a.g) * t)),
            static_cast<int>(std::lround(a.b + (b.b - a.b) * t))};
}

// The body colour of a button whose top is at canvas y `top`, at a given pixel row.
Rgb buttonBody(const EditorSession& s, double top, int row, const Rgb& upper, const Rgb& lower)
{
    return mix(upper, lower, (s.logicalY(row) - top) / 34.0);
}

const Rgb kGreen{114, 231, 188};
const Rgb kPurple{177, 154, 250};
const Rgb kLaneBack{12, 21, 33};

// Pixels in a box that look like a colour: the same hue over the local background, whatever the
// antialiasing coverage (the direction of the difference to the background is compared).
bool looksLike(const Rgb& p, const Rgb& background, const Rgb& colour)
{
    const double d[3] = {double(p.r - background.r), double(p.g - background.g), double(p.b - background.b)};
    const double c[3] = {double(colour.r - background.r), double(colour.g - background.g),
                         double(colour.b - background.b)};
    const double dd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double cc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (dd < 0.35 * cc)
        return false;
    return (d[0] * c[0] + d[1] * c[1] + d[2] * c[2]) / (dd * cc) > 0.97;
}

int countLike(const Image& img, const EditorSession& s, double x0, double y0, double x1, double y1,
              const Rgb& background, const Rgb& colour)
{
    int n = 0;
    for (int y = s.py(y0); y <= s.py(y1); ++y)
        for (int x = s.px(x0); x <= s.px(x1); ++x)
            if (looksLike(img.at(x, y), background, colour))
                ++n;
    return n;
}

// The lit ticks of a knob: the pixel nearest the accent in a 3 x 3 box halfway along each tick,
// compared with the panel just outside the scale on the same ray.
std::vector<int> litTicks(const Image& img, const EditorSession& s, double cx, double cy, const Rgb& accent)
{
    std::vector<int> lit;
    for (int i = 0; i <= 20; ++i) {
        const double a = 2.3561945 + i * 4.712389 / 20.0;
        const Rgb back = s.at(img, cx + 56 * std::cos(a), cy + 56 * std::sin(a));
        const int x = s.px(cx + 45.5 * std::cos(a)), y = s.py(cy + 45.5 * std::sin(a));
        bool hit = false;
        for (int dy = -1; dy <= 1 && !hit; ++dy)
            for (int dx = -1; dx <= 1 && !hit; ++dx)
                hit = looksLike(img.at(x + dx, y + dy), back, accent);
        if (hit)
            lit.push_back(i);
    }
    return lit;
}

std::vector<int> range(int first, int last)
{
    std::vector<int> r;
    for (int i = first; i <= last; ++i)
        r.push_back(i);
    return r;
}

// The brightest column of one pixel row between two canvas x positions.
int brightestColumn(const Image& img, const EditorSession& s, double x0, double x1, double y)
{
    int best = -1, bestSum = -1;
    const int row = s.py(y);
    for (int x = s.px(x0); x <= s.px(x1); ++x) {
        const Rgb p = img.at(x, row);
        if (p.r + p.g + p.b > bestSum) {
            bestSum = p.r + p.g + p.b;
            best = x;
        }
    }
    return best;
}

} // namespace

TEST(EditorWindow, OpensEmbeddedAtItsOwnSize)
{
    EditorSession s;
    // Asked before the editor exists, as hosts do to make their window: the size it draws at, and
    // resizable; the aspect ratio comes with the editor.
    EXPECT_EQ(s.sizeBeforeParent[0], 920u);
    EXPECT_EQ(s.sizeBeforeParent[1], 653u);
    EXPECT_TRUE(s.canResizeBeforeParent);
    ASSERT_TRUE(s.hintsBeforeParent);
    EXPECT_TRUE(s.resizeHintsBeforeParent.can_resize_horizontally);
    EXPECT_TRUE(s.resizeHintsBeforeParent.can_resize_vertically);
    EXPECT_EQ(s.sizeAfterParent[0], 920u);
    EXPECT_EQ(s.sizeAfterParent[1], 653u);
    int w = 0, h = 0;
    s.window->childSize(w, h);
    EXPECT_EQ(w, 920);
    EXPECT_EQ(h, 653);
    EXPECT_GE(s.instance.guiRequests().resizeHintsChanged, 1u);

    EXPECT_TRUE(s.instance.guiCanResize());
    clap_gui_resize_hints_t hints{};
    ASSERT_TRUE(s.instance.guiResizeHints(hints));
    EXPECT_TRUE(hints.preserve_aspect_ratio);
    EXPECT_EQ(hints.aspect_ratio_width, 760u);
    EXPECT_EQ(hints.aspect_ratio_height, 540u);

    const std::vector<testhost::TimerEntry> timers = s.instance.timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].periodMs, 16u);

    // The host's window, made at the first answer, shows every row: the status line, the panel's
    // bottom edge and the editor's background in the last row (the host window's own black would show
    // past a shorter editor answer).
    const Image img = s.capture();
    ASSERT_EQ(img.height, 653);
    EXPECT_GT(s.statusExtent(img), 100);
    EXPECT_TRUE(near(s.at(img, 960, 691), mix({38, 47, 59}, {17, 24, 35}, 676.0 / 680), 3));
    for (int x = 0; x < img.width; x += 23)
        EXPECT_TRUE(near(img.at(x, 652), {8, 12, 19}, 2)) << x;
}

TEST(EditorWindow, DrawsTheDefaultFrame)
{
    EditorSession s;
    const Image img = s.capture();
    ASSERT_EQ(img.width, 920);
    ASSERT_EQ(img.height, 653);
    EXPECT_TRUE(img.savePng(screenshotPath("editor-default.png")));

    // Background outside the panel and the panel's gradient near both ends.
    EXPECT_TRUE(near(s.at(img, 5, 5), {8, 12, 19}, 1));
    EXPECT_TRUE(near(s.at(img, 995, 705), {8, 12, 19}, 1));
    EXPECT_TRUE(near(s.at(img, 500, 18.5), mix({38, 47, 59}, {17, 24, 35}, 3.5 / 680), 3));
    EXPECT_TRUE(near(s.at(img, 960, 691), mix({38, 47, 59}, {17, 24, 35}, 676.0 / 680), 3));

    // The melody tab is selected: green mark, green label; the chords tab is not.
    EXPECT_TRUE(near(s.at(img, 49, 108), kGreen, 12));
    const int row = s.py(96);
    EXPECT_TRUE(near(img.at(s.px(120), row), buttonBody(s, 91, row, {49, 82, 76}, {26, 48, 45}), 4));
    EXPECT_TRUE(near(img.at(s.px(300), row), buttonBody(s, 91, row, {57, 67, 81}, {27, 34, 46}), 4));
    EXPECT_TRUE(near(s.at(img, 283, 108), buttonBody(s, 91, s.py(108), {57, 67, 81}, {27, 34, 46}), 4));
    const Rgb activeBack = s.at(img, 100, 108);
    const Rgb idleBack = s.at(img, 320, 108);
    EXPECT_GE(countLike(img, s, 120, 102, 185, 114, activeBack, kGreen), 15) << "green MELODIA label";
    EXPECT_EQ(countLike(img, s, 350, 102, 415, 114, idleBack, kGreen), 0) << "ACORDES label is not green";
    EXPECT_GE(countLike(img, s, 350, 102, 415, 114, idleBack, {234, 238, 245}), 15) << "ACORDES label";

    // Level buttons active at their defaults, the meter at its 1-unit minimum.
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_TRUE(near(s.at(img, 871, 241 + 43 * lane + 2 + 17), kGreen, 12)) << lane;
    EXPECT_TRUE(near(s.at(img, 140, 207.5), {34, 46, 62}, 3));

    // Knob scales at the defaults: gate 0-8, sensitivity 0-10 in purple, input 0-10, output 0-15.
    EXPECT_EQ(litTicks(img, s, 137, 500, kGreen), range(0, 8));
    EXPECT_EQ(litTicks(img, s, 350, 500, kPurple), range(0, 10));
    EXPECT_EQ(litTicks(img, s, 350, 500, kGreen), std::vector<int>{});
    EXPECT_EQ(litTicks(img, s, 565, 500, kGreen), range(0, 10));
    EXPECT_EQ(litTicks(img, s, 783, 500, kGreen), range(0, 15));

    // The lanes are empty and the playhead stands at the roll's start.
    EXPECT_TRUE(near(s.at(img, 220, 260), kLaneBack, 2));
    EXPECT_EQ(brightestColumn(img, s, 170, 840, 289), s.px(180));
}

TEST(EditorWindow, MeterFollowsTheInputPeak)
{
    EditorSession s;
    s.inputAmplitude = 0.1f; // -20 dB: 162.7 of 244 units, green
    s.pump(300);
    Image img = s.capture();
    EXPECT_NEAR(s.param(22), -20.0, 0.05);
    EXPECT_TRUE(near(s.at(img, 200, 207.5), kGreen, 3));
    EXPECT_TRUE(near(s.at(img, 265, 207.5), kGreen, 3));
    EXPECT_TRUE(near(s.at(img, 276, 207.5), {34, 46, 62}, 3));

    s.inputAmplitude = 0.9f; // -0.9 dB: above -3 dB, hot
    s.pump(300);
    img = s.capture();
    EXPECT_NEAR(s.param(22), -0.915, 0.05);
    EXPECT_TRUE(near(s.at(img, 200, 207.5), {255, 147, 116}, 3));
    EXPECT_TRUE(near(s.at(img, 340, 207.5), {255, 147, 116}, 3));
}

TEST(EditorWindow, LanesShowTheProcessorsNotes)
{
    EditorSession s;
    s.loadPattern(fourBarPattern());
    s.inputAmplitude = 0.3f;
    s.pump(300);
    const Image img = s.capture();
    EXPECT_TRUE(img.savePng(screenshotPath("editor-pattern.png")));

    struct Spot {
        const char* what;
        double x, y;
        Rgb colour;
    };
    // Four bars over the 665-unit roll: 41.5625 units a beat from x 180; blocks from laneY + 10 to + 29.
    const Spot spots[] = {
        {"melody beats 0-2", 202, 260.5, kGreen},       {"melody beat 7 is empty", 481, 260.5, kLaneBack},
        {"melody beats 8-11", 700, 260.5, kGreen},      {"chords beats 4-8", 367, 303.5, kPurple},
        {"bass beat 8", 533, 346.5, {114, 174, 247}},   {"bass beat 9 is empty", 575, 346.5, kLaneBack},
        {"drums beat 12", 684, 389.5, {255, 174, 111}}, {"drums between hits", 700, 389.5, kLaneBack},
        {"nothing above a block", 202, 246, kLaneBack},
    };
    for (const Spot& spot : spots)
        EXPECT_TRUE(near(s.at(img, spot.x, spot.y), spot.colour, 3)) << spot.what;
    // A note running to the loop's end is cut at x 845: the lane goes on past it.
    EXPECT_TRUE(near(s.at(img, 843, 303.5), kPurple, 3));
    EXPECT_TRUE(near(s.at(img, 848, 303.5), kLaneBack, 3));
}

TEST(EditorWindow, PlayheadFollowsTheLoopPosition)
{
    EditorSession s;
    s.loadPattern(fourBarPattern());
    s.processBlock({{0, kPlay, 1.0}});
    for (int i = 0; i < 150; ++i) { // 1.6 s of the 10-second loop
        s.instance.runTimers();
        s.processBlock();
    }
    const Image img = s.capture(); // timers only: the position stands still
    const double position = s.param(kPosition);
    EXPECT_GT(position, 10.0);
    EXPECT_LT(position, 25.0);
    const double x = 180 + position * 6.65;
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_NEAR(brightestColumn(img, s, 170, 840, 241 + 43 * lane + 5), x * 920 / 1000, 1.0) << lane;
}

// An open editor with nothing changing puts no frame on the screen; a host's value, a loaded loop and
// a moving playhead are drawn at the next ticks.
TEST(EditorWindow, DrawsOnlyWhenSomethingItShowsChanges)
{
    EditorSession s;
    s.pump(300);
    const auto framesDuring = [&](auto&& run) {
        const long before = xtest::swappedFrames.load();
        run();
        return xtest::swappedFrames.load() - before;
    };
    EXPECT_EQ(framesDuring([&] { s.pump(1000); }), 0) << "silence in, transport stopped";
    EXPECT_EQ(framesDuring([&] { s.idle(500); }), 0) << "timers alone";

    EXPECT_GE(framesDuring([&] {
                  s.processBlock({{0, kTempo, 120.0}});
                  s.pump(200);
              }),
              1)
        << "a tempo from the host";
    EXPECT_EQ(framesDuring([&] { s.pump(500); }), 0);

    EXPECT_GE(framesDuring([&] { s.loadPattern(fourBarPattern()); }), 1) << "a loaded loop";
    EXPECT_EQ(framesDuring([&] { s.pump(500); }), 0);

    // The loop playing: the playhead moves at every block, so the ticks of a host's timer draw (the
    // frame asked for at one tick comes back from the X server by the next, unless the machine is slow).
    s.processBlock({{0, kPlay, 1.0}});
    constexpr int kTicks = 40;
    const long frames = framesDuring([&] {
        for (int i = 0; i < kTicks; ++i) {
            s.timerTick();
            s.processBlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    });
    EXPECT_GE(frames, kTicks / 2);
}

TEST(EditorWindow, ButtonsShowHoverAndPress)
{
    EditorSession s;
    const int row = s.py(596);
    const int column = s.px(880);

    Image img = s.capture();
    EXPECT_TRUE(near(img.at(column, row), buttonBody(s, 590, row, {57, 67, 81}, {27, 34, 46}), 4));

    s.pointerTo(909, 607); // over "DESHACER"
    img = s.capture();
    EXPECT_TRUE(near(img.at(column, row), buttonBody(s, 590, row, {73, 85, 101}, {27, 34, 46}), 4));
    const Rgb back = s.at(img, 700, 580);
    EXPECT_GE(countLike(img, s, 857, 600, 860, 614, back, {124, 155, 159}), 4) << "hover border";

    // Left press on the selected melody tab, then away: the pressed body stays, the border does not.
    const int tabRow = s.py(96);
    s.press(148, 108);
    img = s.capture();
    EXPECT_TRUE(near(img.at(s.px(120), tabRow), buttonBody(s, 91, tabRow, {21, 34, 39}, {39, 52, 60}), 4));
    s.pointerTo(500, 40);
    img = s.capture();
    EXPECT_TRUE(near(img.at(s.px(120), tabRow), buttonBody(s, 91, tabRow, {21, 34, 39}, {39, 52, 60}), 4));
    EXPECT_TRUE(near(s.at(img, 49, 108), kGreen, 12)) << "the mark stays";
    EXPECT_EQ(countLike(img, s, 37, 100, 39.5, 116, s.at(img, 30, 108), {124, 155, 159}), 0) << "no hover border";
    EXPECT_TRUE(near(img.at(column, row), buttonBody(s, 590, row, {57, 67, 81}, {27, 34, 46}), 4)) << "hover gone";
    s.release();
    img = s.capture();
    EXPECT_TRUE(near(img.at(s.px(120), tabRow), buttonBody(s, 91, tabRow, {49, 82, 76}, {26, 48, 45}), 4));
    EXPECT_EQ(s.param(kPart), 0.0);
}

TEST(EditorWindow, PointerEditsReachTheHost)
{
    EditorSession s;

    // DPF's CLAP editor queues its edits for the next audio block; timers alone do not deliver them.
    s.pointerTo(851, 108); // "BATERIA"
    xtest::xdotool("click 1");
    s.idle(150);
    EXPECT_EQ(s.param(kPart), 0.0);
    s.processBlock();
    EXPECT_EQ(s.param(kPart), 3.0);
    s.click(383, 108, 3); // "ACORDES", right button
    EXPECT_EQ(s.param(kPart), 1.0);
    double sent = -1;
    ASSERT_TRUE(s.lastOutputValue(kPart, sent));
    EXPECT_EQ(sent, 1.0);

    s.click(138, 607); // "GRABAR CAPA"
    EXPECT_EQ(s.param(kRecord), 1.0);
    EXPECT_EQ(s.param(kRecording), 1.0);
    Image img = s.capture();
    EXPECT_TRUE(near(s.at(img, 49, 607), kGreen, 12)) << "record button lit by the recording flag";
    s.click(138, 607); // "DETENER CAPA"
    EXPECT_EQ(s.param(kRecord), 0.0);

    s.click(623, 607); // "4 COMPASES"
    EXPECT_EQ(s.param(kBars), 8.0);
    s.click(623, 607, 2);
    EXPECT_EQ(s.param(kBars), 1.0);

    s.scroll(465, 607, 1); // tempo button
    EXPECT_EQ(s.param(kTempo), 97.0);
    s.scroll(465, 607, -3);
    EXPECT_EQ(s.param(kTempo), 94.0);

    // A drag of 83 pixels up on the gate knob: 83 x 710 / 653 canvas units of the 180 that span its range.
    s.instance.clearOutputEvents();
    s.press(137, 500);
    const int x = s.px(137), y = s.py(500);
    s.pointerToPixel(x, y - 83);
    img = s.capture();
    EXPECT_GE(countLike(img, s, 133, 549, 141, 553, s.at(img, 137, 557), kGreen), 2) << "drag ring";
    s.release();
    const double expected = -42.0 + 53.0 * (83.0 * 710.0 / 653.0) / 180.0;
    EXPECT_NEAR(s.param(kGate), expected, 1e-3);
    img = s.capture();
    EXPECT_EQ(countLike(img, s, 133, 549, 141, 553, s.at(img, 137, 557), kGreen), 0) << "ring gone";

    s.scroll(783, 500, 2); // output knob: 0.36 dB a line
    EXPECT_NEAR(s.param(kOutput), -8.28, 1e-4);
    s.click(783, 500, 2); // middle button: default
    EXPECT_EQ(s.param(kOutput), -9.0);
}

TEST(EditorWindow, PlayButtonFollowsTheProcessorsSwitch)
{
    EditorSession s;
    auto playLit = [&s](const Image& img) { return near(s.at(img, 259, 607), kGreen, 12); };
    Image img = s.capture();
    EXPECT_FALSE(playLit(img));

    s.click(313, 607); // "ESCUCHAR BEAT"
    EXPECT_EQ(s.param(kPlay), 1.0);
    img = s.capture();
    EXPECT_TRUE(playLit(img)) << "DETENER BEAT, lit";

    // Recording switches play off in the processor; the editor shows it like any change of the host's.
    s.instance.clearOutputEvents();
    s.click(138, 607); // "GRABAR CAPA"
    EXPECT_EQ(s.param(kRecord), 1.0);
    EXPECT_EQ(s.param(kPlay), 0.0);
    double sent = -1;
    ASSERT_TRUE(s.lastOutputValue(kPlay, sent));
    EXPECT_EQ(sent, 0.0);
    img = s.capture();
    EXPECT_TRUE(img.savePng(screenshotPath("editor-recording.png")));
    EXPECT_TRUE(near(s.at(img, 49, 607), kGreen, 12)) << "record button lit";
    EXPECT_FALSE(playLit(img)) << "play button not lit";

    // So one click switches play on again, over the recording.
    s.click(313, 607);
    EXPECT_EQ(s.param(kPlay), 1.0);
    EXPECT_EQ(s.param(kRecord), 1.0);
    img = s.capture();
    EXPECT_TRUE(playLit(img));
}

TEST(EditorWindow, StatusLineShowsTheProcessorsMessages)
{
    EditorSession s;
    s.loadPattern(fourBarPattern());
    // Text pixels in the status band: where the message ends tells which message is shown.
    auto extent = [&s](const Image& img) { return s.statusExtent(img); };
    const Image first = s.capture();
    const int initial = extent(first);
    EXPECT_TRUE(near(s.at(first, 202, 260.5), kGreen, 3)) << "melody notes";

    s.click(558, 653); // "BORRAR CAPA": clears the melody, "Capa borrada. Puedes deshacer."
    const Image cleared = s.capture();
    const int afterClear = extent(cleared);
    EXPECT_TRUE(near(s.at(cleared, 202, 260.5), kLaneBack, 3)) << "melody cleared";
    EXPECT_TRUE(near(s.at(cleared, 367, 303.5), kPurple, 3)) << "chords kept";

    s.click(909, 607); // "DESHACER": "Ultimo cambio deshecho."
    const Image undone = s.capture();
    const int afterUndo = extent(undone);
    EXPECT_TRUE(near(s.at(undone, 202, 260.5), kGreen, 3)) << "melody back";

    // The processor's first message has 88 bytes (the editor's own would have 75), then 30 and 23.
    const double perByte = afterClear / 30.0;
    EXPECT_NEAR(initial / perByte, 88.0, 5.0);
    EXPECT_NEAR(afterUndo / perByte, 23.0, 2.5);
}

TEST(EditorWindow, ResizedWindowStretchesTheCanvas)
{
    EditorSession s;
    s.loadPattern(fourBarPattern());
    uint32_t w = 1600, h = 1100;
    const clap_plugin_gui_t* gui = s.instance.extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    ASSERT_TRUE(gui->adjust_size(s.instance.plugin(), &w, &h));
    EXPECT_EQ(w, 1548u);
    EXPECT_EQ(h, 1100u); // the 760 x 540 ratio
    ASSERT_TRUE(s.instance.guiSetSize(w, h));
    s.window->resize(static_cast<int>(w), static_cast<int>(h));
    s.pump(300);
    int cw = 0, ch = 0;
    s.window->childSize(cw, ch);
    EXPECT_EQ(cw, 1548);
    EXPECT_EQ(ch, 1100);

    const Image img = s.capture();
    EXPECT_TRUE(img.savePng(screenshotPath("editor-large.png")));
    EXPECT_TRUE(near(s.at(img, 49, 108), kGreen, 12));
    EXPECT_TRUE(near(s.at(img, 202, 260.5), kGreen, 3));
    EXPECT_TRUE(near(s.at(img, 684, 389.5), {255, 174, 111}, 3));
    EXPECT_EQ(litTicks(img, s, 783, 500, kGreen), range(0, 15));

    // Input maps through the new size too.
    s.click(617, 108); // "BAJO / 808"
    EXPECT_EQ(s.param(kPart), 2.0);
}

TEST(EditorWindow, UndoRedoAndClearRecordedLayers)
{
    EditorSession s;
    using States = std::map<std::string, std::string>;
    auto channelsOf = [](const States& states) {
        std::vector<int32_t> channels;
        if (!states.at("notes").empty())
            for (const kestrilon::PatternNote& n : kestrilon::parseNotesText(states.at("notes")).notes)
                channels.push_back(n.channel);
        return channels;
    };
    auto status = [](const States& states) { return testhost::infoStatus(states.at("info")); };
    const char* const saved = "Capa guardada. Elige otra parte para continuar.";

    // The project is marked modified once for each change of the loop (checked before the states are
    // saved, since a save has the change and needs no mark).
    auto dirty = [&s] { return s.instance.hostCalls().markDirty; };
    auto dirtyReaches = [&](uint32_t count) { return s.pumpUntil([&] { return dirty() >= count; }, 60000); };
    // And the host is told that the command switched record or play off.
    auto lastSent = [&s](clap_id id) {
        double value = -1.0;
        return s.lastOutputValue(id, value) ? value : -1.0;
    };

    // A bass layer and a drum layer of one bar at 120 BPM, sung into the input.
    s.play(signals::hummedLine({48, 51, 55, 53}, 0.42, 0.08).samples,
           {{0, kPart, 2}, {0, kTempo, 120}, {0, kBars, 1}, {0, kRecord, 1}});
    ASSERT_TRUE(dirtyReaches(1));
    ASSERT_TRUE(s.pumpUntilStates([&](const States& st) { return status(st) == saved; }));
    const std::string bass = testhost::chunkStates(s.instance.saveState()).at("notes");
    s.play(signals::beatbox({{0.1, signals::kBeatboxKick},
                             {0.6, signals::kBeatboxHat},
                             {1.1, signals::kBeatboxSnare},
                             {1.6, signals::kBeatboxKick}},
                            2.0),
           {{0, kPart, 3}, {0, kRecord, 1}});
    ASSERT_TRUE(dirtyReaches(2));
    ASSERT_TRUE(s.pumpUntilStates([&](const States& st) { return status(st) == saved && st.at("notes") != bass; }));
    const std::string both = testhost::chunkStates(s.instance.saveState()).at("notes");
    const std::vector<int32_t> bothChannels = channelsOf(testhost::chunkStates(s.instance.saveState()));
    EXPECT_EQ(std::count(bothChannels.begin(), bothChannels.end(), 2), 4);
    EXPECT_EQ(std::count(bothChannels.begin(), bothChannels.end(), 9), 4);

    s.processBlock({{0, kPlay, 1}});
    s.instance.clearOutputEvents();
    s.click(909, 607); // "DESHACER": the drum layer goes
    EXPECT_EQ(lastSent(kPlay), 0.0);
    ASSERT_TRUE(dirtyReaches(3));
    EXPECT_TRUE(s.pumpUntilStates(
        [&](const States& st) { return status(st) == "Ultimo cambio deshecho." && st.at("notes") == bass; }));
    s.click(909, 607); // again: it comes back
    ASSERT_TRUE(dirtyReaches(4));
    EXPECT_TRUE(s.pumpUntilStates([&](const States& st) { return st.at("notes") == both; }));

    const uint32_t beforeClear = dirty();
    s.processBlock({{0, kPlay, 1}});
    s.instance.clearOutputEvents();
    s.click(558, 653); // "BORRAR CAPA" of the drums, still the selected part
    EXPECT_EQ(lastSent(kPlay), 0.0);
    ASSERT_TRUE(dirtyReaches(beforeClear + 1));
    EXPECT_TRUE(s.pumpUntilStates([&](const States& st) {
        const std::vector<int32_t> channels = channelsOf(st);
        return status(st) == "Capa borrada. Puedes deshacer." && channels == std::vector<int32_t>(4, 2);
    }));
    EXPECT_EQ(s.instance.hostCalls().markDirtyOffMainThread, 0u);

    // A project the host loads is what it holds already.
    const uint32_t beforeLoad = dirty();
    s.loadPattern(fourBarPattern());
    s.pump(300);
    EXPECT_EQ(dirty(), beforeLoad);

    // An undo stops a recording under way, which the host is told.
    s.processBlock({{0, kRecord, 1}});
    s.instance.clearOutputEvents();
    s.click(909, 607);
    EXPECT_EQ(lastSent(kRecord), 0.0);
    EXPECT_EQ(s.param(kRecord), 0.0);
}

// A host that never runs the main-thread callback the plug-in asks for (qtractor's request_callback does
// nothing). From a project just saved, with play off, an undo, the redo and a clear made in the editor
// each still mark the project modified, on the host's main thread, from the calls the host makes there.
// Then the instance is destroyed with a commit, an undo and a clear pending, and the host hears nothing
// from the plug-in while its destroy runs.
TEST(EditorWindow, UndoAndClearMarkTheProjectModifiedWithoutTheCallback)
{
    struct Session : xtest::EditorSession {
        Session() : xtest::EditorSession(module(), false) {}
    } s;
    using States = std::map<std::string, std::string>;
    auto status = [](const States& states) { return testhost::infoStatus(states.at("info")); };
    auto dirty = [&s] { return s.instance.hostCalls().markDirty; };
    auto dirtyReaches = [&](uint32_t count) { return s.pumpUntil([&] { return dirty() >= count; }, 60000); };

    s.play(signals::hummedLine({48, 51, 55, 53}, 0.42, 0.08).samples,
           {{0, kPart, 2}, {0, kTempo, 120}, {0, kBars, 1}, {0, kRecord, 1}});
    ASSERT_TRUE(dirtyReaches(1));
    ASSERT_TRUE(s.pumpUntilStates(
        [&](const States& st) { return status(st) == "Capa guardada. Elige otra parte para continuar."; }));
    const std::string layer = testhost::chunkStates(s.instance.saveState()).at("notes");
    ASSERT_FALSE(layer.empty());
    EXPECT_EQ(s.param(kPlay), 0.0);
    s.pump(200);
    const uint32_t saved = dirty();

    s.click(909, 607); // "DESHACER"
    ASSERT_TRUE(dirtyReaches(saved + 1));
    EXPECT_TRUE(s.pumpUntilStates([&](const States& st) {
        return status(st) == "Ultimo cambio deshecho." && kestrilon::parseNotesText(st.at("notes")).notes.empty();
    }));
    s.click(909, 607); // again: the layer comes back
    ASSERT_TRUE(dirtyReaches(saved + 2));
    EXPECT_TRUE(s.pumpUntilStates([&](const States& st) { return st.at("notes") == layer; }));
    s.click(558, 653); // "BORRAR CAPA" of the bass, the part selected
    ASSERT_TRUE(dirtyReaches(saved + 3));
    EXPECT_TRUE(s.pumpUntilStates([&](const States& st) { return status(st) == "Capa borrada. Puedes deshacer."; }));
    s.pump(300);
    EXPECT_EQ(dirty(), saved + 3) << "once for each change";
    EXPECT_EQ(s.instance.hostCalls().markDirtyOffMainThread, 0u);
    EXPECT_GT(s.instance.callbackRequests(), 0u) << "the plug-in asked for the callback all the same";

    // Two takes, each stopped by a command the editor sends, and the instance destroyed at once.
    s.processBlock({{0, kRecord, 1}});
    ASSERT_TRUE(s.clickNow(909, 607, [&] { return s.param(kRecord) == 0.0; })); // "DESHACER"
    s.processBlock();
    s.processBlock({{0, kRecord, 1}});
    ASSERT_TRUE(s.clickNow(558, 653, [&] { return s.param(kRecord) == 0.0; })); // "BORRAR CAPA"
    s.processBlock();
    s.instance.guiDestroy();
    EXPECT_EQ(s.instance.destroyPlugin(), 0u);
}
