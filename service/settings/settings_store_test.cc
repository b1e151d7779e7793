/*
 * Runs the settings store against an in-memory registry and a recorder of event log entries, and
 * compares values, records and reports after each step. The fixture redirects reporting to its own
 * recorder and restores the earlier target afterwards. Tests start from the record of FullSetting
 * or the key of CreateSettingsKey, then delete, shorten or overwrite single values or make calls
 * fail. Reports turns the recorded events back into error, message and call; it reads everything
 * recorded so far, so tests clear the recorder between phases.
 */
#include "service/settings/settings_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/platform/registry_memory.h"
#include "common/report.h"
#include "common/service_message_ids.h"

namespace kovan {
namespace {

// One error report in comparable form. Comparing whole vectors of these checks the number and the
// order of the reports as well as their content.
struct Report {
  uint32_t error;
  uint32_t messageId;
  std::string text;
  bool operator==(const Report&) const = default;
};

// Lets the test framework print readable reports when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.error << ", " << r.messageId << ", " << r.text << "}";
}

// A record with every field set. Its ports 587 and 995 and its wait of 450 differ from the initial
// 25, 110 and 300, so a default cannot pass for a loaded value.
SETTINGINFO FullSetting() {
  SETTINGINFO s;
  // Clears the bytes behind each text too; the round trip test compares whole records byte by
  // byte.
  std::memset(&s, 0, sizeof(s));
  CopyField(s.m_szMailFromAddr, "monitor@x");
  CopyField(s.m_szMailToAddr, "a@x, b@x");
  CopyField(s.m_szSMTPServerAddr, "smtp.x");
  CopyField(s.m_szPOP3ServerAddr, "pop.x");
  CopyField(s.m_szPOP3Account, "user");
  CopyField(s.m_szPOP3Password, "pwd");
  s.m_nSMTPPortNo = 587;
  s.m_nPOP3PortNo = 995;
  s.m_bPopBeforeSmtp = 1;
  s.m_dwPBSWait = 450;
  // Not zero, so that a load returning 0 shows the field was not stored.
  s.m_dwReserved = 77;
  s.enable_mail = 1;
  return s;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the previous reporting, which TearDown needs.
    previous_ = SetReporting({&messages_, &events_, nullptr});
    // The store opens the key but does not create it, so without this line each operation would
    // fail on opening.
    reg_.AddKey(kRegistryKey);
  }
  // The message table and the recorder are members that end with the fixture, so reporting must
  // not keep pointing at them.
  void TearDown() override { SetReporting(previous_); }

  // Every error event as (error, message, failed call).
  std::vector<Report> Reports() {
    std::vector<Report> out;
    for (const RecordedEvent& e : events_.Events()) {
      // A warning among the events fails the test here, so this helper suits phases where only
      // errors are expected.
      EXPECT_EQ(e.eventId, MSG_ERROR_EVENT);
      // Skips an event of another shape, so the indexes below stay in range and the missing entry
      // shows up in the comparison.
      if (e.strings.size() != 3) continue;
      // The event text is the message text with the failed call as its insert.
      const std::string& text = e.strings[0];
      // A blank line separates the message from the failed call.
      const size_t start = text.find("\r\n\r\n");
      // Steps over the four characters of the two line ends. Without a blank line the whole text
      // is kept, so a mismatch shows it in full.
      std::string call = start == std::string::npos ? text : text.substr(start + 4);
      // Removes the line end that closes the event text.
      if (call.size() >= 2 && call.compare(call.size() - 2, 2, "\r\n") == 0) call.resize(call.size() - 2);
      // Recovers the message id from the opening words. Any other opening gives 0, which equals
      // neither expected id.
      const uint32_t message = text.rfind("Error occurred on service start up process.", 0) == 0      ? MSG_START_ERROR
                               : text.rfind("Error occurred on service terminating process.", 0) == 0 ? MSG_STOP_ERROR
                                                                                                      : 0u;
      out.push_back({static_cast<uint32_t>(std::stoul(e.strings[1])), message, call});
    }
    return out;
  }

  // The marker tells a missing value from one that holds an empty text.
  std::string Str(const char* name) { return reg_.GetString(kRegistryKey, name).value_or("(missing)"); }

  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  Reporting previous_;
  CMemoryRegistry reg_;
  // Refers to reg_, which is declared before it and so is built first and destroyed last.
  CSettingsStore store_{reg_};
};

