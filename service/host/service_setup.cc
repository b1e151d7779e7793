/*
 * Installs and removes the service as a fixed chain of platform calls that ends at the first
 * failure. Install writes the event source, then the settings key, and only then creates and
 * starts the service, which needs both. Remove goes the other way: stop, delete, then drop the
 * event source. The helpers show their own failures through Fail, so the two entry points pass
 * those results on without showing them again. What has been opened is closed on the failure paths
 * too.
 */
#include "service/host/service_setup.h"

#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/host/service_codes.h"

namespace kovan {
namespace {

// With the one-second sleep in StopForRemove this allows a stopping service about 30 seconds.
constexpr int kStopPolls = 30;

// Returns the error it was given, so a caller can show and return it in one statement.
uint32_t Fail(uint32_t error, uint32_t message, const char* call) {
  MyError(error, message, call);
  return error;
}

// A failed value skips the later ones but still reaches the close below. Values already written
// stay in the key.
uint32_t RegisterEventSource(IServiceSetupPlatform& p, const std::string& path) {
  if (const uint32_t e = p.CreateEventSourceKey(); e != 0) return Fail(e, MSG_CANNOT_REGISTER, "RegCreateKeyEx()");
  uint32_t e = p.SetEventSourceExpandString("EventMessageFile", path);
  if (e != 0) {
    Fail(e, MSG_CANNOT_REGISTER, "RegSetValueEx(EventMessageFile)");
  } else if ((e = p.SetEventSourceExpandString("ParameterMessageFile", "%SystemRoot%\\System32\\kernel32.dll")) != 0) {
    Fail(e, MSG_CANNOT_REGISTER, "RegSetValueEx(ParameterMessageFile)");
  } else if ((e = p.SetEventSourceDword("TypesSupported", 7)) != 0) {
    Fail(e, MSG_CANNOT_REGISTER, "RegSetValueEx(TypesSupported)");
  }
  p.CloseEventSourceKey();
  return e;
}

// A service that already runs counts as started, so installing again over a running service
// succeeds.
uint32_t Start(IServiceSetupPlatform& p) {
  const uint32_t e = p.StartServiceEntry();
  if (e == 0 || e == kErrorServiceAlreadyRunning) return 0;
  return Fail(e, MSG_CANNOT_REGISTER, "StartService()");
}

// The service control manager splits an unquoted program path at its blanks and
// tries each prefix as a program ("C:\Program.exe" first for a path under
// "C:\Program Files"), so a path with a blank is registered in quotes, as
// Windows Installer registers it. A path without one stays as the system gave it.
std::string ServiceCommandLine(const std::string& path) {
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

// Creates the service, or opens the one already there, and starts it. Both branches close the
// service handle before returning; the manager handle stays open for InstallService to close.
uint32_t CreateAndStart(IServiceSetupPlatform& p, const std::string& path) {
  uint32_t e = p.CreateServiceEntry(ServiceCommandLine(path));
  if (e == kErrorServiceExists) {
    // Installed before: its configuration and description stay as they are.
    if ((e = p.OpenServiceEntry()) != 0) return Fail(e, MSG_CANNOT_REGISTER, "OpenService()");
    e = Start(p);
    p.CloseServiceEntry();
    return e;
  }
  if (e != 0) return Fail(e, MSG_CANNOT_REGISTER, "CreateService()");
  // From here on the service stays installed whatever fails.
  std::string description;
  const Reporting& reporting = GetReporting();
  // Without a message source the description cannot be made; the step then fails with 87 and the
  // service stays installed but is not started.
  e = reporting.messages ? reporting.messages->Format(MSG_DESCRIPTION, {}, &description) : 87;
  if (e != 0) {
    Fail(e, MSG_CANNOT_REGISTER, "MSG_DESCRIPTION");
  } else if ((e = p.SetDescription(description)) != 0) {
    Fail(e, MSG_CANNOT_REGISTER, "ChangeServiceConfig2()");
  } else {
    e = Start(p);
  }
  p.CloseServiceEntry();
  return e;
}

// Returns 0 when the service may be deleted. A stop request that was accepted, or a service that
// was not active, is enough. Polling is for a refused request, and only if the reported state is
// stop-pending.
uint32_t StopForRemove(IServiceSetupPlatform& p) {
  uint32_t state = 0;
  const uint32_t e = p.ControlStop(&state);
  if (e == 0 || e == kErrorServiceNotActive) return 0;
  // When the system is shutting down, the removal ends with this code and no message.
  if (e == kErrorShutdownInProgress) return e;
  if (e != kErrorServiceCannotAcceptCtrl) return Fail(e, MSG_CANNOT_DELETE, "ControlService(STOP)");
  // A service still pending at two polls and stopped at the third costs three seconds and gives 0.
  // One pending after all 30 polls, or one refusing in another state such as start-pending, falls
  // through to the error below.
  for (int polls = 0; state == scm::kStopPending && polls < kStopPolls; ++polls) {
    p.Sleep(1000);
    if (const uint32_t q = p.QueryState(&state); q != 0) return Fail(q, MSG_CANNOT_DELETE, "QueryServiceStatus()");
  }
  if (state == scm::kStopped) return 0;
  return Fail(kErrorServiceCannotAcceptCtrl, MSG_CANNOT_DELETE, "ControlService(STOP)");
}

// A key that is already gone counts as removed, so a removal can be repeated.
uint32_t RemoveEventSource(IServiceSetupPlatform& p) {
  const uint32_t e = p.DeleteEventSourceKey();
  if (e == 0 || e == kErrorFileNotFound) return 0;
  return Fail(e, MSG_CANNOT_DELETE, "RegDeleteKey()");
}

}  // namespace

uint32_t InstallService(IServiceSetupPlatform& p) {
  std::string path;
  if (const uint32_t e = p.GetModulePath(&path); e != 0) return Fail(e, MSG_CANNOT_REGISTER, "GetModuleFileName()");
  if (const uint32_t e = RegisterEventSource(p, path); e != 0) return e;
  // The running service needs its settings key; a first install makes it.
  const char* failedCall = "RegCreateKeyEx(settings)";
  if (const uint32_t e = p.CreateProductKey(&failedCall); e != 0) return Fail(e, MSG_CANNOT_REGISTER, failedCall);
  if (const uint32_t e = p.OpenManager(true); e != 0) return Fail(e, MSG_CANNOT_REGISTER, "OpenSCManager()");
  // The result is kept rather than returned at once, so that the manager is closed whatever
  // happened.
  const uint32_t e = CreateAndStart(p, path);
  p.CloseManager();
  return e;
}

uint32_t RemoveService(IServiceSetupPlatform& p) {
  if (const uint32_t e = p.OpenManager(false); e != 0) return Fail(e, MSG_CANNOT_DELETE, "OpenSCManager()");
  uint32_t e = p.OpenServiceEntry();
  if (e == 0) {
    e = StopForRemove(p);
    if (e == 0) {
      e = p.DeleteServiceEntry();
      if (e != 0) Fail(e, MSG_CANNOT_DELETE, "DeleteService()");
    }
    p.CloseServiceEntry();
    // The event source goes only after the service was deleted. If stopping or deleting fails, the
    // service that remains keeps its message texts.
    if (e == 0) e = RemoveEventSource(p);
  } else if (e == kErrorServiceDoesNotExist) {
    // With no service there may still be an event source, for example after an install that failed
    // between the two steps, so it is removed here as well.
    e = RemoveEventSource(p);
  } else {
    Fail(e, MSG_CANNOT_DELETE, "OpenService()");
  }
  p.CloseManager();
  return e;
}

}  // namespace kovan
