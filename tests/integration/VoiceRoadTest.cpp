// The built CLAP module driven with audio only, as a host would: the live voice, the bypass, and the
// whole road of recording a bass layer and a drum layer. (Undo, redo and clear after such layers are
// the editor's commands: EditorWindowTest.)
#include "HostSession.h"
#include "NotesText.h"
#include "Parameters.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace testhost;
using namespace signals;
using namespace kestrilon;

namespace {

struct Session : HostSession {
    Session() : HostSession(testhost::builtModule()) { EXPECT_TRUE(active); }

    PatternDraft notes()
    {
        const std::string text = state("notes");
        return text.empty() ? PatternDraft() : parseNotesText(text);
    }
};

std::vector<int32_t> pitchesOf(const PatternDraft& d, int32_t channel)
{
    std::vector<int32_t> out;
    for (const auto& n : d.notes)
        if (n.channel == channel)
            out.push_back(n.note);
    return out;
}

} // namespace

TEST(VoiceRoad, BypassPassesTheInputBitForBit)
{
    Session s;
    std::vector<float> input = hummedLine({60}, 0.2, 0.0).samples;
    input[100] = std::numeric_limits<float>::quiet_NaN();
    input[101] = std::numeric_limits<float>::infinity();
    input[102] = -std::numeric_limits<float>::infinity();
    input[103] = -0.0f;
    s.play(input, {{0, kParamBypass, 1.0}});
    ASSERT_EQ(s.outL.size(), input.size());
    EXPECT_EQ(std::memcmp(s.outL.data(), input.data(), input.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(s.outR.data(), input.data(), input.size() * sizeof(float)), 0);
}

TEST(VoiceRoad, TheVoicePlaysAndTheOutputsFollowIt)
{
    Session s;
    s.play(hummedLine({67}, 0.5, 0.0).samples); // G is in C minor, the default scale
    EXPECT_EQ(s.instance.paramValue(kParamDetected), 67.0);
    EXPECT_GT(s.instance.paramValue(kParamConfidence), 82.0);
    EXPECT_GT(s.instance.paramValue(kParamInputPeak), -30.0);
    double energy = 0.0;
    for (size_t i = s.outL.size() / 2; i < s.outL.size(); ++i)
        energy += s.outL[i] * s.outL[i];
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(s.outL, s.outR);

    s.silence(48000);
    EXPECT_EQ(s.instance.paramValue(kParamDetected), -1.0);
}

TEST(VoiceRoad, RecordBassThenDrums)
{
    Session s;
    // One bar at 120 BPM: a two-second loop. The part, tempo and bar writes come before the record switch.
    const std::vector<ParamEvent> bass = {
        {0, kParamPart, 2}, {0, kParamTempo, 120}, {0, kParamBars, 1}, {0, kParamRecord, 1}};
    const Phrase line = hummedLine({48, 51, 55, 53}, 0.42, 0.08); // C minor, the default scale
    s.play(line.samples, bass);
    EXPECT_TRUE(s.waitForStatus("Capa guardada. Elige otra parte para continuar."));
    EXPECT_EQ(s.instance.paramValue(kParamRecord), 0.0); // the loop end switched it off

    PatternDraft d = s.notes();
    EXPECT_EQ(pitchesOf(d, 2), (std::vector<int32_t>{24, 27, 31, 29}));
    ASSERT_EQ(d.notes.size(), 4u);
    for (size_t i = 0; i < d.notes.size(); ++i) {
        EXPECT_NEAR(d.notes[i].start, line.seconds[i] * 2.0, 0.25) << i; // beats at 120 BPM
        EXPECT_GT(d.notes[i].duration, 0.3);
    }
    EXPECT_EQ(d.tempo, 120.0);
    EXPECT_EQ(s.states()["pattern"].substr(0, 9), "4.000000\n");

    const std::vector<ParamEvent> drums = {{0, kParamPart, 3}, {0, kParamRecord, 1}};
    s.play(beatbox({{0.1, kBeatboxKick}, {0.6, kBeatboxHat}, {1.1, kBeatboxSnare}, {1.6, kBeatboxKick}}, 2.0), drums);
    EXPECT_TRUE(s.waitForStatus("Capa guardada. Elige otra parte para continuar."));
    d = s.notes();
    EXPECT_EQ(pitchesOf(d, 9), (std::vector<int32_t>{36, 42, 38, 36}));
    EXPECT_EQ(pitchesOf(d, 2), (std::vector<int32_t>{24, 27, 31, 29}));
}
