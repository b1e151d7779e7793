/*
 * Tests the formatter first on short literal texts, then on the texts stored in the service
 * message table. Stored looks a message up and Fmt formats it, so the table checks cover the
 * lookup and the formatter together. KOVAN_MONITOR_EDITION selects which set of stored texts is
 * expected. The last test formats nothing: it compares the English and Japanese entries of each
 * id.
 */
#include "common/message_format.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/edition.h"
#include "common/message_table.h"
#include "common/report.h"
#include "common/service_message_ids.h"

namespace kovan {
namespace {

// For an absent entry the result is a text without percent signs, which passes through the
// formatter unchanged, so a failed comparison shows <missing> instead of the test reading a null
// pointer.
std::string Stored(uint32_t id, uint16_t lang = kLangEnglish) {
  const MessageEntry* e = ServiceMessageTable().Find(id, lang);
  if (e == nullptr) return "<missing>";
  return std::string(e->utf8, e->utf8Length);
}

// The span only views the braced list, whose array lives until the call's full expression ends.
// The result owns its characters, so nothing refers to the list afterwards.
std::optional<std::string> Fmt(uint32_t id, std::initializer_list<MsgArg> args, uint16_t lang = kLangEnglish) {
  return FormatMessageText(Stored(id, lang), std::span<const MsgArg>(args.begin(), args.size()));
}

TEST(MessageFormat, Escapes) {
  // The negative number serves two cases: signed output gives -7, and hexadecimal output gives all
  // eight digits, more than the minimum width of 4.
  const MsgArg args[] = {MsgArg("a"), MsgArg(-7), MsgArg("c")};
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"x%1y", "xay"},         {"%2!d!", "-7"},      {"%n", "\r\n"},
      {"100%%", "100%"},       {"end%0\r\n", "end"}, {"%1%n%3%0", "a\r\nc"},
      {"dot%.", "dot."},       {"t%tb%b", "t\tb "},  {"plain\r\n", "plain\r\n"},
      {"%2!04x!", "fffffff9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMessageText(c.text, args), std::optional<std::string>(c.expected)) << c.text;
  }
}

TEST(MessageFormat, Failures) {
  // Two arguments make %3 the first number out of range.
  const MsgArg args[] = {MsgArg("a"), MsgArg(3)};
  EXPECT_FALSE(FormatMessageText("%3", args));     // no third insert
  EXPECT_FALSE(FormatMessageText("%1!d!", args));  // text where a number is wanted
  EXPECT_FALSE(FormatMessageText("%2", args));     // number where a text is wanted
  EXPECT_FALSE(FormatMessageText("trailing %", args));
}

TEST(MessageFormat, ServiceTableEnglishTexts) {
  EXPECT_EQ(Fmt(MSG_RECEIVE_SIZE, {100, 3913}), "Failed to receive data.(100/3913)\r\n");
  EXPECT_EQ(Fmt(MSG_STATUS_UPDATE, {3}), "Status information can not update to (3).\r\n");
  EXPECT_EQ(Fmt(MSG_ERROR_FRAME, {"msg", 5, "Access denied."}), "msg\r\nError(5): Access denied.");
  // The expected text ends in a literal %5. Output is not scanned again: with three arguments, a
  // second pass would fail on it.
  EXPECT_EQ(Fmt(MSG_ERROR_EVENT, {"text", "5", "5"}), "text\r\nError(5): %5");
#if !KOVAN_MONITOR_EDITION
  EXPECT_EQ(Fmt(MSG_DESCRIPTION, {}), "NAVLIX MANAGER SERVICE Version 2.02");
  EXPECT_EQ(Fmt(MSG_ACCESS_ERROR, {"x"}), "RAID Controller Series access error occurred.\r\n\r\nx\r\n");
  EXPECT_EQ(Fmt(MSG_SYSTEM_STOP, {3}),
            "- System Stop detected on PhysicalDrive3  RAID Controller. Recovery operation requires for normal "
            "usage.\r\n");
  EXPECT_EQ(Fmt(MSG_HDD_ERROR, {0, 2}), "- HDD error occurred on PhysicalDrive0 RAID Hard disk HDD2.\r\n");
  EXPECT_EQ(Fmt(MSG_TEMP_MAIL, {}),
            "- The error of the machine body went beyond the specification.\r\nPlease shut down the machine.");
  EXPECT_EQ(Fmt(MSG_POWER_ERROR, {}), "- The error of electric power supply was detected.");
  EXPECT_EQ(Fmt(MSG_ACCESS_NOTICE, {2, 23}), "- Access error(23) occurred on PhysicalDrive2 RAID Controller.\r\n");
#else
  EXPECT_EQ(Fmt(MSG_DESCRIPTION, {}), "PELKAR MONITOR SERVICE Version 1.00");
  EXPECT_EQ(Fmt(MSG_NOT_SUPPORTED_OS, {}), "This software is only for Windows2000/WindowsXP.");
  EXPECT_EQ(Fmt(MSG_ACCESS_ERROR, {"x"}), "PELKAR Series access error occurred.\r\n\r\nx\r\n");
  // In this edition the id straight after MSG_REPORTS_LEFT_OUT must have no English entry.
  EXPECT_EQ(ServiceMessageTable().Find(MSG_REPORTS_LEFT_OUT + 1, kLangEnglish), nullptr);
#endif
}

TEST(MessageFormat, EveryIdHasBothLanguagesWithTheSameInserts) {
  // Both bounds are included, and gaps are accepted only between them: the first and last ids must
  // exist, which ties the two constants to real entries.
  for (uint32_t id = kFirstMessageId; id <= kLastMessageId; ++id) {
    const MessageEntry* en = ServiceMessageTable().Find(id, kLangEnglish);
    const MessageEntry* ja = ServiceMessageTable().Find(id, kLangJapanese);
    // The table leaves ranges free for messages to come: an id is in both
    // languages or in neither.
    if (en == nullptr && ja == nullptr && id != kFirstMessageId && id != kLastMessageId) continue;
    // ASSERT leaves the test on a null entry, before the lambda and the checks below read through
    // the pointers.
    ASSERT_NE(en, nullptr) << id;
    ASSERT_NE(ja, nullptr) << id;
    // Gathers the first digit of every insert in a text. Repeated inserts are kept, so both
    // languages must use each one equally often.
    auto inserts = [](const MessageEntry* e) {
      std::string s(e->utf8, e->utf8Length), found;
      for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == '%' && s[i + 1] >= '1' && s[i + 1] <= '9') found.push_back(s[i + 1]);
        // Steps over the second sign of an escaped percent, so that %%1 does not count as insert
        // 1.
        if (s[i] == '%' && s[i + 1] == '%') ++i;
      }
      // Word order differs between languages, so only the sorted digits are compared, not their
      // positions.
      std::sort(found.begin(), found.end());
      return found;
    };
    EXPECT_EQ(inserts(en), inserts(ja)) << id;
    // %0 decides whether the final line break is dropped, so both languages must have it or
    // neither.
    const bool enCut = std::string(en->utf8, en->utf8Length).find("%0") != std::string::npos;
    const bool jaCut = std::string(ja->utf8, ja->utf8Length).find("%0") != std::string::npos;
    EXPECT_EQ(enCut, jaCut) << id;
#if !KOVAN_MONITOR_EDITION
    if (id >= MSG_NOT_COMPLIANT && id <= MSG_POWER_ERROR) {
      // The mark takes three bytes in UTF-8, which is why three bytes are compared.
      EXPECT_EQ(std::string(ja->utf8, 3), "\xE3\x83\xBB") << id;  // "・" begins a notification line
    }
#endif
  }
}

}  // namespace
}  // namespace kovan
