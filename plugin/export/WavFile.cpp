#include "WavFile.h"

#include "ExportPath.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kestrilon {

namespace {

constexpr size_t kChunkBytes = 12288; // 4096 samples of 3 bytes
constexpr size_t kMaxSampleBytes = 280000000;

void putLittleEndian(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

void writeWavFile(const std::string& path, const RenderedAudio& audio, float gain)
{
    const size_t count = audio.samples.size();
    const size_t sampleBytes = count * sizeof(float);
    if (sampleBytes < 8 || sampleBytes > kMaxSampleBytes || sampleBytes % 8 != 0 || !std::isfinite(gain) || gain < 0.0f)
        throw std::runtime_error("Audio o ganancia de exportacion invalido.");
    for (const float sample : audio.samples) {
        if (!std::isfinite(sample))
            throw std::runtime_error("El audio generado contiene valores invalidos.");
    }

    const std::string temporary = wavTemporaryPath(path, steadyClockNanoseconds());
    FILE* file = openUtf8File(temporary, "wb");
    if (file == nullptr)
        throw std::runtime_error("No se pudo escribir el WAV en esa carpeta.");
    lockExportFile(file);

    const auto dataBytes = static_cast<uint32_t>(count * 3);
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
                          2,   0,   0,   0,   0, 0, 0, 0, 0,   0,   6,   0,   24,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    putLittleEndian(header + 4, 36 + dataBytes, 4);
    putLittleEndian(header + 24, audio.sampleRate, 4);
    putLittleEndian(header + 28, audio.sampleRate * 6, 4);
    putLittleEndian(header + 40, dataBytes, 4);
    bool good = std::fwrite(header, 1, sizeof(header), file) == sizeof(header);

    uint8_t chunk[kChunkBytes];
    size_t filled = 0;
    const double scale = static_cast<double>(gain);
    for (size_t i = 0; i < count; ++i) {
        double v = static_cast<double>(audio.samples[i]) * scale;
        // Keeps full scale off the 24-bit extremes.
        v = v < -0.999999 ? -0.999999 : (v > 0.999999 ? 0.999999 : v);
        const auto code = static_cast<int32_t>(std::round(v * 8388607.0));
        putLittleEndian(chunk + filled, static_cast<uint32_t>(code), 3);
        filled += 3;
        if (filled == kChunkBytes) {
            if (good)
                good = std::fwrite(chunk, 1, kChunkBytes, file) == kChunkBytes;
            filled = 0;
        }
    }
    if (filled > 0 && good)
        good = std::fwrite(chunk, 1, filled, file) == filled;

    good = closeExportFile(file) && good;

    if (good && replaceExportFile(temporary, path)) {
        removeStaleTemporaries(path);
        return;
    }
    removeExportFile(temporary);
    throw std::runtime_error("No se completo la exportacion; el archivo anterior se ha conservado.");
}

} // namespace kestrilon
