// The install and remove steps on the real service control manager and
// registry.
#pragma once

#include <windows.h>

#include "common/win32/handles.h"
#include "service/host/service_setup.h"

namespace kovan {

// Holds the open handles between steps, so one object has to serve a whole install or remove run.
// Opening or creating again replaces the handle held before.
class CWin32ServiceSetup : public IServiceSetupPlatform {
 public:
  ~CWin32ServiceSetup() override;

  uint32_t GetModulePath(std::string* path) override;
  uint32_t CreateEventSourceKey() override;
  uint32_t SetEventSourceExpandString(const char* name, const std::string& value) override;
  uint32_t SetEventSourceDword(const char* name, uint32_t value) override;
  void CloseEventSourceKey() override;
  uint32_t DeleteEventSourceKey() override;
  // On failure the text behind failedCall belongs to this object and must not be used after it is
  // gone.
  uint32_t CreateProductKey(const char** failedCall) override;
  uint32_t OpenManager(bool allAccess) override;
  void CloseManager() override;
  uint32_t CreateServiceEntry(const std::string& path) override;
  uint32_t OpenServiceEntry() override;
  void CloseServiceEntry() override;
  uint32_t SetDescription(const std::string& text) override;
  uint32_t StartServiceEntry() override;
  uint32_t ControlStop(uint32_t* state) override;
  uint32_t QueryState(uint32_t* state) override;
  uint32_t DeleteServiceEntry() override;
  void Sleep(uint32_t milliseconds) override;

 private:
  CKeyHolder m_key;
  // Declared before m_service, so that members destroyed in reverse order also let go of the
  // service first.
  CServiceHandleHolder m_manager;
  CServiceHandleHolder m_service;
  // Keeps the name alive after CreateProductKey returns.
  std::string m_failedCall;
};

}  // namespace kovan
