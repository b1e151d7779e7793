// The running service over its pipe, with the enclosure simulator standing
// in for the drives ("Simulator" names a scenario of two enclosures). The
// events the service writes are read from its diagnostic event copy
// ("EventCopy").
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/e2e/service/win32/e2e_support.h"

namespace e2e {
namespace {

const Edition& ed = ThisEdition();

// Drive 0 an ordinary disk, enclosures on drives 1 and 3.
std::string Scenario(bool disk1Failed) {
  std::string s =
      "# two enclosures among ordinary disks\n"
      "drive 0 disk\n"
      "drive 1 enclosure\n"
      "  status normal\n";
  s += disk1Failed ? "  hdd 1 connected main error\n" : "  hdd 1 connected main\n";
  s += "  hdd 2 connected\n"
       "drive 2 missing\n"
       "drive 3 enclosure\n"
       "  status normal\n";
  return s;
}

class PipeService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RemoveServiceAndWait());
    scenario_ = WorkPath(std::string("scenario-") + ed.exe + ".txt");
    events_ = WorkPath(std::string("events-") + ed.exe + ".txt");
    ASSERT_TRUE(WriteFileText(scenario_, Scenario(false)));
    DeleteFileA(events_.c_str());
    ASSERT_TRUE(SetString(ed.key, "Simulator", scenario_));
    ASSERT_TRUE(SetString(ed.key, "EventCopy", events_));
    ASSERT_TRUE(SetDword(ed.key, "Interval", 5000));
    DeleteValue(ed.key, "Device");
    ASSERT_EQ(RunProgram("\"" + BinPath(ed.exe) + "\" -i", 60000), 0);
    ASSERT_TRUE(WaitFor([] { return ServiceState() == SERVICE_RUNNING; }, 60000));
  }
  void TearDown() override {
    EXPECT_TRUE(RemoveServiceAndWait());
    DeleteValue(ed.key, "SettingsAdminOnly");
    DeleteValue(ed.key, "SettingsNonAdmins");
    DeleteValue(ed.key, "Simulator");
    DeleteValue(ed.key, "EventCopy");
  }

  // Waits until the event copy holds a line with every one of the parts.
  bool WaitForEvent(const std::vector<std::string>& parts, DWORD timeoutMs = 60000) {
    return WaitFor(
        [&] {
          for (const std::string& line : EventLines(events_)) {
            if (std::all_of(parts.begin(), parts.end(),
                            [&](const std::string& p) { return line.find(p) != std::string::npos; })) {
              return true;
            }
          }
          return false;
        },
        timeoutMs);
  }
  std::string AllEvents() {
    std::string all;
    for (const std::string& l : EventLines(events_)) all += l + "\n";
    return all;
  }

  std::string scenario_;
  std::string events_;
};

// An error event as the copy writes it: type 1, id 108, text, error, error.
std::string ErrorEvent(const std::string& text, int error) {
  return "1 108\t" + text + "\t" + std::to_string(error) + "\t" + std::to_string(error);
}

std::string Sizes(size_t a, size_t b) { return "(" + std::to_string(a) + "/" + std::to_string(b) + ")"; }

TEST_F(PipeService, StatusPollWithoutRecordsGetsResponseAndAllRecords) {
  const Reply r = Exchange(Request(0, 0));
  ASSERT_TRUE(r.connected);
  EXPECT_TRUE(r.ended);
  ASSERT_EQ(r.bytes.size(), ed.responseSize + 2 * ed.recordSize);
  EXPECT_NE(U32(r.bytes, kRespId), 0u);
  EXPECT_EQ(r.bytes[kRespCount], 2);
  EXPECT_EQ(U32(r.bytes, kRespInterval), 5000u);
  EXPECT_GT(U32(r.bytes, kRespNext), 0u);
  // The records in drive order; each begins with its drive number.
  EXPECT_EQ(r.bytes[ed.responseSize], 1);
  EXPECT_EQ(r.bytes[ed.responseSize + ed.recordSize], 3);
  // Summary entries: drive numbers in the low nibble of the state byte.
  EXPECT_EQ(r.bytes[kRespEntries] & 0x0F, 1);
  EXPECT_EQ(r.bytes[kRespEntries + ed.summaryEntrySize] & 0x0F, 3);
}

TEST_F(PipeService, StatusPollWithCurrentIdGetsOnlyTheResponse) {
  const Reply first = Exchange(Request(0, 0));
  ASSERT_GE(first.bytes.size(), ed.responseSize);
  const uint32_t id = U32(first.bytes, kRespId);
  const Reply r = Exchange(Request(0, id));
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.bytes.size(), ed.responseSize);
  EXPECT_EQ(U32(r.bytes, kRespId), id);
}