// Checks the stored form first, by type, size and count, and then that a load gives the same
// record back.
TEST_F(SettingsStoreTest, MailSettingRoundTripKeepsEveryFieldButTheReserved) {
  const SETTINGINFO s = FullSetting();
  EXPECT_TRUE(store_.StoreMailSetting(s));
  for (const char* text : {"SmtpSrv", "Pop3Srv", "ToAddr", "FromAddr", "ACCOUNT", "PASS"}) {
    EXPECT_EQ(reg_.GetValue(kRegistryKey, text)->type, kRegSz) << text;
  }
  for (const char* number : {"Port", "SmtpPort", "Timeout", "PopBeforeSmtp", "MailEnable"}) {
    EXPECT_EQ(reg_.GetValue(kRegistryKey, number)->type, kRegDword) << number;
  }
  EXPECT_EQ(Str("ToAddr"), "a@x, b@x");
  // Six characters of "smtp.x" and the NUL.
  EXPECT_EQ(reg_.GetValue(kRegistryKey, "SmtpSrv")->data.size(), 7u);  // text and NUL
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "SmtpPort"), 587u);
  // Six texts and five numbers.
  EXPECT_EQ(reg_.ValueNames(kRegistryKey).size(), 11u);  // nothing for the reserved field

  SETTINGINFO loaded;
  // Filled with a pattern, so any byte the load failed to write would show in the comparison.
  std::memset(&loaded, 0x55, sizeof(loaded));
  EXPECT_EQ(store_.LoadMailSetting(&loaded), 1);
  SETTINGINFO expected = s;
  expected.m_dwReserved = 0;
  // Holds because both records are zero behind their texts: FullSetting clears its record, and the
  // load zero-fills each field.
  EXPECT_EQ(std::memcmp(&loaded, &expected, sizeof(loaded)), 0);
  EXPECT_TRUE(Reports().empty());
}

// Sends secrets of several lengths through a store and a load, and checks the stored digits in
// between.
TEST_F(SettingsStoreTest, SecretsAreStoredScrambledAsLowercaseHex) {
  struct Case {
    std::string text;
    // Two digits per character: 3 give 6, 255 give 510.
    size_t digits;
  };
  std::string all;
  // Every byte value except NUL, which would end the text. These 255 characters also fill the
  // field up to its terminator.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const Case& c : {Case{"abc", 6}, Case{std::string(255, 'p'), 510}, Case{all, 510}, Case{"", 0}}) {
    SETTINGINFO s = FullSetting();
    CopyField(s.m_szPOP3Password, c.text.c_str());
    CopyField(s.m_szPOP3Account, c.text.c_str());
    store_.StoreMailSetting(s);
    for (const char* name : {"PASS", "ACCOUNT"}) {
      const std::string stored = Str(name);
      EXPECT_EQ(stored.size(), c.digits) << name;
      // No character outside the lowercase digits, so uppercase hexadecimal would fail too.
      EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos) << stored;
    }
    SETTINGINFO loaded;
    ASSERT_EQ(store_.LoadMailSetting(&loaded), 1);
    EXPECT_EQ(std::string(loaded.m_szPOP3Password), c.text);
    EXPECT_EQ(std::string(loaded.m_szPOP3Account), c.text);
  }
  // "616263" is what plain hexadecimal of "abc" would give.
  EXPECT_NE(EncodeSecret("abc", 255), "616263");  // not the bare bytes
}

// Calls DecodeSecret directly with input that is too long, not hexadecimal, or of odd length.
TEST_F(SettingsStoreTest, SecretLoadReadsAtMost512DigitsAndKeeps255Characters) {
  // 600 digits exceed both the 512 the decoder looks at and the 510 that fill its output.
  const std::string digits = EncodeSecret(std::string(300, 'z').c_str(), 300);  // 600 digits
  // 513 bytes without a NUL fit the read buffer; 600 digits do not.
  reg_.PutString(kRegistryKey, "PASS", digits.substr(0, 513), false);
  char out[256];
  DecodeSecret(digits.c_str(), digits.size(), out);
  // Decoding stops after 255 characters, or 510 digits, which leaves the last byte of the output
  // as the NUL.
  EXPECT_EQ(std::string(out), std::string(255, 'z'));
  DecodeSecret("6g", 2, out);  // not hexadecimal: the text ends there
  // The output is cleared at the start of each call, so nothing of the 255 earlier characters
  // remains.
  EXPECT_EQ(std::string(out), "");
  // Four digits for "ab" and a fifth without a partner, which the decoder leaves out.
  std::string odd = EncodeSecret("ab", 2) + "7";
  DecodeSecret(odd.c_str(), odd.size(), out);
  EXPECT_EQ(std::string(out), "ab");
}

