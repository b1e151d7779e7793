// The edition's Windows Installer package under Wine's msiexec, in a Wine
// prefix of its own: what an install, an upgrade, a downgrade, a removal and
// a failed install leave on the machine, and that an install leaves what
// "-i" does.
#include <gtest/gtest.h>

#include "installer/tests/win32/msi_support.h"
#include "tests/e2e/service/win32/e2e_support.h"

namespace msi {
namespace {

const e2e::Edition& ed = e2e::ThisEdition();
const Product& product = ThisProduct();
const std::vector<std::string> kNothing;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
std::string ServiceExe() { return InstallDir() + "\\" + ed.exe; }

bool Running() {
  return e2e::WaitFor([] { return e2e::ServiceState() == SERVICE_RUNNING; }, 60000);
}

// Msiexec's exit code, with the end of its log when it is not the one wanted.
::testing::AssertionResult Ended(const MsiRun& run, int code = 0) {
  if (run.code == code) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "msiexec exited " << run.code << ", log " << run.log << ":\n"
                                       << LogTail(run.log);
}

// The interval the running service reports to a status poll.
uint32_t PolledInterval() {
  const e2e::Reply r = e2e::Exchange(e2e::Request(0, 0));
  return r.bytes.size() >= ed.responseSize ? e2e::U32(r.bytes, e2e::kRespInterval) : 0;
}

// What both "-i" and the package make: the service, its event source and
// the settings key.
std::map<std::string, std::string> Installed() {
  std::map<std::string, std::string> all;
  for (const auto& [k, v] : ServiceConfig()) all["service: " + k] = v;
  for (const auto& [k, v] : KeyValues(EventSourceKey())) all["event source: " + k] = v;
  for (const auto& [k, v] : KeyValues(ed.key)) all["settings: " + k] = v;
  return all;
}

// The entries in which two such pictures differ, one line each.
std::vector<std::string> Differences(const std::map<std::string, std::string>& got,
                                     const std::map<std::string, std::string>& want) {
  std::vector<std::string> lines;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) {
      lines.push_back(k + ": missing, want " + v);
    } else if (it->second != v) {
      lines.push_back(k + ": " + it->second + ", want " + v);
    }
  }
  for (const auto& [k, v] : got) {
    if (want.count(k) == 0) lines.push_back(k + ": " + v + ", not wanted");
  }
  return lines;
}

// The settings key without "Device", which the service writes when it stops.
std::map<std::string, std::string> Settings() {
  std::map<std::string, std::string> values = KeyValues(ed.key);
  values.erase("Device");
  return values;
}

// Whether the log has the step that starts the service ending in failure
// (its rollback runs the step again, and that one succeeds).
bool StartServicesFailed(const std::string& log) {
  for (const std::string& line : e2e::EventLines(log)) {
    const size_t at = line.find(": StartServices. Return value ");
    if (line.rfind("Action ended", 0) == 0 && at != std::string::npos && line.compare(at + 30, 2, "1.") != 0) {
      return true;
    }
  }
  return false;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix's service control manager answers before anything starts.
    ASSERT_TRUE(e2e::WaitFor(
        [] {
          SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
          if (scm != nullptr) CloseServiceHandle(scm);
          return scm != nullptr;
        },
        60000));
    RemoveEverything();
    ASSERT_EQ(Leftovers(), kNothing);
  }
  void TearDown() override { RemoveEverything(); }
};

TEST_F(Package, InstallsWhatTheCommandLineInstalls) {
  // "-i" run from where the package puts the program.
  // The maker's folder may hold the other edition.
  ASSERT_TRUE(CreateDirectoryA(MakerDir().c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CreateDirectoryA(InstallDir().c_str(), nullptr));
  ASSERT_TRUE(CopyFileA(e2e::BinPath(ed.exe).c_str(), ServiceExe().c_str(), FALSE));
  ASSERT_EQ(e2e::RunProgram(Quoted(ServiceExe()) + " -i", 60000), 0);
  ASSERT_TRUE(Running()) << e2e::ServiceState();
  const std::map<std::string, std::string> byCommandLine = Installed();
  ASSERT_EQ(e2e::RunProgram(Quoted(ServiceExe()) + " -u", 60000), 0);
  ASSERT_TRUE(e2e::WaitFor([] { return !e2e::ServiceExists(); }, 60000));
  RemoveEverything();
  ASSERT_EQ(Leftovers(), kNothing);

  ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(ReleasePackage()), "compare.log")));
  ASSERT_TRUE(Running()) << e2e::ServiceState();
  EXPECT_EQ(Differences(Installed(), byCommandLine), kNothing);
  // The picture holds the running service and every value "-i" writes.
  EXPECT_EQ(byCommandLine.at("service: state"), "4");
  EXPECT_EQ(byCommandLine.at("service: path"), ServiceExe());
  size_t settings = 0, source = 0;
  for (const auto& entry : byCommandLine) {
    settings += entry.first.rfind("settings: ", 0) == 0;
    source += entry.first.rfind("event source: ", 0) == 0;
  }
  EXPECT_EQ(settings, product.settingsValues);
  EXPECT_EQ(source, 3u);
}

