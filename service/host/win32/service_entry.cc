// Program entry of the service (both editions): the system check, then the
// service itself (no argument), install (-i) or remove (-u).
#include <windows.h>
// windows.h first
#include <dbt.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "common/edition.h"
#include "common/platform/registry.h"
#include "common/report.h"
#include "common/report_flood.h"
#include "common/service_message_ids.h"
#include "common/win32/registry_win32.h"
#include "common/win32/win32_reporting.h"
#include "service/enclosure/scenario_watcher.h"
#include "service/enclosure/win32/drive_access_win32.h"
#include "service/engine/status_monitor.h"
#include "service/engine/win32/shutdown_win32.h"
#include "service/host/command_line.h"
#include "service/host/event_copy.h"
#include "service/host/monitor_pipe_engine.h"
#include "service/host/service_codes.h"
#include "service/host/service_setup.h"
#include "service/host/service_status.h"
#include "service/host/win32/engine_platform_win32.h"
#include "service/host/win32/win32_service_setup.h"
#include "service/mail/mail_health.h"
#include "service/pipe/pipe_server.h"
#include "service/pipe/win32/win32_pipe_transport.h"
#include "service/settings/settings_store.h"

namespace kovan {
namespace {

SERVICE_STATUS_HANDLE g_hStatus = nullptr;

class CScmStatusSink : public IServiceStatusSink {
 public:
  uint32_t SetStatus(const ServiceStatusRecord& r) override {
    SERVICE_STATUS status{r.serviceType, r.currentState, r.controlsAccepted, r.win32ExitCode, r.serviceSpecificExitCode,
                          r.checkPoint,  r.waitHint};
    return SetServiceStatus(g_hStatus, &status) ? 0 : GetLastError();
  }
};

CScmStatusSink g_statusSink;
CServiceStatus g_status(&g_statusSink);

// The pipe server and the engine, reachable by the control handler while
// they exist.
std::mutex g_serverLock;
CPipeServer* g_pServer = nullptr;
CStatusMonitor* g_pMonitor = nullptr;

// The interface class of disk devices (GUID_DEVINTERFACE_DISK).
constexpr GUID kDiskInterfaceClass = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

class CRunningReporter : public IServiceReporter {
 public:
  bool ReportRunning() override { return g_status.ReportToSCM(scm::kRunning, 0, 0) == 0; }
};

// A REG_SZ value of the product's key, or "" when it is missing or unusable.
std::string ReadTextValue(IRegistry& registry, const char* name) {
  RegistryKeyPtr key;
  if (registry.OpenKey(kRegistryKey, kKeyQueryValue, &key) != 0) return {};
  char buffer[MAX_PATH + 1] = {};
  uint32_t type = 0;
  uint32_t length = MAX_PATH;
  if (key->QueryValue(name, &type, buffer, &length) != 0 || type != kRegSz) return {};
  buffer[length < MAX_PATH ? length : MAX_PATH] = '\0';
  return buffer;
}

// Runs on the dispatcher's thread: the status report, the stop request and
// device arrivals; the server and the engine are reachable here only while
// they exist.
DWORD WINAPI ServiceCtrlHandler(DWORD control, DWORD eventType, LPVOID, LPVOID) {
  try {
    if (control == SERVICE_CONTROL_DEVICEEVENT) {
      // A disk came: the engine looks for new enclosures and probes the
      // given-up ones at its next pass.
      if (eventType == DBT_DEVICEARRIVAL) {
        std::lock_guard<std::mutex> lock(g_serverLock);
        if (g_pMonitor != nullptr) g_pMonitor->PostDeviceArrival();
      }
      return NO_ERROR;
    }
    if (g_status.BeginControl(control)) {
      std::lock_guard<std::mutex> lock(g_serverLock);
      if (g_pServer != nullptr) g_pServer->RequestStop();
    }
    g_status.ReportCurrent();
  } catch (...) {
    // Nothing may leave the control handler; the state stays as reported.
  }
  return NO_ERROR;
}

// Device arrivals of disks reach ServiceCtrlHandler while the holder lives.
class CDiskArrivals {
 public:
  explicit CDiskArrivals(SERVICE_STATUS_HANDLE status) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kDiskInterfaceClass;
    m_hNotify = RegisterDeviceNotificationA(status, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
    // Without it the engine still looks for new enclosures every 10 minutes.
    if (m_hNotify == nullptr) OutputDebugStringA("RegisterDeviceNotification() failed\n");
  }
  ~CDiskArrivals() {
    if (m_hNotify != nullptr) UnregisterDeviceNotification(m_hNotify);
  }
  CDiskArrivals(const CDiskArrivals&) = delete;
  CDiskArrivals& operator=(const CDiskArrivals&) = delete;

