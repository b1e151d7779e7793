/*
 * Checks the loading of the mail security settings against an in-memory registry. The tests put
 * values under kRegistryKey, load them, and compare both the resulting structure and the error
 * events that the fixture's recorder caught. Reports shortens those events to strings such as "13
 * RegQueryValueEx(SmtpAuth)". The fingerprint parser is also called directly, for the spellings it
 * accepts and refuses.
 */
#include "service/settings/smtp_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/platform/registry_memory.h"
#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/settings/settings_store.h"

namespace kovan {
namespace {

const char* const kDigestHex =
    "7A:30:DC:44:6B:33:B0:C2:21:A8:2B:C6:A0:7B:F3:DE:92:BA:9D:19:DA:55:33:2F:22:AF:78:11:DC:D0:CB:F9";
// The bytes of kDigestHex in the same order; the two must change together.
const uint8_t kDigest[32] = {0x7a, 0x30, 0xdc, 0x44, 0x6b, 0x33, 0xb0, 0xc2, 0x21, 0xa8, 0x2b,
                             0xc6, 0xa0, 0x7b, 0xf3, 0xde, 0x92, 0xba, 0x9d, 0x19, 0xda, 0x55,
                             0x33, 0x2f, 0x22, 0xaf, 0x78, 0x11, 0xdc, 0xd0, 0xcb, 0xf9};

class SmtpSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reporting now points at members of this fixture, so TearDown has to put the previous one
    // back before they are destroyed.
    previous_ = SetReporting({&messages_, &events_, nullptr});
    // The key must exist even for the test without values, or loading would end at OpenKey.
    reg_.AddKey(kRegistryKey);
  }
  void TearDown() override { SetReporting(previous_); }

  // The error events as "error text" pairs, the text being the failed call.
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const RecordedEvent& e : events_.Events()) {
      if (e.strings.size() != 3) continue;
      const std::string& text = e.strings[0];
      EXPECT_EQ(text.rfind("Error occurred during service running.", 0), 0u) << text;
      // The call follows the first blank line: "...running.\r\n\r\nRegOpenKeyEx()\r\n" with error
      // string "2" becomes "2 RegOpenKeyEx()", once the next line has cut the final line break.
      std::string call = text.substr(text.find("\r\n\r\n") + 4);
      if (call.size() >= 2 && call.compare(call.size() - 2, 2, "\r\n") == 0) call.resize(call.size() - 2);
      out.push_back(e.strings[1] + " " + call);
    }
    return out;
  }

  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  Reporting previous_;
  CMemoryRegistry reg_;
};

