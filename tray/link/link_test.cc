#include "tray/link/link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tray/link/link_fake.h"

namespace kovan::tray {
namespace {

using testing::CFakeService;
using testing::CLinkRig;
using testing::CTrayReportingScope;

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_.SetServer([this](const std::string& raw) { return service_.Answer(raw); });
  }

  // One request as the worker makes it.
  bool Poll(uint8_t command = CMD_STATUS) { return link_.Request(command); }

  std::string ErrorText(uint32_t error, uint32_t id, const char* insert) {
    std::string message, system, text;
    if (insert != nullptr) {
      MyIMsg(message, id, insert);
    } else {
      MyIMsg(message, id);
    }
    reporting_.Source().SystemText(error, &system);
    MyIMsg(text, MSG_ERROR_FRAME, message, error, system);
    return text;
  }

  CTrayReportingScope reporting_;
  CFakeService service_;
  CMemoryPipe pipe_;
  CMemoryLinkHost host_;
  CMonitorLink link_{pipe_, host_};
};

// The flag table: each case brings the link into a state with its set-up
// polls, then checks the flags and the result of one more poll.
TEST_F(LinkTest, FlagRules) {
  struct Poll {
    uint32_t id, errorId;
    uint8_t count;
    uint32_t interval;
    uint32_t waitError;  // the connect fails with this error (0: connects)
  };
  struct Case {
    const char* name;
    std::vector<Poll> setup;
    Poll last;
    bool update, error, result;
  };
  const Case cases[] = {
      {"first failure", {}, {0, 0, 0, 5000, 2}, true, true, false},
      {"same error again", {{0, 0, 0, 5000, 2}}, {0, 0, 0, 5000, 2}, false, false, false},
      {"different error", {{0, 0, 0, 5000, 2}}, {0, 0, 0, 5000, 5}, true, true, false},
      {"healthy again after an error", {{3, 1, 1, 5000, 0}, {0, 0, 0, 5000, 2}}, {3, 1, 1, 5000, 0}, true, true, true},
      {"interval changed, ID same", {{3, 1, 1, 5000, 0}}, {3, 1, 1, 9000, 0}, true, false, true},
      {"ID changed, no record", {{3, 1, 1, 5000, 0}}, {4, 1, 0, 5000, 0}, true, true, false},
      {"ID changed, ErrorID changed", {{3, 1, 1, 5000, 0}}, {4, 2, 1, 5000, 0}, true, true, true},
      {"ID changed, ErrorID same", {{3, 1, 1, 5000, 0}}, {4, 1, 2, 5000, 0}, true, false, true},
      {"ID unchanged", {{3, 1, 1, 5000, 0}}, {3, 1, 1, 5000, 0}, false, false, true},
      {"ID 0", {}, {0, 0, 0, 5000, 0}, false, false, false},
      {"first data counts ErrorID as a change", {}, {1, 0, 1, 5000, 0}, true, false, true},
      {"first data with ErrorID", {}, {1, 7, 1, 5000, 0}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLinkRig rig;
    auto run = [&](const Poll& p) {
      rig.service.Set(p.id, p.errorId, p.count, 4000, p.interval);
      if (p.waitError != 0) rig.pipe.QueueWaitResults({p.waitError});
      return rig.link.Request(CMD_STATUS);
    };
    for (const Poll& p : c.setup) run(p);
    EXPECT_EQ(run(c.last), c.result);
    EXPECT_EQ(rig.link.UpdateFlag(), c.update);
    EXPECT_EQ(rig.link.ErrorFlag(), c.error);
  }
}

TEST_F(LinkTest, ConnectFailureBecomesLinkErrorWithText) {
  pipe_.QueueWaitResults({2});
  EXPECT_FALSE(Poll());
  EXPECT_EQ(link_.GetLastErrorCode(), 2u);
  EXPECT_EQ(link_.GetErrorText(), ErrorText(2, MSG_CONNECT_ERROR, "WaitNamedPipe()"));
  EXPECT_EQ(link_.GetErrorText().rfind("Failed to connect service program.\r\n\r\nWaitNamedPipe()\r\n", 0), 0u);
  EXPECT_EQ(pipe_.OpenCount(), 0);
  // Healthy again: code and text cleared.
  service_.Set(1, 1, 1);
  EXPECT_TRUE(Poll());
  EXPECT_EQ(link_.GetLastErrorCode(), 0u);
  EXPECT_TRUE(link_.GetErrorText().empty());
}

TEST_F(LinkTest, AlternatingErrorsEachRaiseBothFlags) {
  // 2: no pipe; 231: busy for the whole patience.
  const struct {
    uint32_t error;
    const char* insert;
  } steps[] = {{2, "WaitNamedPipe()"}, {231, "CreateFile()"}, {2, "WaitNamedPipe()"}, {231, "CreateFile()"}};
  CLinkRig rig(true);
  for (const auto& s : steps) {
    if (s.error == 2) {
      rig.pipe.SetOpenError(0);
      rig.pipe.QueueWaitResults({2});
    } else {
      rig.pipe.SetOpenError(231);
    }
    EXPECT_FALSE(rig.link.Request(CMD_STATUS));
    EXPECT_TRUE(rig.link.UpdateFlag()) << s.error;
    EXPECT_TRUE(rig.link.ErrorFlag()) << s.error;
    EXPECT_EQ(rig.link.GetLastErrorCode(), s.error);
    EXPECT_EQ(rig.link.GetErrorText(), ErrorText(s.error, MSG_CONNECT_ERROR, s.insert));
  }
}

TEST_F(LinkTest, ConnectAttempts) {
  struct Case {
    const char* name;
    std::vector<uint32_t> waits, opens;
    uint32_t lastingOpen;  // every later open fails with it
    uint32_t error;
    const char* insert;
  };
  const std::vector<uint32_t> busyWaits(100, 121);
  const Case cases[] = {
      {"busy once, then connects", {121}, {}, 0, 0, nullptr},
      {"open busy once, then connects", {}, {231}, 0, 0, nullptr},
      // Others being served is no failure within the patience.
      {"busy twice, then connects", {121, 121, 0}, {}, 0, 0, nullptr},
      {"open busy, then wait busy, then connects", {0, 121, 0}, {231}, 0, 0, nullptr},
      {"wait busy for the whole patience", busyWaits, {}, 0, 121, "CreateFile()"},
      {"open busy for the whole patience", {}, {}, 231, 231, "CreateFile()"},
      {"open fails otherwise", {}, {5}, 0, 5, "CreateFile(INVALID_HANDLE_VALUE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLinkRig rig(true);
    rig.service.Set(1, 0, 1);
    for (uint32_t w : c.waits) rig.pipe.QueueWaitResults({w});
    for (uint32_t o : c.opens) rig.pipe.QueueOpenResults({o});
    rig.pipe.SetOpenError(c.lastingOpen);
    const uint32_t start = rig.host.TickCount();
    EXPECT_EQ(rig.link.Request(CMD_STATUS), c.error == 0);
    EXPECT_EQ(rig.link.GetLastErrorCode(), c.error);
    if (c.insert != nullptr) {
      EXPECT_EQ(rig.link.GetErrorText(), ErrorText(c.error, MSG_CONNECT_ERROR, c.insert));
      // A busy pipe is given up only once the patience was spent.
      if (c.error != 5) {
        EXPECT_GE(rig.host.TickCount() - start, kConnectPatienceMs);
      }
    }
    EXPECT_FALSE(rig.pipe.IsOpen());
  }
}

TEST_F(LinkTest, RecordsReadOnlyWhenIdChanged) {
  service_.Set(1, 0, 2);
  ASSERT_TRUE(Poll());
  ASSERT_EQ(link_.GetHeldRecordCount(), 2u);
  EXPECT_EQ(link_.GetRecord(1)->byDrive, 1);
  // Same ID: the service sends no records, and the held ones stay.
  service_.records[1].byDrive = 7;
  ASSERT_TRUE(Poll());
  EXPECT_EQ(link_.GetRecord(1)->byDrive, 1);
  // New ID: the records are read afresh.
  service_.response.ID = 2;
  ASSERT_TRUE(Poll());
  EXPECT_EQ(link_.GetRecord(1)->byDrive, 7);
  // Each status poll sent the ID it held.
  ASSERT_EQ(service_.seen.size(), 3u);
  EXPECT_EQ(uint32_t{service_.seen[0].Argument}, 0u);
  EXPECT_EQ(uint32_t{service_.seen[1].Argument}, 1u);
  EXPECT_EQ(uint32_t{service_.seen[2].Argument}, 1u);
}

TEST_F(LinkTest, NewErrorResetsDataSoNextPollFetchesEverything) {
  service_.Set(5, 3, 1);
  ASSERT_TRUE(Poll());
  pipe_.QueueWaitResults({2});
  ASSERT_FALSE(Poll());
  EXPECT_EQ(link_.GetID(), 0u);
  EXPECT_EQ(link_.GetRecords(), nullptr);
  EXPECT_EQ(link_.LastErrorID(), 0u);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(uint32_t{service_.seen.back().Argument}, 0u);
  EXPECT_TRUE(link_.ErrorFlag());  // ErrorID 3 counts as new after the reset
  EXPECT_EQ(link_.GetHeldRecordCount(), 1u);
}

TEST_F(LinkTest, RecordCountZeroKeepsOldRecordsButReadersSeeNone) {
  service_.Set(1, 0, 2);
  ASSERT_TRUE(Poll());
  service_.Set(2, 0, 0);
  EXPECT_FALSE(Poll());
  EXPECT_EQ(link_.GetRecordCount(), 0);
  EXPECT_EQ(link_.GetRecord(0), nullptr);
}

// Every response is outside input: no count, short read or failure may make
// the link read or keep more than its buffers hold.
TEST_F(LinkTest, MalformedResponsesBecomeReceiveErrors) {
  struct Case {
    const char* name;
    uint8_t count;
    size_t cut;
    uint32_t readError;
    uint32_t error;
  };
  const Case cases[] = {
      {"count above ten", 11, 0, 0, 13},
      {"count 255", 255, 0, 0, 13},
      {"short response", 1, sizeof(KOVANINFO) + 1, 0, 13},
      {"short records", 2, 1, 0, 13},
      {"missing records", 1, sizeof(KOVANINFO), 0, 109},
      {"read fails", 1, 0, 232, 232},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryPipe pipe;
    CFakeService service;
    service.Set(4, 1, c.count);
    service.cut = c.cut;
    pipe.SetServer([&service](const std::string& raw) { return service.Answer(raw); });
    pipe.SetReadError(c.readError);
    CMemoryLinkHost host;
    CMonitorLink link(pipe, host);
    EXPECT_FALSE(link.Request(CMD_STATUS));
    EXPECT_EQ(link.GetLastErrorCode(), c.error);
    EXPECT_EQ(link.GetErrorText(), ErrorText(c.error, MSG_RECEIVE_ERROR, nullptr));
    EXPECT_LE(link.GetRecordCount(), kMaxEnclosures);
    EXPECT_TRUE(link.UpdateFlag());
    EXPECT_TRUE(link.ErrorFlag());
  }
}

TEST_F(LinkTest, WriteFailures) {
  pipe_.SetWriteLimit(100);
  EXPECT_FALSE(Poll());
  EXPECT_EQ(link_.GetLastErrorCode(), 13u);
  EXPECT_EQ(link_.GetErrorText(), ErrorText(13, MSG_SEND_ERROR, nullptr));
  pipe_.SetWriteLimit(UINT32_MAX);
  pipe_.SetWriteError(232);
  EXPECT_FALSE(Poll());
  EXPECT_EQ(link_.GetLastErrorCode(), 232u);
  EXPECT_EQ(link_.GetErrorText(), ErrorText(232, MSG_SEND_ERROR, nullptr));
}

// A failure that lasts is one event: polled five times, the same failure
// raises the flags on the first poll only and leaves the data as that poll
// reset it. The first whole exchange after it raises both flags again and
// fetches everything afresh.
TEST_F(LinkTest, LastingFailureRaisesTheFlagsOnce) {
  struct Case {
    const char* name;
    std::function<void(CMemoryPipe&, CFakeService&, bool)> fail;  // bool: on or off
    uint32_t error, messageId;
  };
  const Case cases[] = {
      {"write fails", [](CMemoryPipe& p, CFakeService&, bool on) { p.SetWriteError(on ? 232 : 0); }, 232,
       MSG_SEND_ERROR},
      {"short write", [](CMemoryPipe& p, CFakeService&, bool on) { p.SetWriteLimit(on ? 100 : UINT32_MAX); }, 13,
       MSG_SEND_ERROR},
      {"short response", [](CMemoryPipe&, CFakeService& s, bool on) { s.cut = on ? sizeof(KOVANINFO) + 1 : 0; }, 13,
       MSG_RECEIVE_ERROR},
      {"short records", [](CMemoryPipe&, CFakeService& s, bool on) { s.cut = on ? 1 : 0; }, 13, MSG_RECEIVE_ERROR},
      {"no answer in time", [](CMemoryPipe& p, CFakeService&, bool on) { p.SetReadError(on ? kErrorTimeout : 0); },
       kErrorTimeout, MSG_RECEIVE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLinkRig rig;
    rig.service.Set(1, 1, 1);
    ASSERT_TRUE(rig.link.Request(CMD_STATUS));
    c.fail(rig.pipe, rig.service, true);
    for (int poll = 1; poll <= 5; ++poll) {
      SCOPED_TRACE(poll);
      EXPECT_FALSE(rig.link.Request(CMD_STATUS));
      EXPECT_EQ(rig.link.UpdateFlag(), poll == 1);
      EXPECT_EQ(rig.link.ErrorFlag(), poll == 1);
      CLinkLock lock(rig.link);
      EXPECT_EQ(rig.link.GetLastErrorCode(), c.error);
      EXPECT_EQ(rig.link.GetErrorText(), ErrorText(c.error, c.messageId, nullptr));
      EXPECT_EQ(rig.link.GetID(), 0u);
      EXPECT_EQ(rig.link.GetRecords(), nullptr);
      EXPECT_FALSE(rig.pipe.IsOpen());
    }
    c.fail(rig.pipe, rig.service, false);
    rig.service.records[0].byDrive = 6;
    EXPECT_TRUE(rig.link.Request(CMD_STATUS));
    EXPECT_TRUE(rig.link.UpdateFlag());
    EXPECT_TRUE(rig.link.ErrorFlag());
    EXPECT_EQ(uint32_t{rig.service.seen.back().Argument}, 0u);
    CLinkLock lock(rig.link);
    EXPECT_EQ(rig.link.GetLastErrorCode(), 0u);
    EXPECT_TRUE(rig.link.GetErrorText().empty());
    ASSERT_NE(rig.link.GetRecord(0), nullptr);
    EXPECT_EQ(rig.link.GetRecord(0)->byDrive, 6);
  }
}

// The window and the pipe never wait on each other. The window takes the
// lock to draw: it gets it while the service is slow to answer. The Active
// Repair questions hold the lock while the operator thinks: a poll meanwhile
// completes its exchange and frees the pipe (the service serves one client
// at a time), and applies the answer once the lock is free.
TEST_F(LinkTest, WindowAndPipeNeverWaitOnEachOther) {
  std::mutex mutex;
  std::condition_variable released;
  bool answering = false, release = false;
  pipe_.SetServer([&](const std::string& raw) {
    std::unique_lock<std::mutex> lock(mutex);
    answering = true;
    released.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    return service_.Answer(raw);
  });
  service_.Set(1, 1, 1);
  std::thread worker([this] { link_.Request(CMD_STATUS); });
  ASSERT_TRUE(host_.WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return answering;
  }));
  std::atomic<bool> locked{false};
  std::thread window([&] {
    CLinkLock lock(link_);
    locked = true;
  });
  const bool windowGotLock = host_.WaitUntil([&] { return locked.load(); });
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  worker.join();
  window.join();
  EXPECT_TRUE(windowGotLock);

  service_.Set(2, 1, 1);
  link_.Lock();
  worker = std::thread([this] { link_.Request(CMD_STATUS); });
  const bool answeredAndClosed =
      host_.WaitUntil([&] { return pipe_.Requests().size() == 2 && pipe_.OpenCount() == 2 && !pipe_.IsOpen(); });
  EXPECT_EQ(link_.GetID(), 1u);  // not applied while the window holds the lock
  link_.Unlock();
  worker.join();
  EXPECT_TRUE(answeredAndClosed);
  CLinkLock lock(link_);
  EXPECT_EQ(link_.GetID(), 2u);
}

TEST_F(LinkTest, ServerThatIsNotTheServiceGetsNothing) {
  service_.Set(1, 0, 1);
  pipe_.SetProcessIds(4242, 808);
  EXPECT_FALSE(Poll());
  EXPECT_EQ(link_.GetLastErrorCode(), kErrorAccessDenied);
  std::string held, system, text;
  MyIMsg(held, MSG_PIPE_HELD, 4242u);
  reporting_.Source().SystemText(kErrorAccessDenied, &system);
  MyIMsg(text, MSG_ERROR_FRAME, held, kErrorAccessDenied, system);
  EXPECT_EQ(link_.GetErrorText(), text);
  EXPECT_NE(link_.GetErrorText().find("4242"), std::string::npos);
  EXPECT_TRUE(pipe_.Requests().empty());
  EXPECT_FALSE(pipe_.IsOpen());
  // A stopped service: whoever serves its pipe gets nothing either, also
  // where the platform does not name the server (Wine).
  pipe_.SetProcessIds(0, 0);
  pipe_.SetServiceStatus(ServiceStatus{ServiceState::kStopped, 0});
  EXPECT_FALSE(Poll());
  EXPECT_EQ(link_.GetLastErrorCode(), kErrorServiceNotActive);
  EXPECT_EQ(link_.GetErrorText(), ErrorText(kErrorServiceNotActive, MSG_SERVICE_NOT_RUNNING, nullptr));
  EXPECT_TRUE(pipe_.Requests().empty());
  // The service's own pipe, or ids the platform cannot tell, are trusted.
  pipe_.SetProcessIds(808, 808);
  EXPECT_TRUE(Poll());
  pipe_.SetProcessIds(0, 808);
  EXPECT_TRUE(Poll());
}

TEST_F(LinkTest, SettingRequestCarriesCopiesAndTakesInterval) {
  SETTINGINFO setting{};
  CopyField(setting.m_szSMTPServerAddr, "mail.example.test");
  SCHEDULEINFO schedule{};
  schedule.dwHour = 3;
  link_.Lock();
  link_.SetMailSetting(setting);
  link_.SetSchedule(schedule);
  link_.SetShutdown(1);
  link_.Interval = 7000;
  link_.Unlock();
  service_.Set(9, 0, 1, 4000, 12000);
  CopyField(service_.response.Setting.m_szSMTPServerAddr, "mail.example.test");
  service_.response.TempShutdown = 1;
  EXPECT_TRUE(Poll(CMD_SETTING));
  ASSERT_EQ(service_.seen.size(), 1u);
  const PIPEREQUEST& sent = service_.seen[0];
  EXPECT_EQ(sent.Command, CMD_SETTING);
  EXPECT_EQ(uint32_t{sent.Argument}, 7000u);
  EXPECT_STREQ(sent.Setting.m_szSMTPServerAddr, "mail.example.test");
  EXPECT_EQ(uint32_t{sent.Schedule.dwHour}, 3u);
  EXPECT_EQ(uint32_t{sent.TempShutdown}, 1u);
  EXPECT_TRUE(link_.UpdateFlag());
  EXPECT_FALSE(link_.ErrorFlag());
  EXPECT_EQ(link_.Interval, 12000u);
  EXPECT_EQ(link_.WaitTime(), 4000u);
  // A settings answer is not a status answer: nothing kept.
  EXPECT_EQ(link_.GetID(), 0u);
}

TEST_F(LinkTest, UnterminatedSettingTextsAreCutInsideTheirFields) {
  service_.Set(1, 0, 1);
  std::memset(service_.response.Setting.m_szPOP3Account, 'a', sizeof(service_.response.Setting.m_szPOP3Account));
  ASSERT_TRUE(Poll());
  SETTINGINFO copy{};
  link_.GetMailSetting(&copy);
  EXPECT_EQ(FieldLength(copy.m_szPOP3Account), sizeof(copy.m_szPOP3Account) - 1);
}

TEST_F(LinkTest, IsRebuildingLooksAtRecordsBelowCount) {
  service_.Set(1, 0, 2);
  RecordBytes(service_.records[1])[rec::kStatus] = 0x13;  // RAID level 1, rebuild pause
  ASSERT_TRUE(Poll());
  link_.Lock();
  EXPECT_TRUE(link_.IsRebuilding());
  link_.Unlock();
  service_.Set(2, 0, 1);
  RecordBytes(service_.records[0])[rec::kStatus] = 0x11;  // degrading
  ASSERT_TRUE(Poll());
  link_.Lock();
  EXPECT_FALSE(link_.IsRebuilding());
  link_.Unlock();
}

// The worker.

class LinkThreadTest : public LinkTest {
 protected:
  void TearDown() override {
    link_.SignalStop();
    EXPECT_TRUE(link_.Stop());
  }
  size_t CountPosted(uint32_t msg) const {
    size_t n = 0;
    for (uint32_t m : host_.Posted()) n += (m == msg);
    return n;
  }
};

TEST_F(LinkThreadTest, FirstPollPostsErrorThenUpdate) {
  service_.Set(1, 2, 1, 60000);
  ASSERT_TRUE(link_.Start(&service_));
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.Posted().size() >= 2; }));
  EXPECT_EQ(host_.Posted(), (std::vector<uint32_t>{WM_ERROR, WM_UPDATE}));
  // The next wait is the response's Next.
  ASSERT_TRUE(host_.WaitUntil([&] { return !host_.Waits().empty(); }));
  EXPECT_EQ(host_.Waits()[0], 60000u);
}

