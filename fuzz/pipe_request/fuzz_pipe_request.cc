// Pipe requests of any size and any bytes, in any pieces, from clients that
// stall, go away or take the answer slowly, through the pipe server's
// exchange and the request handling into a real engine on the simulator.
//
// The input is a script of the transport's results: each call of the server
// on the pipe takes what it needs from the front (see CScriptedPipe). What
// must hold: every write is the response block or the N records, whole; the
// loop ends once the script does; and the settings in the registry keep
// their types and stay inside their fields whatever a request carried.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/platform/clock_fake.h"
#include "common/platform/registry_memory.h"
#include "common/records.h"
#include "fuzz/engine_rig.h"
#include "fuzz/fuzz_support.h"
#include "service/enclosure/simulator.h"
#include "service/engine/status_monitor.h"
#include "service/host/monitor_pipe_engine.h"
#include "service/pipe/pipe_server.h"
#include "service/settings/settings_store.h"

namespace kovan::fuzz {
namespace {

using testing::CFakeClock;

constexpr uint32_t kBrokenPipe = 109;  // ERROR_BROKEN_PIPE
constexpr uint32_t kNoData = 232;      // ERROR_NO_DATA
// A loop that goes on this long after its script ended does not end.
constexpr int kMaxWaits = 100000;

// The pipe instance as a client scripted by the input drives it.
//   Connect: a client is there (ERROR_PIPE_CONNECTED) while the script
//            lasts; then the connect pends and the next wait is STOP.
//   Read:    one byte selects: 0 the piece is there at once, 1 it comes
//            later, 2 the client has gone, 3 the client stalls; a piece is
//            a 16-bit length and that many bytes (cut to the read's length).
//   Write:   one byte selects: 0 taken whole at once, 1 taken whole later,
//            2 taken short, 3 the client has gone.
class CScriptedPipe : public IPipeTransport {
 public:
  CScriptedPipe(CFuzzInput& in, CFakeClock& clock) : in_(in), clock_(clock) {}

  uint32_t CreateStopEvent() override { return 0; }
  uint32_t CreatePipeEvent() override { return 0; }
  void ResetOverlapped() override {}
  uint32_t CreateInstance(const char**) override {
    open_ = true;
    return 0;
  }
  bool IsOpen() const override { return open_; }
  void ClosePipe() override { open_ = false; }
  uint32_t Connect() override {
    FUZZ_CHECK(pending_ == Pending::kNone);
    if (in_.Empty()) {
      pending_ = Pending::kConnectForever;
      return kErrorIoPending;
    }
    return kErrorPipeConnected;
  }
  uint32_t Read(void* buffer, uint32_t length, uint32_t* transferred) override {
    FUZZ_CHECK(pending_ == Pending::kNone);
    FUZZ_CHECK(length != 0 && length <= kRequestSize);
    *transferred = 0;
    if (in_.Empty()) return kBrokenPipe;
    const uint8_t how = in_.Byte() % 4;
    if (how == 2) return kBrokenPipe;
    if (how == 3) {
      pending_ = Pending::kStall;
      return kErrorIoPending;
    }
    uint32_t n = in_.U16();
    if (n > length) n = length;
    n = static_cast<uint32_t>(in_.Fill(buffer, n));
    if (how == 0) {
      *transferred = n;
      return 0;
    }
    pending_ = Pending::kIo;
    pendingTransferred_ = n;
    return kErrorIoPending;
  }
  uint32_t Write(const void* buffer, uint32_t length, uint32_t* transferred) override {
    FUZZ_CHECK(pending_ == Pending::kNone);
    FUZZ_CHECK(length == kResponseSize || length == recordBytes);
    if (length == kResponseSize) {
      PIPERESPONSE r;
      std::memcpy(&r, buffer, sizeof r);
      FUZZ_CHECK(r.Count <= kMaxEnclosures);
      FUZZ_CHECK(r.Count * kRecordSize == recordBytes);
#if !KOVAN_MONITOR_EDITION
      FUZZ_CHECK(SettingTerminated(r.Setting));
#endif
    }
    ++writes;
    *transferred = 0;
    switch (in_.Byte() % 4) {
      case 0:
        *transferred = length;
        return 0;
      case 1:
        pending_ = Pending::kIo;
        pendingTransferred_ = length;
        return kErrorIoPending;
      case 2:
        *transferred = length / 2;
        return 0;
      default:
        return kNoData;
    }
  }
  uint32_t Collect(uint32_t* transferred) override {
    FUZZ_CHECK(pending_ == Pending::kIo);
    pending_ = Pending::kNone;
    *transferred = pendingTransferred_;
    return 0;
  }
  void Cancel() override {
    FUZZ_CHECK(pending_ != Pending::kNone);
    pending_ = Pending::kNone;
  }
  uint32_t Disconnect() override { return 0; }
  uint32_t SignalPipe() override {
    signalled_ = true;
    return 0;
  }
  uint32_t SignalStop() override { return 0; }
  WaitResult Wait(uint32_t timeout, uint32_t*) override {
    FUZZ_CHECK(++waits_ < kMaxWaits);
    if (signalled_ || pending_ == Pending::kIo) {
      signalled_ = false;
      return WaitResult::kPipe;
    }
    if (pending_ == Pending::kStall) {
      FUZZ_CHECK(timeout != kWaitForever);  // a connected client always runs against the clock
      clock_.Advance(timeout);
      return WaitResult::kTimeout;
    }
    return WaitResult::kStop;
  }
  void CloseEvents() override {}

