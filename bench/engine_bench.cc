// Prints what the monitor engine costs and how soon it tells, each figure
// beside its floor. Not a test: it prints figures and judges nothing.
//   1. one monitoring pass with 0, 1 and 10 simulated enclosures, and how
//      long it holds the engine's lock, unchanged and changed;
//   2. alert latency: a disk fails on enclosure 0 of 10, until the pipe's
//      summary, the event and the mail show it; all fast, then with one
//      enclosure whose status read takes 2 s;
//   3. the longest status poll while Active Repair starts on a slow
//      enclosure (its floor: the longest with all fast);
//   4. how far past the next pass the status's Next points.
//
//   engine_bench [passes] [trials]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/platform/registry_memory.h"
#include "common/report.h"
#include "service/enclosure/simulator.h"
#include "service/engine/status_monitor.h"
#include "service/settings/settings_store.h"

namespace kovan {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

SimScenario Scenario(unsigned enclosures) {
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
  return scenario;
}

void MakeSlow(SimScenario& s, unsigned drive, uint32_t ms) {
  s.drives[drive].faults.push_back({SimTarget::kRead, 0xE1, SimFaultKind::kDelay, ms});
}

// The events of the engine, with the time the last one came.
class CTimedEvents : public IEventSink {
 public:
  void WriteEvent(uint16_t, uint32_t, const std::vector<std::string>&) override { ++m_count; }
  std::atomic<int> m_count{0};
};

class CTimedMail : public IEngineMail {
 public:
  void ApplySetting(const SETTINGINFO&) override {}
  void SendNotification(const std::string&) override { ++m_count; }
  void SendNotice(const std::string&) override {}
  std::atomic<int> m_count{0};
};

// An engine over a simulator, the in-memory registry and the real clock.
struct Rig {
  explicit Rig(const SimScenario& scenario, bool threads, uint32_t interval) {
    sim.SetScenario(scenario);
    registry.PutDword(kRegistryKey, "Interval", interval);
    MonitorEnvironment env;
    env.drives = &sim;
    env.settings = &settings;
    env.mail = &mail;
    env.startThreads = threads;
    engine = std::make_unique<CStatusMonitor>(env);
    engine->Initialize();
  }
  ~Rig() {
    engine->PostStop();
    engine->Terminate();
  }
  CEnclosureSimulator sim;
  CMemoryRegistry registry;
  CSettingsStore settings{registry};
  CTimedMail mail;
  std::unique_ptr<CStatusMonitor> engine;
};

struct PassFigures {
  double passUs;
  double lockUs;
};

PassFigures MeasurePass(unsigned enclosures, bool change, int passes) {
  Rig rig(Scenario(enclosures), false, 5000);
  std::vector<double> pass, lock;
  for (int i = 0; i < passes; ++i) {
    if (change) {
      // Every other pass a disk of the first enclosure fails or recovers.
      rig.sim.Update([i](SimScenario& s) { s.drives[0].enclosure.disks[0].flags = (i % 2) ? 0xD : 0x5; });
    }
    const auto start = Clock::now();
    rig.engine->MonitorStatus();
    pass.push_back(Ms(Clock::now() - start) * 1000.0);
    lock.push_back(static_cast<double>(rig.engine->LastLockNanoseconds()) / 1000.0);
  }
  return {Median(pass), Median(lock)};
}

struct Latency {
  double pipeMs, eventMs, mailMs;
};

// A disk of enclosure 0 fails at a random moment of the interval; the time
// until the summary the pipe sends, the event and the mail show it. The disk
// is mended again between the trials.
Latency MeasureLatency(bool oneSlow, int trials, CTimedEvents& events) {
  SimScenario scenario = Scenario(10);
  if (oneSlow) MakeSlow(scenario, 9, 2000);
  Rig rig(scenario, true, 3000);
  std::mt19937 random(7);
  std::vector<double> pipe, event, mail;
  const auto errorId = [&rig] {
    PIPERESPONSE r{};
    rig.engine->GetStatus(&r, nullptr);
    return static_cast<uint32_t>(r.Summary.ErrorID);
  };
  for (int t = 0; t < trials; ++t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    const uint32_t before = errorId();
    const int events0 = events.m_count, mail0 = rig.mail.m_count;
    const auto start = Clock::now();
    rig.sim.Update([](SimScenario& s) { s.drives[0].enclosure.disks[1].flags = 0x9; });
    double p = -1, e = -1, m = -1;
    while ((p < 0 || (!kMonitorEdition && (e < 0 || m < 0))) && Ms(Clock::now() - start) < 20000) {
      const double now = Ms(Clock::now() - start);
      if (p < 0 && errorId() != before) p = now;
      if (e < 0 && events.m_count != events0) e = now;
      if (m < 0 && rig.mail.m_count != mail0) m = now;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    pipe.push_back(p);
    event.push_back(e);
    mail.push_back(m);
    // Mended, and seen so, before the next trial.
    const uint32_t failed = errorId();
    rig.sim.Update([](SimScenario& s) { s.drives[0].enclosure.disks[1].flags = 0x1; });
    const auto mended = Clock::now();
    while (errorId() == failed && Ms(Clock::now() - mended) < 20000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return {Median(pipe), Median(event), Median(mail)};
}

struct PollFigures {
  double longestPollMs;
  double commandMs;  // the longest Active Repair start and stop
};

#if !KOVAN_MONITOR_EDITION
// Status polls on one thread while Active Repair starts from another.
PollFigures MeasurePollsDuringActiveRepair(bool slow, int rounds) {
  SimScenario scenario = Scenario(2);
  if (slow) MakeSlow(scenario, 1, 2000);
  Rig rig(scenario, true, 3000);
  std::atomic<bool> stop{false};
  double longest = 0;
  std::thread poller([&] {
    while (!stop) {
      PIPERESPONSE r{};
      KOVANINFO records[kMaxEnclosures];
      const auto start = Clock::now();
      rig.engine->GetStatus(&r, records);
      longest = std::max(longest, Ms(Clock::now() - start));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  double command = 0;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    PIPERESPONSE r{};
    const auto start = Clock::now();
    rig.engine->StartActiveRepair(&r);
    rig.engine->StopActiveRepair(&r);
    command = std::max(command, Ms(Clock::now() - start));
  }
  stop = true;
  poller.join();
  return {longest, command};
}
#endif

// Next of a status poll right after a pass, against when the next pass ends.
double MeasureNextPastThePass(int trials) {
  Rig rig(Scenario(10), true, 3000);
  std::vector<double> past;
  for (int t = 0; t < trials; ++t) {
    const uint64_t passes = rig.engine->PassCount();
    while (rig.engine->PassCount() == passes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PIPERESPONSE r{};
    rig.engine->GetStatus(&r, nullptr);
    const auto asked = Clock::now();
    const uint64_t now = rig.engine->PassCount();
    while (rig.engine->PassCount() == now) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    past.push_back(static_cast<double>(r.Next) - Ms(Clock::now() - asked));
  }
  return Median(past);
}

}  // namespace
}  // namespace kovan

int main(int argc, char** argv) {
  using namespace kovan;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int trials = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
  // Events go to a counter, as the tests record them; the real service
  // writes them to the event log instead.
  CTableMessageSource messages(ServiceMessageTable());
  CTimedEvents events;
  SetReporting({&messages, &events, nullptr});
  std::printf("%s edition\n\n", kMonitorEdition ? "monitor" : "manager");

  std::printf("1. one pass (median of %d)\n", passes);
  std::printf("   %-11s %-10s %12s %16s\n", "enclosures", "pass", "pass (us)", "lock held (us)");
  for (unsigned n : {0u, 1u, 10u}) {
    for (bool change : {false, true}) {
      if (n == 0 && change) continue;
      const PassFigures f = MeasurePass(n, change, passes);
      std::printf("   %-11u %-10s %12.1f %16.1f\n", n, change ? "changed" : "unchanged", f.passUs, f.lockUs);
    }
  }

  std::printf("\n2. alert latency, 10 enclosures, interval 3000 ms (median of %d)\n", trials);
  const Latency fast = MeasureLatency(false, trials, events);
  const Latency slow = MeasureLatency(true, trials, events);
  std::printf("   %-26s %10s %10s %10s\n", "", "pipe (ms)", "event (ms)", "mail (ms)");
  std::printf("   %-26s %10.0f %10.0f %10.0f\n", "all fast (floor)", fast.pipeMs, fast.eventMs, fast.mailMs);
  std::printf("   %-26s %10.0f %10.0f %10.0f\n", "drive 9 reads in 2 s", slow.pipeMs, slow.eventMs, slow.mailMs);
  std::printf("   %-26s %10.2f\n", "ratio (pipe)", fast.pipeMs > 0 ? slow.pipeMs / fast.pipeMs : 0);

#if !KOVAN_MONITOR_EDITION
  std::printf("\n3. longest status poll while Active Repair starts and stops (8 rounds)\n");
  const PollFigures floor = MeasurePollsDuringActiveRepair(false, 8);
  const PollFigures held = MeasurePollsDuringActiveRepair(true, 8);
  std::printf("   %-26s %14s %14s\n", "", "longest poll", "longest cmd");
  std::printf("   %-26s %14.2f %14.0f\n", "all fast (floor)", floor.longestPollMs, floor.commandMs);
  std::printf("   %-26s %14.2f %14.0f\n", "drive 1 reads in 2 s", held.longestPollMs, held.commandMs);
#endif

  std::printf("\n4. Next after a fast pass, past the next pass's end (median of %d): %.0f ms\n", trials / 2 + 1,
              MeasureNextPastThePass(trials / 2 + 1));
  return 0;
}
