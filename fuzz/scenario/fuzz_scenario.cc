// Scenario text of any bytes through the scenario parser; a text it takes
// then drives the simulator through discovery, a poll of every enclosure and
// the buzzer-off pass (any value the parser lets through reaches the
// firmware's answers). What must hold: a refused text names a line of the
// text and a reason and leaves the scenario as it was; an accepted one makes
// answers of at most one sector with the footer where their length says.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "service/enclosure/enclosure_ops.h"
#include "service/enclosure/kovan_status.h"
#include "service/enclosure/scenario.h"
#include "service/enclosure/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kovan;
  using namespace kovan::fuzz;
  CServiceReporting reporting;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  SimScenario scenario;
  scenario.drives[9].model = "untouched";
  ScenarioError error;
  if (!ParseScenario(text, &scenario, &error)) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    FUZZ_CHECK(error.line >= 1 && static_cast<size_t>(error.line) <= lines);
    FUZZ_CHECK(!error.message.empty());
    FUZZ_CHECK(scenario.drives[9].model == "untouched" && scenario.drives[9].kind == SimDriveKind::kMissing);
    return 0;
  }

  for (const SimDrive& d : scenario.drives) {
    if (d.kind != SimDriveKind::kEnclosure) continue;
    for (uint8_t code = kReadStatus; code <= kReadArray; ++code) {
      const std::vector<uint8_t> answer = SimVendorAnswer(d.enclosure, d.revision, code);
      FUZZ_CHECK(answer.size() <= 512);
    }
  }

  uint64_t slept = 0;
  CEnclosureSimulator sim([&slept](uint32_t ms) { slept += ms; });
  sim.SetScenario(scenario);
  EnclosureTable table;
  PIPERESPONSE response{};
  EnclosureEnv env;
  env.sleep = [&slept](uint32_t ms) { slept += ms; };
  if (DetectEnclosures(sim, table, response, env)) {
    std::unique_ptr<KOVANINFO[]> records;
    FUZZ_CHECK(CreateRecords(table, records, response, env));
    for (unsigned i = 0; i < table.count; ++i) {
      if (table.slot[i] && table.slot[i]->m_bSupported) PollEnclosure(*table.slot[i], env);
    }
    BuzzerOff(table, env);
  }
  FUZZ_CHECK(sim.OpenHandles() == 0);
  return 0;
}
