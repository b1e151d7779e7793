#include "service/mail/mail_sender.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "common/win_errors.h"
#include "service/mail/mail_reply.h"
#include "service/mail/smtp_capabilities.h"
#include "service/mail/smtp_submission.h"

namespace kovan {
namespace {

// Copies a text of at most `limit` characters from a field of `width` bytes
// that may lack its NUL; the destination is always NUL-terminated.
template <size_t N>
void CopyBounded(char (&dst)[N], const char* src, size_t width, size_t limit = N - 1) {
  size_t n = strnlen(src, width);
  if (n > limit) n = limit;
  if (n > N - 1) n = N - 1;
  std::memset(dst, 0, N);
  std::memcpy(dst, src, n);
}

template <size_t N>
void CopyBounded(char (&dst)[N], const std::string& src) {
  CopyBounded(dst, src.c_str(), src.size() + 1);
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// A wait of weeks would hold every later alert; the dialog allows 100-60000.
uint32_t BoundedPopWait(uint32_t ms) { return std::clamp(ms, kPopWaitMin, kPopWaitMax); }

// One connection's dialogue: a command and its whole reply at a time. A
// failed step is recorded in the report with the server's reply.
class CDialogue {
 public:
  CDialogue(ISocket& socket, CReplyReader::Kind kind, SubmissionReport& report)
      : socket_(socket), reader_(socket, kind), report_(report) {}

  // Receives a reply; true when it begins with `code`.
  bool Expect(SubmissionStep step, const char* code, std::string* reply = nullptr) {
    std::string text;
    if (const uint32_t error = reader_.Read(&text); error != 0) {
      FailReport(&report_, step, error, std::string());
      return false;
    }
    if (!ReplyIs(text, code)) {
      FailReport(&report_, step, 0, text);
      return false;
    }
    if (reply != nullptr) *reply = std::move(text);
    return true;
  }

  bool Command(SubmissionStep step, const std::string& command, const char* code, std::string* reply = nullptr) {
    return SendRaw(step, command) && Expect(step, code, reply);
  }

  bool SendRaw(SubmissionStep step, const std::string& data) {
    if (const uint32_t error = socket_.Send(data.data(), data.size()); error != 0) {
      FailReport(&report_, step, error, std::string());
      return false;
    }
    return true;
  }

  // After a refusing reply the connection still stands: the server is told
  // that the client goes, without waiting for its answer.
  bool Quit(const char* command) {
    if (report_.error == 0) socket_.Send(command, std::strlen(command));
    return false;
  }

 private:
  ISocket& socket_;
  CReplyReader reader_;
  SubmissionReport& report_;
};

// POP before SMTP: greeting, USER, PASS, QUIT, each answered "+OK".
bool PopLogin(const MAILJOB& job, const MailPlatform& platform, SubmissionReport& report) {
  const SubmissionStep step = SubmissionStep::kPopLogin;
  SocketPtr socket;
  if (const uint32_t e = platform.network->Connect(job.szPop3Server, static_cast<uint16_t>(job.nPop3Port & 0xFFFF),
                                                   platform.timeoutMs, &socket);
      e != 0) {
    FailReport(&report, step, e, std::string());
    return false;
  }
  CDialogue d(*socket, CReplyReader::Kind::kPop3, report);
  const bool ok = d.Expect(step, "+OK") && d.Command(step, std::string("USER ") + job.szAccount + "\r\n", "+OK") &&
                  d.Command(step, std::string("PASS ") + job.szPassword + "\r\n", "+OK") &&
                  d.Command(step, "QUIT\r\n", "+OK");
  if (!ok) {
    // The reply to PASS may quote what it refused; the event names the step.
    if (report.reply.find("PASS") != std::string::npos) report.reply.clear();
    d.Quit("QUIT\r\n");
  }
  socket.reset();
  if (!ok) return false;
  // The wait is measured from the moment of closing; unsigned differences of
  // tick counts stay right across the wrap.
  const uint32_t wait = BoundedPopWait(job.dwPopWait);
  const uint32_t start = platform.clock->TickCount();
  for (;;) {
    const uint32_t elapsed = platform.clock->TickCount() - start;
    if (elapsed > wait) break;
    platform.clock->Sleep(wait - elapsed + 1);
  }
  return true;
}

bool SmtpSend(const MAILJOB& job, const MailPlatform& platform, const char* recipient, SubmissionReport& report) {
  SocketPtr socket;
  if (const uint32_t e = platform.network->Connect(job.szSmtpServer, static_cast<uint16_t>(job.nSmtpPort & 0xFFFF),
                                                   platform.timeoutMs, &socket);
      e != 0) {
    FailReport(&report, SubmissionStep::kConnect, e, std::string());
    return false;
  }
  CDialogue d(*socket, CReplyReader::Kind::kSmtp, report);
  if (!d.Expect(SubmissionStep::kGreeting, "220")) return d.Quit("QUIT\r\n");
  bool eightBit = false;
  if (!d.Command(SubmissionStep::kEhlo, "HELO\r\n", "250")) {
    // A server that wants a name with HELO gets EHLO. A server that did not
    // answer at all is not asked again: its late reply would be taken for
    // the next one.
    if (report.error == kNetTimedOut) return false;
    std::string offer;
    if (!d.Command(SubmissionStep::kEhlo, "EHLO localhost\r\n", "250", &offer)) return d.Quit("QUIT\r\n");
    eightBit = ParseEhloReply(offer).eightBitMime;
  }
  const std::string message = MailMessageText(job, MailDateText(platform.clock->Now()), MailExtrasFor(platform));
  const std::string body = eightBit ? " BODY=8BITMIME" : "";
  if (!(d.Command(SubmissionStep::kMailFrom, "RSET\r\n", "250") &&
        d.Command(SubmissionStep::kMailFrom, std::string("MAIL FROM: <") + job.szFrom + ">" + body + "\r\n", "250") &&
        d.Command(SubmissionStep::kRcptTo, std::string("RCPT TO: <") + recipient + ">\r\n", "250") &&
        d.Command(SubmissionStep::kData, "DATA\r\n", "354") && d.SendRaw(SubmissionStep::kEndOfData, message) &&
        d.Command(SubmissionStep::kEndOfData, ".\r\n", "250"))) {
    return d.Quit("QUIT\r\n");
  }
  // The server has taken the message: what QUIT gets back changes nothing,
  // and a retry would deliver it twice.
  d.Command(SubmissionStep::kNone, "QUIT\r\n", "221");
  report = SubmissionReport{};
  return true;
}

// The whole dialogue with one recipient has a deadline besides the time-out
// of each step: a server that trickles its replies a byte at a time would
// otherwise hold the mail thread, and every alert behind it, for days.
class CDeadlineSocket : public ISocket {
 public:
  CDeadlineSocket(SocketPtr inner, IClock& clock, uint32_t start, uint32_t limit)
      : inner_(std::move(inner)), clock_(clock), start_(start), limit_(limit) {}
  uint32_t Send(const char* data, size_t length) override {
    if (Expired()) return kNetTimedOut;
    return inner_->Send(data, length);
  }
  uint32_t Receive(char* buffer, size_t capacity, size_t* received) override {
    if (Expired()) return kNetTimedOut;
    return inner_->Receive(buffer, capacity, received);
  }

 private:
  bool Expired() { return clock_.TickCount() - start_ >= limit_; }
  SocketPtr inner_;
  IClock& clock_;
  uint32_t start_;
  uint32_t limit_;
};

class CDeadlineNetwork : public INetwork {
 public:
  CDeadlineNetwork(INetwork& inner, IClock& clock, uint32_t limit)
      : inner_(inner), clock_(clock), start_(clock.TickCount()), limit_(limit) {}
  uint32_t Startup() override { return inner_.Startup(); }
  void Cleanup() override { inner_.Cleanup(); }
  uint32_t Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) override {
    const uint32_t elapsed = clock_.TickCount() - start_;
    if (elapsed >= limit_) return kNetTimedOut;
    SocketPtr inner;
    if (const uint32_t e = inner_.Connect(host, port, std::min(timeoutMs, limit_ - elapsed), &inner); e != 0) return e;
    *socket = std::make_unique<CDeadlineSocket>(std::move(inner), clock_, start_, limit_);
    return 0;
  }
  std::string LocalName() override { return inner_.LocalName(); }
  std::string ComputerName() override { return inner_.ComputerName(); }

 private:
  INetwork& inner_;
  IClock& clock_;
  uint32_t start_;
  uint32_t limit_;
};

// A name fit for a header's domain: letters, digits, "-" and "."; empty
// when the platform gave none that fits.
std::string DomainName(const std::string& name) {
  if (name.empty() || name.size() > 255) return std::string();
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return std::string();
  }
  return name;
}

}  // namespace

