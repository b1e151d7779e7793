#include "tray/settings/interval_setting.h"

namespace kovan::editions {

bool ParseIntervalSeconds(const std::string& text, uint32_t* seconds) {
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    // Past the upper bound the value only grows: stop counting there.
    if (value <= kMaxIntervalSeconds) value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < kMinIntervalSeconds || value > kMaxIntervalSeconds) return false;
  *seconds = value;
  return true;
}

}  // namespace kovan::editions
