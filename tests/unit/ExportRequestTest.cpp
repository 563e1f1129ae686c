// Export commands carried out by the worker: what is refused, and what the files carry.
#include "ExportTestSupport.h"
#include "KestrilonCore.h"

#include "host/Chunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kestrilon;
namespace fs = std::filesystem;

namespace {

// One pattern used by several tests. Its second line gives a 6/8 metre, which the MIDI test reads
// back, and its notes are on channels 0 and 9.
const char* const kPattern = "16.000000\n120 6 8 2\n0 1 60 100 0 0 0\n4 0.5 36 100 9 1 0\n";

struct Exporter {
    KestrilonCore core{false};
    fs::path dir;

    // The object's address makes the folder name unique among Exporter objects alive at once, and
    // any leftover from an earlier run is removed first.
    Exporter()
    {
        dir = fs::path(KESTRILON_TEST_TMP) / ("export-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Exporter() { fs::remove_all(dir); }

    std::string status() const { return testhost::infoStatus(core.getState("info")); }
    // Gives the path to the core under `key`, runs one worker pass and returns the file's bytes.
    // If no file was written, the vector is empty.
    std::vector<uint8_t> run(const char* key, const std::string& name)
    {
        const fs::path path = dir / name;
        core.setState(key, path.string());
        core.workerPass();
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t files() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

int32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is cast to uint32_t before shifting by 24, so a byte of 0x80 or more does not
    // shift into the sign bit of an int.
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

} // namespace

TEST(ExportRequest, RefusedWithoutNotesOrWithAForeignDestination)
{
    struct Row {
        const char* what;
        const char* pattern;
        const char* key;
        const char* name;
        const char* status;
    } rows[] = {
        {"no pattern", nullptr, "export_midi", "a.mid", "Graba al menos una capa antes de exportar."},
        {"all parts cleared", "16.000000\n96 4 4 0\n", "export_wav", "a.wav",
         "Graba al menos una capa antes de exportar."},
        {"midi to another extension", kPattern, "export_midi", "a.txt", "Destino de exportacion no valido."},
        {"midi to a wav name", kPattern, "export_midi", "a.wav", "Destino de exportacion no valido."},
        {"wav to an upper-case name", kPattern, "export_wav", "a.WAV", "Destino de exportacion no valido."},
        {"wav to a script", kPattern, "export_wav", "run.sh", "Destino de exportacion no valido."},
    };
    // Every refusal must leave the folder empty, so nothing is created before the checks. "a.WAV"
    // is refused, so the extension check is case-sensitive.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Exporter e;
        if (row.pattern != nullptr)
            e.core.setState("pattern", row.pattern);
        e.run(row.key, row.name);
        EXPECT_EQ(e.status(), row.status);
        EXPECT_EQ(e.files(), 0u);
    }
}

TEST(ExportRequest, MidiCarriesTheTempoParameterAndThePatternMetre)
{
    Exporter e;
    e.core.setState("pattern", kPattern);
    e.core.setParameterValue(kParamTempo, 100);
    const std::vector<uint8_t> bytes = e.run("export_midi", "loop.mid");
    EXPECT_EQ(e.status(), "Exportacion completada. Importa el archivo en el DAW.");
    ASSERT_GT(bytes.size(), 37u);
    // After the 14-byte file header and the 8-byte track header, a delta and FF 51 03 come first,
    // so the tempo sits at bytes 26 to 28. 0x0927C0 is 600000 µs per quarter note, which is
    // 60000000 / 100, the tempo parameter rather than the pattern's 120.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 26, bytes.begin() + 29), (std::vector<uint8_t>{0x09, 0x27, 0xC0}));
    // Bytes 33 and 34 are the time signature's numerator and power-of-two denominator: 6 and 3
    // mean 6/8.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 33, bytes.begin() + 35), (std::vector<uint8_t>{6, 3}));
}

TEST(ExportRequest, WavIsOnePassAtTheTempoWithEveryPartAudible)
{
    for (float tempo : {96.0f, 120.0f}) {
        SCOPED_TRACE(tempo);
        Exporter e;
        e.core.setState("pattern", "16.000000\n96 4 4 1\n0 8 60 100 0 0 0\n");
        e.core.setParameterValue(kParamTempo, tempo);
        e.core.setParameterValue(kParamMelodyGain, -60); // silent live, still in the file
        const std::vector<uint8_t> bytes = e.run("export_wav", "beat.wav");
        EXPECT_EQ(e.status(), "Exportacion completada. Importa el archivo en el DAW.");
        // At 120 BPM, 16 × 60 / 120 × 48000 gives 384000 frames; at 96 BPM it gives 480000.
        const long frames = std::lround(16.0 * 60.0 / tempo * 48000.0);
        // 44 header bytes plus 6 bytes per frame: two channels of 3-byte samples.
        ASSERT_EQ(bytes.size(), 44u + 6u * static_cast<size_t>(frames));
        // Offset 40 holds the size of the data chunk, 6 bytes per frame.
        EXPECT_EQ(le32(bytes, 40), frames * 6);
        bool audible = false;
        // Walks 3-byte samples and stops at the first one that is not zero; the melody gain of -60
        // must not silence the file.
        for (size_t i = 44; i + 2 < bytes.size() && !audible; i += 3)
            audible = bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0;
        EXPECT_TRUE(audible);
    }
}

TEST(ExportRequest, ExportFollowsUndoInTheSamePass)
{
    Exporter e;
    e.core.setState("pattern", kPattern);
    // The clear of the melody (part 0) is carried out before the export of the same pass.
    e.core.setState("clear", "1");
    e.core.setState("export_midi", (e.dir / "after.mid").string());
    e.core.workerPass();
    std::ifstream in(e.dir / "after.mid", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the drum hit is left: walk the note events after the two meta events.
    std::vector<uint8_t> statuses;
    // Starts at byte 37, just past the tempo and time-signature events. A delta time ends at its
    // first byte below 0x80, and each note event is a status byte plus two data bytes.
    for (size_t i = 37; i < bytes.size();) {
        while (i < bytes.size() && (bytes[i] & 0x80) != 0)
            ++i; // delta time
        ++i;
        if (i >= bytes.size() || bytes[i] == 0xFF)
            break;
        statuses.push_back(bytes[i]);
        i += 3;
    }
    // 0x99 is a note-on on channel index 9 and 0x89 its note-off. No channel 0 events remain, so
    // the clear ran before the export.
    EXPECT_EQ(statuses, (std::vector<uint8_t>{0x99, 0x89}));
}

TEST(ExportRequest, MidiAndWavReadBackByIndependentTools)
{
    Exporter e;
    e.core.setState("pattern", "16.000000\n120 3 4 2\n0 2 60 100 0 0 0\n1 0.2 36 110 9 1 0\n");
    // The files carry the tempo parameter, not the pattern's own; the melody is muted live only.
    e.core.setParameterValue(kParamTempo, 100);
    e.core.setParameterValue(kParamMelodyGain, -60);

    const std::string midi = (e.dir / "loop.mid").string();
    e.run("export_midi", "loop.mid");
    ASSERT_EQ(e.status(), "Exportacion completada. Importa el archivo en el DAW.");
    const std::string midiText = exporttest::runPythonTool("check_midi.py", midi);
    // "tempo 0 600000" is 60000000 / 100 µs per beat. With 960 ticks per beat, the drum at beat 1
    // starts at tick 960 and the two-beat melody note ends at 1920.
    EXPECT_NE(midiText.find("type 0\ntracks 1\nticks 960\ntempo 0 600000\ntimesig 0 3 4 24 8\n"), std::string::npos)
        << midiText;
    EXPECT_NE(midiText.find("on 0 0 60 100\n"), std::string::npos) << midiText;
    EXPECT_NE(midiText.find("on 960 9 36 110\n"), std::string::npos) << midiText;
    EXPECT_NE(midiText.find("off 1920 0 60 0\n"), std::string::npos) << midiText;

    const std::string wav = (e.dir / "loop.wav").string();
    e.run("export_wav", "loop.wav");
    ASSERT_EQ(e.status(), "Exportacion completada. Importa el archivo en el DAW.");
    const std::string wavText = exporttest::runPythonTool("check_wav.py", wav);
    // One pass of 16 beats at 100 BPM at 48000 Hz.
    EXPECT_NE(wavText.find("channels 2\nbits 24\nrate 48000\nframes 460800\n"), std::string::npos) << wavText;
    EXPECT_NE(wavText.find("left_equals_right 1\n"), std::string::npos) << wavText;
    // A missing "peak 0" line shows the file is not silent even though the melody gain is -60.
    EXPECT_EQ(wavText.find("peak 0\n"), std::string::npos) << wavText;
    EXPECT_EQ(exporttest::soxInfo(wav), "2 24 48000 460800");
}
