// The soak run: the real manager service, installed through the service
// control manager, on an enclosure scenario that changes every few seconds,
// polled by tray-like clients and disturbed by abusive ones, mailing to a
// real SMTP server. It prints what it saw and exits 1 on a crash, a lost
// notification, a wrongly answered request, or memory or handles growing
// past their bounds (kMemoryGrowth, kHandleGrowth).
//
//   soak.exe --minutes M --bin WINDIR --work WINDIR [--pollers N] [--abusers N]
//
// Each client runs in a process of its own, as trays in several sessions
// do (the service holds a few connections at most per process): soak.exe
// starts itself once per client with --client ROLE --index N --out FILE
// --smtp-port P, and the client writes its figures to FILE when the driver
// sets the stop event.
//
// The SMTP server is the mail peers' (KOVAN_MAIL_PEERS, see e2e_support.h).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/service/win32/e2e_support.h"
#include "tests/soak/win32/soak_pipe.h"
#include "tests/soak/win32/soak_process.h"
#include "tests/soak/win32/soak_scenario.h"

namespace soak {
namespace {

using e2e::Request;
using e2e::U32;

const e2e::Edition& ed = e2e::ThisEdition();

constexpr DWORD kInterval = 3000;   // the shortest monitoring interval the service takes
int pollers = 20;                   // --pollers
int abusers = 3;                    // --abusers
constexpr DWORD kDeadline = 90000;  // for anything the service must do, however loaded the machine
// Growth allowed from the first sample (after a warm-up) to the last one.
constexpr SIZE_T kMemoryGrowth = 4u << 20;  // private bytes
constexpr DWORD kHandleGrowth = 16;
constexpr size_t kEnclosures = sizeof kDrives;
constexpr size_t kSettingsAt = 129;  // SETTINGINFO in the response
constexpr size_t kSmtpPortAt = kSettingsAt + 3840;

struct Options {
  double minutes = 1;
  std::string bin;
  std::string work;
  // A client process: its role ("poller", "actions", "abuser"), its number,
  // the file for its figures.
  std::string role;
  int index = 0;
  std::string out;
};

// Set by the driver when the run is over; every client process waits on it.
constexpr const char* kStopEvent = "KovanSoakStop";

// What went wrong, kept for the summary; the first few are printed as they happen.
class Problems {
 public:
  bool quiet = false;  // a client process: the driver prints its problems
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_list.size() < 20 && !quiet) std::printf("soak: PROBLEM: %s\n", what.c_str());
    m_list.push_back(what);
    std::fflush(stdout);
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_list.size();
  }
  std::vector<std::string> List() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_list;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_list;
};
Problems problems;

ULONGLONG Now() { return GetTickCount64(); }

// ---------------------------------------------------------------------------
// Figures of the clients.

// Exchange times of one kind of client, once connected.
struct Timing {
  const char* name;
  long count = 0;
  ULONGLONG totalMs = 0;
  ULONGLONG maxMs = 0;
};
constexpr int kPollTiming = 0;
constexpr int kActionTiming = 1;
constexpr int kAbuseTimings = 2;  // one per abusive kind from here on
constexpr int kAbuseKinds = 8;

struct Figures {
  std::atomic<long> served{0};
  std::atomic<long> busy{0};    // gave up on a busy pipe, as the tray does
  std::atomic<long> failed{0};  // connected, but no right answer
  std::atomic<long> actions{0};
  std::atomic<long> abusive{0};
  std::atomic<long> abusiveWrong{0};
  std::atomic<long> changesSeen{0};  // responses with new records
  std::mutex lock;
  ULONGLONG longestMs = 0;      // from the first attempt to the end of the exchange
  ULONGLONG longestHeldMs = 0;  // from open to the end
  Timing timings[kAbuseTimings + kAbuseKinds] = {{"status poll"},
                                                 {"refresh or buzzer off"},
                                                 {"100 bytes"},
                                                 {"a request one byte short"},
                                                 {"command 9"},
                                                 {"nothing written"},
                                                 {"half a request, then a stall"},
                                                 {"a hang-up after the request"},
                                                 {"a hang-up in the middle of the response"},
                                                 {"a request whose answer is never read"}};
  void Exchanged(const Exchange& x, int timing) {
    std::lock_guard<std::mutex> hold(lock);
    if (timing < kAbuseTimings) {  // the trays' experience
      longestMs = std::max(longestMs, x.waitedMs + x.heldMs);
      longestHeldMs = std::max(longestHeldMs, x.heldMs);
    }
    Timing& t = timings[timing];
    ++t.count;
    t.totalMs += x.heldMs;
    t.maxMs = std::max(t.maxMs, x.heldMs);
  }
};
Figures figures;
std::atomic<bool> stopping{false};

