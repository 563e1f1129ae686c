// Turns the microphone, one sample at a time, into pitch, level, band balance and onsets every 8 ms.
#pragma once

#include <cstdint>

namespace kestrilon {

// One analysis hop.
struct AnalysisResult {
    float frequency = 0.0f; // Hz; 0 when no pitch was found
    float clarity = 0.0f;   // square-difference value at the chosen lag; 0 without a pitch
    float level = 0.0f;     // RMS of the input over the hop
    float lowRatio = 0.0f;  // share of the hop's energy below 250 Hz
    float highRatio = 0.0f; // share of the hop's energy above 3000 Hz
    bool onset = false;     // a new hit began at this hop
};

// Audio thread only. Fixed storage; processSample never allocates.
struct VoiceAnalyser {
    static constexpr int32_t kWindowSize = 768; // 64 ms at the decimated rate
    static constexpr int32_t kMinLag = 12;      // 1000 Hz
    static constexpr int32_t kMaxLag = 218;     // about 55 Hz
    static constexpr int32_t kHopSize = 96;     // decimated samples per hop, 8 ms
    static constexpr double kDecimatedRate = 12000.0;

    void reset(double sampleRate);

    // Returns true when x completed a hop; only then is result written.
    bool processSample(float x, float gateDb, AnalysisResult& result);

    float ring[kWindowSize] = {};
    float work[kWindowSize] = {};
    float nsdf[kMaxLag + 1] = {};
    int32_t writeIndex = 0;
    int32_t fillCount = 0;
    int32_t hopCounter = 0;
    double sampleRate = 48000.0;
    double decimationPhase = 0.0;
    double low250 = 0.0;
    double low3000 = 0.0;
    double low4500 = 0.0;
    double coef250 = 0.0;
    double coef3000 = 0.0;
    double coef4500 = 0.0;
    float sumSquares = 0.0f;
    float sumLow = 0.0f;
    float sumHigh = 0.0f;
    float onsetAverage = 0.0f;
    int32_t holdoff = 0;
    bool armed = true;

private:
    void runHop(float gateDb, AnalysisResult& result);
    void searchPitch(AnalysisResult& result);
    void computeNsdf();
};

} // namespace kestrilon