TEST_F(Package, InstallRunsTheServiceAndRemovalLeavesNothing) {
  ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(ReleasePackage()), "install.log")));
  ASSERT_TRUE(Running()) << e2e::ServiceState();
  EXPECT_EQ(InstalledProducts(), std::vector<std::string>{ProductCode(ReleasePackage())});
  EXPECT_EQ(InstalledVersion(ProductCode(ReleasePackage())), MSI_VERSION);
  EXPECT_EQ(ServiceConfig()["path"], ServiceExe());
  // The service answers over its pipe and runs on the initial settings.
  EXPECT_EQ(PolledInterval(), 5000u);
  EXPECT_EQ(KeyValues(ed.key).size(), product.settingsValues);

  std::string text;
  DWORD type = 0, number = 0;
  EXPECT_EQ(KeyValues(EventSourceKey()).size(), 3u);
  ASSERT_TRUE(e2e::GetString(EventSourceKey().c_str(), "EventMessageFile", &text, &type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_STRCASEEQ(text.c_str(), ServiceExe().c_str());
  ASSERT_TRUE(e2e::GetString(EventSourceKey().c_str(), "ParameterMessageFile", &text, &type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(text, "%SystemRoot%\\System32\\kernel32.dll");
  ASSERT_TRUE(e2e::GetDword(EventSourceKey().c_str(), "TypesSupported", &number));
  EXPECT_EQ(number, 7u);

#if MSI_HAS_TRAY
  // The tray program starts for every user at logon and has a shortcut.
  const std::string tray = InstallDir() + "\\" + product.trayExe;
  ASSERT_TRUE(e2e::GetString(kRunKey, product.trayName, &text, &type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STRCASEEQ(text.c_str(), Quoted(tray).c_str());
  EXPECT_TRUE(FileExists(tray));
  EXPECT_NE(ShortcutPath(), "");
#else
  EXPECT_FALSE(e2e::GetString(kRunKey, product.trayName, &text, &type));
  EXPECT_EQ(ShortcutPath(), "");
#endif

  // The rules and the dashboard for Prometheus beside the companion; no
  // scheduled task without METRICSDIR.
  const std::string exe = ed.exe;  // "<edition>-s.exe"
  EXPECT_TRUE(FileExists(InstallDir() + "\\" + exe.substr(0, exe.find('-')) + "-alerts.yml"));
  EXPECT_TRUE(FileExists(InstallDir() + "\\grafana-dashboard.json"));
  EXPECT_FALSE(FileExists(MetricsTaskFile()));

  ASSERT_TRUE(Ended(Msiexec("/x " + Quoted(ReleasePackage()), "uninstall.log")));
  e2e::WaitFor([] { return Leftovers().empty(); }, 30000);
  EXPECT_EQ(Leftovers(), kNothing);
}

// Whether the log has the custom action ending with the return value.
bool ActionEnded(const std::string& log, const std::string& action, const char* value) {
  for (const std::string& line : e2e::EventLines(log)) {
    if (line.rfind("Action ended", 0) == 0 &&
        line.find(": " + action + ". Return value " + value + ".") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// METRICSDIR registers the metrics writer as a scheduled task, through the
// companion as the package installed it; the removal deletes the task. (How
// the task runs is the scheduler's: Wine's keeps the registration only.)
TEST_F(Package, MetricsDirRegistersTheWriterTaskAndRemovalDeletesIt) {
  const MsiRun install = Msiexec("/i " + Quoted(ReleasePackage()) + " METRICSDIR=\"C:\\prom files\"", "task.log");
  ASSERT_TRUE(Ended(install));
  EXPECT_TRUE(ActionEnded(install.log, "RegisterMetricsTask", "1")) << LogTail(install.log);
  EXPECT_TRUE(FileExists(MetricsTaskFile())) << MetricsTaskFile();
  ASSERT_TRUE(Running()) << e2e::ServiceState();

  // An upgrade without the property registers the task again, on the
  // folder the install remembered, for the newer companion.
  const MsiRun upgrade = Msiexec("/i " + Quoted(NextPackage()), "task-upgrade.log");
  ASSERT_TRUE(Ended(upgrade));
  EXPECT_TRUE(IsInstalled(ProductCode(NextPackage())));
  EXPECT_FALSE(IsInstalled(ProductCode(ReleasePackage())));
  EXPECT_TRUE(ActionEnded(upgrade.log, "StopMetricsTask", "1")) << LogTail(upgrade.log);
  EXPECT_TRUE(ActionEnded(upgrade.log, "RegisterMetricsTask", "1")) << LogTail(upgrade.log);
  std::string remembered;
  EXPECT_TRUE(e2e::GetString(product.productKey, "MetricsDir", &remembered));
  EXPECT_EQ(remembered, "C:\\prom files");
  EXPECT_TRUE(FileExists(MetricsTaskFile())) << MetricsTaskFile();

  const MsiRun removal = Msiexec("/x " + Quoted(NextPackage()), "task-uninstall.log");
  ASSERT_TRUE(Ended(removal));
  EXPECT_TRUE(ActionEnded(removal.log, "RemoveMetricsTask", "1")) << LogTail(removal.log);
  e2e::WaitFor([] { return Leftovers().empty(); }, 30000);
  EXPECT_EQ(Leftovers(), kNothing);
}

TEST_F(Package, InstallKeepsSettingsValuesAndRemovalKeepsTheKeyOnRequest) {
  // Values an operator set before, such as those a removal kept.
  ASSERT_TRUE(e2e::SetDword(ed.key, "Interval", 9000));
#if !E2E_MONITOR_EDITION
  ASSERT_TRUE(e2e::SetString(ed.key, "SmtpSrv", "mail.example.com"));
  ASSERT_TRUE(e2e::SetDword(ed.key, "SmtpPort", 2525));
#endif
  ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(ReleasePackage()), "install-over.log")));
  ASSERT_TRUE(Running()) << e2e::ServiceState();
  DWORD number = 0;
  ASSERT_TRUE(e2e::GetDword(ed.key, "Interval", &number));
  EXPECT_EQ(number, 9000u);
  EXPECT_EQ(PolledInterval(), 9000u);
#if !E2E_MONITOR_EDITION
  std::string text;
  ASSERT_TRUE(e2e::GetString(ed.key, "SmtpSrv", &text));
  EXPECT_EQ(text, "mail.example.com");
  ASSERT_TRUE(e2e::GetDword(ed.key, "SmtpPort", &number));
  EXPECT_EQ(number, 2525u);
#endif
  // The values that were missing are there with their initial values.
  EXPECT_EQ(Settings().size(), product.settingsValues);

  const std::map<std::string, std::string> settings = Settings();
  ASSERT_TRUE(Ended(Msiexec("/x " + Quoted(ReleasePackage()) + " KEEPSETTINGS=1", "uninstall-keep.log")));
  e2e::WaitFor([] { return Leftovers().size() == 2; }, 30000);
  // The key stays as the service left it, with the device list it stored.
  EXPECT_EQ(Differences(Settings(), settings), kNothing);
  EXPECT_EQ(KeyValues(ed.key).count("Device"), 1u);
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"the settings key", std::string("the key ") + product.productKey}));
}

TEST_F(Package, UpgradeKeepsTheSettingsAndRunsTheNewProgram) {
  ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(ReleasePackage()), "upgrade-from.log")));
  ASSERT_TRUE(Running()) << e2e::ServiceState();
  // The operator's settings: the interval through the service, as the tray
  // program sets it, and the mail values.
  const e2e::Reply set = e2e::Exchange(e2e::Request(1, 12000));
  ASSERT_GE(set.bytes.size(), ed.responseSize);
  EXPECT_EQ(e2e::U32(set.bytes, e2e::kRespInterval), 12000u);