// The figures of a client process, as it hands them to the driver.
void WriteFigures(const std::string& path) {
  std::ofstream f(path, std::ios::trunc);
  f << figures.served << ' ' << figures.busy << ' ' << figures.failed << ' ' << figures.actions << ' '
    << figures.abusive << ' ' << figures.abusiveWrong << ' ' << figures.changesSeen << ' ' << figures.longestMs << ' '
    << figures.longestHeldMs << '\n';
  for (const Timing& t : figures.timings) f << t.count << ' ' << t.totalMs << ' ' << t.maxMs << '\n';
  for (const std::string& p : problems.List()) f << p << '\n';
}

// Adds a client's figures to the driver's; false when the file is missing or cut.
bool AddFigures(const std::string& path) {
  std::ifstream f(path);
  long served, busy, failed, actions, abusive, abusiveWrong, changesSeen;
  ULONGLONG longestMs, longestHeldMs;
  if (!(f >> served >> busy >> failed >> actions >> abusive >> abusiveWrong >> changesSeen >> longestMs >>
        longestHeldMs)) {
    return false;
  }
  figures.served += served;
  figures.busy += busy;
  figures.failed += failed;
  figures.actions += actions;
  figures.abusive += abusive;
  figures.abusiveWrong += abusiveWrong;
  figures.changesSeen += changesSeen;
  figures.longestMs = std::max(figures.longestMs, longestMs);
  figures.longestHeldMs = std::max(figures.longestHeldMs, longestHeldMs);
  for (Timing& t : figures.timings) {
    long count;
    ULONGLONG total, longest;
    if (!(f >> count >> total >> longest)) return false;
    t.count += count;
    t.totalMs += total;
    t.maxMs = std::max(t.maxMs, longest);
  }
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    if (!line.empty()) problems.Add(line);
  }
  return true;
}
uint32_t smtpPort = 0;

void SleepUnlessStopping(DWORD ms) {
  const ULONGLONG end = Now() + ms;
  while (!stopping && Now() < end) Sleep(std::min<ULONGLONG>(100, end - Now()));
}

// Checks a response to command 0 sent with argument held (or, for
// commands 1 to 5, to that command); returns what is wrong with it, or "".
std::string Check(const Exchange& x, uint8_t command, uint32_t held, uint32_t lastErrorId) {
  char what[200];
  if (x.bytes.size() < ed.responseSize) {
    std::snprintf(what, sizeof what, "command %u: %zu bytes of response", command, x.bytes.size());
    return what;
  }
  const uint32_t id = U32(x.bytes, e2e::kRespId);
  const uint8_t count = x.bytes[e2e::kRespCount];
  const uint32_t errorId = U32(x.bytes, e2e::kRespErrorId);
  const bool records = command == 0 && id != held && count != 0;
  const size_t expected = ed.responseSize + (records ? count * ed.recordSize : 0);
  if (x.bytes.size() != expected || !x.ended) {
    std::snprintf(what, sizeof what, "command %u (ID %u held, %u now, %u enclosures): %zu bytes%s, %zu expected",
                  command, held, id, count, x.bytes.size(), x.ended ? "" : " and the connection kept open", expected);
    return what;
  }
  if (id == 0 || id < held) return "ID " + std::to_string(id) + " after " + std::to_string(held);
  if (errorId < lastErrorId) return "ErrorID " + std::to_string(errorId) + " after " + std::to_string(lastErrorId);
  if (count != kEnclosures) return std::to_string(count) + " enclosures";
  if (U32(x.bytes, e2e::kRespInterval) != kInterval) {
    return "interval " + std::to_string(U32(x.bytes, e2e::kRespInterval));
  }
  if (U32(x.bytes, kSmtpPortAt) != smtpPort) return "SMTP port " + std::to_string(U32(x.bytes, kSmtpPortAt));
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t* entry = &x.bytes[e2e::kRespEntries + i * ed.summaryEntrySize];
    if (i >= count) {
      if (std::any_of(entry, entry + ed.summaryEntrySize, [](uint8_t b) { return b != 0; })) {
        return "summary entry " + std::to_string(i) + " not zero";
      }
      continue;
    }
    if ((entry[0] & 0x0F) != kDrives[i]) return "summary entry " + std::to_string(i) + " names another drive";
    if (U32(x.bytes, e2e::kRespEntries + i * ed.summaryEntrySize + 3) != 0) {
      return "enclosure on drive " + std::to_string(kDrives[i]) + " given up";
    }
    if (!records) continue;
    // One pass: the records and the summary agree.
    const uint8_t* record = &x.bytes[ed.responseSize + i * ed.recordSize];
    if (record[0] != kDrives[i]) return "record " + std::to_string(i) + " of drive " + std::to_string(record[0]);
    if (U32(x.bytes, ed.responseSize + i * ed.recordSize + 52) != 0) return "record " + std::to_string(i) + " error";
    if ((entry[0] >> 4) != (record[56 + 2] & 0x0F)) {
      std::snprintf(what, sizeof what, "drive %u: summary status %u, record status %u", kDrives[i], entry[0] >> 4,
                    record[58] & 0x0F);
      return what;
    }
  }
  return "";
}

