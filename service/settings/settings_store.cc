/*
 * Moves mail, schedule and switch values between the registry key and the service's in-memory
 * records. Constant tables tie a registry value to a field offset and to the call texts of its
 * failure reports, so the loads and stores are loops over table entries. A mail or schedule load
 * fills a zeroed local record, stops at the first failure and still hands over what it has; the
 * matching stores try every value and combine the results. Numbers are brought into their usable
 * range on load and written back as given on store, while the two secrets pass through
 * EncodeSecret and DecodeSecret.
 */
#include "service/settings/settings_store.h"

#include <cstring>
#include <string>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/mail/mail_sender.h"

namespace kovan {
namespace {

// A text field of the record, with its registry value and reports.
struct TextValue {
  const char* name;
  size_t offset;  // in SETTINGINFO
  size_t width;   // the field, and the read buffer of plain texts
  bool secret;    // encoded form, 513-byte read buffer
  // Goes into the error report as the failed call. The tests compare these texts word for word, so
  // they are not free to change.
  const char* readText;
  const char* storeText;
};

// A 32-bit number of either record. The offset counts from the start of SETTINGINFO or of
// SCHEDULEINFO, so an entry must be paired with the record it was built from.
struct NumberValue {
  const char* name;
  size_t offset;
  const char* readText;
  const char* storeText;
};

// Room for the 512 digits DecodeSecret takes at most, and a NUL. A full secret of 255 characters
// needs just 510 digits.
constexpr size_t kSecretBuffer = 513;

// Read order of the mail values: "SmtpSrv" .. "MailEnable", then the two
// secrets. Store order differs and is spelled out in StoreMailSetting.
constexpr TextValue kSmtpSrv{"SmtpSrv", offsetof(SETTINGINFO, m_szSMTPServerAddr), 256,
                             false,     "RegQueryValueEx(REG_SMTP_SRV)",           "RegSetValueEx(m_szSMTPServerAddr)"};
constexpr TextValue kPop3Srv{"Pop3Srv", offsetof(SETTINGINFO, m_szPOP3ServerAddr), 256,
                             false,     "RegQueryValueEx(REG_POP3_SRV)",           "RegSetValueEx(m_szPOP3ServerAddr)"};
// The widest field: 2560 is also the size of the stack buffer in ReadText, which must grow with
// it.
constexpr TextValue kToAddr{"ToAddr", offsetof(SETTINGINFO, m_szMailToAddr), 2560,
                            false,    "RegQueryValueEx(REG_TO_ADDR)",        "RegSetValueEx(m_szMailToAddr)"};
constexpr TextValue kFromAddr{"FromAddr", offsetof(SETTINGINFO, m_szMailFromAddr), 256,
                              false,      "RegQueryValueEx(REG_FROM_ADDR)",        "RegSetValueEx(m_szMailFromAddr)"};
// ReadText copies `width` bytes out of a 256-byte decoded text, so a secret's width must not
// exceed 256.
constexpr TextValue kAccount{"ACCOUNT", offsetof(SETTINGINFO, m_szPOP3Account), 256,
                             true,      "RegQueryValueEx(REG_ACCOUNT_NAME)",    "RegSetValueEx(m_szPOP3Account)"};
constexpr TextValue kPass{"PASS", offsetof(SETTINGINFO, m_szPOP3Password), 256,
                          true,   "RegQueryValueEx(REG_ACCOUNT_PASS)",     "RegSetValueEx(m_szPOP3Password)"};

// "Port" is the POP3 port; the SMTP port has its own value, "SmtpPort".
constexpr NumberValue kPort{"Port", offsetof(SETTINGINFO, m_nPOP3PortNo), "RegQueryValueEx(REG_POP3_PORT)",
                            "RegSetValueEx(m_nPOP3PortNo)"};
constexpr NumberValue kSmtpPort{"SmtpPort", offsetof(SETTINGINFO, m_nSMTPPortNo), "RegQueryValueEx(REG_SMTP_PORT)",
                                "RegSetValueEx(m_nSMTPPortNo)"};
constexpr NumberValue kTimeout{"Timeout", offsetof(SETTINGINFO, m_dwPBSWait), "RegQueryValueEx(REG_PBS_WAIT)",
                               "RegSetValueEx(m_dwPBSWait)"};
constexpr NumberValue kPopBeforeSmtp{"PopBeforeSmtp", offsetof(SETTINGINFO, m_bPopBeforeSmtp),
                                     "RegQueryValueEx(REG_POP_BFR_SMTP)", "RegSetValueEx(m_bPopBeforeSmtp)"};
constexpr NumberValue kMailEnable{"MailEnable", offsetof(SETTINGINFO, enable_mail), "RegQueryValueEx(REG_MAIL_ENABLE)",
                                  "RegSetValueEx(enable_mail)"};

// Loads and stores both walk this order. With the switch first, a key that lacks it loads as an
// all-zero schedule.
constexpr NumberValue kSchedule[] = {
    {"ActRprSchedOnOff", offsetof(SCHEDULEINFO, dwEnable), "RegQueryValueEx(REG_ACT_RPR_ENABLE)",
     "RegSetValueEx(REG_ACT_RPR_ENABLE)"},
    {"ActRprSun", offsetof(SCHEDULEINFO, dwSun), "RegQueryValueEx(REG_ACT_RPR_SCHED_SUN)",
     "RegSetValueEx(REG_ACT_RPR_SCHED_SUN)"},
    {"ActRprMon", offsetof(SCHEDULEINFO, dwMon), "RegQueryValueEx(REG_ACT_RPR_SCHED_MON)",
     "RegSetValueEx(REG_ACT_RPR_SCHED_MON)"},
    {"ActRprTue", offsetof(SCHEDULEINFO, dwTue), "RegQueryValueEx(REG_ACT_RPR_SCHED_TUE)",
     "RegSetValueEx(REG_ACT_RPR_SCHED_TUE)"},
    {"ActRprWed", offsetof(SCHEDULEINFO, dwWed), "RegQueryValueEx(REG_ACT_RPR_SCHED_WED)",
     "RegSetValueEx(REG_ACT_RPR_SCHED_WED)"},
    {"ActRprThu", offsetof(SCHEDULEINFO, dwThu), "RegQueryValueEx(REG_ACT_RPR_SCHED_THU)",
     "RegSetValueEx(REG_ACT_RPR_SCHED_THU)"},
    {"ActRprFri", offsetof(SCHEDULEINFO, dwFri), "RegQueryValueEx(REG_ACT_RPR_SCHED_FRI)",
     "RegSetValueEx(REG_ACT_RPR_SCHED_FRI)"},
    {"ActRprSat", offsetof(SCHEDULEINFO, dwSat), "RegQueryValueEx(REG_ACT_RPR_SCHED_SAT)",
     "RegSetValueEx(REG_ACT_RPR_SCHED_SAT)"},
    {"ActRprHh", offsetof(SCHEDULEINFO, dwHour), "RegQueryValueEx(REG_ACT_RPR_SCHED_HH)",
     "RegSetValueEx(REG_ACT_RPR_SCHED_HH)"},
    {"ActRprMm", offsetof(SCHEDULEINFO, dwMinute), "RegQueryValueEx(REG_ACT_RPR_SCHED_MM)",
     "RegSetValueEx(REG_ACT_RPR_SCHED_MM)"},
};

// Loads and stores share this text; the message id passed along with it tells them apart.
constexpr const char* kOpenText = "RegOpenKeyEx()";

// The initial values of CreateSettingsKey, which also stand in for a port
// that no connection could use.
constexpr uint32_t kInitialSmtpPort = 25;
constexpr uint32_t kInitialPop3Port = 110;
// Used at creation only: an unusable wait is clamped to the nearer bound, not reset to 300.
constexpr uint32_t kInitialPopWait = 300;

// A number from the registry that the service can only use inside min..max.
// Outside it, `replacement` is used instead and a warning names the value
// as stored, so that the operator sees what the service corrected rather
// than a service that polls in a busy loop or mails a port nobody chose.
uint32_t InRange(const char* name, uint32_t value, uint32_t min, uint32_t max, uint32_t replacement) {
  // Both bounds are usable themselves: 65535 passes as a port, 65536 does not.
  if (value >= min && value <= max) return value;
  MyReportWarning(MSG_SETTING_OUT_OF_RANGE, name, std::to_string(value), std::to_string(min), std::to_string(max),
                  std::to_string(replacement));
  // Nothing is written back, so the next load finds the stored number again and corrects it again.
  return replacement;
}

// Picks the nearer bound as the replacement: an interval of 2999 becomes 3000. For a value in
// range the choice falls on max, but InRange then ignores it.
uint32_t Clamped(const char* name, uint32_t value, uint32_t min, uint32_t max) {
  return InRange(name, value, min, max, value < min ? min : max);
}

// The mail numbers as the sender can use them: a port of 1 to 65535 (one
// outside would be cut to its low 16 bits: 65561 would become 25), the POP
// wait in the sender's bounds.
uint32_t UsableMailNumber(const NumberValue& v, uint32_t n) {
  // Entries are recognised by address, so callers must pass the table objects themselves; a copy
  // would match none and go through uncorrected.
  if (&v == &kPort) return InRange(v.name, n, 1, 65535, kInitialPop3Port);
  if (&v == &kSmtpPort) return InRange(v.name, n, 1, 65535, kInitialSmtpPort);
  if (&v == &kTimeout) return Clamped(v.name, n, kPopWaitMin, kPopWaitMax);
  // The two flags keep whatever number is stored; a 2 stays a 2.
  return n;
}

// The schedule's start time as a clock shows it; any other field as stored.
uint32_t UsableScheduleNumber(const NumberValue& v, uint32_t n) {
  // The schedule entries are array elements without names of their own, so the field offset
  // identifies them.
  if (v.offset == offsetof(SCHEDULEINFO, dwHour)) return Clamped(v.name, n, 0, 23);
  if (v.offset == offsetof(SCHEDULEINFO, dwMinute)) return Clamped(v.name, n, 0, 59);
  return n;
}

// Copying bytes avoids a cast to uint32_t*, which would break the aliasing and alignment rules.
// The caller must make sure that four bytes from `offset` lie inside the record.
uint32_t ReadField32(const void* record, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof(v));
  return v;
}

// The counterpart of ReadField32, with the same demand on the offset.
void WriteField32(void* record, size_t offset, uint32_t v) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &v, sizeof(v));
}

