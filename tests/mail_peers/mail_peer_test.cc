// The mail sender against real servers: aiosmtpd keeps every message it
// accepts, dovecot checks the POP3 login, and the scripted servers do what
// real servers will not do on demand. The peers and their files are set up
// by the test run (peers.py); KOVAN_MAIL_PEERS names their directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/mail/mail_sender.h"
#include "tests/mail_peers/peer_files.h"
#ifdef _WIN32
#include "service/mail/win32/winsock_network.h"
#else
#include "service/mail/posix/posix_network.h"
#endif

namespace kovan {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
using Network = CWinsockNetwork;
#else
using Network = CPosixNetwork;
#endif

// An unset variable gives an empty string, which SetUp turns into a failure of the test, so a run
// without peers does not pass unnoticed. On Windows "/tmp/peers" becomes "Z:/tmp/peers".
std::string PeersDir() {
  const char* dir = std::getenv("KOVAN_MAIL_PEERS");
  if (dir == nullptr) return std::string();
#ifdef _WIN32
  return std::string("Z:") + dir;  // the Unix path through Wine's drive of the root
#else
  return dir;
#endif
}

using testing::Lines;
using testing::ReadAll;

// Splits at the first '=' only, so a value may itself contain '='; a line without one is dropped.
// The multimap keeps repeated keys, which lets a test count the "rcpt" entries of one message.
std::multimap<std::string, std::string> ReadEnv(const fs::path& path) {
  std::multimap<std::string, std::string> env;
  for (const std::string& line : Lines(path)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) env.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return env;
}

// A missing key gives an empty string, the same as a key with an empty value. Callers that pass
// the result to std::stoi then get an exception, which gtest reports as a failure of the test.
std::string One(const std::multimap<std::string, std::string>& env, const std::string& key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

// One message as the SMTP peer stored it: the envelope facts from its .env file and the raw text
// from its .msg file. Header() and Body() both cut at the first blank line, so they need a message
// that has one.
struct Received {
  std::multimap<std::string, std::string> env;
  std::string content;
  std::string Header(const std::string& name) const {
    // The + 2 keeps the line end of the last header, so that its value is terminated like the
    // others.
    const std::string head = content.substr(0, content.find("\r\n\r\n") + 2);
    const std::string key = "\r\n" + name + ": ";
    // A line end is put in front so that the first header is found too, while a name in the middle
    // of a line is not. The match is case-sensitive.
    const size_t at = ("\r\n" + head).find(key);
    if (at == std::string::npos) return "(none)";
    // The position was found in the text with two extra characters in front, hence the - 2. For
    // "To: a@x" as the first header, the key is 6 long and found at 0, so the value starts at 4 in
    // head.
    const size_t start = at + key.size() - 2;
    return head.substr(start, head.find("\r\n", start) - start);
  }
  std::string Body() const { return content.substr(content.find("\r\n\r\n") + 4); }
};

// Polls for a condition, with a generous deadline.
template <class F>
bool Eventually(F condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return condition();
}

// The peers run on across tests and their files keep growing, so SetUp records how many messages,
// connections and logins exist already, and the tests compare against those baselines. A failed
// ASSERT in SetUp keeps the test body from running.
class MailPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = PeersDir();
    ASSERT_FALSE(dir_.empty()) << "KOVAN_MAIL_PEERS is not set: the mail peers were not started";
    ASSERT_TRUE(fs::exists(dir_ / "peers.env")) << (dir_ / "peers.env").string();
    peers_ = ReadEnv(dir_ / "peers.env");
    baselineMessages_ = Messages().size();
    baselineConnections_ = SmtpConnections();
    baselineLogins_ = PopLogins();
  }

  uint16_t Port(const std::string& name) { return static_cast<uint16_t>(std::stoi(One(peers_, name))); }

