// The machine's shutdown: enables SeShutdownPrivilege for the process and
// calls ExitWindowsEx(EWX_SHUTDOWN). Created only by the service program.
#pragma once

#include "service/engine/shutdown.h"

namespace kovan {

class CWin32Shutdown : public IShutdown {
 public:
  void ShutdownMachine() override;
};

}  // namespace kovan
