// A saved project only restores, in the CLAP and in the VST3 module: crafted projects whose command
// states name files (existing ones, a symlink, a FIFO, new and relative paths), clear or undo change
// nothing, and a project whose parameters switch recording on loads with recording off.
#include "Chunk.h"
#include "HostSession.h"
#include "NotesText.h"
#include "Parameters.h"
#include "VoiceSignals.h"
#include "Vst3Host.h"
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testhost;
using namespace signals;
namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using PlainEvents = std::vector<std::pair<uint32_t, double>>;

constexpr uint32_t kBlock = 384; // one analysis hop at 48 kHz

// One instance in either module, driven the same way: blocks of a mono voice with parameter changes
// (plain values) in the first block, projects loaded and saved, parameters read back.
class Host {
public:
    virtual ~Host() = default;
    virtual bool load(const std::vector<uint8_t>& project) = 0;
    virtual std::vector<uint8_t> save() = 0;
    virtual double param(uint32_t index) = 0;
    virtual void block(const float* mono, const PlainEvents& events) = 0;

    void play(const std::vector<float>& mono, const PlainEvents& events = {})
    {
        std::vector<float> padded = mono;
        padded.resize((padded.size() + kBlock - 1) / kBlock * kBlock, 0.0f);
        for (size_t pos = 0; pos < padded.size(); pos += kBlock)
            block(padded.data() + pos, pos == 0 ? events : PlainEvents());
    }
    std::map<std::string, std::string> states() { return chunkStates(save()); }
    std::string status() { return infoStatus(states()["info"]); }
    // Audio keeps flowing while the worker (every 10 ms) gets through its passes; at least a few blocks
    // run, however long a loaded machine keeps this thread from running.
    void idle(int milliseconds)
    {
        const std::vector<float> quiet(kBlock, 0.0f);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        int blocks = 0;
        do {
            block(quiet.data(), {});
            ++blocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end || blocks < 3);
    }
    bool waitForStatus(const std::string& wanted)
    {
        for (int i = 0; i < 1000; ++i) {
            if (status() == wanted)
                return true;
            idle(10);
        }
        return false;
    }
};

class ClapTarget : public Host {
public:
    ClapTarget() : session(testhost::builtModule(), kBlock) { EXPECT_TRUE(session.active); }
    bool load(const std::vector<uint8_t>& project) override { return session.instance.loadState(project); }
    std::vector<uint8_t> save() override { return session.instance.saveState(); }
    double param(uint32_t index) override { return session.instance.paramValue(index); }
    void block(const float* mono, const PlainEvents& events) override
    {
        std::vector<ParamEvent> clapEvents;
        for (const auto& e : events)
            clapEvents.push_back({0, e.first, e.second});
        std::vector<float> l(kBlock), r(kBlock);
        session.instance.processStereo(mono, mono, l.data(), r.data(), kBlock, clapEvents);
    }
    HostSession session;
};

class Vst3Target : public Host {
public:
    Vst3Target() { instance.start(48000.0, 512); }
    bool load(const std::vector<uint8_t>& project) override { return instance.load(project) == V3_OK; }
    std::vector<uint8_t> save() override { return instance.save(); }
    double param(uint32_t index) override { return instance.plainValue(index); }
    void block(const float* mono, const PlainEvents& events) override
    {
        std::vector<std::pair<v3_param_id, double>> changes;
        for (const auto& e : events) {
            const kestrilon::ParameterSpec& spec = kestrilon::kParameterSpecs[e.first];
            changes.push_back({e.first, (e.second - spec.min) / (spec.max - spec.min)});
        }
        Vst3ParameterChanges list(changes);
        EXPECT_EQ(instance.processMono(mono, static_cast<int32_t>(kBlock), &list), V3_OK);
    }
    Vst3Instance instance;
};

struct Format {
    const char* name;
    std::function<std::unique_ptr<Host>()> make;
};

const std::vector<Format>& formats()
{
    static const std::vector<Format> list = {
        {"CLAP", [] { return std::unique_ptr<Host>(new ClapTarget()); }},
        {"VST3", [] { return std::unique_ptr<Host>(new Vst3Target()); }},
    };
    return list;
}

