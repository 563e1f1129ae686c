#include "WavFile.h"

#include "ExportPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrilon {

namespace {

constexpr size_t kMaxSampleBytes = 280000000;
constexpr size_t kSamplesPerThread = 1u << 18; // below this the conversion runs on the calling thread alone
constexpr unsigned kMaxThreads = 4;

void putLittleEndian(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Samples [begin, end) to little-endian 24-bit codes at out + 3 * index; false if one is not finite.
bool convertSamples(const float* samples, size_t begin, size_t end, double scale, uint8_t* out)
{
    bool finite = true;
    for (size_t i = begin; i < end; ++i) {
        if (!std::isfinite(samples[i])) {
            finite = false; // refused as a whole; no code for it
            continue;
        }
        double v = static_cast<double>(samples[i]) * scale;
        // Keeps full scale off the 24-bit extremes.
        v = v < -0.999999 ? -0.999999 : (v > 0.999999 ? 0.999999 : v);
        // rounded half away from zero, as std::round: the fraction left by truncation is exact
        const double x = v * 8388607.0;
        const auto truncated = static_cast<int32_t>(x);
        const double fraction = x - static_cast<double>(truncated);
        const auto code = static_cast<uint32_t>(truncated + (fraction >= 0.5) - (fraction <= -0.5));
        out[3 * i] = static_cast<uint8_t>(code);
        out[3 * i + 1] = static_cast<uint8_t>(code >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(code >> 16);
    }
    return finite;
}

} // namespace

void writeWavFile(const std::string& path, const RenderedAudio& audio, float gain)
{
    const size_t count = audio.samples.size();
    const size_t sampleBytes = count * sizeof(float);
    if (sampleBytes < 8 || sampleBytes > kMaxSampleBytes || sampleBytes % 8 != 0 || !std::isfinite(gain) ||
        gain < 0.0f)
        throw std::runtime_error("Audio o ganancia de exportacion invalido.");
    // Every sample to its 24-bit code, in ranges converted side by side: the same bytes whatever the
    // number of threads.
    const std::unique_ptr<uint8_t[]> codes(new uint8_t[count * 3]);
    unsigned threads = std::min<unsigned>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
    threads = static_cast<unsigned>(std::min<size_t>(threads, count / kSamplesPerThread + 1));
    std::vector<char> finite(threads, 1);
    const size_t per = (count + threads - 1) / threads;
    const auto convertPart = [&](unsigned part) {
        const size_t end = std::min(count, per * (part + 1));
        finite[part] = convertSamples(audio.samples.data(), per * part, end, static_cast<double>(gain), codes.get());
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads); // nothing below throws once a helper runs, but a thread that cannot start
    unsigned next = 1;
    try {
        for (; next < threads; ++next)
            helpers.emplace_back(convertPart, next);
    } catch (const std::system_error&) {
        // no thread to be had: the calling thread converts the rest
    }
    convertPart(0);
    for (unsigned part = next; part < threads; ++part)
        convertPart(part);
    for (std::thread& helper : helpers)
        helper.join();
    if (std::find(finite.begin(), finite.end(), 0) != finite.end())
        throw std::runtime_error("El audio generado contiene valores invalidos.");

    const std::string temporary = wavTemporaryPath(path, steadyClockNanoseconds());
    FILE* file = openUtf8File(temporary, "wb");
    if (file == nullptr)
        throw std::runtime_error("No se pudo escribir el WAV en esa carpeta.");

    const auto dataBytes = static_cast<uint32_t>(count * 3);
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                          16,  0,   0,   0,   1, 0, 2, 0, 0,   0,   0,   0,   0,   0,   0,   0,
                          6,   0,   24,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    putLittleEndian(header + 4, 36 + dataBytes, 4);
    putLittleEndian(header + 24, audio.sampleRate, 4);
    putLittleEndian(header + 28, audio.sampleRate * 6, 4);
    putLittleEndian(header + 40, dataBytes, 4);
    bool good = std::fwrite(header, 1, sizeof(header), file) == sizeof(header);

    if (good)
        good = std::fwrite(codes.get(), 1, count * 3, file) == count * 3;

    good = closeExportFile(file) && good;

    if (good && replaceExportFile(temporary, path))
        return;
    removeExportFile(temporary);
    throw std::runtime_error("No se completo la exportacion; el archivo anterior se ha conservado.");
}

} // namespace kestrilon
