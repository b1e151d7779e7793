// The mail thread's care for what a server did not take: the events of a
// failed delivery, the retries and their waits, what replaces what, the
// recovery, the health it leaves, the dialogue's deadline and the headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/mail/mail_fake.h"
#include "service/mail/mail_sender.h"

namespace kovan {
namespace {

using testing::ConnectionLog;
using testing::FakeClock;
using testing::FakeNetwork;
using testing::ServerBehaviour;

// Behaviours are registered by port, so moving a setting to another port moves the sender to
// another server.
constexpr uint16_t kSmtp = 2525;
constexpr uint16_t kOther = 2526;
constexpr uint16_t kPop = 1110;

SETTINGINFO Setting(const char* to = "a@x", uint16_t port = kSmtp) {
  SETTINGINFO s;
  // Whatever is not set below stays zero, among it m_bPopBeforeSmtp: a test that wants the POP3
  // login has to switch it on itself.
  std::memset(&s, 0, sizeof(s));
  CopyField(s.m_szMailFromAddr, "monitor@x");
  CopyField(s.m_szMailToAddr, to);
  CopyField(s.m_szSMTPServerAddr, "smtp.example");
  CopyField(s.m_szPOP3ServerAddr, "pop.example");
  CopyField(s.m_szPOP3Account, "acc");
  CopyField(s.m_szPOP3Password, "pw");
  s.m_nSMTPPortNo = port;
  s.m_nPOP3PortNo = kPop;
  s.m_dwPBSWait = 300;
  s.enable_mail = 1;
  return s;
}

// A clock that moves only when told (or slept on): a wait lasts until it
// comes true or the test has moved the clock far enough.
class ManualClock : public IClock {
 public:
  uint32_t TickCount() override { return ticks_.load(); }
  LocalDateTime Now() override { return LocalDateTime{2007, 3, 6, 2, 14, 3, 9, 540}; }
  void Sleep(uint32_t ms) override { ticks_ += ms; }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
               const std::function<bool()>& ready) override {
    const uint32_t start = ticks_.load();
    // ready is called with the lock held. The 1 ms waits let the loop notice a moved clock as
    // well, since moving it notifies nobody.
    while (!ready()) {
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
      // 512 ms.
      if (ticks_.load() - start >= ms) return false;
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::atomic<uint32_t> ticks_{5000};
};

// Keeps the last health stored. The mail thread writes it while the test thread polls, so every
// access takes the mutex and Last returns a copy.
class RecordingHealth : public IMailHealthSink {
 public:
  void Store(const MailHealth& health) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = health;
    ++stores_;
    // The peak is kept apart because a short rise between two polls would not show in Last.
    maxWaiting_ = std::max(maxWaiting_, health.waiting);
  }
  MailHealth Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  uint32_t MaxWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxWaiting_;
  }

 private:
  std::mutex mutex_;
  MailHealth last_;
  int stores_ = 0;
  uint32_t maxWaiting_ = 0;
};

class MailRetryTest : public ::testing::Test {
 protected:
  // The reporting is global to the process and now points into this fixture, so TearDown must put
  // the former one back before the members are destroyed.
  void SetUp() override { previous_ = SetReporting({&messages_, &events_, nullptr}); }
  void TearDown() override { SetReporting(previous_); }

