/*
 * Runs the mail sender against a fake network and a fake clock and compares the logged commands
 * and messages with what each dialogue should hold. A test fills a SETTINGINFO, applies it to a
 * CMailSender, starts a send and reads the logs. SendOne and SendToAll work on the calling thread,
 * so their logs can be read at once; SendNotification and SendNotice use the mail thread, so
 * WaitIdle must come first.
 */
#include "service/mail/mail_sender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "service/mail/mail_fake.h"

namespace kovan {
namespace {

using testing::ConnectionLog;
using testing::FakeClock;
using testing::FakeNetwork;
using testing::ServerBehaviour;

constexpr uint16_t kSmtp = 2525;
constexpr uint16_t kPop = 1110;

// Settings that deliver as they stand. The memset leaves the other fields at zero, so the POP3
// login is off until a test turns it on. The SMTP port goes in as 65536 + 2525 = 68061.
SETTINGINFO Setting(const char* to = "a@x") {
  SETTINGINFO s;
  std::memset(&s, 0, sizeof(s));
  CopyField(s.m_szMailFromAddr, "monitor@x");
  CopyField(s.m_szMailToAddr, to);
  CopyField(s.m_szSMTPServerAddr, "smtp.example");
  CopyField(s.m_szPOP3ServerAddr, "pop.example");
  CopyField(s.m_szPOP3Account, "acc");
  CopyField(s.m_szPOP3Password, "pw");
  s.m_nSMTPPortNo = 0x10000u | kSmtp;  // only the low 16 bits count
  s.m_nPOP3PortNo = kPop;
  s.m_dwPBSWait = 300;
  s.enable_mail = 1;
  return s;
}

class MailSenderTest : public ::testing::Test {
 protected:
  // Only the first four members are given: no TLS, no health sink, and the default dialogue
  // deadline of 120000 ms. The pointers lead into the fixture, which must outlive the mail thread,
  // another reason to call WaitIdle after a hand-off.
  MailPlatform Platform() { return MailPlatform{&net_, &clock_, &strings_, 2000}; }
  std::vector<ConnectionLog> To(uint16_t port) {
    std::vector<ConnectionLog> out;
    for (const auto& c : net_.Connections()) {
      if (c.port == port) out.push_back(c);
    }
    return out;
  }
  FakeClock clock_;
  // Built from clock_, so clock_ must stay declared before it: members are initialized in
  // declaration order.
  FakeNetwork net_{clock_};
  CEnglishMailStrings strings_;
};

const std::vector<std::string> kPlainDialogue = {"HELO",           "RSET", "MAIL FROM: <monitor@x>",
                                                 "RCPT TO: <a@x>", "DATA", "QUIT"};

// The offset is in minutes and is split into hours and minutes with the sign kept apart: -570 is 9
// * 60 + 30 below zero and gives -0930.
TEST(MailDate, FormatAndZone) {
  struct Case {
    int offset;
    const char* text;
  };
  for (const Case& c : {Case{540, "Tue, 06 Mar 2007 14:03:09 +0900"}, Case{-300, "Tue, 06 Mar 2007 14:03:09 -0500"},
                        Case{330, "Tue, 06 Mar 2007 14:03:09 +0530"}, Case{-570, "Tue, 06 Mar 2007 14:03:09 -0930"},
                        Case{0, "Tue, 06 Mar 2007 14:03:09 +0000"}}) {
    LocalDateTime t{2007, 3, 6, 2, 14, 3, 9, c.offset};
    EXPECT_EQ(MailDateText(t), c.text);
  }
  EXPECT_EQ(MailDateText(LocalDateTime{1999, 12, 31, 5, 23, 59, 58, 60}), "Fri, 31 Dec 1999 23:59:58 +0100");
}

TEST(MailMessage, HeadersBodyAndDotStuffing) {
  MAILJOB job;
  CopyField(job.szFrom, "monitor@x");
  CopyField(job.szTo, "a@x, b@x");
  CopyField(job.szSubject, "[S]");
  // Lines end here with CR LF, a lone LF and a lone CR, and each must come out as CR LF. The lone
  // "." must become "..", since SMTP reads a single dot on a line as the end of the message.
  CopyField(job.szBody, ".first\r\nsecond\n.\r\n..third\rlast");
  EXPECT_EQ(MailMessageText(job, "DATE-TEXT"),
            "DATE: DATE-TEXT\r\nFrom: NAVLIX <monitor@x>\r\nTo: a@x, b@x\r\nSubject: [S]\r\n"
            "Content-Type: text/plain; charset=Shift-JIS\r\nMIME-Version: 1.0\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n"
            "..first\r\nsecond\r\n..\r\n...third\r\nlast\r\n");
  // With the machine's names and a Message-ID: the subject and the last
  // line name the computer.
  EXPECT_EQ(MailMessageText(job, "DATE-TEXT", {"1.2@nas01.example", "NAS01", "nas01.example"}),
            "DATE: DATE-TEXT\r\nFrom: NAVLIX <monitor@x>\r\nTo: a@x, b@x\r\nSubject: [S] NAS01\r\n"
            "Content-Type: text/plain; charset=Shift-JIS\r\nMIME-Version: 1.0\r\n"
            "Content-Transfer-Encoding: 8bit\r\nMessage-ID: <1.2@nas01.example>\r\n\r\n"
            "..first\r\nsecond\r\n..\r\n...third\r\nlast\r\n-- \r\nnas01.example\r\n");
}

// Filling every byte with 'q' removes the terminators, so a length of 255 shows that each text
// copy stopped in time and left room for its NUL. The numbers are then set one by one.
TEST_F(MailSenderTest, ApplySettingBoundsEveryField) {
  SETTINGINFO s;
  std::memset(&s, 'q', sizeof(s));  // no text field has a NUL
  s.m_nSMTPPortNo = 25;
  s.m_nPOP3PortNo = 110;
  s.m_bPopBeforeSmtp = 7;
  s.m_dwPBSWait = 1234;
  s.enable_mail = 0x101;
  CMailSender sender(Platform());
  sender.ApplySetting(s);
  const MAILJOB& job = sender.Job();
  EXPECT_EQ(std::strlen(job.szSmtpServer), 255u);
  EXPECT_EQ(std::strlen(job.szPop3Server), 255u);
  EXPECT_EQ(std::strlen(job.szAccount), 255u);
  EXPECT_EQ(std::strlen(job.szPassword), 255u);
  EXPECT_EQ(std::strlen(job.szFrom), 255u);
  EXPECT_EQ(std::strlen(job.szTo), 255u);
  EXPECT_EQ(job.bPopBeforeSmtp, 1u);
  EXPECT_EQ(job.bEnabled, 1u);  // the low byte of enable_mail
  EXPECT_EQ(job.dwPopWait, 1234u);
  EXPECT_STREQ(job.szSubject, "[TORVENIX NAVLIX Notification]");
  // 0x100 is not zero as a whole, yet its low byte is, so mail goes off; 0x101 above has low byte
  // 1.
  s.enable_mail = 0x100;
  sender.ApplySetting(s);
  EXPECT_EQ(sender.Job().bEnabled, 0u);
}

TEST_F(MailSenderTest, PlainDialogueCommandByCommand) {
  CMailSender sender(Platform());
  sender.ApplySetting(Setting());
  sender.SetBody("line");
  EXPECT_EQ(sender.SendOne("a@x"), 0);
  auto c = To(kSmtp);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].host, "smtp.example");
  EXPECT_EQ(c[0].commands, kPlainDialogue);
  EXPECT_NE(c[0].message.find("Subject: [TORVENIX NAVLIX Notification]\r\n"), std::string::npos);
  EXPECT_NE(c[0].message.find("DATE: Tue, 06 Mar 2007 14:03:09 +0900\r\n"), std::string::npos);
  EXPECT_EQ(net_.startups.load(), 1);
  EXPECT_EQ(net_.cleanups.load(), 1);
}

