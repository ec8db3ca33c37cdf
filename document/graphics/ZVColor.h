// The colour type that pictures, the canvas and the document share.
#pragma once

#include <cstdint>

namespace qzr {

// Colours: 0x00BBGGRR, system colours 0xFF0000nn (nn = system colour index).
using TColor = int32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

} // namespace qzr
