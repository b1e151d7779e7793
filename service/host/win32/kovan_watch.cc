// kovan-watch: the demo's window on the running service. It polls the
// service's pipe the way the tray program does (a status request with the
// ID it holds, again after Next ms) and prints the summary whenever the
// records or the summary change; and it prints every event the service
// copies to its diagnostic event file ("EventCopy").
//
//   kovan-watch.exe [--events FILE] [--seconds N]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/records.h"

namespace kovan {
namespace {

// Expects the bare status code, so PrintSummary masks off the upper four bits first.
const char* StatusName(unsigned code) {
  switch (code) {
    case kStatusNormal:
      return "normal";
    case kStatusDegrading:
      return "degrading";
    case kStatusRebuilding:
      return "rebuilding";
    case kStatusRebuildPause:
      return "rebuild pause";
    case kStatusSystemPause:
      return "system pause";
    case kStatusSystemStop:
      return "system stop";
    case kStatusDegradedAtStart:
      return "degrading (since start)";
    case kStatusNotSupported:
      return "firmware not supported";
    default:
      return "unknown";
  }
}

std::string Clock() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
  return buf;
}

// One exchange; false when the service could not be reached.
bool Poll(uint32_t id, PIPERESPONSE* response, std::vector<KOVANINFO>* records) {
  const char* name = kPipeName;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // A busy pipe is waited for up to a second per try, other failures 200 ms. With no service at
  // all, the 50 tries take about ten seconds before Poll gives up, and the main loop prints no
  // events meanwhile.
  for (int tries = 0; tries < 50 && pipe == INVALID_HANDLE_VALUE; ++tries) {
    pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_PIPE_BUSY) {
        WaitNamedPipeA(name, 1000);
      } else {
        Sleep(200);
      }
    }
  }
  if (pipe == INVALID_HANDLE_VALUE) return false;
  PIPEREQUEST request{};
  request.Command = CMD_STATUS;
  // The ID already held tells the service which records this side has; 0 means none yet.
  request.Argument = id;
  DWORD n = 0;
  bool ok = WriteFile(pipe, &request, sizeof request, &n, nullptr) && n == sizeof request;
  auto readAll = [&](void* buffer, size_t length) {
    // A read may return fewer bytes than asked for, so reading goes on until the length is
    // complete. An error or an empty read fails the exchange.
    size_t got = 0;
    while (got < length) {
      if (!ReadFile(pipe, static_cast<char*>(buffer) + got, static_cast<DWORD>(length - got), &n, nullptr) || n == 0)
        return false;
      got += n;
    }
    return true;
  };
  ok = ok && readAll(response, sizeof *response);
  // Records are read only when the ID is new and not 0 and the count is from 1 to kMaxEnclosures,
  // which also bounds the allocation. Otherwise the vector stays empty and the poll still
  // succeeds, which main takes as "nothing new".
  if (ok && response->ID != 0 && response->ID != id && response->Count > 0 && response->Count <= kMaxEnclosures) {
    records->resize(response->Count);
    ok = readAll(records->data(), records->size() * sizeof(KOVANINFO));
  }
  CloseHandle(pipe);
  return ok;
}

void PrintSummary(const PIPERESPONSE& r, const std::vector<KOVANINFO>& records) {
  std::printf("[%s] pipe    ID %u, ErrorID %u, %u enclosure(s), interval %u ms, next poll in %u ms\n", Clock().c_str(),
              r.ID, r.Summary.ErrorID, r.Count, r.Interval, r.Next);
  // The records can come from an earlier poll than the response, so both counts limit the loop.
  for (unsigned i = 0; i < r.Count && i < records.size(); ++i) {
    const KOVANINFO& k = records[i];
    const SUMMARYENTRY& e = r.Summary.Entry[i];
    const uint8_t* b = RecordBytes(k);
    const unsigned status = b[rec::kStatus] & 0x0F;
    std::string line = "PhysicalDrive" + std::to_string(k.byDrive) + ": " + StatusName(status);
    // Progress is counted in 256ths: a byte of 128 prints 50%, and the highest, 255, prints 99%.
    if (status == kStatusRebuilding) line += " " + std::to_string(b[rec::kProgress] * 100 / 256) + "%";
    for (unsigned d = 0; d < 4; ++d) {
      const uint8_t f = HddFlags(k, d);
      // A slot with no flags is left out of the line. In the others an error outranks rebuilding.
      if (f == 0) continue;
      line +=
          ", HDD" + std::to_string(d + 1) + (f & kHddError ? " error" : (f & kHddRebuilding ? " rebuilding" : " ok"));
    }
    if (e.byHddCase & 0xF0) line += ", case fault";
#if !KOVAN_MONITOR_EDITION
    if (e.byAlarm & 0x02) line += ", temperature error";
    if (e.byAlarm & 0x04) line += ", power supply error";
#endif
    if (k.dwError != 0) line += ", given up with error " + std::to_string(k.dwError);
    std::printf("           %s\n", line.c_str());
  }
  std::fflush(stdout);
}

