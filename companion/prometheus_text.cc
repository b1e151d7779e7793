// The Prometheus text exposition format, version 0.0.4: for every metric a
// HELP and a TYPE line, then its samples, one per label set; label values
// escaped; ASCII only, LF line ends, a final newline.
#include <cstdio>
#include <map>

#include "companion/outputs.h"

namespace kovan::ctl {
namespace {

// One metric family and its samples, kept in the order they were added.
struct Family {
  // The full name with the product's prefix; Metric() finds the family by it.
  std::string name;
  std::string help;
  // Labels are the finished text between the braces, already escaped, and empty for a sample
  // without labels.
  std::vector<std::pair<std::string, std::string>> samples;  // labels, value
};

// Collects samples by metric. PrometheusText() walks enclosure by enclosure, but the format wants
// the samples of one metric together under a single HELP and TYPE, so the text is put together
// only at the end, in Text().
class CExposition {
 public:
  // Finds the family or appends it; the help of the first call stays and that of later calls is
  // ignored. The reference points into a vector that may move when another family is appended, so
  // use it within the same statement, as the calls below do.
  Family& Metric(const std::string& suffix, const std::string& help) {
    const std::string name = std::string(ProductName()) + "_" + suffix;
    for (Family& f : families_) {
      if (f.name == name) return f;
    }
    families_.push_back(Family{name, help, {}});
    return families_.back();
  }
  std::string Text() const {
    std::string text;
    for (const Family& f : families_) {
      text += "# HELP " + f.name + " " + f.help + "\n";
      text += "# TYPE " + f.name + " gauge\n";
      for (const auto& [labels, value] : f.samples) {
        // Without labels the braces are left out as well, as in "..._up 1"; with them a line reads
        // ..._disk_failed{drive="PhysicalDrive1",disk="HDD2"} 0.
        text += f.name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
      }
    }
    return text;
  }