#if !E2E_MONITOR_EDITION
  ASSERT_TRUE(e2e::SetString(ed.key, "SmtpSrv", "smtp.example.com"));
  ASSERT_TRUE(e2e::SetString(ed.key, "Pop3Srv", "pop.example.com"));
  ASSERT_TRUE(e2e::SetString(ed.key, "ToAddr", "ops@example.com, oncall@example.com"));
  ASSERT_TRUE(e2e::SetString(ed.key, "FromAddr", "raid@example.com"));
  ASSERT_TRUE(e2e::SetString(ed.key, "ACCOUNT", "6f7073"));
  ASSERT_TRUE(e2e::SetString(ed.key, "PASS", "0a1b2c3d"));
  ASSERT_TRUE(e2e::SetDword(ed.key, "SmtpPort", 587));
  ASSERT_TRUE(e2e::SetDword(ed.key, "Port", 995));
  ASSERT_TRUE(e2e::SetDword(ed.key, "Timeout", 500));
  ASSERT_TRUE(e2e::SetDword(ed.key, "PopBeforeSmtp", 1));
  ASSERT_TRUE(e2e::SetDword(ed.key, "MailEnable", 1));
  // Values the package itself does not write stay too.
  ASSERT_TRUE(e2e::SetDword(ed.key, "SmtpSecurity", 1));
  ASSERT_TRUE(e2e::SetDword(ed.key, "SmtpAuth", 1));
  ASSERT_TRUE(e2e::SetString(ed.key, "SmtpUser", "raid"));
