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
    EXPECT_STREQ(d->description,
                 "Quenmar Kestrilon: audio-input voice-controlled synthesizer and beat looper. Beta.");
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
        // DPF 1.6 offsets the group id before it maps it to a port type, so hosts see no type
        // string; the two channels still form one main port.
    }
    EXPECT_EQ(instance.extension<void>(CLAP_EXT_NOTE_PORTS), nullptr);
    EXPECT_NE(instance.extension<void>(CLAP_EXT_STATE), nullptr);
    EXPECT_NE(instance.extension<void>(CLAP_EXT_GUI), nullptr);
}

} // namespace testhost
