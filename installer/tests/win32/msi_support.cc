/*
 * Backs the installer tests with three kinds of helper: run an installer package, read back the
 * state it left, and return the machine to a clean start. Names and registry paths come from
 * ThisProduct and e2e::ThisEdition, so the same code serves both editions. RemoveEverything and
 * Leftovers cover the same ground, one deleting and the other reporting, so an artefact added to
 * one belongs in the other too. The readers turn registry values, service settings and versions
 * into text, which lets tests compare two states as plain strings. Failed lookups mostly come back
 * as an empty string, list or map.
 */
#include "installer/tests/win32/msi_support.h"

#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>

#include "tests/e2e/service/win32/e2e_support.h"

namespace msi {
namespace {

// Relies on Wine's usual mapping of drive Z: to the Unix root, so the path must be absolute:
// "/tmp/a.msi" becomes "Z:\tmp\a.msi".
std::string WindowsPath(std::string unixPath) {
  for (char& c : unixPath) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unixPath;
}

std::string Folder(int csidl) {
  char path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return "";
  return path;
}

bool DirectoryExists(const std::string& path) {
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // before the mask is tested.
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Looks for the first entry other than "." and ".." and stops there. A folder that can't be
// searched, a missing one included, also counts as empty, so a caller that cares asks
// DirectoryExists first, as Leftovers does.
bool DirectoryEmpty(const std::string& path) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") empty = false;
  } while (empty && FindNextFileA(find, &data));
  FindClose(find);
  return empty;
}

// Empty means neither subkeys nor values. A key that can't be opened also gives true, which is why
// Leftovers pairs this with e2e::KeyExists.
bool KeyEmpty(const char* key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return true;
  DWORD subkeys = 0, values = 0;
  RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(h);
  return subkeys == 0 && values == 0;
}

bool RunValueExists() {
  std::string value;
  return e2e::GetString(kRunKey, ThisProduct().trayName, &value);
}

// Stops the service before marking it for deletion, because Windows keeps a marked service until
// it has stopped and the open handles to it are closed. The entry may therefore outlive this call,
// and RemoveEverything waits for it to go. The stop's result is ignored, since a service that is
// already stopped can be deleted just the same.
void DeleteService() {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (scm == nullptr) return;
  if (SC_HANDLE svc = OpenServiceA(scm, e2e::ThisEdition().service, SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status{};
    ControlService(svc, SERVICE_CONTROL_STOP, &status);
    ::DeleteService(svc);
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
}

// A file the service process may still hold for a moment after it stopped.
void DeleteFileWhenFree(const std::string& path) {
  e2e::WaitFor(
      [&] {
        // A file or folder that is already missing counts as done, so nothing is waited for after
        // a complete uninstall. Other errors, such as a sharing violation, keep the wait going.
        return DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
               GetLastError() == ERROR_PATH_NOT_FOUND;
      },
      30000);
}

// Puts type and size in front of the data so that values differing only in those still compare
// unequal. The REG_SZ "ab" stored with its terminator gives "type 1 size 3 ab\0", with the zero
// byte spelled out as a backslash and a 0; a REG_DWORD of 23 gives "type 4 size 4 23"; the binary
// bytes 0A FF give "type 3 size 2 0aff". A REG_DWORD of another size falls through to the hex
// form.
std::string ValueText(DWORD type, const BYTE* data, DWORD size) {
  char head[64];
  std::snprintf(head, sizeof head, "type %lu size %lu ", static_cast<unsigned long>(type),
                static_cast<unsigned long>(size));
  std::string text = head;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    for (DWORD i = 0; i < size; ++i) text += data[i] != 0 ? std::string(1, static_cast<char>(data[i])) : "\\0";
  } else if (type == REG_DWORD && size == 4) {
    DWORD v;
    memcpy(&v, data, 4);
    text += std::to_string(v);
  } else {
    for (DWORD i = 0; i < size; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", data[i]);
      text += hex;
    }
  }
  return text;
}

std::string ServiceKey() { return std::string("SYSTEM\\CurrentControlSet\\Services\\") + e2e::ThisEdition().service; }

// Windows Installer writes a service's path in quotes when it holds a blank;
// Wine's does not, and "-i" writes what the platform reports. The tests
// compare the path itself.
std::string Unquoted(std::string path) {
  // The size test keeps a lone quote, which is front and back at once, from being taken for a
  // pair.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  return path;
}

}  // namespace

const Product& ThisProduct() {
#if E2E_MONITOR_EDITION
  static const Product p{"PELKAR",
                         "{D22E27C7-69D4-49DF-AD8E-033896EEDD5E}",
                         "PELKAR MONITOR",
                         "pelkar-u.exe",
                         "SOFTWARE\\TORVENIX DEVICE,INC.\\PELKAR",
                         "SOFTWARE\\TORVENIX DEVICE,INC.",
                         1};
#else
  // The maker key here has a blank after the comma and the other edition's has none, so they are
  // two different registry keys. The spelling must stay exact.
  static const Product p{"NAVLIX",
                         "{545AE1D7-CA23-4A80-9D59-D24A9A3A805C}",
                         "NAVLIX Manager",
                         "navlix-u.exe",
                         "SOFTWARE\\TORVENIX DEVICE, INC.\\NAVLIX",
                         "SOFTWARE\\TORVENIX DEVICE, INC.",
                         23};
#endif
  return p;
}

std::string ReleasePackage() { return WindowsPath(MSI_PACKAGE); }
std::string NextPackage() { return WindowsPath(MSI_NEXT_PACKAGE); }
std::string MakerDir() { return Folder(CSIDL_PROGRAM_FILES) + "\\TORVENIX"; }
std::string InstallDir() { return MakerDir() + "\\" + ThisProduct().folder; }
std::string EventSourceKey() {
  return std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + e2e::ThisEdition().service;
}

MsiRun Msiexec(const std::string& arguments, const std::string& logName) {
  MsiRun run;
  run.log = e2e::WorkPath(logName);
  // Removes the log of an earlier run under the same name, so that LogTail can't show old lines
  // when this run writes none.
  DeleteFileA(run.log.c_str());
  run.code = e2e::RunProgram("msiexec " + arguments + " /qn /l*v \"" + run.log + "\"", 600000);
  return run;
}

std::string LogTail(const std::string& log, size_t lines) {
  std::vector<std::string> all = e2e::EventLines(log);
  std::string tail;
  // The size is compared before subtracting because size_t would wrap below zero: with 40 lines
  // asked for, a log of 100 starts at index 60 and a log of 10 at index 0.
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) tail += all[i] + "\n";
  return tail;
}