  // The sender gets pointers to the fixture's members, so each test keeps its sender as a local
  // that ends before them.
  MailPlatform Platform() {
    MailPlatform p{&net_, &clock_, &strings_, 2000};
    p.health = &health_;
    return p;
  }
  // Polls (in real time, generously) until the condition holds.
  bool Until(const std::function<bool()>& condition) {
    // At least a minute of real time in all, and it costs that only when the condition never
    // holds. The condition runs on the test thread while the mail thread works on, so two reads
    // within it may see different states.
    for (int i = 0; i < 60000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
  }
  size_t Connections() { return net_.Connections().size(); }
  // The messages the server took: those whose dialogue reached the end of data.
  std::vector<std::string> Accepted() {
    std::vector<std::string> out;
    for (const ConnectionLog& c : net_.Connections()) {
      // Skips the headers and the blank line after them (4 characters), leaving the body, so that
      // tests can compare it whole.
      if (!c.message.empty()) out.push_back(c.message.substr(c.message.find("\r\n\r\n") + 4));
    }
    return out;
  }
  std::vector<std::string> EventTexts(uint16_t type) {
    std::vector<std::string> out;
    for (const RecordedEvent& e : events_.Events()) {
      // Other event ids are passed over. at(0) throws if an event has no string, which fails the
      // test.
      if (e.type == type && e.eventId == MSG_NOTIFICATION) out.push_back(e.strings.at(0));
    }
    return out;
  }

  FakeClock clock_;
  // Takes a reference to clock_, which must therefore stay declared before it.
  FakeNetwork net_{clock_};
  CEnglishMailStrings strings_;
  RecordingHealth health_;
  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  Reporting previous_;
};

// An SMTP server that answers one verb with the given reply and takes the others; "." stands for
// the end of the data.
ServerBehaviour Refusing(const char* verb, const char* reply = "550 5.1.1 <a@x>: mailbox unavailable") {
  ServerBehaviour b;
  b.refuse = verb;
  b.refuseReply = reply;
  return b;
}

TEST_F(MailRetryTest, EachFailingStepIsReportedWithItsReply) {
  struct Case {
    const char* name;
    ServerBehaviour smtp;
    bool pop;
    std::string expected;
  };
  ServerBehaviour refused;
  refused.refuseConnect = true;
  // Here the bare HELO gets 501 and EHLO gets 554; the event is expected to quote the EHLO reply.
  ServerBehaviour helo = Refusing("EHLO", "554 5.7.1 go away");
  helo.helo501 = true;
  const Case cases[] = {
      {"connect", refused, false, "the step connect failed (no reply, error 10061)"},
      {"helo", helo, false, "the step EHLO/HELO failed (554 5.7.1 go away)"},
      {"mail", Refusing("MAIL", "553 5.7.1 sender rejected"), false,
       "the step MAIL FROM failed (553 5.7.1 sender rejected)"},
      {"rcpt", Refusing("RCPT"), false, "the step RCPT TO failed (550 5.1.1 <a@x>: mailbox unavailable)"},
      {"data", Refusing("DATA", "451 4.3.0 try later"), false, "the step DATA failed (451 4.3.0 try later)"},
      {"end", Refusing(".", "552 5.3.4 message too big"), false,
       "the step end of data failed (552 5.3.4 message too big)"},
      {"pop", ServerBehaviour{}, true, "through pop.example:1110: the step POP3 login failed (-ERR [AUTH]"},
  };
  for (const Case& c : cases) {
    // The recorder is shared by all cases, and at(0) below would otherwise pick up the event of an
    // earlier one.
    events_.Clear();
    // A network of its own for each case, so no server behaviour is carried over to the next.
    FakeNetwork net(clock_);
    net.Serve(kSmtp, c.smtp);
    ServerBehaviour pop;
    pop.pop3 = true;
    pop.wrongPass = true;
    // Served in every case, but the sender logs in there only when m_bPopBeforeSmtp is set.
    net.Serve(kPop, pop);
    SETTINGINFO s = Setting();
    s.m_bPopBeforeSmtp = c.pop ? 1 : 0;
    {
      // The inner block ends the sender before net, to which it holds a pointer.
      CMailSender sender(MailPlatform{&net, &clock_, &strings_, 2000});
      sender.ApplySetting(s);
      sender.SendNotification("- Degrading detected.");
      ASSERT_TRUE(Until([&] { return !EventTexts(EVENTLOG_ERROR_TYPE_).empty(); })) << c.name;
      s.enable_mail = 0;  // nothing waits any more
      sender.ApplySetting(s);
      ASSERT_TRUE(Until([&] { return !sender.Busy(); })) << c.name;
    }
    const std::string text = EventTexts(EVENTLOG_ERROR_TYPE_).at(0);
    EXPECT_NE(text.find("Mail to a@x could not be delivered"), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find("pw"), std::string::npos) << c.name << ": " << text;  // never the password
  }
}

TEST_F(MailRetryTest, RetriesFollowTheBackoffUntilAcceptedAndNeverAgain) {
  net_.Serve(kSmtp, Refusing("RCPT"));
  CMailSender sender(Platform());
  sender.ApplySetting(Setting());
  sender.SendNotification("- Degrading detected.");
  // Eight connections give the seven gaps checked below. FakeClock lets a wait pass at once, so
  // the 90 minutes of backoff take only moments of real time.
  ASSERT_TRUE(Until([&] { return Connections() >= 8; }));
  net_.Serve(kSmtp, ServerBehaviour{});  // the server accepts from now on
  ASSERT_TRUE(Until([&] { return Accepted().size() == 1; }));
  ASSERT_TRUE(Until([&] { return !sender.Busy(); }));
  const auto log = net_.Connections();
  const uint32_t minute = 60000;
  const uint32_t expected[] = {1, 2, 4, 8, 15, 30, 30};
  // The gaps can be compared exactly because this clock moves only by waits and sleeps, and the
  // dialogue with this server is expected to use none.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(log[i + 1].tick - log[i].tick, expected[i] * minute) << i;
  // Accepted once: hours later nothing more is sent.
  const size_t n = log.size();
  // Far longer than the longest wait of 30 minutes, so a message wrongly kept would be due again
  // by now.
  clock_.Sleep(6 * 3600 * 1000);
  sender.SendNotice("- Active Repair is finished.\r\n");
  ASSERT_TRUE(Until([&] { return Accepted().size() == 2; }));
  ASSERT_TRUE(Until([&] { return !sender.Busy(); }));
  // The one new connection is the notice's.
  EXPECT_EQ(Connections(), n + 1);
  EXPECT_EQ(Accepted().at(0), "The following error occrred.\r\n\r\n- Degrading detected.\r\n");
  // One recovery event, telling since when mail had failed.
  const auto info = EventTexts(EVENTLOG_INFORMATION_TYPE_);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0],
            "Mail to a@x is delivered again through smtp.example:2525; deliveries had failed since "
            "2007-03-06 14:03:09.\r\n");
  // Every connection up to n failed except the last, and each failure has its own event. The
  // number is taken from n because more than eight attempts may have been refused before the
  // server changed.
  EXPECT_EQ(EventTexts(EVENTLOG_ERROR_TYPE_).size(), n - 1);
  const MailHealth h = health_.Last();
  EXPECT_EQ(h.consecutiveFailures, 0u);
  EXPECT_EQ(h.waiting, 0u);
  EXPECT_NE(h.lastSuccess, 0u);
  // A later success resets the counters but leaves the text of the last failure readable.
  EXPECT_NE(h.lastFailure.find("RCPT TO: 550 5.1.1"), std::string::npos) << h.lastFailure;
}

