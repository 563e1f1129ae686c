// The worker: recorded events become a quantised layer; undo and clear.
#include "CoreRig.h"
#include "NotesText.h"

#include "host/Chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace kestrilon;

namespace {

constexpr double kTick = 1.0 / 960.0;

struct Recorder {
    KestrilonCore core{false};
    double tempo = 96.0;
    double length = 16.0;

    void event(int32_t type, int32_t part, int32_t note, int32_t velocity, double time)
    {
        RecorderEvent e;
        e.type = type;
        e.part = part;
        e.note = note;
        e.velocity = velocity;
        e.time = time;
        e.tempo = tempo;
        e.loopLength = length;
        core.pushRecorderEvent(e);
    }
    void start(int32_t part) { event(kEventStart, part, 0, 0, 0.0); }
    void on(int32_t part, int32_t note, double t) { event(kEventNoteOn, part, note, 100, t); }
    void off(int32_t part, int32_t note, double t) { event(kEventNoteOff, part, note, 0, t); }
    void hit(int32_t note, double t) { event(kEventHit, kPartDrums, note, 110, t); }
    void stop(int32_t part, double t) { event(kEventStop, part, 0, 0, t); }
    void pass() { core.workerPass(); }

    PatternDraft notes() const
    {
        const std::string text = core.getState("notes");
        return text.empty() ? PatternDraft() : parseNotesText(text);
    }
    std::string status() const { return testhost::infoStatus(core.getState("info")); }
    void load(const std::string& pattern) { core.setState("pattern", pattern); }
};

std::vector<double> starts(const PatternDraft& d)
{
    std::vector<double> out;
    for (const auto& n : d.notes)
        out.push_back(n.start);
    return out;
}

} // namespace

TEST(Worker, QuantiseMovesStartsTowardsSixteenths)
{
    struct Row {
        float quantize;
        double start, expected;
    } rows[] = {{100, 1.12, 1.0}, {100, 1.13, 1.25}, {100, 0.125, 0.25},
                {0, 1.13, 1.13},  {50, 1.12, 1.06},  {100, 15.99, 16.0 - kTick}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start);
        Recorder r;
        r.start(kPartMelody);
        r.on(kPartMelody, 60, row.start);
        r.off(kPartMelody, 60, row.start + 0.005);
        r.core.setParameterValue(kParamQuantize, row.quantize); // read at the stop, not the start
        r.stop(kPartMelody, 16.0);
        r.pass();
        EXPECT_EQ(r.status(), "Capa guardada. Elige otra parte para continuar.");
        const PatternDraft d = r.notes();
        ASSERT_EQ(d.notes.size(), 1u);
        EXPECT_NEAR(d.notes[0].start, row.expected, 1e-9);
        // Durations stay as recorded, unless the build clips them at the loop end.
        EXPECT_NEAR(d.notes[0].duration, std::min(0.005, 16.0 - row.expected), 1e-9);
        EXPECT_EQ(d.notes[0].channel, 0);
        EXPECT_EQ(d.tempo, 96.0);
    }
}

