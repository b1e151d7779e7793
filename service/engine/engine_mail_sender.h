// The engine's mail over the mail sender of the service: the engine-owned
// CMailSender job takes the settings and the bodies; notifications and the
// Active Repair notice are handed off to the mail thread.
// Manager edition only.
#pragma once

#include "service/engine/engine_mail.h"
#include "service/mail/mail_sender.h"

namespace kovan {

class CEngineMailSender : public IEngineMail {
 public:
  // The platform pieces must outlive every mail thread (the process).
  explicit CEngineMailSender(const MailPlatform& platform) : m_sender(platform) {}

  void ApplySetting(const SETTINGINFO& setting) override { m_sender.ApplySetting(setting); }
  void ApplySecurity(const SMTPSECURITY& security) override { m_sender.ApplySecurity(security); }
  void SendNotification(const std::string& text) override { m_sender.SendNotification(text.c_str()); }
  void SendNotice(const std::string& body) override { m_sender.SendNotice(body.c_str()); }
  uint64_t LastHandOff() override { return m_sender.LastHandOff(); }
  bool WaitAttempted(uint64_t handOff, uint32_t timeoutMs) override {
    return m_sender.WaitAttempted(handOff, timeoutMs);
  }

  CMailSender& Sender() { return m_sender; }

 private:
  CMailSender m_sender;
};

}  // namespace kovan