TEST_F(MailRetryTest, ANewerNotificationReplacesTheWaitingOneAndTheNoticeWaitsBeside) {
  net_.Serve(kSmtp, Refusing("RCPT"));
  CMailSender sender(Platform());
  sender.ApplySetting(Setting());
  sender.SendNotification("first");
  // The first text must have failed and be waiting before the others come; otherwise there would
  // be nothing to replace.
  ASSERT_TRUE(Until([&] { return Connections() >= 1 && health_.Last().consecutiveFailures >= 1; }));
  sender.SendNotice("- Active Repair is finished.\r\n");
  sender.SendNotification("second");
  // Two wait and not three, since the second notification took the place of the first. Three
  // failures mean that more has been tried than the first text alone.
  ASSERT_TRUE(Until([&] { return health_.Last().waiting == 2 && health_.Last().consecutiveFailures >= 3; }));
  const MailHealth failing = health_.Last();
  // Counts recipients and not messages: both waiting texts are for a@x.
  EXPECT_EQ(failing.failingRecipients, 1u);
  net_.Serve(kSmtp, ServerBehaviour{});
  ASSERT_TRUE(Until([&] { return Accepted().size() == 2; }));
  ASSERT_TRUE(Until([&] { return !sender.Busy(); }));
  // The first never: the second replaced it. (Their order depends on
  // whether a retry of the first was under way when the second came.)
  std::vector<std::string> accepted = Accepted();
  // Sorting makes the comparison independent of the order of delivery; "-" sorts before "T", so
  // the notice comes first.
  std::sort(accepted.begin(), accepted.end());
  EXPECT_EQ(accepted, (std::vector<std::string>{"- Active Repair is finished.\r\n\r\n",
                                                "The following error occrred.\r\n\r\nsecond\r\n"}));
}

TEST_F(MailRetryTest, ASettingsChangeRetriesAtOnceWithTheNewSettings) {
  // FakeClock would let the first minute's wait pass by itself, and a retry caused by the change
  // could not be told from an ordinary one.
  ManualClock clock;
  FakeNetwork net(clock);
  net.Serve(kSmtp, Refusing("RCPT"));
  net.Serve(kOther, ServerBehaviour{});
  MailPlatform p{&net, &clock, &strings_, 2000};
  p.health = &health_;
  CMailSender sender(p);
  sender.ApplySetting(Setting());
  sender.SendNotification("- Degrading detected.");
  ASSERT_TRUE(Until([&] { return health_.Last().consecutiveFailures == 1; }));
  // The clock stands: without the change the next try would come in a minute.
  sender.ApplySetting(Setting("a@x", kOther));
  ASSERT_TRUE(Until([&] { return net.Connections().size() == 2 && health_.Last().consecutiveFailures == 0; }));
  const auto log = net.Connections();
  EXPECT_EQ(log[1].port, kOther);
  // Equal ticks show that the retry did not wait for any clock time.
  EXPECT_EQ(log[1].tick, log[0].tick);
  EXPECT_FALSE(log[1].message.empty());
  // The same settings again are no change: nothing more is sent.
  sender.ApplySetting(Setting("a@x", kOther));
  ASSERT_TRUE(Until([&] { return !sender.Busy(); }));
  // Still the refused attempt and the accepted one.
  EXPECT_EQ(net.Connections().size(), 2u);
}

