// What the engine keeps between runs: the settings it loads at its start,
// those a settings request stores, and the drive list it stores at its stop.
// The service's settings store (service/settings) implements this over the
// registry key of the edition; host hands it to the engine, which never sees
// the registry itself. Every failure is reported by the implementation
// (loads under the message given or MSG_START_ERROR, stores under
// MSG_STOP_ERROR); the results only say whether the engine may go on.
// Called on the engine's threads under its lock, one call at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/records.h"
#include "service/mail/smtp_security.h"

namespace kovan {

// The interval of an engine whose settings have not been loaded yet.
inline constexpr uint32_t kDefaultInterval = 5000;

// Bit (drive number modulo 32) for every record held; the drive number is the
// record's first byte. What "Device" stores.
inline uint32_t DeviceMask(const KOVANINFO* records, size_t count) {
  uint32_t mask = 0;
  for (size_t i = 0; i < count; ++i) mask |= uint32_t{1} << (records[i].byDrive % 32);
  return mask;
}

class IEngineSettings {
 public:
  virtual ~IEngineSettings() = default;

  // "Interval". False with *interval untouched when it cannot be read; the
  // engine start then fails.
  virtual bool LoadInterval(uint32_t* interval) = 0;
  // The mail values: 1 when all were read. Once the key is open *dest
  // receives the values read before the first failure and zeros from there
  // on; when it cannot be opened *dest is left as it was.
  virtual int LoadMailSetting(SETTINGINFO* dest) = 0;
  // The schedule values, with the same rules.
  virtual int LoadSchedule(SCHEDULEINFO* dest) = 0;
  // "TempShtDwn": 1 and *sw set, or 0 with *sw unchanged.
  virtual int LoadTempShutdown(uint32_t* sw) = 0;
  // Encryption and authentication of mail; failures reported under
  // `message`. False when a present value was unusable (then *dest says so).
  virtual bool LoadSmtpSecurity(uint32_t message, SMTPSECURITY* dest) = 0;

  // Each store writes every value, reports each failed write and goes on;
  // true when every value was written.
  virtual bool StoreInterval(uint32_t milliseconds) = 0;  // as given: the request handler has clamped it
  virtual bool StoreMailSetting(const SETTINGINFO& setting) = 0;
  virtual bool StoreSchedule(const SCHEDULEINFO& schedule) = 0;
  virtual bool StoreTempShutdown(uint32_t sw) = 0;
  // "Device": the mask of the drives that hold an enclosure.
  virtual bool StoreDevice(uint32_t mask) = 0;
  // Makes the stored SMTP AUTH password unusable (empty) when the server it
  // was stored for is changed without a new one. False when it could not
  // be written (or the store keeps none).
  virtual bool ForgetSmtpPassword() { return false; }
};

}  // namespace kovan
