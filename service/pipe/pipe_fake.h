// Test doubles of the pipe server's collaborators: a scripted transport and
// an engine that records its calls.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/records.h"
#include "common/report.h"
#include "service/pipe/pipe_engine.h"
#include "service/pipe/pipe_transport.h"

namespace kovan::testing {

// Each I/O call takes the next scripted result; unscripted calls pend.
struct IoStep {
  // Pending is the default, so a call with no script behaves like overlapped I/O that has not
  // finished yet.
  uint32_t error = kErrorIoPending;
  uint32_t transferred = 0;
  std::vector<uint8_t> data;  // for reads that complete at once
};

// A test fills the script fields, runs the server and then looks at what was recorded. Each
// operation adds its name to calls, which makes the order of calls testable.
class FakeTransport : public IPipeTransport {
 public:
  uint32_t CreateStopEvent() override { return Log("CreateStopEvent", stopEventError); }
  uint32_t CreatePipeEvent() override { return Log("CreatePipeEvent", pipeEventError); }
  void ResetOverlapped() override { Log("ResetOverlapped"); }
  // failedCall is written only on failure, and open follows the result.
  uint32_t CreateInstance(const char** failedCall) override {
    Log("CreateInstance");
    if (instanceError != 0) *failedCall = instanceFailedCall;
    open = instanceError == 0;
    return instanceError;
  }
  bool IsOpen() const override { return open; }
  void ClosePipe() override {
    Log("ClosePipe");
    open = false;
  }
  uint32_t Connect() override { return Log("Connect", Next(connects).error); }
  // The buffer is filled for pending reads too, at the time of the call; on other errors it is
  // left alone. transferred comes from the script and not from the size of data, so a test has to
  // set both.
  uint32_t Read(void* buffer, uint32_t length, uint32_t* transferred) override {
    IoStep s = Next(reads);
    readLengths.push_back(length);
    if (s.error == 0 || s.error == kErrorIoPending) {
      std::memset(buffer, 0, length);
      if (!s.data.empty()) std::memcpy(buffer, s.data.data(), std::min<size_t>(s.data.size(), length));
      // Kept so that a test can reach the buffer of a read that is still pending.
      pendingReadBuffer = buffer;
      pendingRead = s.data;
    }
    *transferred = s.transferred;
    return Log("Read", s.error);
  }
  // Records the full buffer even when the scripted result is an error. A pending write reports 0
  // bytes; its count is then up to Collect.
  uint32_t Write(const void* buffer, uint32_t length, uint32_t* transferred) override {
    IoStep s = Next(writes);
    written.emplace_back(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    *transferred = s.error == kErrorIoPending ? 0 : s.transferred;
    return Log("Write", s.error);
  }
  // Collecting ends an operation, so pending turns into success here: without a script the result
  // is 0 with 0 bytes transferred.
  uint32_t Collect(uint32_t* transferred) override {
    IoStep s = Next(collects);
    if (s.error == kErrorIoPending) s.error = 0;
    *transferred = s.transferred;
    return Log("Collect", s.error);
  }
  void Cancel() override { Log("Cancel"); }
  uint32_t Disconnect() override { return Log("Disconnect", disconnectError); }
  uint32_t SignalPipe() override { return Log("SignalPipe", signalPipeError); }
  uint32_t SignalStop() override { return Log("SignalStop", signalStopError); }
  WaitResult Wait(uint32_t timeout, uint32_t* error) override {
    timeouts.push_back(timeout);
    Log("Wait");
    // An empty script answers kStop, so a loop that ends on the stop event cannot run forever in a
    // test.
    if (waits.empty()) return WaitResult::kStop;
    const WaitResult r = waits.front();
    waits.pop_front();
    // error is left untouched unless the scripted result is kFailed.
    if (r == WaitResult::kFailed) *error = waitError;
    return r;
  }
  void CloseEvents() override { Log("CloseEvents"); }

  // Script.
  std::deque<IoStep> connects, reads, writes, collects;
  std::deque<WaitResult> waits;
  uint32_t stopEventError = 0, pipeEventError = 0, instanceError = 0, signalPipeError = 0, signalStopError = 0;
  uint32_t disconnectError = 0, waitError = 6;
  const char* instanceFailedCall = "CreateNamedPipe()";

  // What happened.
  std::vector<std::string> calls;
  std::vector<uint32_t> timeouts;
  std::vector<uint32_t> readLengths;
  std::vector<std::vector<uint8_t>> written;
  bool open = false;
  void* pendingReadBuffer = nullptr;
  std::vector<uint8_t> pendingRead;

  // Counts exact matches of the name, for example Count("Read").
  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const std::string& c : calls) n += c == name;
    return n;
  }

 private:
  // Takes the front step off the queue; an empty queue yields the default step.
  static IoStep Next(std::deque<IoStep>& q) {
    if (q.empty()) return IoStep{};
    IoStep s = q.front();
    q.pop_front();
    return s;
  }
  // Passes the result through, so that an operation can record itself and return in one statement.
  uint32_t Log(const char* name, uint32_t result = 0) {
    calls.emplace_back(name);
    return result;
  }
};

