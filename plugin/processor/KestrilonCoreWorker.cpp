// The worker thread: the recorder's events turned into a layer, the quantised commit, and the editor's
// undo, clear and export requests, all with stateMutex held.
#include "KestrilonCore.h"

#include "ExportFormats.h"
#include "NotesText.h"
#include "PatternExport.h"
#include "PatternState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kestrilon {

namespace {

constexpr double kTick = 1.0 / 960.0;

const char* const kRingFullStatus = "Capacidad de grabacion superada; revisa la capa.";
// A project the host loaded while a layer was recorded: with the loop it played, the layer is kept as
// far as it got; with another one, the project is kept and the layer is not.
const char* const kTakeKeptStatus = "El DAW recargo el proyecto: capa guardada hasta ese punto.";
const char* const kTakeDroppedStatus = "El DAW cargo otro proyecto: capa en grabacion descartada.";

void removePart(std::vector<PatternNote>& notes, int32_t part)
{
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [part](const PatternNote& n) { return channelToPart(n.channel) == part; }),
                notes.end());
}

// Drum hits that start at or after `length`: a shorter drum layer leaves them out instead of piling
// them up at its loop end.
void removeDrumsFrom(std::vector<PatternNote>& notes, double length)
{
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [length](const PatternNote& n) {
                                   return channelToPart(n.channel) == kPartDrums && n.start >= length;
                               }),
                notes.end());
}

bool endsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

void KestrilonCore::workerLoop()
{
    if (shared.stopWorker.load())
        return;
    for (;;) {
        workerPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (shared.stopWorker.load())
            return;
    }
}

void KestrilonCore::workerPass()
{
    // Whether this pass published a pattern: counted within each hold of the lock, so that a pattern
    // the editor sets between two holds is not taken for the worker's.
    bool published = false;
    EventRing& ring = shared.eventRing;
    const uint32_t first = ring.readCount.load(std::memory_order_relaxed);
    const uint32_t bound = ring.writeCount.load(std::memory_order_acquire);
    for (uint32_t count = first; count != bound; ++count) {
        const RecorderEvent event = ring.slots[count & EventRing::kMask];
        std::lock_guard<std::mutex> lock(stateMutex);
        const uint64_t before = guarded.publications;
        try {
            handleEvent(event);
        } catch (const std::exception& e) {
            guarded.statusMessage = e.what();
        }
        published = published || guarded.publications != before;
    }
    ring.readCount.store(bound, std::memory_order_release);

    {
        std::lock_guard<std::mutex> lock(stateMutex);
        const uint64_t before = guarded.publications;
        try {
            if (guarded.undoRequested)
                carryOutUndo();
            if (guarded.clearRequested)
                carryOutClear();
            if (guarded.exportRequested)
                carryOutExport();
        } catch (const std::exception& e) {
            guarded.statusMessage = e.what();
        }
        published = published || guarded.publications != before;
    }

    // With the lock released: the host may ask for the state at once.
    if (published)
        notifyStateChange();
}

void KestrilonCore::handleEvent(const RecorderEvent& event)
{
    WorkingLayer& working = worker.workingLayer;
    switch (event.type) {
    case kEventStart: {
        WorkingLayer layer;
        if (const Pattern* current = shared.currentPattern.load())
            static_cast<PatternDraft&>(layer) = *current;
        layer.tempo = event.tempo;
        layer.length = savedLength(event.loopLength);
        layer.part = event.part;
        if (layer.part != kPartDrums)
            removePart(layer.notes, layer.part);
        else // a drum layer adds to the earlier hits within its length
            removeDrumsFrom(layer.notes, layer.length);
        working = std::move(layer);
        for (HeldNote& held : worker.heldNotes)
            held = HeldNote();
        worker.layerUnderWay = true;
        worker.layerBase = event.pattern;
        worker.layerRestores = event.restores;
        guarded.statusMessage = "Grabando: bateria suma golpes; las otras partes reemplazan su capa.";
        break;
    }
    case kEventNoteOn:
        if (event.note < 0 || event.note > 127)
            break;
        closeHeldNote(event.note, event.time);
        worker.heldNotes[event.note] = {true, std::min(event.time, working.length - kTick), event.velocity};
        break;
    case kEventNoteOff:
        closeHeldNote(event.note, event.time);
        break;
    case kEventHit:
        if (working.notes.size() < kMaxPatternNotes) {
            PatternNote note;
            note.start = std::min(event.time, working.length - kTick);
            note.duration = std::min(working.length - note.start, 0.2);
            note.note = event.note;
            note.velocity = event.velocity;
            note.channel = 9;
            working.notes.push_back(note);
        }
        break;
    case kEventStop:
        if (worker.layerUnderWay && worker.layerBase < guarded.restoredPublication) {
            // The host loaded a project with another loop than the one this layer was recorded over:
            // the project is kept as it is.
            worker.layerUnderWay = false;
            guarded.statusMessage = kTakeDroppedStatus;
        } else if (worker.layerUnderWay) {
            // A project the host loaded while it ran held the loop it was recorded over: the layer is
            // committed as a stop by the user.
            worker.layerUnderWay = false;
            commitLayer(event.time, event.dropped);
            if (event.restores != worker.layerRestores && !event.dropped)
                guarded.statusMessage = kTakeKeptStatus;
        } else if (event.dropped) {
            // The start of this recording was lost to a full ring: there is no layer to commit.
            guarded.statusMessage = kRingFullStatus;
        }
        break;
    default:
        break;
    }
}

