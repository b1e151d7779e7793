// The real service programs under Wine's service control manager, seen from
// outside: the command line, install and remove, and the pipe exchanges
// against the enclosure simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/e2e/service/win32/e2e_support.h"

namespace e2e {
namespace {

const Edition& ed = ThisEdition();

std::string Exe() { return "\"" + BinPath(ed.exe) + "\""; }

std::string EventSourceKey() {
  return std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + ed.service;
}

// Watches for the service program's message box (its caption is the
// service name), reads its text and presses OK.
class BoxWatcher {
 public:
  BoxWatcher()
      : thread_([this] {
          while (!stop_) {
            if (HWND box = FindWindowA(nullptr, ed.service)) {
              std::string text;
              EnumChildWindows(
                  box,
                  [](HWND child, LPARAM p) -> BOOL {
                    char buf[2048] = {};
                    GetWindowTextA(child, buf, sizeof buf);
                    *reinterpret_cast<std::string*>(p) += std::string(buf) + "|";
                    return TRUE;
                  },
                  reinterpret_cast<LPARAM>(&text));
              // One box may be met several times before it has closed.
              if (box != last_) texts_.push_back(text);
              last_ = box;
              PostMessageA(box, WM_COMMAND, IDOK, 0);
              Sleep(200);
            }
            Sleep(50);
          }
        }) {}
  ~BoxWatcher() { Stop(); }
  std::vector<std::string> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return texts_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::string> texts_;
  HWND last_ = nullptr;
  std::thread thread_;
};

class ServiceCommandLine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RemoveServiceAndWait()); }
  void TearDown() override { EXPECT_TRUE(RemoveServiceAndWait()); }
};

