/*
 * Maps the first argument to a command by exact match.
 */
#include "service/host/command_line.h"

namespace kovan {

ServiceCommand ParseServiceCommand(int argc, const char* const* argv) {
  if (argc <= 1) return ServiceCommand::kRunService;
  const char* arg = argv[1];
  // The checks run left to right, so a bare "-" stops at its terminator before arg[2] is read;
  // "-install" fails at arg[2].
  if (arg == nullptr || arg[0] != '-' || arg[1] == '\0' || arg[2] != '\0') return ServiceCommand::kInvalid;
  switch (arg[1]) {
    case 'i':
    case 'I':
      return ServiceCommand::kInstall;
    case 'u':
    case 'U':
      return ServiceCommand::kRemove;
    default:
      return ServiceCommand::kInvalid;
  }
}

}  // namespace kovan