  uint32_t recordBytes = 0;
  int writes = 0;

 private:
  enum class Pending { kNone, kIo, kStall, kConnectForever };
  CFuzzInput& in_;
  CFakeClock& clock_;
  Pending pending_ = Pending::kNone;
  uint32_t pendingTransferred_ = 0;
  bool signalled_ = false;
  bool open_ = false;
  int waits_ = 0;
};

class CRunning : public IServiceReporter {
 public:
  bool ReportRunning() override { return true; }
};

// The settings values and the most bytes each may hold.
struct StoredValue {
  const char* name;
  uint32_t type;
  uint32_t maxLength;
  bool secret;
};
const std::vector<StoredValue>& StoredValues() {
  static const std::vector<StoredValue> values = [] {
    std::vector<StoredValue> v = {{"Interval", kRegDword, 4, false}, {"Device", kRegDword, 4, false}};
#if !KOVAN_MONITOR_EDITION
    for (const char* n : {"TempShtDwn", "ActRprSchedOnOff", "ActRprSun", "ActRprMon", "ActRprTue", "ActRprWed",
                          "ActRprThu", "ActRprFri", "ActRprSat", "ActRprHh", "ActRprMm", "Port", "SmtpPort", "Timeout",
                          "PopBeforeSmtp", "MailEnable"}) {
      v.push_back({n, kRegDword, 4, false});
    }
    v.push_back({"SmtpSrv", kRegSz, 256, false});
    v.push_back({"Pop3Srv", kRegSz, 256, false});
    v.push_back({"FromAddr", kRegSz, 256, false});
    v.push_back({"ToAddr", kRegSz, 2560, false});
    v.push_back({"ACCOUNT", kRegSz, 2 * 255 + 1, true});
    v.push_back({"PASS", kRegSz, 2 * 255 + 1, true});
#endif
    return v;
  }();
  return values;
}

void CheckStoredSettings(const CMemoryRegistry& registry) {
  std::set<std::string> known;
  for (const StoredValue& v : StoredValues()) {
    known.insert(v.name);
    const std::optional<RegistryValue> value = registry.GetValue(kRegistryKey, v.name);
    if (!value) continue;
    FUZZ_CHECK(value->type == v.type);
    FUZZ_CHECK(value->data.size() <= v.maxLength);
    if (v.type == kRegDword) {
      FUZZ_CHECK(value->data.size() == 4);
      continue;
    }
    // The text and one NUL after it, nothing of a neighbouring field.
    FUZZ_CHECK(!value->data.empty() && value->data.back() == 0);
    FUZZ_CHECK(std::memchr(value->data.data(), 0, value->data.size()) == &value->data.back());
    if (v.secret) {
      for (size_t i = 0; i + 1 < value->data.size(); ++i) FUZZ_CHECK(std::isxdigit(value->data[i]));
    }
  }
  const std::optional<uint32_t> interval = registry.GetDword(kRegistryKey, "Interval");
  FUZZ_CHECK(interval && *interval >= kMinInterval && *interval <= kMaxInterval);
  for (const std::string& name : registry.ValueNames(kRegistryKey)) FUZZ_CHECK(known.count(name) == 1);
}

}  // namespace
}  // namespace kovan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kovan;
  using namespace kovan::fuzz;
  CServiceReporting reporting;
  CFuzzInput in(data, size);

  CEngineRig rig;
  SimScenario scenario;
  scenario.drives[0] = FuzzEnclosure(kStatusNormal);
  scenario.drives[1].kind = SimDriveKind::kDisk;
  scenario.drives[3] = FuzzEnclosure(kStatusRebuilding);
  rig.sim.SetScenario(scenario);
  CMemoryRegistry registry;
  FUZZ_CHECK(CreateSettingsKey(registry) == 0);

  CSettingsStore store(registry);
  CStatusMonitor monitor(rig.Environment(rig.sim, store));
  CMonitorPipeEngine engine(monitor);
  CScriptedPipe pipe(in, rig.clock);
  CRunning scm;
  pipe.recordBytes = 2 * static_cast<uint32_t>(kRecordSize);
  CPipeServer server(pipe, engine, scm, kClientTimeout, rig.clock);
  server.Run();
  FUZZ_CHECK(monitor.RecordCount() == 2);
  CheckStoredSettings(registry);
  return 0;
}
