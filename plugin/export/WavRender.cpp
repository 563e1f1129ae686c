#include "WavRender.h"

#include "SynthBank.h"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace kestrilon {

namespace {

constexpr size_t kBlock = 256; // frames rendered before the output stage runs over them

#if defined(__GNUC__)
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairMask __attribute__((vector_size(16)));
#endif

// tanh(y) for y >= 0, to well within single precision: the continued fraction to its eighth term (a cubic
// over a quartic in y^2) up to 2, above that 1 - 2 / (e^2y + 1) with e^2y from a series on 2y / 32 and five
// squarings; above 10 it is 1 to single precision.
template <class T, class Mask> T tanhOfMagnitude(T y)
{
    const T a = y < 10.0 ? y : y - y + 10.0;
    const T x = a * a;
    const T near = a * (((36.0 * x + 6930.0) * x + 270270.0) * x + 2027025.0) /
                   ((((x + 630.0) * x + 51975.0) * x + 945945.0) * x + 2027025.0);
    const T t = a * (2.0 / 32.0);
    T e =
        1.0 +
        t * (1.0 + t * (1.0 / 2 +
                        t * (1.0 / 6 +
                             t * (1.0 / 24 +
                                  t * (1.0 / 120 +
                                       t * (1.0 / 720 + t * (1.0 / 5040 + t * (1.0 / 40320 + t * (1.0 / 362880)))))))));
    e = e * e;
    e = e * e;
    e = e * e;
    e = e * e;
    e = e * e;
    const T far = 1.0 - 2.0 / (e + 1.0);
    return a <= 2.0 ? near : far;
}

// The output stage, tanh(s / 0.98) 0.98 in single precision, over a block of the bank's samples, written
// to both channels. Returns false when a sample is not a number.
bool shapeBlock(const float* in, size_t count, float* out)
{
    bool good = true;
    size_t j = 0;
#if defined(__GNUC__)
    for (; j + 2 <= count; j += 2) {
        const Pair y = {static_cast<double>(in[j] / 0.98f), static_cast<double>(in[j + 1] / 0.98f)};
        good = good && y[0] == y[0] && y[1] == y[1];
        const PairMask negative = y < 0.0;
        const Pair magnitude = negative ? -y : y;
        const Pair t = tanhOfMagnitude<Pair, PairMask>(magnitude);
        const Pair shaped = negative ? -t : t;
        for (int l = 0; l < 2; ++l) {
            const float v = static_cast<float>(shaped[l]) * 0.98f;
            out[2 * (j + l)] = v;
            out[2 * (j + l) + 1] = v;
        }
    }
#endif
    for (; j < count; ++j) {
        const double y = static_cast<double>(in[j] / 0.98f);
        good = good && y == y;
        const double t = tanhOfMagnitude<double, bool>(y < 0.0 ? -y : y);
        const float v = static_cast<float>(y < 0.0 ? -t : t) * 0.98f;
        out[2 * j] = v;
        out[2 * j + 1] = v;
    }
    return good;
}

} // namespace

RenderedAudio renderPatternAudio(const Pattern& pattern, double tempo, int32_t sound, int32_t kit, const float gains[4],
                                 double sampleRate)
{
    if (!std::isfinite(tempo) || tempo < 50.0 || tempo > 220.0)
        throw std::runtime_error("Tempo no valido.");

    // A fresh bank per call (fixed noise seed), so two renders of one pattern are identical.
    auto bank = std::make_unique<SynthBank>();
    bank->sampleRate = sampleRate;

    RenderedAudio result;
    result.sampleRate = static_cast<uint32_t>(sampleRate);
    const auto frames = static_cast<size_t>(std::round(pattern.length * 60.0 / tempo * sampleRate));
    result.samples.reserve(frames * 2); // filled block by block below, without a first pass of zeros

    const std::vector<PlaybackEvent>& events = pattern.events;
    size_t cursor = 0;
    const double beatsPerFrameDivisor = sampleRate * 60.0;
    float block[kBlock];
    float shaped[2 * kBlock];
    const auto timeOf = [&](size_t j) { return static_cast<double>(j) * tempo / beatsPerFrameDivisor; };
    for (size_t start = 0; start < frames; start += kBlock) {
        const size_t count = frames - start < kBlock ? frames - start : kBlock;
        size_t k = 0;
        while (k < count) {
            while (cursor < events.size() && events[cursor].time <= timeOf(start + k)) {
                const PlaybackEvent& event = events[cursor];
                if (event.on)
                    bank->noteOn(event.part, event.note, event.velocity, sound, kit);
                else if (event.part != kPartDrums) // drum hits play to their own end
                    bank->releaseNote(event.part, event.note);
                ++cursor;
            }
            // the frames up to the next one where an event fires; nothing here reads the voices
            size_t quiet = 1;
            while (k + quiet < count && !(cursor < events.size() && events[cursor].time <= timeOf(start + k + quiet)))
                ++quiet;
            k += static_cast<size_t>(bank->renderDeferred(gains, block + k, static_cast<int>(quiet)));
        }
        // Infinities saturate to 0.98; only a sample that is not a number fails.
        if (!shapeBlock(block, count, shaped))
            throw std::runtime_error("Audio no valido.");
        result.samples.insert(result.samples.end(), shaped, shaped + 2 * count);
    }
    // Events at the loop's end are never reached: notes lasting to the end are still sounding here.
    return result;
}

} // namespace kestrilon