// Prints the lines added to the event file since the last call.
void PrintEvents(const std::string& path, long* offset) {
  // Binary mode keeps the byte count of each line equal to its length in the file, which the
  // offset relies on. A file that does not exist yet is simply tried again at the next call.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  std::fseek(f, *offset, SEEK_SET);
  char line[8192];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const size_t len = std::strlen(line);
    // The offset is not moved past an unfinished line, so the next call reads it again from its
    // start.
    if (len == 0 || line[len - 1] != '\n') break;  // a line still being written
    *offset += static_cast<long>(len);
    unsigned type = 0, id = 0;
    int used = 0;
    // The %n is not counted in the result, so 2 means both numbers were read. The offset has
    // already moved, so a line that does not parse is skipped for good.
    if (std::sscanf(line, "%u %u%n", &type, &id, &used) != 2) continue;
    // The first string is the event's text; \r and \n were written escaped.
    std::string text;
    // Starts after the tab that follows the numbers and ends at the next tab or line end. An
    // escaped \r is dropped and an escaped \n becomes a blank, so "Disk\r\nlost" prints as "Disk
    // lost"; a doubled backslash becomes one.
    for (const char* p = line + used + (line[used] == '\t'); *p && *p != '\t' && *p != '\n'; ++p) {
      if (p[0] == '\\' && p[1] != '\0') {
        ++p;
        if (*p == 'n') text += ' ';
        if (*p == '\\') text += '\\';
        continue;
      }
      text += *p;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    const char* kind = type == 1 ? "error" : type == 2 ? "warning" : "information";
    std::printf("[%s] event   %u %s: %s\n", Clock().c_str(), id, kind, text.c_str());
  }
  std::fclose(f);
  std::fflush(stdout);
}

}  // namespace
}  // namespace kovan

// Runs events and polling in one thread, so a slow poll delays both.
int main(int argc, char** argv) {
  using namespace kovan;
  try {
    std::string events;
    unsigned seconds = 0;
    // Options are read in pairs. A last option without its value is ignored, and an unknown one is
    // skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--events") == 0) events = argv[i + 1];
      if (std::strcmp(argv[i], "--seconds") == 0) seconds = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    // Without --seconds, or with a value that reads as 0, the end is the largest tick count and
    // the program runs until it is closed.
    const ULONGLONG end = seconds ? GetTickCount64() + seconds * 1000ull : ~0ull;
    long offset = 0;
    uint32_t id = 0, errorId = ~0u;
    std::vector<KOVANINFO> records;
    ULONGLONG nextPoll = 0;
    // Starting as true makes a failed first poll print its message. Each outage is then announced
    // once, and so is its end.
    bool reachable = true;
    while (GetTickCount64() < end) {
      if (!events.empty()) PrintEvents(events, &offset);
      if (GetTickCount64() >= nextPoll) {
        PIPERESPONSE r{};
        std::vector<KOVANINFO> fresh;
        if (Poll(id, &r, &fresh)) {
          if (!reachable) std::printf("[%s] pipe    the service answers again\n", Clock().c_str());
          reachable = true;
          // An empty answer means the records are unchanged. The old ones are kept so that a
          // change of ErrorID alone can still print them.
          if (!fresh.empty()) records = fresh;
          if (r.ID != id || r.Summary.ErrorID != errorId) PrintSummary(r, records);
          id = r.ID;
          errorId = r.Summary.ErrorID;
          // The service sets the pace; a Next of 0 becomes one second, so the pipe is not polled
          // on every pass.
          nextPoll = GetTickCount64() + (r.Next ? r.Next : 1000);
        } else {
          if (reachable) std::printf("[%s] pipe    the service does not answer\n", Clock().c_str());
          reachable = false;
          nextPoll = GetTickCount64() + 1000;
        }
        std::fflush(stdout);
      }
      // The event file is looked at about four times a second, and a due poll can start up to 250
      // ms late.
      Sleep(250);
    }
    return 0;
  } catch (...) {
    return 1;
  }
}