// A 32-bit value read into a 4-byte buffer. With exactLength a value of
// another size fails; without, a shorter value gives its bytes and zeros.
uint32_t ReadNumber(IRegistryKey& key, const char* name, bool exactLength, uint32_t* value) {
  // The mail numbers take this path: a "Port" of two bytes fails with kErrorInvalidData even if
  // its bytes form a valid port.
  if (exactLength) return QueryDword(key, name, value);
  // Zeroed first, so the bytes a short value does not fill count as 0: the single byte 7 gives 7.
  uint8_t bytes[4] = {};
  uint32_t length = sizeof(bytes);
  const uint32_t error = key.QueryValue(name, nullptr, bytes, &length);
  // Returns before *value is written, so a failed read leaves the caller's number alone.
  if (error != kErrorSuccess) return error;
  *value = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  return kErrorSuccess;
}

// Reads a text value into its field (zero-filled beyond the text). The value
// need not end with a NUL, but the text must leave room for one in the field:
// a longer one fails as a value too long for its buffer.
uint32_t ReadText(IRegistryKey& key, const TextValue& v, char* field) {
  char buffer[2560];
  // For a plain text the limit is the field's own width, so an oversized value is refused before
  // anything reaches the field.
  const size_t bufferSize = v.secret ? kSecretBuffer : v.width;
  static_assert(kSecretBuffer <= sizeof(buffer));
  uint32_t length = static_cast<uint32_t>(bufferSize);
  const uint32_t error = key.QueryValue(v.name, nullptr, buffer, &length);
  if (error != kErrorSuccess) return error;
  if (length > bufferSize) return kErrorMoreData;  // a registry that overstates its copy
  // Ends at the first NUL or at the end of the data, whichever comes first, since the data may
  // have no NUL.
  const size_t text = strnlen(buffer, length);
  if (v.secret) {
    char decoded[256];
    // Bad digits do not fail the load: the secret then ends at the first pair that cannot be
    // decoded.
    DecodeSecret(buffer, text, decoded);
    // DecodeSecret zeroes its whole output first, so copying the full width also clears the field
    // beyond the text.
    std::memcpy(field, decoded, v.width);
    return kErrorSuccess;
  }
  // 256 characters without a NUL fit the 256-byte buffer but would leave the field unterminated,
  // so they fail here; 255 load.
  if (text >= v.width) return kErrorMoreData;
  // Reached after all length checks, so a failed read leaves the field as it was.
  std::memset(field, 0, v.width);
  std::memcpy(field, buffer, text);
  return kErrorSuccess;
}

