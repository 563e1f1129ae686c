/*
 * Holds the editor's copies of every parameter value, the status line and the notes, and tells the
 * caller whether a report changed any of them. Info texts are cached together with their scan
 * result, so an identical text skips scanning but its stored report is still applied. After each
 * applied report, the notice compares itself with the new status.
 */
#include "EditorView.h"

#include "EditorFrame.h"

#include <cstring>

namespace kestrilon {

EditorView::EditorView()
{
    setInitialValues(values);
}

bool EditorView::parameterChanged(uint32_t index, float value)
{
    return index < kParameterCount && storeValue(values[index], value);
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
    // infoSeen makes the first text scanned even when it is empty and so matches the empty cache.
    if (!infoSeen || length != lastInfoText.size() || std::memcmp(text, lastInfoText.data(), length) != 0) {
        lastInfoText.assign(text, length);
        infoSeen = true;
        InfoReport report;
        infoScanned = scanInfoText(lastInfoText.c_str(), report);
        lastInfo = report;
    }
    if (!infoScanned)
        return false;

    bool changed = applyInfoReport(values, statusText, lastInfo, lastInfoText.c_str());
    // follow runs after the status has been applied, so the notice is withdrawn as soon as the
    // processor's message differs from the one it replaced.
    changed |= notice.follow(statusText);
    return changed;
}

std::string EditorView::shownStatus() const
{
    return kestrilon::shownStatus(notice.shown(statusText));
}

} // namespace kestrilon
