// Exports commanded through the built module, the files read back by independent tools, and a saved
// project that tries to make the plug-in write where it should not.
#include "HostSession.h"
#include "Parameters.h"
#include "unit/ExportTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace testhost;
namespace fs = std::filesystem;

namespace {

ClapModule& module()
{
    static ClapModule m(KESTRILON_CLAP_MODULE);
    return m;
}

const char* const kDone = "Exportacion completada. Importa el archivo en el DAW.";
const std::string kMelodyAndDrums = "16.000000\n120 3 4 2\n0 2 60 100 0 0 0\n1 0.2 36 110 9 1 0\n";

struct Exporting : HostSession {
    exporttest::ScratchDir dir;
    Exporting() : HostSession(module()) { EXPECT_TRUE(active); }

    // Sends the command and waits until the file is there and the worker reports it done.
    bool exportTo(const char* key, const std::string& path)
    {
        if (!command(key, path))
            return false;
        return waitUntil([&] { return fs::exists(path) && status() == kDone; });
    }
};

} // namespace

TEST(ExportThroughHost, NothingToExportWithoutALayer)
{
    Exporting s;
    const std::string path = s.dir.path("loop.mid");
    ASSERT_TRUE(s.command("export_midi", path));
    EXPECT_TRUE(s.waitForStatus("Graba al menos una capa antes de exportar."));
    EXPECT_FALSE(fs::exists(path));
}

TEST(ExportThroughHost, MidiAndWavReadBackByIndependentTools)
{
    Exporting s;
    ASSERT_TRUE(s.command("pattern", kMelodyAndDrums));
    // The files carry the tempo parameter, not the pattern's own; the melody is muted live only.
    s.play(std::vector<float>(512, 0.0f), {{0, kestrilon::kParamTempo, 100}, {0, kestrilon::kParamMelodyGain, -60}});

    const std::string midi = s.dir.path("loop.mid");
    ASSERT_TRUE(s.exportTo("export_midi", midi));
    const std::string midiText = exporttest::runPythonTool("check_midi.py", midi);
    EXPECT_NE(midiText.find("type 0\ntracks 1\nticks 960\ntempo 0 600000\ntimesig 0 3 4 24 8\n"), std::string::npos)
        << midiText;
    EXPECT_NE(midiText.find("on 0 0 60 100\n"), std::string::npos) << midiText;
    EXPECT_NE(midiText.find("on 960 9 36 110\n"), std::string::npos) << midiText;
    EXPECT_NE(midiText.find("off 1920 0 60 0\n"), std::string::npos) << midiText;

    const std::string wav = s.dir.path("loop.wav");
    ASSERT_TRUE(s.exportTo("export_wav", wav));
    const std::string wavText = exporttest::runPythonTool("check_wav.py", wav);
    // One pass of 16 beats at 100 BPM at 48000 Hz.
    EXPECT_NE(wavText.find("channels 2\nbits 24\nrate 48000\nframes 460800\n"), std::string::npos) << wavText;
    EXPECT_NE(wavText.find("left_equals_right 1\n"), std::string::npos) << wavText;
    EXPECT_EQ(wavText.find("peak 0\n"), std::string::npos) << wavText;
}

TEST(ExportThroughHost, SavedProjectCannotChooseWhatIsWritten)
{
    struct Row {
        const char* key;
        const char* name;
    } rows[] = {{"export_wav", "notes.txt"}, {"export_midi", "startup.sh"}, {"export_midi", "beat.wav"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Exporting s; // a fresh instance, so the status can only come from this project
        const std::string path = s.dir.path(row.name);
        // A crafted project: its command value arrives with the rest of the chunk.
        std::vector<uint8_t> chunk = stateChunk({{row.key, path}, {"pattern", kMelodyAndDrums}});
        ASSERT_TRUE(s.instance.loadState(chunk));
        EXPECT_TRUE(s.waitForStatus("Destino de exportacion no valido."));
        EXPECT_TRUE(s.dir.listing().empty());
    }
}
