// Enclosure firmware answering with any bytes and any byte counts: every
// open and pass-through call of the enclosure code goes to the simulator
// first, and the input then changes what came back (see CFuzzedDrives).
// Discovery, the status reads with their answer checks, the record decoding
// of the monitoring passes, the buzzer-off and Active Repair controls and
// the status snapshot all run on it. What must hold, besides the
// sanitizers: the records and the response stay within their sizes and
// fields.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/platform/clock_fake.h"
#include "common/platform/registry_memory.h"
#include "common/records.h"
#include "fuzz/engine_rig.h"
#include "fuzz/fuzz_support.h"
#include "service/enclosure/enclosure_ops.h"
#include "service/enclosure/simulator.h"
#include "service/engine/status_monitor.h"
#include "service/settings/settings_store.h"

namespace kovan::fuzz {
namespace {

// Win32 errors a driver gives, and one it never does.
constexpr uint32_t kErrors[] = {1, 2, 5, 21, 31, 87, 121, 1117, 1167, 0xFFFFFFFFu};

// The simulator, with every call changed by the input. Each call takes one
// byte (none left: the call goes through unchanged):
//   Open:    bit 0 set fails the open with an error from kErrors (next byte).
//   Control: bit 0 overwrites answer bytes (16-bit offset, a count byte and
//            that many bytes); bit 1 reports any byte count (32 bits, more
//            than the buffer too); bit 2 fails the call with an error from
//            kErrors, the bytes written as they are.
class CFuzzedDrives : public IDriveAccess {
 public:
  CFuzzedDrives(CEnclosureSimulator& sim, CFuzzInput& in) : sim_(sim), in_(in) {}

  uint32_t Open(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags,
                DriveHandle* handle) override {
    if (!in_.Empty() && (in_.Byte() & 1) != 0) return kErrors[in_.Byte() % std::size(kErrors)];
    return sim_.Open(path, access, share, creation, flags, handle);
  }
  uint32_t Control(DriveHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                   uint32_t* returned) override {
    uint32_t error = sim_.Control(handle, code, in, inSize, out, outSize, returned);
    if (in_.Empty()) return error;
    const uint8_t how = in_.Byte();
    if ((how & 1) != 0) {
      const uint32_t offset = in_.U16();
      const std::vector<uint8_t> bytes = in_.Bytes(in_.Byte());
      for (size_t i = 0; i < bytes.size() && offset + i < outSize; ++i) {
        static_cast<uint8_t*>(out)[offset + i] = bytes[i];
      }
    }
    if ((how & 2) != 0) *returned = in_.U32();
    if ((how & 4) != 0) error = kErrors[in_.Byte() % std::size(kErrors)];
    return error;
  }
  void Close(DriveHandle handle) override { sim_.Close(handle); }

 private:
  CEnclosureSimulator& sim_;
  CFuzzInput& in_;
};

void CheckResponse(const PIPERESPONSE& r, const std::vector<KOVANINFO>& records, uint32_t count) {
  FUZZ_CHECK(count <= kMaxEnclosures);
  FUZZ_CHECK(r.Count == count);
  for (uint32_t i = 0; i < count; ++i) {
    const KOVANINFO& k = records[i];
    FUZZ_CHECK(k.byDrive < 10);
    FUZZ_CHECK(Terminated(k.szModel) && Terminated(k.szRevision));
    FUZZ_CHECK(k.bSupported <= 1);
  }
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
  scenario.drives[1].model = kSimDefaultDiskModel;
  scenario.drives[1].revision = kSimDefaultDiskRevision;
  scenario.drives[2] = FuzzEnclosure(kStatusRebuilding, "2.10");
  scenario.drives[2].enclosure.arrayLength = 129;
  rig.sim.SetScenario(scenario);
  CFuzzedDrives drives(rig.sim, in);
  CMemoryRegistry registry;
  FUZZ_CHECK(CreateSettingsKey(registry) == 0);

  {
    // The engine: discovery, passes, the controls of the pipe commands.
    CSettingsStore store(registry);
    CStatusMonitor engine(rig.Environment(drives, store));
    if (engine.Initialize()) {
      PIPERESPONSE response{};
      for (int pass = 0; pass < 3; ++pass) {
        engine.MonitorStatus();
#if !KOVAN_MONITOR_EDITION
        if (pass == 1) engine.StartActiveRepair(&response);
        if (pass == 2) engine.StopActiveRepair(&response);
#endif
      }
      const uint32_t count = engine.RecordCount();
      std::vector<KOVANINFO> records(count == 0 ? 1 : count);
      engine.GetStatus(&response, records.data());
      CheckResponse(response, records, count);
    }
    engine.PostStop();
    engine.Terminate();
  }

  // The enclosure operations on their own: discovery, records, a poll and
  // the buzzer-off pass over what is left of the input.
  EnclosureTable table;
  PIPERESPONSE response{};
  EnclosureEnv env;
  env.sleep = [&rig](uint32_t ms) { rig.clock.Sleep(ms); };
  if (DetectEnclosures(drives, table, response, env)) {
    FUZZ_CHECK(table.count <= kMaxEnclosures);
    std::unique_ptr<KOVANINFO[]> records;
    FUZZ_CHECK(CreateRecords(table, records, response, env));
    for (unsigned i = 0; i < table.count; ++i) {
      if (table.slot[i] && table.slot[i]->m_bSupported) {
        PollEnclosure(*table.slot[i], env);
        FUZZ_CHECK(Terminated(table.slot[i]->m_szError));
        FUZZ_CHECK(Terminated(table.slot[i]->m_szModel) && Terminated(table.slot[i]->m_szRevision));
      }
    }
    BuzzerOff(table, env);
  }
  return 0;
}