TEST_F(MailRetryTest, ADayOfFailuresKeepsOneTextOfEachKindPerRecipient) {
  net_.Serve(kSmtp, Refusing("RCPT"));
  CMailSender sender(Platform());
  sender.ApplySetting(Setting("a@x, b@x"));
  // 1440 notifications and 24 notices, all refused, with the clock moved on by a minute after each
  // round.
  for (int minute = 0; minute < 24 * 60; ++minute) {
    sender.SendNotification(("state " + std::to_string(minute)).c_str());
    if (minute % 60 == 0) sender.SendNotice("- Active Repair is finished.\r\n");
    clock_.Sleep(60000);
  }
  // Two recipients with one notification and one notice each.
  ASSERT_TRUE(Until([&] { return health_.Last().waiting == 4; }));
  // Checks the peak over the whole day, not just the state at its end.
  EXPECT_LE(health_.MaxWaiting(), 4u);
  net_.Serve(kSmtp, ServerBehaviour{});
  sender.ApplySetting(Setting("a@x, b@x"));
  sender.ApplySecurity(SMTPSECURITY{});
  // Only the latest state and the notice reach each recipient.
  SETTINGINFO again = Setting("a@x, b@x");
  CopyField(again.m_szMailFromAddr, "monitor2@x");  // a change of the settings: retried at once
  sender.ApplySetting(again);
  ASSERT_TRUE(Until([&] { return Accepted().size() == 4; }));
  ASSERT_TRUE(Until([&] { return !sender.Busy(); }));
  const std::vector<std::string> accepted = Accepted();
  // The last round is minute 1439; a count of 2 means one copy for each recipient.
  EXPECT_EQ(std::count(accepted.begin(), accepted.end(), "The following error occrred.\r\n\r\nstate 1439\r\n"), 2);
  EXPECT_EQ(std::count(accepted.begin(), accepted.end(), "- Active Repair is finished.\r\n\r\n"), 2);
}

TEST_F(MailRetryTest, ATricklingServerFailsAtTheDeadlineAndTheNextAlertGoesOut) {
  ServerBehaviour trickle;
  trickle.trickleMs = 20000;  // one byte every 20 s: each receive within its time-out
  net_.Serve(kSmtp, trickle);
  net_.Serve(kOther, ServerBehaviour{});
  MailPlatform p = Platform();
  // Must stay above the 20 s between bytes. Then no single receive times out, and only the limit
  // on the whole dialogue can end it.
  p.timeoutMs = 30000;
  CMailSender sender(p);
  sender.ApplySetting(Setting());
  sender.SendNotification("first");
  // Not "== 1", because this clock lets the retry waits pass at once and further attempts may
  // already have failed.
  ASSERT_TRUE(Until([&] { return health_.Last().consecutiveFailures >= 1; }));
  const auto log = net_.Connections();  // the retries may have begun meanwhile
  ASSERT_GE(log.size(), 1u);
  // At the deadline, give or take the last receive.
  EXPECT_GE(log[0].closeTick - log[0].tick, kDefaultDialogueDeadline);
  // The deadline may pass while a receive is under way, which adds at most the 20 s of one byte.
  EXPECT_LE(log[0].closeTick - log[0].tick, kDefaultDialogueDeadline + 20000);
  // 10060 is kNetTimedOut, so the passed deadline is reported as a time-out.
  EXPECT_NE(EventTexts(EVENTLOG_ERROR_TYPE_).at(0).find("error 10060"), std::string::npos);
  sender.ApplySetting(Setting("a@x", kOther));
  sender.SendNotification("second");
  // The next alert goes out (after the first one's retry, if that came
  // before it).
  const std::string second = "The following error occrred.\r\n\r\nsecond\r\n";
  ASSERT_TRUE(Until([&] {
    const auto a = Accepted();
    // Looks at the last message and not at the count, as the first text may or may not have been
    // delivered before it.
    return !a.empty() && a.back() == second;
  }));
  ASSERT_TRUE(Until([&] { return !sender.Busy(); }));
}

