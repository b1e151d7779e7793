// Shutting the machine down on a temperature fault, behind an interface:
// the real one lives in win32/ and is created only by the service program,
// so no test can ever shut the machine down.
#pragma once

namespace kovan {

class IShutdown {
 public:
  virtual ~IShutdown() = default;
  // Enables the shutdown privilege of the process and asks the system to
  // shut down. Results are ignored; nothing is reported. Called on the
  // monitor thread under the engine's lock.
  virtual void ShutdownMachine() = 0;
};

// Does nothing; for engines that must never shut the machine down.
class CNoShutdown : public IShutdown {
 public:
  void ShutdownMachine() override {}
};

}  // namespace kovan