// One bar at 120 BPM with a melody note and a drum hit; the bass comes from the recorded layer.
const std::string kFirstLoop = "4.000000\n120 4 4 2\n0 1 60 100 0 0 0\n1 0.2 36 110 9 1 0\n";
// What the crafted projects hold: all three parts, so that any clear would show.
const std::string kProjectLoop = "4.000000\n120 4 4 3\n0 2 64 100 0 0 0\n2 1 31 90 2 1 0\n3 0.2 38 120 9 2 0\n";

const char* const kLayerSaved = "Capa guardada. Elige otra parte para continuar.";

// A loop with a recorded bass layer over kFirstLoop: an undo would bring kFirstLoop back.
void recordBassLayer(Host& host)
{
    ASSERT_TRUE(host.load(stateChunk({{"pattern", kFirstLoop}})));
    host.play(hummedLine({48, 51, 55, 53}, 0.42, 0.08).samples, {{kestrilon::kParamPart, 2},
                                                                 {kestrilon::kParamTempo, 120},
                                                                 {kestrilon::kParamBars, 1},
                                                                 {kestrilon::kParamRecord, 1}});
    ASSERT_TRUE(host.waitForStatus(kLayerSaved));
    const std::string notes = host.states()["notes"];
    ASSERT_NE(notes.find(" 2 "), std::string::npos) << "no bass in the layer:\n" << notes;
}

// What a file system entry is, and holds, as far as an export could change it.
struct Entry {
    fs::file_type type;
    std::string target;         // of a symlink
    std::vector<uint8_t> bytes; // of a regular file
    std::time_t modified = 0;
    bool operator==(const Entry& o) const
    {
        return type == o.type && target == o.target && bytes == o.bytes && modified == o.modified;
    }
};

std::map<std::string, Entry> snapshot(const fs::path& root)
{
    std::map<std::string, Entry> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        Entry entry;
        entry.type = e.symlink_status().type();
        if (entry.type == fs::file_type::symlink)
            entry.target = fs::read_symlink(e.path()).string();
        if (entry.type == fs::file_type::regular)
            entry.bytes = exporttest::readBytes(e.path().string());
        struct stat st {};
        lstat(e.path().c_str(), &st);
        entry.modified = st.st_mtime;
        out[fs::relative(e.path(), root).string()] = entry;
    }
    return out;
}

// A folder of files a crafted project might aim at: a MIDI and a WAV file, symlinks to a text file,
// a FIFO and a folder, all dated a year 2001 a user would notice changing.
struct Targets {
    exporttest::ScratchDir dir;
    fs::path previous = fs::current_path();

