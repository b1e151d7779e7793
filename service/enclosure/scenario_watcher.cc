// The watcher of a scenario file: the running service's simulator follows
// the file while it changes.
#include "service/enclosure/scenario_watcher.h"

#include <array>
#include <chrono>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "common/win_errors.h"

namespace kovan {

// Keeps a simulator in step with a scenario file by reading the whole file and comparing it with
// the text seen last. The constructor, the watch thread and direct checks all go through Load(),
// which holds the mutex throughout, so loads never overlap. The same mutex guards the stop flag,
// on which the thread waits between looks.
CScenarioDriveAccess::CScenarioDriveAccess(std::string path, std::function<void(uint32_t ms)> sleep)
    : path_(std::move(path)), simulator_(std::move(sleep)) {
  Load(true);
}

CScenarioDriveAccess::~CScenarioDriveAccess() { Stop(); }

int CScenarioDriveAccess::Loads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loads_;
}

void CScenarioDriveAccess::Load(bool first) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t message = first ? MSG_START_ERROR : MSG_RUN_ERROR;
  std::string text;
  if (!ReadScenarioFile(path_, &text)) {
    // Forgets the old text, so a file that comes back with the same contents is loaded again.
    haveText_ = false;
    simulator_.SetScenario(SimScenario());
    const std::string problem = "Simulator scenario \"" + path_ + "\": the file cannot be read";
    if (problem != lastProblem_) {
      lastProblem_ = problem;
      MyReportError(kErrorFileNotFound, message, problem);
    }
    return;
  }
  if (haveText_ && text == lastText_) return;
  // The text is remembered before parsing, so a bad file is not parsed again until it changes.
  haveText_ = true;
  lastText_ = text;
  SimScenario scenario;
  ScenarioError error;
  if (!ParseScenario(text, &scenario, &error)) {
    simulator_.SetScenario(SimScenario());
    const std::string problem =
        "Simulator scenario \"" + path_ + "\", line " + std::to_string(error.line) + ": " + error.message;
    if (problem != lastProblem_) {
      lastProblem_ = problem;
      MyReportError(kErrorInvalidData, message, problem);
    }
    return;
  }
  simulator_.SetScenario(scenario);
  lastProblem_.clear();
  ++loads_;
  // The mutex is held and is not recursive, so the callback must not call Loads(), CheckNow(),
  // SetChanged(), Start() or Stop().
  if (!first && changed_) changed_();
}

void CScenarioDriveAccess::SetChanged(std::function<void()> changed) {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_ = std::move(changed);
}

void CScenarioDriveAccess::CheckNow() { Load(false); }

void CScenarioDriveAccess::Start(uint32_t periodMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  // Lets the watcher be started again after a Stop().
  stop_ = false;
  thread_ = std::thread([this, periodMs] { Watch(periodMs); });
}

void CScenarioDriveAccess::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joins without the lock, because the thread may need it to finish a load.
  if (thread_.joinable()) thread_.join();
}

void CScenarioDriveAccess::Watch(uint32_t periodMs) {
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // True means stop, even if it was requested before the wait began; a timeout gives false
        // and leads to a check.
        if (wake_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return stop_; })) return;
      }
      CheckNow();
    }
  } catch (...) {
    // The watcher ends quietly; the simulator keeps its last state.
  }
}

std::unique_ptr<IDriveAccess> CreateDriveAccess(const std::string& scenarioPath,
                                                const std::function<std::unique_ptr<IDriveAccess>()>& realDrives) {
  if (scenarioPath.empty()) return realDrives ? realDrives() : nullptr;
  // Whoever reads the log must see that these enclosures are not real.
  const std::array<MsgArg, 1> file{MsgArg(scenarioPath)};
  // Logged before construction, so it precedes any fault from the first load.
  MyReportEventV(EVENTLOG_WARNING_TYPE_, MSG_SIMULATOR_IN_USE, file);
  auto simulated = std::make_unique<CScenarioDriveAccess>(scenarioPath);
  simulated->Start();
  return simulated;
}

}  // namespace kovan
