// The service's settings in the registry key of its edition (kRegistryKey
// under HKEY_LOCAL_MACHINE): the engine's IEngineSettings (loads at engine
// start, stores for a settings request and the device list at engine stop),
// and the key's creation at install. The engine owns the records in
// memory and its response block; this store only moves values between them
// and the registry, and reports every failure: loads under MSG_START_ERROR,
// stores under MSG_STOP_ERROR, each with the failed call and value.
//
// The running service never creates the key; CreateSettingsKey is for the
// install path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/platform/registry.h"
#include "common/records.h"
#include "service/engine/engine_settings.h"

namespace kovan {

class CSettingsStore : public IEngineSettings {
 public:
  // The registry must outlive the store. `key` defaults to the edition's key.
  explicit CSettingsStore(IRegistry& registry, const char* key = kRegistryKey) : registry_(registry), key_(key) {}

  // Reads "Interval" (4 bytes, length 4). On failure reports it and returns
  // false with *interval untouched; the engine start then fails. A value
  // outside kMinInterval..kMaxInterval is clamped into it, as a settings
  // request would be, with a warning (MSG_SETTING_OUT_OF_RANGE) naming the
  // stored value.
  bool LoadInterval(uint32_t* interval) override;

  // Reads the eleven mail values in their order. Returns 1 when all were
  // read. Once the key is open *dest receives the values read before the
  // first failure and zeros from there on (the reserved field is always 0);
  // when the key cannot be opened *dest is left as it was. A port outside
  // 1..65535 becomes its initial value (25, 110) and the POP wait is clamped
  // into the mail sender's bounds, each with a warning as for "Interval".
  int LoadMailSetting(SETTINGINFO* dest) override;

  // The ten schedule values, with the same rules as LoadMailSetting; the
  // hour is clamped into 0..23 and the minute into 0..59 with a warning.
  int LoadSchedule(SCHEDULEINFO* dest) override;

  // Reads "TempShtDwn": 1 and *sw set, or 0 with *sw unchanged.
  int LoadTempShutdown(uint32_t* sw) override;

  // The five values of smtp_settings.h (LoadSmtpSecurity there).
  bool LoadSmtpSecurity(uint32_t message, SMTPSECURITY* dest) override;

  // Stores "Interval" as given (the request handler has clamped it into
  // kMinInterval..kMaxInterval); reports a failure and returns false.
  bool StoreInterval(uint32_t milliseconds) override;

  // The store operations write every value in order, report each failed
  // write and go on with the next one. They return true when every value was
  // written. Texts are bounded by their fields: a field without a NUL is
  // stored up to its last byte but one.
  bool StoreMailSetting(const SETTINGINFO& setting) override;
  bool StoreSchedule(const SCHEDULEINFO& schedule) override;
  bool StoreTempShutdown(uint32_t sw) override;

  // Stores "Device", the mask of DeviceMask().
  bool StoreDevice(uint32_t mask) override;

  // Stores an empty "SmtpPassword".
  bool ForgetSmtpPassword() override;

 private:
  IRegistry& registry_;
  const char* key_;
};

// The encoded form of "ACCOUNT" and "PASS": every byte of the text through a
// fixed byte scramble, then two lowercase hexadecimal digits. This keeps the
// secret from being read at a glance in a registry listing; it is no
// protection against anyone who can read the key.
std::string EncodeSecret(const char* text, size_t maxLength);
// Turns at most 512 digits of `digits` (length bytes, need not end with a
// NUL) back into a text of at most 255 characters, NUL-terminated in `out`.
// Decoding ends at the first pair that is not two hexadecimal digits and at
// a byte that decodes to NUL.
void DecodeSecret(const char* digits, size_t length, char (&out)[256]);

// Creates the key when missing and every value that does not exist yet with
// its initial value (Interval 5000, mail off, SMTP port 25, POP3 port 110,
// POP wait 300, schedule off, temperature shutdown off, empty texts; the
// monitor edition only "Interval"). Values that exist are left as they are.
// Returns 0 or the Win32 error of the failed step, and in *failedCall (when
// not null) the failed call, e.g. "RegCreateKeyEx()" or "RegSetValueEx(Port)".
uint32_t CreateSettingsKey(IRegistry& registry, std::string* failedCall = nullptr, const char* key = kRegistryKey);

}  // namespace kovan
