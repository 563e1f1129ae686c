/*
 * Checks rendered interleaved stereo samples, then writes them as 24-bit PCM WAV through
 * writeExportFile. The fill step writes the header first and then the samples, converted through
 * one fixed buffer so memory stays bounded whatever the length.
 */
#include "WavFile.h"

#include "ExportFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kestrilon {

namespace {

constexpr size_t kChunkSamples = 4096;
constexpr size_t kChunkBytes = kChunkSamples * 3; // 12288
// This is 70,000,000 float samples, so 3 bytes each (210,000,000) plus the 36 header bytes still
// fits the header's 32-bit sizes.
constexpr size_t kMaxSampleBytes = 280000000;

void putLittleEndian(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Finite samples [begin, end) to little-endian 24-bit codes from out onwards.
void convertSamples(const float* samples, size_t begin, size_t end, double scale, uint8_t* out)
{
    for (size_t i = begin; i < end; ++i, out += 3) {
        double v = static_cast<double>(samples[i]) * scale;
        // Keeps full scale off the 24-bit extremes.
        v = v < -0.999999 ? -0.999999 : (v > 0.999999 ? 0.999999 : v);
        // rounded half away from zero, as std::round: the fraction left by truncation is exact
        const double x = v * 8388607.0;
        const auto truncated = static_cast<int32_t>(x);
        const double fraction = x - static_cast<double>(truncated);
        // The uint32 holds two's complement, so its low three bytes are the 24-bit code. For
        // example, x = -2.5 gives truncated -2, fraction -0.5, code -3, written as FD FF FF.
        const auto code = static_cast<uint32_t>(truncated + (fraction >= 0.5) - (fraction <= -0.5));
        out[0] = static_cast<uint8_t>(code);
        out[1] = static_cast<uint8_t>(code >> 8);
        out[2] = static_cast<uint8_t>(code >> 16);
    }
}

} // namespace

void writeWavFile(const std::string& path, const RenderedAudio& audio, float gain)
{
    const size_t count = audio.samples.size();
    const size_t sampleBytes = count * sizeof(float);
    // A multiple of 8 bytes means whole stereo frames of two 4-byte floats; fewer than 8 means not
    // even one frame.
    if (sampleBytes < 8 || sampleBytes > kMaxSampleBytes || sampleBytes % 8 != 0 || !std::isfinite(gain) || gain < 0.0f)
        throw std::runtime_error("Audio o ganancia de exportacion invalido.");
    for (const float sample : audio.samples) {
        if (!std::isfinite(sample))
            throw std::runtime_error("El audio generado contiene valores invalidos.");
    }

    // The two kept texts tell the user the previous file stayed as it was; true puts the counter
    // in the temporary name.
    static const ExportTexts kTexts = {"No se pudo escribir el WAV en esa carpeta.",
                                       "No se completo la exportacion.",
                                       "No se completo la exportacion; el archivo anterior se ha conservado.",
                                       "No se completo la exportacion.",
                                       "No se completo la exportacion; el archivo anterior se ha conservado.",
                                       true};
    writeExportFile(path, kTexts, [&audio, count, gain](FILE* file) {
        const auto dataBytes = static_cast<uint32_t>(count * 3);
        // Fixed fields: fmt size 16, PCM format 1, 2 channels, block align 6 and 24 bits; the
        // zeros are filled in below.
        uint8_t header[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                              ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0,   0,   0,   0,   0,   0,
                              0,   0,   6,   0,   24, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
        putLittleEndian(header + 4, 36 + dataBytes, 4);
        putLittleEndian(header + 24, audio.sampleRate, 4);
        // The byte rate is the rate times 6 bytes per frame: 48000 Hz gives 288000.
        putLittleEndian(header + 28, audio.sampleRate * 6, 4);
        putLittleEndian(header + 40, dataBytes, 4);
        bool good = std::fwrite(header, 1, sizeof(header), file) == sizeof(header);

        // One fixed buffer of 4096 samples, written whenever it is full; after a failed write the
        // conversion runs on but nothing more is written.
        uint8_t chunk[kChunkBytes];
        const double scale = static_cast<double>(gain);
        for (size_t begin = 0; begin < count; begin += kChunkSamples) {
            const size_t end = std::min(count, begin + kChunkSamples);
            convertSamples(audio.samples.data(), begin, end, scale, chunk);
            const size_t bytes = (end - begin) * 3;
            if (good)
                good = std::fwrite(chunk, 1, bytes, file) == bytes;
        }
        // False makes writeExportFile report an incomplete export and remove the temporary file.
        return good;
    });
}

} // namespace kestrilon
