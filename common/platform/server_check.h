// Whether the other end of the service's pipe may be trusted: a process
// that took the pipe name while the service was down must not receive our
// requests (the settings carry the mail passwords). The Win32 side fetches
// the two process ids; the decision stays here, where it is tested.
#pragma once

#include <cstdint>

namespace kovan::tray {

enum class ServerIdentity { kProceed, kMismatch };

// pipeServer: the pipe's server process id; service: the service's process
// id from the service control manager. Either may be 0 (unknown, as under
// Wine, or the service not running under the control manager): proceed.
inline ServerIdentity CheckServerIdentity(uint32_t pipeServer, uint32_t service) {
  if (pipeServer == 0 || service == 0) return ServerIdentity::kProceed;
  return pipeServer == service ? ServerIdentity::kProceed : ServerIdentity::kMismatch;
}

}  // namespace kovan::tray
