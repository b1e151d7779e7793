#include "service/mail/mail_sender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "common/win_errors.h"
#include "service/mail/mail_reply.h"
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

// One connection's dialogue: a command and its whole reply at a time.
class CDialogue {
 public:
  CDialogue(ISocket& socket, CReplyReader::Kind kind) : socket_(socket), reader_(socket, kind) {}

  // Receives a reply; true when it begins with `code`.
  bool Expect(const char* code, uint32_t* error) {
    std::string reply;
    *error = reader_.Read(&reply);
    return *error == 0 && ReplyIs(reply, code);
  }

  bool Command(const std::string& command, const char* code, uint32_t* error) {
    *error = socket_.Send(command.data(), command.size());
    if (*error != 0) return false;
    return Expect(code, error);
  }

  bool SendRaw(const std::string& data, uint32_t* error) {
    *error = socket_.Send(data.data(), data.size());
    return *error == 0;
  }

 private:
  ISocket& socket_;
  CReplyReader reader_;
};

// POP before SMTP: greeting, USER, PASS, QUIT, each answered "+OK".
bool PopLogin(const MAILJOB& job, const MailPlatform& platform) {
  SocketPtr socket;
  if (platform.network->Connect(job.szPop3Server, static_cast<uint16_t>(job.nPop3Port & 0xFFFF), platform.timeoutMs,
                                &socket) != 0) {
    return false;
  }
  CDialogue d(*socket, CReplyReader::Kind::kPop3);
  uint32_t error = 0;
  const bool ok = d.Expect("+OK", &error) && d.Command(std::string("USER ") + job.szAccount + "\r\n", "+OK", &error) &&
                  d.Command(std::string("PASS ") + job.szPassword + "\r\n", "+OK", &error) &&
                  d.Command("QUIT\r\n", "+OK", &error);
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

bool SmtpSend(const MAILJOB& job, const MailPlatform& platform, const char* recipient) {
  SocketPtr socket;
  if (platform.network->Connect(job.szSmtpServer, static_cast<uint16_t>(job.nSmtpPort & 0xFFFF), platform.timeoutMs,
                                &socket) != 0) {
    return false;
  }
  CDialogue d(*socket, CReplyReader::Kind::kSmtp);
  uint32_t error = 0;
  if (!d.Expect("220", &error)) return false;
  if (!d.Command("HELO\r\n", "250", &error)) {
    // A server that wants a name with HELO gets EHLO. A server that did not
    // answer at all is not asked again: its late reply would be taken for
    // the next one.
    if (error == kNetTimedOut) return false;
    if (!d.Command("EHLO localhost\r\n", "250", &error)) return false;
  }
  const std::string message = MailMessageText(job, MailDateText(platform.clock->Now()));
  return d.Command("RSET\r\n", "250", &error) &&
         d.Command(std::string("MAIL FROM: <") + job.szFrom + ">\r\n", "250", &error) &&
         d.Command(std::string("RCPT TO: <") + recipient + ">\r\n", "250", &error) &&
         d.Command("DATA\r\n", "354", &error) && d.SendRaw(message, &error) && d.Command(".\r\n", "250", &error) &&
         d.Command("QUIT\r\n", "221", &error);
}

}  // namespace

