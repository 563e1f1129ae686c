// What the frame draws from the editor's values: detection text, meter, grid, note blocks, level
// buttons, status line, button looks and knob scales.
#include "EditorButtons.h"
#include "EditorFrame.h"
#include "EditorReports.h"
#include "EditorLooks.h"
#include "EditorNames.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace kestrilon {
namespace {

// Negative values give the prompt; others name the note by its integer part, with octaves counted
// so that 60 is Do 4 and 0 is Do -1, so 60.9 still reads Do 4 and 61 reads Do# 4.
TEST(Detection, NamesTheNoteAndItsOctave)
{
    struct Case {
        float detected;
        const char* text;
    };
    const Case cases[] = {
        {-1, "CANTA O HAZ UN GOLPE"}, {-0.5f, "CANTA O HAZ UN GOLPE"}, {0, "DETECTADO: Do -1"},
        {60, "DETECTADO: Do 4"},      {60.9f, "DETECTADO: Do 4"},      {69, "DETECTADO: La 4"},
        {127, "DETECTADO: Sol 9"},    {11, "DETECTADO: Si -1"},        {61, "DETECTADO: Do# 4"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(detectionText(c.detected).text, c.text) << c.detected;
}

TEST(Meter, SpansMinus60To0DecibelsAndTurnsHotAboveMinus3)
{
    struct Case {
        float peak;
        float width;
        bool hot;
    };
    // The widths follow 244 × (peak + 60) / 60, e.g. -30 gives 122 and -2.9 gives 232.2067, held
    // at least 1 from -60 down and at most 244 from 0 dB up; the hot colour starts just above -3.
    const Case cases[] = {
        {-90, 1, false},     {-60, 1, false},          {-59.9f, 1, false}, {-30, 122, false},
        {-3, 231.8f, false}, {-2.9f, 232.2067f, true}, {0, 244, true},     {12, 244, true},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(meterWidth(c.peak), c.width, 1e-3) << c.peak;
        EXPECT_EQ(meterColor(c.peak), (c.hot ? Rgb{255, 147, 116} : kColorGreen)) << c.peak;
    }
}

TEST(Texts, FormatTheValuesAsShown)
{
    // %.0f rounds rather than truncates, so 99.6 reads 100.
    EXPECT_STREQ(formatted("PERIODICIDAD: %.0f%%", 99.6f).text, "PERIODICIDAD: 100%");
    EXPECT_STREQ(formatted("PERIODICIDAD: %.0f%%", 0).text, "PERIODICIDAD: 0%");
    EXPECT_STREQ(formatted("TEMPO: %.0f BPM", 96).text, "TEMPO: 96 BPM");
    EXPECT_STREQ(formatted("%.0f COMPASES", 4).text, "4 COMPASES");
    EXPECT_STREQ(formatted("AJUSTE: %.0f%%", 35).text, "AJUSTE: 35%");
}

TEST(Grid, OneLinePerBeatBothEndsIncluded)
{
    // Lines run from x 180 to 845, a span of 665, with bars × 4 + 1 of them; one bar puts them 665
    // / 4 = 166.25 apart, eight bars 665 / 32.
    ASSERT_EQ(gridLineCount(1), 5);
    const float oneBar[] = {180, 346.25f, 512.5f, 678.75f, 845};
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(gridLineX(k, 1), oneBar[k]) << k;
    EXPECT_EQ(gridLineCount(8), 33);
    EXPECT_FLOAT_EQ(gridLineX(0, 8), 180);
    EXPECT_FLOAT_EQ(gridLineX(32, 8), 845);
    EXPECT_FLOAT_EQ(gridLineX(1, 8), 180 + 665.0f / 32);
    EXPECT_EQ(gridLineCount(4), 17);
    EXPECT_FLOAT_EQ(gridLineX(16, 4), 845);
}

TEST(NoteBlocks, FitTheRollAndAreCutAtItsEnd)
{
    struct Case {
        const char* what;
        double start, duration;
        float bars;
        bool drawn;
        float x, width;
    };
    // A beat is 665 / (bars × 4) wide, 41.5625 for four bars: start 2 lands at 180 + 83.125, a
    // zero length still gets 3 units, start 14 with length 4 is cut to end at 845, and the start
    // that lands at x 844 keeps 1 unit; with two bars a beat is 83.125, so start 9 lies past the 8
    // beats and is not drawn.
    const Case cases[] = {
        {"first beat of four bars", 0, 1, 4, true, 180, 41.5625f},
        {"a note of length 0 is 3 units", 2, 0, 4, true, 180 + 83.125f, 3},
        {"a note past the end is cut at 845", 14, 4, 4, true, 180 + 581.875f, 83.125f},
        {"a note starting at x 844 is 1 unit", 15.97593984962406, 1, 4, true, 844, 1},
        {"the loop's end is not drawn", 16, 1, 4, false, 845, 0},
        {"beyond the end", 20, 1, 4, false, 0, 0},
        {"two bars spread over the roll", 4, 2, 2, true, 512.5f, 166.25f},
        {"a note of a 4-bar take beyond 2 bars", 9, 1, 2, false, 0, 0},
        {"one bar", 1, 1, 1, true, 346.25f, 166.25f},
    };
    for (const Case& c : cases) {
        PatternNote n;
        n.start = c.start;
        n.duration = c.duration;
        const NoteBlock b = noteBlock(n, c.bars);
        EXPECT_EQ(b.drawn, c.drawn) << c.what;
        // For an undrawn block only the drawn flag is checked; its x and width are not compared.
        if (!c.drawn)
            continue;
        EXPECT_NEAR(b.x, c.x, 1e-3) << c.what;
        EXPECT_NEAR(b.width, c.width, 1e-3) << c.what;
    }
}

TEST(NoteBlocks, EachChannelHasOneLane)
{
    // Each pair is a channel and the lane it is expected in: channels 0 to 2 keep their number, 9
    // gets lane 3, 5 and 15 share lane 2, and -1 falls to lane 0.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}, {9, 3}, {-1, 0}, {15, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(channelToPart(c.first), c.second) << c.first;
}

TEST(Playhead, FollowsThePositionInPercent)
{
    // The playhead uses the same 180 to 845 span as the grid, so 50 percent lands at 512.5.
    EXPECT_FLOAT_EQ(playheadX(0), 180);
    EXPECT_FLOAT_EQ(playheadX(50), 512.5f);
    EXPECT_FLOAT_EQ(playheadX(100), 845);
}

TEST(LevelButtons, ReadTheLevelAndGoDarkAtMinus59)
{
    struct Case {
        float level;
        const char* text;
        bool active;
    };
    // "%+.0f" always prints a sign, so -0.4 rounds to "-0 dB"; the button stays active down to
    // -58.9 and goes dark from -59.
    const Case cases[] = {
        {0, "+0 dB", true},     {-5, "-5 dB", true},    {6, "+6 dB", true}, {-58.9f, "-59 dB", true},
        {-59, "-59 dB", false}, {-60, "-60 dB", false}, {1, "+1 dB", true}, {-0.4f, "-0 dB", true},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(formatted("%+.0f dB", c.level).text, c.text) << c.level;
        EXPECT_EQ(levelActive(c.level), c.active) << c.level;
    }
}

TEST(StatusLine, ShowsAtMost135Bytes)
{
    const std::string longText(200, 'a');
    // Longer text is cut to its first 135 bytes; text of 135 bytes or fewer, empty included,
    // passes unchanged.
    EXPECT_EQ(shownStatus(longText), std::string(135, 'a'));
    EXPECT_EQ(shownStatus(std::string(135, 'b')), std::string(135, 'b'));
    EXPECT_EQ(shownStatus("Capa guardada."), "Capa guardada.");
    EXPECT_EQ(shownStatus(""), "");
}

TEST(NameTables, IndexAnyStoredValue)
{
    struct Case {
        float value;
        int count, index;
    };
    // The value's integer part wraps into 0 to count - 1 from either side: 3.9 in 4 gives 3, 4 in
    // 4 gives 0, 13 in 12 gives 1 and -1 in 3 gives 2.
    const Case cases[] = {{0, 4, 0}, {3, 4, 3}, {3.9f, 4, 3}, {4, 4, 0}, {13, 12, 1}, {-1, 3, 2}, {1e30f, 10, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(wrappedIndex(c.value, c.count), c.index) << c.value;
}

// ---------------------------------------------------------------------------------------------------
// Buttons

TEST(ButtonLooks, FollowPointerPressAndSetting)
{
    // Expected gradient and border colours per state; a pressed button takes its own top and
    // bottom whether or not it is active, and hover only changes the top and the border.
    const Rgb normalTop{57, 67, 81}, normalBottom{27, 34, 46};
    const Rgb hoverTop{73, 85, 101};
    const Rgb activeTop{49, 82, 76}, activeBottom{26, 48, 45};
    const Rgb hoverActiveTop{65, 104, 92};
    const Rgb pressedTop{21, 34, 39}, pressedBottom{39, 52, 60};
    const Rgb border{72, 85, 98}, hoverBorder{124, 155, 159};
    struct Case {
        const char* what;
        bool active;
        float mouseX, mouseY, pressX, pressY;
        bool left;
        bool hover, pressed;
        Rgb top, bottom, edge;
        float labelX, labelY;
    };
    // A button at (100, 200), 80 wide.
    const Case cases[] = {
        {"initial positions", false, -1000, -1000, -1000, -1000, false, false, false, normalTop, normalBottom, border,
         140, 217},
        {"pointer on the right edge", false, 180, 210, -1000, -1000, false, true, false, hoverTop, normalBottom,
         hoverBorder, 140, 217},
        {"pointer on the bottom edge", false, 150, 234, -1000, -1000, false, true, false, hoverTop, normalBottom,
         hoverBorder, 140, 217},
        {"just past the edge", false, 180.1f, 210, -1000, -1000, false, false, false, normalTop, normalBottom, border,
         140, 217},
        {"active", true, 0, 0, -1000, -1000, false, false, false, activeTop, activeBottom, border, 143, 217},
        {"active under the pointer", true, 120, 210, -1000, -1000, false, true, false, hoverActiveTop, activeBottom,
         hoverBorder, 143, 217},
        {"pressed and pointer moved away", false, 500, 500, 120, 210, true, false, true, pressedTop, pressedBottom,
         border, 140, 218},
        {"pressed under the pointer", false, 120, 210, 120, 210, true, true, true, pressedTop, pressedBottom,
         hoverBorder, 140, 218},
        {"active and pressed", true, 120, 210, 120, 210, true, true, true, pressedTop, pressedBottom, hoverBorder, 143,
         218},
        {"a right or middle press has no pressed look", false, 120, 210, 120, 210, false, true, false, hoverTop,
         normalBottom, hoverBorder, 140, 217},
    };
    for (const Case& c : cases) {
        // -1000 puts the pointer or press far outside the button. The hit area includes the right
        // edge at x 180 and the bottom edge at y 234 but not x 180.1; the label sits centred at x
        // 140, moves 3 right when active and 1 down while pressed, and only a left press (left
        // true) inside the button gives the pressed look, which stays while the pointer moves
        // away.
        const ButtonLook l = buttonLook(100, 200, 80, c.active, c.mouseX, c.mouseY, c.pressX, c.pressY, c.left);
        EXPECT_EQ(l.hover, c.hover) << c.what;
        EXPECT_EQ(l.pressed, c.pressed) << c.what;
        EXPECT_EQ(l.top, c.top) << c.what;
        EXPECT_EQ(l.bottom, c.bottom) << c.what;
        EXPECT_EQ(l.border, c.edge) << c.what;
        EXPECT_FLOAT_EQ(l.labelX, c.labelX) << c.what;
        EXPECT_FLOAT_EQ(l.labelY, c.labelY) << c.what;
    }
}

// Each button of the two rows reads and lights up for the values it shows.
TEST(CommandButtons, ReadAndLightForTheirValues)
{
    struct Case {
        const char* what;
        const CommandButton& button;
        uint32_t parameter;
        float value;
        const char* label;
        bool lit;
    };
    // Buttons that show no setting are given kParamRecord at 1 and must still read their fixed
    // label and stay unlit; monitor lights at 20 but not at 0.5.
    const Case cases[] = {
        {"record off", kTransportRow[0], kParamRecord, 0, "GRABAR CAPA", false},
        {"record on", kTransportRow[0], kParamRecord, 1, "DETENER CAPA", true},
        {"play off", kTransportRow[1], kParamPlay, 0, "ESCUCHAR BEAT", false},
        {"play on", kTransportRow[1], kParamPlay, 1, "DETENER BEAT", true},
        {"tempo", kTransportRow[2], kParamTempo, 96, "TEMPO: 96 BPM", false},
        {"tempo rounds", kTransportRow[2], kParamTempo, 119.6f, "TEMPO: 120 BPM", false},
        {"bars", kTransportRow[3], kParamBars, 8, "8 COMPASES", false},
        {"quantize", kTransportRow[4], kParamQuantize, 35, "AJUSTE: 35%", false},
        {"undo", kTransportRow[5], kParamRecord, 1, "DESHACER", false},
        {"export MIDI", kActionRow[0], kParamRecord, 1, "EXPORTAR MIDI", false},
        {"export WAV", kActionRow[1], kParamRecord, 1, "EXPORTAR WAV", false},
        {"clear", kActionRow[2], kParamRecord, 1, "BORRAR CAPA", false},
        {"live on", kActionRow[3], kParamLive, 1, "TOCAR CON VOZ", true},
        {"live off", kActionRow[3], kParamLive, 0, "TOCAR CON VOZ", false},
        {"monitor at 20 %", kActionRow[4], kParamMonitor, 20, "MICRO AUDIBLE", true},
        {"monitor at 0.5 %", kActionRow[4], kParamMonitor, 0.5f, "MICRO SILENCIADO", false},
    };
    for (const Case& c : cases) {
        float values[kParameterCount];
        // Each case starts from the initial values with one parameter changed, so the button sees
        // the defaults for everything else.
        setInitialValues(values);
        values[c.parameter] = c.value;
        EXPECT_STREQ(c.button.label(values).text, c.label) << c.what;
        EXPECT_EQ(c.button.lit(values), c.lit) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------------
// Knobs

int litTicks(const KnobLook& k)
{
    // Counts the lit ticks among the 21 ticks, 0 to 20, of a knob scale.
    int lit = 0;
    for (int i = 0; i <= 20; ++i)
        if (knobTickLit(k, i))
            ++lit;
    return lit;
}

TEST(KnobLooks, LightTheScaleUpToTheValue)
{
    struct Case {
        const char* what;
        uint32_t parameter;
        float value;
        int lit;       // ticks 0 to lit - 1
        bool valueArc; // n > 0
        const char* text;
        Rgb accent;
    };
    // Values outside a knob's range draw as its end, -30 on input like its minimum and 150 on
    // sensitivity like its maximum, while the text still shows the value as given; a minimum
    // lights only tick 0 and has no value arc.
    const Case cases[] = {
        {"gate default", kParamGate, -42, 9, true, "-42.0", kColorGreen},
        {"sensitivity default", kParamSensitivity, 50, 11, true, "50", kColorPurple},
        {"input default", kParamInput, 0, 11, true, "+0.0", kColorGreen},
        {"output default", kParamOutput, -9, 16, true, "-9.0", kColorGreen},
        {"gate minimum", kParamGate, -65, 1, false, "-65.0", kColorGreen},
        {"gate maximum", kParamGate, -12, 21, true, "-12.0", kColorGreen},
        {"below the range draws as the minimum", kParamInput, -30, 1, false, "-30.0", kColorGreen},
        {"above the range draws as the maximum", kParamSensitivity, 150, 21, true, "150", kColorPurple},
        {"a fraction is rounded in the text", kParamInput, 3.26f, 12, true, "+3.3", kColorGreen},
    };
    for (const Case& c : cases) {
        const KnobLook k = knobLook(c.parameter, c.value);
        EXPECT_EQ(litTicks(k), c.lit) << c.what;
        // The lit ticks must be the first `lit` ones, not just any set of that size.
        for (int i = 0; i < c.lit; ++i)
            EXPECT_TRUE(knobTickLit(k, i)) << c.what << " tick " << i;
        EXPECT_EQ(k.n > 0.0f, c.valueArc) << c.what;
        EXPECT_STREQ(knobValueText(c.parameter, c.value).text, c.text) << c.what;
        EXPECT_EQ(k.accent, c.accent) << c.what;
        // Every sweep, out-of-range values included, must stay within 0 to kKnobSweepAngle.
        EXPECT_GE(k.sweep, 0.0f);
        EXPECT_LE(k.sweep, kKnobSweepAngle);
    }
}

TEST(KnobLooks, ScaleRunsFrom135DegreesClockwiseOver270)
{
    // 2.3561945 rad is 135 degrees; tick 10 sits another 135 degrees on, halfway along the
    // 270-degree scale, and the output default -9 sweeps three quarters of 4.712389 rad, which is
    // 270 degrees.
    EXPECT_FLOAT_EQ(knobTickAngle(0), 2.3561945f);
    EXPECT_FLOAT_EQ(knobTickAngle(10), 2.3561945f + 2.3561945f);
    EXPECT_FLOAT_EQ(knobTickAngle(20), kKnobEndAngle);
    EXPECT_FLOAT_EQ(knobLook(kParamOutput, -9).sweep, 4.712389f * 0.75f);
}

TEST(KnobLooks, ValueTextKeepsAFullStopUnderACommaLocale)
{
    // Skipped where that locale is not installed; the locale goes back to "C" right after
    // formatting, before the checks, so later tests run under C.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const std::string gate = knobValueText(kParamGate, -42).text;
    const std::string input = knobValueText(kParamInput, 0.25f).text;
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(gate, "-42.0");
    // 0.25 is expected as "+0.2", one decimal with a full stop, even though de_DE writes decimals
    // with a comma.
    EXPECT_EQ(input, "+0.2");
}

} // namespace
} // namespace kestrilon