TEST_F(MailSenderTest, ServerVariantsStillDeliver) {
  struct Case {
    const char* name;
    ServerBehaviour smtp;
    std::vector<std::string> commands;
  };
  // A HELO answered with 501 is followed by EHLO on the same connection, then the usual commands
  // from RSET on.
  std::vector<std::string> ehlo = kPlainDialogue;
  ehlo.insert(ehlo.begin() + 1, "EHLO localhost");
  ServerBehaviour helo501;
  helo501.helo501 = true;
  ServerBehaviour split;
  split.chunk = 1;
  split.multiLine = true;
  ServerBehaviour splitHelo = split;
  splitHelo.helo501 = true;
  // The split cases expect the same commands as the unsplit ones, because a reply is judged only
  // once it has been read whole, however it arrives.
  for (const Case& c :
       {Case{"helo501", helo501, ehlo}, Case{"split", split, kPlainDialogue}, Case{"split+helo501", splitHelo, ehlo}}) {
    FakeClock clock;
    FakeNetwork net(clock);
    net.Serve(kSmtp, c.smtp);
    CMailSender sender(MailPlatform{&net, &clock, &strings_, 2000});
    sender.ApplySetting(Setting());
    EXPECT_EQ(sender.SendOne("a@x"), 0) << c.name;
    const auto log = net.Connections();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].commands, c.commands) << c.name;
  }
}