// The read order and the partial record: each value missing in turn.
TEST_F(SettingsStoreTest, MissingMailValueGivesThePartialRecord) {
  struct Case {
    const char* value;
    const char* text;
  };
  // Listed in read order. The expectations below depend on it, since the position in this table
  // decides whether a value counts as loaded.
  const Case cases[] = {
      {"SmtpSrv", "RegQueryValueEx(REG_SMTP_SRV)"},       {"Pop3Srv", "RegQueryValueEx(REG_POP3_SRV)"},
      {"ToAddr", "RegQueryValueEx(REG_TO_ADDR)"},         {"FromAddr", "RegQueryValueEx(REG_FROM_ADDR)"},
      {"Port", "RegQueryValueEx(REG_POP3_PORT)"},         {"SmtpPort", "RegQueryValueEx(REG_SMTP_PORT)"},
      {"Timeout", "RegQueryValueEx(REG_PBS_WAIT)"},       {"PopBeforeSmtp", "RegQueryValueEx(REG_POP_BFR_SMTP)"},
      {"MailEnable", "RegQueryValueEx(REG_MAIL_ENABLE)"}, {"ACCOUNT", "RegQueryValueEx(REG_ACCOUNT_NAME)"},
      {"PASS", "RegQueryValueEx(REG_ACCOUNT_PASS)"}};
  const SETTINGINFO full = FullSetting();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Puts back the value that the previous round deleted.
    store_.StoreMailSetting(full);
    reg_.DeleteValue(kRegistryKey, cases[i].value);
    events_.Clear();
    SETTINGINFO loaded;
    // The pattern shows that fields after the failure are really set to zero and not just left
    // alone.
    std::memset(&loaded, 0x55, sizeof(loaded));
    EXPECT_EQ(store_.LoadMailSetting(&loaded), 0) << cases[i].value;
    // Exactly one report, since the load stops at the first missing value; 2 is the Win32 error
    // for something not found.
    EXPECT_EQ(Reports(), (std::vector<Report>{{2, MSG_START_ERROR, cases[i].text}})) << cases[i].value;
    // Values read before the missing one are loaded, the rest are zero.
    const auto loadedBefore = [&](const char* name) {
      // Compares positions: with "Port" missing, i is 4, so the four plain texts count as loaded,
      // while "Port" and everything after it must be zero.
      for (size_t j = 0; j < std::size(cases); ++j) {
        if (std::strcmp(cases[j].value, name) == 0) return j < i;
      }
      return false;
    };
    const auto expectText = [&](const char* name, const char* got, const char* want) {
      EXPECT_STREQ(got, loadedBefore(name) ? want : "") << cases[i].value << " / " << name;
    };
    const auto expectNumber = [&](const char* name, uint32_t got, uint32_t want) {
      EXPECT_EQ(got, loadedBefore(name) ? want : 0u) << cases[i].value << " / " << name;
    };
    expectText("SmtpSrv", loaded.m_szSMTPServerAddr, full.m_szSMTPServerAddr);
    expectText("Pop3Srv", loaded.m_szPOP3ServerAddr, full.m_szPOP3ServerAddr);
    expectText("ToAddr", loaded.m_szMailToAddr, full.m_szMailToAddr);
    expectText("FromAddr", loaded.m_szMailFromAddr, full.m_szMailFromAddr);
    expectNumber("Port", loaded.m_nPOP3PortNo, full.m_nPOP3PortNo);
    expectNumber("SmtpPort", loaded.m_nSMTPPortNo, full.m_nSMTPPortNo);
    expectNumber("Timeout", loaded.m_dwPBSWait, full.m_dwPBSWait);
    expectNumber("PopBeforeSmtp", loaded.m_bPopBeforeSmtp, full.m_bPopBeforeSmtp);
    expectNumber("MailEnable", loaded.enable_mail, full.enable_mail);
    expectText("ACCOUNT", loaded.m_szPOP3Account, full.m_szPOP3Account);
    expectText("PASS", loaded.m_szPOP3Password, full.m_szPOP3Password);
    // Zero in every round, because no registry value feeds this field.
    EXPECT_EQ(loaded.m_dwReserved, 0u);
    // The fields are zero-filled to their ends.
    EXPECT_EQ(loaded.m_szMailToAddr[sizeof(loaded.m_szMailToAddr) - 1], 0);
  }
}

