/*
 * Tests for renderPatternAudio, which turns a Pattern into interleaved stereo float samples at a
 * given tempo, sound, kit, part gains and sample rate. They check the frame count of one loop
 * pass, the accepted tempo range, and when note-on and note-off events take effect. They also
 * check that both channels are equal, and that the output is the bank's sum passed through tanh(x
 * / 0.98) * 0.98. Helpers build patterns, render at 48000 Hz, and undo that output stage so bank
 * sums can be compared linearly. A reference renderer follows the same per-frame event rule, and
 * every supported synth level is compared to it.
 */
#include "WavFile.h"

#include "ExportTestSupport.h"
#include "SynthLevels.h"
#include "SynthReference.h"
#include "PatternNotes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace kestrilon;

namespace {

using testsupport::makeNote;

// Unit gain for each of the four parts, the default for render.
const float kUnity[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr size_t kFramesPerBeatAt120 = 24000; // 48000 Hz, half a second per beat

// Builds a pattern from notes with the given length in beats through buildPattern, the same path
// that produces the events renderPatternAudio reads.
Pattern pattern(std::vector<PatternNote> notes, double length)
{
    PatternDraft d;
    d.notes = std::move(notes);
    return buildPattern(std::move(d), length);
}

// Always renders at 48000 Hz and returns only the interleaved samples; the reported rate is
// dropped.
std::vector<float> render(const Pattern& p, double tempo = 120.0, const float* gains = kUnity, int32_t sound = 0,
                          int32_t kit = 0)
{
    return renderPatternAudio(p, tempo, sound, kit, gains, 48000.0).samples;
}

float left(const std::vector<float>& samples, size_t frame)
{
    // Samples are interleaved left/right, so frame n's left value sits at index 2n.
    return samples[2 * frame];
}

// Undoes the output stage, giving back the bank's own sum.
double bankSum(float sample)
{
    // Inverts s = tanh(x / 0.98) * 0.98. This is only finite while |s| < 0.98, so the tests using
    // it keep outputs below that bound.
    return std::atanh(static_cast<double>(sample) / 0.98) * 0.98;
}

// Compares left channels only and stops at the shorter buffer, so a buffer that is a prefix of the
// other returns its own frame count.
size_t firstDifferentFrame(const std::vector<float>& a, const std::vector<float>& b)
{
    size_t frame = 0;
    while (2 * frame < a.size() && 2 * frame < b.size() && a[2 * frame] == b[2 * frame])
        ++frame;
    return frame;
}

} // namespace

TEST(WavRender, LengthIsOnePassOfTheLoopAtTheRenderTempo)
{
    struct Row {
        double tempo, length, rate;
        size_t frames;
        uint32_t reportedRate;
    };
    // Frames are round(length * 60 / tempo * rate): at 220 BPM, 4 beats give 4 * 60 / 220 * 48000
    // = 52363.6, so 52364. At 44100.9 Hz, 8 seconds give 352807.2, so 352807, and the reported
    // rate is cut to 44100.
    const Row rows[] = {
        {120.0, 16.0, 48000.0, 384000, 48000}, {96.0, 16.0, 48000.0, 480000, 48000},
        {50.0, 32.0, 48000.0, 1843200, 48000}, {220.0, 4.0, 48000.0, 52364, 48000},
        {220.0, 32.0, 48000.0, 418909, 48000}, {120.0, 16.0, 44100.9, 352807, 44100},
    };
    for (const Row& row : rows) {
        Pattern p = pattern({}, row.length);
        const RenderedAudio audio = renderPatternAudio(p, row.tempo, 0, 0, kUnity, row.rate);
        EXPECT_EQ(audio.sampleRate, row.reportedRate) << row.tempo << " " << row.length;
        ASSERT_EQ(audio.samples.size(), 2 * row.frames) << row.tempo << " " << row.length;
        size_t nonZero = 0;
        for (float s : audio.samples)
            nonZero += s != 0.0f;
        EXPECT_EQ(nonZero, 0u) << "a pattern without events renders silence";
    }
}

TEST(WavRender, TempoOutsideItsRangeIsRefused)
{
    const Pattern p = pattern({makeNote(0, 1, 60, 100, 0)}, 4.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Tempos of 50 and 220 are accepted in the length test, so the accepted range is [50, 220].
    // Zero, negative, NaN and infinite values are refused as well.
    for (double tempo : {49.999, 220.001, 0.0, -120.0, nan, inf, -inf}) {
        try {
            renderPatternAudio(p, tempo, 0, 0, kUnity, 48000.0);
            ADD_FAILURE() << "tempo " << tempo << " rendered";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Tempo no valido.") << tempo;
        }
    }
}

TEST(WavRender, EventsFireInTheFirstFrameNotBeforeTheirTime)
{
    // A kick sounds at once; its first frame is not silent.
    EXPECT_NE(left(render(pattern({makeNote(0, 1, 36, 100, 9)}, 4.0)), 0), 0.0f);

    // The same melody note one beat later is the same audio exactly one beat later.
    const auto atZero = render(pattern({makeNote(0, 2, 60, 100, 0)}, 8.0));
    // Frame j covers time j * tempo / (48000 * 60) beats, so at 120 BPM a note at beat 1 first
    // sounds at frame 24000.
    const auto atOne = render(pattern({makeNote(1, 2, 60, 100, 0)}, 8.0));
    EXPECT_NE(left(atZero, 1), 0.0f);
    for (size_t j = 0; j < kFramesPerBeatAt120; ++j)
        ASSERT_EQ(left(atOne, j), 0.0f) << "frame " << j;
    // The shifted render must match sample for sample, so event timing is an exact frame offset.
    for (size_t j = 0; j + kFramesPerBeatAt120 < atOne.size() / 2; ++j)
        ASSERT_EQ(left(atOne, j + kFramesPerBeatAt120), left(atZero, j)) << "frame " << j;
}

TEST(WavRender, ReleaseStartsInTheFirstFrameAtOrAfterTheNoteOff)
{
    const double tiny = 1e-9; // far below one frame (1/24000 beat)
    const auto exact = render(pattern({makeNote(0, 1, 60, 100, 0)}, 4.0));
    // An off time 1e-9 before beat 1 still falls between frames 23999 and 24000, so the release
    // starts at frame 24000 just as for the exact end. An off time 1e-9 after beat 1 lets frame
    // 24000 fire before it, so the first difference is at frame 24000.
    const auto justBefore = render(pattern({makeNote(0, 1 - tiny, 60, 100, 0)}, 4.0));
    const auto justAfter = render(pattern({makeNote(0, 1 + tiny, 60, 100, 0)}, 4.0));
    EXPECT_EQ(justBefore, exact);
    EXPECT_EQ(firstDifferentFrame(exact, justAfter), kFramesPerBeatAt120);
}

TEST(WavRender, NoteOffBeforeNoteOnAtOneTime)
{
    // Releasing first leaves the new note of the same pitch untouched: the result is the sum of the
    // two notes rendered apart.
    const float quiet[4] = {0.05f, 0.05f, 0.05f, 0.05f};
    // Gains of 0.05 keep the output far below 0.98, so bankSum can invert the output stage and the
    // two bank sums can be added linearly.
    const auto both = render(pattern({makeNote(0, 1, 60, 100, 0), makeNote(1, 1, 60, 100, 0)}, 4.0), 120.0, quiet);
    const auto first = render(pattern({makeNote(0, 1, 60, 100, 0)}, 4.0), 120.0, quiet);
    const auto second = render(pattern({makeNote(1, 1, 60, 100, 0)}, 4.0), 120.0, quiet);
    double worst = 0.0;
    for (size_t j = 0; j < both.size() / 2; ++j)
        worst = std::max(worst, std::fabs(bankSum(left(both, j)) - bankSum(left(first, j)) - bankSum(left(second, j))));
    EXPECT_LT(worst, 1e-6);
}

TEST(WavRender, DrumNoteOffsAreIgnored)
{
    // Drum lengths from 0.01 to 3.5 beats give identical audio, so drum note-offs change nothing.
    EXPECT_EQ(render(pattern({makeNote(0, 0.01, 36, 100, 9), makeNote(1, 0.01, 38, 100, 9)}, 4.0)),
              render(pattern({makeNote(0, 3.5, 36, 100, 9), makeNote(1, 2.5, 38, 100, 9)}, 4.0)));
}

TEST(WavRender, NoteLastingToTheLoopEndIsNeverReleased)
{
    // Sound 2 sustains long enough to tell a release apart.
    const auto loop = render(pattern({makeNote(0, 4, 60, 100, 0)}, 4.0), 120.0, kUnity, 2);
    const auto longer = render(pattern({makeNote(0, 8, 60, 100, 0)}, 8.0), 120.0, kUnity, 2);
    ASSERT_EQ(loop.size(), 2 * 4 * kFramesPerBeatAt120);
    EXPECT_EQ(loop, std::vector<float>(longer.begin(), longer.begin() + static_cast<long>(loop.size())));
    EXPECT_GT(std::fabs(left(loop, loop.size() / 2 - 1)), 1e-3f);
}

TEST(WavRender, ChannelsAreEqualAndTheOutputStageBoundsSamples)
{
    std::vector<PatternNote> notes;
    for (int i = 0; i < 64; ++i) {
        notes.push_back(makeNote(i * 0.25, 2.0, 40 + i % 30, 127, i % 3));
        notes.push_back(makeNote(i * 0.25, 0.25, i % 2 ? 36 : 38, 127, 9));
    }
    // A gain of 8 drives the output into saturation. The peak stays at or below 0.98, the bound of
    // tanh * 0.98, and rises above 0.95 only because the stage is reached.
    const float loud[4] = {8.0f, 8.0f, 8.0f, 8.0f};
    const auto samples = render(pattern(notes, 16.0), 120.0, loud);
    float peak = 0.0f;
    for (size_t j = 0; j < samples.size() / 2; ++j) {
        ASSERT_EQ(samples[2 * j], samples[2 * j + 1]) << "frame " << j;
        peak = std::max(peak, std::fabs(samples[2 * j]));
    }
    EXPECT_LE(peak, 0.98f);
    EXPECT_GT(peak, 0.95f);
}

TEST(WavRender, OutputStageIsASoftSaturation)
{
    // The bank is linear in the part gains, so doubling them doubles the sum under the output stage.
    const Pattern p = pattern({makeNote(0, 1, 36, 100, 9), makeNote(0, 2, 43, 100, 2), makeNote(0.5, 2, 64, 100, 0),
                               makeNote(0.5, 2, 67, 100, 1)},
                              4.0);
    const float single[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    const float doubled[4] = {1.2f, 1.2f, 1.2f, 1.2f};
    const auto a = render(p, 120.0, single);
    const auto b = render(p, 120.0, doubled);
    float peak = 0.0f;
    double worst = 0.0;
    for (size_t j = 0; j < a.size() / 2; ++j) {
        peak = std::max(peak, std::fabs(left(b, j)));
        worst = std::max(worst, std::fabs(bankSum(left(b, j)) - 2.0 * bankSum(left(a, j))));
    }
    // A peak above 0.6 shows that the doubled render leaves the nearly linear range, so a match
    // would fail for a hard clip.
    EXPECT_GT(peak, 0.6f);
    EXPECT_LT(worst, 1e-5);
}

TEST(WavRender, RendersAreRepeatableAndUseTheGivenGainsSoundAndKit)
{
    const Pattern p = pattern({makeNote(0, 1, 36, 100, 9), makeNote(0.5, 1, 42, 100, 9), makeNote(1, 1, 39, 100, 9),
                               makeNote(0, 2, 64, 100, 0), makeNote(0, 2, 48, 100, 1)},
                              4.0);
    const auto first = render(p);
    EXPECT_EQ(render(p), first);

    // With only the second gain nonzero, the result equals the channel-1 note rendered alone at
    // unity gains. This shows that a zero gain silences the other parts and that a unit gain
    // leaves a part unchanged.
    const float chordsOnly[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    EXPECT_EQ(render(p, 120.0, chordsOnly), render(pattern({makeNote(0, 2, 48, 100, 1)}, 4.0)));
    // Changing the sound or kit alone must change the audio.
    EXPECT_NE(render(p, 120.0, kUnity, 2, 0), first);
    EXPECT_NE(render(p, 120.0, kUnity, 0, 1), first);
}

TEST(WavRender, RenderedFileReadsBackInIndependentReaders)
{
    const Pattern p = pattern({makeNote(0, 1, 36, 100, 9), makeNote(0, 3, 43, 100, 2), makeNote(1, 2, 67, 100, 0),
                               makeNote(2, 2, 60, 100, 1)},
                              4.0);
    exporttest::ScratchDir dir;
    const std::string path = dir.path("loop.wav");
    writeWavFile(path, renderPatternAudio(p, 220.0, 1, 2, kUnity, 48000.0), 1.0f);
    const std::string reading = exporttest::runPythonTool("check_wav.py", path);
    // The peak line depends on the synth, so only the text before it is compared. 52364 frames of
    // 6 bytes give 314184 data bytes.
    EXPECT_EQ(reading.substr(0, reading.find("peak")),
              "channels 2\nbits 24\nrate 48000\nframes 52364\nbytes 314184\nleft_equals_right 1\n");
    EXPECT_EQ(exporttest::soxInfo(path), "2 24 48000 52364");
}

namespace {

// The render by the literal formulas: the reference bank and tanhf, frame by frame.
std::vector<float> literalRender(const Pattern& p, double tempo, int32_t sound, int32_t kit, const float gains[4])
{
    kestrilon_test::ReferenceSynthBank bank;
    // The frame count uses the same rounding as renderPatternAudio at 48000 Hz.
    const auto frames = static_cast<size_t>(std::round(p.length * 60.0 / tempo * 48000.0));
    std::vector<float> out(2 * frames);
    size_t cursor = 0;
    for (size_t j = 0; j < frames; ++j) {
        const double t = static_cast<double>(j) * tempo / (48000.0 * 60.0);
        // Events are taken in stored order. Each event at or before the frame's time fires before
        // that frame is rendered, and the cursor stops at the first later event.
        for (; cursor < p.events.size() && p.events[cursor].time <= t; ++cursor) {
            const PlaybackEvent& e = p.events[cursor];
            if (e.on)
                bank.noteOn(e.part, e.note, e.velocity, sound, kit);
            else if (e.part != kPartDrums)
                bank.releaseNote(e.part, e.note);
        }
        const float s = std::tanh(bank.renderSample(gains) / 0.98f) * 0.98f;
        out[2 * j] = out[2 * j + 1] = s;
    }
    return out;
}

} // namespace

TEST(WavRender, EveryKernelLevelRendersRepeatablyAndCloseToTheLiteralFormulas)
{
    // Every part, stealing, chokes and the output stage well into its saturation.
    std::vector<PatternNote> notes;
    // Part 3 cycles through these drum notes. Short drum lengths and overlapping 0.4-beat melodic
    // notes every 0.05 beats exercise stealing and chokes.
    const int32_t drums[] = {36, 42, 38, 46, 39, 45, 56, 70};
    for (int i = 0; i < 160; ++i) {
        const int part = i % 4;
        notes.push_back(makeNote(i * 0.05, part == 3 ? 0.1 : 0.4 + 0.01 * (i % 7),
                                 part == 3 ? drums[(i / 4) % 8] : 40 + part * 12 + (i * 5) % 12, 60 + i % 60,
                                 partToChannel(part)));
    }
    const Pattern p = pattern(notes, 8.0);
    // Unequal gains above 1 push the output stage well into saturation.
    const float gains[4] = {1.5f, 1.2f, 2.0f, 1.8f};
    for (int32_t sound = 0; sound < 4; ++sound) {
        const std::vector<float> literal = literalRender(p, 120.0, sound, sound % 3, gains);
        for (kestrilon::SynthLevel level : synthlevels::supported()) {
            SCOPED_TRACE(synthlevels::name(level) + " sound " + std::to_string(sound));
            // Each supported level is rendered under synthlevels::Forced for that level and
            // checked for repeatability. Every sample must then fall within 1e-6 of the literal
            // render, and the frame of the worst difference is reported.
            const synthlevels::Forced forced(level);
            const std::vector<float> first = render(p, 120.0, gains, sound, sound % 3);
            EXPECT_EQ(render(p, 120.0, gains, sound, sound % 3), first);
            ASSERT_EQ(first.size(), literal.size());
            double worst = 0.0;
            size_t at = 0;
            for (size_t k = 0; k < first.size(); ++k) {
                const double d = std::fabs(static_cast<double>(first[k]) - static_cast<double>(literal[k]));
                if (d > worst) {
                    worst = d;
                    at = k / 2;
                }
            }
            EXPECT_LE(worst, 1e-6) << "at frame " << at;
        }
    }
}