// On the virtual clock: the tick of every request the service sees.
struct CPollTimes {
  CLinkRig rig{true};
  std::mutex mutex;
  std::vector<uint32_t> ticks;
  // Answers with nexts[i] for the i-th request (the last one after them).
  explicit CPollTimes(std::vector<uint32_t> nexts) {
    rig.service.Set(1, 0, 1);
    rig.pipe.SetServer([this, nexts](const std::string& raw) {
      std::lock_guard<std::mutex> lock(mutex);
      ticks.push_back(rig.host.TickCount());
      rig.service.response.Next = nexts[std::min(ticks.size() - 1, nexts.size() - 1)];
      return rig.service.Answer(raw);
    });
  }
  std::vector<uint32_t> Gaps(size_t n) {
    EXPECT_TRUE(rig.host.WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return ticks.size() > n;
    }));
    rig.link.SignalStop();
    EXPECT_TRUE(rig.link.Stop());
    std::vector<uint32_t> gaps;
    for (size_t i = 1; i <= n && i < ticks.size(); ++i) gaps.push_back(ticks[i] - ticks[i - 1]);
    return gaps;
  }
};

TEST(LinkPace, HugeNextIsFollowedForAMinuteAtMost) {
  // A moment's interval of 1000000 ms, then back to 3000.
  CPollTimes polls({1000100, 1000100, 3100});
  ASSERT_TRUE(polls.rig.link.Start(nullptr));
  EXPECT_EQ(polls.Gaps(4), (std::vector<uint32_t>{kLongestPollWaitMs, kLongestPollWaitMs, 3100, 3100}));
}

