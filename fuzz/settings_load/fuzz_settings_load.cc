// The settings load from a registry whose values have any type, any length
// and any bytes: the settings store's loads, the security values of the mail
// and the engine start that reads them all, on the in-memory registry.
//
// The input: for each value the service reads, in turn, one byte (bit 0:
// the value is there), its type (one byte), its length (16 bits, at most
// 4096) and that many bytes. What must hold: every text the service keeps
// ends inside its field, a refused value leaves the default, and the engine
// starts or stops with a report, never on a half-read value.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/platform/clock_fake.h"
#include "common/platform/registry_memory.h"
#include "common/records.h"
#include "common/service_message_ids.h"
#include "fuzz/engine_rig.h"
#include "fuzz/fuzz_support.h"
#include "service/enclosure/simulator.h"
#include "service/engine/status_monitor.h"
#include "service/mail/smtp_security.h"
#include "service/settings/settings_store.h"

namespace kovan::fuzz {
namespace {

const char* const kValueNames[] = {
    "Interval",
#if !KOVAN_MONITOR_EDITION
    "TempShtDwn",    "ActRprSchedOnOff", "ActRprSun",      "ActRprMon", "ActRprTue",    "ActRprWed",
    "ActRprThu",     "ActRprFri",        "ActRprSat",      "ActRprHh",  "ActRprMm",     "SmtpSrv",
    "Pop3Srv",       "ToAddr",           "FromAddr",       "Port",      "SmtpPort",     "Timeout",
    "PopBeforeSmtp", "MailEnable",       "ACCOUNT",        "PASS",      "SmtpSecurity", "SmtpAuth",
    "SmtpUser",      "SmtpPassword",     "SmtpCertSha256",
#endif
};

#if !KOVAN_MONITOR_EDITION
void CheckSetting(const SETTINGINFO& s) {
  FUZZ_CHECK(SettingTerminated(s));
  FUZZ_CHECK(s.m_dwReserved == 0);
}
#endif

}  // namespace
}  // namespace kovan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kovan;
  using namespace kovan::fuzz;
  CServiceReporting reporting;
  CFuzzInput in(data, size);

  CMemoryRegistry registry;
  registry.AddKey(kRegistryKey);
  for (const char* name : kValueNames) {
    if ((in.Byte() & 1) == 0) continue;
    const uint32_t type = in.Byte();
    const size_t length = in.U16() % 4097;
    registry.PutValue(kRegistryKey, name, type, in.Bytes(length));
  }

  CSettingsStore store(registry);
  uint32_t interval = 0xA5A5A5A5u;
  const bool intervalRead = store.LoadInterval(&interval);
  if (!intervalRead) FUZZ_CHECK(interval == 0xA5A5A5A5u);
#if !KOVAN_MONITOR_EDITION
  SETTINGINFO setting;
  std::memset(&setting, 0xCC, sizeof setting);
  store.LoadMailSetting(&setting);
  CheckSetting(setting);
  SCHEDULEINFO schedule;
  std::memset(&schedule, 0xCC, sizeof schedule);
  store.LoadSchedule(&schedule);
  uint32_t sw = 0xA5A5A5A5u;
  if (store.LoadTempShutdown(&sw) == 0) FUZZ_CHECK(sw == 0xA5A5A5A5u);
  SMTPSECURITY security;
  store.LoadSmtpSecurity(MSG_START_ERROR, &security);
  FUZZ_CHECK(Terminated(security.szUser) && Terminated(security.szPassword));
  FUZZ_CHECK(security.bUsable <= 1 && security.bHasCertSha256 <= 1);
  if (security.bUsable) FUZZ_CHECK(security.dwSecurity <= kSmtpSecurityImplicitTls && security.dwAuth <= 1);
#endif

  // The engine start over the same registry, with one enclosure.
  CEngineRig rig;
  SimScenario scenario;
  scenario.drives[0] = FuzzEnclosure(kStatusNormal);
  rig.sim.SetScenario(scenario);
  CStatusMonitor engine(rig.Environment(rig.sim, store));
  const bool started = engine.Initialize();
  FUZZ_CHECK(started == intervalRead);
  if (started) {
    PIPERESPONSE response{};
    KOVANINFO records[kMaxEnclosures];
    engine.GetStatus(&response, records);
    FUZZ_CHECK(response.Interval == interval);
    FUZZ_CHECK(engine.NextWait(3000, true) <= uint64_t{interval} + 3000);
#if !KOVAN_MONITOR_EDITION
    CheckSetting(response.Setting);
#endif
  }
  engine.PostStop();
  engine.Terminate();
  return 0;
}
