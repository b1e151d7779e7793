// The companion's outputs of one exchange: the monitoring plugin's status
// line and performance data, the Prometheus text exposition, the readable
// status table and the status document in JSON. Each is a pure function of
// the exchange, so the same exchange always gives the same bytes.
#pragma once

#include <string>
#include <vector>

#include "companion/enclosure_view.h"
#include "companion/snapshot.h"

namespace kovan::ctl {

struct CheckResult {
  Severity severity = Severity::kUnknown;
  std::string text;  // the status line, performance data and a final newline
};

// "ENCLOSURES OK - 2 enclosures normal | label=value[UOM];warn;crit;min;max ..."
// While mail deliveries fail the state is at least WARNING and the line
// names the failing mail after the enclosures' text.
CheckResult PluginCheck(const Snapshot& snapshot, const Thresholds& thresholds);

// The metrics of windows_exporter's textfile collector: ASCII, LF, HELP and
// TYPE for every metric, one sample per series, a final newline.
std::string PrometheusText(const Snapshot& snapshot);

// The status as a table for a person, and as one JSON document.
std::string StatusTable(const Snapshot& snapshot);
std::string StatusJson(const Snapshot& snapshot);

// The mail health's line of the check: "mail failing - ..."; empty while
// every delivery goes through.
std::string MailCheckText(const MailHealth& health);

// The product's short name, "navlix" or "pelkar": metric prefix and file name.
const char* ProductName();

}  // namespace kovan::ctl