// Gives each target a recognisable content, removes the key and checks that no load changes its
// target and no store writes.
TEST_F(SettingsStoreTest, KeyThatCannotBeOpenedLeavesTheRecordsUntouched) {
  reg_.DeleteKey(kRegistryKey);
  SETTINGINFO mail;
  std::memset(&mail, 0x55, sizeof(mail));
  SCHEDULEINFO schedule;
  std::memset(&schedule, 0x66, sizeof(schedule));
  uint32_t sw = 9;
  uint32_t interval = 5000;
  EXPECT_FALSE(store_.LoadInterval(&interval));
  EXPECT_EQ(store_.LoadMailSetting(&mail), 0);
  EXPECT_EQ(store_.LoadSchedule(&schedule), 0);
  EXPECT_EQ(store_.LoadTempShutdown(&sw), 0);
  const uint8_t* m = reinterpret_cast<const uint8_t*>(&mail);
  // Looks at every byte, so even a partial write to the record would be found.
  EXPECT_TRUE(std::all_of(m, m + sizeof(mail), [](uint8_t b) { return b == 0x55; }));
  const uint8_t* s = reinterpret_cast<const uint8_t*>(&schedule);
  EXPECT_TRUE(std::all_of(s, s + sizeof(schedule), [](uint8_t b) { return b == 0x66; }));
  EXPECT_EQ(sw, 9u);
  EXPECT_EQ(interval, 5000u);
  // One report per load: each ends at the failed open and does not go on to its values.
  EXPECT_EQ(Reports(), (std::vector<Report>(4, Report{2, MSG_START_ERROR, "RegOpenKeyEx()"})));

  events_.Clear();
  EXPECT_FALSE(store_.StoreMailSetting(FullSetting()));
  EXPECT_FALSE(store_.StoreInterval(3000));
  EXPECT_FALSE(store_.StoreDevice(10));
  // One report per store as well, the mail store with its eleven values included.
  EXPECT_EQ(Reports(), (std::vector<Report>(3, Report{2, MSG_STOP_ERROR, "RegOpenKeyEx()"})));
  // No write was attempted after the failed opens.
  EXPECT_EQ(reg_.SetCount(), 0u);
  EXPECT_FALSE(reg_.HasKey(kRegistryKey));  // the service never creates the key
}

// Tries texts on both sides of the field limit, with and without a stored NUL.
TEST_F(SettingsStoreTest, TextLengthsAgainstTheReadBuffers) {
  struct Case {
    const char* name;
    size_t length;
    // Whether the stored data ends with a NUL; it takes up one byte of the read buffer.
    bool withNul;
    bool loads;
  };
  // For a field of 2560 bytes, 2559 characters and a NUL fit exactly. 2560 characters with a NUL
  // exceed the read buffer; without one they fit it but leave the field no room for a terminator,
  // so both fail.
  for (const Case& c :
       {Case{"ToAddr", 2559, true, true}, Case{"ToAddr", 2560, true, false}, Case{"ToAddr", 2559, false, true},
        Case{"ToAddr", 2560, false, false}, Case{"SmtpSrv", 255, true, true}, Case{"SmtpSrv", 256, true, false},
        Case{"SmtpSrv", 10, false, true}, Case{"SmtpSrv", 256, false, false}}) {
    // Restores all values, so that only the one replaced next can fail the load.
    store_.StoreMailSetting(FullSetting());
    reg_.PutString(kRegistryKey, c.name, std::string(c.length, 't'), c.withNul);
    events_.Clear();
    // Needs no initial content: once the key is open, the load assigns the whole record even when
    // it fails.
    SETTINGINFO loaded;
    const int result = store_.LoadMailSetting(&loaded);
    EXPECT_EQ(result, c.loads ? 1 : 0) << c.name << " " << c.length;
    const char* field = std::strcmp(c.name, "ToAddr") == 0 ? loaded.m_szMailToAddr : loaded.m_szSMTPServerAddr;
    // After a failure the field is empty, not cut short: a text that is too long is refused as a
    // whole.
    EXPECT_EQ(std::string(field), c.loads ? std::string(c.length, 't') : "") << c.name << " " << c.length;
    if (!c.loads) {
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_EQ(Reports()[0].error, kErrorMoreData);
      // "FromAddr" is read after both tested values, so it must be empty in either case.
      EXPECT_STREQ(loaded.m_szMailFromAddr, "");  // the load stopped there
      if (std::strcmp(c.name, "ToAddr") == 0) {
        // "Pop3Srv" is read before "ToAddr" and is therefore already in the record.
        EXPECT_STREQ(loaded.m_szPOP3ServerAddr, "pop.x");
      }
    }
  }
}