// The text of a field that may lack its NUL, at most width - 1 characters.
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width - 1)); }

// Works on the bounded copy from FieldText, so a field without a NUL is not read past its end.
uint32_t WriteText(IRegistryKey& key, const TextValue& v, const SETTINGINFO& s) {
  const char* field = reinterpret_cast<const char*>(&s) + v.offset;
  const std::string text = FieldText(field, v.width);
  // 255 characters become 510 digits, which fit the secret buffer when the value is loaded again.
  return SetString(key, v.name, v.secret ? EncodeSecret(text.c_str(), v.width - 1) : text);
}

// Turns an error code into a bool and reports it on the way, so callers can return at once or
// combine results with &=.
bool Report(uint32_t error, uint32_t message, const char* text) {
  if (error == kErrorSuccess) return true;
  MyReportError(error, message, text);
  return false;
}

}  // namespace

// Reads into a local and assigns *interval after the query and the clamping, so a failure cannot
// leave a half-checked value with the caller.
bool CSettingsStore::LoadInterval(uint32_t* interval) {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeyQueryValue, &key), MSG_START_ERROR, kOpenText)) return false;
  uint32_t value = 0;
  if (!Report(QueryDword(*key, "Interval", &value), MSG_START_ERROR, "RegQueryValueEx(Interval)")) return false;
  *interval = Clamped("Interval", value, kMinInterval, kMaxInterval);
  return true;
}