#endif
  const std::map<std::string, std::string> settings = Settings();
  EXPECT_EQ(settings.at("Interval"), "type 4 size 4 12000");
  const std::vector<ProcessInfo> before = Processes(ed.exe);
  ASSERT_EQ(before.size(), 1u);

  ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(NextPackage()), "upgrade.log")));
  // The newer release replaced the older one in place.
  EXPECT_FALSE(IsInstalled(ProductCode(ReleasePackage())));
  EXPECT_TRUE(IsInstalled(ProductCode(NextPackage())));
  EXPECT_EQ(InstalledVersion(ProductCode(NextPackage())), MSI_NEXT_VERSION);
  EXPECT_EQ(FileVersion(ServiceExe()), MSI_NEXT_VERSION ".0");
#if MSI_HAS_TRAY
  EXPECT_EQ(FileVersion(InstallDir() + "\\" + product.trayExe), MSI_NEXT_VERSION ".0");
  EXPECT_TRUE(FileExists(ShortcutPath()));
#endif
  // A new service process, started from the new program, on the same settings.
  ASSERT_TRUE(Running()) << e2e::ServiceState();
  EXPECT_TRUE(e2e::WaitFor(
      [&] {
        const std::vector<ProcessInfo> now = Processes(ed.exe);
        return now.size() == 1 && now[0].created > before[0].created;
      },
      30000));
  EXPECT_EQ(Differences(Settings(), settings), kNothing);
  EXPECT_EQ(PolledInterval(), 12000u);
  EXPECT_EQ(KeyValues(EventSourceKey()).size(), 3u);

  ASSERT_TRUE(Ended(Msiexec("/x " + Quoted(NextPackage()), "upgrade-remove.log")));
  e2e::WaitFor([] { return Leftovers().empty(); }, 30000);
  EXPECT_EQ(Leftovers(), kNothing);
}

