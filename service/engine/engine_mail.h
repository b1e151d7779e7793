// What the engine asks of the mail sender. The service's implementation
// forwards to the engine-owned CMailSender; tests record the calls.
// Manager edition only (the monitor edition sends no mail).
#pragma once

#include <cstdint>
#include <string>

#include "common/records.h"
#include "service/mail/smtp_security.h"

namespace kovan {

class IEngineMail {
 public:
  virtual ~IEngineMail() = default;
  // Takes the mail settings (at engine start after a complete load, and for
  // every settings request). Under the engine's lock.
  virtual void ApplySetting(const SETTINGINFO& setting) = 0;
  // Takes the settings of encryption and authentication, read from the
  // registry at the same moments as the mail settings. Under the engine's
  // lock. Mail that ignores them keeps the plain dialogue.
  virtual void ApplySecurity(const SMTPSECURITY& security) { (void)security; }
  // Hands a notification text off to the mail thread; the mail body is the
  // heading line (string 23), CR LF and the text. Returns at once.
  virtual void SendNotification(const std::string& text) = 0;
  // Hands the Active Repair completion notice off to the mail thread, body
  // as the whole mail body. Returns at once.
  virtual void SendNotice(const std::string& body) = 0;
  // The number of the latest notification hand-off (0: none), and a wait of
  // at most timeoutMs, on any thread but under no lock, until its first
  // attempt to every recipient has ended. Mail that cannot tell returns 0
  // and true.
  virtual uint64_t LastHandOff() { return 0; }
  virtual bool WaitAttempted(uint64_t handOff, uint32_t timeoutMs) {
    (void)handOff;
    (void)timeoutMs;
    return true;
  }
};

}  // namespace kovan
