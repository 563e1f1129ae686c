// How a button and a knob look for their state: hover, pressed and active colours, the lit scale and
// the value text.
#pragma once

#include "EditorColors.h"
#include "EditorFrame.h"

#include <cstdint>

namespace kestrilon {

struct ButtonLook {
    bool hover, pressed;
    Rgb top, bottom, border;
    float labelX, labelY;
};

ButtonLook buttonLook(float x, float y, float w, bool active, float mouseX, float mouseY, float pressX, float pressY,
                      bool leftPressed);

constexpr float kKnobStartAngle = 2.3561945f;
constexpr float kKnobSweepAngle = 4.712389f;
constexpr float kKnobEndAngle = 7.0685835f;

struct KnobLook {
    float n;     // position in the range, unlimited
    float nc;    // limited to 0..1
    float sweep; // radians of the lit scale
    Rgb accent;
};

KnobLook knobLook(uint32_t parameter, float value);
bool knobTickLit(const KnobLook& k, int tick);
float knobTickAngle(int tick);

// "%+.1f" for the dB knobs and "%.0f" for the others, with '.' as the decimal point in any locale.
FrameText knobValueText(uint32_t parameter, float value);

} // namespace kestrilon
