// A stand-in for the service in the tray program's end-to-end tests: owns
// "\\.\pipe\KovanMon" and answers each connection from a state file that
// the test rewrites while the tray program runs.
//
//   service_fake.exe <state-file>
//
// State file, one item per line:
//   id N | errorid N | next N | interval N     response fields
//   entry STATE HDDCASE ALARM ERROR [quiet]    one enclosure (hex or decimal)
//   repair N                                   Active Repair state of every record
//   down                                       no pipe until the line goes
//   short N                                    every answer N bytes short
//   hang                                       read each request, never answer
//
// Each request served is logged as one line "command argument" to the
// state file's name with ".log" added; a request left hanging as "hang".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/records.h"
#include "common/win32/handles.h"

using namespace kovan;

namespace {

struct Entry {
  unsigned state = 0, hddCase = 0, alarm = 0, error = 0;
  bool quiet = false;
};

struct State {
  unsigned id = 1, errorId = 1, next = 1000, interval = 5000, cut = 0, repair = 0;
  bool down = false, hang = false;
  std::vector<Entry> entries;
};

State ReadState(const char* path) {
  State s;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    auto num = [&words] {
      std::string w;
      words >> w;
      return static_cast<unsigned>(std::strtoul(w.c_str(), nullptr, 0));
    };
    if (key == "id") s.id = num();
    if (key == "errorid") s.errorId = num();
    if (key == "next") s.next = num();
    if (key == "interval") s.interval = num();
    if (key == "down") s.down = true;
    if (key == "hang") s.hang = true;
    if (key == "short") s.cut = num();
    if (key == "repair") s.repair = num();
    if (key == "entry") {
      Entry e;
      e.state = num();
      e.hddCase = num();
      e.alarm = num();
      e.error = num();
      std::string q;
      words >> q;
      e.quiet = q == "quiet";
      s.entries.push_back(e);
    }
  }
  return s;
}

// Blocking transfers on the overlapped pipe handle.
bool Transfer(HANDLE pipe, void* data, DWORD size, bool write) {
  const CHandleHolder event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = event.Get();
  DWORD total = 0;
  bool ok = true;
  while (ok && total < size) {
    DWORD n = 0;
    ResetEvent(ov.hEvent);
    BOOL started = write ? WriteFile(pipe, static_cast<char*>(data) + total, size - total, &n, &ov)
                         : ReadFile(pipe, static_cast<char*>(data) + total, size - total, &n, &ov);
    if (!started && GetLastError() != ERROR_IO_PENDING) ok = false;
    if (ok && !GetOverlappedResult(pipe, &ov, &n, TRUE)) ok = false;
    if (n == 0) ok = false;
    total += n;
  }
  return ok;
}

bool ReadAll(HANDLE pipe, void* data, DWORD size) { return Transfer(pipe, data, size, false); }

void Log(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

// Holds the client without an answer until it goes away or the state file
// no longer says "hang".
void Hang(HANDLE pipe, const char* statePath) {
  char byte = 0;
  const CHandleHolder event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = event.Get();
  DWORD n = 0;
  if (ReadFile(pipe, &byte, 1, &n, &ov) || GetLastError() != ERROR_IO_PENDING) return;
  while (WaitForSingleObject(ov.hEvent, 100) == WAIT_TIMEOUT) {
    if (!ReadState(statePath).hang) break;
  }
  CancelIo(pipe);
  GetOverlappedResult(pipe, &ov, &n, TRUE);
}

void Serve(HANDLE pipe, const State& s, const char* statePath) {
  const std::string logPath = std::string(statePath) + ".log";
  PIPEREQUEST request{};
  if (!ReadAll(pipe, &request, sizeof(request))) return;
  if (s.hang) {
    Log(logPath, "hang");
    Hang(pipe, statePath);
    return;
  }
  Log(logPath, std::to_string(request.Command) + " " + std::to_string(uint32_t{request.Argument}));
  PIPERESPONSE response{};
  response.ID = s.id;
  response.Next = s.next;
  response.Interval = s.interval;
  response.Count = static_cast<uint8_t>(s.entries.size() > kMaxEnclosures ? kMaxEnclosures : s.entries.size());
  response.Summary.ErrorID = s.errorId;
  std::vector<KOVANINFO> records(response.Count);
  for (size_t i = 0; i < response.Count; ++i) {
    const Entry& e = s.entries[i];
    SUMMARYENTRY& se = response.Summary.Entry[i];
    se.byState = static_cast<uint8_t>(e.state);
    se.byHddCase = static_cast<uint8_t>(e.hddCase);
    se.byAlarm = static_cast<uint8_t>(e.alarm);
    se.dwError = e.error;
    KOVANINFO& r = records[i];
    r.byDrive = static_cast<uint8_t>(EntryDrive(se));
    CopyField(r.szModel, "NAVLIX TEST ENCLOSURE");
    CopyField(r.szRevision, "1.10");
    const uint8_t code = EntryCode(se);
    r.bSupported = code == kStatusNotSupported ? 0 : 1;
    r.dwError = e.error;
    uint8_t* b = RecordBytes(r);
    // RAID1, both disks connected and main; the disks the entry names in error.
    b[rec::kStatus] = StatusByte(code == kStatusDegradedAtStart ? kStatusDegrading : code, kRaid1);
    const uint8_t disk = kHddConnected | kHddMain;
    b[rec::kHddFlags12] = HddFlagsByte((e.hddCase & EntryHddError(0)) ? disk | kHddError : disk,
                                       (e.hddCase & EntryHddError(1)) ? disk | kHddError : disk);
    b[rec::kAlarmable] = e.quiet ? kNotAlarmable : 0x00;
    b[rec::kActiveRepair] = ActiveRepairByte(static_cast<uint8_t>(s.repair));
  }
  std::string answer(reinterpret_cast<const char*>(&response), sizeof(response));
  if (request.Command == CMD_STATUS && request.Argument != response.ID && response.Count != 0) {
    answer.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(KOVANINFO));
  }
  answer.resize(answer.size() > s.cut ? answer.size() - s.cut : 0);
  if (!answer.empty()) Transfer(pipe, answer.data(), static_cast<DWORD>(answer.size()), true);
  FlushFileBuffers(pipe);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: service_fake <state-file>\n");
    return 2;
  }
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    if (ReadState(argv[1]).down) {
      Sleep(100);
      continue;
    }
    const CHandleHolder holder(CreateNamedPipeA(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 8192, 8192, 0,
                                                nullptr));
    const HANDLE pipe = holder.Get();
    if (!holder) {
      Sleep(100);
      continue;
    }
    // Wait for a client, but let "down" take the pipe away meanwhile, as a
    // stopping service does.
    OVERLAPPED ov{};
    ResetEvent(event);
    ov.hEvent = event;
    bool connected = ConnectNamedPipe(pipe, &ov) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected && GetLastError() == ERROR_IO_PENDING) {
      while (WaitForSingleObject(event, 100) == WAIT_TIMEOUT) {
        if (ReadState(argv[1]).down) break;
      }
      DWORD n = 0;
      connected = WaitForSingleObject(event, 0) == WAIT_OBJECT_0 && GetOverlappedResult(pipe, &ov, &n, FALSE);
      if (!connected) CancelIo(pipe);
    }
    if (connected) {
      const State s = ReadState(argv[1]);
      if (!s.down) Serve(pipe, s, argv[1]);
      DisconnectNamedPipe(pipe);
    }
  }
}
