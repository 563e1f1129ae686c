/*
 * Works out how a button and a knob are drawn for their current state. A button's colours and
 * label offsets come from the mouse point, the press point and the left-button flag. A knob gets
 * its position in the range, its lit sweep and tick scale, and its value text. Each function only
 * computes from its arguments and returns a look for the frame to draw.
 */
#include "EditorLooks.h"

#include "EditorLayout.h"
#include "Parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestrilon {

ButtonLook buttonLook(float x, float y, float w, bool active, float mouseX, float mouseY, float pressX, float pressY,
                      bool leftPressed)
{
    ButtonLook look;
    // Hover and press both count the edges, so a point exactly on the border hits the button.
    look.hover = x <= mouseX && mouseX <= x + w && y <= mouseY && mouseY <= y + kButtonHeight;
    look.pressed = leftPressed && x <= pressX && pressX <= x + w && y <= pressY && pressY <= y + kButtonHeight;
    // Pressed outranks hover, which outranks active; hover with active keeps the active bottom
    // colour.
    if (look.pressed) {
        look.top = {21, 34, 39};
        look.bottom = {39, 52, 60};
    } else if (look.hover && active) {
        look.top = {65, 104, 92};
        look.bottom = {26, 48, 45};
    } else if (look.hover) {
        look.top = {73, 85, 101};
        look.bottom = {27, 34, 46};
    } else if (active) {
        look.top = {49, 82, 76};
        look.bottom = {26, 48, 45};
    } else {
        look.top = {57, 67, 81};
        look.bottom = {27, 34, 46};
    }
    look.border = look.hover ? Rgb{124, 155, 159} : Rgb{72, 85, 98};
    // An active label shifts 3 units right and a pressed one drops 1 unit.
    look.labelX = x + w / 2.0f + (active ? 3.0f : 0.0f);
    look.labelY = y + 17.0f + (look.pressed ? 1.0f : 0.0f);
    return look;
}

KnobLook knobLook(uint32_t parameter, float value)
{
    const ParameterSpec& s = kParameterSpecs[parameter];
    KnobLook k;
    k.n = (value - s.min) / (s.max - s.min);
    // n may leave 0..1 for an unclamped value; nc limits it so the sweep never passes
    // kKnobSweepAngle.
    k.nc = std::max(std::min(k.n, 1.0f), 0.0f);
    k.sweep = kKnobSweepAngle * k.nc;
    k.accent = parameter == kParamSensitivity ? kColorPurple : kColorGreen;
    return k;
}

bool knobTickLit(const KnobLook& k, int tick)
{
    // Ticks 0..20 span the range; with nc 0.5, ticks 0 through 10 are lit.
    return k.nc >= static_cast<float>(tick) / 20.0f;
}

float knobTickAngle(int tick)
{
    // Tick 20 lands on start plus sweep, which is kKnobEndAngle.
    return kKnobStartAngle + static_cast<float>(tick) * kKnobSweepAngle / 20.0f;
}

FrameText knobValueText(uint32_t parameter, float value)
{
    FrameText t;
    const bool decibels = parameter == kParamGate || parameter == kParamInput || parameter == kParamOutput;
    // Only finite dB values take the to_chars path, which writes '.' as the decimal point in any
    // locale.
    if (!decibels || !std::isfinite(value)) {
        std::snprintf(t.text, sizeof(t.text), decibels ? "%+.1f" : "%.0f", static_cast<double>(value));
        return t;
    }
    char* p = t.text;
    char* end = t.text + 31; // the knob's 32-byte buffer
    // to_chars has no plus flag, so '+' is written by hand; a value with the sign bit set gets its
    // minus from to_chars.
    if (!std::signbit(value))
        *p++ = '+';
    // For 6.0 this writes "+6.0"; stopping at byte 31 leaves room for the terminator.
    p = std::to_chars(p, end, static_cast<double>(value), std::chars_format::fixed, 1).ptr;
    *p = '\0';
    return t;
}

} // namespace kestrilon