// A failed step gives 1, a socket library that does not start gives -1. A refused connect leaves
// no logged connection; the silent and mute servers leave one. Cleanup belongs only to a start
// that succeeded, so the last case expects none.
TEST_F(MailSenderTest, FailedStepsEndTheDialogue) {
  struct Case {
    const char* name;
    ServerBehaviour smtp;
    uint32_t startupError;
    int result;
    size_t connections;
  };
  ServerBehaviour silent;
  silent.silent = true;
  ServerBehaviour refused;
  refused.refuseConnect = true;
  ServerBehaviour mute;
  mute.mute = true;
  for (const Case& c : {Case{"silent", silent, 0, 1, 1}, Case{"refused", refused, 0, 1, 0}, Case{"mute", mute, 0, 1, 1},
                        Case{"no socket library", ServerBehaviour{}, 10091, -1, 0}}) {
    FakeClock clock;
    FakeNetwork net(clock);
    net.Serve(kSmtp, c.smtp);
    net.startupError = c.startupError;
    CMailSender sender(MailPlatform{&net, &clock, &strings_, 2000});
    sender.ApplySetting(Setting());
    EXPECT_EQ(sender.SendOne("a@x"), c.result) << c.name;
    EXPECT_EQ(net.Connections().size(), c.connections) << c.name;
    EXPECT_EQ(net.cleanups.load(), c.startupError ? 0 : 1) << c.name;
  }
}

// A HELO that is never answered is not followed by EHLO: a late answer to
// HELO would be taken for the answer to EHLO.
TEST_F(MailSenderTest, UnansweredHeloEndsTheDialogue) {
  ServerBehaviour mute;
  mute.mute = true;
  net_.Serve(kSmtp, mute);
  CMailSender sender(Platform());
  sender.ApplySetting(Setting());
  EXPECT_EQ(sender.SendOne("a@x"), 1);
  ASSERT_EQ(net_.Connections().size(), 1u);
  EXPECT_EQ(net_.Connections()[0].commands, std::vector<std::string>{"HELO"});
}

// One connection per recipient, in list order. From " , ,c@x ,, d@x" the empty pieces fall away;
// blanks inside an address are dropped too, so "e @x" is mailed as e@x; a blank or empty list
// opens no connection.
TEST_F(MailSenderTest, RecipientsInListOrderWithTheWholeListInTo) {
  struct Case {
    const char* to;
    std::vector<std::string> recipients;
  };
  for (const Case& c : {Case{"a@x, b@x", {"a@x", "b@x"}}, Case{"a@x,", {"a@x"}}, Case{"   ", {}},
                        Case{" , ,c@x ,, d@x", {"c@x", "d@x"}}, Case{"e @x", {"e@x"}}, Case{"", {}}}) {
    FakeClock clock;
    FakeNetwork net(clock);
    CMailSender sender(MailPlatform{&net, &clock, &strings_, 2000});
    sender.ApplySetting(Setting(c.to));
    sender.SetBody("body");
    sender.SendToAll();
    const auto log = net.Connections();
    ASSERT_EQ(log.size(), c.recipients.size()) << c.to;
    for (size_t i = 0; i < log.size(); ++i) {
      ASSERT_GE(log[i].commands.size(), 4u);
      EXPECT_EQ(log[i].commands[3], "RCPT TO: <" + c.recipients[i] + ">") << c.to;
      // The To header carries the list as it was typed, stray commas and blanks included. The line
      // breaks on both sides make the match cover the whole header line.
      EXPECT_NE(log[i].message.find(std::string("\r\nTo: ") + c.to + "\r\n"), std::string::npos) << c.to;
    }
  }
}

