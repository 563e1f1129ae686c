// The editor's palette, as 8-bit red, green and blue.
#pragma once

#include <cstdint>

namespace kestrilon {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline constexpr Rgb kColorText{234, 238, 245};
inline constexpr Rgb kColorMuted{146, 160, 178};
inline constexpr Rgb kColorGreen{114, 231, 188};
inline constexpr Rgb kColorPurple{177, 154, 250};
inline constexpr Rgb kLaneColors[4] = {kColorGreen, kColorPurple, {114, 174, 247}, {255, 174, 111}};
inline constexpr Rgb kMeterHotColor{255, 147, 116};

} // namespace kestrilon