  SETTINGINFO Setting(const std::string& to, bool popBeforeSmtp = false) {
    SETTINGINFO s;
    // Fields not set below stay zero, and the text fields start out empty.
    std::memset(&s, 0, sizeof(s));
    CopyField(s.m_szMailFromAddr, "monitor@kovan.test");
    CopyField(s.m_szMailToAddr, to.c_str());
    CopyField(s.m_szSMTPServerAddr, "127.0.0.1");
    CopyField(s.m_szPOP3ServerAddr, "localhost");
    CopyField(s.m_szPOP3Account, One(peers_, "account").c_str());
    CopyField(s.m_szPOP3Password, One(peers_, "password").c_str());
    s.m_nSMTPPortNo = Port("smtp");
    s.m_nPOP3PortNo = Port("pop3");
    s.m_bPopBeforeSmtp = popBeforeSmtp ? 1 : 0;
    s.m_dwPBSWait = 300;
    s.enable_mail = 1;
    return s;
  }

  // The dialogue's time-out: generous, since the peers share a loaded machine.
  MailPlatform Platform(uint32_t timeoutMs = 30000) { return MailPlatform{&net_, &clock_, &strings_, timeoutMs}; }

  std::vector<Received> Messages() {
    std::vector<fs::path> envs;
    for (const auto& e : fs::directory_iterator(dir_ / "smtp")) {
      if (e.path().extension() == ".env") envs.push_back(e.path());
    }
    // Directory iteration has no defined order. Sorting by file name gives the sequence that
    // NewMessages and the order checks rely on: later messages must have names that sort later.
    std::sort(envs.begin(), envs.end());
    std::vector<Received> out;
    for (const fs::path& p : envs) {
      fs::path msg = p;
      msg.replace_extension(".msg");
      out.push_back({ReadEnv(p), ReadAll(msg)});
    }
    return out;
  }
  // Skips as many messages as SetUp counted, so stored messages must not be removed while a test
  // runs.
  std::vector<Received> NewMessages() {
    auto all = Messages();
    return std::vector<Received>(all.begin() + static_cast<long>(baselineMessages_), all.end());
  }
  size_t SmtpConnections() { return Lines(dir_ / "smtp" / "connections").size(); }
  size_t PopLogins() {
    size_t n = 0;
    for (const std::string& line : Lines(dir_ / "pop3" / "dovecot.log")) {
      // Only lines with this text count, so a POP3 connection that ends without a login leaves the
      // number as it was.
      if (line.find("pop3-login: Info: Login: user=<") != std::string::npos) ++n;
    }
    return n;
  }
  std::vector<std::string> Scripted(const std::string& name) { return Lines(dir_ / "scripted" / (name + ".log")); }
  // The scripted logs have no baseline, so a test clears its log before it connects. Removing a
  // file that does not exist is not an error here.
  void ClearScripted(const std::string& name) { fs::remove(dir_ / "scripted" / (name + ".log")); }

  // Sends one plain message and waits for it: every connection the test
  // made before has then been seen by the server.
  void Fence() {
    // The fence uses the default settings, without a POP3 login, and adds one SMTP connection of
    // its own, which callers must allow for in their counts. An ASSERT that fails in here leaves
    // only this method, not the calling test.
    CMailSender fence(Platform());
    fence.ApplySetting(Setting("fence@kovan.test"));
    fence.SetBody("fence");
    ASSERT_EQ(fence.SendOne("fence@kovan.test"), 0);
    // Counts earlier fences of the same test, so that a second call waits for two fence messages
    // and is not satisfied by the first.
    const size_t before = fenceCount_++;
    ASSERT_TRUE(Eventually([&] {
      size_t n = 0;
      for (const auto& m : NewMessages()) n += One(m.env, "rcpt") == "fence@kovan.test";
      return n == before + 1;
    }));
  }

  fs::path dir_;
  std::multimap<std::string, std::string> peers_;
  size_t baselineMessages_ = 0;
  size_t baselineConnections_ = 0;
  size_t baselineLogins_ = 0;
  size_t fenceCount_ = 0;
  // Platform() hands out the addresses of this, the clock and the strings. Senders are locals of
  // the test body and so are gone before the fixture's members are.
  Network net_;
  IClock& clock_ = SystemClock();
  CEnglishMailStrings strings_;
};