TEST_F(PipeService, SettingsRequestClampsTheIntervalAndStoresIt) {
  const Reply r = Exchange(Request(1, 500));
  EXPECT_TRUE(r.ended);
  ASSERT_EQ(r.bytes.size(), ed.responseSize);
  EXPECT_EQ(U32(r.bytes, kRespInterval), 3000u);
  DWORD stored = 0;
  ASSERT_TRUE(GetDword(ed.key, "Interval", &stored));
  EXPECT_EQ(stored, 3000u);
  // The next poll works with the new interval.
  const Reply poll = Exchange(Request(0, 0));
  EXPECT_EQ(U32(poll.bytes, kRespInterval), 3000u);
}

TEST_F(PipeService, UndefinedCommandsAndShortRequestsGetNothing) {
  std::vector<std::vector<uint8_t>> requests;
  for (int command = ed.lastCommand + 1; command <= 7; ++command) requests.push_back(Request(command, 0));
  std::vector<uint8_t> shortRequest = Request(0, 0);
  const size_t shortLength = ed.requestSize > 100 ? 100 : ed.requestSize - 2;
  shortRequest.resize(shortLength);
  requests.push_back(shortRequest);
  for (const std::vector<uint8_t>& request : requests) {
    const Reply r = Exchange(request);
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.ended) << int(request[0]) << " " << request.size();
    EXPECT_TRUE(r.bytes.empty()) << int(request[0]) << " " << request.size();
  }
  const std::string text = "Failed to receive data.";
  // A whole request of an unknown command is named as such, not as a short read.
  const std::string unknown = "Error occurred during service running.\\r\\n\\r\\nUnknown command " +
                              std::to_string(ed.lastCommand + 1) + " in a pipe request; it was not answered.\\r\\n";
  EXPECT_TRUE(WaitForEvent({ErrorEvent(unknown, 13)})) << AllEvents();
  EXPECT_TRUE(WaitForEvent({ErrorEvent(text + Sizes(shortLength, ed.requestSize) + "\\r\\n", 13)})) << AllEvents();
  // Written after the others: no whole request was taken for a short read.
  EXPECT_FALSE(WaitForEvent({ErrorEvent(text + Sizes(ed.requestSize, ed.requestSize) + "\\r\\n", 13)}, 0))
      << AllEvents();
  // And the service still answers.
  EXPECT_EQ(Exchange(Request(0, 0)).bytes.size(), ed.responseSize + 2 * ed.recordSize);
}

TEST_F(PipeService, ClientThatClosesAfterWritingCostsOnlyItsExchange) {
  Exchange(Request(0, 0), 30000, 0, /*closeAfterWrite=*/true);
  const Reply next = Exchange(Request(0, 0));
  EXPECT_TRUE(next.ended);
  EXPECT_EQ(next.bytes.size(), ed.responseSize + 2 * ed.recordSize);
  EXPECT_TRUE(WaitForEvent({"1 108\tError occurred during send pending."})) << AllEvents();
}

TEST_F(PipeService, SilentClientIsDroppedAndTheNextOneServed) {
  Reply silent;
  std::atomic<bool> holding{false};
  std::thread holder([&] { silent = Exchange({}, 30000, 60000, false, &holding); });
  EXPECT_TRUE(WaitFor([&] { return holding.load(); }, 60000));  // it holds the pipe first
  const Reply served = Exchange(Request(0, 0), 60000);
  holder.join();
  EXPECT_TRUE(silent.connected);
  EXPECT_TRUE(silent.ended);
  EXPECT_TRUE(silent.bytes.empty());
  EXPECT_EQ(served.bytes.size(), ed.responseSize + 2 * ed.recordSize);
  EXPECT_TRUE(WaitForEvent({"1 108\tError occurred during receive pending.", "ReadFile() time-out", "\t1460\t1460"}))
      << AllEvents();
}

TEST_F(PipeService, DiskFailureShowsUpAsNewCountersAndEvent) {
  const Reply before = Exchange(Request(0, 0));
  ASSERT_GE(before.bytes.size(), ed.responseSize);
  const uint32_t id = U32(before.bytes, kRespId);
  const uint32_t errorId = U32(before.bytes, kRespErrorId);
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true)));
  Reply after;
  ASSERT_TRUE(WaitFor(
      [&] {
        after = Exchange(Request(0, id));
        return after.bytes.size() >= ed.responseSize && U32(after.bytes, kRespErrorId) != errorId;
      },
      60000));
  EXPECT_NE(U32(after.bytes, kRespId), id);
  EXPECT_EQ(after.bytes.size(), ed.responseSize + 2 * ed.recordSize);  // new records follow
  EXPECT_EQ(after.bytes[kRespEntries + 1] & 0x01, 1);                  // hard disk 1 error bit of the first enclosure