// Reads plain texts, then numbers, then the two secrets into a local record; this order decides
// which fields are filled when a value is missing.
int CSettingsStore::LoadMailSetting(SETTINGINFO* dest) {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeyQueryValue, &key), MSG_START_ERROR, kOpenText)) return 0;
  SETTINGINFO s;
  // Gives the fields after a failure their zeros, and the reserved field its 0, since no table
  // entry covers it.
  std::memset(&s, 0, sizeof(s));
  char* bytes = reinterpret_cast<char*>(&s);
  // A lambda, so that a failure inside any of the three loops ends the reading at once while the
  // copy to *dest below still runs.
  const auto load = [&]() -> bool {
    for (const TextValue* v : {&kSmtpSrv, &kPop3Srv, &kToAddr, &kFromAddr}) {
      if (!Report(ReadText(*key, *v, bytes + v->offset), MSG_START_ERROR, v->readText)) return false;
    }
    for (const NumberValue* v : {&kPort, &kSmtpPort, &kTimeout, &kPopBeforeSmtp, &kMailEnable}) {
      uint32_t n = 0;
      if (!Report(ReadNumber(*key, v->name, true, &n), MSG_START_ERROR, v->readText)) return false;
      // Corrected before it enters the record, so the caller does not see an unusable port or
      // wait.
      WriteField32(&s, v->offset, UsableMailNumber(*v, n));
    }
    // Read last: without an account or password the servers, addresses and numbers are still
    // filled, though the result is 0.
    for (const TextValue* v : {&kAccount, &kPass}) {
      if (!Report(ReadText(*key, *v, bytes + v->offset), MSG_START_ERROR, v->readText)) return false;
    }
    return true;
  };
  const bool complete = load();
  *dest = s;
  return complete ? 1 : 0;
}

