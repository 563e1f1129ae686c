// Mouse input on the canvas: the press rules region by region, the knob drag law and the scroll wheel.
#include "EditorInput.h"
#include "EditorReports.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrilon {
namespace {

// Button numbers as pressAction takes them. The cases expect the middle one to step selectors back
// and restore level and knob defaults. The right one acts as the left on tabs, levels and tempo
// but is ignored on knobs and in the action row.
constexpr uint32_t kLeft = 1;
constexpr uint32_t kRight = 2;
constexpr uint32_t kMiddle = 3;

// A value written over the default in the values table before the press, so a case can start a
// control from any state.
struct Preset {
    uint32_t index;
    float value;
};

// A press as the editor carries it out: the rule's action, then the editor's clamp and rounding.
struct Outcome {
    EditorAction::Kind kind;
    // True when a region claims the press. kHandledOnly and kIgnored differ only here: a press
    // between two controls of a row is claimed without an action.
    bool handled;
    uint32_t index = 0; // parameter set or dragged
    float stored = 0;   // value stored for kSetParameter
    std::string key;    // state key or browser kind
};

// One press and its expected outcome. what names the case in failure output, and presets are
// applied in order after setInitialValues.
struct PressCase {
    const char* what;
    float x, y;
    uint32_t button;
    std::vector<Preset> presets;
    Outcome expect;
};

// stored is compared with constrainParameter of the action's value, so it is the value after the
// editor's clamp and rounding, not the raw one the rule produced.
Outcome set(uint32_t index, float stored)
{
    return {EditorAction::kSetParameter, true, index, stored, ""};
}
Outcome state(const char* key)
{
    return {EditorAction::kSendState, true, 0, 0, key};
}
// The kind is kept as decimal text because the test compares it with std::to_string(browserKind).
// The cases use 1 for the MIDI export and 2 for the WAV export.
Outcome browser(const char* kind)
{
    return {EditorAction::kOpenBrowser, true, 0, 0, kind};
}
// For a drag only kind, handled and index are checked; the dragged values come from dragValue,
// tested further down.
Outcome drag(uint32_t index)
{
    return {EditorAction::kStartDrag, true, index, 0, ""};
}
// Claimed but with nothing to do: a press inside a row's band that hits no control.
const Outcome kHandledOnly{EditorAction::kNothing, true, 0, 0, ""};
// Not claimed at all: outside every region, or a button the region does not accept.
const Outcome kIgnored{EditorAction::kNothing, false, 0, 0, ""};

// Edges pin each boundary. Tab columns start at x 38 every 234 units, so 271.9 is still tab 0, 272
// is tab 1 and the last column reaches 960. Level rows start at y 241 every 43 units, so 283.9 is
// melody and 412.9 the fourth row. A level press adds 1 unless the value is above 0.5, then it
// drops to -60. Bars doubles and wraps 8 to 1, with 5 giving 10 and the clamp storing 8. Quantize
// adds 25 and 100 wraps to 0. Monitor becomes 20 from 0 and 0 from anything else.
const PressCase kPressCases[] = {
    // Part tabs: 234-unit columns from x 38, the gap after a tab selecting that tab.
    {"tab melody", 50, 100, kLeft, {{kParamPart, 2}}, set(kParamPart, 0)},
    {"tab gap after melody", 260, 100, kLeft, {{kParamPart, 2}}, set(kParamPart, 0)},
    {"tab left edge", 38, 91, kLeft, {{kParamPart, 2}}, set(kParamPart, 0)},
    {"tab gap up to the next tab", 271.9f, 100, kLeft, {{kParamPart, 2}}, set(kParamPart, 0)},
    {"tab chords", 272, 125, kLeft, {}, set(kParamPart, 1)},
    {"tab chords gap", 505.9f, 125, kLeft, {}, set(kParamPart, 1)},
    {"tab bass by the right button", 506, 110, kRight, {}, set(kParamPart, 2)},
    {"tab drums by the middle button", 750, 110, kMiddle, {}, set(kParamPart, 3)},
    {"tab last column runs to 960", 960, 110, kLeft, {}, set(kParamPart, 3)},
    {"tab row ends at 960", 961, 110, kLeft, {}, kIgnored},
    {"below the tabs", 100, 126, kLeft, {}, kIgnored},
    {"left of the tabs", 37.9f, 100, kLeft, {}, kIgnored},
    // Selectors wrap around their ranges; the middle button steps back.
    {"sound next", 38, 150, kLeft, {}, set(kParamSound, 1)},
    {"sound previous wraps", 290, 150, kMiddle, {}, set(kParamSound, 3)},
    {"sound last wraps to first", 100, 173, kRight, {{kParamSound, 3}}, set(kParamSound, 0)},
    {"kit next", 300, 139, kLeft, {{kParamKit, 1}}, set(kParamKit, 2)},
    {"kit last wraps", 450, 150, kLeft, {{kParamKit, 2}}, set(kParamKit, 0)},
    {"drum previous wraps", 460, 150, kMiddle, {}, set(kParamDrum, 9)},
    {"drum next", 680, 150, kLeft, {{kParamDrum, 4}}, set(kParamDrum, 5)},
    {"key 11 next is 0", 700, 150, kLeft, {{kParamKey, 11}}, set(kParamKey, 0)},
    {"key previous", 790, 150, kMiddle, {{kParamKey, 5}}, set(kParamKey, 4)},
    {"scale 0 previous is 2", 850, 150, kMiddle, {{kParamScale, 0}}, set(kParamScale, 2)},
    {"scale default next wraps", 960, 150, kLeft, {}, set(kParamScale, 0)},
    {"between sound and kit", 295, 150, kLeft, {}, kHandledOnly},
    {"between drum and key", 685, 150, kLeft, {}, kHandledOnly},
    {"left of the selectors", 20, 150, kLeft, {}, kHandledOnly},
    {"right of the selectors", 970, 150, kLeft, {}, kHandledOnly},
    // Lane levels: 43-unit rows from y 241, y 413 excluded.
    {"melody level 0 up", 900, 250, kLeft, {}, set(kParamMelodyGain, 1)},
    {"melody level above 0.5 drops", 900, 250, kLeft, {{kParamMelodyGain, 1}}, set(kParamMelodyGain, -60)},
    {"melody level from -60", 900, 250, kLeft, {{kParamMelodyGain, -60}}, set(kParamMelodyGain, -59)},
    {"melody level 0.5 still rises", 900, 241, kLeft, {{kParamMelodyGain, 0.5f}}, set(kParamMelodyGain, 1.5f)},
    {"right acts as left", 860, 260, kRight, {}, set(kParamMelodyGain, 1)},
    {"middle restores melody", 900, 250, kMiddle, {{kParamMelodyGain, -60}}, set(kParamMelodyGain, 0)},
    {"middle restores chords to -5", 900, 290, kMiddle, {{kParamChordGain, 6}}, set(kParamChordGain, -5)},
    {"the gap below melody is melody", 900, 283.9f, kLeft, {}, set(kParamMelodyGain, 1)},
    {"bass row", 960, 327, kLeft, {}, set(kParamBassGain, -2)},
    {"y 412.9 is drums", 900, 412.9f, kLeft, {}, set(kParamDrumGain, 1)},
    {"y 413 is nothing", 900, 413, kLeft, {}, kIgnored},
    {"left of the level column", 859, 250, kLeft, {}, kIgnored},
    // Transport row.
    {"record on", 38, 590, kLeft, {}, set(kParamRecord, 1)},
    {"record off", 238, 624, kLeft, {{kParamRecord, 1}}, set(kParamRecord, 0)},
    {"record by the middle button", 100, 600, kMiddle, {}, set(kParamRecord, 1)},
    {"play on", 300, 600, kLeft, {}, set(kParamPlay, 1)},
    {"play off by the middle button", 378, 600, kMiddle, {{kParamPlay, 1}}, set(kParamPlay, 0)},
    {"tempo up", 400, 600, kLeft, {}, set(kParamTempo, 97)},
    {"tempo down by the middle button", 543, 600, kMiddle, {}, set(kParamTempo, 95)},
    {"tempo at 220 stays", 400, 600, kLeft, {{kParamTempo, 220}}, set(kParamTempo, 220)},
    {"tempo at 50 stays down", 400, 600, kMiddle, {{kParamTempo, 50}}, set(kParamTempo, 50)},
    {"tempo right button goes up", 400, 600, kRight, {{kParamTempo, 120}}, set(kParamTempo, 121)},
    {"bars 4 to 8", 553, 600, kLeft, {}, set(kParamBars, 8)},
    {"bars 8 to 1", 600, 600, kLeft, {{kParamBars, 8}}, set(kParamBars, 1)},
    {"bars 1 to 2", 693, 600, kMiddle, {{kParamBars, 1}}, set(kParamBars, 2)},
    {"bars 3 to 6", 600, 600, kLeft, {{kParamBars, 3}}, set(kParamBars, 6)},
    {"bars 5 to 8, 10 limited", 600, 600, kLeft, {{kParamBars, 5}}, set(kParamBars, 8)},
    {"quantize 35 to 60", 703, 600, kLeft, {}, set(kParamQuantize, 60)},
    {"quantize 85 to 100", 848, 600, kMiddle, {{kParamQuantize, 85}}, set(kParamQuantize, 100)},
    {"quantize 100 to 0", 750, 600, kLeft, {{kParamQuantize, 100}}, set(kParamQuantize, 0)},
    {"undo", 858, 600, kLeft, {}, state("undo")},
    {"undo by the middle button", 960, 624, kMiddle, {}, state("undo")},
    {"between record and play", 243, 600, kLeft, {}, kHandledOnly},
    {"right of undo", 961, 600, kLeft, {}, kHandledOnly},
    // Action row: left button only.
    {"export midi", 38, 636, kLeft, {}, browser("1")},
    {"export wav", 448, 670, kLeft, {}, browser("2")},
    {"clear", 458, 650, kLeft, {}, state("clear")},
    {"live off", 668, 650, kLeft, {}, set(kParamLive, 0)},
    {"live on", 806, 650, kLeft, {{kParamLive, 0}}, set(kParamLive, 1)},
    {"monitor 0 to 20", 816, 650, kLeft, {}, set(kParamMonitor, 20)},
    {"monitor 20 to 0", 960, 650, kLeft, {{kParamMonitor, 20}}, set(kParamMonitor, 0)},
    {"monitor 50 to 0", 900, 650, kLeft, {{kParamMonitor, 50}}, set(kParamMonitor, 0)},
    {"between two actions", 453, 650, kLeft, {}, kHandledOnly},
    {"export midi by the right button", 100, 650, kRight, {}, kIgnored},
    {"clear by the middle button", 500, 650, kMiddle, {}, kIgnored},
    {"live by the right button", 700, 650, kRight, {}, kIgnored},
    // Knobs: strictly within 44 units of a centre.
    {"gate drag", 137, 500, kLeft, {}, drag(kParamGate)},
    {"sensitivity drag near the rim", 350, 543.9f, kLeft, {}, drag(kParamSensitivity)},
    {"input drag", 600, 500, kLeft, {}, drag(kParamInput)},
    {"output default by the middle button", 783, 500, kMiddle, {{kParamOutput, -30}}, set(kParamOutput, -9)},
    {"gate default by the middle button", 137, 470, kMiddle, {{kParamGate, -20}}, set(kParamGate, -42)},
    {"knob by the right button does nothing", 137, 500, kRight, {}, kIgnored},
    {"44 units from a centre is off the knob", 137, 544, kLeft, {}, kIgnored},
    {"empty space", 20, 500, kLeft, {}, kIgnored},
    {"header", 500, 40, kLeft, {}, kIgnored},
};

// Lets gtest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const PressCase& c, std::ostream* os)
{
    *os << c.what;
}

// Parameterised over kPressCases; each instance receives one case through GetParam.
class PressRules : public testing::TestWithParam<PressCase> {};

TEST_P(PressRules, ActByTheFirstMatchingRule)
{
    const PressCase& c = GetParam();
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh table of defaults, so cases do not depend on the order they
    // run in.
    float values[kParameterCount];
    setInitialValues(values);
    for (const Preset& p : c.presets)
        values[p.index] = p.value;

    // pressAction only reads the table; the test applies nothing back and checks just the returned
    // action.
    const EditorAction a = pressAction(c.x, c.y, c.button, values);
    EXPECT_EQ(a.kind, c.expect.kind);
    EXPECT_EQ(a.handled, c.expect.handled);
    // Only the fields meaningful for the expected kind are compared; a wrong kind has already
    // failed above.
    switch (c.expect.kind) {
    case EditorAction::kSetParameter:
        EXPECT_EQ(a.index, c.expect.index);
        // Compared after constrainParameter, as the editor stores it. The bars case from 5 returns
        // an action that stores 8.
        EXPECT_EQ(constrainParameter(a.index, a.value), c.expect.stored);
        break;
    case EditorAction::kStartDrag:
        EXPECT_EQ(a.index, c.expect.index);
        break;
    case EditorAction::kSendState:
        EXPECT_STREQ(a.key, c.expect.key.c_str());
        break;
    case EditorAction::kOpenBrowser:
        // browserKind is numeric, so it is turned into text to match the key string.
        EXPECT_EQ(std::to_string(a.browserKind), c.expect.key);
        break;
    case EditorAction::kNothing:
        break;
    }
}

// Names instances case0, case1 and so on by index, since the what texts contain spaces that gtest
// does not accept in test names.
INSTANTIATE_TEST_SUITE_P(Editor, PressRules, testing::ValuesIn(kPressCases),
                         [](const testing::TestParamInfo<PressCase>& i) { return "case" + std::to_string(i.index); });

// Repeated clicks on one spot, each result fed to the next press.
TEST(PressSequences, CycleAsTheButtonsPromise)
{
    // results holds the stored value after each successive left press at one spot, starting from
    // start.
    struct Sequence {
        const char* what;
        float x, y;
        uint32_t index;
        float start;
        std::vector<float> results;
    };
    // Quantize steps 35, 60, 85, then stops at 100, and the next press from 100 wraps to 0 before
    // stepping by 25 again. The melody level climbs from 0 to 1, drops to -60 once it is above
    // 0.5, then climbs one at a time.
    const Sequence sequences[] = {
        {"bars", 600, 600, kParamBars, 4, {8, 1, 2, 4, 8}},
        {"quantize", 750, 600, kParamQuantize, 35, {60, 85, 100, 0, 25, 50, 75, 100, 0}},
        {"melody level", 900, 250, kParamMelodyGain, 0, {1, -60, -59, -58}},
        {"monitor", 900, 650, kParamMonitor, 20, {0, 20, 0}},
        {"sound", 100, 150, kParamSound, 0, {1, 2, 3, 0}},
    };
    for (const Sequence& s : sequences) {
        float values[kParameterCount];
        setInitialValues(values);
        values[s.index] = s.start;
        for (float want : s.results) {
            const EditorAction a = pressAction(s.x, s.y, kLeft, values);
            // ASSERT ends the test when a press yields no set action, since every later step would
            // read a stale value.
            ASSERT_EQ(a.kind, EditorAction::kSetParameter) << s.what;
            // The clamped value is written back as the editor would, so each press starts from
            // what the previous one stored.
            values[a.index] = constrainParameter(a.index, a.value);
            EXPECT_EQ(values[s.index], want) << s.what;
        }
    }
}

TEST(KnobAt, FindsTheKnobUnderAPoint)
{
    struct Case {
        float x, y;
        // -1 means no knob under the point.
        int32_t knob;
    };
    // Knob centres sit at y 500 and x 137, 350, 565 and 783, with a strict radius of 44. A point
    // 43.9 to the right is inside and 44 is not. The diagonal offset (31, 31) lies about 43.8 from
    // the centre, while (32, 32) lies about 45.3 away.
    const Case cases[] = {
        {137, 500, kParamGate},
        {350, 500, kParamSensitivity},
        {565, 500, kParamInput},
        {783, 500, kParamOutput},
        {783 + 43.9f, 500, kParamOutput},
        {783 + 44, 500, -1},
        {137 + 31, 500 + 31, kParamGate},
        {137 + 32, 500 + 32, -1},
        {243, 500, -1},
        {0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(knobAt(c.x, c.y), c.knob) << c.x << "," << c.y;
}

TEST(KnobDrag, ValueFollowsTheDistanceFromThePress)
{
    struct Case {
        const char* what;
        uint32_t index;
        // value is the expected result when the pointer is at y after a press at startY with the
        // parameter at startValue.
        float startValue, startY, y, value;
    };
    // Moving 180 units upward spans a parameter's whole range, and the result is clamped to it.
    // Gate, limited here to -65 and -12, spans 53, so 90 up from -42 adds 26.5 to give -15.5.
    // Sensitivity 18 up adds a tenth of its 100 span. Returning to the press height gives the
    // start value back.
    const Case cases[] = {
        {"gate 90 up", kParamGate, -42, 500, 410, -15.5f},
        {"gate 180 up is limited", kParamGate, -42, 500, 320, -12},
        {"gate 180 down is limited", kParamGate, -42, 500, 680, -65},
        {"gate back to the press height", kParamGate, -42, 500, 500, -42},
        {"sensitivity 18 up", kParamSensitivity, 50, 480, 462, 60},
        {"input 45 down", kParamInput, 0, 500, 545, -12},
        {"output whole range from its minimum", kParamOutput, -36, 520, 340, 0},
    };
    // FLOAT_EQ tolerates a few units of rounding from the division.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(dragValue(c.index, c.startValue, c.startY, c.y), c.value) << c.what;
}

TEST(Scroll, StepsByLineOrHundredthOfTheRange)
{
    struct Case {
        const char* what;
        float x, y;
        // Wheel movement in lines; positive is up and fractions are allowed.
        double dy;
        Preset preset;
        // Parameter expected from scrollTarget, or -1 when the spot has no scroll target.
        int32_t target;
        float stored;
    };
    // Knobs move a hundredth of their range per line, so gate with its 53 span moves 0.53 and
    // output moves 0.36. Tempo and levels move one per line. Half a line gives 0.5 on a level, but
    // 96.5 rounds to 97 on the tempo. Results clamp at the top, so 219 plus 3 stores 220. The bars
    // button and y 413 below the level column are not targets.
    const Case cases[] = {
        {"sensitivity up", 350, 500, 1, {kParamSensitivity, 50}, kParamSensitivity, 51},
        {"gate up", 137, 500, 1, {kParamGate, -42}, kParamGate, -41.47f},
        {"input down", 565, 520, -1, {kParamInput, 0}, kParamInput, -0.48f},
        {"output up", 783, 480, 1, {kParamOutput, -9}, kParamOutput, -8.64f},
        {"half a line on the tempo rounds up", 400, 600, 0.5, {kParamTempo, 96}, kParamTempo, 97},
        {"tempo down", 543, 624, -2, {kParamTempo, 96}, kParamTempo, 94},
        {"tempo at its top", 388, 590, 3, {kParamTempo, 219}, kParamTempo, 220},
        {"bass level down", 900, 330, -1, {kParamBassGain, -3}, kParamBassGain, -4},
        {"drums level up", 900, 412.9f, 1, {kParamDrumGain, 5.5f}, kParamDrumGain, 6},
        {"melody level half a line", 860, 241, 0.5, {kParamMelodyGain, 0}, kParamMelodyGain, 0.5f},
        {"sensitivity at its top", 350, 500, 5, {kParamSensitivity, 99}, kParamSensitivity, 100},
        {"bars button is no target", 600, 600, 1, {kParamBars, 4}, -1, 0},
        {"empty spot", 20, 20, 1, {kParamTempo, 96}, -1, 0},
        {"level column ends above 413", 900, 413, 1, {kParamDrumGain, 0}, -1, 0},
    };
    for (const Case& c : cases) {
        float values[kParameterCount];
        setInitialValues(values);
        values[c.preset.index] = c.preset.value;
        // The target depends on the position only; the step size comes from scrollValue
        // afterwards.
        const int32_t p = scrollTarget(c.x, c.y);
        ASSERT_EQ(p, c.target) << c.what;
        // Nothing more to check when no parameter is under the pointer, since the target itself
        // was asserted above.
        if (p < 0)
            continue;
        const uint32_t index = static_cast<uint32_t>(p);
        // Clamped as the editor stores it, which is where the tempo's rounding and the top limits
        // show.
        EXPECT_FLOAT_EQ(constrainParameter(index, scrollValue(index, values[index], c.dy)), c.stored) << c.what;
    }
}

} // namespace
} // namespace kestrilon