TEST(LinkPace, SpreadIsAddedToEveryWait) {
  CPollTimes polls({3100, 1000100, 1000100});
  polls.rig.host.SetPollSpread(250);
  ASSERT_TRUE(polls.rig.link.Start(nullptr));
  EXPECT_EQ(polls.Gaps(3), (std::vector<uint32_t>{3350, kLongestPollWaitMs + 250, kLongestPollWaitMs + 250}));
}

TEST(LinkPace, FailedPollWaitsTheIntervalForAMinuteAtMost) {
  CLinkRig rig(true);
  // The initial wait finds the pipe; the first poll does not.
  rig.pipe.QueueWaitResults({0});
  rig.pipe.QueueWaitResults({2});
  rig.link.Lock();
  rig.link.Interval = 1000000;
  rig.link.Unlock();
  ASSERT_TRUE(rig.link.Start(nullptr));
  ASSERT_TRUE(rig.host.WaitUntil([&] { return !rig.host.Waits().empty(); }));
  rig.link.SignalStop();
  EXPECT_TRUE(rig.link.Stop());
  EXPECT_EQ(rig.host.Waits()[0], kLongestPollWaitMs);
}

TEST_F(LinkThreadTest, IdZeroWaitsIntervalNotNext) {
  service_.Set(0, 0, 0, 60000, 8000);
  link_.Lock();
  link_.Interval = 8000;
  link_.Unlock();
  ASSERT_TRUE(link_.Start(nullptr));
  ASSERT_TRUE(host_.WaitUntil([&] { return !host_.Waits().empty(); }));
  EXPECT_EQ(host_.Waits()[0], 8000u);
  EXPECT_TRUE(host_.Posted().empty());
}

