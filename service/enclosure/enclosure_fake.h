// Shared pieces of the enclosure tests: reporting into a recorder, and a
// simulator set up from scenario text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/report.h"
#include "service/enclosure/scenario.h"
#include "service/enclosure/simulator.h"

namespace kovan::testing {

class EnclosureTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetReporting({&messages_, &events_, nullptr}); }
  void TearDown() override { SetReporting(previous_); }

  // Loads scenario text into the simulator; fails the test on a bad text.
  void Load(const std::string& text) {
    SimScenario scenario;
    ScenarioError error;
    ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << "line " << error.line << ": " << error.message;
    sim_.SetScenario(scenario);
  }

  // The first string of every error event, with the error number.
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const RecordedEvent& e : events_.Events()) {
      out.push_back(e.strings.empty() ? "" : e.strings[1] + ": " + e.strings[0]);
    }
    return out;
  }

  std::vector<uint32_t> sleeps_;
  CEnclosureSimulator sim_{[this](uint32_t ms) { sleeps_.push_back(ms); }};
  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  Reporting previous_;
};

}  // namespace kovan::testing