int MailSendOne(const MAILJOB& job, const MailPlatform& platform, const char* recipient, SubmissionReport* report) {
  if (job.bEnabled == 0) return 0;
  // A CR or LF in a value would end the command it goes into and start
  // another; the To list goes into every message's header.
  if (recipient == nullptr || HasLineBreak(recipient) || HasLineBreak(job.szFrom) || HasLineBreak(job.szTo)) return 1;
  if (job.bPopBeforeSmtp != 0 && (HasLineBreak(job.szAccount) || HasLineBreak(job.szPassword))) return 1;
  const bool secure = SmtpSecurityWanted(job.security);
  if (secure && !SubmissionSettingsUsable(job, platform)) return 1;
  if (platform.network->Startup() != 0) return -1;
  bool ok = true;
  if (job.bPopBeforeSmtp != 0) ok = PopLogin(job, platform);
  if (ok) ok = secure ? SmtpSubmit(job, platform, recipient, report) : SmtpSend(job, platform, recipient);
  platform.network->Cleanup();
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

std::string MailMessageText(const MAILJOB& job, const std::string& date) {
  std::string text = "DATE: " + date + "\r\nFrom: NAVLIX <" + job.szFrom + ">\r\nTo: " + job.szTo +
                     "\r\nSubject: " + job.szSubject + "\r\nContent-Type: text/plain; charset=Shift-JIS\r\n\r\n";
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
  return text;
}

// What waits for the mail thread, and whether one runs. The thread owns a
// share of it, so the sender may go first.
struct CMailSender::Outbox {
  std::mutex mutex;  // guards everything below
  bool running = false;
  std::vector<Pending> pending;  // came during a send: at most one of each kind, in order
};

// The mail thread: sends the job it was started with, then what came in the
// meantime, until nothing waits. A notification that came while the same
// text was being mailed is not mailed again.
void CMailSender::RunThread(const std::shared_ptr<Outbox>& outbox, const MailPlatform& platform, Pending next) {
  std::string sentNotification;
  for (;;) {
    const bool notification = next.kind == Kind::kNotification;
    if (!notification || sentNotification != next.job.szBody) {
      try {
        MailSendToAll(next.job, platform);
      } catch (...) {
        // Sending is best effort; nothing leaves the thread.
      }
      if (notification) sentNotification = next.job.szBody;
    }
    std::lock_guard<std::mutex> lock(outbox->mutex);
    if (outbox->pending.empty()) {
      outbox->running = false;
      return;
    }
    next = std::move(outbox->pending.front());
    outbox->pending.erase(outbox->pending.begin());
  }
}

CMailSender::CMailSender(const MailPlatform& platform) : platform_(platform), outbox_(std::make_shared<Outbox>()) {}

CMailSender::~CMailSender() = default;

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
}

void CMailSender::SetBody(const char* text) {
  CopyBounded(job_.szBody, text ? text : "", (text ? std::strlen(text) : 0) + 1, kMailBodyChars);
}

void CMailSender::SendNotification(const char* text) {
  std::string body = platform_.strings ? platform_.strings->Load(IDS_MAIL_HEADING, 127) : std::string();
  body += "\r\n";
  body += text ? text : "";
  SetBody(body.c_str());
  HandOff(Kind::kNotification);
}

void CMailSender::SendNotice(const char* text) {
  SetBody(text);
  HandOff(Kind::kNotice);
}

void CMailSender::HandOff(Kind kind) {
  auto first = std::make_shared<Pending>(Pending{kind, job_});
  {
    std::lock_guard<std::mutex> lock(outbox_->mutex);
    if (outbox_->running) {
      // The running thread takes it once its send has ended; the latest
      // supersedes what waits of its kind.
      auto& pending = outbox_->pending;
      auto same = std::find_if(pending.begin(), pending.end(), [kind](const Pending& p) { return p.kind == kind; });
      if (same != pending.end()) {
        same->job = job_;
      } else {
        pending.push_back(std::move(*first));
      }
      return;
    }
    outbox_->running = true;
  }
  const std::shared_ptr<Outbox> outbox = outbox_;
  const MailPlatform platform = platform_;
  uint32_t error = 0;
  try {
    std::thread([outbox, platform, first] { RunThread(outbox, platform, std::move(*first)); }).detach();
    return;
  } catch (const std::system_error& e) {
    error = Win32ErrorOf(e.code());  // the library's errno, as the Win32 number of the same meaning
  } catch (...) {
    error = kErrorNotEnoughMemory;  // no room to copy the job for the thread
  }
  {
    std::lock_guard<std::mutex> lock(outbox_->mutex);
    outbox_->running = false;
  }
  MyReportError(error, MSG_START_ERROR, "Fail to create thread(e-mail).");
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
