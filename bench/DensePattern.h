// The densest loop a recording leaves: notes evenly spaced over the loop, the four parts in turn. Shared by the
// export benchmarks.
#pragma once

#include "Pattern.h"

#include <algorithm>

namespace benchpattern {

inline kestrilon::PatternDraft denseDraft(int count, double length)
{
    using namespace kestrilon;
    PatternDraft d;
    const int perPart = (count + 3) / 4;
    const double step = length / perPart;
    static const int32_t drums[] = {36, 42, 38, 42, 36, 46, 39, 42};
    for (int i = 0; i < count; ++i) {
        PatternNote n;
        const int part = i % 4;
        n.start = (i / 4) * step;
        n.duration = part == kPartDrums ? 0.1 : std::min(0.5, length - n.start);
        n.channel = partToChannel(part);
        n.note = part == kPartDrums ? drums[(i / 4) % 8] : 40 + part * 12 + (i * 7) % 12;
        n.velocity = 70 + i % 50;
        d.notes.push_back(n);
    }
    return d;
}

inline kestrilon::Pattern densePattern(int count, double length)
{
    return kestrilon::buildPattern(denseDraft(count, length), length);
}

} // namespace benchpattern