// Stands in for the engine without threads, locks or devices. Operations other than RecordCount
// are recorded in calls, and the ones with a response fill it through Answer.
class FakeEngine : public IPipeEngine {
 public:
  bool Initialize() override { return Log("Initialize"), initializeResult; }
  void PostStop() override { Log("PostStop"); }
  void Terminate() override { Log("Terminate"); }
  uint32_t RecordCount() override { return recordCount; }
  void GetStatus(PIPERESPONSE* response, KOVANINFO* records) override {
    Log("GetStatus");
    Answer(response);
    // records must have room for recordCount entries. They are numbered from 1, so with the
    // default of 2 byDrive is 1 and 2.
    for (uint32_t i = 0; i < recordCount; ++i) {
      std::memset(&records[i], 0, sizeof records[i]);
      records[i].byDrive = static_cast<uint8_t>(i + 1);
    }
  }
  void PostRefresh(PIPERESPONSE* r) override { Log("PostRefresh"), Answer(r); }
  void PostBuzzerOff(PIPERESPONSE* r) override { Log("PostBuzzerOff"), Answer(r); }
  // Keeps the value as given, without clamping, and before Answer, so the response already carries
  // the new interval.
  void StoreInterval(uint32_t ms, PIPERESPONSE* r) override {
    Log("StoreInterval");
    interval = ms;
    Answer(r);
  }
#if !KOVAN_MONITOR_EDITION
  void SetSchedule(const SCHEDULEINFO& s) override { Log("SetSchedule"), schedule = s; }
  // Only records the call; schedule changes through SetSchedule alone, which lets a test see
  // whether both steps were made.
  void StoreSchedule(const SCHEDULEINFO& s, PIPERESPONSE* r) override { Log("StoreSchedule"), Answer(r); }
  void ApplySetting(const SETTINGINFO& s) override { Log("ApplySetting"), setting = s; }
  void StoreMailSetting(const SETTINGINFO& s, PIPERESPONSE* r) override {
    Log("StoreMailSetting");
    // Kept apart from setting, which ApplySetting fills, so a test can compare what was applied
    // with what was stored.
    stored = s;
    Answer(r);
  }
  void SetTempShutdown(uint32_t on) override { Log("SetTempShutdown"), tempShutdown = on; }
  void StoreTempShutdown(uint32_t on, PIPERESPONSE* r) override { Log("StoreTempShutdown"), Answer(r); }
  void StartActiveRepair(PIPERESPONSE* r) override { Log("StartActiveRepair"), Answer(r); }
  void StopActiveRepair(PIPERESPONSE* r) override { Log("StopActiveRepair"), Answer(r); }
  SCHEDULEINFO schedule{};
  SETTINGINFO setting{};
  SETTINGINFO stored{};
  uint32_t tempShutdown = 0;
  SETTINGINFO answered{};  // the settings in every response block
#endif

  bool initializeResult = true;
  uint32_t recordCount = 2;
  uint32_t id = 7;
  uint32_t interval = 5000;
  std::vector<std::string> calls;

 private:
  // Clears the whole response first, so fields not set here are zero and nothing is left from an
  // earlier answer.
  void Answer(PIPERESPONSE* r) {
    std::memset(r, 0, sizeof *r);
    r->ID = id;
    r->Interval = interval;
    r->Count = static_cast<uint8_t>(recordCount);
#if !KOVAN_MONITOR_EDITION
    r->Setting = answered;
#endif
  }
  void Log(const char* name) { calls.emplace_back(name); }
};

// Counts the reports of the running state; set result to false to play a refused report.
class FakeScm : public IServiceReporter {
 public:
  bool ReportRunning() override {
    ++running;
    return result;
  }
  int running = 0;
  bool result = true;
};

// Installs the edition's message table and an event recorder.
class ReportingScope {
 public:
  // The previous reporting comes back in the destructor while messages_ and events_ still exist,
  // so no pointer to them stays installed. Nested scopes must end in reverse order.
  ReportingScope() : previous_(SetReporting({&messages_, &events_, nullptr})) {}
  ~ReportingScope() { SetReporting(previous_); }
  std::vector<RecordedEvent> Events() const { return events_.Events(); }

 private:
  // The declaration order matters: previous_ is initialized by the call that installs the two
  // objects above it, so they have to be constructed first.
  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  Reporting previous_;
};

// A request as the client sends it.
inline std::vector<uint8_t> RequestBytes(uint8_t command, uint32_t argument, size_t length = kRequestSize) {
  // Byte 0 is the command and bytes 1 to 4 the argument, low byte first: 5000 (0x1388) gives 88 13
  // 00 00. A smaller length cuts the request short, so 3 keeps the command and the two low bytes,
  // and 0 gives an empty request.
  std::vector<uint8_t> b(length, 0);
  if (length > 0) b[0] = command;
  for (size_t i = 0; i < 4 && 1 + i < length; ++i) b[1 + i] = static_cast<uint8_t>(argument >> (8 * i));
  return b;
}

}  // namespace kovan::testing
