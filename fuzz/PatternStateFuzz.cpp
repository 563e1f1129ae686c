// A saved "pattern" value of arbitrary bytes loaded into a processor that already holds a pattern:
// a failed load leaves the pattern, the bar count and the changed-parameter set as they were; a
// successful one gives a pattern whose own "pattern" text loads back and saves back the same.
#include "KestrilonCore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using kestrilon::KestrilonCore;

namespace {

const char* const kHeld = "16.000000\n"
                          "120 4 4 3\n"
                          "0 1 60 100 0 0 0\n"
                          "4 2 48 90 1 1 0\n"
                          "8.5 0.2 36 110 9 2 0\n";

[[noreturn]] void fail(const char* what, const std::string& input, const std::string& detail)
{
    std::fprintf(stderr, "\n*** %s\n--- loaded value:\n%s\n--- detail:\n%s\n", what, input.c_str(), detail.c_str());
    std::abort();
}

// The text after the five numbers of "info".
std::string status(const KestrilonCore& core)
{
    const std::string info = core.getState("info");
    size_t pos = 0;
    for (int i = 0; i < 5; ++i)
        pos = info.find(' ', pos) + 1;
    return info.substr(pos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);

    KestrilonCore core(false);
    core.setState("pattern", kHeld);
    const std::string before = core.getState("pattern");
    if (before.empty())
        fail("the held pattern did not load", kHeld, status(core));
    const std::string statusBefore = status(core);
    const float barsBefore = core.getParameterValue(kestrilon::kParamBars);
    const uint32_t changesBefore = core.pendingParameterChanges();

    core.setState("pattern", value);
    const std::string after = core.getState("pattern");

    if (status(core) != statusBefore) {
        // A failed load: its text is the status and nothing else moved.
        if (after != before)
            fail("a failed load changed the pattern", value, after);
        if (core.getParameterValue(kestrilon::kParamBars) != barsBefore)
            fail("a failed load changed the bar count", value, status(core));
        if (core.pendingParameterChanges() != changesBefore)
            fail("a failed load marked a parameter change", value, status(core));
        return 0;
    }
    if (value.empty()) {
        if (after != before)
            fail("an empty value changed the pattern", value, after);
        return 0;
    }

    // Loaded: what a host saves now must load into a new processor, which saves it back the same.
    KestrilonCore fresh(false);
    const std::string freshStatus = status(fresh);
    fresh.setState("pattern", after);
    if (status(fresh) != freshStatus)
        fail("a loaded pattern, saved, does not load back", value, after + "\n--- status: " + status(fresh));
    if (fresh.getState("pattern") != after)
        fail("a loaded pattern, saved and loaded again, saves back different", value,
             after + "\n--- saved again:\n" + fresh.getState("pattern"));
    return 0;
}
