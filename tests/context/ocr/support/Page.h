#pragma once

namespace velnote::testing {

// The size, in pixels, of the screen image the selection tests place their text on.
inline constexpr double kW = 1000;
inline constexpr double kH = 1000;

} // namespace velnote::testing