// Mail numbers must be exactly four bytes long, while schedule and temperature values may be
// shorter.
TEST_F(SettingsStoreTest, IntegerLengthRules) {
  store_.StoreMailSetting(FullSetting());
  // The two bytes form 110, a usable port, so the length alone makes this read fail.
  reg_.PutValue(kRegistryKey, "Port", kRegDword, {0x6e, 0x00});
  SETTINGINFO loaded;
  EXPECT_EQ(store_.LoadMailSetting(&loaded), 0);
  EXPECT_EQ(Reports(), (std::vector<Report>{{kErrorInvalidData, MSG_START_ERROR, "RegQueryValueEx(REG_POP3_PORT)"}}));
  // Zero and not 110: the initial port replaces a number that was read but lies out of range, not
  // one that could not be read.
  EXPECT_EQ(loaded.m_nPOP3PortNo, 0u);

  // The schedule and temperature values have no length rule: shorter values
  // give their bytes.
  SCHEDULEINFO sched{};
  // Writes all ten values, so the load can complete once one of them is shortened.
  store_.StoreSchedule(sched);
  reg_.PutValue(kRegistryKey, "ActRprHh", kRegDword, {7});
  reg_.PutValue(kRegistryKey, "TempShtDwn", kRegDword, {1, 0});
  EXPECT_EQ(store_.LoadSchedule(&sched), 1);
  EXPECT_EQ(sched.dwHour, 7u);
  uint32_t sw = 0;
  EXPECT_EQ(store_.LoadTempShutdown(&sw), 1);
  EXPECT_EQ(sw, 1u);
}

// Makes every write of a group fail with its own error number, then checks that each was tried, in
// which order and with which text.
TEST_F(SettingsStoreTest, StoreOrderAndFailureTexts) {
  struct Case {
    // Paired by index with `texts`; both follow the order of the store.
    std::vector<const char*> values;
    std::vector<std::string> texts;
    bool (*store)(CSettingsStore&);
  };
  // The secrets come third and fourth here, while the load reads them last.
  const Case mail{{"SmtpSrv", "Pop3Srv", "ACCOUNT", "PASS", "ToAddr", "FromAddr", "Port", "SmtpPort", "Timeout",
                   "PopBeforeSmtp", "MailEnable"},
                  {"RegSetValueEx(m_szSMTPServerAddr)", "RegSetValueEx(m_szPOP3ServerAddr)",
                   "RegSetValueEx(m_szPOP3Account)", "RegSetValueEx(m_szPOP3Password)", "RegSetValueEx(m_szMailToAddr)",
                   "RegSetValueEx(m_szMailFromAddr)", "RegSetValueEx(m_nPOP3PortNo)", "RegSetValueEx(m_nSMTPPortNo)",
                   "RegSetValueEx(m_dwPBSWait)", "RegSetValueEx(m_bPopBeforeSmtp)", "RegSetValueEx(enable_mail)"},
                  [](CSettingsStore& s) { return s.StoreMailSetting(FullSetting()); }};
  const Case schedule{{"ActRprSchedOnOff", "ActRprSun", "ActRprMon", "ActRprTue", "ActRprWed", "ActRprThu", "ActRprFri",
                       "ActRprSat", "ActRprHh", "ActRprMm"},
                      {"RegSetValueEx(REG_ACT_RPR_ENABLE)", "RegSetValueEx(REG_ACT_RPR_SCHED_SUN)",
                       "RegSetValueEx(REG_ACT_RPR_SCHED_MON)", "RegSetValueEx(REG_ACT_RPR_SCHED_TUE)",
                       "RegSetValueEx(REG_ACT_RPR_SCHED_WED)", "RegSetValueEx(REG_ACT_RPR_SCHED_THU)",
                       "RegSetValueEx(REG_ACT_RPR_SCHED_FRI)", "RegSetValueEx(REG_ACT_RPR_SCHED_SAT)",
                       "RegSetValueEx(REG_ACT_RPR_SCHED_HH)", "RegSetValueEx(REG_ACT_RPR_SCHED_MM)"},
                      [](CSettingsStore& s) { return s.StoreSchedule(SCHEDULEINFO{}); }};
  // These three values have store methods of their own, so the function below calls them one after
  // another.
  const Case single{{"TempShtDwn", "Interval", "Device"},
                    {"RegSetValueEx(REG_TEMPERATURE_SHUTDOWN)", "RegSetValueEx(Interval)", "RegSetValueEx(Device)"},
                    [](CSettingsStore& s) {
                      s.StoreInterval(5000);
                      // Each result is kept in a variable first, so a failed temperature write
                      // does not prevent the device write.
                      const bool temp = s.StoreTempShutdown(1);
                      const bool device = s.StoreDevice(1);
                      return temp && device;
                    }};
  // Counts up from 1001, so every write has a distinct error and a swapped pair of reports would
  // be noticed.
  uint32_t error = 1000;
  for (const Case* c : {&mail, &schedule, &single}) {
    // Every write fails with its own error: all are tried, in order.
    std::vector<Report> expected;
    for (size_t i = 0; i < c->values.size(); ++i) {
      reg_.FailSet(c->values[i], ++error);
      expected.push_back({error, MSG_STOP_ERROR, c->texts[i]});
    }
    events_.Clear();
    EXPECT_FALSE(c->store(store_));
    std::vector<Report> got = Reports();
    if (c == &single) std::swap(got[0], got[1]);  // the interval was stored first
    EXPECT_EQ(got, expected);
    // An error of 0 lifts the failure, so that below only "ToAddr" fails.
    for (const char* v : c->values) reg_.FailSet(v, 0);
  }
  // One failed write does not stop the next ones.
  reg_.FailSet("ToAddr", 5);
  events_.Clear();
  EXPECT_FALSE(store_.StoreMailSetting(FullSetting()));
  EXPECT_EQ(Reports(), (std::vector<Report>{{5, MSG_STOP_ERROR, "RegSetValueEx(m_szMailToAddr)"}}));
  // Every earlier mail write in this test failed, so finding this text proves that the store went
  // on after "ToAddr".
  EXPECT_EQ(Str("FromAddr"), "monitor@x");
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "MailEnable"), 1u);
}