TEST_F(MailSenderTest, PopBeforeSmtpLogsInWaitsThenSends) {
  ServerBehaviour pop;
  pop.pop3 = true;
  net_.Serve(kPop, pop);
  SETTINGINFO s = Setting();
  s.m_bPopBeforeSmtp = 1;
  s.m_dwPBSWait = 700;
  CMailSender sender(Platform());
  sender.ApplySetting(s);
  EXPECT_EQ(sender.SendOne("a@x"), 0);
  const auto log = net_.Connections();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].host, "pop.example");
  EXPECT_EQ(log[0].commands, (std::vector<std::string>{"USER acc", "PASS pw", "QUIT"}));
  EXPECT_EQ(log[1].port, kSmtp);
  // Measured from the close of the POP3 connection, so the wait has to start after the login has
  // ended.
  EXPECT_GT(log[1].tick - log[0].closeTick, 700u);
}

TEST_F(MailSenderTest, WrongPopPasswordOpensNoSmtpConnection) {
  ServerBehaviour pop;
  pop.pop3 = true;
  pop.wrongPass = true;
  net_.Serve(kPop, pop);
  SETTINGINFO s = Setting("a@x, b@x");
  s.m_bPopBeforeSmtp = 1;
  CMailSender sender(Platform());
  sender.ApplySetting(s);
  EXPECT_EQ(sender.SendOne("a@x"), 1);
  sender.SendToAll();
  // SendOne makes one login and SendToAll two: the refusal for a@x does not keep b@x from being
  // tried.
  EXPECT_EQ(To(kPop).size(), 3u);  // one login per recipient
  EXPECT_TRUE(To(kSmtp).empty());
}

// Each case puts a line break into one value, with the POP3 login on so that account and password
// matter. No connection may be logged, so the values must be checked before even the POP3 one is
// opened.
TEST_F(MailSenderTest, ValuesWithLineBreaksAreNeverSent) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* account;
    const char* password;
    const char* recipient;
  };
  for (const Case& c : {Case{"recipient", "m@x", "a@x", "acc", "pw", "a@x>\r\nRCPT TO: <evil@x"},
                        Case{"from", "m@x>\r\nRCPT TO: <evil@x", "a@x", "acc", "pw", "a@x"},
                        Case{"to list", "m@x", "a@x\nBcc: evil@x", "acc", "pw", "a@x"},
                        Case{"account", "m@x", "a@x", "acc\r\nDELE 1", "pw", "a@x"},
                        Case{"password", "m@x", "a@x", "acc", "pw\n", "a@x"}}) {
    FakeClock clock;
    FakeNetwork net(clock);
    ServerBehaviour pop;
    pop.pop3 = true;
    net.Serve(kPop, pop);
    SETTINGINFO s = Setting();
    CopyField(s.m_szMailFromAddr, c.from);
    CopyField(s.m_szMailToAddr, c.to);
    CopyField(s.m_szPOP3Account, c.account);
    CopyField(s.m_szPOP3Password, c.password);
    s.m_bPopBeforeSmtp = 1;
    CMailSender sender(MailPlatform{&net, &clock, &strings_, 2000});
    sender.ApplySetting(s);
    EXPECT_EQ(sender.SendOne(c.recipient), 1) << c.name;
    // In the recipient case the list is a plain a@x, which SendToAll would rightly mail, so it is
    // called only when the list itself holds the line break.
    if (std::strpbrk(c.to, "\r\n") != nullptr) sender.SendToAll();  // no recipient of such a list is mailed
    EXPECT_TRUE(net.Connections().empty()) << c.name;
  }
}

TEST_F(MailSenderTest, MailOffBuildsTheBodyButOpensNoSocket) {
  SETTINGINFO s = Setting();
  s.enable_mail = 0;
  CMailSender sender(Platform());
  sender.ApplySetting(s);
  sender.SendNotification("- Degrading detected.");
  ASSERT_TRUE(sender.WaitIdle(600000));
  EXPECT_STREQ(sender.Job().szBody, "The following error occrred.\r\n\r\n- Degrading detected.");
  // With mail off SendOne returns 0 although nothing is sent, so 0 alone does not prove a
  // delivery.
  EXPECT_EQ(sender.SendOne("a@x"), 0);
  EXPECT_EQ(net_.startups.load(), 0);
  EXPECT_EQ(net_.connectsStarted.load(), 0);
}

// The introduction with its two CR LF pairs takes 32 of the 2303 characters, so 2271 of the 3000
// 'b' remain: the cut falls on the end of the text.
TEST_F(MailSenderTest, BodyIsCutTo2303Characters) {
  CMailSender sender(Platform());
  SETTINGINFO s = Setting();
  s.enable_mail = 0;
  sender.ApplySetting(s);
  const std::string text(3000, 'b');
  sender.SendNotification(text.c_str());
  ASSERT_TRUE(sender.WaitIdle(600000));
  const std::string body = sender.Job().szBody;
  EXPECT_EQ(body.size(), 2303u);
  EXPECT_EQ(body.substr(0, 32), "The following error occrred.\r\n\r\n");
}

