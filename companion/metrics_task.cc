/*
 * Builds the texts that describe the metrics writer to the Windows Task Scheduler: the task's
 * name, its command line and its XML definition. A folder from the user goes through TaskFolder
 * first, and the result into MetricsTaskXml, which quotes it for the command line and then escapes
 * it for XML. The functions touch neither the disk nor the scheduler, so they can be tested as
 * plain string functions.
 */
#include "companion/metrics_task.h"

#include <cctype>

#include "common/edition.h"

namespace kovan::ctl {
namespace {

// Works in one pass over the input, so the "&" of an inserted entity is not escaped again.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Removing and stopping find the task by this name, so a changed name would leave tasks registered
// earlier behind.
const char* MetricsTaskName() { return kMonitorEdition ? "PELKAR MONITOR METRICS" : "NAVLIX MANAGER METRICS"; }

// A run of backslashes is held back in slashes until the next character shows whether it must be
// doubled. For a\"b the run of 1 becomes 3 before the quote: two for the backslash, one to escape
// the quote.
std::string QuotedArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  // Before the closing quote, too.
  out.append(slashes * 2, '\\');
  return out + "\"";
}

bool TaskFolder(const std::string& given, std::string* folder) {
  std::string f = given;
  while (!f.empty() && f.back() == '"') f.pop_back();
  // The slash after the colon is required, because "C:metrics" is relative to the drive's current
  // folder. The cast keeps isalpha defined for negative char values.
  const bool drive = f.size() >= 3 && std::isalpha(static_cast<unsigned char>(f[0])) && f[1] == ':' && IsSlash(f[2]);
  const bool unc = f.size() >= 3 && IsSlash(f[0]) && IsSlash(f[1]) && !IsSlash(f[2]);
  if (!drive && !unc) return false;
  // Quotes at the end are gone by now; one further inside cannot belong to a Windows path. On a
  // refusal *folder is left untouched.
  if (f.find('"') != std::string::npos) return false;
  while (f.size() > 3 && IsSlash(f.back())) f.pop_back();
  *folder = f;
  return true;
}

std::string MetricsTaskXml(const std::string& program, const std::string& folder, unsigned everySeconds) {
  // Still unescaped here. XmlText is applied once, where the element is written; escaping first
  // would put entities inside the quoting.
  const std::string arguments =
      "metrics --textfile " + QuotedArgument(folder) + " --every " + std::to_string(everySeconds);
  const std::string product = kMonitorEdition ? "PELKAR MONITOR" : "NAVLIX MANAGER";
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  x += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
  x += "  <RegistrationInfo>\n";
  x += "    <Author>" + product + "</Author>\n";
  x += "    <Description>Writes the enclosure metrics of the " + product +
       " service for the exporter's textfile collector.</Description>\n";
  x += "  </RegistrationInfo>\n";
  x += "  <Triggers>\n";
  x += "    <BootTrigger>\n";
  x += "      <Enabled>true</Enabled>\n";
  x += "    </BootTrigger>\n";
  x += "  </Triggers>\n";
  x += "  <Principals>\n";
  x += "    <Principal id=\"LocalSystem\">\n";
  // The well-known SID of the local system account, which is the same in every language of
  // Windows.
  x += "      <UserId>S-1-5-18</UserId>\n";
  x += "      <RunLevel>HighestAvailable</RunLevel>\n";
  x += "    </Principal>\n";
  x += "  </Principals>\n";
  x += "  <Settings>\n";
  // A second start while the writer runs is dropped, so two instances do not write the same file.
  x += "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n";
  x += "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n";
  x += "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n";
  x += "    <AllowHardTerminate>true</AllowHardTerminate>\n";
  x += "    <StartWhenAvailable>true</StartWhenAvailable>\n";
  x += "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n";
  x += "    <IdleSettings>\n";
  x += "      <StopOnIdleEnd>false</StopOnIdleEnd>\n";
  x += "      <RestartOnIdle>false</RestartOnIdle>\n";
  x += "    </IdleSettings>\n";
  x += "    <AllowStartOnDemand>true</AllowStartOnDemand>\n";
  x += "    <Enabled>true</Enabled>\n";
  x += "    <Hidden>false</Hidden>\n";
  x += "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n";
  x += "    <WakeToRun>false</WakeToRun>\n";
  // The writer runs for ever: without this the scheduler would end it after
  // three days and the file would go stale until the next start-up.
  x += "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n";
  x += "    <Priority>7</Priority>\n";
  x += "    <RestartOnFailure>\n";
  x += "      <Interval>PT1M</Interval>\n";
  x += "      <Count>999</Count>\n";
  x += "    </RestartOnFailure>\n";
  x += "  </Settings>\n";
  // The context must equal the id of the Principal above, which ties the action to that account.
  x += "  <Actions Context=\"LocalSystem\">\n";
  x += "    <Exec>\n";
  x += "      <Command>" + XmlText(QuotedArgument(program)) + "</Command>\n";
  x += "      <Arguments>" + XmlText(arguments) + "</Arguments>\n";
  x += "    </Exec>\n";
  x += "  </Actions>\n";
  x += "</Task>\n";
  return x;
}

}  // namespace kovan::ctl
