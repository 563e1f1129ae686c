#include "EditorView.h"

#include "EditorFrame.h"

#include <cstring>

namespace kestrilon {

namespace {

// Bit for bit, so that a NaN reported again is no change.
bool store(float& slot, float value)
{
    if (std::memcmp(&slot, &value, sizeof value) == 0)
        return false;
    slot = value;
    return true;
}

} // namespace

EditorView::EditorView()
{
    setInitialValues(values);
}

bool EditorView::parameterChanged(uint32_t index, float value)
{
    return index < kParameterCount && store(values[index], value);
}

bool EditorView::stateChanged(const char* key, const char* value)
{
    if (std::strcmp(key, kStateInfo) == 0)
        return takeInfo(value);
    if (std::strcmp(key, kStateNotes) == 0)
        return applyNotesText(lastNotesText, shownNotes, value);
    return false;
}

bool EditorView::takeInfo(const char* text)
{
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    if (!infoSeen || length != lastInfoText.size() || std::memcmp(text, lastInfoText.data(), length) != 0) {
        lastInfoText.assign(text, length);
        infoSeen = true;
        InfoReport report;
        infoScanned = scanInfoText(lastInfoText.c_str(), report);
        lastInfo = report;
    }
    if (!infoScanned)
        return false;

    const InfoReport& r = lastInfo;
    bool changed = false;
    changed |= store(values[kParamRecording], static_cast<float>(r.recording));
    changed |= store(values[kParamRecord], static_cast<float>(r.recording));
    changed |= store(values[kParamPosition], r.position);
    changed |= store(values[kParamDetected], r.detected);
    changed |= store(values[kParamConfidence], r.confidence);
    changed |= store(values[kParamInputPeak], r.inputPeak);
    if (r.statusOffset > 0) {
        const char* status = lastInfoText.c_str() + r.statusOffset;
        if (statusText != status) {
            statusText.assign(status);
            changed = true;
        }
    }
    changed |= notice.follow(statusText);
    return changed;
}

std::string EditorView::shownStatus() const
{
    return kestrilon::shownStatus(notice.shown(statusText));
}

} // namespace kestrilon
