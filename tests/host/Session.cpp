// Headless session: loads the built CLAP module in the test host and reports what it finds.
#include "ClapHost.h"

#include <cstdio>
#include <exception>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path/to/Quenmar-Kestrilon.clap\n", argv[0]);
        return 2;
    }
    try {
        testhost::ClapModule module(argv[1]);
        const clap_plugin_descriptor_t* d = module.descriptor(0);
        std::printf("Loaded %s\n", argv[1]);
        std::printf("  plug-in: %s (%s) by %s, version %s\n", d->name, d->id, d->vendor, d->version);
        std::printf("  features:");
        for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
            std::printf(" %s", *f);
        std::printf("\n");

        testhost::ClapInstance instance(module);
        std::printf("  parameters: %u\n", instance.paramCount());
        for (uint32_t i = 0; i < instance.paramCount(); ++i) {
            const clap_param_info_t info = instance.paramInfo(i);
            std::printf("    %2u %-20s %8.2f .. %8.2f default %8.2f%s\n", i, info.name, info.min_value,
                        info.max_value, info.default_value,
                        (info.flags & CLAP_PARAM_IS_READONLY) ? " (output)" : "");
        }
        if (!instance.activate(48000.0, 512)) {
            std::fprintf(stderr, "activation failed\n");
            return 1;
        }
        std::vector<float> inL(512, 0.0f), inR(512, 0.0f), outL(512), outR(512);
        for (int block = 0; block < 100; ++block)
            instance.processStereo(inL.data(), inR.data(), outL.data(), outR.data(), 512);
        std::printf("  processed 100 blocks of 512 frames at 48000 Hz\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