// The key is there but empty, so the reads end in kErrorFileNotFound, which counts as success and
// leaves the defaults.
TEST_F(SmtpSecurityTest, MissingValuesMeanThePlainDialogue) {
  SMTPSECURITY s;
  s.dwSecurity = 9;  // replaced whole
  EXPECT_TRUE(LoadSmtpSecurity(reg_, MSG_RUN_ERROR, &s));
  EXPECT_EQ(s.dwSecurity, 0u);
  EXPECT_EQ(s.dwAuth, 0u);
  EXPECT_STREQ(s.szUser, "");
  EXPECT_STREQ(s.szPassword, "");
  EXPECT_EQ(s.bHasCertSha256, 0);
  EXPECT_EQ(s.bUsable, 1);
  EXPECT_FALSE(SmtpSecurityWanted(s));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(SmtpSecurityTest, EveryValueIsRead) {
  reg_.PutDword(kRegistryKey, "SmtpSecurity", 1);
  reg_.PutDword(kRegistryKey, "SmtpAuth", 1);
  reg_.PutString(kRegistryKey, "SmtpUser", "alerts@example.test");
  reg_.PutString(kRegistryKey, "SmtpPassword", "b97b43365302fa2d966ead3d");  // the README's example
  reg_.PutString(kRegistryKey, "SmtpCertSha256", kDigestHex);
  SMTPSECURITY s;
  EXPECT_TRUE(LoadSmtpSecurity(reg_, MSG_RUN_ERROR, &s));
  EXPECT_EQ(s.dwSecurity, kSmtpSecurityStartTls);
  EXPECT_EQ(s.dwAuth, 1u);
  EXPECT_STREQ(s.szUser, "alerts@example.test");
  EXPECT_STREQ(s.szPassword, "app-password");
  EXPECT_EQ(s.bHasCertSha256, 1);
  EXPECT_EQ(std::memcmp(s.abCertSha256, kDigest, 32), 0);
  EXPECT_TRUE(SmtpSecurityWanted(s));
  EXPECT_TRUE(Reports().empty());

  reg_.PutDword(kRegistryKey, "SmtpSecurity", 2);
  reg_.PutString(kRegistryKey, "SmtpCertSha256", "");  // empty: no certificate named
  // The same structure is loaded again: the fingerprint flag set by the first load must not
  // survive.
  EXPECT_TRUE(LoadSmtpSecurity(reg_, MSG_RUN_ERROR, &s));
  EXPECT_EQ(s.dwSecurity, kSmtpSecurityImplicitTls);
  EXPECT_EQ(s.bHasCertSha256, 0);
}

TEST_F(SmtpSecurityTest, FingerprintForms) {
  std::string plain;
  for (const uint8_t b : kDigest) {
    char two[3];
    std::snprintf(two, sizeof(two), "%02x", b);
    plain += two;
  }
  std::string spaced;
  // A blank follows each pair except the last, which makes 64 digits and 31 blanks.
  for (size_t i = 0; i < plain.size(); i += 2) spaced += plain.substr(i, 2) + (i + 2 < plain.size() ? " " : "");
  // The last form mixes groupings: its prefix holds the first 16 digits, and substr(16) adds the
  // other 48.
  for (const std::string& text : {std::string(kDigestHex), plain, spaced, "7a30dc44-6b33b0c2-" + plain.substr(16)}) {
    uint8_t digest[32] = {};
    EXPECT_TRUE(ParseCertSha256(text.c_str(), digest)) << text;
    EXPECT_EQ(std::memcmp(digest, kDigest, 32), 0) << text;
  }
  // In turn 62 digits, 66 digits, 64 characters of which the last is no hexadecimal digit, and
  // nothing. The third has the right length, so only a check of the characters can refuse it.
  for (const std::string& text : {plain.substr(2), plain + "00", plain.substr(1) + "g", std::string("")}) {
    // The leading 1 is a marker that shows whether a refused text wrote to the output.
    uint8_t digest[32] = {1};
    EXPECT_FALSE(ParseCertSha256(text.c_str(), digest)) << text;
    EXPECT_EQ(digest[0], 1) << text;  // untouched
  }
}

// A value that is there but cannot be used is reported and stops the mail:
// reading it as its default could turn encryption off.
TEST_F(SmtpSecurityTest, UnusableValuesAreReportedAndStopTheMail) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
    std::string report;
  };
  // Adds the NUL that belongs to REG_SZ data. The 256 letters of the long user name thus take 257
  // bytes, one more than ReadText may read, hence error 234 and not 13.
  const auto sz = [](const std::string& t) {
    std::vector<uint8_t> v(t.begin(), t.end());
    v.push_back(0);
    return v;
  };
  const std::vector<Case> cases = {
      {"SmtpSecurity", kRegDword, {3, 0, 0, 0}, "13 RegQueryValueEx(SmtpSecurity)"},
      {"SmtpSecurity", kRegSz, sz("1"), "13 RegQueryValueEx(SmtpSecurity)"},
      {"SmtpSecurity", kRegDword, {1, 0}, "13 RegQueryValueEx(SmtpSecurity)"},
      {"SmtpAuth", kRegDword, {2, 0, 0, 0}, "13 RegQueryValueEx(SmtpAuth)"},
      {"SmtpUser", kRegSz, sz(std::string(256, 'u')), "234 RegQueryValueEx(SmtpUser)"},
      {"SmtpUser", kRegDword, {1, 0, 0, 0}, "13 RegQueryValueEx(SmtpUser)"},
      {"SmtpCertSha256", kRegSz, sz("7a30dc44"), "13 RegQueryValueEx(SmtpCertSha256)"},
      {"SmtpCertSha256", kRegSz, sz(std::string(64, 'x')), "13 RegQueryValueEx(SmtpCertSha256)"},
  };
  for (const Case& c : cases) {
    // A fresh registry for each case keeps the bad value of one out of the next; the event
    // recorder is shared and has to be cleared instead.
    CMemoryRegistry reg;
    // A valid value goes in first. Cases named "SmtpSecurity" overwrite it, the others leave it as
    // the good value beside the bad one.
    reg.PutDword(kRegistryKey, "SmtpSecurity", 1);
    reg.PutValue(kRegistryKey, c.name, c.type, c.data);
    events_.Clear();
    SMTPSECURITY s;
    EXPECT_FALSE(LoadSmtpSecurity(reg, MSG_RUN_ERROR, &s)) << c.report;
    EXPECT_EQ(s.bUsable, 0) << c.report;
    // Holds even where dwSecurity stayed 0 because its read failed: unusable settings count as
    // wanted, so they are not mistaken for the plain dialogue.
    EXPECT_TRUE(SmtpSecurityWanted(s)) << c.report;
    EXPECT_EQ(Reports(), std::vector<std::string>{c.report});
  }

  // A read the registry refuses counts the same.
  reg_.PutString(kRegistryKey, "SmtpPassword", EncodeSecret("pw", 255));
  // The stored password is well formed, so the refused read alone accounts for the failure.
  reg_.FailQuery("SmtpPassword", kErrorAccessDenied);
  events_.Clear();
  SMTPSECURITY s;
  EXPECT_FALSE(LoadSmtpSecurity(reg_, MSG_RUN_ERROR, &s));
  EXPECT_EQ(s.bUsable, 0);
  EXPECT_EQ(Reports(), std::vector<std::string>{"5 RegQueryValueEx(SmtpPassword)"});
}

TEST_F(SmtpSecurityTest, KeyThatCannotBeOpenedLeavesTheSettings) {
  reg_.DeleteKey(kRegistryKey);
  SMTPSECURITY s;
  s.dwSecurity = kSmtpSecurityImplicitTls;
  s.dwAuth = 1;
  EXPECT_FALSE(LoadSmtpSecurity(reg_, MSG_RUN_ERROR, &s));
  EXPECT_EQ(s.dwSecurity, kSmtpSecurityImplicitTls);
  EXPECT_EQ(s.dwAuth, 1u);
  EXPECT_EQ(Reports(), std::vector<std::string>{"2 RegOpenKeyEx()"});
}

}  // namespace
}  // namespace kovan