TEST_F(LinkThreadTest, StopWinsOverAnotherEvent) {
  service_.Set(1, 0, 1, 60000);
  // Both events are set while the first poll is under way, so the worker's
  // first wait finds them together.
  pipe_.SetServer([this](const std::string& raw) {
    host_.SetEvent(GET);
    host_.SetEvent(STOP);
    return service_.Answer(raw);
  });
  ASSERT_TRUE(link_.Start(nullptr));
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.JoinThread(0) == 0; }));
  ASSERT_EQ(service_.seen.size(), 1u);
  EXPECT_EQ(service_.seen[0].Command, CMD_STATUS);
  EXPECT_TRUE(host_.IsSignalled(GET));  // left for passes that never come
}

TEST_F(LinkThreadTest, RequestsAreServedInSlotOrder) {
  service_.Set(1, 0, 1, 60000);
  pipe_.SetServer([this](const std::string& raw) {
    if (service_.seen.empty()) {
      host_.SetEvent(EVENT_ACTRPR_STOP);
      host_.SetEvent(BUZZER_OFF);
      host_.SetEvent(GET);
    }
    return service_.Answer(raw);
  });
  ASSERT_TRUE(link_.Start(nullptr));
  ASSERT_TRUE(host_.WaitUntil([&] { return pipe_.Requests().size() >= 4; }));
  const uint8_t expected[] = {CMD_STATUS, CMD_REFRESH, CMD_BUZZER_OFF, CMD_ACTRPR_STOP};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(service_.seen[i].Command, expected[i]) << i;
}