TEST_F(MailRetryTest, AForgottenPasswordIsNotSentAndMustBeEnteredAgain) {
  ServerBehaviour pop;
  pop.pop3 = true;
  // Only the POP3 port is given a behaviour; the SMTP port keeps the default, a server that
  // accepts mail.
  net_.Serve(kPop, pop);
  SETTINGINFO s = Setting();
  s.m_bPopBeforeSmtp = 1;
  CopyField(s.m_szPOP3Password, "");
  CMailSender sender(Platform());
  sender.ApplySetting(s);
  sender.SendNotification("- Degrading detected.");
  // Waiting for the event first gives the next check its meaning: before the mail thread has
  // acted, there are no connections either.
  ASSERT_TRUE(Until([&] { return !EventTexts(EVENTLOG_ERROR_TYPE_).empty(); }));
  // The attempt fails before any server is contacted.
  EXPECT_EQ(Connections(), 0u);
  // The password entered again: what waited goes out at once.
  sender.ApplySetting(Setting());
  ASSERT_TRUE(Until([&] { return Accepted().size() == 1 && !sender.Busy(); }));
  EXPECT_EQ(EventTexts(EVENTLOG_ERROR_TYPE_).at(0),
            "Mail to a@x is not sent: the POP3 password must be entered again, since the server, port or account it "
            "was stored for was changed.\r\n");
}

TEST_F(MailRetryTest, HeadersNameTheMachineAndEveryMessageIsItsOwn) {
  ServerBehaviour b;
  b.helo501 = true;
  b.eightBitMime = true;
  net_.Serve(kSmtp, b);
  net_.localName = "nas01.example.test";
  CMailSender sender(Platform());
  sender.ApplySetting(Setting());
  sender.SendNotification("one");
  // The first message must be accepted before the second is sent, or the second could replace it
  // and only one Message-ID would be seen.
  ASSERT_TRUE(Until([&] { return Accepted().size() == 1; }));
  sender.SendNotification("two");
  ASSERT_TRUE(Until([&] { return Accepted().size() == 2; }));
  std::set<std::string> ids;
  for (const ConnectionLog& c : net_.Connections()) {
    const std::string& m = c.message;
    // The subject has the short name, the first label of localName, while the signature and the
    // Message-ID have the full one.
    EXPECT_NE(m.find("\r\nSubject: [TORVENIX NAVLIX Notification] nas01\r\n"), std::string::npos) << m;
    EXPECT_NE(m.find("\r\nMIME-Version: 1.0\r\nContent-Transfer-Encoding: 8bit\r\n"), std::string::npos) << m;
    const std::string last = "\r\n-- \r\nnas01.example.test\r\n";
    ASSERT_GE(m.size(), last.size());
    EXPECT_EQ(m.substr(m.size() - last.size()), last);
    const size_t at = m.find("\r\nMessage-ID: <");
    ASSERT_NE(at, std::string::npos) << m;
    // 15 is the length of the searched text from its CR LF to "<", so id is what stands between
    // the angle brackets.
    const std::string id = m.substr(at + 15, m.find(">\r\n", at) - at - 15);
    // "@nas01.example.test" has 19 characters.
    EXPECT_EQ(id.substr(id.size() - 19), "@nas01.example.test");
    ids.insert(id);
    // The fourth line the server received. BODY=8BITMIME belongs there because this server's EHLO
    // reply offers 8BITMIME.
    EXPECT_EQ(c.commands.at(3), "MAIL FROM: <monitor@x> BODY=8BITMIME");
  }
  // A set drops duplicates, so two entries mean that the two messages have different ids.
  EXPECT_EQ(ids.size(), 2u);
  ASSERT_TRUE(Until([&] { return !sender.Busy(); }));
}

TEST(MailRetryWait, GrowsToHalfAnHour) {
  // In minutes, by the number of failures: 0 and 1 both give one minute, then the wait grows up to
  // 30 at the sixth failure and stays there. From index 1 on these are the gaps the backoff test
  // measures.
  const uint32_t expected[] = {1, 1, 2, 4, 8, 15, 30, 30, 30};
  for (uint32_t f = 0; f < 9; ++f) EXPECT_EQ(MailRetryWait(f), expected[f] * 60000) << f;
  // The largest possible count must still give the longest wait and not overflow into a short one.
  EXPECT_EQ(MailRetryWait(0xFFFFFFFFu), 30u * 60000);
}

}  // namespace
}  // namespace kovan
