// The processor without the framework: parameters, the audio callback with the live voice and the
// loop, pattern publication, states, and the worker that records layers, undoes, clears and exports.
// KestrilonPlugin (the DPF class) forwards to one of these.
//
// The code is split by job (KestrilonCoreLife, -Audio, -Transport, -States and -Worker) and the members
// by the thread that owns them: the type of each group says who may touch what.
#pragma once

#include "DrumTable.h"
#include "EventRing.h"
#include "Parameters.h"
#include "Pattern.h"
#include "SynthBank.h"
#include "VoiceAnalyser.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrilon {

// The processor reports its own parameter changes through this at block start.
using ParameterChangeFn = void (*)(void* context, uint32_t index, float value);

// The processor tells the host through this that the saved state changed with no parameter change (a
// committed layer, an undo, a clear, a pattern set on the editor's road), so that the project is saved.
// Called on the worker thread or on the thread of the editor's setState, with no lock held; never for
// a project the host restores, never on the audio thread.
using StateChangeFn = void (*)(void* context);

class KestrilonCore {
public:
    // Tests may run the worker's passes by hand instead of on the worker thread.
    explicit KestrilonCore(bool startWorkerThread = true, StateChangeFn stateChanged = nullptr,
                           void* stateChangedContext = nullptr);
    ~KestrilonCore();

    KestrilonCore(const KestrilonCore&) = delete;
    KestrilonCore& operator=(const KestrilonCore&) = delete;

    float getParameterValue(uint32_t index) const;
    void setParameterValue(uint32_t index, float value);

    void activate(double sampleRate);
    // inputs and outputs hold inputChannels channel buffers; frames may be 0.
    void run(const float* const* inputs, float* const* outputs, uint32_t frames, double sampleRate,
             ParameterChangeFn report, void* context);
    // The plug-in formats never call this, so two inputs are always mixed.
    void ioChanged(uint16_t numInputs, uint16_t numOutputs);

    // getState answers the host and the editor; setState is the editor's road, its commands included.
    std::string getState(const std::string& key) const;
    void setState(const std::string& key, const std::string& value);

    // A project the host loads, as its loader hands it over: the states, the parameter values, then
    // the end of the load. Only "pattern" is restored, so a project never exports, clears or undoes; a
    // restored `record` never switches recording on, and the load ends with recording off whatever
    // the project held.
    void restoreState(const std::string& key, const std::string& value);
    void restoreParameterValue(uint32_t index, float value);
    void finishRestore();

    // One worker pass without its sleep: the events written so far, then the requests.
    void workerPass();

    // Hands an event to the worker as the audio thread does (tests drive the recorder with it).
    void pushRecorderEvent(const RecorderEvent& event);

    // For tests and diagnostics.
    uint32_t pendingParameterChanges() const { return shared.changedParameters.load(); }
    const EventRing& recorderEvents() const { return shared.eventRing; }
    size_t retiredPatternCount() const;

private:
    struct HeldNote {
        bool active = false;
        double start = 0.0;
        int32_t velocity = 90;
    };

    struct WorkingLayer : PatternDraft {
        double length = 16.0;
        int32_t part = 0;
    };

    struct UndoSnapshot : PatternDraft {
        double length = 16.0;
    };

    // Touched by every thread, through atomics only (the ring: one producer, one consumer).
    struct SharedState {
        std::atomic<float> parameterValues[kParameterCount];
        std::atomic<uint32_t> changedParameters{0};
        std::atomic<bool> stopWorker{false};
        std::atomic<Pattern*> currentPattern{nullptr}; // written only by publishPattern, under stateMutex
        std::atomic<Pattern*> hazardPattern{nullptr};  // written only by the audio thread
        std::atomic<uint32_t> restores{0};             // calls of the host's project loader so far
        EventRing eventRing;
    };

    // Touched only with stateMutex held: by the state calls, the editor's poll and the worker.
    struct GuardedState {
        std::vector<Pattern*> retiredPatterns;
        uint64_t publications = 0;
        // The publication number of the pattern a host's project restored last: a layer whose recording
        // began over an earlier pattern is not committed over it. A project whose loop is the one already
        // playing publishes nothing, so a layer recorded over that loop is kept.
        uint64_t restoredPublication = 0;
        std::string statusMessage;
        std::string notesText; // the current pattern's, written when it is published
        std::string pendingExportPath;
        int32_t pendingExportKind = 0;
        bool exportRequested = false;
        bool clearRequested = false;
        bool undoRequested = false;
        bool undoValid = false;
        int32_t clearPart = 0;
        UndoSnapshot undoSnapshot;
    };

