// The engine's test fixture: an engine over the simulator, the in-memory
// registry and a fake clock, with mail, shutdown and events recorded; every
// event is checked to be written outside the engine's lock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/password_placeholder.h"
#include "common/platform/clock_fake.h"
#include "common/platform/registry_memory.h"
#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/enclosure/kovan_status.h"
#include "service/enclosure/simulator.h"
#include "service/engine/summary.h"
#include "service/host/monitor_pipe_engine.h"
#include "service/mail/mail_fake.h"
#include "service/pipe/request_handler.h"
#include "service/settings/settings_store.h"

namespace kovan {
namespace {

using testing::CFakeClock;

// Command 1 as the pipe server runs it: the request handler's path.
void RunSettingsRequest(CStatusMonitor& engine, const PIPEREQUEST& request, PIPERESPONSE* response) {
  CMonitorPipeEngine pipe(engine);
  ASSERT_EQ(ProcessRequest(pipe, request, static_cast<uint32_t>(kRequestSize), response, nullptr, 0),
            RequestOutcome::kResponse);
}

class RecordingMail : public IEngineMail {
 public:
  void ApplySetting(const SETTINGINFO& s) override {
    std::lock_guard<std::mutex> guard(mutex);
    applied.push_back(s);
  }
  void SendNotification(const std::string& text) override {
    std::lock_guard<std::mutex> guard(mutex);
    notifications.push_back(text);
  }
  void SendNotice(const std::string& body) override {
    std::lock_guard<std::mutex> guard(mutex);
    notices.push_back(body);
  }
  std::mutex mutex;
  std::vector<SETTINGINFO> applied;
  std::vector<std::string> notifications;
  std::vector<std::string> notices;
};

class CountingShutdown : public IShutdown {
 public:
  void ShutdownMachine() override { ++count; }
  std::atomic<int> count{0};
};

SimDrive Enclosure(uint8_t status = kStatusNormal) {
  SimDrive d;
  d.kind = SimDriveKind::kEnclosure;
  d.model = kSimDefaultModel;
  d.revision = kSimDefaultRevision;
  d.enclosure.status = status;
  d.enclosure.disks[0].flags = kHddConnected | kHddMain;
  d.enclosure.disks[1].flags = kHddConnected;
  return d;
}

std::vector<uint8_t> Bytes(const SUMMARYENTRY& e) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
  return std::vector<uint8_t>(p, p + sizeof e);
}

std::vector<uint8_t> Zero() { return std::vector<uint8_t>(sizeof(SUMMARYENTRY), 0); }

// An engine over the simulator, the in-memory registry and a fake clock.
// Without threads the test runs the passes itself; the clock then moves by
// itself whenever a pass sleeps (the 1000 ms retry, simulated delays).
// Records every event, and counts those written while the writing thread
// holds the engine's lock (nothing slow may run under it).
class CLockCheckingSink : public IEventSink {
 public:
  explicit CLockCheckingSink(IEventSink& inner) : m_inner(inner) {}
  void WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) override {
    if (CStatusMonitor* engine = m_engine.load(); engine != nullptr && engine->LockHeldByCallingThread()) {
      ++m_underLock;
    }
    m_inner.WriteEvent(type, eventId, strings);
  }
  std::atomic<CStatusMonitor*> m_engine{nullptr};
  std::atomic<int> m_underLock{0};

 private:
  IEventSink& m_inner;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetReporting({&messages_, &lockCheck_, nullptr});
    registry_.PutDword(kRegistryKey, "Interval", 5000);
#if !KOVAN_MONITOR_EDITION
    registry_.PutDword(kRegistryKey, "TempShtDwn", 0);
#endif
  }
  void TearDown() override {
    StopEngine();
    EXPECT_EQ(lockCheck_.m_underLock.load(), 0) << "events written under the engine's lock";
    SetReporting(previous_);
  }

  void Start(bool threads = false, const MailPlatform* ownMail = nullptr) {
    if (!threads) clock_.SetAutoAdvance(true);
    MonitorEnvironment env;
    env.drives = &sim_;
    env.settings = &settings_;
    env.clock = &clock_;
    env.shutdown = &shutdown_;
    env.mail = ownMail ? nullptr : &mail_;
    if (ownMail) env.mailPlatform = *ownMail;
    env.startThreads = threads;
    env.reportStartPending = [this](uint32_t hint) { startPending_.push_back(hint); };
    lockCheck_.m_engine = nullptr;
    engine_ = std::make_unique<CStatusMonitor>(env);
    lockCheck_.m_engine = engine_.get();
    ASSERT_TRUE(engine_->Initialize());
  }

  // Ends the engine (its own events still checked), then forgets it.
  void StopEngine() {
    if (engine_) engine_->Terminate();
    lockCheck_.m_engine = nullptr;
    engine_.reset();
  }

  void Set(unsigned drive, const SimDrive& d) {
    sim_.Update([&](SimScenario& s) { s.drives[drive] = d; });
  }
  void Change(unsigned drive, const std::function<void(SimEnclosure&)>& f) {
    sim_.Update([&](SimScenario& s) { f(s.drives[drive].enclosure); });
  }

  PIPERESPONSE R() { return engine_->Snapshot(); }
  // Packed fields are read by value.
  uint32_t Id() { return R().ID; }
  uint32_t ErrorId() { return R().Summary.ErrorID; }
  std::vector<uint8_t> Entry(int i) {
    const PIPERESPONSE r = R();
    return Bytes(r.Summary.Entry[i]);
  }
  std::vector<RecordedEvent> Notifications() {
    std::vector<RecordedEvent> out;
    for (const RecordedEvent& e : events_.Events()) {
      if (e.eventId == MSG_NOTIFICATION) out.push_back(e);
    }
    return out;
  }

  CFakeClock clock_{{2026, 1, 5, 1, 12, 0, 0}};
  CEnclosureSimulator sim_{[this](uint32_t ms) { clock_.Sleep(ms); }};
  CMemoryRegistry registry_;
  CSettingsStore settings_{registry_};
  RecordingMail mail_;
  CountingShutdown shutdown_;
  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  CLockCheckingSink lockCheck_{events_};
  Reporting previous_;
  std::vector<uint32_t> startPending_;
  std::unique_ptr<CStatusMonitor> engine_;
};

class EngineThreadTest : public EngineTest {
 protected:
  // The tick count at which the monitor thread's next pass is due, once the
  // thread has settled in its wait.
  void ExpectWaitUntil(uint32_t tick) { ASSERT_TRUE(clock_.WaitUntilBlocked(tick)) << tick; }
  uint64_t Passes() { return engine_->PassCount(); }
  void WaitForPasses(uint64_t n) {
    for (int i = 0; i < 60000 && Passes() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Passes(), n);
  }
};

}  // namespace
}  // namespace kovan