TEST_F(LinkThreadTest, FailedActiveRepairRequestRetriesAfterOneSecond) {
  service_.Set(1, 0, 1, 60000, 5000);
  pipe_.SetServer([this](const std::string& raw) {
    if (service_.seen.empty()) host_.SetEvent(EVENT_ACTRPR_START);
    return service_.Answer(raw);
  });
  pipe_.QueueWaitResults({0, 0, 2});  // initial wait and first poll connect, the start request does not
  ASSERT_TRUE(link_.Start(nullptr));
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.Waits().size() >= 2; }));
  EXPECT_EQ(host_.Waits()[0], 60000u);
  EXPECT_EQ(host_.Waits()[1], 1000u);
}

TEST_F(LinkThreadTest, FailedResetStillRequestsAndCloses) {
  service_.Set(1, 0, 1, 60000);
  host_.FailResetEvent(6);
  ASSERT_TRUE(link_.Start(nullptr));
  ASSERT_TRUE(host_.WaitUntil([&] { return !host_.Waits().empty(); }));
  ASSERT_TRUE(link_.RequestRefresh());
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.JoinThread(0) == 0; }));
  ASSERT_EQ(service_.seen.size(), 2u);
  EXPECT_EQ(service_.seen[1].Command, CMD_REFRESH);
  EXPECT_EQ(CountPosted(WM_CLOSE_), 1u);
  const auto boxes = reporting_.Boxes().Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("ResetEvent(GET)"), std::string::npos);
}