MailMessageExtras MailExtrasFor(const MailPlatform& platform) {
  MailMessageExtras extras;
  extras.dnsName = DomainName(platform.network->LocalName());
  extras.computer = DomainName(platform.network->ComputerName());
  // Unique without any state kept across runs: the time, a number drawn once
  // per process and a count of the process's messages.
  static const uint64_t drawn = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  static std::atomic<uint32_t> count{0};
  const LocalDateTime now = platform.clock->Now();
  const int64_t seconds = SecondsFromCivil(now) - static_cast<int64_t>(now.offsetMinutes) * 60;
  char id[96];
  std::snprintf(id, sizeof id, "%llx.%016llx.%x", static_cast<unsigned long long>(seconds),
                static_cast<unsigned long long>(drawn), static_cast<unsigned>(++count));
  extras.messageId = std::string(id) + "@" + (extras.dnsName.empty() ? std::string("localhost") : extras.dnsName);
  return extras;
}

int MailSendOne(const MAILJOB& job, const MailPlatform& platform, const char* recipient, SubmissionReport* report) {
  SubmissionReport local;
  SubmissionReport& r = report != nullptr ? *report : local;
  r = SubmissionReport{};
  if (job.bEnabled == 0) return 0;
  // A CR or LF in a value would end the command it goes into and start
  // another; the To list goes into every message's header.
  if (recipient == nullptr || HasLineBreak(recipient) || HasLineBreak(job.szFrom) || HasLineBreak(job.szTo) ||
      (job.bPopBeforeSmtp != 0 && (HasLineBreak(job.szAccount) || HasLineBreak(job.szPassword)))) {
    FailReport(&r, SubmissionStep::kSettings, kErrorInvalidData, std::string());
    return 1;
  }
  // A password is forgotten when its server, port or account is changed
  // without a new one (it is sent only where it was stored for): until it
  // is entered again there is nothing to log in with.
  if ((job.bPopBeforeSmtp != 0 && job.szPassword[0] == '\0') ||
      (job.security.dwAuth != 0 && job.security.szPassword[0] == '\0')) {
    FailReport(&r, SubmissionStep::kPassword, kErrorInvalidPassword, std::string());
    return 1;
  }
  const bool secure = SmtpSecurityWanted(job.security);
  if (secure && !SubmissionSettingsUsable(job, platform)) {
    FailReport(&r, SubmissionStep::kSettings, kErrorInvalidData, std::string());
    return 1;
  }
  CDeadlineNetwork deadline(*platform.network, *platform.clock, platform.dialogueMs);
  MailPlatform bounded = platform;
  bounded.network = &deadline;
  if (deadline.Startup() != 0) return -1;
  bool ok = true;
  if (job.bPopBeforeSmtp != 0) ok = PopLogin(job, bounded, r);
  if (ok) ok = secure ? SmtpSubmit(job, bounded, recipient, &r) : SmtpSend(job, bounded, recipient, r);
  deadline.Cleanup();
  return ok ? 0 : 1;
}

