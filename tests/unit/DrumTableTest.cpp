// The drums: each `drum` value's note, name and sound, and the sound of every other MIDI note.
#include "Choices.h"
#include "DrumTable.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrilon {
namespace {

struct DrumRow {
    int32_t note;
    const char* label;
    DrumSound sound;
    bool chokes;
};

const DrumRow kExpected[] = {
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

TEST(DrumTable, EachDrumValueHasItsNoteNameAndSound)
{
    ASSERT_EQ(kDrumChoiceCount, static_cast<int32_t>(std::size(kExpected)));
    EXPECT_EQ(kParameterSpecs[kParamDrum].max, static_cast<float>(kDrumChoiceCount - 1));
    for (int32_t i = 0; i < kDrumChoiceCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kDrumTable[i].note, kExpected[i].note);
        EXPECT_EQ(std::string(kDrumTable[i].label), kExpected[i].label);
        EXPECT_EQ(kDrumTable[i].sound, kExpected[i].sound);
        EXPECT_EQ(kDrumTable[i].chokesHats, kExpected[i].chokes);
        if (i > 0) {
            EXPECT_EQ(drumSoundOf(kExpected[i].note), kExpected[i].sound);
            EXPECT_EQ(chokesHats(kExpected[i].note), kExpected[i].chokes);
        }
    }
}

// Notes from a loaded loop may be any MIDI note: those no drum names sound as a closed hi-hat and choke
// nothing.
TEST(DrumTable, OtherNotesSoundAsAClosedHatWithoutChoking)
{
    for (int32_t note : {-5, 0, 1, 35, 40, 41, 43, 44, 47, 50, 57, 69, 71, 127, 128, 1000}) {
        SCOPED_TRACE(note);
        EXPECT_EQ(drumSoundOf(note), DrumSound::kClosedHat);
        EXPECT_FALSE(chokesHats(note));
    }
}

} // namespace
} // namespace kestrilon
