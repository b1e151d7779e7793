// kovan-watch: the demo's window on the running service and its tray
// program (scripts/run.sh).
//
//   kovan-watch.exe [--events FILE] [--seconds N]
//       Polls the service's pipe the way the tray program does (a status
//       request with the ID it holds, again after Next ms, at most a
//       minute, with a small random spread) and prints the
//       summary whenever the records or the summary change, the recoveries
//       the service writes no event for, every event the service copies to
//       its diagnostic event file ("EventCopy"), and a note wherever a figure
//       is easily misread. Without --seconds it runs until it is ended.
//   kovan-watch.exe window COMMAND...
//       Looks at the tray program's windows (kovan_watch_window.cc).
//
// Texts go out as UTF-8, whatever the locale's code page.
#include "tools/watch/win32/kovan_watch.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/platform/service_exchange.h"
#include "common/service_message_ids.h"
#include "common/win32/handles.h"
#include "common/win32/pipe_client_win32.h"
#include "tools/watch/watch_report.h"

namespace kovan::watch {

std::string ToUtf8(const std::string& ansi) {
  if (ansi.empty()) return ansi;
  const int wide = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (wide <= 0) return ansi;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), w.data(), wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return ansi;
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, out.data(), bytes, nullptr, nullptr);
  return out;
}

namespace {

std::string Clock() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
  return buf;
}

// "[12:00:00] pipe    text", the demo's line format.
void Say(const char* tag, const std::string& text) {
  std::printf("[%s] %-7s %s\n", Clock().c_str(), tag, text.c_str());
  std::fflush(stdout);
}

// The system clock's ticks and sleeps for the exchange.
class CWatchClock : public IExchangeClock {
 public:
  uint32_t TickCount() override { return GetTickCount(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

// One exchange, the one every client of the service makes (a busy pipe
// tried again within the tray's patience, the server checked to be the
// running service, every transfer bounded). The records are read only when
// the service sends them (the ID the client held was stale).
ExchangeResult Poll(uint32_t id) {
  PIPEREQUEST request{};
  request.Command = CMD_STATUS;
  request.Argument = id;
  CWin32PipeClient pipe;
  CWatchClock clock;
  return ExchangeWithService(pipe, clock, request);
}

// "ReadFile(response) failed with error 1460", as the tray's error names it.
std::string FailureText(const ExchangeResult& r) {
  if (r.failure == ExchangeFailure::kOtherProcess) {
    return "another program (process id " + std::to_string(r.serverProcess) + ") holds the service's pipe";
  }
  if (r.failure == ExchangeFailure::kNotRunning) return "the service is not running";
  return std::string(r.call) + " failed with error " + std::to_string(r.error);
}

// Prints the lines added to the event file since the last call.
void PrintEvents(const std::string& path, long* offset, CNotes* notes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  std::fseek(f, *offset, SEEK_SET);
  char buffer[8192];
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
    const size_t len = std::strlen(buffer);
    if (len == 0 || buffer[len - 1] != '\n') break;  // a line still being written
    *offset += static_cast<long>(len);
    EventLine e;
    if (!ParseEventLine(buffer, &e)) continue;
    Say("event", std::to_string(e.id) + " " + EventKind(e.type) + ": " + ToUtf8(e.text));
    for (const std::string& note : notes->AfterEvent(e)) Say("note", note);
  }
  std::fclose(f);
}

// The service's text for a temperature fault with the shutdown switch off
// (MSG_TEMP_NEEDED), from the service program beside this one, in the
// language the service picks; empty when there is none. The monitor edition
// has no such message.
std::string TemperatureNeededText() {
#if KOVAN_MONITOR_EDITION
  return {};
#else
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return {};
  std::string service = path;
  service = service.substr(0, service.find_last_of('\\') + 1) + "navlix-s.exe";
  HMODULE module = LoadLibraryExA(service.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return {};
  char* text = nullptr;
  std::string result;
  if (FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                     module, MSG_TEMP_NEEDED, 0, reinterpret_cast<char*>(&text), 0, nullptr) != 0) {
    result = OneLine(text);
    LocalFree(text);
  }
  FreeLibrary(module);
  return result;
#endif
}

int Watch(const std::string& events, unsigned seconds) {
  const ULONGLONG end = seconds ? GetTickCount64() + seconds * 1000ull : ~0ull;
  long offset = 0;
  CNotes notes(TemperatureNeededText());
  Snapshot held;  // what the client holds, as the tray program does
  bool first = true;
  bool reachable = true;
  std::string lastFailure;
  ULONGLONG nextPoll = 0;
  while (GetTickCount64() < end) {
    if (!events.empty()) PrintEvents(events, &offset, &notes);
    if (GetTickCount64() >= nextPoll) {
      ExchangeResult r = Poll(held.response.ID);
      if (r.Ok()) {
        Snapshot fresh;
        fresh.response = r.response;
        fresh.records = r.recordsSent ? std::move(r.records) : held.records;
        if (!reachable) Say("pipe", "the service answers again");
        reachable = true;
        if (first || fresh.response.ID != held.response.ID ||
            fresh.response.Summary.ErrorID != held.response.Summary.ErrorID) {
          Say("pipe", SummaryHeader(fresh.response));
          for (const std::string& line : EnclosureLines(fresh)) std::printf("%19s%s\n", "", line.c_str());
          const std::vector<std::string> recoveries = first ? std::vector<std::string>{} : Recoveries(held, fresh);
          for (const std::string& line : recoveries) Say("pipe", "recovered: " + line);
          for (const std::string& note : notes.AfterRecoveries(recoveries)) Say("note", note);
          for (const std::string& note : notes.AfterSummary(fresh)) Say("note", note);
        }
        first = false;
        // Next as the tray follows it: at most a minute, with a spread.
        const uint32_t next = fresh.response.Next ? fresh.response.Next : 1000;
        nextPoll = GetTickCount64() + NextPollWait(next, RandomPollSpread());
        held = fresh;
      } else {
        const std::string failure = FailureText(r);
        if (reachable || failure != lastFailure) Say("pipe", "the service does not answer: " + failure);
        lastFailure = failure;
        reachable = false;
        nextPoll = GetTickCount64() + 1000;
      }
      std::fflush(stdout);
    }
    Sleep(250);
  }
  return 0;
}

}  // namespace
}  // namespace kovan::watch

int main(int argc, char** argv) {
  using namespace kovan::watch;
  try {
    if (argc > 1 && std::strcmp(argv[1], "window") == 0) return RunWindowCommand(argc - 2, argv + 2);
    std::string events;
    unsigned seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--events") == 0) events = argv[i + 1];
      if (std::strcmp(argv[i], "--seconds") == 0) seconds = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    return Watch(events, seconds);
  } catch (...) {
    return 1;
  }
}
