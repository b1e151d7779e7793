// The state of the monitor engine behind CStatusMonitor, private to the
// engine. The engine is told in four files:
//   status_monitor.cc           construction, start, stop and what tests observe
//   status_monitor_pass.cc      the monitoring pass
//   status_monitor_threads.cc   the monitor thread and the schedule thread
//   status_monitor_requests.cc  the request operations of the pipe's commands
#pragma once

#include <chrono>
#include <cstring>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "common/win_errors.h"
#include "service/enclosure/enclosure_ops.h"
#include "service/enclosure/kovan_status.h"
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

using Lock = std::lock_guard<std::recursive_mutex>;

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
  std::recursive_mutex lock;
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