// Works like LoadMailSetting, but a single loop over kSchedule needs no lambda.
int CSettingsStore::LoadSchedule(SCHEDULEINFO* dest) {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeyQueryValue, &key), MSG_START_ERROR, kOpenText)) return 0;
  SCHEDULEINFO s;
  std::memset(&s, 0, sizeof(s));
  bool complete = true;
  for (const NumberValue& v : kSchedule) {
    uint32_t n = 0;
    // Without the exact-length rule, an hour stored as one byte loads here.
    if (!Report(ReadNumber(*key, v.name, false, &n), MSG_START_ERROR, v.readText)) {
      complete = false;
      // A return here would skip the copy of the values already read.
      break;
    }
    WriteField32(&s, v.offset, UsableScheduleNumber(v, n));
  }
  *dest = s;
  return complete ? 1 : 0;
}

// The number is passed on as stored, with no range check, and *sw is set only after a successful
// read.
int CSettingsStore::LoadTempShutdown(uint32_t* sw) {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeyQueryValue, &key), MSG_START_ERROR, kOpenText)) return 0;
  uint32_t n = 0;
  if (!Report(ReadNumber(*key, "TempShtDwn", false, &n), MSG_START_ERROR, "RegQueryValueEx(dumTempShutDown)")) {
    return 0;
  }
  *sw = n;
  return 1;
}

// Opens the key for writing only. The number is not clamped here; LoadInterval does that when it
// is read again.
bool CSettingsStore::StoreInterval(uint32_t milliseconds) {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeySetValue, &key), MSG_STOP_ERROR, kOpenText)) return false;
  return Report(SetDword(*key, "Interval", milliseconds), MSG_STOP_ERROR, "RegSetValueEx(Interval)");
}

// The reserved field has no table entry, so it is not written and comes back as 0.
bool CSettingsStore::StoreMailSetting(const SETTINGINFO& setting) {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeySetValue, &key), MSG_STOP_ERROR, kOpenText)) return false;
  bool all = true;
  for (const TextValue* v : {&kSmtpSrv, &kPop3Srv, &kAccount, &kPass, &kToAddr, &kFromAddr}) {
    // &= evaluates its right side even when `all` is already false; with && the first failure
    // would skip the remaining writes.
    all &= Report(WriteText(*key, *v, setting), MSG_STOP_ERROR, v->storeText);
  }
  // Numbers go out unchanged: a port of 65561 is stored as such and becomes 25 on the next load.
  for (const NumberValue* v : {&kPort, &kSmtpPort, &kTimeout, &kPopBeforeSmtp, &kMailEnable}) {
    all &= Report(SetDword(*key, v->name, ReadField32(&setting, v->offset)), MSG_STOP_ERROR, v->storeText);
  }
  return all;
}

// Uses the table of LoadSchedule, so names and offsets match in both directions. An hour of 24 is
// stored as 24 and loaded as 23.
bool CSettingsStore::StoreSchedule(const SCHEDULEINFO& schedule) {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeySetValue, &key), MSG_STOP_ERROR, kOpenText)) return false;
  bool all = true;
  for (const NumberValue& v : kSchedule) {
    all &= Report(SetDword(*key, v.name, ReadField32(&schedule, v.offset)), MSG_STOP_ERROR, v.storeText);
  }
  return all;
}

bool CSettingsStore::StoreTempShutdown(uint32_t sw) {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeySetValue, &key), MSG_STOP_ERROR, kOpenText)) return false;
  return Report(SetDword(*key, "TempShtDwn", sw), MSG_STOP_ERROR, "RegSetValueEx(REG_TEMPERATURE_SHUTDOWN)");
}