// Queries the package's own Property table, so the package need not be installed. Each step runs
// only if the one before it succeeded, and the handles start at 0 so the clean-up can tell which
// were opened. The result is empty when any step fails.
std::string ProductCode(const std::string& package) {
  std::string code;
  MSIHANDLE db = 0, view = 0, record = 0;
  if (MsiOpenDatabaseA(package.c_str(), MSIDBOPEN_READONLY, &db) != ERROR_SUCCESS) return code;
  if (MsiDatabaseOpenViewA(db, "SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'", &view) ==
          ERROR_SUCCESS &&
      MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
    char value[64] = {};
    DWORD size = sizeof value;
    if (MsiRecordGetStringA(record, 1, value, &size) == ERROR_SUCCESS) code = value;
  }
  if (record != 0) MsiCloseHandle(record);
  if (view != 0) MsiCloseHandle(view);
  MsiCloseHandle(db);
  return code;
}

bool IsInstalled(const std::string& productCode) {
  // INSTALLSTATE_DEFAULT is the state of a product installed for the current user; a product that
  // is merely advertised, or unknown, reports another state.
  return MsiQueryProductStateA(productCode.c_str()) == INSTALLSTATE_DEFAULT;
}

std::vector<std::string> InstalledProducts() {
  std::vector<std::string> codes;
  // A product code is 38 characters with its braces, plus the terminator.
  char code[39];
  for (DWORD i = 0; MsiEnumRelatedProductsA(ThisProduct().upgradeCode, 0, i, code) == ERROR_SUCCESS; ++i) {
    codes.push_back(code);
  }
  return codes;
}

