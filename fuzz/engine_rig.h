// The engine the service-side fuzz targets run: a real CStatusMonitor
// without threads (the target runs the passes) on a fake clock that moves by
// itself whenever the engine or the simulator sleeps, and a simulated
// enclosure to give it.
#pragma once

#include <cstdint>

#include "common/platform/clock_fake.h"
#include "common/records.h"
#include "fuzz/fuzz_support.h"
#include "service/enclosure/simulator.h"
#include "service/engine/status_monitor.h"

namespace kovan::fuzz {

using testing::CFakeClock;

struct CEngineRig {
  CEngineRig() { clock.SetAutoAdvance(true); }
  // The engine's environment on these drives and these settings.
  MonitorEnvironment Environment(IDriveAccess& drives, IEngineSettings& settings) {
    MonitorEnvironment env;
    env.drives = &drives;
    env.settings = &settings;
    env.clock = &clock;
    env.startThreads = false;
    return env;
  }

  CFakeClock clock{{2026, 1, 5, 1, 12, 0, 0}};
  CEnclosureSimulator sim{[this](uint32_t ms) { clock.Sleep(ms); }};
};

// An enclosure with two disks (main and mirror, the mirror being rebuilt
// when the status says so), a bay with a temperature report and readings.
inline SimDrive FuzzEnclosure(uint8_t status, const char* revision = kSimDefaultRevision) {
  SimDrive d;
  d.kind = SimDriveKind::kEnclosure;
  d.model = kSimDefaultModel;
  d.revision = revision;
  d.enclosure.status = status;
  for (SimDisk& disk : d.enclosure.disks) {
    disk.model = kSimDefaultDiskModel;
    disk.revision = kSimDefaultDiskRevision;
    disk.sectors = 976773168;
  }
  d.enclosure.disks[0].flags = kHddConnected | kHddMain;
  d.enclosure.disks[1].flags = kHddConnected | (status == kStatusRebuilding ? kHddRebuilding : 0);
  d.enclosure.bayStatus = {0x80, 0xA4, 0, 0};
  d.enclosure.sensors[0] = {0x10, 0x11, 0x30, 0x78, 0x32};
  d.enclosure.arraySectors = 976773168;
  d.enclosure.buzzer = true;
  return d;
}

// Every text of the mail settings ends inside its field.
inline bool SettingTerminated(const SETTINGINFO& s) {
  return Terminated(s.m_szMailFromAddr) && Terminated(s.m_szMailToAddr) && Terminated(s.m_szSMTPServerAddr) &&
         Terminated(s.m_szPOP3ServerAddr) && Terminated(s.m_szPOP3Account) && Terminated(s.m_szPOP3Password);
}

}  // namespace kovan::fuzz