TEST(Worker, HitsAndNotesNearTheLimits)
{
    Recorder r;
    r.core.setParameterValue(kParamQuantize, 0);
    r.start(kPartDrums);
    r.hit(36, 16.0 - kTick / 2); // within the last tick
    r.hit(38, 15.9);             // less than 0.2 before the end
    r.hit(42, 4.0);
    r.stop(kPartDrums, 16.0);
    r.pass();
    PatternDraft d = r.notes();
    ASSERT_EQ(d.notes.size(), 3u);
    EXPECT_NEAR(d.notes[0].start, 16.0 - kTick, 1e-9);
    EXPECT_NEAR(d.notes[0].duration, kTick, 1e-9);
    EXPECT_NEAR(d.notes[1].duration, 0.1, 1e-9);
    EXPECT_NEAR(d.notes[2].duration, 0.2, 1e-12);
    for (const auto& n : d.notes)
        EXPECT_EQ(n.channel, 9);

    Recorder s;
    s.core.setParameterValue(kParamQuantize, 0);
    s.start(kPartBass);
    s.on(kPartBass, 30, 1.0);
    s.off(kPartBass, 30, 1.0 + kTick / 4); // shorter than a tick
    s.on(kPartBass, 31, 2.0);
    s.on(kPartBass, 31, 3.0); // again while held: the first one ends here
    s.on(kPartBass, 33, 5.0); // still held at the stop
    s.stop(kPartBass, 6.5);
    s.pass();
    d = s.notes();
    ASSERT_EQ(d.notes.size(), 4u);
    // Closing order: note-offs and re-triggers as they come, then held notes by number.
    EXPECT_EQ(d.notes[0].note, 30);
    EXPECT_NEAR(d.notes[0].duration, kTick, 1e-12);
    EXPECT_EQ(d.notes[1].note, 31);
    EXPECT_NEAR(d.notes[1].start, 2.0, 1e-12);
    EXPECT_NEAR(d.notes[1].duration, 1.0, 1e-12);
    EXPECT_EQ(d.notes[2].note, 31);
    EXPECT_NEAR(d.notes[2].duration, 3.5, 1e-12);
    EXPECT_EQ(d.notes[3].note, 33);
    EXPECT_NEAR(d.notes[3].duration, 1.5, 1e-12);
    EXPECT_EQ(d.notes[0].channel, 2);
    // A layer stopped early keeps the loop length it was recorded with.
    EXPECT_EQ(s.core.getState("pattern").substr(0, 10), "16.000000\n");
}

TEST(Worker, NotesHeldToTheLoopEndEndThere)
{
    Recorder r;
    r.length = 8.0;
    r.core.setParameterValue(kParamQuantize, 0);
    r.start(kPartMelody);
    r.on(kPartMelody, 64, 7.0);
    r.stop(kPartMelody, 8.0 + 1e-6); // a note-off or stop just past the end is cut at the end
    r.pass();
    const PatternDraft d = r.notes();
    ASSERT_EQ(d.notes.size(), 1u);
    EXPECT_NEAR(d.notes[0].duration, 1.0, 1e-12);
}

TEST(Worker, LayersReplaceTheirPartAndDrumsAddUp)
{
    Recorder r;
    r.load("16.000000\n120 3 4 3\n0 1 60 100 0 0 0\n2 1 48 100 1 1 0\n0.1 0.2 36 100 9 2 0\n");
    r.core.setParameterValue(kParamQuantize, 50);
    r.start(kPartMelody);
    r.on(kPartMelody, 67, 4.0);
    r.off(kPartMelody, 67, 5.0);
    r.stop(kPartMelody, 16.0);
    r.pass();
    PatternDraft d = r.notes();
    ASSERT_EQ(d.notes.size(), 3u);
    EXPECT_EQ(d.notes[0].note, 48); // kept, in their old order
    EXPECT_EQ(d.notes[1].note, 36);
    EXPECT_NEAR(d.notes[1].start, 0.1, 1e-12); // not the recorded part: not quantised
    EXPECT_EQ(d.notes[2].note, 67);
    EXPECT_EQ(d.beatsPerBar, 3); // the time signature of the pattern recorded over
    EXPECT_EQ(d.tempo, 96.0);    // the tempo of the recording

    // Each drum commit quantises the kept hits again.
    for (double expected : {0.05, 0.025}) {
        r.start(kPartDrums);
        r.stop(kPartDrums, 16.0);
        r.pass();
        d = r.notes();
        ASSERT_EQ(d.notes.size(), 3u);
        EXPECT_NEAR(d.notes[1].start, expected, 1e-12);
    }
}

TEST(Worker, LayerHoldsAtMost2048Notes)
{
    Recorder r;
    r.start(kPartDrums);
    for (int i = 0; i < 2100; ++i)
        r.hit(36, (i % 64) * 0.25);
    r.stop(kPartDrums, 16.0);
    // 2102 events fit the ring, but not in one pass only if the ring were smaller.
    r.pass();
    EXPECT_EQ(r.notes().notes.size(), 2048u);
    EXPECT_EQ(r.status(), "Capa guardada. Elige otra parte para continuar.");
}