std::vector<std::string> MailRecipients(const MAILJOB& job) {
  std::vector<std::string> recipients;
  std::string recipient;
  const size_t n = strnlen(job.szTo, sizeof(job.szTo));
  for (size_t i = 0; i <= n; ++i) {
    const char c = i < n ? job.szTo[i] : ',';
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      if (!recipient.empty()) recipients.push_back(recipient);
      recipient.clear();
      continue;
    }
    recipient.push_back(c);
  }
  return recipients;
}

void MailSendToAll(const MAILJOB& job, const MailPlatform& platform) {
  if (job.bEnabled == 0) return;
  for (const std::string& recipient : MailRecipients(job)) MailSendOne(job, platform, recipient.c_str());
}

std::string MailDateText(const LocalDateTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = kDays[(t.weekday % 7 + 7) % 7];
  const char* month = kMonths[(t.month >= 1 && t.month <= 12) ? t.month - 1 : 0];
  const int offset = t.offsetMinutes < 0 ? -t.offsetMinutes : t.offsetMinutes;
  char text[64];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", day, t.day, month, t.year, t.hour,
                t.minute, t.second, t.offsetMinutes >= 0 ? '+' : '-', offset / 60, offset % 60);
  return text;
}

std::string MailMessageText(const MAILJOB& job, const std::string& date, const MailMessageExtras& extras) {
  // The first five lines as they always were; what today's servers want to
  // see comes after them.
  std::string text = "DATE: " + date + "\r\nFrom: NAVLIX <" + job.szFrom + ">\r\nTo: " + job.szTo +
                     "\r\nSubject: " + job.szSubject + (extras.computer.empty() ? "" : " " + extras.computer) +
                     "\r\nContent-Type: text/plain; charset=Shift-JIS\r\n"
                     "MIME-Version: 1.0\r\nContent-Transfer-Encoding: 8bit\r\n";
  if (!extras.messageId.empty()) text += "Message-ID: <" + extras.messageId + ">\r\n";
  text += "\r\n";
  // The body with every line ended by CR LF (a lone CR or LF counts as a
  // line end) and a "." doubled at the start of a line, so that no body text
  // can end the message early.
  const char* body = job.szBody;
  const size_t n = strnlen(body, sizeof(job.szBody));
  bool lineStart = true;
  for (size_t i = 0; i < n; ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      text += "\r\n";
      if (c == '\r' && i + 1 < n && body[i + 1] == '\n') ++i;
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') text.push_back('.');
    text.push_back(c);
    lineStart = false;
  }
  text += "\r\n";
  // Operators of many servers tell by this line which one wrote.
  if (!extras.dnsName.empty()) text += "-- \r\n" + extras.dnsName + "\r\n";
  return text;
}

