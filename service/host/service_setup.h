// Install and remove of the service and its event source, over the few
// service control manager and registry calls they need. Every failure is
// shown with MyError under MSG_CANNOT_REGISTER (install) or
// MSG_CANNOT_DELETE (remove) and becomes the result; the first failing step
// ends the operation.
#pragma once

#include <cstdint>
#include <string>

namespace kovan {

// The platform side. Each call returns 0 or the Win32 error number. The
// implementation holds at most one open manager, service and key handle
// and closes them in Close*().
class IServiceSetupPlatform {
 public:
  virtual ~IServiceSetupPlatform() = default;

  virtual uint32_t GetModulePath(std::string* path) = 0;

  // The event source key, created or opened with KEY_ALL_ACCESS.
  virtual uint32_t CreateEventSourceKey() = 0;
  virtual uint32_t SetEventSourceExpandString(const char* name, const std::string& value) = 0;
  virtual uint32_t SetEventSourceDword(const char* name, uint32_t value) = 0;
  virtual void CloseEventSourceKey() = 0;
  virtual uint32_t DeleteEventSourceKey() = 0;

  // The product's settings key with its defaults, when it is missing.
  // *failedCall names the failed call.
  virtual uint32_t CreateProductKey(const char** failedCall) = 0;

  // allAccess: SC_MANAGER_ALL_ACCESS, else SC_MANAGER_CONNECT.
  virtual uint32_t OpenManager(bool allAccess) = 0;
  virtual void CloseManager() = 0;
  virtual uint32_t CreateServiceEntry(const std::string& path) = 0;
  virtual uint32_t OpenServiceEntry() = 0;
  virtual void CloseServiceEntry() = 0;
  virtual uint32_t SetDescription(const std::string& text) = 0;
  virtual uint32_t StartServiceEntry() = 0;
  // SERVICE_CONTROL_STOP; *state: the state the manager reported with it.
  virtual uint32_t ControlStop(uint32_t* state) = 0;
  virtual uint32_t QueryState(uint32_t* state) = 0;
  virtual uint32_t DeleteServiceEntry() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// Both return the program's exit code: 0 or the error of the failed step.
uint32_t InstallService(IServiceSetupPlatform& platform);
uint32_t RemoveService(IServiceSetupPlatform& platform);

}  // namespace kovan