TEST(Worker, ShorterLayerOverKeptNotesBeyondIt)
{
    // An 8-beat layer over a 16-beat pattern.
    struct Row {
        const char* what;
        std::string before;
        int32_t part;
        float quantize;
        std::string status;
        std::vector<std::pair<int32_t, double>> kept; // note and start of each note after a commit
    } rows[] = {
        {"a bass layer over a melody note and a drum hit beyond it",
         "16.000000\n96 4 4 2\n12 1 60 100 0 0 0\n13 0.2 36 100 9 1 0\n",
         kPartBass,
         35,
         "Nota invalida.",
         {}},
        {"a drum layer over a melody note beyond it",
         "16.000000\n96 4 4 2\n12 1 60 100 0 0 0\n1 0.2 36 100 9 1 0\n",
         kPartDrums,
         35,
         "Nota invalida.",
         {}},
        // Hits at or after the new length are left out; one that quantising moves onto the loop end
        // lands at its last tick, as a recorded one would.
        {"a drum layer over hits before, at and after its length",
         "16.000000\n96 4 4 6\n2 1 60 100 0 0 0\n7.5 0.2 36 100 9 1 0\n8 0.2 38 100 9 2 0\n"
         "7.9 0.2 42 100 9 3 0\n13 0.2 46 100 9 4 0\n15.99 0.2 39 100 9 5 0\n",
         kPartDrums,
         100,
         "Capa guardada. Elige otra parte para continuar.",
         {{60, 2.0}, {36, 7.5}, {42, 8.0 - kTick}}},
        {"a drum layer with every kept hit beyond it",
         "16.000000\n96 4 4 2\n8 0.2 36 100 9 0 0\n12 0.2 38 100 9 1 0\n",
         kPartDrums,
         35,
         "Capa guardada. Elige otra parte para continuar.",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Recorder r;
        r.load(row.before);
        const std::string before = r.core.getState("pattern");
        r.core.setParameterValue(kParamQuantize, row.quantize);
        r.length = 8.0;
        r.start(row.part);
        r.stop(row.part, 8.0);
        r.pass();
        EXPECT_EQ(r.status(), row.status);
        if (row.status != "Capa guardada. Elige otra parte para continuar.") {
            EXPECT_EQ(r.core.getState("pattern"), before);
            continue;
        }
        EXPECT_EQ(r.core.getState("pattern").substr(0, 9), "8.000000\n");
        const PatternDraft d = r.notes();
        ASSERT_EQ(d.notes.size(), row.kept.size());
        for (size_t i = 0; i < d.notes.size(); ++i) {
            EXPECT_EQ(d.notes[i].note, row.kept[i].first) << i;
            EXPECT_NEAR(d.notes[i].start, row.kept[i].second, 1e-9) << i;
        }
        // The commit's undo snapshot still holds the hits left out.
        r.core.setState("undo", "1");
        r.pass();
        EXPECT_EQ(r.core.getState("pattern"), before);
    }
}

TEST(Worker, FullRingIsReportedAtTheCommit)
{
    const std::string saved = "Capa guardada. Elige otra parte para continuar.";
    const std::string full = "Capacidad de grabacion superada; revisa la capa.";
    // Fills the ring with a drum take's start and `hits` hits, none consumed.
    auto fill = [](Recorder& r, uint32_t hits) {
        r.start(kPartDrums);
        for (uint32_t i = 0; i < hits; ++i)
            r.hit(38, 1.0 + (i % 48) * 0.25);
    };
    const uint32_t brim = EventRing::kSize - 2; // hits that leave only the stop's slot free
    struct Row {
        const char* what;
        std::function<void(Recorder&)> take;
        std::string status;
        size_t notes;
    };
    const std::vector<Row> rows = {
        {"filled to the stop's slot, nothing lost",
         [&](Recorder& r) {
             fill(r, brim);
             r.stop(kPartDrums, 16.0);
         },
         saved, 2048},
        {"a hit more than fits",
         [&](Recorder& r) {
             fill(r, brim + 1);
             r.stop(kPartDrums, 16.0);
         },
         full, 2048},
        {"full, drained, then stopped",
         [&](Recorder& r) {
             fill(r, brim + 5);
             r.pass();
             r.stop(kPartDrums, 16.0);
         },
         full, 2048},
        {"a short take lost nothing",
         [&](Recorder& r) {
             fill(r, 3);
             r.stop(kPartDrums, 16.0);
         },
         saved, 3},
        {"the take after a full one starts clean",
         [&](Recorder& r) {
             fill(r, brim + 1);
             r.stop(kPartDrums, 16.0);
             r.pass();
             r.core.setState("clear", "1"); // part 0: the drums stay
             r.pass();
             fill(r, 3);
             r.stop(kPartDrums, 16.0);
         },
         saved, 2048},
        // A second take whose start found the ring full: its stop gets in once the worker has drained
        // the first take, and finds no layer to commit.
        {"a take whose start was lost",
         [&](Recorder& r) {
             fill(r, brim);
             r.stop(kPartDrums, 16.0);
             r.start(kPartMelody);
             r.on(kPartMelody, 60, 1.0);
             r.pass();
             EXPECT_EQ(r.status(), saved);
             r.on(kPartMelody, 62, 2.0);
             r.stop(kPartMelody, 16.0);
         },
         full, 2048},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Recorder r;
        row.take(r);
        r.pass();
        EXPECT_EQ(r.status(), row.status);
        const PatternDraft d = r.notes();
        EXPECT_EQ(d.notes.size(), row.notes);
        for (const PatternNote& n : d.notes)
            EXPECT_EQ(n.channel, 9);
        EXPECT_EQ(r.core.recorderEvents().readCount.load(), r.core.recorderEvents().writeCount.load());
    }
}

TEST(Worker, TakeThatFillsTheRingThroughTheAudioCallback)
{
    rig::Rig r;
    auto status = [&r] { return testhost::infoStatus(r.core.getState("info")); };
    auto stops = [&r] { return r.events(kEventStop); };
    // Hits as the audio thread sends them, until one is dropped: the worker is behind.
    auto fillRing = [&r] {
        RecorderEvent hit;
        hit.type = kEventHit;
        hit.part = kPartDrums;
        hit.note = 36;
        hit.velocity = 100;
        hit.time = 1.0;
        hit.tempo = 96.0;
        hit.loopLength = 16.0;
        while (!r.core.recorderEvents().overflow.load())
            r.core.pushRecorderEvent(hit);
    };
    r.set(kParamPart, kPartDrums);

    // The take that overflows ends at the next block, and its stop gets in.
    r.set(kParamRecord, 1);
    r.silentFrames(256, 256);
    fillRing();
    EXPECT_EQ(r.get(kParamRecord), 0.0f);
    EXPECT_EQ(r.events().size(), EventRing::kSize - 1);
    r.silentFrames(256, 256);
    EXPECT_EQ(r.events().size(), EventRing::kSize);
    ASSERT_EQ(stops().size(), 1u);
    r.core.workerPass();
    EXPECT_EQ(status(), "Capacidad de grabacion superada; revisa la capa.");
    EXPECT_EQ(parseNotesText(r.core.getState("notes")).notes.size(), 2048u);

    // Again, but the worker drains the ring before the stop is sent, and a new take starts before the
    // worker sees that stop: the stop still carries its take's loss, and the new take starts clean.
    r.set(kParamRecord, 1);
    r.silentFrames(256, 256);
    EXPECT_FALSE(r.core.recorderEvents().overflow.load());
    fillRing();
    r.core.workerPass();
    r.silentFrames(256, 256);
    r.set(kParamRecord, 1);
    r.silentFrames(256, 256);
    EXPECT_FALSE(r.core.recorderEvents().overflow.load());
    ASSERT_EQ(stops().size(), 1u);
    EXPECT_TRUE(stops()[0].dropped);
    EXPECT_EQ(r.events(kEventStart).size(), 1u);
    r.core.workerPass();
    EXPECT_EQ(status(), "Grabando: bateria suma golpes; las otras partes reemplazan su capa.");
    r.set(kParamRecord, 0);
    r.silentFrames(256, 256);
    ASSERT_EQ(stops().size(), 1u);
    EXPECT_FALSE(stops()[0].dropped);
    r.core.workerPass();
    EXPECT_EQ(status(), "Capa guardada. Elige otra parte para continuar.");
}

TEST(Worker, FullRingWithTheWorkerThreadRunning)
{
    KestrilonCore core; // with its worker thread
    auto status = [&core] { return testhost::infoStatus(core.getState("info")); };
    auto waitFor = [&](const std::string& expected) {
        for (int i = 0; i < 2000 && status() != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return status();
    };
    RecorderEvent e;
    e.part = kPartDrums;
    e.tempo = 96.0;
    e.loopLength = 16.0;
    auto push = [&](int32_t type, double time) {
        e.type = type;
        e.note = type == kEventHit ? 38 : 0;
        e.velocity = type == kEventHit ? 100 : 0;
        e.time = time;
        core.pushRecorderEvent(e);
    };
    // This thread is the audio thread: it sends far faster than the worker drains.
    push(kEventStart, 0.0);
    for (long i = 0; i < 100000000L && !core.recorderEvents().overflow.load(); ++i)
        push(kEventHit, (i % 64) * 0.25);
    ASSERT_TRUE(core.recorderEvents().overflow.load());
    push(kEventStop, 16.0);
    EXPECT_EQ(waitFor("Capacidad de grabacion superada; revisa la capa."),
              "Capacidad de grabacion superada; revisa la capa.");
    EXPECT_EQ(parseNotesText(core.getState("notes")).notes.size(), 2048u);
    // The worker frees the ring's slots only after its whole batch: the next take waits for that, as the
    // next recording of a user would.
    for (int i = 0; i < 2000 && core.recorderEvents().readCount.load() != core.recorderEvents().writeCount.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    push(kEventStart, 0.0);
    push(kEventHit, 1.0);
    push(kEventStop, 16.0);
    EXPECT_EQ(waitFor("Capa guardada. Elige otra parte para continuar."),
              "Capa guardada. Elige otra parte para continuar.");
}

// Loads a saved "pattern" value into a new processor; what that one saves, or "" when the load failed.
std::string loadAndSave(const std::string& value)
{
    KestrilonCore core(false);
    const std::string status = testhost::infoStatus(core.getState("info"));
    core.setState("pattern", value);
    return testhost::infoStatus(core.getState("info")) == status ? core.getState("pattern") : std::string();
}

TEST(Worker, RecordedLayersSaveBackTheSame)
{
    // A note held to the end of the loop whose start the text rounds up: kept as it will reload.
    {
        Recorder r;
        r.core.setParameterValue(kParamQuantize, 0);
        r.start(kPartMelody);
        r.on(kPartMelody, 60, 16.0 - 0.326028334105);
        r.stop(kPartMelody, 16.0);
        r.pass();
        const std::string saved = r.core.getState("pattern");
        EXPECT_EQ(saved, "16.000000\n96 4 4 1\n15.6739716659 0.3260283341 60 100 0 0 0\n");
        EXPECT_EQ(loadAndSave(saved), saved);
    }

    // Random layers at random times, tempi, bar counts and quantize strengths.
    std::mt19937_64 rng(1607);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto pick = [&rng](int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng); };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        Recorder r;
        const int layers = pick(1, 3);
        for (int layer = 0; layer < layers; ++layer) {
            r.length = 4.0 * pick(1, 8);
            r.tempo = 50.0 + 170.0 * unit(rng);
            r.core.setParameterValue(kParamQuantize, static_cast<float>(100.0 * unit(rng)));
            const int32_t part = pick(0, 3);
            auto time = [&] {
                // Anywhere in the loop, just before or after its end, or within its first tick.
                switch (pick(0, 3)) {
                case 0:
                    return r.length - 1e-3 * unit(rng);
                case 1:
                    return r.length + 1e-3 * unit(rng);
                case 2:
                    return 1e-3 * unit(rng);
                default:
                    return r.length * unit(rng);
                }
            };
            r.start(part);
            for (int k = pick(0, 40); k > 0; --k) {
                const int32_t note = pick(36, 48);
                if (part == kPartDrums)
                    r.hit(note, time());
                else if (pick(0, 1) == 0)
                    r.on(part, note, time());
                else
                    r.off(part, note, time());
            }
            r.stop(part, pick(0, 1) == 0 ? r.length : time());
            r.pass();
        }
        const std::string saved = r.core.getState("pattern");
        ASSERT_FALSE(saved.empty());
        const std::string again = loadAndSave(saved);
        EXPECT_EQ(again, saved);
        EXPECT_EQ(loadAndSave(again), again);
    }
}

TEST(Worker, UndoSwapsWithTheSnapshotAndClearRemovesAPart)
{
    Recorder r;
    r.core.setParameterValue(kParamBars, 2);
    r.length = 8.0;
    r.start(kPartMelody);
    r.on(kPartMelody, 60, 0.0);
    r.off(kPartMelody, 60, 1.0);
    r.stop(kPartMelody, 8.0);
    r.start(kPartBass);
    r.on(kPartBass, 26, 2.0);
    r.off(kPartBass, 26, 3.0);
    r.stop(kPartBass, 8.0);
    r.pass();
    const std::string both = r.core.getState("pattern");
    ASSERT_EQ(r.notes().notes.size(), 2u);

    r.core.setState("undo", "1");
    r.pass();
    EXPECT_EQ(r.status(), "Ultimo cambio deshecho.");
    EXPECT_EQ(r.notes().notes.size(), 1u);
    r.core.setState("undo", "1");
    r.pass();
    EXPECT_EQ(r.core.getState("pattern"), both); // a second undo re-does

    r.core.setParameterValue(kParamPart, 2);
    r.core.setState("clear", "1");
    r.pass();
    EXPECT_EQ(r.status(), "Capa borrada. Puedes deshacer.");
    ASSERT_EQ(r.notes().notes.size(), 1u);
    EXPECT_EQ(r.notes().notes[0].note, 60);
    r.core.setState("undo", "1");
    r.pass();
    EXPECT_EQ(r.core.getState("pattern"), both);

    // Undo and clear in one pass: undo first, whatever the order of arrival.
    r.core.setParameterValue(kParamPart, 0);
    r.core.setState("clear", "1");
    r.core.setState("undo", "1");
    r.pass();
    const PatternDraft d = r.notes();
    EXPECT_TRUE(d.notes.empty()); // undone to melody only, then melody cleared
    r.core.setState("undo", "1");
    r.pass();
    ASSERT_EQ(r.notes().notes.size(), 1u);
    EXPECT_EQ(r.notes().notes[0].note, 60);
}

TEST(Worker, FirstLayerUndoesToAnEmptyLoopOfTheBarCount)
{
    Recorder r;
    r.core.setState("undo", "1");
    r.pass();
    EXPECT_EQ(r.core.getState("pattern"), ""); // nothing to undo yet
    EXPECT_NE(r.status(), "Ultimo cambio deshecho.");

    r.core.setParameterValue(kParamBars, 2);
    r.start(kPartMelody);
    r.on(kPartMelody, 60, 0.0);
    r.stop(kPartMelody, 16.0);
    r.pass();
    r.core.setState("undo", "1");
    r.pass();
    EXPECT_EQ(r.core.getState("pattern"), "8.000000\n100 4 4 0\n");
}

TEST(Worker, LoadingTakesNoSnapshot)
{
    Recorder r;
    r.load("16.000000\n96 4 4 1\n0 1 60 100 0 0 0\n");
    r.core.setState("undo", "1");
    r.pass();
    EXPECT_EQ(r.notes().notes.size(), 1u); // nothing committed yet: undo does nothing

    r.start(kPartBass);
    r.on(kPartBass, 26, 1.0);
    r.stop(kPartBass, 16.0);
    r.pass();
    r.load("16.000000\n96 4 4 0\n");
    r.core.setState("undo", "1");
    r.pass();
    // The snapshot is the one taken at the commit, before the load.
    EXPECT_EQ(r.notes().notes.size(), 1u);
    EXPECT_EQ(r.notes().notes[0].note, 60);
    r.core.setState("undo", "1");
    r.pass();
    EXPECT_EQ(r.core.getState("pattern"), "16.000000\n96 4 4 0\n");
}

TEST(Worker, ClearWithoutPatternDoesNothing)
{
    Recorder r;
    const std::string status = r.status();
    r.core.setState("clear", "1");
    r.pass();
    EXPECT_EQ(r.status(), status);
    EXPECT_EQ(r.core.getState("pattern"), "");
}

TEST(Worker, ClearFollowsTheChannelMapping)
{
    struct Row {
        float part;
        std::vector<int32_t> left;
    } rows[] = {{3, {60, 61, 62, 63}}, {2, {60, 61, 64}}, {0, {61, 62, 63, 64}}};
    for (const Row& row : rows) {
        Recorder r;
        r.load("16.000000\n96 4 4 5\n0 1 60 100 0 0 0\n0 1 61 100 1 0 0\n0 1 62 100 5 0 0\n"
               "0 1 63 100 12 0 0\n0 0.2 64 100 9 0 0\n");
        r.core.setParameterValue(kParamPart, row.part);
        r.core.setState("clear", "1");
        r.pass();
        std::vector<int32_t> left;
        for (const auto& n : r.notes().notes)
            left.push_back(n.note);
        EXPECT_EQ(left, row.left) << row.part;
    }
}

// Every change of the saved loop that the project does not hold yet is announced once, with no lock
// held (the announcement reads the state back); a project's own loop and a change that fails are not.
TEST(Worker, ChangesOfTheSavedLoopAreAnnounced)
{
    struct Announcements {
        KestrilonCore* core = nullptr;
        std::vector<std::string> patterns; // what the state was at each announcement
        static void changed(void* context)
        {
            Announcements* self = static_cast<Announcements*>(context);
            self->patterns.push_back(self->core->getState("pattern"));
        }
    } told;
    KestrilonCore core(false, &Announcements::changed, &told);
    told.core = &core;
    auto pass = [&] {
        told.patterns.clear();
        core.workerPass();
        return told.patterns;
    };
    auto event = [&](int32_t type, double time) {
        RecorderEvent e;
        e.type = type;
        e.part = kPartBass;
        e.note = 40;
        e.velocity = 100;
        e.time = time;
        e.tempo = 96.0;
        e.loopLength = 8.0;
        e.pattern = 2; // recorded over the loop the editor sets below, after the project's
        core.pushRecorderEvent(e);
    };
    const std::string loop = "16.000000\n96 4 4 1\n0 1 60 100 0 0 0\n";

    EXPECT_TRUE(pass().empty()) << "nothing happened";
    core.setState("clear", "1");
    core.setState("undo", "1");
    EXPECT_TRUE(pass().empty()) << "nothing to clear or undo";

    core.restoreState("pattern", loop);
    EXPECT_TRUE(told.patterns.empty()) << "a project's own loop";
    core.setState("pattern", "40.000000\n96 4 4 0\n");
    EXPECT_TRUE(told.patterns.empty()) << "a loop refused";
    core.setState("pattern", "8.000000\n96 4 4 0\n");
    EXPECT_EQ(told.patterns, std::vector<std::string>{"8.000000\n96 4 4 0\n"}) << "a loop set from the editor";

    event(kEventStart, 0.0);
    event(kEventNoteOn, 1.0);
    EXPECT_TRUE(pass().empty()) << "a layer under way";
    event(kEventNoteOff, 2.0);
    event(kEventStop, 8.0);
    const std::vector<std::string> committed = pass();
    ASSERT_EQ(committed.size(), 1u) << "a committed layer";
    EXPECT_EQ(committed[0], core.getState("pattern"));
    EXPECT_NE(committed[0], "8.000000\n96 4 4 0\n");

    core.setState("undo", "1");
    EXPECT_EQ(pass(), std::vector<std::string>{"8.000000\n96 4 4 0\n"}) << "an undo";
    core.setState("undo", "1");
    core.setState("clear", "1"); // the melody, which has no notes: a clear all the same
    EXPECT_EQ(pass().size(), 1u) << "an undo and a clear in one pass";

    core.setState("export_midi", "/nonexistent/take.mid");
    EXPECT_TRUE(pass().empty()) << "an export";
}

TEST(Worker, AProjectLoadedDuringARecordingIsKeptWhole)
{
    const std::string before = "16.000000\n96 4 4 2\n0 1 45 100 1 0 0\n2 0.2 36 100 9 0 0\n";
    const std::string project = "8.000000\n96 4 4 2\n0 1 60 100 0 0 0\n1 0.2 38 100 9 1 0\n";
    for (const bool workerSawTheStart : {true, false}) {
        SCOPED_TRACE(workerSawTheStart ? "the worker saw the start before the load" : "the start waits in the ring");
        rig::Rig r;
        r.core.setState("pattern", before);
        r.core.workerPass();
        r.set(kParamPart, kPartMelody);
        r.set(kParamRecord, 1);
        r.silentFrames(2048);
        if (workerSawTheStart)
            r.core.workerPass();

        // The host loads a project: the layer under way ends, leaves no trace in it, and the status
        // line says so.
        r.core.restoreState("pattern", project);
        r.core.finishRestore();
        r.silentFrames(2048);
        r.core.workerPass();
        EXPECT_EQ(r.core.getState("pattern"), project);
        EXPECT_EQ(testhost::infoStatus(r.core.getState("info")),
                  "El DAW cargo otro proyecto: capa en grabacion descartada.");

        // A layer recorded over the loaded project is committed over it.
        r.set(kParamRecord, 1);
        r.silentFrames(2048);
        r.set(kParamRecord, 0);
        r.silentFrames(2048);
        r.core.workerPass();
        EXPECT_EQ(testhost::infoStatus(r.core.getState("info")), "Capa guardada. Elige otra parte para continuar.");
        EXPECT_EQ(r.core.getState("pattern"), "8.000000\n96 4 4 1\n1 0.2 38 100 9 0 0\n");
    }
}

TEST(Worker, AProjectWithTheLoopAlreadyPlayingKeepsTheLayerRecordedSoFar)
{
    // A host that hands back what it has just saved, during a recording: the loop goes on where it was,
    // and what was sung so far is committed as when the user stops the layer.
    const std::string loop = "16.000000\n96 4 4 2\n0 1 45 100 1 0 0\n2 0.2 36 100 9 1 0\n";
    for (const bool workerSawTheStart : {true, false}) {
        SCOPED_TRACE(workerSawTheStart ? "the worker saw the start before the load" : "the start waits in the ring");
        rig::Rig r;
        r.core.setState("pattern", loop);
        r.core.workerPass();
        r.set(kParamPart, kPartMelody);
        r.set(kParamRecord, 1);
        r.play(rig::concat({rig::tone(rig::midiToHz(67), 0.3, 24000), rig::silence(4800)}), 512);
        if (workerSawTheStart)
            r.core.workerPass();
        const double position = r.get(kParamPosition);
        ASSERT_GT(position, 0.0);

        r.core.restoreState("pattern", r.core.getState("pattern"));
        r.core.restoreParameterValue(kParamTempo, 96);
        r.core.finishRestore();
        r.silentFrames(2048);
        r.core.workerPass();
        EXPECT_EQ(testhost::infoStatus(r.core.getState("info")),
                  "El DAW recargo el proyecto: capa guardada hasta ese punto.");
        const kestrilon::PatternDraft now = kestrilon::parseNotesText(r.core.getState("notes"));
        std::vector<int32_t> melody;
        for (const kestrilon::PatternNote& n : now.notes)
            if (n.channel == 0)
                melody.push_back(n.note);
        EXPECT_EQ(melody, std::vector<int32_t>{67});
        EXPECT_EQ(now.notes.size(), 3u) << "the chords and the drums kept";
    }
}
