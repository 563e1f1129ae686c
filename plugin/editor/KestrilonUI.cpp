// The editor window: one NanoVG drawing of the whole 1000 x 710 canvas, mouse input turned into
// parameter edits and commands, and the processor's reports polled at every idle tick.
#include "DistrhoPluginInfo.h"
#include "DistrhoUI.hpp"

#include "EditorButtons.h"
#include "EditorFrame.h"
#include "EditorInput.h"
#include "EditorLayout.h"
#include "EditorLooks.h"
#include "EditorNames.h"
#include "EditorNotice.h"
#include "EditorReports.h"
#include "EditorView.h"
#include "ExportFormats.h"
#include "KestrilonAccess.hpp"

#include <cmath>
#include <cstring>
#include <string>

START_NAMESPACE_DISTRHO

using namespace kestrilon;

namespace {

// The Rgb channels are cast to int and the colour is always fully opaque.
Color toColor(const Rgb& c)
{
    return Color(static_cast<int>(c.r), static_cast<int>(c.g), static_cast<int>(c.b), 1.0f);
}

} // namespace

class KestrilonUI : public UI {
public:
    // The knob specs are copied into a member array that drawKnob reads each frame. The minimum
    // window size comes from the current scale factor, and the aspect ratio is kept fixed so the
    // logical 1000 x 710 canvas scales evenly.
    KestrilonUI() : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT, false)
    {
        for (int i = 0; i < 4; ++i)
            knobs[i] = kKnobSpecs[i];
        // The shared resources include the DejaVu Sans font that onNanoDisplay selects by name.
        loadSharedResources();
        const WindowMinimum minimum = minimumWindowSize(getScaleFactor());
        setGeometryConstraints(minimum.width, minimum.height, true, false, false);
    }

    ~KestrilonUI() override {}