namespace {

enum { kNotificationSlot = 0, kNoticeSlot = 1, kSlots = 2 };

// One waiting text of a recipient. `order` places it among the others (a
// replaced text keeps its place); `handOff` is the number of the hand-off
// that gave the text.
struct Slot {
  bool present = false;
  uint64_t order = 0;
  uint64_t handOff = 0;
  std::string body;
};

struct Recipient {
  std::string address;
  Slot slot[kSlots];
  uint32_t failures = 0;      // attempts in a row that failed
  uint32_t lastTick = 0;      // when the last attempt ended
  uint32_t waitMs = 0;        // the next attempt is due waitMs after lastTick; 0: now
  uint32_t failingSince = 0;  // seconds since 1970 UTC of the first failure in a row
  LocalDateTime failingSinceLocal;
  bool busy = false;  // an attempt is under way
  int busyKind = 0;
  uint64_t busyHandOff = 0;
  std::string busyBody;
  uint64_t attemptedHandOff = 0;  // the latest notification hand-off whose attempt has ended
};

uint32_t UnixSeconds(const LocalDateTime& t) {
  const int64_t s = SecondsFromCivil(t) - static_cast<int64_t>(t.offsetMinutes) * 60;
  return s > 0 && s <= 0xFFFFFFFFll ? static_cast<uint32_t>(s) : 0;
}

std::string LocalTimeText(const LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

bool SameSettings(const MAILJOB& a, const MAILJOB& b) {
  auto same = [](const char* x, const char* y) { return std::strncmp(x, y, 256) == 0; };
  return a.bEnabled == b.bEnabled && same(a.szSmtpServer, b.szSmtpServer) && same(a.szFrom, b.szFrom) &&
         a.bPopBeforeSmtp == b.bPopBeforeSmtp && same(a.szPop3Server, b.szPop3Server) &&
         same(a.szAccount, b.szAccount) && same(a.szPassword, b.szPassword) && a.nPop3Port == b.nPop3Port &&
         a.nSmtpPort == b.nSmtpPort && a.dwPopWait == b.dwPopWait && same(a.szTo, b.szTo) &&
         a.security.dwSecurity == b.security.dwSecurity && a.security.dwAuth == b.security.dwAuth &&
         same(a.security.szUser, b.security.szUser) && same(a.security.szPassword, b.security.szPassword) &&
         a.security.bHasCertSha256 == b.security.bHasCertSha256 &&
         std::memcmp(a.security.abCertSha256, b.security.abCertSha256, 32) == 0 &&
         a.security.bUsable == b.security.bUsable;
}

// The server a failed step spoke to.
std::string ServerOf(const MAILJOB& job, SubmissionStep step, std::string* port) {
  if (step == SubmissionStep::kPopLogin) {
    *port = std::to_string(job.nPop3Port & 0xFFFF);
    return job.szPop3Server;
  }
  *port = std::to_string(job.nSmtpPort & 0xFFFF);
  return job.szSmtpServer;
}

}  // namespace

uint32_t MailRetryWait(uint32_t failures) {
  static const uint32_t kMinutes[] = {1, 2, 4, 8, 15, 30};
  const size_t last = sizeof kMinutes / sizeof kMinutes[0] - 1;
  const size_t i = failures == 0 ? 0 : std::min<size_t>(failures - 1, last);
  return kMinutes[i] * 60000;
}

// One attempt's text and settings, taken from a recipient's slot.
struct CMailSender::Taken {
  std::string address;
  int kind = 0;
  Slot slot;
  MAILJOB job;
};

// What waits for the mail thread, and whether one runs. The thread owns a
// share of it, so the sender may go first.
struct CMailSender::Outbox {
  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable cv;
  bool running = false;
  bool stop = false;
  uint64_t wake = 0;  // counts what the thread must look at again
  MAILJOB settings;   // the latest settings; the bodies come from the slots
  uint64_t nextOrder = 1;
  uint64_t lastNotification = 0;  // the latest notification hand-off
  std::vector<Recipient> recipients;
  MailHealth health;
  uint64_t ended = 0;  // counts attempts that ended, for WaitAttempted

