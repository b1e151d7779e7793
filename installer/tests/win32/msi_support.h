// What the package tests need to see of a machine under Wine: msiexec runs
// with their logs, the products installed under the edition's upgrade code,
// the registry keys and the service configuration as text, the service's
// processes, and everything the product may leave behind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace msi {

// One edition's package as the outside sees it.
struct Product {
  const char* folder;       // Program Files\TORVENIX\<folder>
  const char* upgradeCode;  // fixed for every release of the edition
  const char* trayName;     // the Run entry's name and the shortcut's
  const char* trayExe;
  const char* productKey;  // the product's own key, parent of the settings key
  const char* makerKey;
  size_t settingsValues;  // values "-i" writes into the settings key
};

const Product& ThisProduct();

std::string ReleasePackage();  // the release package (Windows path)
std::string NextPackage();     // the same release one build number higher
std::string InstallDir();      // C:\Program Files\TORVENIX\<folder>
std::string MakerDir();
std::string EventSourceKey();
// Where the Task Scheduler keeps the definition of the metrics writer's task
// (System32\Tasks\<PRODUCT> METRICS), Wine's scheduler as Windows' does.
std::string MetricsTaskFile();
inline constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// msiexec <arguments> /qn with a verbose log in the tests' work folder.
struct MsiRun {
  int code = -1;
  std::string log;  // Windows path of the log
};
MsiRun Msiexec(const std::string& arguments, const std::string& logName);
// The log's last lines, for a failure message.
std::string LogTail(const std::string& log, size_t lines = 40);

// The product code a package installs, read from the package.
std::string ProductCode(const std::string& package);
bool IsInstalled(const std::string& productCode);
std::string InstalledVersion(const std::string& productCode);
// Product codes installed under the edition's upgrade code. (After a major
// upgrade Wine's removal of the older product drops the upgrade code's whole
// list, the newer product with it; the tests ask for product codes.)
std::vector<std::string> InstalledProducts();

// Removes whatever of the product is on the machine, by its packages first.
void RemoveEverything();
// What of the product is on the machine, one line each; empty when nothing.
std::vector<std::string> Leftovers();

// The values of a key under HKEY_LOCAL_MACHINE, name -> "type size data";
// empty when the key does not exist.
std::map<std::string, std::string> KeyValues(const std::string& key);
// The service's configuration as the service control manager reports it
// and as its key holds it; empty when there is no service.
std::map<std::string, std::string> ServiceConfig();

struct ProcessInfo {
  DWORD pid;
  ULONGLONG created;  // FILETIME of the process start
};
std::vector<ProcessInfo> Processes(const std::string& exe);

std::string FileVersion(const std::string& path);  // "a.b.c.d", or empty
std::string ShortcutPath();                        // the tray program's Start menu shortcut, or empty
bool FileExists(const std::string& path);

}  // namespace msi
