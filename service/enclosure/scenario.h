// Scenario files of the enclosure simulator: a small line-based text format
// (described with examples in docs/simulator.md) that sets up drives,
// enclosure states and faults. The watcher that the running service uses to
// follow a scenario file while it changes is in scenario_watcher.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/enclosure/simulator.h"

namespace kovan {

struct ScenarioError {
  int line = 0;         // 1-based line of the fault; 0 when the file could not be read
  std::string message;  // what is wrong, in a few words
};

// Parses scenario text. On failure returns false, fills *error and leaves
// *scenario untouched.
bool ParseScenario(std::string_view text, SimScenario* scenario, ScenarioError* error);

// Reads a whole file. False when it cannot be opened or read.
bool ReadScenarioFile(const std::string& path, std::string* text);

}  // namespace kovan