  Recipient* Find(const std::string& address) {
    for (Recipient& r : recipients) {
      if (r.address == address) return &r;
    }
    return nullptr;
  }

  // Keeps the recipients of the current list, in its order; those no longer
  // on it lose what waited for them.
  void Sync() {
    std::vector<Recipient> kept;
    if (settings.bEnabled != 0) {
      for (const std::string& address : MailRecipients(settings)) {
        if (Recipient* r = Find(address)) {
          kept.push_back(std::move(*r));
        } else {
          Recipient fresh;
          fresh.address = address;
          kept.push_back(std::move(fresh));
        }
      }
    }
    recipients = std::move(kept);
  }

  uint32_t Waiting() const {
    uint32_t n = 0;
    for (const Recipient& r : recipients) {
      for (const Slot& slot : r.slot) n += slot.present ? 1 : 0;
    }
    return n;
  }

  uint32_t Failing() const {
    uint32_t n = 0;
    for (const Recipient& r : recipients) n += r.failures != 0 ? 1 : 0;
    return n;
  }

  // Takes what is due, the earliest-placed first, and marks its recipient
  // busy. False when nothing is due; *soonest is then the wait until the
  // next retry (UINT32_MAX: nothing waits).
  bool Take(uint32_t now, Taken* taken, uint32_t* soonest) {
    Recipient* best = nullptr;
    int bestKind = 0;
    for (Recipient& r : recipients) {
      if (r.busy) continue;
      int kind = -1;
      for (int k = 0; k < kSlots; ++k) {
        if (r.slot[k].present && (kind < 0 || r.slot[k].order < r.slot[kind].order)) kind = k;
      }
      if (kind < 0) continue;
      const uint32_t elapsed = now - r.lastTick;
      if (r.waitMs != 0 && elapsed < r.waitMs) {
        *soonest = std::min(*soonest, r.waitMs - elapsed);
        continue;
      }
      if (best == nullptr || r.slot[kind].order < best->slot[bestKind].order) {
        best = &r;
        bestKind = kind;
      }
    }
    if (best == nullptr) return false;
    taken->address = best->address;
    taken->kind = bestKind;
    taken->slot = best->slot[bestKind];
    taken->job = settings;
    CopyBounded(taken->job.szBody, taken->slot.body);
    best->busy = true;
    best->busyKind = bestKind;
    best->busyHandOff = taken->slot.handOff;
    best->busyBody = taken->slot.body;
    return true;
  }