std::string InstalledVersion(const std::string& productCode) {
  char version[64] = {};
  DWORD size = sizeof version;
  if (MsiGetProductInfoA(productCode.c_str(), INSTALLPROPERTY_VERSIONSTRING, version, &size) != ERROR_SUCCESS) {
    return "";
  }
  return version;
}

// The edition's products that may be installed: its two packages' and any
// other under its upgrade code.
std::vector<std::string> KnownProducts() {
  std::vector<std::string> codes = InstalledProducts();
  for (const std::string& package : {ReleasePackage(), NextPackage()}) {
    const std::string code = ProductCode(package);
    // The upgrade code's list may lack a product that is still installed, so both packages are
    // asked about directly. The search keeps a code found both ways from being uninstalled or
    // reported twice.
    if (IsInstalled(code) && std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return codes;
}

std::string MetricsTaskFile() {
  char system[MAX_PATH];
  const UINT n = GetSystemDirectoryA(system, MAX_PATH);
#if E2E_MONITOR_EDITION
  const char* name = "PELKAR MONITOR METRICS";
#else
  const char* name = "NAVLIX MANAGER METRICS";
#endif
  // GetSystemDirectoryA returns 0 on failure and the needed size when the buffer is too small. In
  // both cases a length of 0 is used, so the uninitialised buffer is not read.
  return std::string(system, n > 0 && n < MAX_PATH ? n : 0) + "\\Tasks\\" + name;
}

// Goes from the regular uninstall to removal by hand, and ignores the result of each step because
// what it deletes may already be gone. The order matters: the service goes before its files, which
// its process may hold open, and children go before their parents, both in the registry and on
// disk.
void RemoveEverything() {
  for (const std::string& code : KnownProducts()) Msiexec("/x " + code, "cleanup.log");
  // What "-i" or a failed run may have left.
  DeleteService();
  e2e::WaitFor([] { return !e2e::ServiceExists(); }, 60000);
  const Product& p = ThisProduct();
  const char* settings = e2e::ThisEdition().key;
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, settings);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, settings);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, p.productKey);
  // RegDeleteKeyA refuses a key with subkeys but would delete one that still has values, so
  // KeyEmpty protects whatever else is stored under the maker key.
  if (KeyEmpty(p.makerKey)) RegDeleteKeyA(HKEY_LOCAL_MACHINE, p.makerKey);
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, EventSourceKey().c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, EventSourceKey().c_str());
  e2e::DeleteValue(kRunKey, p.trayName);
  DeleteFileWhenFree(InstallDir() + "\\" + e2e::ThisEdition().exe);
  DeleteFileWhenFree(InstallDir() + "\\" + p.trayExe);
  DeleteFileA(MetricsTaskFile().c_str());
  // RemoveDirectoryA fails on a folder that isn't empty, so unexpected files survive here and show
  // up in Leftovers. The maker's folder can go only after this one.
  RemoveDirectoryA(InstallDir().c_str());
  RemoveDirectoryA(MakerDir().c_str());
  for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
    DeleteFileA((Folder(csidl) + "\\" + p.trayName + ".lnk").c_str());
  }
}

std::vector<std::string> Leftovers() {
  std::vector<std::string> left;
  const Product& p = ThisProduct();
  if (e2e::ServiceExists()) left.push_back("the service");
  if (e2e::KeyExists(EventSourceKey().c_str())) left.push_back("the event source key");
  if (e2e::KeyExists(e2e::ThisEdition().key)) left.push_back("the settings key");
  if (e2e::KeyExists(p.productKey)) left.push_back(std::string("the key ") + p.productKey);
  // The maker key, like the maker folder below, counts as a leftover only when empty; with other
  // content it may rightly stay, and RemoveEverything leaves it too.
  if (e2e::KeyExists(p.makerKey) && KeyEmpty(p.makerKey)) left.push_back(std::string("an empty key ") + p.makerKey);
  if (RunValueExists()) left.push_back("the Run entry");
  if (FileExists(MetricsTaskFile())) left.push_back("the scheduled task " + MetricsTaskFile());
  if (DirectoryExists(InstallDir())) left.push_back("the folder " + InstallDir());
  if (DirectoryExists(MakerDir()) && DirectoryEmpty(MakerDir())) left.push_back("an empty folder " + MakerDir());
  if (!ShortcutPath().empty()) left.push_back("the shortcut " + ShortcutPath());
  for (const std::string& code : KnownProducts()) left.push_back("the installed product " + code);
  return left;
}

