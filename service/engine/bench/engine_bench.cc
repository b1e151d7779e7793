// Prints what one monitoring pass costs with 0, 1 and 10 simulated
// enclosures, and how long the pass holds the engine's lock, for a pass that
// finds nothing changed and for one that finds a change (records, summary,
// notification lines). Not a test: it prints figures and judges nothing.
//
//   engine_bench [passes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/platform/registry_memory.h"
#include "common/report.h"
#include "service/enclosure/simulator.h"
#include "service/engine/status_monitor.h"
#include "service/settings/settings_store.h"

namespace kovan {
namespace {

struct Figures {
  double passUs;  // median wall time of one pass
  double lockUs;  // median time the lock was held
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Figures Measure(unsigned enclosures, bool change, int passes) {
  CEnclosureSimulator sim;
  SimScenario scenario;
  for (unsigned i = 0; i < enclosures; ++i) {
    SimDrive& d = scenario.drives[i];
    d.kind = SimDriveKind::kEnclosure;
    d.model = kSimDefaultModel;
    d.revision = kSimDefaultRevision;
    d.enclosure.disks[0].flags = 0x5;
    d.enclosure.disks[1].flags = 0x1;
    d.enclosure.disks[2].flags = 0x1;
    d.enclosure.disks[3].flags = 0x1;
  }
  sim.SetScenario(scenario);
  CMemoryRegistry registry;
  registry.PutDword(kRegistryKey, "Interval", 5000);
  MonitorEnvironment env;
  env.drives = &sim;
  CSettingsStore settings(registry);
  env.settings = &settings;
  env.startThreads = false;
  CStatusMonitor engine(env);
  engine.Initialize();
  std::vector<double> pass, lock;
  for (int i = 0; i < passes; ++i) {
    if (change) {
      // Every other pass a disk of the first enclosure fails or recovers.
      sim.Update([i](SimScenario& s) { s.drives[0].enclosure.disks[0].flags = (i % 2) ? 0xD : 0x5; });
    }
    const auto start = std::chrono::steady_clock::now();
    engine.MonitorStatus();
    const auto end = std::chrono::steady_clock::now();
    pass.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    lock.push_back(static_cast<double>(engine.LastLockNanoseconds()) / 1000.0);
  }
  engine.Terminate();
  return {Median(pass), Median(lock)};
}

}  // namespace
}  // namespace kovan

int main(int argc, char** argv) {
  using namespace kovan;
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  // Events and notification lines go to a recorder, as the tests do; the
  // real service writes them to the event log instead.
  CTableMessageSource messages(ServiceMessageTable());
  CEventRecorder events;
  SetReporting({&messages, &events, nullptr});
  std::printf("%s edition, median of %d passes\n", kMonitorEdition ? "monitor" : "manager", passes);
  std::printf("%-12s %-10s %14s %16s\n", "enclosures", "pass", "pass (us)", "lock held (us)");
  for (unsigned n : {0u, 1u, 10u}) {
    for (bool change : {false, true}) {
      if (n == 0 && change) continue;
      const Figures f = Measure(n, change, passes);
      std::printf("%-12u %-10s %14.2f %16.2f\n", n, change ? "changed" : "unchanged", f.passUs, f.lockUs);
    }
  }
  return 0;
}