 private:
  HDEVNOTIFY m_hNotify = nullptr;
};

void RunService() {
  g_hStatus = RegisterServiceCtrlHandlerExA(kServiceName, ServiceCtrlHandler, nullptr);
  if (g_hStatus == nullptr) {
    MyReportError(GetLastError(), MSG_SERVICE_ENTRY, "RegisterServiceCtrlHandler()");
    return;
  }
  g_status.Prepare(scm::kWin32OwnProcess);

  CWin32Registry registry;
  // Diagnostic copy of every event to a file (see event_copy.h).
  static std::unique_ptr<CEventFileCopy> eventCopy;
  static std::unique_ptr<CWin32EventSink> eventSink;
  static std::unique_ptr<CFloodControlledEventSink> floodControl;
  if (const std::string copyPath = ReadTextValue(registry, "EventCopy"); !copyPath.empty()) {
    eventCopy = std::make_unique<CEventFileCopy>(copyPath);
    eventSink = std::make_unique<CWin32EventSink>(eventCopy.get());
    Reporting reporting = GetReporting();
    floodControl = std::make_unique<CFloodControlledEventSink>(*eventSink, *reporting.messages, SystemClock());
    reporting.events = floodControl.get();
    SetReporting(reporting);
  }

  {
    // The simulator stands in for the drives when "Simulator" names a scenario.
    std::unique_ptr<IDriveAccess> drives = CreateServiceDriveAccess(ReadTextValue(registry, "Simulator"));
    MonitorEnvironment environment;
    environment.drives = drives.get();
    CSettingsStore settings(registry);
    environment.settings = &settings;
    environment.reportStartPending = [](uint32_t waitHint) { g_status.ReportToSCM(scm::kStartPending, 0, waitHint); };
    // Clock, temperature shutdown, mail and debug output of the real machine.
    UseWin32EnginePlatform(environment);
#if !KOVAN_MONITOR_EDITION
    // Simulated enclosures never shut the real machine down.
    static CRecordedShutdown recordedShutdown;
    if (!ReadTextValue(registry, "Simulator").empty()) environment.shutdown = &recordedShutdown;
    // The mail thread's health, for programs that read it without the pipe.
    static CRegistryMailHealth mailHealth(registry, kRegistryKey);
    environment.mailPlatform.health = &mailHealth;
#endif
    CStatusMonitor monitor(environment);
    CMonitorPipeEngine engine(monitor);
    CWin32PipeTransport transport;
    CRunningReporter reporter;
    CPipeServer server(transport, engine, reporter);
    // A changed scenario stands in for a device arrival.
    auto* scenario = dynamic_cast<CScenarioDriveAccess*>(drives.get());
    if (scenario != nullptr) scenario->SetChanged([&monitor] { monitor.PostDeviceArrival(); });
    CRegistrySettingsPolicy policy(registry);
    server.SetSettingsPolicy(&policy);
    {
      std::lock_guard<std::mutex> lock(g_serverLock);
      g_pServer = &server;
      g_pMonitor = &monitor;
    }
    {
      CDiskArrivals arrivals(g_hStatus);
      server.Run();
    }
    if (scenario != nullptr) scenario->SetChanged({});
    std::lock_guard<std::mutex> lock(g_serverLock);
    g_pServer = nullptr;
    g_pMonitor = nullptr;
  }

  if (const uint32_t error = g_status.ReportToSCM(scm::kStopped, 0, 0); error != 0) {
    MyReportError(error, MSG_SERVICE_ENTRY, "ReportToSCM(STOPPED)");
  }
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  try {
    RunService();
  } catch (const std::exception&) {
    g_status.ReportToSCM(scm::kStopped, ERROR_EXCEPTION_IN_SERVICE, 0);
  } catch (...) {
    g_status.ReportToSCM(scm::kStopped, ERROR_EXCEPTION_IN_SERVICE, 0);
  }
}

int Main(int argc, char** argv) {
  InstallWin32Reporting();

  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL versionRead = GetVersionExA(&version);
#pragma GCC diagnostic pop
  if (!versionRead) {
    MyError(GetLastError(), MSG_STARTUP_FAILED, "GetVersionEx()");
    return kExitRefused;
  }
  if (!IsSupportedSystem(version.dwPlatformId, version.dwMajorVersion)) {
    MyMessageBox(MSG_NOT_SUPPORTED_OS);
    return kExitRefused;
  }

  switch (ParseServiceCommand(argc, argv)) {
    case ServiceCommand::kRunService: {
      SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kServiceName), ServiceMain}, {nullptr, nullptr}};
      if (!StartServiceCtrlDispatcherA(table)) {
        const DWORD error = GetLastError();
        MyError(error, MSG_CANNOT_ACTIVATE, "StartServiceCtrlDispatcher()");
        return static_cast<int>(error);
      }
      return 0;
    }
    case ServiceCommand::kInstall: {
      CWin32ServiceSetup setup;
      return static_cast<int>(InstallService(setup));
    }
    case ServiceCommand::kRemove: {
      CWin32ServiceSetup setup;
      return static_cast<int>(RemoveService(setup));
    }
    case ServiceCommand::kInvalid:
      break;
  }
  return kExitRefused;
}

}  // namespace
}  // namespace kovan

int main(int argc, char** argv) {
  try {
    return kovan::Main(argc, argv);
  } catch (...) {
    return ERROR_EXCEPTION_IN_SERVICE;
  }
}
