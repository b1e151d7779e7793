// The monitoring plugin (the Monitoring Plugins development guidelines): one
// status line "ENCLOSURES <STATE> - <text>", performance data after a "|"
// as label=value[UOM];warn;crit;min;max, and the state as exit code.
#include <cstdio>

#include "companion/outputs.h"

namespace kovan::ctl {
namespace {

// Writes at most two decimals and strips trailing zeros: 5.10 gives "5.1", 12.00 gives "12".
// "%.2f" puts a point in the text, and the zeros before it are kept because the loop stops there:
// 100.00 becomes "100." and then "100".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// A limit that is not set gives an empty field while the caller keeps its semicolons, so 41
// degrees reads "41;50;60;;" with both limits and "41;;;;" with none.
std::string Threshold(const std::optional<double>& t) { return t ? Number(*t) : std::string(); }

std::string PerfData(const std::vector<EnclosureView>& views, const Thresholds& t) {
  std::string perf;
  auto add = [&perf](const std::string& item) {
    if (!perf.empty()) perf += ' ';
    perf += item;
  };
  for (const EnclosureView& e : views) {
    const std::string drive = "drive" + std::to_string(e.drive);
    // Comes before the skip below, so an enclosure without usable bay readings still shows its
    // rebuild, e.g. "drive1_rebuild=42.5%;;;0;100".
    if (e.rebuildPercent) add(drive + "_rebuild=" + Number(*e.rebuildPercent) + "%;;;0;100");
    if (!e.supported || e.accessError != 0) continue;
    for (const BayView& b : e.bays) {
      const std::string bay = drive + "_bay" + std::to_string(b.number);
      if (b.temperature) {
        add(bay + "_temperature=" + std::to_string(*b.temperature) + ";" + Threshold(t.warnTemperature) + ";" +
            Threshold(t.critTemperature) + ";;");
      }
      for (unsigned f = 0; f < (kMonitorEdition ? 2u : 1u); ++f) {
        // Tests whether there is a reading, not its value: a fan reading 0 is written, a missing
        // one leaves its label out.
        if (b.fanRpm[f]) add(bay + "_fan" + std::to_string(f + 1) + "=" + std::to_string(*b.fanRpm[f]) + ";;;0;");
      }
      add(bay + "_12v=" + Number(b.volts12) + ";;;0;");
      add(bay + "_5v=" + Number(b.volts5) + ";;;0;");
    }
  }
  return perf;
}

}  // namespace

std::string MailCheckText(const MailHealth& health) {
  if (health.failingRecipients == 0) return std::string();
  // The failure's text is the service's; a "|" would start the performance data.
  std::string failure = health.lastFailure;
  for (char& c : failure) {
    // A line feed would break the single status line. The cast keeps bytes from 0x80 up from
    // counting as negative and being blanked as control characters.
    if (c == '|' || static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return "mail failing - " + failure + " (" + std::to_string(health.consecutiveFailures) + " failed attempts, " +
         std::to_string(health.waiting) + " waiting)";
}

CheckResult PluginCheck(const Snapshot& snapshot, const Thresholds& thresholds) {
  CheckResult result;
  if (!snapshot.Up()) {
    result.severity = Severity::kUnknown;
    result.text = "ENCLOSURES UNKNOWN - " + DescribeFailure(snapshot) + "\n";
    return result;
  }
  if (snapshot.response.ID == 0) {
    result.severity = Severity::kUnknown;
    result.text = "ENCLOSURES UNKNOWN - the service has no status yet\n";
    return result;
  }
  const std::vector<EnclosureView> views = ViewEnclosures(snapshot, thresholds);
  std::string text;
  Severity worst = Severity::kOk;
  for (const EnclosureView& e : views) worst = Worse(worst, e.severity);
  // Must be tested before the OK case: with no views the loop above leaves the state at OK.
  if (views.empty()) {
    worst = Severity::kUnknown;
    text = "no enclosure found";
  } else if (worst == Severity::kOk) {
    text = std::to_string(views.size()) + (views.size() == 1 ? " enclosure normal" : " enclosures normal");
  } else {
    // The enclosures that are not normal, worst first.
    for (Severity level : {Severity::kCritical, Severity::kUnknown, Severity::kWarning}) {
      // One pass per level, so with drive 1 at WARNING and drive 2 at CRITICAL the text names
      // PhysicalDrive2 first. Within a level the order of the views stays.
      for (const EnclosureView& e : views) {
        if (e.severity != level) continue;
        if (!text.empty()) text += "; ";
        text += "PhysicalDrive" + std::to_string(e.drive) + " ";
        for (size_t i = 0; i < e.problems.size(); ++i) text += (i ? ", " : "") + e.problems[i];
      }
    }
  }
  // Mail that fails is a broken alert path: a warning beside whatever the
  // enclosures say, never more.
  if (snapshot.mail) {
    if (const std::string mail = MailCheckText(*snapshot.mail); !mail.empty()) {
      worst = Worse(worst, Severity::kWarning);
      text += "; " + mail;
    }
  }
  result.severity = worst;
  // The state's name is taken after the mail has been weighed, so text and exit state agree: two
  // normal enclosures with failing mail give "ENCLOSURES WARNING - 2 enclosures normal; mail
  // failing - ...".
  result.text = std::string("ENCLOSURES ") + SeverityName(worst) + " - " + text;
  const std::string perf = PerfData(views, thresholds);
  if (!perf.empty()) result.text += " | " + perf;
  result.text += "\n";
  return result;
}

}  // namespace kovan::ctl
