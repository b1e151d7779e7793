// The Win32 platform of the running service's engine: the Win32 clock, the
// real temperature shutdown, and (manager edition) the mail sender's
// Winsock platform. Only the service program calls this; tests never do, so
// no test can shut the machine down.
#pragma once

#include "service/engine/status_monitor.h"

namespace kovan {

// Fills environment's clock, shutdown and mail platform with objects that
// live as long as the process. Drives and registry stay the caller's.
void UseWin32EnginePlatform(MonitorEnvironment& environment);

}  // namespace kovan