  // Gives back what was taken and not attempted.
  void Release(const Taken& taken) {
    if (Recipient* r = Find(taken.address)) r->busy = false;
  }
};

// The mail thread: sends what is due, the earliest-placed first, and waits
// for the next retry or hand-off, until nothing waits.
void CMailSender::RunThread(const std::shared_ptr<Outbox>& outbox, const MailPlatform& platform,
                            std::shared_ptr<Taken> first) {
  std::unique_lock<std::mutex> lock(outbox->mutex);
  for (;;) {
    if (outbox->stop) {
      if (first) outbox->Release(*first);
      break;
    }
    std::shared_ptr<Taken> next = std::move(first);
    if (!next) {
      next = std::make_shared<Taken>();
      uint32_t soonest = UINT32_MAX;
      if (!outbox->Take(platform.clock->TickCount(), next.get(), &soonest)) {
        if (soonest == UINT32_MAX) break;  // nothing waits
        const uint64_t seen = outbox->wake;
        platform.clock->WaitFor(outbox->cv, lock, soonest, [&] { return outbox->stop || outbox->wake != seen; });
        continue;
      }
    }

    // One attempt, outside the lock: hand-offs and settings go on meanwhile.
    const std::string address = next->address;
    const Slot taken = next->slot;
    const int bestKind = next->kind;
    const MAILJOB& job = next->job;
    lock.unlock();
    SubmissionReport report;
    int result = 1;
    try {
      result = MailSendOne(job, platform, address.c_str(), &report);
    } catch (...) {
      FailReport(&report, SubmissionStep::kConnect, kErrorNotEnoughMemory, std::string());
    }
    if (result < 0) FailReport(&report, SubmissionStep::kConnect, kNetNotInitialised, std::string());
    const LocalDateTime local = platform.clock->Now();
    const uint32_t seconds = UnixSeconds(local);
    const uint32_t ended = platform.clock->TickCount();
    std::string port;
    const std::string server = ServerOf(job, report.failed, &port);
#if !KOVAN_MONITOR_EDITION
    if (result == 0) {
      lock.lock();
      Recipient* r = outbox->Find(address);
      const bool recovered = r != nullptr && r->failures != 0;
      const LocalDateTime since = r != nullptr ? r->failingSinceLocal : LocalDateTime{};
      lock.unlock();
      if (recovered)
        MyReportEvent(EVENTLOG_INFORMATION_TYPE_, MSG_MAIL_WORKS_AGAIN, address, server, port, LocalTimeText(since));
    } else if (report.failed == SubmissionStep::kPassword) {
      MyReportEvent(EVENTLOG_ERROR_TYPE_, MSG_MAIL_PASSWORD_NEEDED, address,
                    job.bPopBeforeSmtp != 0 && job.szPassword[0] == '\0' ? "POP3" : "SMTP AUTH");
    } else {
      std::string reply = report.reply;
      if (reply.empty()) reply = "no reply, error " + std::to_string(report.error);
      MyReportEvent(EVENTLOG_ERROR_TYPE_, MSG_MAIL_FAILED, address, server, port, SubmissionStepName(report.failed),
                    reply);
    }

#endif
    lock.lock();
    outbox->health.lastAttempt = seconds;
    Recipient* r = outbox->Find(address);
    if (r != nullptr) {
      r->busy = false;
      r->lastTick = ended;
      if (taken.handOff > r->attemptedHandOff && bestKind == kNotificationSlot) r->attemptedHandOff = taken.handOff;
      Slot& slot = r->slot[bestKind];
      if (result == 0) {
        // Accepted: gone for good, unless a newer text came meanwhile.
        if (slot.present && slot.handOff == taken.handOff) slot = Slot{};
        r->failures = 0;
        r->waitMs = 0;
      } else {
        if (r->failures == 0) {
          r->failingSince = seconds;
          r->failingSinceLocal = local;
        }
        ++r->failures;
        // A newer text that came during the attempt is tried at once.
        r->waitMs = slot.present && slot.handOff != taken.handOff ? 0 : MailRetryWait(r->failures);
      }
    }
    if (result == 0) {
      outbox->health.lastSuccess = seconds;
    } else {
      ++outbox->health.consecutiveFailures;
      outbox->health.lastFailure = address + " via " + server + ":" + port + " at " +
                                   SubmissionStepName(report.failed) +
                                   (report.reply.empty() ? std::string() : ": " + report.reply);
    }
    outbox->health.failingRecipients = outbox->Failing();
    if (outbox->health.failingRecipients == 0) outbox->health.consecutiveFailures = 0;
    outbox->health.waiting = outbox->Waiting();
    ++outbox->ended;
    outbox->cv.notify_all();
    const MailHealth health = outbox->health;
    const bool stopped = outbox->stop;  // the sender is gone, and maybe what it wrote to
    lock.unlock();
    if (platform.health != nullptr && !stopped) platform.health->Store(health);
    lock.lock();
  }
  outbox->running = false;
  outbox->health.waiting = outbox->Waiting();
  outbox->cv.notify_all();
}

CMailSender::CMailSender(const MailPlatform& platform) : platform_(platform), outbox_(std::make_shared<Outbox>()) {}

CMailSender::~CMailSender() {
  std::lock_guard<std::mutex> lock(outbox_->mutex);
  outbox_->stop = true;
  outbox_->cv.notify_all();
}

void CMailSender::ApplySetting(const SETTINGINFO& s) {
  CopyBounded(job_.szSmtpServer, s.m_szSMTPServerAddr, sizeof(s.m_szSMTPServerAddr));
  CopyBounded(job_.szPop3Server, s.m_szPOP3ServerAddr, sizeof(s.m_szPOP3ServerAddr));
  CopyBounded(job_.szAccount, s.m_szPOP3Account, sizeof(s.m_szPOP3Account));
  CopyBounded(job_.szPassword, s.m_szPOP3Password, sizeof(s.m_szPOP3Password));
  job_.nPop3Port = s.m_nPOP3PortNo;
  job_.dwPopWait = BoundedPopWait(s.m_dwPBSWait);
  CopyBounded(job_.szFrom, s.m_szMailFromAddr, sizeof(s.m_szMailFromAddr));
  CopyBounded(job_.szTo, s.m_szMailToAddr, sizeof(s.m_szMailToAddr), 255);
  job_.bEnabled = static_cast<uint8_t>(s.enable_mail & 0xFF);
  job_.nSmtpPort = s.m_nSMTPPortNo;
  job_.bPopBeforeSmtp = s.m_bPopBeforeSmtp != 0 ? 1 : 0;
  const std::string subject = platform_.strings ? platform_.strings->Load(IDS_MAIL_SUBJECT, 255) : std::string();
  CopyBounded(job_.szSubject, subject);
  SettingsChanged();
}

void CMailSender::SetBody(const char* text) {
  CopyBounded(job_.szBody, text ? text : "", (text ? std::strlen(text) : 0) + 1, kMailBodyChars);
}

void CMailSender::SendNotification(const char* text) {
  std::string body = platform_.strings ? platform_.strings->Load(IDS_MAIL_HEADING, 127) : std::string();
  body += "\r\n";
  body += text ? text : "";
  SetBody(body.c_str());
  HandOff(kNotificationSlot);
}

void CMailSender::SendNotice(const char* text) {
  SetBody(text);
  HandOff(kNoticeSlot);
}

void CMailSender::HandOff(int kind) {
  std::lock_guard<std::mutex> lock(outbox_->mutex);
  Outbox& o = *outbox_;
  const bool settingsChanged = !SameSettings(o.settings, job_);
  o.settings = job_;
  o.Sync();
  const uint64_t handOff = o.nextOrder++;
  if (kind == kNotificationSlot) o.lastNotification = handOff;
  for (Recipient& r : o.recipients) {
    Slot& slot = r.slot[kind];
    // The same state handed off again while it is being mailed goes once.
    const bool inFlight = r.busy && r.busyKind == kind && (!slot.present || slot.handOff == r.busyHandOff);
    if (kind == kNotificationSlot && inFlight && r.busyBody == job_.szBody) continue;
    // A waiting text that is replaced keeps its place; one being sent is
    // not waiting, and what comes during its send goes after what came
    // before.
    const bool sending = r.busy && r.busyKind == kind && slot.present && slot.handOff == r.busyHandOff;
    if (!slot.present || sending) slot.order = handOff;
    slot.present = true;
    slot.handOff = handOff;
    slot.body = job_.szBody;
    r.waitMs = 0;  // news is tried at once
  }
  if (settingsChanged) {
    for (Recipient& r : o.recipients) r.waitMs = 0;
  }
  ++o.wake;
  o.cv.notify_all();
  if (o.running || o.recipients.empty()) return;
  o.running = true;
  const std::shared_ptr<Outbox> outbox = outbox_;
  const MailPlatform platform = platform_;
  uint32_t error = 0;
  std::shared_ptr<Taken> first;
  try {
    // The hand-off that starts the thread is what it sends first: taken now,
    // so that a hand-off before the thread runs does not replace it.
    first = std::make_shared<Taken>();
    uint32_t soonest = UINT32_MAX;
    if (!o.Take(platform_.clock->TickCount(), first.get(), &soonest)) first.reset();
    std::thread([outbox, platform, first] { RunThread(outbox, platform, first); }).detach();
    return;
  } catch (const std::system_error& e) {
    error = Win32ErrorOf(e.code());  // the library's errno, as the Win32 number of the same meaning
  } catch (...) {
    error = kErrorNotEnoughMemory;
  }
  if (first) o.Release(*first);
  o.running = false;
  MyReportError(error, MSG_START_ERROR, "Fail to create thread(e-mail).");
}

// New settings: what waits is tried again at once with them, for the
// recipients still on the list.
void CMailSender::SettingsChanged() {
  std::lock_guard<std::mutex> lock(outbox_->mutex);
  Outbox& o = *outbox_;
  MAILJOB settings = job_;
  if (SameSettings(o.settings, settings)) return;
  o.settings = settings;
  o.Sync();
  for (Recipient& r : o.recipients) r.waitMs = 0;
  ++o.wake;
  o.cv.notify_all();
}

void CMailSender::ApplySecurity(const SMTPSECURITY& security) {
  job_.security = security;
  SettingsChanged();
}

uint64_t CMailSender::LastHandOff() const {
  std::lock_guard<std::mutex> lock(outbox_->mutex);
  return outbox_->lastNotification;
}

bool CMailSender::WaitAttempted(uint64_t handOff, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lock(outbox_->mutex);
  const Outbox& o = *outbox_;
  auto attempted = [&] {
    if (o.stop) return true;
    for (const Recipient& r : o.recipients) {
      const bool waiting = r.busy || r.slot[kNotificationSlot].present;
      if (waiting && r.attemptedHandOff < handOff) return false;
    }
    return true;
  };
  const uint32_t start = platform_.clock->TickCount();
  while (!attempted()) {
    const uint32_t elapsed = platform_.clock->TickCount() - start;
    if (elapsed >= timeoutMs) return false;
    platform_.clock->WaitFor(o.cv, lock, std::min<uint32_t>(timeoutMs - elapsed, 1000), attempted);
  }
  return true;
}

void CMailSender::SendToAll() { MailSendToAll(job_, platform_); }

int CMailSender::SendOne(const char* recipient) { return MailSendOne(job_, platform_, recipient); }

bool CMailSender::Busy() const {
  std::lock_guard<std::mutex> lock(outbox_->mutex);
  return outbox_->running;
}

bool CMailSender::WaitIdle(uint32_t timeoutMs) const {
  const uint32_t start = platform_.clock->TickCount();
  while (Busy()) {
    if (platform_.clock->TickCount() - start > timeoutMs) return false;
    platform_.clock->Sleep(10);
  }
  return true;
}

}  // namespace kovan
