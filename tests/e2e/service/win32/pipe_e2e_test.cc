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

// Another process that owns the pipe name first: the service refuses to
// serve beside it, reports the failed creation and stops.
TEST(PipeImpostor, ServiceThatCannotOwnThePipeNameStops) {
  const Edition& ed = ThisEdition();
  ASSERT_TRUE(RemoveServiceAndWait());
  const std::string events = WorkPath(std::string("events-impostor-") + ed.exe + ".txt");
  const std::string scenario = WorkPath(std::string("scenario-impostor-") + ed.exe + ".txt");
  DeleteFileA(events.c_str());
  ASSERT_TRUE(WriteFileText(scenario, "drive 1 enclosure\n"));
  ASSERT_TRUE(SetString(ed.key, "Simulator", scenario));
  ASSERT_TRUE(SetString(ed.key, "EventCopy", events));
  ASSERT_TRUE(SetDword(ed.key, "Interval", 5000));
  HANDLE impostor = CreateNamedPipeA("\\\\.\\pipe\\KovanMon", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                     PIPE_UNLIMITED_INSTANCES, 0, 0, 1000, nullptr);
  ASSERT_NE(impostor, INVALID_HANDLE_VALUE);

  RunProgram("\"" + BinPath(ed.exe) + "\" -i", 60000);
  const bool reported = WaitFor(
      [&] {
        for (const std::string& line : EventLines(events)) {
          if (line.rfind("1 108\tError occurred on service start up process.\\r\\n\\r\\nCreateNamedPipe()", 0) == 0) {
            return true;
          }
        }
        return false;
      },
      60000);
  EXPECT_TRUE(reported) << ReadFileText(events);
  EXPECT_TRUE(WaitFor([] { return ServiceState() == SERVICE_STOPPED; }, 60000)) << ServiceState();

  CloseHandle(impostor);
  EXPECT_TRUE(RemoveServiceAndWait());
  DeleteValue(ed.key, "Simulator");
  DeleteValue(ed.key, "EventCopy");
}

}  // namespace
}  // namespace e2e