TEST_F(ServiceCommandLine, InstallConfiguresStartsAndRemoveDeletes) {
  // A first install on the machine: no settings key yet.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, ed.key);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, ed.key);
  ASSERT_FALSE(KeyExists(ed.key));
  ASSERT_EQ(RunProgram(Exe() + " -i", 60000), 0);
  ASSERT_TRUE(WaitFor([] { return ServiceState() == SERVICE_RUNNING; }, 60000)) << ServiceState();

  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE svc = OpenServiceA(scm, ed.service, SERVICE_QUERY_CONFIG);
  ASSERT_NE(svc, nullptr);
  alignas(8) BYTE buffer[8192];
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfigA(svc, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer), sizeof buffer, &needed));
  const auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  // A program path with a blank is registered in quotes.
  const std::string program = BinPath(ed.exe);
  const std::string registered = program.find(' ') == std::string::npos ? program : "\"" + program + "\"";
  EXPECT_STRCASEEQ(config->lpBinaryPathName, registered.c_str());
  EXPECT_STREQ(config->lpDisplayName, ed.service);
  EXPECT_STREQ(config->lpServiceStartName, "LocalSystem");
  EXPECT_TRUE(config->lpLoadOrderGroup == nullptr || *config->lpLoadOrderGroup == '\0');
  EXPECT_TRUE(config->lpDependencies == nullptr || *config->lpDependencies == '\0');
  ASSERT_TRUE(QueryServiceConfig2A(svc, SERVICE_CONFIG_DESCRIPTION, buffer, sizeof buffer, &needed));
  EXPECT_STREQ(reinterpret_cast<SERVICE_DESCRIPTIONA*>(buffer)->lpDescription, ed.description);
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);

  std::string text;
  DWORD type = 0;
  ASSERT_TRUE(GetString(EventSourceKey().c_str(), "EventMessageFile", &text, &type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_STRCASEEQ(text.c_str(), BinPath(ed.exe).c_str());
  ASSERT_TRUE(GetString(EventSourceKey().c_str(), "ParameterMessageFile", &text, &type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(text, "%SystemRoot%\\System32\\kernel32.dll");
  DWORD types = 0;
  ASSERT_TRUE(GetDword(EventSourceKey().c_str(), "TypesSupported", &types));
  EXPECT_EQ(types, 7u);
  // The settings key was made with its defaults, which the service runs on.
  DWORD interval = 0;
  EXPECT_TRUE(GetDword(ed.key, "Interval", &interval));
  EXPECT_EQ(interval, 5000u);
#if !E2E_MONITOR_EDITION
  DWORD value = 1;
  EXPECT_TRUE(GetDword(ed.key, "MailEnable", &value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(GetDword(ed.key, "SmtpPort", &value));
  EXPECT_EQ(value, 25u);
#endif

  // The control handler answers an interrogation with the running state.
  scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  svc = OpenServiceA(scm, ed.service, SERVICE_INTERROGATE | SERVICE_QUERY_STATUS);
  ASSERT_NE(svc, nullptr);
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(svc, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(status.dwCheckPoint, 0u);
  EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);

  // Installing again over the running service starts it (exit 0) and writes
  // the event source values again.
  DeleteValue(EventSourceKey().c_str(), "TypesSupported");
  EXPECT_EQ(RunProgram(Exe() + " -i", 60000), 0);
  types = 0;
  EXPECT_TRUE(GetDword(EventSourceKey().c_str(), "TypesSupported", &types));
  EXPECT_EQ(types, 7u);

  EXPECT_EQ(RunProgram(Exe() + " -u", 60000), 0);
  EXPECT_TRUE(WaitFor([] { return !ServiceExists(); }, 60000));
  EXPECT_FALSE(KeyExists(EventSourceKey().c_str()));
  // Removing what is not there succeeds too.
  EXPECT_EQ(RunProgram(Exe() + " -u", 60000), 0);
}

TEST_F(ServiceCommandLine, UpperCaseOptionsWorkLikeLowerCase) {
  ASSERT_EQ(RunProgram(Exe() + " -I", 60000), 0);
  EXPECT_TRUE(WaitFor([] { return ServiceState() == SERVICE_RUNNING; }, 60000));
  EXPECT_EQ(RunProgram(Exe() + " -U", 60000), 0);
  EXPECT_TRUE(WaitFor([] { return !ServiceExists(); }, 60000));
}

// The tests change the simulator's scenario while the service may be
// reading it: a reader that does not share deletion must only delay the
// replacement, never make it fail.
TEST(ScenarioFile, IsReplacedWhileTheServiceReadsIt) {
  const std::string path = WorkPath("replace-under-a-reader.txt");
  ASSERT_TRUE(WriteFileText(path, "old"));
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread closer([reader] {
    Sleep(500);
    CloseHandle(reader);
  });
  EXPECT_TRUE(WriteFileText(path, "new"));
  closer.join();
  EXPECT_EQ(ReadFileText(path), "new");
  DeleteFileA(path.c_str());
}

// The message-box cases run in a Wine prefix of their own whose desktop has
// a display from the start (see CMakeLists.txt).
using MessageBoxes = ServiceCommandLine;

TEST_F(MessageBoxes, OtherArgumentsExitWith50AndNoMessage) {
  for (const char* arg : {"/i", "-install", "i", "-x", "/u"}) {
    BoxWatcher boxes;
    EXPECT_EQ(RunProgram(Exe() + " " + arg, 30000), 50) << arg;
    EXPECT_TRUE(boxes.Stop().empty()) << arg;
    EXPECT_FALSE(ServiceExists()) << arg;
  }
}

TEST_F(MessageBoxes, NoArgumentFromAConsoleShowsMessage104) {
  // The error the dispatcher gives a program that was not started by the
  // service control manager, as this test program meets it itself.
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>("E2E PROBE"), [](DWORD, LPSTR*) {}}, {nullptr, nullptr}};
  ASSERT_FALSE(StartServiceCtrlDispatcherA(table));
  const DWORD dispatcherError = GetLastError();

  BoxWatcher boxes;
  const int code = RunProgram(Exe(), 60000);
  const std::vector<std::string> shown = boxes.Stop();
  EXPECT_EQ(code, static_cast<int>(dispatcherError));
  ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
  EXPECT_NE(shown[0].find("Service program cannot activate."), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("StartServiceCtrlDispatcher()"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("Error(" + std::to_string(dispatcherError) + "): "), std::string::npos) << shown[0];
}

}  // namespace
}  // namespace e2e