// Uses the last weekday with the highest hour and minute: both are in range, so they come back
// unchanged.
TEST_F(SettingsStoreTest, ScheduleWithOnlySaturday) {
  SCHEDULEINFO s{};
  s.dwEnable = 1;
  s.dwSat = 1;
  s.dwHour = 23;
  s.dwMinute = 59;
  EXPECT_TRUE(store_.StoreSchedule(s));
  // Saturday set and Friday clear shows that neighbouring weekdays are not mixed up.
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "ActRprSat"), 1u);
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "ActRprFri"), 0u);
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "ActRprHh"), 23u);
  SCHEDULEINFO loaded;
  std::memset(&loaded, 0x77, sizeof(loaded));
  EXPECT_EQ(store_.LoadSchedule(&loaded), 1);
  // Compares the whole record, so a value loaded into the wrong field would be found.
  EXPECT_EQ(std::memcmp(&loaded, &s, sizeof(s)), 0);

  // Without the switch the whole schedule is zero.
  reg_.DeleteValue(kRegistryKey, "ActRprSchedOnOff");
  std::memset(&loaded, 0x77, sizeof(loaded));
  // The switch is read first, so its failure ends the load before any other field is filled.
  EXPECT_EQ(store_.LoadSchedule(&loaded), 0);
  const SCHEDULEINFO zero{};
  EXPECT_EQ(std::memcmp(&loaded, &zero, sizeof(zero)), 0);
  EXPECT_EQ(Reports().back(), (Report{2, MSG_START_ERROR, "RegQueryValueEx(REG_ACT_RPR_ENABLE)"}));
}

TEST_F(SettingsStoreTest, TemperatureShutdownAndInterval) {
  uint32_t sw = 7;
  // The fixture's key starts without values, so the first load fails and must leave the 7 in
  // place.
  EXPECT_EQ(store_.LoadTempShutdown(&sw), 0);
  EXPECT_EQ(sw, 7u);
  EXPECT_EQ(Reports(), (std::vector<Report>{{2, MSG_START_ERROR, "RegQueryValueEx(dumTempShutDown)"}}));
  EXPECT_TRUE(store_.StoreTempShutdown(1));
  EXPECT_EQ(store_.LoadTempShutdown(&sw), 1);
  EXPECT_EQ(sw, 1u);

  struct Case {
    uint32_t requested;
    uint32_t stored;
  };
  // The store writes the interval it is given: the request handler has
  // clamped it where it entered (RequestHandler.IntervalIsClampedBeforeTheEngineSeesIt).
  for (const Case& c : {Case{3000, 3000}, Case{1000000, 1000000}, Case{4567, 4567}}) {
    // All three values lie inside the load range, the bounds 3000 and 1000000 included, so
    // clamping does not change them.
    EXPECT_TRUE(store_.StoreInterval(c.requested));
    EXPECT_EQ(reg_.GetDword(kRegistryKey, "Interval"), c.stored);
    uint32_t interval = 0;
    EXPECT_TRUE(store_.LoadInterval(&interval));
    EXPECT_EQ(interval, c.stored);
  }
  events_.Clear();
  // Three bytes are refused here, although the same length would do for the temperature switch.
  reg_.PutValue(kRegistryKey, "Interval", kRegDword, {1, 2, 3});
  uint32_t interval = 5000;
  EXPECT_FALSE(store_.LoadInterval(&interval));
  // The caller keeps its earlier interval when the read fails.
  EXPECT_EQ(interval, 5000u);
  reg_.DeleteValue(kRegistryKey, "Interval");
  EXPECT_FALSE(store_.LoadInterval(&interval));
  EXPECT_EQ(Reports(), (std::vector<Report>{{kErrorInvalidData, MSG_START_ERROR, "RegQueryValueEx(Interval)"},
                                            {2, MSG_START_ERROR, "RegQueryValueEx(Interval)"}}));
}