// Takes a finished mask with one bit per drive number: drives 1 and 3 give 2 + 8 = 10.
bool CSettingsStore::StoreDevice(uint32_t mask) {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeySetValue, &key), MSG_STOP_ERROR, kOpenText)) return false;
  return Report(SetDword(*key, "Device", mask), MSG_STOP_ERROR, "RegSetValueEx(Device)");
}

// Overwrites the value with an empty text instead of deleting it, so a later read finds an empty
// string and not a missing value.
bool CSettingsStore::ForgetSmtpPassword() {
  RegistryKeyPtr key;
  if (!Report(registry_.OpenKey(key_, kKeySetValue, &key), MSG_STOP_ERROR, kOpenText)) return false;
  return Report(SetString(*key, "SmtpPassword", std::string()), MSG_STOP_ERROR, "RegSetValueEx(SmtpPassword)");
}

// Asks for each value first and writes just the missing ones, so a repeated call keeps what the
// operator has set.
uint32_t CreateSettingsKey(IRegistry& registry, std::string* failedCall, const char* keyName) {
  struct Initial {
    const char* name;
    // True writes an empty string and ignores `number`; false writes `number` as a DWORD.
    bool text;
    uint32_t number;
  };
  // "Interval" must stay first, because the monitor edition takes one entry from the front.
  static constexpr Initial kManager[] = {
      {"Interval", false, kDefaultInterval},
      {"TempShtDwn", false, 0},
      {"ActRprSchedOnOff", false, 0},
      {"ActRprSun", false, 0},
      {"ActRprMon", false, 0},
      {"ActRprTue", false, 0},
      {"ActRprWed", false, 0},
      {"ActRprThu", false, 0},
      {"ActRprFri", false, 0},
      {"ActRprSat", false, 0},
      {"ActRprHh", false, 0},
      {"ActRprMm", false, 0},
      {"SmtpSrv", true, 0},
      {"Pop3Srv", true, 0},
      {"ToAddr", true, 0},
      {"FromAddr", true, 0},
      {"Port", false, kInitialPop3Port},
      {"SmtpPort", false, kInitialSmtpPort},
      {"Timeout", false, kInitialPopWait},
      {"PopBeforeSmtp", false, 0},
      {"MailEnable", false, 0},
      {"ACCOUNT", true, 0},
      {"PASS", true, 0},
  };
  const size_t count = kMonitorEdition ? 1 : sizeof(kManager) / sizeof(kManager[0]);

  RegistryKeyPtr key;
  // Both rights are needed: query to see what exists, set to fill the gaps.
  uint32_t error = registry.CreateKey(keyName, kKeyQueryValue | kKeySetValue, &key, nullptr);
  if (error != kErrorSuccess) {
    // Set on failure only; after a success the caller's string keeps its old content.
    if (failedCall != nullptr) *failedCall = "RegCreateKeyEx()";
    return error;
  }
  for (size_t i = 0; i < count; ++i) {
    const Initial& v = kManager[i];
    uint32_t length = 0;
    // Without a buffer the query only tells whether the value exists; type and content are not
    // checked.
    error = key->QueryValue(v.name, nullptr, nullptr, &length);
    if (error == kErrorSuccess || error == kErrorMoreData) continue;  // exists: keep it
    if (error == kErrorFileNotFound) {
      error = v.text ? SetString(*key, v.name, "") : SetDword(*key, v.name, v.number);
      if (error == kErrorSuccess) continue;
      if (failedCall != nullptr) *failedCall = std::string("RegSetValueEx(") + v.name + ")";
    } else if (failedCall != nullptr) {
      *failedCall = std::string("RegQueryValueEx(") + v.name + ")";
    }
    // Stops at the first failure. Values created so far stay, and a new call skips them and goes
    // on from there.
    return error;
  }
  return kErrorSuccess;
}

}  // namespace kovan
