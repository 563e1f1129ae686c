// The drums: one row each, with the `drum` parameter's value (the row's place), the MIDI note it plays,
// the name the editor shows, the sound the synthesiser gives it and whether it chokes the other hi-hat.
// Row 0 lets the analyser's band ratios choose. The synthesiser reads the sound of any note from here;
// a note no row names sounds as a closed hi-hat without choking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrilon {

enum class DrumSound : uint8_t {
    kNone, // the automatic choice plays one of the others
    kKick,
    kRim,
    kSnare,
    kClap,
    kClosedHat,
    kOpenHat,
    kTom,
    kCowbell,
    kShaker,
};

struct DrumEntry {
    int32_t note; // 0 for the automatic choice
    const char* label;
    DrumSound sound;
    bool chokesHats; // a hit silences the other hi-hat's voices
};

inline constexpr DrumEntry kDrumTable[] = {
    {0, "AUTO (experimental)", DrumSound::kNone, false},
    {36, "KICK", DrumSound::kKick, false},
    {38, "SNARE", DrumSound::kSnare, false},
    {42, "HI-HAT CERRADO", DrumSound::kClosedHat, true},
    {46, "OPEN HI-HAT", DrumSound::kOpenHat, true},
    {39, "CLAP", DrumSound::kClap, false},
    {37, "RIM", DrumSound::kRim, false},
    {45, "TOM", DrumSound::kTom, false},
    {70, "SHAKER", DrumSound::kShaker, false},
    {56, "COWBELL", DrumSound::kCowbell, false},
};

constexpr int32_t kDrumChoiceCount = static_cast<int32_t>(std::size(kDrumTable));

// The rows the automatic choice picks from.
constexpr int32_t kDrumAutomatic = 0;
constexpr int32_t kDrumKick = 1;
constexpr int32_t kDrumSnare = 2;
constexpr int32_t kDrumClosedHat = 3;
static_assert(kDrumTable[kDrumAutomatic].sound == DrumSound::kNone && kDrumTable[kDrumKick].sound == DrumSound::kKick &&
                  kDrumTable[kDrumSnare].sound == DrumSound::kSnare &&
                  kDrumTable[kDrumClosedHat].sound == DrumSound::kClosedHat,
              "the automatic choice's rows");

// Every MIDI note's drum row, or -1.
inline constexpr std::array<int8_t, 128> kDrumRowOfNote = [] {
    std::array<int8_t, 128> rows{};
    for (int8_t& r : rows)
        r = -1;
    for (size_t i = 1; i < std::size(kDrumTable); ++i)
        rows[static_cast<size_t>(kDrumTable[i].note)] = static_cast<int8_t>(i);
    return rows;
}();

constexpr const DrumEntry* drumOfNote(int32_t note)
{
    if (note < 0 || note > 127 || kDrumRowOfNote[static_cast<size_t>(note)] < 0)
        return nullptr;
    return &kDrumTable[kDrumRowOfNote[static_cast<size_t>(note)]];
}

constexpr DrumSound drumSoundOf(int32_t note)
{
    const DrumEntry* d = drumOfNote(note);
    return d != nullptr ? d->sound : DrumSound::kClosedHat;
}

constexpr bool chokesHats(int32_t note)
{
    const DrumEntry* d = drumOfNote(note);
    return d != nullptr && d->chokesHats;
}

} // namespace kestrilon
