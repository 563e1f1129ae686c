// Publication and states: patterns made current for the audio thread, the texts that getState answers,
// the editor's commands, and what a host's project restores.
#include "KestrilonCore.h"

#include "NotesText.h"
#include "PatternState.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace kestrilon {

namespace {

// printf's %g with six significant digits, independent of the process locale.
void appendNumber(std::string& out, double value)
{
    char buffer[64];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, r.ptr);
}

} // namespace

void KestrilonCore::publishPattern(std::unique_ptr<Pattern> pattern)
{
    // The notes text and the room to retire the old pattern first, so nothing can fail after the swap.
    // The editor polls the text at every tick: it is written once here, not at every poll.
    std::string notesText = writeNotesText(*pattern);
    guarded.retiredPatterns.reserve(guarded.retiredPatterns.size() + 1);
    pattern->publication = ++guarded.publications;
    Pattern* old = shared.currentPattern.exchange(pattern.release());
    guarded.notesText = std::move(notesText);
    if (old != nullptr)
        guarded.retiredPatterns.push_back(old);
    for (size_t i = 0; i < guarded.retiredPatterns.size();) {
        if (guarded.retiredPatterns[i] == shared.hazardPattern.load()) {
            ++i;
            continue;
        }
        delete guarded.retiredPatterns[i];
        guarded.retiredPatterns.erase(guarded.retiredPatterns.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

size_t KestrilonCore::retiredPatternCount() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return guarded.retiredPatterns.size();
}

std::string KestrilonCore::infoText() const
{
    std::string text;
    for (const InfoField& field : kInfoFields) {
        appendNumber(text, static_cast<double>(param(field.parameter)));
        text += ' ';
    }
    text += guarded.statusMessage;
    return text;
}

std::string KestrilonCore::getState(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (key == kStateInfo)
        return infoText();
    const Pattern* pattern = shared.currentPattern.load();
    if (pattern == nullptr)
        return std::string();
    if (key == kStatePattern)
        return writePatternState(*pattern);
    if (key == kStateNotes)
        return guarded.notesText;
    return std::string();
}

void KestrilonCore::setState(const std::string& key, const std::string& value)
{
    if (applyState(key, value))
        notifyStateChange();
}

bool KestrilonCore::applyState(const std::string& key, const std::string& value, bool restoring)
{
    if (value.empty())
        return false;
    std::lock_guard<std::mutex> lock(stateMutex);
    if (const ExportFormat* format = exportFormatOfKey(key.c_str())) {
        guarded.pendingExportKind = format->kind;
        guarded.pendingExportPath = value;
        guarded.exportRequested = true;
    } else if (key == kStateClear) {
        switchOff(kParamPlay);
        switchOff(kParamRecord);
        guarded.clearPart = static_cast<int32_t>(param(kParamPart));
        guarded.clearRequested = true;
    } else if (key == kStateUndo) {
        switchOff(kParamPlay);
        switchOff(kParamRecord);
        guarded.undoRequested = true;
    } else if (key == kStatePattern) {
        try {
            if (!loadPatternState(value, restoring))
                return false;
            if (restoring)
                guarded.restoredPublication = guarded.publications;
            return true;
        } catch (const std::exception& e) {
            guarded.statusMessage = e.what();
        }
    }
    return false;
}

void KestrilonCore::notifyStateChange()
{
    std::lock_guard<std::mutex> lock(notifyMutex);
    if (notifying && stateChanged != nullptr)
        stateChanged(stateChangedContext);
}

bool KestrilonCore::loadPatternState(const std::string& value, bool restoring)
{
    std::unique_ptr<Pattern> pattern(new Pattern(readPatternState(value)));
    // A project that holds the loop already playing leaves it playing where it is, and a layer being
    // recorded over it is kept.
    const Pattern* current = shared.currentPattern.load();
    const bool same = restoring && current != nullptr && writePatternState(*current) == writePatternState(*pattern);

    guarded.retiredPatterns.reserve(guarded.retiredPatterns.size() + 1); // nothing may fail once bars has changed
    const float bars = static_cast<float>(pattern->length * 0.25);
    if (shared.parameterValues[kParamBars].exchange(bars) != bars)
        markChanged(kParamBars);
    if (same)
        return false;
    publishPattern(std::move(pattern));
    return true;
}

void KestrilonCore::restoreState(const std::string& key, const std::string& value)
{
    // The command states are the editor's alone: a project only ever restores the loop, and what it
    // restores is what the host already has, so the host is not told of it.
    shared.restores.fetch_add(1);
    if (key == kStatePattern)
        applyState(key, value, true);
}

void KestrilonCore::restoreParameterValue(uint32_t index, float value)
{
    shared.restores.fetch_add(1);
    if (index != kParamRecord) {
        setParameterValue(index, value);
        return;
    }
    // A project never starts a recording, not even for a moment while the rest of it loads. The host
    // believes the value it restored, so it is told when that was not off.
    const bool asked = std::isfinite(value) && constrainParameter(index, value) != 0.0f;
    if (shared.parameterValues[kParamRecord].exchange(0.0f) != 0.0f || asked)
        markChanged(kParamRecord);
}

void KestrilonCore::finishRestore()
{
    shared.restores.fetch_add(1);
    switchOff(kParamRecord);
}

} // namespace kestrilon