TEST_F(Package, AnOlderPackageDoesNotGoOverANewerRelease) {
  ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(NextPackage()), "newer.log")));
  ASSERT_TRUE(Running()) << e2e::ServiceState();
  const MsiRun older = Msiexec("/i " + Quoted(ReleasePackage()), "older.log");
  EXPECT_NE(older.code, 0);
  EXPECT_FALSE(IsInstalled(ProductCode(ReleasePackage())));
  EXPECT_TRUE(IsInstalled(ProductCode(NextPackage())));
  EXPECT_EQ(FileVersion(ServiceExe()), MSI_NEXT_VERSION ".0");
  EXPECT_EQ(e2e::ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

// The same after an upgrade: the release that the upgrade replaced does not
// come back over the newer one, and only the newer one stays registered.
TEST_F(Package, AnOlderPackageDoesNotGoOverTheReleaseAnUpgradeInstalled) {
  ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(ReleasePackage()), "downgrade-first.log")));
  ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(NextPackage()), "downgrade-upgrade.log")));
  ASSERT_TRUE(Running()) << e2e::ServiceState();
  ASSERT_FALSE(IsInstalled(ProductCode(ReleasePackage())));
  const MsiRun older = Msiexec("/i " + Quoted(ReleasePackage()), "downgrade.log");
  EXPECT_NE(older.code, 0) << LogTail(older.log);
  EXPECT_FALSE(IsInstalled(ProductCode(ReleasePackage())));
  EXPECT_TRUE(IsInstalled(ProductCode(NextPackage())));
  EXPECT_EQ(InstalledVersion(ProductCode(NextPackage())), MSI_NEXT_VERSION);
  EXPECT_EQ(FileVersion(ServiceExe()), MSI_NEXT_VERSION ".0");
  EXPECT_EQ(e2e::ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  // The newer release still removes whole.
  ASSERT_TRUE(Ended(Msiexec("/x " + Quoted(NextPackage()), "downgrade-remove.log")));
  e2e::WaitFor([] { return Leftovers().empty(); }, 30000);
  EXPECT_EQ(Leftovers(), kNothing);
}

#if MSI_HAS_TRAY
// The tray program, started as at logon: a running copy holds the
// machine-wide mutex of its single instance.
class TrayProgram {
 public:
  TrayProgram() {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = Quoted(InstallDir() + "\\" + product.trayExe);
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_)) {
      CloseHandle(pi_.hThread);
    }
  }
  ~TrayProgram() {
    if (pi_.hProcess == nullptr) return;
    if (!Ended()) TerminateProcess(pi_.hProcess, 1);
    CloseHandle(pi_.hProcess);
  }
  bool Started() const {
    return pi_.hProcess != nullptr && e2e::WaitFor(
                                          [] {
                                            HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "KOVANMONUI");
                                            if (m != nullptr) CloseHandle(m);
                                            return m != nullptr;
                                          },
                                          60000);
  }
  bool Ended() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0; }

 private:
  PROCESS_INFORMATION pi_{};
};

TEST_F(Package, UpgradeAndRemovalEndTheRunningTrayProgram) {
  ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(ReleasePackage()), "tray-install.log")));
  ASSERT_TRUE(Running()) << e2e::ServiceState();
  {
    TrayProgram tray;
    ASSERT_TRUE(tray.Started());
    ASSERT_TRUE(Ended(Msiexec("/i " + Quoted(NextPackage()), "tray-upgrade.log")));
    EXPECT_TRUE(tray.Ended());
    EXPECT_EQ(FileVersion(InstallDir() + "\\" + product.trayExe), MSI_NEXT_VERSION ".0");
  }
  TrayProgram tray;
  ASSERT_TRUE(tray.Started());
  ASSERT_TRUE(Ended(Msiexec("/x " + Quoted(NextPackage()), "tray-remove.log")));
  EXPECT_TRUE(tray.Ended());
  e2e::WaitFor([] { return Leftovers().empty(); }, 30000);
  EXPECT_EQ(Leftovers(), kNothing);
}
#endif

TEST_F(Package, AServiceThatCannotStartRollsTheInstallBack) {
  // An "Interval" that is not a 4-byte number stops the service while it
  // starts (the package keeps a value that is there). A held pipe name no
  // longer does: the service then monitors without its pipe.
  ASSERT_TRUE(e2e::SetString(e2e::ThisEdition().key, "Interval", "x"));
  const MsiRun install = Msiexec("/i " + Quoted(ReleasePackage()), "rollback.log");
  EXPECT_NE(install.code, 0);
  // The log names the step, and the machine is as it was but for the key
  // this test made.
  EXPECT_TRUE(StartServicesFailed(install.log)) << LogTail(install.log);
  const auto notOurs = [] {
    std::vector<std::string> left = Leftovers();
    std::erase_if(left, [](const std::string& l) { return l == "the settings key" || l.rfind("the key ", 0) == 0; });
    return left;
  };
  e2e::WaitFor([&] { return notOurs().empty(); }, 30000);
  EXPECT_EQ(notOurs(), kNothing);
  RemoveEverything();
  EXPECT_EQ(Leftovers(), kNothing);
}

}  // namespace
}  // namespace msi
