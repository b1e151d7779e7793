// The test mail of the manager edition: the mail settings read from the
// service's key as the service reads them, one message to every recipient
// through the service's own mail sender (the same dialogue, headers and
// checks as an alert), every step printed through a transcript.
#pragma once

#include <functional>
#include <string>

#include "common/platform/registry.h"
#include "service/mail/mail_sender.h"

namespace kovan::ctl {

// The first line of the test mail's body.
inline constexpr const char* kTestMailLine = "This is a test mail: alert mails reach this address.";

// Returns 0 when every recipient was accepted, 1 when any was not, 3 when
// the settings cannot be used (unreadable key, no server, no recipient, an
// unusable security value).
int SendTestMail(IRegistry& registry, const MailPlatform& platform, const std::function<void(const std::string&)>& out,
                 const std::function<void(const std::string&)>& err);

}  // namespace kovan::ctl
