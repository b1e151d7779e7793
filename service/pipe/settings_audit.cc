/*
 * Turns the difference between two response blocks into lines for the event log and packs those
 * lines into texts of limited size. DescribeSettingChanges compares the blocks field by field
 * through a CChangeList, which keeps the lines in the order of the comparisons. New values come
 * from the block taken after the change, while the password is judged by the request. JoinLines
 * works on the finished lines and knows nothing of settings.
 */
#include "service/pipe/settings_audit.h"

#include <cstring>

#include "common/password_placeholder.h"

namespace kovan {
namespace {

class CChangeList {
 public:
  void Number(const char* name, uint32_t before, uint32_t after) {
    if (before != after) Line(name, std::to_string(after));
  }
  // N is deduced from the fields, so both must have the same size and strnlen stays inside them
  // even when no NUL is present. Bytes after the first NUL do not count as a change.
  template <size_t N>
  void Text(const char* name, const char (&before)[N], const char (&after)[N]) {
    const std::string a(after, strnlen(after, N));
    if (std::string(before, strnlen(before, N)) == a) return;
    // A text of 100 bytes is shown whole; one of 101 becomes its first 97 bytes and "...", again
    // 100. The comparison above uses the full text, so a change beyond the cut still gives a line.
    Line(name, "\"" + (a.size() > kShownTextLength ? a.substr(0, kShownTextLength - 3) + "..." : a) + "\"");
  }
  void Changed(const char* name) { m_lines.push_back(std::string(name) + ": changed"); }
  std::vector<std::string> Lines() const { return m_lines; }

 private:
  void Line(const char* name, const std::string& value) { m_lines.push_back(std::string(name) + " = " + value); }
  std::vector<std::string> m_lines;
};

}  // namespace

std::vector<std::string> DescribeSettingChanges(const PIPERESPONSE& before, const PIPERESPONSE& after,
                                                const PIPEREQUEST& request) {
  CChangeList changes;
  // Reading the engine's block shows the value in force: an interval sent as 500 and raised to
  // 3000 is logged as 3000.
  changes.Number("Interval", before.Interval, after.Interval);
#if KOVAN_MONITOR_EDITION
  (void)request;
#else
  const SCHEDULEINFO& s0 = before.Schedule;
  const SCHEDULEINFO& s1 = after.Schedule;
  changes.Number("ActRprSchedOnOff", s0.dwEnable, s1.dwEnable);
  changes.Number("ActRprSun", s0.dwSun, s1.dwSun);
  changes.Number("ActRprMon", s0.dwMon, s1.dwMon);
  changes.Number("ActRprTue", s0.dwTue, s1.dwTue);
  changes.Number("ActRprWed", s0.dwWed, s1.dwWed);
  changes.Number("ActRprThu", s0.dwThu, s1.dwThu);
  changes.Number("ActRprFri", s0.dwFri, s1.dwFri);
  changes.Number("ActRprSat", s0.dwSat, s1.dwSat);
  changes.Number("ActRprHh", s0.dwHour, s1.dwHour);
  changes.Number("ActRprMm", s0.dwMinute, s1.dwMinute);
  const SETTINGINFO& m0 = before.Setting;
  const SETTINGINFO& m1 = after.Setting;
  changes.Number("MailEnable", m0.enable_mail, m1.enable_mail);
  changes.Text("SmtpSrv", m0.m_szSMTPServerAddr, m1.m_szSMTPServerAddr);
  changes.Number("SmtpPort", m0.m_nSMTPPortNo, m1.m_nSMTPPortNo);
  changes.Text("FromAddr", m0.m_szMailFromAddr, m1.m_szMailFromAddr);
  changes.Text("ToAddr", m0.m_szMailToAddr, m1.m_szMailToAddr);
  changes.Number("PopBeforeSmtp", m0.m_bPopBeforeSmtp, m1.m_bPopBeforeSmtp);
  changes.Text("Pop3Srv", m0.m_szPOP3ServerAddr, m1.m_szPOP3ServerAddr);
  changes.Number("Port", m0.m_nPOP3PortNo, m1.m_nPOP3PortNo);
  changes.Number("Timeout", m0.m_dwPBSWait, m1.m_dwPBSWait);
  changes.Text("ACCOUNT", m0.m_szPOP3Account, m1.m_szPOP3Account);
  // The placeholder keeps the stored password; anything else replaces it.
  const char(&password)[256] = request.Setting.m_szPOP3Password;
  // The new password is compared with the one in before, which must therefore be unmasked: against
  // a placeholder, sending the stored password again would count as a change. An empty password
  // sent over a stored one is a change too.
  if (!IsPasswordPlaceholder(password) &&
      std::string(password, strnlen(password, sizeof password)) !=
          std::string(m0.m_szPOP3Password, strnlen(m0.m_szPOP3Password, sizeof m0.m_szPOP3Password))) {
    changes.Changed("PASS");
  }
  changes.Number("TempShtDwn", before.TempShutdown, after.TempShutdown);
#endif
  return changes.Lines();
}

std::vector<std::string> JoinLines(const std::vector<std::string>& lines, size_t limit) {
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    // The 2 counts the "\r\n". With a limit of 14, two lines of 6 bytes just fit (6 + 2 + 6). The
    // test for an empty list comes first because back() needs an element.
    if (!texts.empty() && texts.back().size() + 2 + line.size() <= limit) {
      texts.back() += "\r\n" + line;
    } else {
      texts.push_back(line);
    }
  }
  return texts;
}

}  // namespace kovan
