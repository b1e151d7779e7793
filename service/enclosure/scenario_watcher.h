// The watcher of a scenario file (scenario.h): a simulator that follows the
// file while it changes, and the choice between it and the real drives that
// the running service makes at its start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/enclosure/drive_access.h"
#include "service/enclosure/scenario.h"
#include "service/enclosure/simulator.h"

namespace kovan {

// A simulator fed from a scenario file. The file is loaded at construction;
// Start() begins watching it (about once a second) on a thread of its own,
// and a changed file replaces the simulated state. A missing or malformed
// file is reported once (error 2 or 13; MSG_START_ERROR at the first load,
// MSG_RUN_ERROR later, insert naming the file and the line) and leaves a
// simulator with no drives, until a good file appears.
class CScenarioDriveAccess : public IDriveAccess {
 public:
  explicit CScenarioDriveAccess(std::string path, std::function<void(uint32_t ms)> sleep = {});
  ~CScenarioDriveAccess() override;

  void Start(uint32_t periodMs = 1000);
  void Stop();
  // One look at the file: reloads when its contents changed. The watch
  // thread calls this; tests call it directly.
  void CheckNow();

  uint32_t Open(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags,
                DriveHandle* handle) override {
    return simulator_.Open(path, access, share, creation, flags, handle);
  }
  uint32_t Control(DriveHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                   uint32_t* returned) override {
    return simulator_.Control(handle, code, in, inSize, out, outSize, returned);
  }
  void Close(DriveHandle handle) override { simulator_.Close(handle); }

  // Called after each load of a changed, good file (not the first one), as
  // Windows tells the service of a device arrival: drives may have come.
  // Runs on the watching thread under the watcher's lock; an empty function
  // ends the calls, and once SetChanged returns, none is under way.
  void SetChanged(std::function<void()> changed);

  CEnclosureSimulator& Simulator() { return simulator_; }
  // Number of successful loads so far (the first included).
  int Loads() const;

 private:
  void Load(bool first);
  void Watch(uint32_t periodMs);

  std::string path_;
  CEnclosureSimulator simulator_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool haveText_ = false;
  std::string lastText_;
  std::string lastProblem_;  // the problem reported last; empty after a good load
  int loads_ = 0;
  std::function<void()> changed_;
  std::thread thread_;
};

// The drive access of the running service: the real drives when
// scenarioPath is empty, else a watched simulator for that file, announced
// by one warning event that names the file.
// realDrives makes the real implementation (Win32 build).
std::unique_ptr<IDriveAccess> CreateDriveAccess(const std::string& scenarioPath,
                                                const std::function<std::unique_ptr<IDriveAccess>()>& realDrives);

}  // namespace kovan