protected:
    // ------------------------------------------------------------------------------------------------
    // Input

    bool onMouse(const MouseEvent& ev) override
    {
        // Any release clears the pressed look and repaints. A release that ends a drag closes the
        // host gesture opened at the press, so each drag becomes exactly one edit. A left release
        // is reported as handled even when nothing was dragged.
        if (!ev.press) {
            const bool wasLeft = leftPressed;
            leftPressed = false;
            repaint();
            if (dragParameter >= 0) {
                editParameter(static_cast<uint32_t>(dragParameter), false);
                dragParameter = -1;
                return true;
            }
            return wasLeft;
        }

        const LogicalPoint p = logicalPosition(ev.pos.getX(), ev.pos.getY());
        // The press point is kept so that buttonLook can show a button as held only while the left
        // button went down inside it.
        leftPressed = ev.button == kMouseLeft;
        mouseX = pressX = p.x;
        mouseY = pressY = p.y;
        repaint();

        // pressAction decides from the position, the button and the current values. Whatever it
        // returns, action.handled is what the window is told.
        const EditorAction action = pressAction(p.x, p.y, ev.button, view.values);
        switch (action.kind) {
        case EditorAction::kSetParameter:
            setParameterFromEditor(action.index, action.value);
            break;
        case EditorAction::kStartDrag:
            // The drag keeps its start height and start value, so every motion computes the value
            // from the total offset and not from the last step.
            dragParameter = static_cast<int32_t>(action.index);
            dragStartY = p.y;
            dragStartValue = view.values[action.index];
            editParameter(action.index, true);
            break;
        case EditorAction::kSendState:
            // A command is sent as a state key with the fixed command value, and the processor
            // acts on the key alone.
            setState(action.key, kCommandValue);
            break;
        case EditorAction::kOpenBrowser:
            openExportBrowser(action.browserKind);
            break;
        case EditorAction::kNothing:
            break;
        }
        return action.handled;
    }

    bool onMotion(const MotionEvent& ev) override
    {
        // Position and repaint come first for every motion, even without a drag, so hover looks
        // follow the pointer.
        const LogicalPoint p = logicalPosition(ev.pos.getX(), ev.pos.getY());
        mouseX = p.x;
        mouseY = p.y;
        repaint();
        if (dragParameter < 0)
            return false;
        const uint32_t index = static_cast<uint32_t>(dragParameter);
        const float v = dragValue(index, dragStartValue, dragStartY, mouseY);
        // The view is written directly so the knob moves at once, before the host echoes the value
        // back through parameterChanged.
        view.values[index] = v;
        setParameterValue(index, v);
        return true;
    }

    bool onScroll(const ScrollEvent& ev) override
    {
        const LogicalPoint p = logicalPosition(ev.pos.getX(), ev.pos.getY());
        // A negative target means the pointer is over nothing that scrolls, and the event is left
        // unhandled.
        const int32_t target = scrollTarget(p.x, p.y);
        if (target < 0)
            return false;
        const uint32_t index = static_cast<uint32_t>(target);
        setParameterFromEditor(index, scrollValue(index, view.values[index], ev.delta.getY()));
        return true;
    }

    // ------------------------------------------------------------------------------------------------
    // Frame

    void onNanoDisplay() override
    {
        save();
        // Every coordinate below is logical. A window of 2000 x 1420 draws at scale 2 in both
        // axes, and the save/restore pair keeps that scale out of later frames.
        scale(static_cast<float>(getWidth()) / kLogicalWidth, static_cast<float>(getHeight()) / kLogicalHeight);
        fontFace(NANOVG_DEJAVU_SANS_TTF);

        fillRoundedRect(0, 0, 1000, 710, 0, Color(8, 12, 19));
        beginPath();
        roundedRect(15, 15, 970, 680, 16);
        fillPaint(linearGradient(15, 15, 15, 695, Color(38, 47, 59), Color(17, 24, 35)));
        fill();
        beginPath();
        roundedRect(15.5f, 15.5f, 969, 679, 16);
        strokeColor(Color(80, 92, 105));
        strokeWidth(1);
        stroke();
        beginPath();
        roundedRect(25, 23, 950, 55, 10);
        fillPaint(linearGradient(25, 23, 25, 78, Color(45, 55, 68), Color(22, 30, 42)));
        fill();

        drawLogo(47, 25);

        drawText(90, 49, 25, ALIGN_LEFT | ALIGN_MIDDLE, colorText, "Quenmar");
        drawText(250, 43, 27, ALIGN_LEFT | ALIGN_MIDDLE, colorGreen, "KESTRILON");
        drawText(250, 64, 9, ALIGN_LEFT | ALIGN_MIDDLE, colorMuted, "TU VOZ / TUS IDEAS / POR CAPAS");
        drawText(655, 48, 9, ALIGN_RIGHT | ALIGN_MIDDLE, colorMuted, KESTRILON_VERSION_TEXT " BETA");

        // A tab is lit when the truncated part value equals its index, so 2.7 lights the third
        // tab.
        for (int i = 0; i < kTabCount; ++i)
            drawButton(tabSpot(i), kPartNames[i], std::trunc(view.values[kParamPart]) == static_cast<float>(i));

        // wrappedIndex keeps any stored value inside the table. With a count of 3, a value of 5
        // shows index 2 and -1 shows index 2.
        for (const SelectorSpec& s : kSelectors)
            drawButton(s.spot, selectorName(s.parameter, wrappedIndex(view.values[s.parameter], s.count())), false);

        drawInfoStrip();
        for (int i = 0; i < kLaneCount; ++i)
            drawLane(i);

        for (const Box& panel : kKnobPanels) {
            beginPath();
            roundedRect(panel.x, panel.y, panel.w, panel.h, 9);
            fillPaint(
                linearGradient(panel.x, panel.y, panel.x, panel.y + panel.h, Color(35, 46, 60), Color(20, 29, 41)));
            fill();
            beginPath();
            roundedRect(panel.x, panel.y, panel.w, panel.h, 9);
            strokeColor(Color(61, 76, 91));
            strokeWidth(1);
            stroke();
        }
        for (const KnobSpec& k : knobs)
            drawKnob(k);

        // Labels and lit states are recomputed from the values on every frame, so the buttons
        // never hold state of their own.
        for (const CommandButton& b : kTransportRow)
            drawButton(b.spot, b.label(view.values).text, b.lit(view.values));
        for (const CommandButton& b : kActionRow)
            drawButton(b.spot, b.label(view.values).text, b.lit(view.values));

        // The text is either the editor's notice or the processor's status, whichever the notice
        // decides.
        const std::string status = view.shownStatus();
        drawText(kStatusX, kStatusY, 9, ALIGN_LEFT | ALIGN_MIDDLE, colorText, status.c_str());

        restore();
    }

    // ------------------------------------------------------------------------------------------------
    // Reports and parameters from DPF

    void parameterChanged(uint32_t index, float value) override
    {
        // A repaint is asked for only when the value differs bit for bit from the stored copy.
        if (view.parameterChanged(index, value))
            repaint();
    }

    void stateChanged(const char* key, const char* value) override
    {
        if (view.stateChanged(key, value))
            repaint();
    }

    void uiIdle() override
    {
        // With no plug-in instance to read from, the poll does nothing and the editor relies on
        // DPF's own reports.
        void* const instance = getPluginInstancePointer();
        if (instance == nullptr)
            return;
        // The instance pointer is first taken as a Plugin* and then cast down to the processor's
        // access interface.
        KestrilonAccess* const processor = static_cast<KestrilonAccess*>(static_cast<Plugin*>(instance));
        const std::string info = processor->readState(kStateInfo);
        // The poll goes through stateChanged, whose caches make an unchanged text cost neither a
        // parse nor a repaint.
        stateChanged(kStateInfo, info.c_str());
        const std::string notes = processor->readState(kStateNotes);
        stateChanged(kStateNotes, notes.c_str());
    }

    void uiFileBrowserSelected(const char* filename) override
    {
        // A null filename sends nothing and leaves the status as it is.
        if (filename == nullptr)
            return;
        // browserKind is the kind stored when the dialog was opened, so the path and the state key
        // match the button that was pressed.
        const std::string path = exportPathFor(browserKind, filename);
        setState(exportFormat(browserKind).stateKey, path.c_str());
        repaint();
    }

    // The dialog closed without a path although the user did not cancel it: say so, as for one that never opened.
    void uiFileBrowserFailed(FileBrowserFailure failure) override
    {
        // A dialog that answered with a non-local file gets its own notice; every other failure
        // reads as a dialog that did not open.
        view.giveNotice(failure == kFileBrowserFailureNotLocal ? kDialogNotLocalNotice : kDialogFailedNotice);
        repaint();
    }