 private:
  std::vector<Family> families_;
};

// A label value: printable ASCII, with backslash, quote and line feed escaped.
std::string Escaped(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c > 0x7E) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Label(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + Escaped(value) + "\"";
}

// Six significant digits without trailing zeros: 12.0345678 gives "12.0346" and 10 gives "10".
std::string Value(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

void Add(Family& f, const std::string& labels, double v) { f.samples.emplace_back(labels, Value(v)); }
// Whole numbers as they are: a time stamp in seconds has ten digits.
void AddWhole(Family& f, const std::string& labels, uint64_t v) { f.samples.emplace_back(labels, std::to_string(v)); }

}  // namespace

// A failed exchange gives the up metric with 0 and nothing else, so the other series are missing
// instead of showing zeros that look like readings.
std::string PrometheusText(const Snapshot& snapshot) {
  CExposition x;
  Add(x.Metric("up", "Whether the last exchange with the service over its pipe succeeded (1) or not (0)."), "",
      snapshot.Up() ? 1 : 0);
  if (!snapshot.Up()) return x.Text();
  const PIPERESPONSE& r = snapshot.response;
  // The service counts in milliseconds; dividing by 1000.0 keeps the fraction, so 2500 gives 2.5.
  Add(x.Metric("monitor_interval_seconds", "The service's monitoring interval."), "", r.Interval / 1000.0);
  Add(x.Metric("record_change_id", "The service's change counter of the enclosure records (ID)."), "", r.ID);
  Add(x.Metric("error_change_id", "The service's change counter of the summary (ErrorID)."), "", r.Summary.ErrorID);
  Add(x.Metric("enclosures", "Enclosures the service found."), "", r.Count);
  if (snapshot.mail) {
    const MailHealth& m = *snapshot.mail;
    // 0 stands for no attempt yet. The series is then left out, as a sample of 0 would read as a
    // date in 1970.
    if (m.lastAttempt != 0) {
      AddWhole(x.Metric("mail_last_attempt_timestamp_seconds", "When the service last tried to deliver a mail."), "",
               m.lastAttempt);
    }
    if (m.lastSuccess != 0) {
      AddWhole(
          x.Metric("mail_last_success_timestamp_seconds", "When a mail server last accepted a mail of the service."),
          "", m.lastSuccess);
    }
    AddWhole(x.Metric("mail_consecutive_failures", "Failed delivery attempts since deliveries last all went through."),
             "", m.consecutiveFailures);
    AddWhole(x.Metric("mail_waiting_notifications", "Notifications and notices waiting for a retry of their delivery."),
             "", m.waiting);
  }
  // Takes the default thresholds, since this output gets none from its caller; the severity below
  // is judged by them.
  const std::vector<EnclosureView> views = ViewEnclosures(snapshot, Thresholds{});
  for (const EnclosureView& e : views) {
    const std::string drive = Label("drive", "PhysicalDrive" + std::to_string(e.drive));
    // The descriptive texts are labels of this one metric. The other enclosure metrics carry just
    // the drive label, so a new firmware version does not start new series for them, and a query
    // can join on drive.
    Add(x.Metric("enclosure_info", "Identity of an enclosure; the value is always 1."),
        drive + "," + Label("model", e.model) + "," + Label("firmware", e.firmware) + "," + Label("raid", e.raid), 1);
    Add(x.Metric("enclosure_severity",
                 "State of an enclosure as the check reports it: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN."),
        drive, static_cast<int>(e.severity));
    Add(x.Metric("enclosure_supported", "Whether the enclosure's firmware is supported (1) or not (0)."), drive,
        e.supported ? 1 : 0);
    Add(x.Metric("enclosure_access_error",
                 "Error number with which the service gave the enclosure up; 0 while it is monitored."),
        drive, e.accessError);
    Add(x.Metric("array_status_code",
                 "Array status code: 0 normal, 1 degraded, 2 rebuilding, 3 rebuild pause, 4 system pause, 5 system "
                 "stop, 14 degraded since the service started, 15 firmware not supported."),
        drive, e.statusCode);
    // The view holds percent and the metric a ratio: 42.5 becomes 0.425. Without a rebuild there
    // is no sample.
    if (e.rebuildPercent) {
      Add(x.Metric("rebuild_progress_ratio", "Progress of a rebuild, 0 to 1, while one runs or is paused."), drive,
          *e.rebuildPercent / 100.0);
    }
#if !KOVAN_MONITOR_EDITION
    Add(x.Metric("active_repair_state", "Active Repair: 0 idle, 1 running, 2 ended with error, 3 finished."), drive,
        e.activeRepair);
#endif
    // An unsupported enclosure keeps the metrics above but gets no disk or bay series. An access
    // error does not stop here, unlike in the performance data of the check.
    if (!e.supported) continue;
    for (const DiskView& d : e.disks) {
      const std::string disk = drive + "," + Label("disk", "HDD" + std::to_string(d.number));
      Add(x.Metric("disk_connected", "Whether a hard disk is connected in the slot."), disk, d.connected ? 1 : 0);
      Add(x.Metric("disk_failed", "Whether the service counts the hard disk as failed."), disk, d.failed ? 1 : 0);
      Add(x.Metric("disk_rebuilding", "Whether the hard disk is being rebuilt."), disk, d.rebuilding ? 1 : 0);
    }
    for (const BayView& b : e.bays) {
      const std::string bay = drive + "," + Label("bay", std::to_string(b.number));
      Add(x.Metric("bay_fault", "Whether the service counts a case fault reported for the bay."), bay, b.fault ? 1 : 0);
      if (b.temperature) {
        Add(x.Metric("bay_temperature_celsius", "Temperature of a case bay."), bay, *b.temperature);
      }
      for (unsigned f = 0; f < (kMonitorEdition ? 2u : 1u); ++f) {
        // As with the temperature, a missing reading leaves the sample out, while a reading of 0
        // is written. The index starts at 0, the fan label at 1.
        if (!b.fanRpm[f]) continue;
        Add(x.Metric("bay_fan_rpm", "Speed of a case bay's fan, revolutions per minute."),
            bay + "," + Label("fan", std::to_string(f + 1)), *b.fanRpm[f]);
      }
      // Both lines are samples of one family and differ in the line label, which keeps their
      // series apart.
      Add(x.Metric("bay_volts", "Voltage of a case bay's supply line."), bay + "," + Label("line", "12V"), b.volts12);
      Add(x.Metric("bay_volts", "Voltage of a case bay's supply line."), bay + "," + Label("line", "5V"), b.volts5);
    }
  }
  return x.Text();
}

// Changing a name here renames every metric of that edition and the product field of the JSON
// document.
const char* ProductName() { return kMonitorEdition ? "pelkar" : "navlix"; }

}  // namespace kovan::ctl