    // Touched only by the audio thread, and by activate, which never runs during run.
    struct AudioThreadState {
        VoiceAnalyser analyser;
        SynthBank liveBank;
        SynthBank loopBank;
        // the live voice
        int32_t liveNote = -1;
        int32_t livePart = 0;
        int32_t liveNotes[3] = {0, 0, 0};
        int32_t liveNoteCount = 0;
        int32_t candidateNote = -1;
        int32_t candidateCount = 0;
        int32_t noPitchCount = 0;
        // the loop transport
        uint64_t lastPattern = 0; // publication number of the previous block's pattern; 0 for none
        double loopPosition = 0.0;
        uint64_t nextEvent = 0;
        bool wasRecording = false;
        bool wasPlaying = false;
        int32_t recordPart = 0;
        double recordLength = 16.0;
        double recordTempo = 96.0;
        uint32_t inputChannels = 2;
    };

    // Touched only by the worker (or by a test that runs its passes).
    struct WorkerState {
        WorkingLayer workingLayer;
        HeldNote heldNotes[128];
        bool layerUnderWay = false; // between a start and its stop
        uint64_t layerBase = 0;     // the pattern the audio thread played at the start
        uint32_t layerRestores = 0; // the host's restore calls before the start
    };

    // The flags and values of one audio block that the transport and the live voice share.
    struct Block {
        const Pattern* pattern = nullptr;
        bool enabled = false;
        bool recording = false;
        bool playing = false;
        int32_t part = 0;
        double loopLength = 16.0;
        double beatsPerSample = 0.0;
        double stopTime = 16.0;
    };

    float param(uint32_t index) const { return shared.parameterValues[index].load(); }
    void markChanged(uint32_t index) { shared.changedParameters.fetch_or(1u << index); }
    // Exchanges a switch parameter with 0 and marks it when it was on.
    void switchOff(uint32_t index);

    // Audio thread: the live voice.
    void releaseLiveNotes(bool sendNoteOffs);
    void handleAnalysis(const AnalysisResult& result, const Block& block);
    void triggerLiveNote(int32_t note, int32_t part, float level, bool recording);

    // Audio thread: the loop transport and the recorder's events.
    const Pattern* announcePattern();
    void pickUpPattern(Block& block);
    void transportTransitions(const Block& block, float tempo);
    void setLoopValues(Block& block, float tempo, double sampleRate);
    void playLoopEvents(const Block& block);
    void advanceLoop(Block& block);
    void endBlock(const Block& block);
    void pushEvent(int32_t type, int32_t part, int32_t note, int32_t velocity, double time);

    // Takes stateMutex; true when a pattern was published.
    bool applyState(const std::string& key, const std::string& value, bool restoring = false);
    // Tells the host, unless the destructor has begun; never with stateMutex held.
    void notifyStateChange();

    // Under stateMutex.
    void publishPattern(std::unique_ptr<Pattern> pattern);
    // False when a restored pattern is the one already current, which is then left in place.
    bool loadPatternState(const std::string& value, bool restoring);
    void takeUndoSnapshot();
    std::string infoText() const;

    // Worker.
    void workerLoop();
    void handleEvent(const RecorderEvent& event);
    void closeHeldNote(int32_t note, double time);
    void commitLayer(double stopTime, bool eventsDropped);
    void carryOutUndo();
    void carryOutClear();
    void carryOutExport();

    // Set once at construction, read by the worker and the editor's thread; switched off, under its own
    // lock, as the destructor begins, so that no notice is under way or starts once it has.
    const StateChangeFn stateChanged;
    void* const stateChangedContext;
    std::mutex notifyMutex;
    bool notifying = true;

    SharedState shared;
    mutable std::mutex stateMutex;
    GuardedState guarded;
    AudioThreadState audio;
    WorkerState worker;
    std::thread workerThread; // last: it starts once everything above is built
};

} // namespace kestrilon
