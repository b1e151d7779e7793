// navlixctl / pelkarctl: the command line, the commands and their exit
// codes, on the platform pieces the Win32 entry (win32/) or a test hands in.
//
//   status [--json]                        the service's view, as a table or JSON
//   check [--warn-temp C] [--crit-temp C]  a monitoring plugin: exit 0 OK,
//                                          1 WARNING, 2 CRITICAL, 3 UNKNOWN
//   metrics [--textfile DIR] [--every S]   Prometheus text, to stdout or DIR
//   task --textfile DIR [--every S]        registers the metrics writer as a
//   task --remove | --stop                 scheduled task, removes it, or
//                                          ends its running writer
//   testmail                               (manager edition) one test mail
//                                          to every recipient
//   every command: [--timeout S] (default 10 s), --help
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/platform/clock.h"
#include "common/platform/pipe_client.h"
#include "common/platform/registry.h"
#include "common/platform/service_exchange.h"
#include "service/mail/mail_sender.h"

namespace kovan::ctl {

inline constexpr uint32_t kDefaultTimeoutMs = 10000;
inline constexpr int kExitOk = 0;
inline constexpr int kExitWarning = 1;
inline constexpr int kExitCritical = 2;
inline constexpr int kExitUnknown = 3;

// Replaces DIR/name with text as a whole: a temporary file in DIR, written
// and flushed, then renamed over the old one, so a reader sees the old file
// or the new one and never a part. Returns 0 or the error; *step names the
// failed call.
class IFileReplacer {
 public:
  virtual ~IFileReplacer() = default;
  virtual uint32_t Replace(const std::string& dir, const std::string& name, const std::string& text,
                           std::string* step) = 0;
};

// The Task Scheduler's root folder. Register replaces a task of that name
// (its running instance is stopped first), registers it to run as the local
// system account and starts it; Remove stops and deletes it, Stop only ends
// its running instance, and for both a task that is not there is no failure. Both return 0 or the error; *step names
// the failed call, and *note says what was left undone without failing.
class ITaskScheduler {
 public:
  virtual ~ITaskScheduler() = default;
  virtual uint32_t Register(const std::string& name, const std::string& xml, std::string* step, std::string* note) = 0;
  virtual uint32_t Remove(const std::string& name, std::string* step) = 0;
  virtual uint32_t Stop(const std::string& name, std::string* step) = 0;
};

struct CompanionEnvironment {
  IPipeClient* pipe = nullptr;
  IClock* clock = nullptr;
  IRegistry* registry = nullptr;  // the product's key, for the test mail's settings
  IFileReplacer* files = nullptr;
  ITaskScheduler* tasks = nullptr;
  std::string programPath;  // this program's full path, for the task's action
  MailPlatform mail;        // manager edition
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
  // How many rounds --every makes before it returns; 0 for ever.
  unsigned everyRounds = 0;
  // The random spread added to each round of --every, so that companions
  // started together do not knock at the service's pipe at the same moment.
  std::function<uint32_t()> spread = RandomPollSpread;
};

// Runs one command line (without the program name). Returns the exit code.
int RunCompanion(const std::vector<std::string>& args, CompanionEnvironment& env);

// The program's name: "navlixctl" or "pelkarctl".
const char* CompanionName();

}  // namespace kovan::ctl