TEST_F(LinkThreadTest, FailedPostShowsBoxClosesAndEndsWorker) {
  service_.Set(1, 2, 1, 60000);
  host_.FailPost(WM_ERROR, 1400);
  ASSERT_TRUE(link_.Start(nullptr));
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.JoinThread(0) == 0; }));
  EXPECT_EQ(host_.Posted(), (std::vector<uint32_t>{WM_CLOSE_}));
  const auto boxes = reporting_.Boxes().Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("PostMessage(WM_ERROR)"), std::string::npos);
  EXPECT_NE(boxes[0].text.find("Error(1400)"), std::string::npos);
}

TEST_F(LinkThreadTest, FailedWaitEndsWorkerOnly) {
  service_.Set(1, 0, 1, 60000);
  host_.FailWait(6);
  ASSERT_TRUE(link_.Start(nullptr));
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.JoinThread(0) == 0; }));
  EXPECT_EQ(host_.Posted(), (std::vector<uint32_t>{WM_UPDATE}));
  const auto boxes = reporting_.Boxes().Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("WaitForMultipleObjects()"), std::string::npos);
}

TEST_F(LinkThreadTest, LastingFailurePostsOnce) {
  CMemoryLinkHost host(true);
  CMemoryPipe pipe;
  CFakeService service;
  service.Set(1, 1, 1, 1000);
  pipe.SetServer([&service](const std::string& raw) {
    // The first answer is whole; every later one a byte short.
    std::string answer = service.Answer(raw);
    service.cut = 1;
    return answer;
  });
  CMonitorLink link(pipe, host);
  ASSERT_TRUE(link.Start(nullptr));
  ASSERT_TRUE(host.WaitUntil([&] { return pipe.OpenCount() >= 7; }));
  link.SignalStop();
  EXPECT_TRUE(link.Stop());
  EXPECT_EQ(host.Posted(), (std::vector<uint32_t>{WM_ERROR, WM_UPDATE, WM_ERROR, WM_UPDATE}));
}