// A tray: polls with the ID of the records it holds, at the pace the
// service asks for.
void Poller(int n) {
  std::mt19937 random(static_cast<unsigned>(n * 7919 + 1));
  SleepUnlessStopping(static_cast<DWORD>(n * 150));
  uint32_t held = 0, lastErrorId = 0;
  while (!stopping) {
    const Exchange x = Talk(Connect::Tray, {Request(0, held)}, 0, 30000);
    DWORD next = kInterval;
    if (!x.connected) {
      ++figures.busy;
    } else {
      figures.Exchanged(x, kPollTiming);
      const std::string wrong = Check(x, 0, held, lastErrorId);
      if (!wrong.empty()) {
        ++figures.failed;
        problems.Add("poller " + std::to_string(n) + ": " + wrong);
      } else {
        ++figures.served;
        const uint32_t id = U32(x.bytes, e2e::kRespId);
        if (id != held) ++figures.changesSeen;
        held = id;
        lastErrorId = U32(x.bytes, e2e::kRespErrorId);
        next = U32(x.bytes, e2e::kRespNext);
      }
    }
    // The tray waits exactly Next; a little spread keeps twenty of them
    // from being one.
    SleepUnlessStopping(std::min<DWORD>(next, 2 * kInterval) + random() % 200);
  }
}

// A tray whose user presses buttons: refresh and buzzer off.
void Actions() {
  std::mt19937 random(4242);
  while (!stopping) {
    SleepUnlessStopping(2000 + random() % 6000);
    if (stopping) break;
    const uint8_t command = random() % 2 == 0 ? 2 : 3;
    const Exchange x = Talk(Connect::Tray, {Request(command, 0)}, 0, 30000);
    if (!x.connected) {
      ++figures.busy;
      continue;
    }
    figures.Exchanged(x, kActionTiming);
    const std::string wrong = Check(x, command, 0, 0);
    if (!wrong.empty()) {
      ++figures.failed;
      problems.Add("actions: " + wrong);
    } else {
      ++figures.actions;
    }
  }
}