TEST_F(MailPeers, TwoRecipientsGiveTwoSessionsInListOrder) {
  CMailSender sender(Platform());
  sender.ApplySetting(Setting("a@x, b@x"));
  sender.SetBody("two recipients");
  sender.SendToAll();
  // Waiting for "at least two" lets a surplus message fail the exact check below at once instead
  // of running into the deadline.
  ASSERT_TRUE(Eventually([&] { return NewMessages().size() >= 2; }));
  const auto m = NewMessages();
  ASSERT_EQ(m.size(), 2u);
  const char* order[] = {"a@x", "b@x"};
  for (size_t i = 0; i < 2; ++i) {
    // The envelope names a single recipient, while the To header shows the whole list.
    EXPECT_EQ(m[i].env.count("rcpt"), 1u);
    EXPECT_EQ(One(m[i].env, "rcpt"), order[i]);
    EXPECT_EQ(One(m[i].env, "mail_from"), "monitor@kovan.test");
    EXPECT_EQ(m[i].Header("To"), "a@x, b@x");
    EXPECT_EQ(m[i].Header("From"), "NAVLIX <monitor@kovan.test>");
    // The subject names the computer after its text.
    const std::string computer = net_.ComputerName();
    EXPECT_EQ(m[i].Header("Subject"),
              "[TORVENIX NAVLIX Notification]" + (computer.empty() ? std::string() : " " + computer));
    EXPECT_EQ(m[i].Header("Content-Type"), "text/plain; charset=Shift-JIS");
  }
  // Rising session numbers show separate sessions in list order, and the connection count rules
  // out further ones.
  EXPECT_LT(std::stoi(One(m[0].env, "session")), std::stoi(One(m[1].env, "session")));
  EXPECT_EQ(SmtpConnections(), baselineConnections_ + 2);
}

TEST_F(MailPeers, PopBeforeSmtpLogsInThenSends) {
  CMailSender sender(Platform());
  sender.ApplySetting(Setting("pbs@x", true));
  sender.SetBody("after login");
  EXPECT_EQ(sender.SendOne("pbs@x"), 0);
  // The login is read from dovecot's log, which another process writes, so it is polled for even
  // though SendOne has returned.
  EXPECT_TRUE(Eventually([&] { return PopLogins() == baselineLogins_ + 1; }));
  ASSERT_TRUE(Eventually([&] { return NewMessages().size() == 1; }));
  EXPECT_EQ(One(NewMessages()[0].env, "rcpt"), "pbs@x");
}

TEST_F(MailPeers, WrongPopPasswordOpensNoSmtpConnection) {
  SETTINGINFO s = Setting("wrong@x", true);
  CopyField(s.m_szPOP3Password, "not-the-password");
  CMailSender sender(Platform());
  sender.ApplySetting(s);
  EXPECT_EQ(sender.SendOne("wrong@x"), 1);
  // That something did not happen cannot be polled for. Once the fence message has arrived, an
  // SMTP connection made before it would be in the log.
  Fence();
  EXPECT_EQ(SmtpConnections(), baselineConnections_ + 1);  // the fence only
  EXPECT_EQ(PopLogins(), baselineLogins_);
  for (const auto& m : NewMessages()) EXPECT_NE(One(m.env, "rcpt"), "wrong@x");
}

TEST_F(MailPeers, BodyOf2000CharactersArrivesWhole) {
  std::string body;
  // Lines are 98 characters plus the line end, so 20 of them make exactly 2000. Every third one,
  // from the first, starts with a dot, which SMTP requires the client to double and the server to
  // undo. The number and the changing fill letter make a lost or swapped line show up.
  for (int line = 0; body.size() < 2000; ++line) {
    std::string text = (line % 3 == 0 ? "." : "") + std::string("line ") + std::to_string(line) + " ";
    text.resize(98, static_cast<char>('a' + line % 26));
    body += text + "\r\n";
  }
  body.resize(2000);
  CMailSender sender(Platform());
  sender.ApplySetting(Setting("body@x"));
  sender.SetBody(body.c_str());
  EXPECT_EQ(sender.SendOne("body@x"), 0);
  ASSERT_TRUE(Eventually([&] { return NewMessages().size() == 1; }));
  std::string got = NewMessages()[0].Body();
  ASSERT_GE(got.size(), 2u);
  // The last line names the machine.
  const std::string name = net_.LocalName();
  if (!name.empty()) {
    const std::string signature = "\r\n-- \r\n" + name + "\r\n";
    ASSERT_GE(got.size(), signature.size());
    EXPECT_EQ(got.substr(got.size() - signature.size()), signature);
    // Keeps the line end that the signature starts with, since the next step removes one. With a
    // ten-character name the signature is 19 long: 2019 received characters become 2002 here and
    // 2000 after that step.
    got.resize(got.size() - signature.size() + 2);
  }
  if (got.compare(got.size() - 2, 2, "\r\n") == 0) got.resize(got.size() - 2);
  EXPECT_EQ(got.size(), 2000u);
  EXPECT_EQ(got, body);
}