void KestrilonCore::closeHeldNote(int32_t note, double time)
{
    if (note < 0 || note > 127 || !worker.heldNotes[note].active)
        return;
    HeldNote& held = worker.heldNotes[note];
    WorkingLayer& working = worker.workingLayer;
    if (held.start < working.length && working.notes.size() < kMaxPatternNotes) {
        PatternNote n;
        n.start = held.start;
        n.duration = std::max(std::min(time, working.length) - held.start, kTick);
        n.note = note;
        n.velocity = held.velocity;
        n.channel = partToChannel(working.part);
        working.notes.push_back(n);
    }
    held.active = false;
}

void KestrilonCore::commitLayer(double stopTime, bool eventsDropped)
{
    WorkingLayer& working = worker.workingLayer;
    const double end = std::min(stopTime, working.length);
    for (int32_t note = 0; note < 128; ++note)
        closeHeldNote(note, end);

    const double strength = static_cast<double>(param(kParamQuantize) * 0.01f);
    for (PatternNote& n : working.notes) {
        if (channelToPart(n.channel) != working.part)
            continue;
        const double grid = std::round(n.start * 4.0) * 0.25;
        n.start += strength * (grid - n.start);
        n.start = std::min(n.start, working.length - kTick);
        n.start = std::max(n.start, 0.0);
    }
    // As a saved project holds them: a reload then clips a note that runs past the loop end exactly
    // as this build does, and the project saves back the same.
    roundToNotesText(working);

    PatternDraft copy = working; // the layer keeps its notes
    std::unique_ptr<Pattern> pattern(new Pattern(buildPattern(std::move(copy), working.length)));
    takeUndoSnapshot();
    publishPattern(std::move(pattern));
    guarded.statusMessage = eventsDropped ? kRingFullStatus : "Capa guardada. Elige otra parte para continuar.";
}

void KestrilonCore::takeUndoSnapshot()
{
    UndoSnapshot snapshot;
    if (const Pattern* current = shared.currentPattern.load()) {
        static_cast<PatternDraft&>(snapshot) = *current;
        snapshot.length = current->length;
    } else {
        snapshot.length = static_cast<double>(param(kParamBars)) * 4.0;
    }
    guarded.undoSnapshot = std::move(snapshot);
    guarded.undoValid = true;
}

void KestrilonCore::carryOutUndo()
{
    guarded.undoRequested = false;
    if (!guarded.undoValid)
        return;
    UndoSnapshot previous = guarded.undoSnapshot;
    takeUndoSnapshot();
    const double length = previous.length;
    std::unique_ptr<Pattern> pattern(new Pattern(buildPattern(std::move(previous), length)));
    publishPattern(std::move(pattern));
    guarded.statusMessage = "Ultimo cambio deshecho.";
}

void KestrilonCore::carryOutClear()
{
    guarded.clearRequested = false;
    const Pattern* current = shared.currentPattern.load();
    if (current == nullptr)
        return;
    PatternDraft copy = *current;
    removePart(copy.notes, guarded.clearPart);
    std::unique_ptr<Pattern> pattern(new Pattern(buildPattern(std::move(copy), current->length)));
    takeUndoSnapshot();
    publishPattern(std::move(pattern));
    guarded.statusMessage = "Capa borrada. Puedes deshacer.";
}

void KestrilonCore::carryOutExport()
{
    guarded.exportRequested = false;
    const Pattern* current = shared.currentPattern.load();
    if (current == nullptr || current->notes.empty())
        throw std::runtime_error("Graba al menos una capa antes de exportar.");
    // Only the kind of file asked for is written (the editor names it so); anything else is refused.
    if (!endsWith(guarded.pendingExportPath, exportFormat(guarded.pendingExportKind).extension))
        throw std::runtime_error("Destino de exportacion no valido.");

    ExportParameters parameters;
    parameters.tempo = param(kParamTempo);
    parameters.sound = param(kParamSound);
    parameters.kit = param(kParamKit);
    parameters.output = param(kParamOutput);
    for (uint32_t i = 0; i < 4; ++i)
        parameters.levels[i] = param(kParamMelodyGain + i);
    exportPattern(guarded.pendingExportKind, guarded.pendingExportPath, *current, parameters);
    guarded.statusMessage = "Exportacion completada. Importa el archivo en el DAW.";
}

} // namespace kestrilon