// A stored number the service cannot use is brought into its range on load,
// and a warning names the value as stored: none is coerced in silence.
TEST_F(SettingsStoreTest, NumbersOutsideTheirRangeAreCorrectedOnLoadWithAWarning) {
  struct Case {
    const char* name;
    uint32_t stored;
    uint32_t loaded;  // 0 when the value is in range: no warning
    const char* range;
  };
  // Values from 0x80000000 up must go to the upper bound; compared as signed numbers they would be
  // negative and go to the lower one. The low 16 bits of 65561 and 65646 are 25 and 110, the same
  // as the replacements, so there the warning tells a replacement from a cut.
  const Case cases[] = {
      Case{"Interval", 0, 3000, "3000 to 1000000"},
      Case{"Interval", 2999, 3000, "3000 to 1000000"},
      Case{"Interval", 0x7FFFFFFF, 1000000, "3000 to 1000000"},
      Case{"Interval", 0x80000000, 1000000, "3000 to 1000000"},
      Case{"Interval", 0xFFFFFFFF, 1000000, "3000 to 1000000"},
      Case{"Interval", 1000000, 0, ""},
      Case{"SmtpPort", 65561, 25, "1 to 65535"},
      Case{"SmtpPort", 0, 25, "1 to 65535"},
      Case{"SmtpPort", 65535, 0, ""},
      Case{"Port", 65646, 110, "1 to 65535"},
      Case{"Timeout", 0xFFFFFFFF, 60000, "100 to 60000"},
      Case{"Timeout", 99, 100, "100 to 60000"},
      Case{"ActRprHh", 24, 23, "0 to 23"},
      Case{"ActRprHh", 0x80000000, 23, "0 to 23"},
      Case{"ActRprMm", 60, 59, "0 to 59"},
      Case{"ActRprMm", 59, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string name = c.name;
    // The monitor edition keeps only "Interval".
    if (kMonitorEdition && name != "Interval") continue;
    SCOPED_TRACE(name + " " + std::to_string(c.stored));
    // Fills the key with initial values that all lie in range, so only the number changed next can
    // cause a warning.
    ASSERT_EQ(CreateSettingsKey(reg_), 0u);
    reg_.PutDword(kRegistryKey, c.name, c.stored);
    events_.Clear();
    uint32_t interval = 0;
    SETTINGINFO mail{};
    SCHEDULEINFO schedule{};
    // All loads run in every round, so the single warning expected below also shows that no other
    // value was corrected.
    ASSERT_TRUE(store_.LoadInterval(&interval));
    if (!kMonitorEdition) {
      ASSERT_EQ(store_.LoadMailSetting(&mail), 1);
      ASSERT_EQ(store_.LoadSchedule(&schedule), 1);
    }
    // Picks the field that the tested value feeds; the last branch is "ActRprMm".
    const uint32_t loaded = name == "Interval"   ? interval
                            : name == "SmtpPort" ? mail.m_nSMTPPortNo
                            : name == "Port"     ? mail.m_nPOP3PortNo
                            : name == "Timeout"  ? mail.m_dwPBSWait
                            : name == "ActRprHh" ? schedule.dwHour
                                                 : schedule.dwMinute;
    const std::vector<RecordedEvent> ev = events_.Events();
    // 0 can serve as the marker because no row expects a correction to 0.
    if (c.loaded == 0) {
      EXPECT_EQ(loaded, c.stored);
      EXPECT_TRUE(ev.empty());
    } else {
      EXPECT_EQ(loaded, c.loaded);
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].type, EVENTLOG_WARNING_TYPE_);
      EXPECT_EQ(ev[0].eventId, MSG_NOTIFICATION);
      // The text must name the value, the stored number, the range and the number used, since an
      // operator sees nothing else of the correction.
      EXPECT_EQ(ev[0].strings,
                (std::vector<std::string>{"The registry value \"" + name + "\" holds " + std::to_string(c.stored) +
                                          ", which lies outside " + c.range + "; the service uses " +
                                          std::to_string(c.loaded) + " instead.\r\n"}));
    }
    // The registry keeps what it holds: only the service's copy is corrected.
    EXPECT_EQ(reg_.GetDword(kRegistryKey, c.name), c.stored);
    // CreateSettingsKey keeps existing values, so the changed number would otherwise remain for
    // the next round.
    reg_.DeleteKey(kRegistryKey);
  }
}