TEST_F(MailPeers, DateHeaderIsRfc5322InTheMachinesZone) {
  CMailSender sender(Platform());
  sender.ApplySetting(Setting("date@x"));
  sender.SetBody("date");
  EXPECT_EQ(sender.SendOne("date@x"), 0);
  ASSERT_TRUE(Eventually([&] { return NewMessages().size() == 1; }));
  const auto env = NewMessages()[0].env;
  EXPECT_EQ(One(env, "date_rfc5322"), "1") << NewMessages()[0].Header("DATE");
  // Checked first, so that two values of "none" cannot pass as equal offsets.
  ASSERT_NE(One(env, "date_offset"), "none");
  EXPECT_EQ(One(env, "date_offset"), One(env, "local_offset"));
  // The header names the moment of sending (a wrong zone shifts it by hours).
  EXPECT_LT(std::stoi(One(env, "skew")), 3600);
}

TEST_F(MailPeers, MailOffOpensNoSocket) {
  SETTINGINFO s = Setting("off@x");
  s.enable_mail = 0;
  CMailSender sender(Platform());
  sender.ApplySetting(s);
  sender.SendNotification("- off");
  ASSERT_TRUE(sender.WaitIdle(60000));
  // With mail off, a direct send reports 0 as well: nothing sent does not count as a failure.
  EXPECT_EQ(sender.SendOne("off@x"), 0);
  Fence();
  // The one connection is the fence's, whose own settings have mail on.
  EXPECT_EQ(SmtpConnections(), baselineConnections_ + 1);
}

TEST_F(MailPeers, HandOffsDuringASendAreMailedNext) {
  SETTINGINFO s = Setting("busy@x", true);
  s.m_dwPBSWait = 3000;  // the mail thread runs for at least this long
  CMailSender sender(Platform());
  sender.ApplySetting(s);
  sender.SendNotification("- first hand-off");
  // Without a send in progress the next three calls would not test what happens to hand-offs that
  // have to wait.
  ASSERT_TRUE(sender.Busy());
  sender.SendNotification("- second hand-off");
  sender.SendNotice("- Active Repair is finished.\r\n");
  sender.SendNotification("- third hand-off");
  ASSERT_TRUE(sender.WaitIdle(120000));
  Fence();
  std::vector<std::string> mine;
  const std::string name = net_.LocalName();
  for (const auto& m : NewMessages()) {
    if (One(m.env, "rcpt") != "busy@x") continue;
    std::string body = m.Body();
    // Cuts from the signature's dashes on and leaves the line end before them, which the expected
    // texts include.
    if (!name.empty()) body = body.substr(0, body.rfind("-- \r\n" + name));  // the machine's line
    mine.push_back(body);
  }
  // Of the notifications that had to wait, only the latest is mailed: the third takes the place of
  // the second. The notice is kept apart from them and goes out after, without the introductory
  // sentence. The texts are compared character by character, spelling included.
  EXPECT_EQ(mine, (std::vector<std::string>{"The following error occrred.\r\n\r\n- first hand-off\r\n",
                                            "The following error occrred.\r\n\r\n- third hand-off\r\n",
                                            "- Active Repair is finished.\r\n\r\n"}));
}

