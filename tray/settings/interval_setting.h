// The monitor edition's interval dialog (CSetting) without its controls: the
// interval in whole seconds as the operator types it.
#pragma once

#include <cstdint>
#include <string>

namespace kovan::editions {

// The bounds the dialog accepts, in seconds (the service's own bounds are
// 3000 to 1000000 ms).
inline constexpr uint32_t kMinIntervalSeconds = 3;
inline constexpr uint32_t kMaxIntervalSeconds = 1000;

// The edit control's text as a decimal number of seconds. False, leaving
// *seconds untouched, when the text holds anything but the digits 0-9 or
// its value lies outside kMinIntervalSeconds..kMaxIntervalSeconds (an empty
// text is 0). Any length is read: the control has no limit.
bool ParseIntervalSeconds(const std::string& text, uint32_t* seconds);

}  // namespace kovan::editions