// A client that does it wrong: the service must drop it without an answer
// (or, hanging up itself, simply survive it).
void Abuser(int n) {
  std::mt19937 random(static_cast<unsigned>(1000 + n));
  const std::vector<uint8_t> full = Request(0, 0);
  while (!stopping) {
    SleepUnlessStopping(2000 + random() % 6000);
    if (stopping) break;
    const int kind = static_cast<int>(random() % kAbuseKinds);
    std::vector<std::vector<uint8_t>> pieces;
    Then then = Then::Read;
    size_t hangUpAfter = SIZE_MAX;
    bool answered = false;  // the request is well formed
    const char* name = figures.timings[kAbuseTimings + kind].name;
    switch (kind) {
      case 0:
        pieces = {std::vector<uint8_t>(100, 0)};
        break;
      case 1:
        pieces = {std::vector<uint8_t>(full.begin(), full.end() - 1)};
        break;
      case 2:
        pieces = {Request(9, 0)};
        break;
      case 3:
        break;
      case 4:
        pieces = {std::vector<uint8_t>(full.begin(), full.begin() + full.size() / 2)};
        break;
      case 5:
        pieces = {full};
        then = Then::HangUp;
        answered = true;
        break;
      case 6:
        pieces = {full};
        hangUpAfter = 1000;
        answered = true;
        break;
      default:
        pieces = {full};
        then = Then::NeverRead;
        break;
    }
    const Exchange x = Talk(Connect::Patient, pieces, 0, 30000, then, hangUpAfter);
    ++figures.abusive;
    if (!x.connected) {
      ++figures.abusiveWrong;
      problems.Add(std::string("abusive client: no pipe for ") + name);
      continue;
    }
    figures.Exchanged(x, kAbuseTimings + kind);
    if (answered) continue;
    if (!x.bytes.empty() || !x.ended) {
      ++figures.abusiveWrong;
      problems.Add(std::string("abusive client, ") + name + ": " + std::to_string(x.bytes.size()) + " bytes back" +
                   (x.ended ? "" : ", not dropped within 30 s"));
    }
  }
}

// The latest status, from a patient client of the driver's own.
std::vector<uint8_t> Status() {
  Exchange x = Talk(Connect::Patient, {Request(0, 0)}, 0, 30000);
  if (x.bytes.size() > ed.responseSize) x.bytes.resize(ed.responseSize);
  return x.bytes;
}

bool EntryIs(const std::vector<uint8_t>& status, const uint8_t (&entry)[3]) {
  return status.size() == ed.responseSize && std::equal(entry, entry + 3, status.begin() + e2e::kRespEntries);
}

std::string Hex(const std::vector<uint8_t>& status) {
  if (status.size() < ed.responseSize) return "no status";
  char text[40];
  std::snprintf(text, sizeof text, "%02x %02x %02x", status[e2e::kRespEntries], status[e2e::kRespEntries + 1],
                status[e2e::kRespEntries + 2]);
  return text;
}

std::string Windows(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--minutes") {
      o->minutes = std::atof(argv[i + 1]);
    } else if (name == "--bin") {
      o->bin = Windows(argv[i + 1]);
    } else if (name == "--pollers") {
      pollers = std::atoi(argv[i + 1]);
    } else if (name == "--abusers") {
      abusers = std::atoi(argv[i + 1]);
    } else if (name == "--work") {
      o->work = Windows(argv[i + 1]);
    } else if (name == "--client") {
      o->role = argv[i + 1];
    } else if (name == "--index") {
      o->index = std::atoi(argv[i + 1]);
    } else if (name == "--out") {
      o->out = argv[i + 1];
    } else if (name == "--smtp-port") {
      smtpPort = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    } else {
      return false;
    }
  }
  if (!o->role.empty()) return !o->out.empty();
  return o->minutes > 0 && !o->bin.empty() && !o->work.empty();
}

// One client in a process of its own, until the driver sets the stop event.
int RunClient(const Options& o) {
  problems.quiet = true;
  HANDLE stop = OpenEventA(SYNCHRONIZE, FALSE, kStopEvent);
  if (stop == nullptr) return 2;
  std::thread watcher([stop] {
    WaitForSingleObject(stop, INFINITE);
    stopping = true;
  });
  if (o.role == "poller") {
    Poller(o.index);
  } else if (o.role == "actions") {
    Actions();
  } else if (o.role == "abuser") {
    Abuser(o.index);
  }
  watcher.join();
  CloseHandle(stop);
  WriteFigures(o.out);
  return 0;
}

