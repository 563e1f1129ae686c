/*
 * Tests for writeWavFile: exact header and sample bytes for tiny files, the scaling of float
 * samples to 24-bit codes with gain, the refusal of bad input before any file is created, and
 * large multi-chunk files checked sample by sample and by outside readers. Each test writes into
 * its own ScratchDir and reads the bytes back with readBytes. The helpers build a RenderedAudio,
 * turn spaced hex text into bytes, capture the error text and decode one stored sample. File sizes
 * follow 44 header bytes plus 3 bytes per sample, so one stereo frame gives 50 bytes.
 */
#include "WavFile.h"

#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

using namespace kestrilon;
using exporttest::readBytes;
using exporttest::ScratchDir;

namespace {

// The rate defaults to 48000. The samples are moved in, so callers hand over interleaved stereo
// values by value.
RenderedAudio audioOf(std::vector<float> samples, uint32_t rate = 48000)
{
    RenderedAudio audio;
    audio.sampleRate = rate;
    audio.samples = std::move(samples);
    return audio;
}

// Each whitespace-separated word is parsed as base 16 by std::stoul; a word that is not hex
// throws, and a value above 255 is cut to its low byte by the cast.
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

// Only std::runtime_error is caught, so other exceptions still fail the test. A successful write
// returns the empty string, which then mismatches any expected message.
std::string messageOf(const std::string& path, const RenderedAudio& audio, float gain)
{
    try {
        writeWavFile(path, audio, gain);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// Reads the three little-endian bytes of a sample after the 44-byte header and sign-extends from
// 24 bits: a raw value of 0xFFFFFF is at least 0x800000, so it becomes 0xFFFFFF - 0x1000000 = -1.
int32_t codeAt(const std::vector<uint8_t>& file, size_t sample)
{
    const size_t at = 44 + 3 * sample;
    const int32_t raw = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16);
    return raw >= 0x800000 ? raw - 0x1000000 : raw;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

} // namespace

TEST(WavFile, OneFrameGivesTheFiftyByteFile)
{
    ScratchDir dir;
    writeWavFile(dir.path("one.wav"), audioOf({1.0f, -1.0f}), 1.0f);
    EXPECT_EQ(readBytes(dir.path("one.wav")),
              hex("52 49 46 46 2A 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 00 80 BB 00 00 00 65 04 00 "
                  "06 00 18 00 64 61 74 61 06 00 00 00 F7 FF 7F 09 00 80"));
}

TEST(WavFile, HeaderCarriesTheRenderedRate)
{
    ScratchDir dir;
    writeWavFile(dir.path("rate.wav"), audioOf({0.0f, 0.0f, 0.0f, 0.0f}, 44100), 1.0f);
    const auto file = readBytes(dir.path("rate.wav"));
    // Four samples of 3 bytes each after the 44-byte header give 56 bytes.
    ASSERT_EQ(file.size(), 56u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 4, file.begin() + 8), hex("30 00 00 00"));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 24, file.begin() + 32), hex("44 AC 00 00 98 09 04 00"));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 40, file.begin() + 44), hex("0C 00 00 00"));
}

TEST(WavFile, SamplesBecomeClampedRoundedTwentyFourBitCodes)
{
    struct Row {
        float sample;
        float gain;
        const char* bytes;
    };
    const Row rows[] = {
        {1.0f, 1.0f, "F7 FF 7F"},
        {-1.0f, 1.0f, "09 00 80"},
        {0.5f, 1.0f, "00 00 40"},
        {-0.5f, 1.0f, "00 00 C0"},
        {0.0f, 1.0f, "00 00 00"},
        {-0.0f, 1.0f, "00 00 00"},
        {3.0f, 1.0f, "F7 FF 7F"},
        {-1e9f, 1.0f, "09 00 80"},
        {0.25f, 2.0f, "00 00 40"},
        {1.0f, -0.0f, "00 00 00"},
        {-1.0f, 0.0f, "00 00 00"},
        {0.4f, 1000.0f, "F7 FF 7F"},
        {float(1.0 / 8388607), 1.0f, "01 00 00"},
        {float(-1.0 / 8388607), 1.0f, "FF FF FF"},
    };
    // The same path is rewritten for every row, so each read sees only that row's file.
    ScratchDir dir;
    for (const Row& row : rows) {
        const std::string path = dir.path("code.wav");
        // Each row is written as one frame with equal channels, so both 3-byte codes must match.
        writeWavFile(path, audioOf({row.sample, row.sample}), row.gain);
        const auto file = readBytes(path);
        ASSERT_EQ(file.size(), 50u);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), hex(std::string(row.bytes) + " " + row.bytes))
            << row.sample << " x " << row.gain;
    }
}

