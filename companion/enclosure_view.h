// What the companion reads from one exchange: every enclosure's identity,
// array, disks and case bays in plain values, and how serious its state is,
// in the four states of a monitoring plugin. The judgement starts from the
// service's own summary entry (the same bits that raise the tray program's
// error window) and adds the operator's temperature thresholds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/snapshot.h"

namespace kovan::ctl {

enum class Severity { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
const char* SeverityName(Severity s);  // "OK", "WARNING", "CRITICAL", "UNKNOWN"
inline Severity Worse(Severity a, Severity b) {
  // UNKNOWN outranks WARNING but not CRITICAL, as plugins combine them.
  auto rank = [](Severity s) {
    return s == Severity::kCritical ? 3 : s == Severity::kUnknown ? 2 : static_cast<int>(s);
  };
  return rank(a) >= rank(b) ? a : b;
}

struct DiskView {
  unsigned number = 0;  // 1-4
  bool connected = false;
  bool rebuilding = false;
  bool main = false;
  bool failed = false;
  std::string model;
  std::string firmware;
  uint64_t sectors = 0;
};

struct BayView {
  unsigned number = 0;                  // 1-4 (case bay of HDD1..HDD4)
  std::optional<unsigned> fanRpm[2];    // no value: no reading
  std::optional<unsigned> temperature;  // degrees Celsius
  double volts12 = 0;
  double volts5 = 0;
  bool fanError[2] = {};
  bool temperatureError = false;
  bool error5V = false;
  bool error12V = false;
  bool fault = false;  // the service counts this bay's report as a case fault
};

struct EnclosureView {
  unsigned drive = 0;
  std::string model;
  std::string firmware;
  bool supported = false;
  uint32_t accessError = 0;
  uint8_t statusCode = 0;  // the summary's status code (14 degraded since start, 15 not supported)
  const char* status = "";
  const char* raid = "";
  std::optional<double> rebuildPercent;  // while rebuilding or paused
  DiskView disks[4];
  BayView bays[4];
  uint8_t activeRepair = 0;  // manager edition: 0 idle, 1 running, 2 ended with error, 3 finished
  bool activeRepairAlarm = false;
  Severity severity = Severity::kOk;
  std::vector<std::string> problems;  // one short text per finding, worst first
};

struct Thresholds {
  std::optional<double> warnTemperature;
  std::optional<double> critTemperature;
};

// The text of a status code: "normal", "degraded", "rebuilding", ...
const char* StatusName(uint8_t code);
// The text of an Active Repair state: "idle", "running", "error", "finished".
const char* ActiveRepairName(uint8_t state);

// The enclosures of a successful exchange, in the service's order.
std::vector<EnclosureView> ViewEnclosures(const Snapshot& snapshot, const Thresholds& thresholds);

}  // namespace kovan::ctl