// The client processes of a run.
class CClients {
 public:
  explicit CClients(const std::string& work) : m_work(work) {
    m_stop = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
    GetModuleFileNameA(nullptr, m_self, sizeof m_self);
  }
  bool Start(const char* role, int index) {
    const std::string out = m_work + "\\soak-" + role + "-" + std::to_string(index) + ".txt";
    DeleteFileA(out.c_str());
    std::string command = "\"" + std::string(m_self) + "\" --client " + role + " --index " + std::to_string(index) +
                          " --out \"" + out + "\" --smtp-port " + std::to_string(smtpPort);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (m_stop == nullptr ||
        !CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      problems.Add(std::string("client ") + role + " " + std::to_string(index) + " could not be started");
      return false;
    }
    CloseHandle(pi.hThread);
    m_processes.push_back(pi.hProcess);
    m_outs.push_back(out);
    return true;
  }
  // Stops every client and adds up what they saw.
  void Finish() {
    if (m_stop != nullptr) SetEvent(m_stop);
    for (size_t i = 0; i < m_processes.size(); ++i) {
      if (WaitForSingleObject(m_processes[i], kDeadline) != WAIT_OBJECT_0) {
        problems.Add("client process " + m_outs[i] + " did not end");
        TerminateProcess(m_processes[i], 1);
      }
      CloseHandle(m_processes[i]);
      if (!AddFigures(m_outs[i])) problems.Add("client figures missing: " + m_outs[i]);
    }
    m_processes.clear();
    if (m_stop != nullptr) CloseHandle(m_stop);
    m_stop = nullptr;
  }

 private:
  std::string m_work;
  HANDLE m_stop = nullptr;
  char m_self[MAX_PATH] = {};
  std::vector<HANDLE> m_processes;
  std::vector<std::string> m_outs;
};