TEST(WavFile, InvalidAudioOrGainIsRefusedBeforeAnyFileExists)
{
    const std::string badInput = "Audio o ganancia de exportacion invalido.";
    const std::string badSample = "El audio generado contiene valores invalidos.";
    struct Row {
        const char* name;
        std::vector<float> samples;
        float gain;
        std::string message;
    };
    // Together these rows show the accepted input: an even, nonzero sample count of at most
    // 70000000, and a finite, non-negative gain; both 0.0 and -0.0 gains pass in the previous
    // table. Gain is checked before the samples are scanned.
    const Row rows[] = {
        {"no samples", {}, 1.0f, badInput},
        {"one sample", {0.1f}, 1.0f, badInput},
        {"odd count", {0.1f, 0.1f, 0.1f}, 1.0f, badInput},
        {"more than 70000000 samples", std::vector<float>(70000002, 0.0f), 1.0f, badInput},
        {"negative gain", {0.1f, 0.1f}, -1.0f, badInput},
        {"gain not a number", {0.1f, 0.1f}, kNaN, badInput},
        {"infinite gain", {0.1f, 0.1f}, kInf, badInput},
        {"sample not a number", {0.1f, 0.1f, kNaN, 0.0f}, 1.0f, badSample},
        {"infinite sample", {0.1f, -kInf}, 1.0f, badSample},
        {"bad gain wins over bad sample", {kNaN, kNaN}, -1.0f, badInput},
    };
    for (const Row& row : rows) {
        ScratchDir dir;
        EXPECT_EQ(messageOf(dir.path("refused.wav"), audioOf(row.samples), row.gain), row.message) << row.name;
        // An empty listing shows that a refused write creates no file, not even a partial one.
        EXPECT_TRUE(dir.listing().empty()) << row.name;
    }
}

TEST(WavFile, ChunkedDataReadsBackWholeInIndependentReaders)
{
    // 4097 frames: two full chunks of 4096 samples and a last one of two samples.
    std::vector<float> samples;
    for (int j = 0; j < 4097; ++j) {
        const float s = static_cast<float>(0.9 * std::sin(0.003 * j));
        samples.push_back(s);
        samples.push_back(s);
    }
    ScratchDir dir;
    const std::string path = dir.path("chunks.wav");
    writeWavFile(path, audioOf(samples), 1.0f);
    const auto file = readBytes(path);
    // 4097 frames of two samples at 3 bytes each give 24582 data bytes.
    ASSERT_EQ(file.size(), 44u + 24582u);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(codeAt(file, i) / 8388607.0, samples[i], 0.51 / 8388607.0) << "sample " << i;

    EXPECT_EQ(exporttest::runPythonTool("check_wav.py", path),
              "channels 2\nbits 24\nrate 48000\nframes 4097\nbytes 24582\nleft_equals_right 1\npeak 7549746\n");
    EXPECT_EQ(exporttest::soxInfo(path), "2 24 48000 4097");
}

TEST(WavFile, LongAudioBecomesTheSameCodesSampleBySample)
{
    // Long enough to be written in many chunks: every code, the chunks' seams included,
    // is the clamped, rounded code of its own sample, halves rounded away from zero.
    std::vector<float> samples;
    // A fixed linear congruential sequence keeps the data identical on every run.
    uint32_t x = 12345u;
    for (int j = 0; j < 600001; ++j) {
        x = x * 1664525u + 1013904223u;
        // Every fifth value is placed near the midpoint between two adjacent codes for k from
        // -1000 to 1000, to test rounding there. The rest span about ±1.2, so many of them exceed
        // full scale and must clamp.
        const float s = j % 5 == 0 ? static_cast<float>((static_cast<int>(x % 2001) - 1000 + 0.5) / 8388607.0)
                                   : static_cast<float>((x / 4294967296.0 - 0.5) * 2.4);
        samples.push_back(s);
        // The right channel is the negation of the left, so positive and negative codes are
        // checked for the same magnitudes.
        samples.push_back(-s);
    }
    ScratchDir dir;
    const std::string path = dir.path("long.wav");
    writeWavFile(path, audioOf(samples), 1.0f);
    const auto file = readBytes(path);
    ASSERT_EQ(file.size(), 44u + 3u * samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // The expected code is recomputed independently: clamp to ±0.999999, scale by 8388607, and
        // round with std::round; for example 1.1 clamps to 0.999999 and gives round(8388598.6) =
        // 8388599.
        const double v = std::clamp(static_cast<double>(samples[i]), -0.999999, 0.999999);
        ASSERT_EQ(codeAt(file, i), static_cast<int32_t>(std::round(v * 8388607.0))) << "sample " << i;
    }
}
