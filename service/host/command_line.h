// The service program's command line: no argument runs the service; only
// the first argument counts otherwise, "-i" installs and "-u" removes, the
// letter compared without regard to case; anything else is refused.
#pragma once

namespace kovan {

enum class ServiceCommand { kRunService, kInstall, kRemove, kInvalid };

inline constexpr int kExitRefused = 50;  // unrecognised command line or unsupported system

ServiceCommand ParseServiceCommand(int argc, const char* const* argv);

// The system check that runs first: the NT platform (id 2), major version 5
// or later.
inline bool IsSupportedSystem(unsigned platformId, unsigned majorVersion) {
  return platformId == 2 && majorVersion >= 5;
}

}  // namespace kovan