#if !E2E_MONITOR_EDITION
  EXPECT_TRUE(WaitForEvent({"1 107\t- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1."})) << AllEvents();
#else
  // The monitor edition writes no notification events.
  for (const std::string& line : EventLines(events_)) EXPECT_NE(line.rfind("1 107", 0), 0u) << line;
#endif
}

// The account of this process as the service names it: "DOMAIN\user".
std::string OwnAccount() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length);
  CloseHandle(token);
  if (!ok) return {};
  char name[256], domain[256];
  DWORD nameLength = sizeof name, domainLength = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name, &nameLength, domain,
                         &domainLength, &use)) {
    return {};
  }
  return domainLength != 0 ? std::string(domain) + "\\" + name : std::string(name);
}

// A text as the event copy writes it: backslashes doubled.
std::string Copied(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// A blocking client connection; INVALID_HANDLE_VALUE when none came within 10 s.
HANDLE OpenPipe() {
  const ULONGLONG end = GetTickCount64() + 10000;
  for (;;) {
    HANDLE h =
        CreateFileA("\\\\.\\pipe\\KovanMon", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetTickCount64() > end) return h;
    if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeA("\\\\.\\pipe\\KovanMon", 500);
  }
}

// Writes the request and reads until the service ends the connection.
std::vector<uint8_t> Ask(HANDLE h, const std::vector<uint8_t>& request) {
  std::vector<uint8_t> got;
  DWORD n = 0;
  if (!request.empty() && !WriteFile(h, request.data(), static_cast<DWORD>(request.size()), &n, nullptr)) return got;
  uint8_t buffer[8192];
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n != 0) got.insert(got.end(), buffer, buffer + n);
  return got;
}

TEST_F(PipeService, TwoConnectionsOfOneProcessAreServedSideBySide) {
  // Both are open before either sends: with a single instance the second
  // would wait until the service dropped the first.
  HANDLE first = OpenPipe();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = OpenPipe();
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  const std::vector<uint8_t> a = Ask(second, Request(0, 0));
  const std::vector<uint8_t> b = Ask(first, Request(0, 0));
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_EQ(a.size(), ed.responseSize + 2 * ed.recordSize);
  EXPECT_EQ(b.size(), ed.responseSize + 2 * ed.recordSize);
  EXPECT_EQ(AllEvents().find("1 108"), std::string::npos) << AllEvents();
}

TEST_F(PipeService, ThirdConnectionOfOneProcessIsClosedAtOnce) {
  HANDLE held[2] = {OpenPipe(), OpenPipe()};
  ASSERT_NE(held[0], INVALID_HANDLE_VALUE);
  ASSERT_NE(held[1], INVALID_HANDLE_VALUE);
  HANDLE third = OpenPipe();
  ASSERT_NE(third, INVALID_HANDLE_VALUE);
  const std::vector<uint8_t> refused = Ask(third, Request(0, 0));
  CloseHandle(third);
  EXPECT_TRUE(refused.empty());
  EXPECT_TRUE(WaitForEvent(
      {"1 108\tProcess " + std::to_string(GetCurrentProcessId()) + " already holds 2 connections to the pipe",
       "\t231\t231"}))
      << AllEvents();
  // The two it holds are still served.
  EXPECT_EQ(Ask(held[0], Request(0, 0)).size(), ed.responseSize + 2 * ed.recordSize);
  EXPECT_EQ(Ask(held[1], Request(0, 0)).size(), ed.responseSize + 2 * ed.recordSize);
  CloseHandle(held[0]);
  CloseHandle(held[1]);
}

TEST_F(PipeService, SettingsRequestWritesWhoChangedWhat) {
  const std::string account = OwnAccount();
  ASSERT_FALSE(account.empty());
  ASSERT_EQ(Exchange(Request(1, 7000)).bytes.size(), ed.responseSize);
  EXPECT_TRUE(WaitForEvent({"4 107\tThe settings were changed by " + Copied(account) + ":\\r\\nInterval = 7000\\r\\n"}))
      << AllEvents();
  // The same again changes nothing, and says so.
  ASSERT_EQ(Exchange(Request(1, 7000)).bytes.size(), ed.responseSize);
  EXPECT_TRUE(WaitForEvent({"4 107\tA settings request from " + Copied(account) + " was applied; no value changed."}))
      << AllEvents();
}