private:
    // ------------------------------------------------------------------------------------------------
    // Editor operations

    void setParameterFromEditor(uint32_t index, float value)
    {
        // The value is constrained before it is stored. The begin/end pair around the single
        // change lets the host record it as one edit, and writing the view first lets the repaint
        // show the new value.
        value = constrainParameter(index, value);
        editParameter(index, true);
        view.values[index] = value;
        setParameterValue(index, value);
        editParameter(index, false);
        repaint();
    }

    void openExportBrowser(int32_t kind)
    {
        // The kind is stored before the dialog opens, because the answer arrives later in
        // uiFileBrowserSelected.
        browserKind = kind;
        FileBrowserOptions options;
        options.saving = true;
        options.startDir = nullptr;
        options.defaultName = exportFormat(kind).defaultName;
        options.title = exportFormat(kind).dialogTitle;
        // Without a dialog the button would do nothing at all; say so until the processor speaks again.
        if (openFileBrowser(options))
            view.withdrawNotice();
        else
            view.giveNotice(kDialogFailedNotice);
        repaint();
    }

    LogicalPoint logicalPosition(double x, double y) const
    {
        const Window& window = getWindow();
        // The window's size, not the widget's, is what maps event positions back to the logical
        // canvas.
        return toLogical(x, y, window.getWidth(), window.getHeight());
    }

    // ------------------------------------------------------------------------------------------------
    // Drawing helpers: each shape is a path of its own

    void fillRoundedRect(float x, float y, float w, float h, float r, const Color& c)
    {
        beginPath();
        roundedRect(x, y, w, h, r);
        fillColor(c);
        fill();
    }

    void drawText(float x, float y, float size, int align, const Color& c, const char* s)
    {
        fontSize(size);
        textAlign(align);
        fillColor(c);
        text(x, y, s, nullptr);
    }

    void drawInfoStrip()
    {
        fillRoundedRect(kInfoStrip.x, kInfoStrip.y, kInfoStrip.w, kInfoStrip.h, 9, Color(10, 19, 29));
        drawText(51, 208, 9, ALIGN_LEFT | ALIGN_MIDDLE, colorMuted, "ENTRADA");
        const Box& meter = kMeterTrack;
        fillRoundedRect(meter.x, meter.y, meter.w, meter.h, 3, Color(34, 46, 62));
        const float peak = view.values[kParamInputPeak];
        // The filled width and colour both come from the same peak value, drawn over the dark
        // track.
        fillRoundedRect(meter.x, meter.y, meterWidth(peak), meter.h, 3, toColor(meterColor(peak)));
        drawText(380, 208, 11, ALIGN_LEFT | ALIGN_MIDDLE, colorText, detectionText(view.values[kParamDetected]).text);
        drawText(720, 208, 10, ALIGN_LEFT | ALIGN_MIDDLE, colorMuted,
                 formatted("PERIODICIDAD: %.0f%%", view.values[kParamConfidence]).text);
    }

    void drawLane(int lane)
    {
        const float laneY = laneTop(lane);
        const Color laneColor = toColor(kLaneColors[lane]);
        fillRoundedRect(kFirstLane.x, laneY, kFirstLane.w, kFirstLane.h, 5, Color(12, 21, 33));
        drawText(50, laneY + 19, 10, ALIGN_LEFT | ALIGN_MIDDLE, laneColor, kPartNames[lane]);

        const float bars = view.values[kParamBars];
        // The grid depends only on the bar count, so every lane has the same lines.
        const int lines = gridLineCount(bars);
        for (int k = 0; k < lines; ++k) {
            const float x = gridLineX(k, bars);
            beginPath();
            moveTo(x, laneY + 3);
            lineTo(x, laneY + 36);
            strokeColor(Color(42, 54, 68));
            strokeWidth(1);
            stroke();
        }

        for (const PatternNote& note : view.shownNotes.notes) {
            // Each lane draws only the notes whose channel maps to its part, and a note whose
            // block is not drawn is skipped.
            if (channelToPart(note.channel) != lane)
                continue;
            const NoteBlock block = noteBlock(note, bars);
            if (!block.drawn)
                continue;
            fillRoundedRect(block.x, laneY + 10, block.width, 19, 3, laneColor);
        }

        const float x = playheadX(view.values[kParamPosition]);
        beginPath();
        moveTo(x, laneY + 2);
        lineTo(x, laneY + 37);
        strokeColor(colorText);
        strokeWidth(1.3f);
        stroke();

        const float level = view.values[kParamMelodyGain + lane];
        // "%+.0f" always shows a sign: -3.4 shows "-3 dB" and 0 shows "+0 dB".
        drawButton(levelSpot(lane), formatted("%+.0f dB", level).text, levelActive(level));
    }

    void drawLogo(float x, float y)
    {
        // Both polygons are in the logo's own units, and the translate and 0.22 scale below place
        // them at (x, y).
        static constexpr float kPolygonA[][2] = {{45, 0},  {58, 18},  {65, 76},  {124, 70}, {111, 85},
                                                 {65, 91}, {76, 152}, {18, 169}, {35, 151}, {60, 143},
                                                 {53, 94}, {0, 101},  {14, 87},  {51, 81}};
        static constexpr float kPolygonB[][2] = {{0, 127},  {43, 114},  {31, 131}, {10, 139}, {9, 173},
                                                 {38, 166}, {24, 183},  {8, 188},  {7, 217},  {-5, 204},
                                                 {-4, 191}, {-15, 194}, {-5, 178}, {-3, 140}};
        save();
        translate(x, y);
        scale(0.22f, 0.22f);
        beginPath();
        moveTo(kPolygonA[0][0], kPolygonA[0][1]);
        for (size_t i = 1; i < sizeof(kPolygonA) / sizeof(kPolygonA[0]); ++i)
            lineTo(kPolygonA[i][0], kPolygonA[i][1]);
        closePath();
        fillPaint(linearGradient(0, 0, 95, 180, Color(249, 250, 251), Color(116, 125, 137)));
        fill();
        beginPath();
        moveTo(kPolygonB[0][0], kPolygonB[0][1]);
        for (size_t i = 1; i < sizeof(kPolygonB) / sizeof(kPolygonB[0]); ++i)
            lineTo(kPolygonB[i][0], kPolygonB[i][1]);
        closePath();
        fillPaint(linearGradient(0, 115, 20, 220, colorText, Color(109, 117, 126)));
        fill();
        restore();
    }

    void drawButton(const ButtonSpot& spot, const char* label, bool active)
    {
        const float x = spot.x;
        const float y = spot.y;
        const float w = spot.w;
        const ButtonLook look = buttonLook(x, y, w, active, mouseX, mouseY, pressX, pressY, leftPressed);
        // The shadow is the same rounded shape, 2 units lower, filled before the body so it shows
        // only below it.
        fillRoundedRect(x, y + 2, w, 35, 7, Color(6, 10, 17));
        beginPath();
        roundedRect(x, y, w, kButtonHeight, 7);
        fillPaint(linearGradient(x, y, x, y + kButtonHeight, toColor(look.top), toColor(look.bottom)));
        fill();
        beginPath();
        // The border is inset by half a unit so a 1-unit stroke covers whole pixels at scale 1.
        roundedRect(x + 0.5f, y + 0.5f, w - 1, 33, 7);
        strokeColor(toColor(look.border));
        strokeWidth(1);
        stroke();
        if (active) {
            beginPath();
            circle(x + 11, y + 17, 2.7f);
            fillColor(colorGreen);
            fill();
        }
        drawText(look.labelX, look.labelY, 10.5f, ALIGN_CENTER | ALIGN_MIDDLE, active ? colorGreen : colorText, label);
    }

    void drawKnob(const KnobSpec& spec)
    {
        const uint32_t p = spec.parameter;
        const float cx = spec.centerX;
        const float cy = spec.centerY;
        const float v = view.values[p];
        const KnobLook look = knobLook(p, v);
        const Color accent = toColor(look.accent);

        beginPath();
        circle(cx, cy + 4, 43);
        fillPaint(linearGradient(cx - 43, cy - 39, cx + 43, cy + 47, Color(5, 9, 15), Color(9, 14, 22)));
        fill();

        // There are 21 ticks, i from 0 to 20. Each fifth tick (0, 5, 10, 15, 20) is longer and
        // thicker, and knobLook decides which ones take the accent.
        for (int i = 0; i <= 20; ++i) {
            const float a = knobTickAngle(i);
            const bool major = i % 5 == 0;
            const float r = major ? 49.0f : 47.0f;
            beginPath();
            moveTo(cx + 44.0f * std::cos(a), cy + 44.0f * std::sin(a));
            lineTo(cx + r * std::cos(a), cy + r * std::sin(a));
            strokeColor(knobTickLit(look, i) ? accent : Color(65, 77, 91));
            strokeWidth(major ? 1.5f : 1.0f);
            stroke();
        }

        fillGradientCircle(cx, cy, 40, Color(119, 132, 145), Color(22, 30, 40));
        fillGradientCircle(cx, cy, 37.7f, Color(7, 12, 19), Color(29, 38, 49));

        beginPath();
        arc(cx, cy, 36, kKnobStartAngle, kKnobEndAngle, CW);
        strokeColor(Color(42, 51, 64));
        strokeWidth(3);
        stroke();
        // The value arc is drawn only above zero, so an empty knob shows just the dark track.
        if (look.n > 0.0f) {
            beginPath();
            arc(cx, cy, 36, kKnobStartAngle, kKnobStartAngle + look.sweep, CW);
            strokeColor(accent);
            strokeWidth(3);
            stroke();
        }

        fillGradientCircle(cx, cy, 31.8f, Color(103, 115, 128), Color(27, 34, 44));
        fillGradientCircle(cx, cy, 29.5f, Color(60, 71, 84), Color(22, 29, 40));

        beginPath();
        circle(cx - 7, cy - 9, 20);
        fillPaint(radialGradient(cx - 10, cy - 13, 1, 30, Color(150, 170, 187, 1.0f), Color(100, 115, 130, 0.0f)));
        fill();

        const float t = kKnobStartAngle + look.sweep;
        const float c = std::cos(t);
        const float s = std::sin(t);
        // The pointer is stroked twice, first wide and dark and then narrow in the accent, which
        // leaves a dark outline around the accent line.
        for (int pass = 0; pass < 2; ++pass) {
            beginPath();
            moveTo(cx + 21.0f * c, cy + 21.0f * s);
            lineTo(cx + 28.0f * c, cy + 28.0f * s);
            strokeColor(pass == 0 ? Color(4, 10, 16) : accent);
            strokeWidth(pass == 0 ? 5.0f : 2.5f);
            stroke();
        }

        beginPath();
        roundedRect(cx - 22, cy - 5, 44, 21, 4);
        fillPaint(linearGradient(cx - 22, cy - 5, cx - 22, cy + 16, Color(8, 14, 22), Color(24, 34, 43)));
        fill();
        beginPath();
        roundedRect(cx - 22, cy - 5, 44, 21, 4);
        strokeColor(Color(68, 79, 89));
        strokeWidth(1);
        stroke();

        drawText(cx, cy + 6, 14, ALIGN_CENTER | ALIGN_MIDDLE, colorText, knobValueText(p, v).text);
        drawText(cx, cy + 63, 10, ALIGN_CENTER | ALIGN_MIDDLE, colorText, spec.label);

        // The outer ring marks the knob being dragged and disappears with the release.
        if (dragParameter == static_cast<int32_t>(p)) {
            beginPath();
            circle(cx, cy, 51);
            strokeColor(accent);
            strokeWidth(1);
            stroke();
        }
    }

    // A circle filled with a diagonal gradient across its bounding square.
    void fillGradientCircle(float cx, float cy, float r, const Color& from, const Color& to)
    {
        beginPath();
        circle(cx, cy, r);
        fillPaint(linearGradient(cx - r, cy - r, cx + r, cy + r, from, to));
        fill();
    }

    // ------------------------------------------------------------------------------------------------
    // Members

    EditorView view; // values, status line and notes: what DPF and the processor report
    // This is the export kind of the dialog opened last; it selects the extension and the state
    // key when the answer arrives.
    int32_t browserKind = 0;
    // -1 means no drag; otherwise it holds the index of the parameter being dragged.
    int32_t dragParameter = -1;
    float dragStartY = 0.0f;
    float dragStartValue = 0.0f;
    // The pointer and press points start far off the canvas, so no button looks hovered or held
    // before the first event.
    float mouseX = -1000.0f;
    float mouseY = -1000.0f;
    float pressX = -1000.0f;
    float pressY = -1000.0f;
    bool leftPressed = false;
    Color colorText = toColor(kColorText);
    Color colorMuted = toColor(kColorMuted);
    Color colorGreen = toColor(kColorGreen);
    Color colorPurple = toColor(kColorPurple);
    // This is the member copy of the knob specs, filled in the constructor.
    KnobSpec knobs[4];

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestrilonUI)
};

UI* createUI()
{
    // DPF calls this for every editor it opens, and each call gets a fresh window with default
    // values.
    return new KestrilonUI();
}

END_NAMESPACE_DISTRHO