// Follows the drive numbers of the records through DeviceMask into the "Device" value.
TEST_F(SettingsStoreTest, DeviceListFromTheRecordsDrives) {
  KOVANINFO records[3];
  std::memset(records, 0, sizeof(records));
  records[0].byDrive = 1;
  records[1].byDrive = 3;
  // Drives 1 and 3 set bits 1 and 3: 2 + 8 = 10. The third record, drive 0, is left out by the
  // count of 2.
  EXPECT_EQ(DeviceMask(records, 2), 10u);
  EXPECT_TRUE(store_.StoreDevice(DeviceMask(records, 2)));
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "Device"), 10u);
  records[2].byDrive = 33;  // modulo 32
  // 33 modulo 32 is 1, a bit that is already set, so the mask stays at 10.
  EXPECT_EQ(DeviceMask(records, 3), 10u);
  records[2].byDrive = 0;
  // Drive 0 now counts and adds bit 0: 10 + 1 = 11.
  EXPECT_EQ(DeviceMask(records, 3), 11u);
  EXPECT_EQ(DeviceMask(records, 0), 0u);
}

// Stores a record whose texts have no terminator and checks that each is cut at its own field and
// does not run on into the next.
TEST_F(SettingsStoreTest, PipeRecordWithoutNulsIsBoundedByItsFields) {
  SETTINGINFO s;
  // Fills the numbers as well: the POP3 port and the wait become far too large.
  std::memset(&s, 'x', sizeof(s));  // no text field holds a NUL
  s.m_nSMTPPortNo = 25;
  EXPECT_TRUE(store_.StoreMailSetting(s));
  // One character less than the 256-byte field, whose last byte is kept for the NUL.
  EXPECT_EQ(Str("SmtpSrv"), std::string(255, 'x'));
  EXPECT_EQ(Str("FromAddr"), std::string(255, 'x'));
  EXPECT_EQ(Str("ToAddr"), std::string(2559, 'x'));
  // 255 characters at two digits each.
  EXPECT_EQ(Str("PASS").size(), 510u);
  SETTINGINFO loaded;
  // Still 1: the oversized POP3 port and wait are corrected with warnings, which do not count as
  // failures.
  EXPECT_EQ(store_.LoadMailSetting(&loaded), 1);
  EXPECT_EQ(std::string(loaded.m_szPOP3Password), std::string(255, 'x'));
  EXPECT_EQ(std::string(loaded.m_szMailToAddr), std::string(2559, 'x'));
}

// Covers a key with some values present, the load of the result, a fresh key, and a key that
// cannot be created.
TEST_F(SettingsStoreTest, CreateKeyWithInitialValuesKeepsExistingOnes) {
  reg_.DeleteKey(kRegistryKey);
  // 9000 and 995 differ from the initial 5000 and 110, so overwriting them would show.
  reg_.PutDword(kRegistryKey, "Interval", 9000);
  reg_.PutDword(kRegistryKey, "Port", 995);
  std::string failed;
  EXPECT_EQ(CreateSettingsKey(reg_, &failed), kErrorSuccess);
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "Interval"), 9000u);
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "Port"), 995u);
  if (kMonitorEdition) {
    // "Interval" and the "Port" put there above; the monitor edition adds nothing else.
    EXPECT_EQ(reg_.ValueNames(kRegistryKey).size(), 2u);
    return;
  }
  // The interval, the temperature switch, ten schedule values and eleven mail values.
  EXPECT_EQ(reg_.ValueNames(kRegistryKey).size(), 23u);
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "SmtpPort"), 25u);
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "Timeout"), 300u);
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "MailEnable"), 0u);
  EXPECT_EQ(Str("ToAddr"), "");
  // An empty secret exists as a string value, so the load finds it instead of reporting it
  // missing.
  EXPECT_EQ(reg_.GetValue(kRegistryKey, "PASS")->type, kRegSz);

  // What the installer created loads whole.
  SETTINGINFO mail;
  SCHEDULEINFO schedule;
  // Starts at 5, so the 0 expected below must come from the registry.
  uint32_t sw = 5;
  EXPECT_EQ(store_.LoadMailSetting(&mail), 1);
  EXPECT_EQ(store_.LoadSchedule(&schedule), 1);
  EXPECT_EQ(store_.LoadTempShutdown(&sw), 1);
  EXPECT_EQ(sw, 0u);
  EXPECT_EQ(mail.m_nPOP3PortNo, 995u);
  // The created values pass the range checks as well, since a correction would have left a warning
  // among the events.
  EXPECT_TRUE(Reports().empty());

  // A fresh machine gets the initial interval.
  reg_.DeleteKey(kRegistryKey);
  // Called without a string for the failed call, which is optional.
  EXPECT_EQ(CreateSettingsKey(reg_), kErrorSuccess);
  EXPECT_EQ(reg_.GetDword(kRegistryKey, "Interval"), kDefaultInterval);
  // This failure also hits creation, so the function ends before it looks at any value.
  reg_.FailOpen(kErrorAccessDenied);
  EXPECT_EQ(CreateSettingsKey(reg_, &failed), kErrorAccessDenied);
  EXPECT_EQ(failed, "RegCreateKeyEx()");
}

}  // namespace
}  // namespace kovan
