// What every build of the CLAP module must show a host, whichever platform built it.
#pragma once

#include "ClapHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testhost {

inline void expectIdentity(const ClapModule& module)
{
    ASSERT_EQ(module.pluginCount(), 1u);
    const clap_plugin_descriptor_t* d = module.descriptor(0);
    EXPECT_STREQ(d->id, "audio.quenmar.kestrilon");
    EXPECT_STREQ(d->name, "Quenmar Kestrilon");
    EXPECT_STREQ(d->vendor, "Quenmar");
    EXPECT_STREQ(d->description, "Quenmar Kestrilon: audio-input voice-controlled synthesizer and beat looper. Beta.");
    EXPECT_STREQ(d->version, "0.1.2");
    EXPECT_STREQ(d->url, "https://quenmar.audio/kestrilon");
    std::vector<std::string> features;
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "synthesizer", "stereo"}));
    EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
}

// One main stereo port each way, no note ports, and the state and editor extensions.
inline void expectStereoPorts(const ClapInstance& instance)
{
    const clap_plugin_audio_ports_t* ports = instance.extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    for (bool input : {true, false}) {
        ASSERT_EQ(ports->count(instance.plugin(), input), 1u) << input;
        clap_audio_port_info_t info{};
        ASSERT_TRUE(ports->get(instance.plugin(), 0, input, &info));
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_STREQ(info.name, input ? "Audio Input" : "Audio Output");
        ASSERT_NE(info.port_type, nullptr);
        EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
    }
    EXPECT_EQ(instance.extension<void>(CLAP_EXT_NOTE_PORTS), nullptr);
    EXPECT_NE(instance.extension<void>(CLAP_EXT_STATE), nullptr);
    EXPECT_NE(instance.extension<void>(CLAP_EXT_GUI), nullptr);
}

// The texts hosts show for parameter values carry the unit, and read back as the same value; other
// ways of typing a value are read too. Decimal points whatever the process locale.
inline void expectValueTexts(const ClapInstance& instance)
{
    const clap_plugin_params_t* params = instance.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    struct Row {
        clap_id id;
        double value;
        const char* text;
        double readBack;
    };
    const Row rows[] = {
        {6, -42.0, "-42.0 dB", -42.0}, // gate
        {14, 96.0, "96 BPM", 96.0},    // tempo, whole numbers
        {14, 96.4, "96 BPM", 96.0},
        {0, 2.0, "2", 2.0},             // part, no unit
        {15, 8.0, "8", 8.0},            // bars
        {7, 50.0, "50.0 %", 50.0},      // sensitivity
        {16, 33.333, "33.3 %", 33.3},   // quantize, one decimal
        {8, -0.04, "0.0 dB", 0.0},      // input: no "-0.0"
        {9, -8.25, "-8.3 dB", -8.3},    // output
        {10, 150.0, "100.0 %", 100.0},  // monitor, within the range
        {17, -60.0, "-60.0 dB", -60.0}, // melody level
        {21, 1.0, "1", 1.0},            // bypass
        {22, -90.0, "-90.0 dB", -90.0}, // input peak (an output)
        {23, 60.0, "60.0 MIDI", 60.0},  // detected note
        {26, 1.0, "1.0", 1.0},          // recording flag
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        char text[64] = "";
        ASSERT_TRUE(params->value_to_text(instance.plugin(), row.id, row.value, text, sizeof text));
        EXPECT_STREQ(text, row.text);
        double value = -1000.0;
        ASSERT_TRUE(params->text_to_value(instance.plugin(), row.id, text, &value));
        EXPECT_NEAR(value, row.readBack, 1e-9);
    }

    struct Typed {
        clap_id id;
        const char* text;
        double value;
    };
    const Typed typed[] = {
        {6, "-30", -30.0},      {6, "-30db", -30.0},   {6, " -30.5  DB ", -30.5}, {6, "-100 dB", -65.0},
        {14, "97.6 BPM", 98.0}, {14, "120bpm", 120.0}, {7, "12.5%", 12.5},        {0, "2.5", 3.0},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        double value = -1000.0;
        ASSERT_TRUE(params->text_to_value(instance.plugin(), t.id, t.text, &value));
        EXPECT_NEAR(value, t.value, 1e-9);
    }
}

} // namespace testhost
