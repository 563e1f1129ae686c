// Times in 10 microsecond bins up to 50 ms, for a percentile besides the worst one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct Histogram {
    std::vector<uint64_t> bins = std::vector<uint64_t>(5001, 0);
    void add(double ms) { ++bins[std::min<size_t>(static_cast<size_t>(ms * 100.0), bins.size() - 1)]; }
    void add(const Histogram& other)
    {
        for (size_t i = 0; i < bins.size(); ++i)
            bins[i] += other.bins[i];
    }
    // The time within which this fraction of the entries lies, in milliseconds.
    double percentile(double fraction) const
    {
        uint64_t total = 0;
        for (uint64_t b : bins)
            total += b;
        uint64_t seen = 0;
        for (size_t i = 0; i < bins.size(); ++i) {
            seen += bins[i];
            if (total > 0 && static_cast<double>(seen) >= fraction * static_cast<double>(total))
                return static_cast<double>(i + 1) / 100.0;
        }
        return 0.0;
    }
};

} // namespace testsupport
