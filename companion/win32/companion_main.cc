// navlixctl.exe / pelkarctl.exe: the companion's core on the Win32 pipe
// client, registry, clock and (manager edition) the service's mail platform.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/platform/clock.h"
#include "common/win32/pipe_client_win32.h"
#include "common/win32/registry_win32.h"
#include "companion/companion.h"
#include "companion/win32/file_replace_win32.h"
#include "companion/win32/task_scheduler_win32.h"
#if !KOVAN_MONITOR_EDITION
#include "service/mail/win32/winsock_network.h"
#endif

namespace {

#if !KOVAN_MONITOR_EDITION
// The alert's subject is the service's own text, in the language of its
// string table: read from the service's program beside this one, as data.
// Without it, the English text.
kovan::IMailStrings& ServiceStrings() {
  static kovan::CEnglishMailStrings english;
  char path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return english;
  std::string service(path, n);
  service = service.substr(0, service.find_last_of("\\/") + 1) + "navlix-s.exe";
  HMODULE module = ::LoadLibraryExA(service.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return english;
  static kovan::CWin32MailStrings strings(module);
  if (strings.Load(IDS_MAIL_SUBJECT, 255).empty()) return english;
  return strings;
}
#endif

void Write(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Every output keeps its LF line ends (plugins' agents and exporters
    // read them as they are).
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args(argv + 1, argv + argc);
    kovan::CWin32PipeClient pipe;
    kovan::CWin32Registry registry;
    kovan::ctl::CWin32FileReplacer files;
    kovan::ctl::CWin32TaskScheduler tasks;
    kovan::ctl::CompanionEnvironment env;
    env.pipe = &pipe;
    env.clock = &kovan::SystemClock();
    env.registry = &registry;
    env.files = &files;
    env.tasks = &tasks;
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) env.programPath.assign(path, n);
#if !KOVAN_MONITOR_EDITION
    env.mail = kovan::Win32MailPlatform();
    env.mail.strings = &ServiceStrings();
#endif
    env.out = [](const std::string& text) { Write(stdout, text); };
    env.err = [](const std::string& text) { Write(stderr, text); };
    return kovan::ctl::RunCompanion(args, env);
  } catch (...) {
    Write(stdout, "ENCLOSURES UNKNOWN - internal error\n");
    return kovan::ctl::kExitUnknown;
  }
}
