/*
 * Runs one command of the companion program and gives its exit code. RunCompanion parses the
 * arguments into Options, settles help and command-line errors, then passes control to one
 * function per command. Status, check and metrics get their data through Fetch, which makes one
 * exchange with the service; the task command talks to the Task Scheduler and testmail to the mail
 * sender. Pipe, clock, files, tasks and output all come from the environment object, so the code
 * here touches no console or system call directly. Exit codes follow the monitoring plugins'
 * scheme, with 3 for a bad command line.
 */
#include "companion/companion.h"

#include <cstdlib>
#include <optional>

#include "common/edition.h"
#include "companion/metrics_task.h"
#include "companion/outputs.h"
#include "companion/snapshot.h"
#include "companion/test_mail.h"

namespace kovan::ctl {
namespace {

const char* const kUsage =
    "usage: %s COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  status [--json]                        what the service sees, as a table or as JSON\n"
    "  check [--warn-temp C] [--crit-temp C]  a monitoring plugin (exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN)\n"
#if !KOVAN_MONITOR_EDITION
    "        [--no-mail]\n"
#endif
    "  metrics [--textfile DIR] [--every S]   Prometheus metrics, to standard output or to DIR\\%s.prom\n"
    "  task --textfile DIR [--every S]        run \"metrics --textfile DIR --every S\" at start-up (a scheduled task)\n"
    "  task --remove | --stop                 remove that scheduled task, or end its running writer\n"
#if !KOVAN_MONITOR_EDITION
    "  testmail                               send a test mail to every recipient of the mail settings\n"
#endif
    "\n"
    "Every command takes --timeout S (seconds for the exchange with the service, default 10)\n"
    "and --help. \"%s COMMAND --help\" tells more.\n";

const char* const kStatusHelp =
    "usage: %s status [--json] [--timeout S]\n"
    "\n"
    "Asks the service over its pipe for the latest status and prints every enclosure's drive,\n"
    "model, firmware, array status, RAID level, rebuild progress, disks and case bays.\n"
    "--json prints one JSON document instead (fields in the documentation).\n"
    "Exit code: 0 when the service answered, 3 when it did not.\n";

const char* const kCheckHelp =
    "usage: %s check [--warn-temp C] [--crit-temp C] [--timeout S]\n"
    "\n"
    "A monitoring plugin: one status line with performance data, and the exit code\n"
    "  0 OK        every enclosure normal\n"
    "  1 WARNING   degraded, rebuilding, rebuild pause, Active Repair ended with error,\n"
    "              or a bay at or above --warn-temp degrees Celsius\n"
    "  2 CRITICAL  a failed disk, system pause or stop, a case fault, an access error,\n"
    "              unsupported firmware, or a bay at or above --crit-temp\n"
    "  3 UNKNOWN   no service, a refused, short or timed-out exchange, no enclosure found\n"
#if !KOVAN_MONITOR_EDITION
    "While the service's mail deliveries fail the state is at least WARNING and the line\n"
    "names the failing mail; --no-mail leaves mail out.\n"
#endif
    "--timeout S bounds the exchange (default 10 seconds).\n";

const char* const kMetricsHelp =
    "usage: %s metrics [--textfile DIR] [--every S] [--timeout S]\n"
    "\n"
    "Prints the metrics in Prometheus' text format. --textfile DIR writes them to\n"
    "DIR\\%s.prom instead, for windows_exporter's textfile collector, replacing the\n"
    "file as a whole. --every S keeps rewriting it every S seconds.\n"
    "%s_up is 1 while the service answers and 0 when it does not.\n"
    "Exit code: 0 when written, 1 when the file could not be written, 3 for a bad command line.\n";

const char* const kTaskHelp =
    "usage: %s task --textfile DIR [--every S]\n"
    "       %s task --remove | --stop\n"
    "\n"
    "Registers the metrics writer as a scheduled task that runs\n"
    "  \"%s metrics --textfile DIR --every S\" (S is 60 unless given)\n"
    "at every start-up of the system as the local system account, without a time limit,\n"
    "and starts it now; an older task of the same name is stopped and replaced. --remove\n"
    "stops and deletes it; --stop only ends the running writer (the package does so before\n"
    "it replaces the program). DIR is a full path (a drive's or a share's). Needs the rights\n"
    "of an administrator. The package does this when given METRICSDIR.\n"
    "Exit code: 0 when done, 1 when the Task Scheduler refused, 3 for a bad command line.\n";

const char* const kTestMailHelp =
    "usage: %s testmail [--timeout S]\n"
    "\n"
    "Reads the mail settings from the service's registry key and sends one test mail to\n"
    "every recipient through the service's own mail sender, printing every step of the\n"
    "dialogue with the server's replies (passwords are never shown). Needs the rights to\n"
    "read the service's key (an administrator). --timeout S bounds every network step\n"
    "(default 30 seconds).\n"
    "Exit code: 0 when every recipient was accepted, 1 when any was not, 3 when the\n"
    "settings cannot be used.\n";

// Fills up to three %s; surplus arguments are ignored, as printf rules allow. Text beyond 2047
// characters is cut off, so a help text that grows past that needs a larger buffer.
std::string Printf(const char* format, const char* a = "", const char* b = "", const char* c = "") {
  char text[2048];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string Help(const char* text) {
  // The task's help names the program three times; the others name the
  // program, then the product.
  if (text == kTaskHelp) return Printf(text, CompanionName(), CompanionName(), CompanionName());
  return Printf(text, CompanionName(), ProductName(), ProductName());
}

// An empty optional means the option was not given, which lets each command apply its own default:
// --every, for one, is 60 for task but a single round for metrics.
struct Options {
  std::string command;
  bool help = false;
  bool json = false;
  bool noMail = false;
  bool remove = false;
  bool stop = false;
  std::optional<std::string> textfile;
  std::optional<double> every;
  std::optional<double> timeout;
  Thresholds thresholds;
};

bool Number(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "10s" fails. The negated comparison also turns away NaN,
  // which v < 0 would let through. The upper bound keeps seconds times 1000 within 32 bits:
  // 1000000 gives 1000000000.
  if (end == nullptr || *end != '\0' || !(v >= 0) || v > 1e6) return false;
  *value = v;
  return true;
}

// Parses the command line; on failure *error says why.
bool Parse(const std::vector<std::string>& args, Options* o, std::string* error) {
  size_t i = 0;
  // Only a first argument without a leading dash is the command, so "--help" alone leaves the
  // command empty and gets the general usage.
  if (i < args.size() && args[i].rfind("-", 0) != 0) o->command = args[i++];
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name, std::string* v) {
      if (i + 1 >= args.size()) {
        *error = std::string(name) + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    auto number = [&](const char* name, std::optional<double>* target) {
      std::string v;
      double d = 0;
      if (!value(name, &v)) return false;
      if (!Number(v, &d)) {
        *error = std::string(name) + ": not a number: " + v;
        return false;
      }
      *target = d;
      return true;
    };
    // Options are matched together with the command, so one that belongs to another command ends
    // as unknown: "check --json" fails. Parsing stops at the first error, and a help option counts
    // only if it came earlier: "status --help --x" shows help, "status --x --help" the error.
    const std::string& c = o->command;
    if (a == "--help" || a == "-h" || a == "/?") {
      o->help = true;
    } else if (a == "--timeout" || a == "-t") {
      if (!number("--timeout", &o->timeout)) return false;
      // 0 gets through Number and is refused here; the comma expression stores the message and
      // yields false.
      if (*o->timeout <= 0) return (*error = "--timeout must be above 0", false);
    } else if (a == "--json" && c == "status") {
      o->json = true;
    } else if (a == "--no-mail" && c == "check" && !kMonitorEdition) {
      o->noMail = true;
    } else if (a == "--warn-temp" && c == "check") {
      if (!number("--warn-temp", &o->thresholds.warnTemperature)) return false;
    } else if (a == "--crit-temp" && c == "check") {
      if (!number("--crit-temp", &o->thresholds.critTemperature)) return false;
    } else if (a == "--remove" && c == "task") {
      o->remove = true;
    } else if (a == "--stop" && c == "task") {
      o->stop = true;
    } else if (a == "--textfile" && (c == "metrics" || c == "task")) {
      std::string v;
      if (!value("--textfile", &v)) return false;
      o->textfile = v;
    } else if (a == "--every" && (c == "metrics" || c == "task")) {
      if (!number("--every", &o->every)) return false;
      if (*o->every < 1) return (*error = "--every must be at least 1 second", false);
    } else {
      *error = "unknown option: " + a;
      return false;
    }
  }
  // These checks wait for the whole line because options can come in any order. "task --help"
  // fails the second one, but RunCompanion looks at help before it looks at the result.
  if (o->every && !o->textfile) return (*error = "--every needs --textfile", false);
  // Exactly one of the three has to be given: a bare "task" counts 0, "task --stop --remove" 2.
  if (o->command == "task" && int(o->remove) + int(o->stop) + int(o->textfile.has_value()) != 1) {
    return (*error = "task needs one of --textfile DIR, --remove and --stop", false);
  }
  return true;
}

uint32_t TimeoutMs(const Options& o, uint32_t fallback) {
  return o.timeout ? static_cast<uint32_t>(*o.timeout * 1000.0) : fallback;
}

// The exchange, and the mail health beside it when the service answered
// (manager edition): the values the service keeps under its key.
Snapshot Fetch(const Options& o, CompanionEnvironment& env, bool withMail = true) {
  Snapshot s = FetchSnapshot(*env.pipe, *env.clock, TimeoutMs(o, kDefaultTimeoutMs));
#if !KOVAN_MONITOR_EDITION
  if (withMail && s.Up() && env.registry != nullptr) {
    MailHealth health;
    LoadMailHealth(*env.registry, kRegistryKey, &health);  // none written yet: nothing tried, nothing failing
    s.mail = health;
  }
#else
  (void)withMail;
#endif
  return s;
}

int Status(const Options& o, CompanionEnvironment& env) {
  const Snapshot s = Fetch(o, env);
  // JSON goes to env.out even when the service is silent, so a script gets a document in both
  // cases; the table goes to env.err then. The exit code tells the cases apart.
  if (o.json) {
    env.out(StatusJson(s));
  } else if (s.Up()) {
    env.out(StatusTable(s));
  } else {
    env.err(StatusTable(s));
  }
  return s.Up() ? kExitOk : kExitUnknown;
}

int Check(const Options& o, CompanionEnvironment& env) {
  const Snapshot s = Fetch(o, env, !o.noMail);
  const CheckResult r = PluginCheck(s, o.thresholds);
  env.out(r.text);
  // The severity doubles as the exit code, so its numbers have to stay 0 to 3 as the check's help
  // lists them.
  return static_cast<int>(r.severity);
}

int Metrics(const Options& o, CompanionEnvironment& env) {
  // Without a file the result is 0 even when the service is silent: the text itself carries that,
  // as 0 in the up metric.
  if (!o.textfile) {
    env.out(PrometheusText(Fetch(o, env)));
    return kExitOk;
  }
  const std::string name = std::string(ProductName()) + ".prom";
  // An everyRounds of 0 means no limit, so with --every the loop then runs until the process is
  // ended.
  for (unsigned round = 1;; ++round) {
    const uint32_t start = env.clock->TickCount();
    const std::string text = PrometheusText(Fetch(o, env));
    std::string step;
    const uint32_t error = env.files->Replace(*o.textfile, name, text, &step);
    if (error != 0) {
      env.err(std::string(CompanionName()) + " metrics: " + step + " failed with error " + std::to_string(error) +
              "\n");
      // A single write ends here. With --every a failed write is only reported, and the next round
      // tries again.
      if (!o.every) return kExitWarning;
    }
    if (!o.every || (env.everyRounds != 0 && round >= env.everyRounds)) return error == 0 ? kExitOk : kExitWarning;
    const uint32_t period = static_cast<uint32_t>(*o.every * 1000.0);
    // Unsigned subtraction gives the right span even when the tick counter wraps: from 0xFFFFFF00
    // to 0x100 is 0x200, 512 ms.
    const uint32_t spent = env.clock->TickCount() - start;
    const uint32_t spread = env.spread ? env.spread() : 0;
    // The round's own time is taken off the period: with --every 60 and 2 s spent it sleeps 58000
    // ms plus the spread. A round longer than the period sleeps for the spread alone.
    env.clock->Sleep((spent < period ? period - spent : 0) + spread);
  }
}

// Parse has made sure that exactly one of --stop, --remove and --textfile is present, so the last
// part can read *o.textfile unchecked.
int Task(const Options& o, CompanionEnvironment& env) {
  const std::string name = MetricsTaskName();
  std::string step;
  if (o.stop) {
    const uint32_t error = env.tasks->Stop(name, &step);
    if (error != 0) {
      env.err(std::string(CompanionName()) + " task: " + step + " failed with error " + std::to_string(error) + "\n");
      return kExitWarning;
    }
    env.out("Stopped the writer of the scheduled task \"" + name + "\", if it ran.\n");
    return kExitOk;
  }
  if (o.remove) {
    const uint32_t error = env.tasks->Remove(name, &step);
    if (error != 0) {
      env.err(std::string(CompanionName()) + " task: " + step + " failed with error " + std::to_string(error) + "\n");
      return kExitWarning;
    }
    env.out("Removed the scheduled task \"" + name + "\".\n");
    return kExitOk;
  }
  std::string folder;
  // A scheduled task does not run in the caller's current directory, so a relative path would
  // point elsewhere. It counts as a bad command line, hence exit code 3 and the help text.
  if (!TaskFolder(*o.textfile, &folder)) {
    env.err(std::string(CompanionName()) + ": --textfile needs a full path (C:\\... or \\\\server\\share\\...): " +
            *o.textfile + "\n" + Help(kTaskHelp));
    return kExitUnknown;
  }
  // A fraction is dropped, 90.5 becoming 90; Parse's minimum of 1 keeps the result from being 0.
  const unsigned every = o.every ? static_cast<unsigned>(*o.every) : 60;
  std::string note;
  const uint32_t error = env.tasks->Register(name, MetricsTaskXml(env.programPath, folder, every), &step, &note);
  if (error != 0) {
    env.err(std::string(CompanionName()) + " task: " + step + " failed with error " + std::to_string(error) + "\n");
    return kExitWarning;
  }
  env.out("Registered the scheduled task \"" + name + "\": at every start-up, as the local system account,\n  " +
          QuotedArgument(env.programPath) + " metrics --textfile " + QuotedArgument(folder) + " --every " +
          std::to_string(every) + "\n");
  if (!note.empty()) env.out(note + "\n");
  return kExitOk;
}

}  // namespace

const char* CompanionName() { return kMonitorEdition ? "pelkarctl" : "navlixctl"; }

int RunCompanion(const std::vector<std::string>& args, CompanionEnvironment& env) {
  Options o;
  std::string error;
  const bool parsed = Parse(args, &o, &error);
  const bool known = o.command == "status" || o.command == "check" || o.command == "metrics" || o.command == "task" ||
                     (!kMonitorEdition && o.command == "testmail");
  // Help comes before the errors, so it works on a line that is otherwise incomplete; for an
  // unknown command it is not given and the error below applies.
  if (o.help && (o.command.empty() || known)) {
    const char* text = o.command == "status"    ? kStatusHelp
                       : o.command == "check"   ? kCheckHelp
                       : o.command == "metrics" ? kMetricsHelp
                       : o.command == "task"    ? kTaskHelp
                       : o.command.empty()      ? kUsage
                                                : kTestMailHelp;
    env.out(Help(text));
    return kExitOk;
  }
  // Parse's own message is kept if it has one. An unknown command replaces it, because its options
  // were refused merely for lack of a matching command: "foo --json" reports foo, not --json.
  if (o.command.empty() && parsed) error = "no command";
  if (!known && !o.command.empty()) error = "unknown command: " + o.command;
  if (!parsed || !known) {
    env.err(std::string(CompanionName()) + ": " + error + "\n" + Help(kUsage));
    return kExitUnknown;
  }
  if (o.command == "status") return Status(o, env);
  if (o.command == "check") return Check(o, env);
  if (o.command == "metrics") return Metrics(o, env);
  if (o.command == "task") return Task(o, env);
#if !KOVAN_MONITOR_EDITION
  // A copy, so that --timeout holds for this run and leaves env.mail as it was; without it the
  // timeout already in env.mail applies.
  MailPlatform mail = env.mail;
  if (o.timeout) mail.timeoutMs = TimeoutMs(o, mail.timeoutMs);
  return SendTestMail(*env.registry, mail, env.out, env.err);
#else
  return kExitUnknown;
#endif
}

}  // namespace kovan::ctl