TEST_F(MailSenderTest, HandOffsDuringASendAreMailedNext) {
  CMailSender sender(Platform());
  sender.ApplySetting(Setting());
  auto bodies = [&] {
    std::vector<std::string> out;
    for (const ConnectionLog& c : net_.Connections()) out.push_back(c.message.substr(c.message.find("\r\n\r\n") + 4));
    return out;
  };
  // True when exactly n connects have started in the whole test, so the fourth mail is awaited
  // with 4. The loop gives up after 60000 rounds instead of hanging.
  auto insideDialogue = [&](int n) {
    for (int i = 0; i < 60000 && net_.connectsStarted.load() < n; ++i) clock_.Sleep(1);
    return net_.connectsStarted.load() == n;
  };
  // While the gate is closed the first dialogue cannot finish, which makes sure that the hand-offs
  // below arrive during it.
  net_.CloseGate();
  sender.SendNotification("first");
  ASSERT_TRUE(insideDialogue(1));
  EXPECT_TRUE(sender.Busy());
  // While it is being sent: two notifications (the latter tells the latest
  // state) and the Active Repair notice.
  sender.SendNotification("second");
  sender.SendNotice("- Active Repair is finished.\r\n");
  sender.SendNotification("third");
  net_.OpenGate();
  ASSERT_TRUE(sender.WaitIdle(600000));
  // "third" took the place of "second", which came before the notice, so it is mailed before the
  // notice although it was handed off after it.
  EXPECT_EQ(bodies(), (std::vector<std::string>{"The following error occrred.\r\n\r\nfirst\r\n",
                                                "The following error occrred.\r\n\r\nthird\r\n",
                                                "- Active Repair is finished.\r\n\r\n"}));
  // The same state handed off again while it is being mailed goes once.
  net_.CloseGate();
  sender.SendNotification("fourth");
  ASSERT_TRUE(insideDialogue(4));
  sender.SendNotification("fourth");
  net_.OpenGate();
  ASSERT_TRUE(sender.WaitIdle(600000));
  EXPECT_EQ(net_.Connections().size(), 4u);
  // A later hand-off of it is news again.
  sender.SendNotification("fourth");
  ASSERT_TRUE(sender.WaitIdle(600000));
  EXPECT_EQ(net_.Connections().size(), 5u);
}

// The wait is held to 100-60000 ms: 0 and 99 rise to 100, 60001 and 0xFFFFFFFF fall to 60000.
TEST_F(MailSenderTest, PopWaitIsBoundedAndSafeAcrossTheWrap) {
  struct Case {
    uint32_t setting;
    uint32_t applied;
  } cases[] = {{0xFFFFFFFFu, 60000}, {0, 100}, {99, 100}, {100, 100}, {60000, 60000}, {60001, 60000}, {1234, 1234}};
  for (const Case& c : cases) {
    SETTINGINFO s = Setting();
    s.m_dwPBSWait = c.setting;
    CMailSender sender(Platform());
    sender.ApplySetting(s);
    ASSERT_EQ(sender.Job().dwPopWait, c.applied) << c.setting;
  }
  // The longest wait, measured from a tick count just before the wrap.
  FakeClock clock(0xFFFFFFFFu - 1000);
  FakeNetwork net(clock);
  ServerBehaviour pop;
  pop.pop3 = true;
  net.Serve(kPop, pop);
  SETTINGINFO s = Setting();
  s.m_bPopBeforeSmtp = 1;
  s.m_dwPBSWait = 0xFFFFFFFFu;
  CMailSender sender(MailPlatform{&net, &clock, &strings_, 2000});
  sender.ApplySetting(s);
  EXPECT_EQ(sender.SendOne("a@x"), 0);
  const auto log = net.Connections();
  ASSERT_EQ(log.size(), 2u);
  // Unsigned subtraction stays right across the wrap: from the start tick 0xFFFFFC17 to tick 59000
  // after the wrap it gives 1001 + 59000 = 60001.
  const uint32_t waited = log[1].tick - log[0].closeTick;
  EXPECT_GT(waited, 60000u);
  EXPECT_LT(waited, 61000u);
}

}  // namespace
}  // namespace kovan