TEST_F(PipeService, AdminOnlyRefusesSettingsFromAnAccountOutsideTheGroup) {
  // Every account is an administrator here: the account is named as one
  // that is not, which is the refusal an ordinary user meets.
  const std::string account = OwnAccount();
  ASSERT_FALSE(account.empty());
  ASSERT_TRUE(SetDword(ed.key, "SettingsAdminOnly", 1));
  ASSERT_TRUE(SetString(ed.key, "SettingsNonAdmins", account));
  const Reply refused = Exchange(Request(1, 7000));
  EXPECT_TRUE(refused.ended);
  EXPECT_TRUE(refused.bytes.empty());
  EXPECT_TRUE(WaitForEvent({"1 108\tA settings request from " + Copied(account) + " was refused", "\t5\t5"}))
      << AllEvents();
  DWORD interval = 0;
  ASSERT_TRUE(GetDword(ed.key, "Interval", &interval));
  EXPECT_EQ(interval, 5000u);
  // An administrator's request goes through.
  DeleteValue(ed.key, "SettingsNonAdmins");
  const Reply applied = Exchange(Request(1, 7000));
  DeleteValue(ed.key, "SettingsAdminOnly");
  ASSERT_EQ(applied.bytes.size(), ed.responseSize);
  EXPECT_EQ(U32(applied.bytes, kRespInterval), 7000u);
}

TEST_F(PipeService, StopStoresTheEnclosureDrives) {
  ASSERT_EQ(Exchange(Request(0, 0)).bytes.size(), ed.responseSize + 2 * ed.recordSize);
  ASSERT_TRUE(RemoveServiceAndWait());
  DWORD device = 0;
  ASSERT_TRUE(GetDword(ed.key, "Device", &device));
  EXPECT_EQ(device, (1u << 1) | (1u << 3));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Another process that owns the pipe name first: the service does not serve
// beside it, but it does not stop either. It monitors, writes its events,
// and takes the pipe over once the other process has let the name go.
TEST(PipeImpostor, ServiceMonitorsWhileTheNameIsHeldAndServesOnceItIsFree) {
  const Edition& ed = ThisEdition();
  ASSERT_TRUE(RemoveServiceAndWait());
  const std::string events = WorkPath(std::string("events-impostor-") + ed.exe + ".txt");
  const std::string scenario = WorkPath(std::string("scenario-impostor-") + ed.exe + ".txt");
  DeleteFileA(events.c_str());
  ASSERT_TRUE(WriteFileText(scenario, Scenario(false)));
  ASSERT_TRUE(SetString(ed.key, "Simulator", scenario));
  ASSERT_TRUE(SetString(ed.key, "EventCopy", events));
  ASSERT_TRUE(SetDword(ed.key, "Interval", 3000));
  const std::string pipeName = "\\\\.\\pipe\\KovanMon";
  HANDLE impostor = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0,
                                     0, 1000, nullptr);
  ASSERT_NE(impostor, INVALID_HANDLE_VALUE);
  auto logged = [&](const std::string& part) {
    return WaitFor(
        [&] {
          for (const std::string& line : EventLines(events)) {
            if (line.find(part) != std::string::npos) return true;
          }
          return false;
        },
        90000);
  };

  RunProgram("\"" + BinPath(ed.exe) + "\" -i", 60000);
  EXPECT_TRUE(WaitFor([] { return ServiceState() == SERVICE_RUNNING; }, 60000)) << ServiceState();
  EXPECT_TRUE(logged("1 108\tThe pipe " + Copied(pipeName) + " is held by another process (process id " +
                     std::to_string(GetCurrentProcessId()) + ")"))
      << ReadFileText(events);
  // Monitoring goes on: a disk that fails now is noticed.
  ASSERT_TRUE(WriteFileText(scenario, Scenario(true)));
#if !E2E_MONITOR_EDITION
  EXPECT_TRUE(logged("1 107\t- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1.")) << ReadFileText(events);
#endif

  CloseHandle(impostor);
  EXPECT_TRUE(logged("4 107\tThe service now owns the pipe " + Copied(pipeName))) << ReadFileText(events);
  const Reply r = Exchange(Request(0, 0), 90000);
  ASSERT_EQ(r.bytes.size(), ed.responseSize + 2 * ed.recordSize);
  EXPECT_EQ(r.bytes[kRespEntries + 1] & 0x01, 1);  // the failed disk, seen by the passes meanwhile

  EXPECT_TRUE(RemoveServiceAndWait());
  EXPECT_EQ(ReadFileText(events).find("SetEvent(STOP)"), std::string::npos) << ReadFileText(events);
  DeleteValue(ed.key, "Simulator");
  DeleteValue(ed.key, "EventCopy");
}

}  // namespace
}  // namespace e2e
