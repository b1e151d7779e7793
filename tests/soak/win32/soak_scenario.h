// The scenario of the soak run and what each change of it must bring.
// Three enclosures, on drives 1, 3 and 5; drive 1 (the service's slot 0)
// drives the notifications, so each change gives it another state, and
// the others change as they like.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace soak {

inline constexpr uint8_t kDrives[] = {1, 3, 5};  // in the service's order

// A state of drive 1.
struct Kind {
  const char* name;
  const char* lines;                // of drive 1
  uint8_t entry[3];                 // summary entry 0: byState, byHddCase, byAlarm
  std::vector<std::string> events;  // parts of the events of its notification
  std::vector<std::string> mail;    // parts of its mail
};

// Every state; the first is the healthy one the run starts with. System
// pause and system stop are left out: an enclosure in them is not read
// again, so nothing after them would be seen.
const std::vector<Kind>& Kinds();

// The scenario with drive 1 in that state: the others in a state of their
// own choosing, and now and then a fault that the service rides out (a
// status read failing once, slow commands); *faults counts those.
std::string Scenario(const Kind& first, std::mt19937& random, long* faults);
// The scenario the run starts with: every enclosure healthy, no fault.
std::string FirstScenario();

}  // namespace soak
