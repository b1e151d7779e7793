/*
 * Turns the raw records of one exchange into readable, judged views, one per enclosure.
 * ViewEnclosures pairs each record with the summary entry of the same index, decodes the text
 * fields, and lets ReadDisks and ReadBays fill in the details if the firmware is supported. Judge
 * comes last because it works on the decoded fields; it reports through Add, which keeps the worst
 * severity and the list of problems together. A failed exchange gives no views at all, so callers
 * have to look at the snapshot's outcome for the reason.
 */
#include "companion/enclosure_view.h"

#include <cstdio>

#include "common/case_block.h"
#include "common/kovan_info.h"
#include "common/summary_entry.h"

namespace kovan::ctl {
namespace {

// Units of the supply line readings (common/case_block.h).
constexpr double kVoltsPer12VStep = 0.0608;
constexpr double kVoltsPer5VStep = 0.02688;

// The tach value falls as the speed rises: 225 gives 1350000 / 450 = 3000 rpm. 0 means a standing
// fan and is caught before the division; a missing reading gives no value, which is not the same
// as 0 rpm.
std::optional<unsigned> FanRpm(uint8_t tach) {
  if (tach == kSensorNoReading) return std::nullopt;
  return tach == 0 ? 0u : 1350000u / (2u * tach);
}

// A fixed text field of the drive, without its blank padding.
std::string Trimmed(const char* text, size_t width) {
  // The field need not end in a zero byte, so the width bounds the search. Only blanks at the end
  // are cut; those inside the text stay, and a field of blanks becomes empty.
  size_t n = 0;
  while (n < width && text[n] != '\0') ++n;
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text, n);
}

// The arguments are passed in this fixed order, so a format must take its unsigned values before
// the floating one. Unused ones do no harm, and the text is cut at 95 characters.
std::string Format(const char* format, unsigned a, unsigned b = 0, double c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

void Add(EnclosureView& e, Severity s, std::string text) {
  e.severity = Worse(e.severity, s);
  if (s == Severity::kCritical) {
    // Critical problems go to the front, so the last one added comes first: with HDD1 and HDD2
    // both failed, HDD2 leads. The others keep the order in which they were found.
    e.problems.insert(e.problems.begin(), std::move(text));
  } else {
    e.problems.push_back(std::move(text));
  }
}

void ReadDisks(const KOVANINFO& r, const SUMMARYENTRY& entry, EnclosureView& e) {
  const uint8_t* bytes = RecordBytes(r);
  for (unsigned d = 0; d < 4; ++d) {
    DiskView& disk = e.disks[d];
    const uint8_t flags = HddFlags(r, d);
    disk.number = d + 1;
    disk.connected = (flags & kHddConnected) != 0;
    disk.rebuilding = (flags & kHddRebuilding) != 0;
    disk.main = (flags & kHddMain) != 0;
    // The failure comes from the summary and not from the record's flags, and is set even for a
    // disk that is no longer connected.
    disk.failed = (entry.byHddCase & EntryHddError(d)) != 0;
    // For a bay without a disk the text fields stay empty, as nothing is read from its information
    // block.
    if (disk.connected) {
      const uint8_t* info = bytes + rec::kHddInfo[d];
      disk.model = Trimmed(reinterpret_cast<const char*>(info + hdd_info::kModel), hdd_info::kModelLength);
      disk.firmware = Trimmed(reinterpret_cast<const char*>(info + hdd_info::kRevision), hdd_info::kRevisionLength);
      disk.sectors = ReadBigEndian64(info + hdd_info::kCapacity);
    }
  }
}

void ReadBays(const KOVANINFO& r, const SUMMARYENTRY& entry, EnclosureView& e) {
  const uint8_t* bytes = RecordBytes(r);
  for (unsigned b = 0; b < 4; ++b) {
    BayView& bay = e.bays[b];
    const uint8_t* sensor = bytes + rec::kSensor + rec::kSensorLength * b;
    bay.number = b + 1;
    bay.fanRpm[0] = FanRpm(sensor[sensor::kFan1]);
    bay.fanRpm[1] = FanRpm(sensor[sensor::kFan2]);
    // Left unset without a reading, which keeps the value from being compared with the limits in
    // Judge.
    if (sensor[sensor::kTemperature] != kSensorNoReading) bay.temperature = sensor[sensor::kTemperature];
    bay.volts12 = sensor[sensor::k12V] * kVoltsPer12VStep;
    bay.volts5 = sensor[sensor::k5V] * kVoltsPer5VStep;
    bay.fault = (entry.byHddCase & EntryCaseError(b)) != 0;
  }
  // Each status byte reports for the bay named in its bits 5-6.
  for (unsigned i = 0; i < 4; ++i) {
    // The index here is that of the status byte, not of the bay. Two bytes may name the same bay,
    // so the errors are added with |= and none of them clears another's.
    const uint8_t status = bytes[rec::kBayStatus + i];
    if ((status & kBayReports) == 0) continue;
    BayView& bay = e.bays[BayOfStatus(status)];
    bay.fanError[0] |= (status & kBayFan1) != 0;
    bay.fanError[1] |= (status & kBayFan2) != 0;
    bay.temperatureError |= (status & kBayTemperature) != 0;
    bay.error5V |= (status & kBay5V) != 0;
    bay.error12V |= (status & kBay12V) != 0;
  }
}

void Judge(EnclosureView& e, const SUMMARYENTRY& entry, const Thresholds& t) {
  // Nothing else is judged for such an enclosure, since its disks and bays may not have been
  // decoded.
  if (!e.supported || e.statusCode == kStatusNotSupported) {
    Add(e, Severity::kCritical, "firmware " + e.firmware + " not supported");
    return;
  }
  // With an access error the remaining values are not judged either, so the error stands as the
  // only problem.
  if (e.accessError != 0) {
    Add(e, Severity::kCritical, Format("access error %u", e.accessError));
    return;
  }
  for (const DiskView& d : e.disks) {
    if (d.failed) Add(e, Severity::kCritical, Format("HDD%u failed", d.number));
  }
  for (const BayView& b : e.bays) {
    // The summary decides whether there is a fault; the error bits only name its cause and raise
    // nothing by themselves.
    if (!b.fault) continue;
    std::string what;
    if (b.temperatureError) what += " temperature";
    if (b.error5V) what += " 5V";
    if (b.error12V) what += " 12V";
    if (b.fanError[0]) what += " fan1";
    if (b.fanError[1]) what += " fan2";
    Add(e, Severity::kCritical, Format("case fault in bay %u:", b.number) + what);
  }
#if !KOVAN_MONITOR_EDITION
  // The alarm only counts if no disk or bay has already made the enclosure critical, so one fault
  // is not reported twice.
  if ((entry.byAlarm & (kAlarmTemperature | kAlarmPower)) != 0 && e.severity != Severity::kCritical) {
    Add(e, Severity::kCritical, (entry.byAlarm & kAlarmTemperature) ? "case temperature fault" : "case power fault");
  }
  if (e.activeRepairAlarm) Add(e, Severity::kWarning, "Active Repair ended with error");
#else
  (void)entry;
#endif
  switch (e.statusCode) {
    case kStatusNormal:
      break;
    case kStatusDegrading:
    case kStatusDegradedAtStart:
      Add(e, Severity::kWarning, "degraded");
      break;
    case kStatusRebuilding:
    case kStatusRebuildPause: {
      const char* word = e.statusCode == kStatusRebuilding ? "rebuilding" : "rebuild paused";
      char text[64];
      // The percentage is set for both rebuild states before this runs. A progress byte of 128 is
      // written as "rebuilding (50.00 %)".
      std::snprintf(text, sizeof text, "%s (%.2f %%)", word, e.rebuildPercent.value_or(0));
      Add(e, Severity::kWarning, text);
      break;
    }
    case kStatusSystemPause:
      Add(e, Severity::kCritical, "system pause");
      break;
    case kStatusSystemStop:
      Add(e, Severity::kCritical, "system stop");
      break;
    default:
      Add(e, Severity::kUnknown, Format("undefined array state %u", e.statusCode));
      break;
  }
  for (const BayView& b : e.bays) {
    if (!b.temperature) continue;
    const double c = *b.temperature;
    // The critical limit is tested first, so a bay gives one problem at most: 51 C with limits 45
    // and 60 is a warning, with 45 and 50 critical. A limit that is not set is skipped.
    if (t.critTemperature && c >= *t.critTemperature) {
      Add(e, Severity::kCritical, Format("bay %u at %u C", b.number, *b.temperature));
    } else if (t.warnTemperature && c >= *t.warnTemperature) {
      Add(e, Severity::kWarning, Format("bay %u at %u C", b.number, *b.temperature));
    }
  }
}

}  // namespace

const char* SeverityName(Severity s) {
  switch (s) {
    case Severity::kOk:
      return "OK";
    case Severity::kWarning:
      return "WARNING";
    case Severity::kCritical:
      return "CRITICAL";
    case Severity::kUnknown:
      break;
  }
  // Reached for kUnknown and for a value outside the enumeration, so the result is never null.
  return "UNKNOWN";
}

const char* StatusName(uint8_t code) {
  switch (code) {
    case kStatusNormal:
      return "normal";
    case kStatusDegrading:
    case kStatusDegradedAtStart:
      return "degraded";
    case kStatusRebuilding:
      return "rebuilding";
    case kStatusRebuildPause:
      return "rebuild-pause";
    case kStatusSystemPause:
      return "system-pause";
    case kStatusSystemStop:
      return "system-stop";
    case kStatusNotSupported:
      return "not-supported";
    default:
      return "undefined";
  }
}

const char* ActiveRepairName(uint8_t state) {
  static const char* const kNames[] = {"idle", "running", "error", "finished"};
  // The mask keeps the index within the four names, whatever the other bits hold.
  return kNames[state & 0x03];
}

std::vector<EnclosureView> ViewEnclosures(const Snapshot& snapshot, const Thresholds& thresholds) {
  std::vector<EnclosureView> views;
  if (!snapshot.Up()) return views;
  // Bounded by the summary's slots as well, because a record past them would have no entry to be
  // judged by.
  for (size_t i = 0; i < snapshot.records.size() && i < kSummarySlots; ++i) {
    const KOVANINFO& r = snapshot.records[i];
    const SUMMARYENTRY& entry = snapshot.response.Summary.Entry[i];
    const uint8_t* bytes = RecordBytes(r);
    EnclosureView e;
    e.drive = r.byDrive;
    e.model = Trimmed(r.szModel, sizeof r.szModel);
    e.firmware = Trimmed(r.szRevision, sizeof r.szRevision);
    e.supported = r.bSupported != 0;
    // The summary's error takes precedence; the record's own counts only if the summary has none.
    e.accessError = entry.dwError != 0 ? entry.dwError : r.dwError;
    // The summary's code carries the service's own readings (14, 15);
    // the record's status byte is the firmware's.
    e.statusCode = EntryCode(entry);
    e.status = StatusName(e.statusCode);
    static const char* const kRaid[] = {"RAID0", "RAID1", "RAID0+1"};
    const unsigned raid = RaidLevelOf(bytes[rec::kStatus]);
    e.raid = raid < 3 ? kRaid[raid] : "unknown";
    if (e.statusCode == kStatusRebuilding || e.statusCode == kStatusRebuildPause) {
      // The byte counts 256ths, so a running rebuild shows at most 255 / 256, that is 99.61 %.
      e.rebuildPercent = bytes[rec::kProgress] / 256.0 * 100.0;
    }
    if (e.supported) {
      ReadDisks(r, entry, e);
      ReadBays(r, entry, e);
    }
#if !KOVAN_MONITOR_EDITION
    e.activeRepair = ActiveRepairState(bytes[rec::kActiveRepair]);
    e.activeRepairAlarm = (entry.byAlarm & kAlarmActiveRepairError) != 0;
#endif
    Judge(e, entry, thresholds);
    views.push_back(std::move(e));
  }
  return views;
}

}  // namespace kovan::ctl