int Run(const Options& o) {
  const std::string exe = "\"" + o.bin + "\\" + ed.exe + "\"";
  const std::string scenario = o.work + "\\soak-scenario.txt";
  const std::string events = o.work + "\\soak-events.txt";
  if (e2e::MailPeersDir().empty() || e2e::MailPeer("smtp").empty()) {
    std::printf("soak: the mail peers are not running (KOVAN_MAIL_PEERS)\n");
    return 2;
  }
  smtpPort = static_cast<uint32_t>(std::stoul(e2e::MailPeer("smtp")));

  // Installed as an operator would, on the first scenario, mailing to the
  // SMTP server of the peers.
  if (e2e::ServiceExists()) e2e::RunProgram(exe + " -u", 60000);
  if (!e2e::WaitFor([] { return !e2e::ServiceExists(); }, 60000)) {
    std::printf("soak: an earlier service is still installed\n");
    return 2;
  }
  DeleteFileA(events.c_str());
  const Kind* kind = &Kinds()[0];
  bool ok = e2e::WriteFileText(scenario, FirstScenario());
  ok = ok && e2e::SetString(ed.key, "Simulator", scenario) && e2e::SetString(ed.key, "EventCopy", events);
  ok = ok && e2e::SetDword(ed.key, "Interval", kInterval) && e2e::SetDword(ed.key, "TempShtDwn", 0);
  e2e::DeleteValue(ed.key, "Device");
  ok = ok && e2e::SetString(ed.key, "SmtpSrv", "127.0.0.1") && e2e::SetString(ed.key, "Pop3Srv", "");
  ok = ok && e2e::SetString(ed.key, "ToAddr", "operator@kovan.test") &&
       e2e::SetString(ed.key, "FromAddr", "monitor@kovan.test");
  ok = ok && e2e::SetString(ed.key, "ACCOUNT", "") && e2e::SetString(ed.key, "PASS", "");
  ok = ok && e2e::SetDword(ed.key, "Port", 110) && e2e::SetDword(ed.key, "SmtpPort", smtpPort);
  ok = ok && e2e::SetDword(ed.key, "Timeout", 300) && e2e::SetDword(ed.key, "PopBeforeSmtp", 0);
  ok = ok && e2e::SetDword(ed.key, "MailEnable", 1);
  if (!ok) {
    std::printf("soak: could not write the scenario or the settings\n");
    return 2;
  }
  const size_t mailsBefore = e2e::Mails().size();
  if (e2e::RunProgram(exe + " -i", 60000) != 0 ||
      !e2e::WaitFor([] { return e2e::ServiceState() == SERVICE_RUNNING; }, 60000)) {
    std::printf("soak: the service did not start\n");
    return 2;
  }
  if (!e2e::WaitFor([&] { return EntryIs(Status(), kind->entry); }, kDeadline)) {
    std::printf("soak: the service does not answer with the first scenario (%s)\n", Hex(Status()).c_str());
    return 2;
  }
  const DWORD pid = FindProcess(ed.exe);
  std::printf("soak: %s running (pid %lu) for %.1f minutes: %d pollers, 1 acting tray, %d abusive clients\n", ed.exe,
              static_cast<unsigned long>(pid), o.minutes, pollers, abusers);
  std::fflush(stdout);

  CClients clients(o.work);
  for (int i = 0; i < pollers; ++i) clients.Start("poller", i);
  clients.Start("actions", 0);
  for (int i = 0; i < abusers; ++i) clients.Start("abuser", i);

  // The service's process: sampled every few seconds; the first sample
  // after a warm-up under full load is the baseline.
  const ULONGLONG started = Now();
  const ULONGLONG until = started + static_cast<ULONGLONG>(o.minutes * 60000);
  const ULONGLONG warmUp = std::min<ULONGLONG>(15000, (until - started) / 4);
  std::mutex sampleLock;
  Sample first, last, peak;
  std::atomic<bool> crashed{false};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      const Sample s = Measure(ed.exe);
      {
        std::lock_guard<std::mutex> hold(sampleLock);
        const DWORD state = e2e::ServiceState();
        if (s.pid != pid || state != SERVICE_RUNNING) {
          if (!crashed) {
            problems.Add("the service process " + std::to_string(pid) + " is gone (now process " +
                         std::to_string(s.pid) + ", service state " + std::to_string(state) + ")");
          }
          crashed = true;
        } else if (!s.ok) {
          problems.Add("the service's memory and handles cannot be read");
        } else {
          if (!first.ok && Now() >= started + warmUp) first = s;
          if (first.ok) {
            last = s;
            peak.privateBytes = std::max(peak.privateBytes, s.privateBytes);
            peak.workingSet = std::max(peak.workingSet, s.workingSet);
            peak.handles = std::max(peak.handles, s.handles);
            peak.threads = std::max(peak.threads, s.threads);
          }
        }
      }
      for (int i = 0; i < 20 && sampling; ++i) Sleep(100);
    }
  });

  // The changes. Each is waited for: the summary shows it, and when it
  // brings a notification, its events are in the log and its mail is in.
  std::mt19937 random(20261218);
  long changes = 0, expected = 0, written = 0, mailed = 0, faults = 0;
  ULONGLONG slowestSeenMs = 0, slowestMailMs = 0;
  while (Now() < until && !crashed) {
    const Kind* next = kind;
    while (next == kind) next = &Kinds()[random() % Kinds().size()];
    kind = next;
    const size_t eventsBefore = e2e::EventLines(events).size();
    const size_t mails = e2e::Mails().size();
    if (!e2e::WriteFileText(scenario, Scenario(*kind, random, &faults))) {
      problems.Add("the scenario could not be written");
      break;
    }
    ++changes;
    const ULONGLONG changed = Now();
    std::vector<uint8_t> status;
    if (!e2e::WaitFor(
            [&] {
              status = Status();
              return EntryIs(status, kind->entry);
            },
            kDeadline)) {
      problems.Add(std::string("change ") + std::to_string(changes) + " (" + kind->name +
                   ") not seen: summary entry 0 is " + Hex(status));
      continue;
    }
    slowestSeenMs = std::max(slowestSeenMs, Now() - changed);
    if (!kind->events.empty()) {
      ++expected;
      const auto logged = [&] {
        const std::vector<std::string> lines = e2e::EventLines(events);
        return std::all_of(kind->events.begin(), kind->events.end(), [&](const std::string& part) {
          return std::any_of(lines.begin() + static_cast<long>(std::min(eventsBefore, lines.size())), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
        });
      };
      if (e2e::WaitFor(logged, kDeadline)) {
        ++written;
      } else {
        problems.Add(std::string("change ") + std::to_string(changes) + " (" + kind->name +
                     "): no notification in the log");
      }
      const auto inbox = [&] {
        const std::vector<e2e::Mail> all = e2e::Mails();
        return std::any_of(
            all.begin() + static_cast<long>(std::min(mails, all.size())), all.end(), [&](const e2e::Mail& m) {
              const std::string body = m.Body();
              return std::all_of(kind->mail.begin(), kind->mail.end(),
                                 [&](const std::string& part) { return body.find(part) != std::string::npos; });
            });
      };
      if (e2e::WaitFor(inbox, kDeadline)) {
        ++mailed;
        slowestMailMs = std::max(slowestMailMs, Now() - changed);
      } else {
        problems.Add(std::string("change ") + std::to_string(changes) + " (" + kind->name + "): not mailed");
      }
    }
    Sleep(2000 + random() % 3000);  // a few seconds between changes
  }

  {
    std::lock_guard<std::mutex> hold(sampleLock);
    sampling = false;
  }
  sampler.join();
  stopping = true;
  clients.Finish();

  // Every event line of the run, by kind.
  long notificationEvents = 0, errorEvents = 0, otherEvents = 0;
  for (const std::string& line : e2e::EventLines(events)) {
    if (line.find(" 107\t- ") != std::string::npos) {
      ++notificationEvents;
    } else if (line.rfind("1 ", 0) == 0) {
      ++errorEvents;
    } else {
      ++otherEvents;
    }
    if (line.find("Access error") != std::string::npos) problems.Add("an enclosure was given up: " + line);
  }
  const long mailsReceived = static_cast<long>(e2e::Mails().size() - mailsBefore);

  const bool stillRunning = !crashed && FindProcess(ed.exe) == pid && e2e::ServiceState() == SERVICE_RUNNING;
  if (!stillRunning && !crashed) problems.Add("the service ended during the run");
  if (e2e::RunProgram(exe + " -u", 60000) != 0) problems.Add("the service could not be removed");

  std::printf("\nsoak: %.1f minutes of %s\n", (Now() - started) / 60000.0, ed.exe);
  std::printf(
      "  requests served      %ld (polls %ld, refresh and buzzer off %ld), failed %ld, "
      "gave up on a busy pipe %ld\n",
      figures.served.load() + figures.actions.load(), figures.served.load(), figures.actions.load(),
      figures.failed.load(), figures.busy.load());
  std::printf("  abusive exchanges    %ld, handled wrongly %ld\n", figures.abusive.load(), figures.abusiveWrong.load());
  std::printf("  longest tray exchange %llu ms with the wait for the pipe, %llu ms once connected\n", figures.longestMs,
              figures.longestHeldMs);
  std::printf("  exchange times once connected (count, mean, longest):\n");
  for (const Timing& t : figures.timings) {
    std::printf("    %-40s %6ld %6llu ms %6llu ms\n", t.name, t.count, t.count == 0 ? 0ull : t.totalMs / t.count,
                t.maxMs);
  }
  std::printf(
      "  changes made         %ld (%ld with a fault injected), %ld bringing a notification; "
      "slowest seen after %llu ms\n",
      changes, faults, expected, slowestSeenMs);
  std::printf("  notifications        %ld of %ld written, %ld of %ld mailed (slowest mail %llu ms after its change)\n",
              written, expected, mailed, expected, slowestMailMs);
  std::printf(
      "  the service wrote    %ld notification events, %ld other error events, %ld other events; "
      "the SMTP server received %ld mails\n",
      notificationEvents, errorEvents, otherEvents, mailsReceived);
  std::printf("  records changes seen by the pollers: %ld\n", figures.changesSeen.load());
  std::printf("  service at the start %s\n", first.ok ? Describe(first).c_str() : "not measured");
  std::printf("  service at the end   %s\n", last.ok ? Describe(last).c_str() : "not measured");
  std::printf("  service peak         private %.1f MiB, %lu handles, %lu threads\n", peak.privateBytes / 1048576.0,
              static_cast<unsigned long>(peak.handles), static_cast<unsigned long>(peak.threads));
  std::printf("  bounds               private bytes +%.1f MiB, handles +%lu from start to end\n",
              kMemoryGrowth / 1048576.0, static_cast<unsigned long>(kHandleGrowth));
  if (first.ok && last.ok) {
    if (last.privateBytes > first.privateBytes + kMemoryGrowth) problems.Add("private bytes grew past the bound");
    if (last.handles > first.handles + kHandleGrowth) problems.Add("handles grew past the bound");
  } else if (!crashed) {
    problems.Add("the service was not measured");
  }
  if (figures.served == 0) problems.Add("no request was served");
  if (expected == 0) problems.Add("no change brought a notification");
  const size_t found = problems.Count();
  std::printf("soak: %s\n", found == 0 ? "passed" : ("FAILED, " + std::to_string(found) + " problems").c_str());
  return found == 0 ? 0 : 1;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
  soak::Options o;
  if (!soak::ParseOptions(argc, argv, &o)) {
    std::printf("usage: soak.exe --minutes M --bin WINDIR --work WINDIR\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return o.role.empty() ? soak::Run(o) : soak::RunClient(o);
}