TEST_F(LinkThreadTest, InitialWaitGivesUpAfterThreeMinutes) {
  CMemoryLinkHost host(true);
  CMemoryPipe pipe;
  // More "no pipe yet" answers than three minutes of one-second sleeps use.
  for (int i = 0; i < 400; ++i) pipe.QueueWaitResults({2});
  CMonitorLink link(pipe, host);
  ASSERT_TRUE(link.Start(nullptr));
  ASSERT_TRUE(host.WaitUntil([&] { return host.Posted().size() >= 2; }));
  link.Lock();
  EXPECT_EQ(link.GetLastErrorCode(), 2u);
  link.Unlock();
  // Timed by the clock when the report was posted: the worker's later
  // time-outs move the virtual clock on meanwhile.
  const std::vector<uint32_t> ticks = host.PostedTicks();
  EXPECT_GE(ticks[0], 180000u);
  EXPECT_LT(ticks[0], 190000u);
  // Only one error report for the failures that follow.
  link.SignalStop();
  EXPECT_TRUE(link.Stop());
  EXPECT_EQ(host.Posted(), (std::vector<uint32_t>{WM_ERROR, WM_UPDATE}));
}

TEST(LinkSignals, WithoutEventsNothingHappens) {
  CTrayReportingScope reporting;
  CMemoryPipe pipe;
  CMemoryLinkHost host;
  CMonitorLink link(pipe, host);
  EXPECT_FALSE(link.RequestRefresh());
  EXPECT_FALSE(link.SignalStop());
  EXPECT_TRUE(reporting.Boxes().Boxes().empty());
}