TEST_F(MailPeers, SilentServerIsGivenUpAndTheNextNotificationGoesOut) {
  ClearScripted("silent");
  SETTINGINFO s = Setting("silent@x");
  s.m_nSMTPPortNo = Port("scripted_silent");
  // A short time-out, as the test has to sit through it; the other tests use the generous default.
  CMailSender sender(Platform(1500));
  sender.ApplySetting(s);
  sender.SendNotification("- lost");
  // Given up (and waiting for a retry, which the next settings, without
  // that recipient, leave out).
  ASSERT_TRUE(sender.WaitAttempted(sender.LastHandOff(), 120000));
  // The server logs the connection once it has accepted it, which may come
  // after the client has given up.
  EXPECT_TRUE(Eventually([&] { return !Scripted("silent").empty(); }));
  // A lone CONNECT means a single attempt in which the client sent no command, as it had received
  // no greeting.
  EXPECT_EQ(Scripted("silent"), std::vector<std::string>{"CONNECT"});
  sender.ApplySetting(Setting("next@x"));
  sender.SendNotification("- next");
  ASSERT_TRUE(sender.WaitIdle(120000));
  ASSERT_TRUE(Eventually([&] { return NewMessages().size() == 1; }));
  EXPECT_EQ(One(NewMessages()[0].env, "rcpt"), "next@x");
  const std::string name = net_.LocalName();
  EXPECT_EQ(NewMessages()[0].Body(), "The following error occrred.\r\n\r\n- next\r\n" +
                                         (name.empty() ? std::string() : "-- \r\n" + name + "\r\n"));
}

TEST_F(MailPeers, ScriptedServersDialogues) {
  const std::vector<std::string> ehlo = {
      "CONNECT", "HELO", "EHLO localhost", "RSET", "MAIL FROM: <monitor@kovan.test>", "RCPT TO: <s@x>", "DATA"};
  std::vector<std::string> plain = ehlo;
  // Removes "EHLO localhost", leaving six entries: only the "helo501" dialogue is expected to
  // follow HELO with EHLO.
  plain.erase(plain.begin() + 2);
  struct Case {
    const char* scenario;
    std::vector<std::string> start;
  };
  for (const Case& c : {Case{"helo501", ehlo}, Case{"split", plain}}) {
    ClearScripted(c.scenario);
    SETTINGINFO s = Setting("s@x");
    s.m_nSMTPPortNo = Port(std::string("scripted_") + c.scenario);
    CMailSender sender(Platform());
    sender.ApplySetting(s);
    sender.SetBody("scripted");
    EXPECT_EQ(sender.SendOne("s@x"), 0) << c.scenario;
    ASSERT_TRUE(Eventually([&] {
      auto log = Scripted(c.scenario);
      return !log.empty() && log.back() == "QUIT";
    })) << c.scenario;
    auto log = Scripted(c.scenario);
    EXPECT_EQ(std::count(log.begin(), log.end(), "EARLY"), 0) << c.scenario;
    // The two further entries are the message and QUIT, so 9 for "helo501" and 8 for "split". The
    // check also keeps the range and the index below inside the log.
    ASSERT_GE(log.size(), c.start.size() + 2) << c.scenario;
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(c.start.size())), c.start)
        << c.scenario;
    // Searching backwards from position 0 can match only there, which makes this a "starts with"
    // test.
    EXPECT_EQ(log[c.start.size()].rfind("MESSAGE ", 0), 0u) << c.scenario;
  }
}

TEST_F(MailPeers, ScriptedPopRefusalEndsTheCall) {
  ClearScripted("badpass");
  SETTINGINFO s = Setting("refused@x", true);
  s.m_nPOP3PortNo = Port("scripted_badpass");
  CMailSender sender(Platform());
  sender.ApplySetting(s);
  // The refused login is reported as 1, and the fence then shows that no SMTP connection was
  // opened for this recipient.
  EXPECT_EQ(sender.SendOne("refused@x"), 1);
  Fence();
  EXPECT_EQ(Scripted("badpass"),
            (std::vector<std::string>{"CONNECT", "USER " + One(peers_, "account"), "PASS " + One(peers_, "password"),
                                      "QUIT"}));  // told that the client goes
  EXPECT_EQ(SmtpConnections(), baselineConnections_ + 1);
}

}  // namespace
}  // namespace kovan
