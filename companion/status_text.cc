// The status as a person reads it (a table) and as a program reads it (one
// JSON document whose field names are documented in docs/companion.md).
#include <cstdio>

#include "companion/outputs.h"

namespace kovan::ctl {
namespace {

// Keeps trailing zeros, unlike the number format of the check, so table values have a steady
// width: 12 with two digits gives "12.00".
std::string Fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

// A JSON string: quotes, backslashes and control characters escaped; bytes
// outside ASCII (the drive's texts are in the system's code page) as "?".
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  // The unsigned type matters: as a negative char a byte from 0x80 up would pass the test for
  // control characters and give a broken escape instead of "?".
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else if (c > 0x7E) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// For JSON: a missing value becomes a bare null without quotes, so a reader can tell it from a
// reading of 0.
template <class T>
std::string Maybe(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "null";
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// A slot without a disk is named first, whatever its other flags say, and failed outranks
// rebuilding. The longest text, "rebuilding, mirror", has 18 characters and fits the column of 20
// in the table.
std::string DiskState(const DiskView& d) {
  if (!d.connected) return "not connected";
  std::string s = d.failed ? "failed" : d.rebuilding ? "rebuilding" : "ok";
  return s + (d.main ? ", main" : ", mirror");
}

// A time stamp of the mail health, in UTC; "never" for none.
std::string UtcText(uint32_t seconds) {
  if (seconds == 0) return "never";
  const LocalDateTime t = CivilFromSeconds(seconds);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

// The second line also appears while the state is ok but mails still wait. The last failure is
// shown whenever there is a text for it, even if no recipient is failing now.
std::string MailTable(const MailHealth& m) {
  std::string t = "Mail: " + std::string(m.failingRecipients != 0 ? "FAILING" : "ok") + ", last attempt " +
                  UtcText(m.lastAttempt) + ", last success " + UtcText(m.lastSuccess) + "\n";
  if (m.failingRecipients != 0 || m.waiting != 0) {
    t += "  " + std::to_string(m.consecutiveFailures) + " failed attempts in a row, " +
         std::to_string(m.failingRecipients) + " recipients failing, " + std::to_string(m.waiting) +
         " notifications waiting\n";
  }
  if (!m.lastFailure.empty()) t += "  Last failure: " + m.lastFailure + "\n";
  return t;
}

// Gives a fragment that starts with a comma, so it must follow a member already written. Without
// mail health the caller leaves the whole key out.
std::string MailJson(const MailHealth& m) {
  // 0 means that it has not happened yet and becomes null, since as a Unix time it would be a date
  // in 1970.
  auto stamp = [](uint32_t s) { return s == 0 ? std::string("null") : std::to_string(s); };
  return ",\"mail\":{\"failing\":" + std::string(Bool(m.failingRecipients != 0)) +
         ",\"last_attempt_unix\":" + stamp(m.lastAttempt) + ",\"last_success_unix\":" + stamp(m.lastSuccess) +
         ",\"consecutive_failures\":" + std::to_string(m.consecutiveFailures) +
         ",\"failing_recipients\":" + std::to_string(m.failingRecipients) +
         ",\"waiting_notifications\":" + std::to_string(m.waiting) +
         ",\"last_failure\":" + (m.lastFailure.empty() ? std::string("null") : Quoted(m.lastFailure)) + "}";
}

}  // namespace

// A failed exchange gives a single line with the service's name and the failure; the tables need a
// response.
std::string StatusTable(const Snapshot& snapshot) {
  std::string t;
  if (!snapshot.Up()) return std::string(kServiceName) + ": " + DescribeFailure(snapshot) + "\n";
  const PIPERESPONSE& r = snapshot.response;
  t += std::string(kServiceName) + "\n";
  // Both times arrive in milliseconds: 2500 is shown as "2.5 s".
  t += "Monitoring interval: " + Fixed(r.Interval / 1000.0, 1) + " s, next pass in " + Fixed(r.Next / 1000.0, 1) +
       " s\n";
  t += "Changes: records " + std::to_string(r.ID) + ", summary " + std::to_string(r.Summary.ErrorID) + "\n";
  if (snapshot.mail) t += MailTable(*snapshot.mail);
  // The default thresholds apply, as the table gets none from its caller.
  const std::vector<EnclosureView> views = ViewEnclosures(snapshot, Thresholds{});
  t += "Enclosures: " + std::to_string(views.size()) + "\n";
  for (const EnclosureView& e : views) {
    t += "\nPhysicalDrive" + std::to_string(e.drive) + "  " + e.model + "  firmware " + e.firmware + "\n";
    t += std::string("  State:    ") + SeverityName(e.severity);
    // The first problem is known by its address, which works only because p is a reference into
    // the list; with a copy no element would match. Two problems read " - a, b".
    for (const std::string& p : e.problems) t += (&p == &e.problems.front() ? " - " : ", ") + p;
    t += "\n";
    // For an unsupported enclosure the block ends after the State line, which already lists the
    // problems.
    if (!e.supported) continue;
    t += std::string("  Array:    ") + e.status + ", " + e.raid;
    if (e.rebuildPercent) t += ", rebuild " + Fixed(*e.rebuildPercent, 2) + " %";
    t += "\n";
    if (e.accessError != 0) t += "  Access error: " + std::to_string(e.accessError) + "\n";
#if !KOVAN_MONITOR_EDITION
    t += std::string("  Active Repair: ") + ActiveRepairName(e.activeRepair) + "\n";
#endif
    t += "  Disk  State                 Model\n";
    for (const DiskView& d : e.disks) {
      char line[160];
      std::snprintf(line, sizeof line, "  HDD%u  %-20s  %s\n", d.number, DiskState(d).c_str(), d.model.c_str());
      t += line;
    }
    // The headings match the column widths of the two row formats below for bay numbers of one
    // digit; change a width in both places.
    t += kMonitorEdition ? "  Bay   Fan 1     Fan 2     Temp    12 V     5 V     Fault\n"
                         : "  Bay   Fan       Temp    12 V     5 V     Fault\n";
    for (const BayView& b : e.bays) {
      auto rpm = [](const std::optional<unsigned>& v) { return v ? std::to_string(*v) + " rpm" : std::string("n/a"); };
      const std::string temp = b.temperature ? std::to_string(*b.temperature) + " C" : "n/a";
      char line[200];
      // A plain if, not a preprocessor switch: both row formats are compiled in either edition and
      // must stay valid in both.
      if (kMonitorEdition) {
        // The strings behind the c_str() calls are temporaries that live until the end of this
        // statement, so they may be used here but not kept.
        std::snprintf(line, sizeof line, "  %u     %-9s %-9s %-7s %-8s %-7s %s\n", b.number, rpm(b.fanRpm[0]).c_str(),
                      rpm(b.fanRpm[1]).c_str(), temp.c_str(), (Fixed(b.volts12, 2) + " V").c_str(),
                      (Fixed(b.volts5, 2) + " V").c_str(), b.fault ? "yes" : "no");
      } else {
        std::snprintf(line, sizeof line, "  %u     %-9s %-7s %-8s %-7s %s\n", b.number, rpm(b.fanRpm[0]).c_str(),
                      temp.c_str(), (Fixed(b.volts12, 2) + " V").c_str(), (Fixed(b.volts5, 2) + " V").c_str(),
                      b.fault ? "yes" : "no");
      }
      t += line;
    }
  }
  return t;
}

// Builds the document by hand from left to right: texts pass through Quoted(), numbers and null go
// in bare, and each piece brings the comma before it. A reader should look at "up" first, because
// the members after it differ: either "error" or the status.
std::string StatusJson(const Snapshot& snapshot) {
  std::string j = "{\"product\":" + Quoted(ProductName()) + ",\"service\":" + Quoted(kServiceName);
  j += std::string(",\"up\":") + Bool(snapshot.Up());
  if (!snapshot.Up()) {
    // The two closing braces end the error object and the document.
    j += ",\"error\":{\"code\":" + std::to_string(snapshot.error) + ",\"step\":" + Quoted(snapshot.step) +
         ",\"text\":" + Quoted(DescribeFailure(snapshot)) + "}}\n";
    return j;
  }
  const PIPERESPONSE& r = snapshot.response;
  j += ",\"interval_ms\":" + std::to_string(r.Interval) + ",\"next_pass_ms\":" + std::to_string(r.Next);
  j += ",\"record_change_id\":" + std::to_string(r.ID) + ",\"summary_change_id\":" + std::to_string(r.Summary.ErrorID);
  if (snapshot.mail) j += MailJson(*snapshot.mail);
  j += ",\"enclosures\":[";
  const std::vector<EnclosureView> views = ViewEnclosures(snapshot, Thresholds{});
  for (const EnclosureView& e : views) {
    // Compares addresses to find the first view, so e has to stay a reference into views.
    if (&e != &views.front()) j += ",";
    j += "{\"drive\":" + std::to_string(e.drive) + ",\"device\":" + Quoted("PhysicalDrive" + std::to_string(e.drive));
    j += ",\"model\":" + Quoted(e.model) + ",\"firmware\":" + Quoted(e.firmware);
    j += std::string(",\"supported\":") + Bool(e.supported) + ",\"access_error\":" + std::to_string(e.accessError);
    j += ",\"state\":" + Quoted(SeverityName(e.severity)) + ",\"problems\":[";
    for (const std::string& p : e.problems) j += (&p == &e.problems.front() ? "" : ",") + Quoted(p);
    j += "],\"array_status_code\":" + std::to_string(e.statusCode) + ",\"array_status\":" + Quoted(e.status);
    j += ",\"raid_level\":" + Quoted(e.raid);
    // In percent here, 0 to 100, while the Prometheus metric is a ratio: 42.5 gives 42.50 here and
    // 0.425 there.
    j += ",\"rebuild_progress_percent\":" + (e.rebuildPercent ? Fixed(*e.rebuildPercent, 2) : std::string("null"));
#if !KOVAN_MONITOR_EDITION
    j += ",\"active_repair\":" + Quoted(ActiveRepairName(e.activeRepair));
#endif
    // Both arrays are written for every enclosure and stay empty for an unsupported one, so a
    // reader can loop over them without first testing for the key.
    j += ",\"disks\":[";
    if (e.supported) {
      for (const DiskView& d : e.disks) {
        // The comma is left out for number 1 alone, so this relies on the list starting with disk
        // 1; the bays below follow the same rule.
        if (d.number != 1) j += ",";
        j += "{\"disk\":" + std::to_string(d.number) + ",\"connected\":" + Bool(d.connected) +
             ",\"failed\":" + Bool(d.failed) + ",\"rebuilding\":" + Bool(d.rebuilding) + ",\"main\":" + Bool(d.main) +
             ",\"model\":" + Quoted(d.model) + ",\"firmware\":" + Quoted(d.firmware) +
             ",\"capacity_sectors\":" + std::to_string(d.sectors) + "}";
      }
    }
    j += "],\"bays\":[";
    if (e.supported) {
      for (const BayView& b : e.bays) {
        if (b.number != 1) j += ",";
        j += "{\"bay\":" + std::to_string(b.number) + ",\"fault\":" + Bool(b.fault) +
             ",\"fan1_rpm\":" + Maybe(b.fanRpm[0]);
        // This key exists in the monitor edition only, whereas the errors object below has its
        // fan2 flag in both editions.
        if (kMonitorEdition) j += ",\"fan2_rpm\":" + Maybe(b.fanRpm[1]);
        // Voltages have three decimals here and two in the table.
        j += ",\"temperature_c\":" + Maybe(b.temperature) + ",\"volts_12\":" + Fixed(b.volts12, 3) +
             ",\"volts_5\":" + Fixed(b.volts5, 3);
        // Closes the errors object and the bay.
        j += std::string(",\"errors\":{\"fan1\":") + Bool(b.fanError[0]) + ",\"fan2\":" + Bool(b.fanError[1]) +
             ",\"temperature\":" + Bool(b.temperatureError) + ",\"line_5v\":" + Bool(b.error5V) +
             ",\"line_12v\":" + Bool(b.error12V) + "}}";
      }
    }
    j += "]}";
  }
  j += "]}\n";
  return j;
}

}  // namespace kovan::ctl
