// The mail sender's TLS on Windows: Schannel through SSPI. Credentials of
// the unified provider for TLS 1.2 and 1.3 (SCH_CREDENTIALS, or
// SCHANNEL_CRED with TLS 1.2 where Windows does not know the newer form),
// no client certificate, and the server's certificate left to the mail
// sender's own checks (manual validation): the chain against the local
// machine's trusted roots with the SSL policy and the server's name, as
// Windows checks a server by default, or the certificate's SHA-256 digest.
#pragma once

#include "service/mail/mail_tls.h"

namespace kovan {

class CSchannelTls : public ITls {
 public:
  enum class Credentials {
    kCurrent,  // SCH_CREDENTIALS, falling back to SCHANNEL_CRED when refused
    kLegacy,   // SCHANNEL_CRED only, as on Windows before version 1809
  };
  explicit CSchannelTls(Credentials form = Credentials::kCurrent) : form_(form) {}

  // AcquireCredentialsHandle; returns its SECURITY_STATUS on failure.
  uint32_t CreateContext(const char* serverName, TlsContextPtr* context) override;

 private:
  Credentials form_;
};

}  // namespace kovan
