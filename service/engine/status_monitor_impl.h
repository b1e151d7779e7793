// The state of the monitor engine behind CStatusMonitor, private to the
// engine. The engine is told in four files:
//   status_monitor.cc           construction, start, stop and what tests observe
//   status_monitor_pass.cc      the monitoring pass
//   status_monitor_threads.cc   the monitor thread and the schedule thread
//   status_monitor_requests.cc  the request operations of the pipe's commands
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "common/win_errors.h"
#include "service/enclosure/enclosure_ops.h"
#include "service/enclosure/kovan_status.h"
#include "service/engine/enclosure_worker.h"
#include "service/engine/engine_mail_sender.h"
#include "service/engine/mail_first_shutdown.h"
#include "service/engine/notification.h"
#include "service/engine/status_monitor.h"
#include "service/engine/summary.h"

namespace kovan {
namespace monitor_internal {

inline constexpr uint32_t kTerminateWaitMs = 3000;

// The request events in wait order.
enum : uint32_t {
  kStop = 0,
  kRefresh = 1,
  kBuzzerOff = 2,
#if !KOVAN_MONITOR_EDITION
  kSchedActvRpr = 3,
#endif
};
inline constexpr size_t kEventCount = kMonitorEdition ? 3 : 4;
inline constexpr const char* kCreateEventText[4] = {"CreateEvent[STOP]", "CreateEvent[REFRESH]",
                                                    "CreateEvent[BUZZER_OFF]", "CreateEvent[EVENT_SCHED_ACTVRPR]"};

// Mail for engines that were given none (and the monitor edition).
class CNoMail : public IEngineMail {
 public:
  void ApplySetting(const SETTINGINFO&) override {}
  void SendNotification(const std::string&) override {}
  void SendNotice(const std::string&) override {}
};

// The engine's lock: a critical section that knows its owner, so that the
// engine can check that nothing slow (drive I/O, the event log) runs under
// it. The schedule watcher locks it as a plain recursive mutex.
class CEngineMutex : public std::recursive_mutex {
 public:
  void lock() {
    std::recursive_mutex::lock();
    if (m_depth++ == 0) m_owner.store(std::this_thread::get_id());
  }
  bool try_lock() {
    if (!std::recursive_mutex::try_lock()) return false;
    if (m_depth++ == 0) m_owner.store(std::this_thread::get_id());
    return true;
  }
  void unlock() {
    if (--m_depth == 0) m_owner.store(std::thread::id());
    std::recursive_mutex::unlock();
  }
  bool HeldByCallingThread() const { return m_owner.load() == std::this_thread::get_id(); }

 private:
  int m_depth = 0;  // changed only by the owner
  std::atomic<std::thread::id> m_owner{};
};

using Lock = std::lock_guard<CEngineMutex>;

// Waits between the probes of a given-up enclosure: at the next pass, then
// 1, 2, 4, 8 and at most 15 minutes apart. An enclosure that answers again
// keeps its step, so one that keeps coming and going is probed (and
// announced) ever more rarely; a quarter of an hour of good health resets it.
inline constexpr uint32_t kProbeWaitMs[] = {0, 60000, 120000, 240000, 480000, 900000};
inline constexpr unsigned kProbeSteps = sizeof kProbeWaitMs / sizeof kProbeWaitMs[0];
inline constexpr uint32_t kHealthyResetMs = 900000;
// The look for new enclosures on the drives not in the table.
inline constexpr uint32_t kScanPeriodMs = 600000;
// A device arrival probes a given-up enclosure at once only when its last
// probe is this old: a device that keeps arriving does not drive the probes.
inline constexpr uint32_t kArrivalProbeMinMs = 10000;
// A poll that took longer than this is slow: the next pass does not wait
// for it, and applies its result in the pass after it is in.
inline constexpr uint32_t kSlowPollMs = 500;

// The engine's view of one slot (under the engine's lock).
struct SlotState {
  bool degradedAtStart = false;  // degrading since the first pass
  bool givenUp = false;          // the enclosure is probed again, its record kept
  unsigned probeStep = 0;        // index into kProbeWaitMs
  uint32_t nextProbe = 0;        // tick count at which the next probe is due
  uint32_t lastProbe = 0;        // tick count of the last probe posted
  bool probed = false;           // lastProbe is meaningful
  uint32_t healthySince = 0;     // tick count since which the enclosure answers
  bool slow = false;             // the last poll took longer than kSlowPollMs
};

}  // namespace monitor_internal

using namespace monitor_internal;

struct CStatusMonitor::Impl {
  explicit Impl(const MonitorEnvironment& e)
      : env(e),
        clock(e.clock ? e.clock : &SystemClock()),
        shutdown(e.shutdown ? e.shutdown : &noShutdown),
        mail(e.mail ? e.mail : &noMail) {
#if !KOVAN_MONITOR_EDITION
    if (e.mail == nullptr && e.mailPlatform.network != nullptr) {
      ownMail = std::make_unique<CEngineMailSender>(e.mailPlatform);
      mail = ownMail.get();
    }
    // The alert that explains a temperature shutdown goes out before it.
    if (e.shutdown != nullptr) {
      mailFirst = std::make_unique<CMailFirstShutdown>(*e.shutdown, *mail);
      shutdown = mailFirst.get();
    }
#endif
    std::memset(&response, 0, sizeof response);
    std::memset(&setting, 0, sizeof setting);
    std::memset(&schedule, 0, sizeof schedule);
    std::memset(lastActiveRepairState, kActiveRepairFinished, sizeof lastActiveRepairState);
    enclosureEnv.reportStartPending = env.reportStartPending;
    enclosureEnv.sleep = [c = clock](uint32_t ms) { c->Sleep(ms); };
    enclosureEnv.debugOutput = env.debugOutput;
    enclosureEnv.trace = env.trace;
  }