std::map<std::string, std::string> KeyValues(const std::string& key) {
  std::map<std::string, std::string> values;
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    char name[512];
    BYTE data[16384];
    // The sizes are both input and output: each call overwrites them with the lengths found, so
    // they must be set to the full capacity again for every value.
    DWORD nameSize = sizeof name, type = 0, size = sizeof data;
    if (RegEnumValueA(h, i, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    values[name] = ValueText(type, data, size);
  }
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(h, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // The trailing backslash keeps a subkey apart from a value of the same name.
    values[std::string(name) + "\\"] = "subkey";
  }
  RegCloseKey(h);
  return values;
}

std::map<std::string, std::string> ServiceConfig() {
  std::map<std::string, std::string> c;
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (scm == nullptr) return c;
  SC_HANDLE svc = OpenServiceA(scm, e2e::ThisEdition().service, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  if (svc != nullptr) {
    // Both configuration queries fill this buffer with a structure followed by the strings it
    // points to, hence the alignment. The strings must be copied into the map before the second
    // query overwrites them.
    alignas(8) BYTE buffer[8192];
    DWORD needed = 0;
    if (QueryServiceConfigA(svc, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer), sizeof buffer, &needed)) {
      const auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
      auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
      c["type"] = std::to_string(q->dwServiceType);
      c["start"] = std::to_string(q->dwStartType);
      c["error control"] = std::to_string(q->dwErrorControl);
      c["path"] = Unquoted(text(q->lpBinaryPathName));
      c["load order group"] = text(q->lpLoadOrderGroup);
      c["tag"] = std::to_string(q->dwTagId);
      c["dependencies"] = text(q->lpDependencies);
      c["account"] = text(q->lpServiceStartName);
      c["display name"] = text(q->lpDisplayName);
    }
    if (QueryServiceConfig2A(svc, SERVICE_CONFIG_DESCRIPTION, buffer, sizeof buffer, &needed)) {
      const char* d = reinterpret_cast<SERVICE_DESCRIPTIONA*>(buffer)->lpDescription;
      c["description"] = d != nullptr ? d : "";
    }
    SERVICE_STATUS status{};
    if (QueryServiceStatus(svc, &status)) c["state"] = std::to_string(status.dwCurrentState);
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  if (!c.empty()) {
    for (const auto& [name, value] : KeyValues(ServiceKey())) {
      // The prefix keeps the registry's view beside the manager's: an automatic service has
      // "start" as "2" and "key Start" as "type 4 size 4 2". ImagePath is left out because its
      // quoting may differ between platforms.
      if (name != "ImagePath") c["key " + name] = value;  // the path is compared above
    }
  }
  return c;
}

// Matches the bare file name without regard to case. A process that can't be opened is still
// listed, with a creation time of 0. Together, pid and creation time tell a restarted process from
// the old one even if the pid is reused.
std::vector<ProcessInfo> Processes(const std::string& exe) {
  std::vector<ProcessInfo> found;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32 entry{};
  // Process32First fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32First(snap, &entry); ok; ok = Process32Next(snap, &entry)) {
    if (lstrcmpiA(entry.szExeFile, exe.c_str()) != 0) continue;
    ProcessInfo info{entry.th32ProcessID, 0};
    if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)) {
      FILETIME created, exited, kernel, user;
      if (GetProcessTimes(h, &created, &exited, &kernel, &user)) {
        info.created = (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
      }
      CloseHandle(h);
    }
    found.push_back(info);
  }
  CloseHandle(snap);
  return found;
}

std::string FileVersion(const std::string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return "";
  std::vector<BYTE> data(size);
  // Will point into data, so it needs no freeing but is valid only while data lives.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
    return "";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF,
                info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF);
  return text;
}

std::string ShortcutPath() {
  // A per-machine package puts it in the common Start menu; Wine's
  // installer puts it in the user's.
  for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
    const std::string path = Folder(csidl) + "\\" + ThisProduct().trayName + ".lnk";
    if (FileExists(path)) return path;
  }
  return "";
}

// True for a folder as well as a file, since any valid attributes count.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace msi
