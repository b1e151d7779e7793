// How mail goes, kept where other programs read it without the pipe: values
// under the MailHealth subkey of the service's registry key, written by the
// mail thread only (the pipe's format stays as it is).
//
//   "LastAttempt"          REG_DWORD  seconds since 1970 UTC of the last delivery attempt; 0: none yet
//   "LastSuccess"          REG_DWORD  the same of the last accepted delivery; 0: none since the start
//   "ConsecutiveFailures"  REG_DWORD  failed attempts since deliveries last all went through
//   "FailingRecipients"    REG_DWORD  recipients whose last attempt failed
//   "Waiting"              REG_DWORD  notifications and notices waiting for a retry
//   "LastFailure"          REG_SZ     the last failed delivery: recipient, server:port, step and reply
//
// The values describe this run of the service: waiting mail does not
// survive a restart, and the service writes them afresh when it sends.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/registry.h"

namespace kovan {

inline constexpr const char* kMailHealthSubkey = "MailHealth";

struct MailHealth {
  uint32_t lastAttempt = 0;  // seconds since 1970 UTC; 0: none
  uint32_t lastSuccess = 0;
  uint32_t consecutiveFailures = 0;
  uint32_t failingRecipients = 0;
  uint32_t waiting = 0;
  std::string lastFailure;  // empty: none since the start
};

// Where the mail thread leaves its health after every attempt. Called on
// the mail thread only, never under a lock another thread waits for.
class IMailHealthSink {
 public:
  virtual ~IMailHealthSink() = default;
  virtual void Store(const MailHealth& health) = 0;
};

// The registry form above, under `productKey`\MailHealth.
class CRegistryMailHealth : public IMailHealthSink {
 public:
  CRegistryMailHealth(IRegistry& registry, const char* productKey) : registry_(registry), key_(productKey) {}
  void Store(const MailHealth& health) override;

 private:
  IRegistry& registry_;
  std::string key_;
};

// Reads the values back. Returns 0, or ERROR_FILE_NOT_FOUND when the
// service has not written them (no mail attempted, or the monitor edition);
// a value missing reads as 0 or empty.
uint32_t LoadMailHealth(IRegistry& registry, const char* productKey, MailHealth* health);

}  // namespace kovan