  void Trace(const char* line) const {
    if (!kMonitorEdition && env.trace) env.trace(line);
  }
  void FillNext(uint32_t base) {
    response.Next = ComputeNextWait(timing, base, true, clock->TickCount(), interval) + kNextMargin;
  }

  MonitorEnvironment env;
  IClock* clock;
  CNoShutdown noShutdown;
  CNoMail noMail;
  IShutdown* shutdown;
  IEngineMail* mail;
  std::unique_ptr<IEngineMail> ownMail;  // destroyed with the engine
#if !KOVAN_MONITOR_EDITION
  std::unique_ptr<CMailFirstShutdown> mailFirst;  // after ownMail: destroyed before it
#endif
  EnclosureEnv enclosureEnv;

  // Guards everything below (a critical section: the owner may re-enter).
  CEngineMutex lock;
  std::unique_ptr<CManualResetEvent> events[kEventCount];
  EnclosureTable table;
  std::unique_ptr<KOVANINFO[]> records;
  PIPERESPONSE response;
  SETTINGINFO setting;
  SMTPSECURITY security;  // the registry's, outside SETTINGINFO
  SCHEDULEINFO schedule;
  uint32_t tempShutdown = 0;
  uint32_t interval = kDefaultInterval;
  PassTiming timing;
  // Active Repair state of each slot's enclosure as the last pass saw it.
  uint8_t lastActiveRepairState[kMaxEnclosures];
  uint8_t lastActiveRepairByte = 0;
  bool scheduleFired = false;
  uint64_t passes = 0;
  uint64_t lastLockNs = 0;
  SlotState slots[kMaxEnclosures];
  uint32_t nextScan = 0;       // tick count of the next look for new enclosures
  bool scanRequested = false;  // a device arrived
  bool arrivalProbe = false;   // a device arrived: probe the given-up now

  // The workers: one per slot, one for the look for new enclosures. They
  // tell the pass through doneCv when a job is in.
  std::mutex doneMutex;
  std::condition_variable doneCv;
  uint64_t jobsDone = 0;  // under doneMutex
  void JobDone() {
    std::lock_guard<std::mutex> guard(doneMutex);
    ++jobsDone;
    doneCv.notify_all();
  }
  std::unique_ptr<CEnclosureWorker> workers[kMaxEnclosures];
  std::unique_ptr<CEnclosureWorker> scanner;
  CEnclosureWorker& Worker(unsigned i) {
    if (!workers[i]) workers[i] = std::make_unique<CEnclosureWorker>([this] { JobDone(); });
    return *workers[i];
  }
  CEnclosureWorker& Scanner() {
    if (!scanner) scanner = std::make_unique<CEnclosureWorker>([this] { JobDone(); });
    return *scanner;
  }

  // Threads. The monitor thread signals monitorDone as its very last step,
  // so teardown can wait for it with a time limit and then join.
  std::thread monitorThread;
  CManualResetEvent monitorDone;
  std::thread scheduleThread;
  CManualResetEvent scheduleStop;  // the schedule thread's own stop signal
  bool monitorStarted = false;
  bool terminated = false;
};

}  // namespace kovan
