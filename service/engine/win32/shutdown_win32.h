// The machine's shutdown: enables SeShutdownPrivilege for the process and
// calls ExitWindowsEx(EWX_SHUTDOWN); a refusal is reported with the call and
// its error. Created only by the service program.
#pragma once

#include "service/engine/shutdown.h"

namespace kovan {

class CWin32Shutdown : public IShutdown {
 public:
  void ShutdownMachine() override;
};

// While simulated enclosures stand in for the drives, a temperature fault
// of theirs is no reason to stop the real machine: the request is written
// as a warning event instead.
class CRecordedShutdown : public IShutdown {
 public:
  void ShutdownMachine() override;
};

}  // namespace kovan