TEST(LinkSignals, FailuresShowTheirBoxes) {
  CTrayReportingScope reporting;
  CMemoryPipe pipe;
  CMemoryLinkHost host;
  host.FailCreateEvent(BUZZER_OFF, 1450);
  CMonitorLink link(pipe, host);
  EXPECT_FALSE(link.Start(nullptr));
  ASSERT_EQ(reporting.Boxes().Boxes().size(), 1u);
  EXPECT_NE(reporting.Boxes().Boxes()[0].text.find("CreateEvent[BUZZER_OFF]"), std::string::npos);
  EXPECT_NE(reporting.Boxes().Boxes()[0].text.find("Error(1450)"), std::string::npos);
  // The events made so far can still be set; a failing set shows its box.
  host.FailSetEvent(6);
  EXPECT_FALSE(link.RequestRefresh());
  EXPECT_FALSE(link.SignalStop());
  const auto boxes = reporting.Boxes().Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].text.rfind("Error occurred during status monitoring.\r\n\r\nSetEvent(GET)", 0), 0u);
  EXPECT_EQ(boxes[2].text.rfind("Error occurred on terminating process.\r\n\r\nSetEvent(STOP)", 0), 0u);
}

// The settings dialog's OK while a status poll is under way: the poll's
// answer does not take the copies back, and the settings request that
// follows carries the dialog's values.
TEST(LinkSignals, PollAnsweredAfterASettingsRequestKeepsTheCopies) {
  CTrayReportingScope reporting;
  CFakeService service;
  CMemoryPipe pipe;
  pipe.SetServer([&](const std::string& raw) { return service.Answer(raw); });
  CMemoryLinkHost host;
  host.FailCreateEvent(BUZZER_OFF, 1450);  // the SET event exists, no worker runs
  CMonitorLink link(pipe, host);
  EXPECT_FALSE(link.Start(nullptr));
  service.Set(4, 0, 1, 3000, 3000);
  SCHEDULEINFO schedule{};
  schedule.dwHour = 5;
  {
    CLinkLock lock(link);
    link.Interval = 7000;
    link.SetSchedule(schedule);
    link.SetShutdown(1);
    ASSERT_TRUE(link.RequestSetting());
  }
  EXPECT_TRUE(link.Request(CMD_STATUS));
  EXPECT_EQ(link.Interval, 7000u);
  EXPECT_TRUE(link.Request(CMD_SETTING));
  ASSERT_EQ(service.seen.size(), 2u);
  EXPECT_EQ(uint32_t{service.seen[1].Argument}, 7000u);
  EXPECT_EQ(uint32_t{service.seen[1].Schedule.dwHour}, 5u);
  EXPECT_EQ(uint32_t{service.seen[1].TempShutdown}, 1u);
  // Once the request went out, answers are taken again.
  EXPECT_TRUE(link.Request(CMD_STATUS));
  EXPECT_EQ(link.Interval, 3000u);
}

}  // namespace
}  // namespace kovan::tray