    Targets()
    {
        exporttest::writeBytes(dir.path("old.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6});
        exporttest::writeBytes(dir.path("old.wav"), {'R', 'I', 'F', 'F', 1, 2, 3});
        exporttest::writeBytes(dir.path("notes.txt"), {'m', 'y', ' ', 'w', 'o', 'r', 'k'});
        fs::create_symlink("notes.txt", dir.path("link.wav"));
        fs::create_symlink("notes.txt", dir.path("link.mid"));
        mkfifo(dir.path("pipe.wav").c_str(), 0600);
        fs::create_directories(dir.path("sub"));
        for (const char* name : {"old.mid", "old.wav", "notes.txt", "link.wav", "link.mid", "pipe.wav", "sub"}) {
            const timespec times[2] = {{978307200, 0}, {978307200, 0}};
            utimensat(AT_FDCWD, dir.path(name).c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        // Relative paths in a project would land in the host's working folder.
        fs::current_path(dir.root);
    }
    ~Targets() { fs::current_path(previous); }
};

} // namespace

TEST(ProjectLoad, CraftedCommandsChangeNothing)
{
    for (const Format& format : formats()) {
        SCOPED_TRACE(format.name);
        Targets targets;
        const std::map<std::string, Entry> before = snapshot(targets.dir.root);
        std::unique_ptr<Host> host = format.make();
        recordBassLayer(*host);
        host->play(std::vector<float>(kBlock, 0.0f), {{kestrilon::kParamPart, 0}}); // the melody, for a clear

        const std::string path = targets.dir.root.string() + "/";
        struct Row {
            const char* what;
            Pairs states; // in the project's order
        };
        const std::vector<Row> rows = {
            {"existing MIDI and WAV files",
             {{"export_midi", path + "old.mid"}, {"pattern", kProjectLoop}, {"export_wav", path + "old.wav"}}},
            {"symlinks to a file", {{"export_wav", path + "link.wav"}, {"pattern", kProjectLoop}}},
            {"a symlink, before the pattern", {{"pattern", kProjectLoop}, {"export_midi", path + "link.mid"}}},
            {"a FIFO", {{"export_wav", path + "pipe.wav"}, {"pattern", kProjectLoop}}},
            {"new files",
             {{"export_midi", path + "new.mid"}, {"export_wav", path + "new.wav"}, {"pattern", kProjectLoop}}},
            {"a path through a folder and back", {{"export_wav", path + "sub/../old.wav"}, {"pattern", kProjectLoop}}},
            {"relative paths",
             {{"export_midi", "rel.mid"}, {"export_wav", "sub/../rel.wav"}, {"pattern", kProjectLoop}}},
            {"clear", {{"pattern", kProjectLoop}, {"clear", "1"}}},
            {"clear with 0", {{"clear", "0"}, {"pattern", kProjectLoop}}},
            {"undo", {{"pattern", kProjectLoop}, {"undo", "1"}}},
            {"undo with 0, then clear", {{"undo", "0"}, {"clear", "1"}, {"pattern", kProjectLoop}}},
            {"commands without a pattern", {{"undo", "1"}, {"clear", "1"}, {"export_wav", path + "old.wav"}}},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            const std::string loop = host->states()["pattern"];
            const std::string status = host->status();
            EXPECT_TRUE(host->load(stateChunk(row.states, {{"play", "1"}})));
            host->idle(150); // fifteen worker passes
            const std::map<std::string, std::string> after = host->states();
            bool hasPattern = false;
            for (const auto& s : row.states)
                hasPattern = hasPattern || s.first == "pattern";
            EXPECT_EQ(after.at("pattern"), hasPattern ? kProjectLoop : loop);
            EXPECT_EQ(infoStatus(after.at("info")), status);
            EXPECT_TRUE(snapshot(targets.dir.root) == before) << "a file changed or appeared";
            EXPECT_EQ(host->param(kestrilon::kParamPlay), 1.0);
            host->play(std::vector<float>(kBlock, 0.0f), {{kestrilon::kParamPlay, 0}});
        }
    }
}

TEST(ProjectLoad, RecordingIsAlwaysOffAfterALoad)
{
    struct Row {
        const char* what;
        Pairs parameters; // in the project's order
    };
    const std::vector<Row> rows = {
        {"record after tempo and bars", {{"tempo", "100"}, {"bars", "2"}, {"record", "1"}}},
        {"record alone", {{"record", "1"}}},
        {"record first, then play", {{"record", "1"}, {"play", "1"}}},
        {"record as a decimal", {{"record", "1.0"}}},
        {"record twice", {{"record", "1"}, {"part", "3"}, {"record", "1"}}},
    };
    for (const Format& format : formats()) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(format.name) + ": " + row.what);
            std::unique_ptr<Host> host = format.make();
            ASSERT_TRUE(host->load(stateChunk({{"pattern", kProjectLoop}}, row.parameters)));
            EXPECT_EQ(host->param(kestrilon::kParamRecord), 0.0);
            // Nor does a recording start on the next blocks: no layer replaces the loaded loop.
            host->idle(100);
            EXPECT_EQ(host->param(kestrilon::kParamRecording), 0.0);
            EXPECT_EQ(host->param(kestrilon::kParamRecord), 0.0);
            EXPECT_EQ(host->states()["pattern"], kProjectLoop);
            EXPECT_NE(host->status(), "Grabando: bateria suma golpes; las otras partes reemplazan su capa.");
        }
        SCOPED_TRACE(std::string(format.name) + ": a project of states only, loaded during a recording");
        std::unique_ptr<Host> host = format.make();
        host->play(std::vector<float>(kBlock, 0.0f), {{kestrilon::kParamRecord, 1}});
        ASSERT_EQ(host->param(kestrilon::kParamRecording), 1.0);
        ASSERT_TRUE(host->load(stateChunk({{"pattern", kProjectLoop}})));
        EXPECT_EQ(host->param(kestrilon::kParamRecord), 0.0);
        host->idle(30);
        EXPECT_EQ(host->param(kestrilon::kParamRecording), 0.0);
    }
}
