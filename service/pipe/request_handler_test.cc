/*
 * Runs ProcessRequest against a fake engine and checks three things: the calls the engine
 * received, the values it was left with and the answer the client would get. Each case fills a
 * request, passes it through Handle and then reads both the returned copy and the engine. A new
 * engine is made for each case, so no call or value carries over. The Active Repair, mail and
 * password checks are built only where KOVAN_MONITOR_EDITION is off.
 */
#include "service/pipe/request_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "common/password_placeholder.h"
#include "service/pipe/pipe_fake.h"

namespace kovan {
namespace {

using testing::FakeEngine;
using testing::ReportingScope;

struct Handled {
  RequestOutcome outcome;
  PIPERESPONSE response;
};

// Passes the full request size as the bytes read, so the size check is met and the command decides
// the outcome. The records buffer has room for kMaxEnclosures, so a test must not set
// engine.recordCount above that. The records are dropped on return; only the outcome tells whether
// they would be sent.
Handled Handle(FakeEngine& engine, const PIPEREQUEST& request) {
  Handled h{};
  KOVANINFO records[kMaxEnclosures];
  h.outcome =
      ProcessRequest(engine, request, static_cast<uint32_t>(kRequestSize), &h.response, records, engine.recordCount);
  return h;
}

// The pairs stand on both sides of each limit: 2999 is raised to 3000, 1000001 is lowered to
// 1000000, and the limits themselves pass unchanged. 0xFFFFFFFF must end at the upper limit; a
// signed comparison would take it for -1 and give 3000.
TEST(RequestHandler, IntervalIsClampedBeforeTheEngineSeesIt) {
  const struct {
    uint32_t sent, stored;
  } cases[] = {{0, 3000},          {500, 3000},        {2999, 3000},       {3000, 3000},         {4000, 4000},
               {1000000, 1000000}, {1000001, 1000000}, {2000000, 1000000}, {0xFFFFFFFF, 1000000}};
  for (const auto& c : cases) {
    FakeEngine engine;
    PIPEREQUEST request{};
    request.Command = CMD_SETTING;
    request.Argument = c.sent;
    const Handled h = Handle(engine, request);
    EXPECT_EQ(h.outcome, RequestOutcome::kResponse);
    EXPECT_EQ(engine.interval, c.stored) << c.sent;
    EXPECT_EQ(h.response.Interval, c.stored) << c.sent;
  }
}

// Which engine operations each command runs, in order.
TEST(RequestHandler, CommandsRunTheirEngineOperationsInOrder) {
  struct Case {
    uint8_t command;
    std::vector<std::string> calls;
  };
  std::vector<Case> cases = {
    {CMD_STATUS, {"GetStatus"}},
    {CMD_REFRESH, {"PostRefresh"}},
    {CMD_BUZZER_OFF, {"PostBuzzerOff"}},
#if KOVAN_MONITOR_EDITION
    {CMD_SETTING, {"StoreInterval"}},
#else
    {CMD_SETTING,
     {"StoreInterval", "SetSchedule", "StoreSchedule", "ApplySetting", "StoreMailSetting", "SetTempShutdown",
      "StoreTempShutdown", "PostRefresh"}},
    {CMD_ACTRPR_START, {"StartActiveRepair", "PostRefresh"}},
    {CMD_ACTRPR_STOP, {"StopActiveRepair", "PostRefresh"}},
#endif
    {kLastCommand + 1, {}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that the event count below belongs to one command. The number
    // after kLastCommand must reach no engine operation, give no response and report exactly one
    // event.
    ReportingScope reporting;
    FakeEngine engine;
    PIPEREQUEST request{};
    request.Command = c.command;
    const Handled h = Handle(engine, request);
    EXPECT_EQ(engine.calls, c.calls) << int(c.command);
    EXPECT_EQ(h.outcome == RequestOutcome::kNoResponse, c.calls.empty()) << int(c.command);
    EXPECT_EQ(reporting.Events().size(), c.calls.empty() ? 1u : 0u);
  }
}

// The argument of a status poll is compared with the engine's ID, 7 here: 0 and 6 differ and bring
// the two records, 7 does not. A refresh with argument 0 brings none, so the command counts as
// well as the ID.
TEST(RequestHandler, RecordsFollowOnlyAStaleStatusPollWithEnclosures) {
  const struct {
    uint8_t command;
    uint32_t argument;
    uint32_t records;
    RequestOutcome outcome;
  } cases[] = {
      {CMD_STATUS, 0, 2, RequestOutcome::kWithRecords}, {CMD_STATUS, 6, 2, RequestOutcome::kWithRecords},
      {CMD_STATUS, 7, 2, RequestOutcome::kResponse},  // the engine's ID is 7
      {CMD_STATUS, 0, 0, RequestOutcome::kResponse},    {CMD_REFRESH, 0, 2, RequestOutcome::kResponse},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    engine.recordCount = c.records;
    PIPEREQUEST request{};
    request.Command = c.command;
    request.Argument = c.argument;
    EXPECT_EQ(Handle(engine, request).outcome, c.outcome) << int(c.command) << " " << c.argument;
  }
}

#if !KOVAN_MONITOR_EDITION
TEST(RequestHandler, SettingTextsWithoutTerminatorStayInsideTheirFields) {
  FakeEngine engine;
  PIPEREQUEST request;
  std::memset(&request, 'A', sizeof request);  // no NUL anywhere, numbers all 0x41414141
  request.Command = CMD_SETTING;
  // The outcome is not needed, only what reached the engine. A 256-byte field may keep 255 bytes
  // of text and the 2560-byte recipient field 2559, which leaves the last byte for the terminator.
  // The interval arrives as 0x41414141, far above 1000000, and so ends at kMaxInterval.
  Handle(engine, request);
  EXPECT_EQ(FieldLength(engine.setting.m_szMailFromAddr), 255u);
  EXPECT_EQ(FieldLength(engine.setting.m_szMailToAddr), 2559u);
  EXPECT_EQ(FieldLength(engine.setting.m_szSMTPServerAddr), 255u);
  EXPECT_EQ(FieldLength(engine.setting.m_szPOP3ServerAddr), 255u);
  EXPECT_EQ(FieldLength(engine.setting.m_szPOP3Account), 255u);
  EXPECT_EQ(FieldLength(engine.setting.m_szPOP3Password), 255u);
  EXPECT_EQ(engine.stored.m_szPOP3Password[254], 'A');
  // Numbers pass as sent (only the interval has a range), the reserved word included.
  EXPECT_EQ(engine.setting.m_nSMTPPortNo, 0x41414141u);
  EXPECT_EQ(engine.setting.m_dwReserved, 0x41414141u);
  EXPECT_EQ(engine.schedule.dwHour, 0x41414141u);
  EXPECT_EQ(engine.tempShutdown, 0x41414141u);
  EXPECT_EQ(engine.interval, kMaxInterval);
}
#endif

#if !KOVAN_MONITOR_EDITION
// Every answer, whatever the command, carries the placeholder where the
// engine holds a password and an empty field where it holds none; no byte of
// the password goes out.
TEST(RequestHandler, NoAnswerCarriesTheStoredPassword) {
  const std::string secret = "pop-Secret.7";
  for (const char* stored : {"pop-Secret.7", ""}) {
    for (uint8_t command : {CMD_STATUS, CMD_SETTING, CMD_REFRESH, CMD_BUZZER_OFF, CMD_ACTRPR_START, CMD_ACTRPR_STOP}) {
      FakeEngine engine;
      CopyField(engine.answered.m_szPOP3Password, stored);
      CopyField(engine.answered.m_szPOP3Account, "operator");
      PIPEREQUEST request{};
      request.Command = command;
      const Handled h = Handle(engine, request);
      // Takes all 256 bytes, not just the text up to the first NUL, so that password bytes left
      // behind a shorter placeholder would show.
      const std::string field(h.response.Setting.m_szPOP3Password, sizeof h.response.Setting.m_szPOP3Password);
      const std::string expected = *stored ? std::string(kPasswordPlaceholder) : std::string();
      EXPECT_EQ(field, expected + std::string(256 - expected.size(), '\0')) << int(command);
      // Searches the whole response for "pop-", the first four bytes of the secret, so a copy in
      // another field or a cut one is found too.
      const std::string bytes(reinterpret_cast<const char*>(&h.response), sizeof h.response);
      EXPECT_EQ(bytes.find(secret.substr(0, 4)), std::string::npos) << int(command);
      EXPECT_STREQ(h.response.Setting.m_szPOP3Account, "operator");
    }
  }
}
#endif

}  // namespace
}  // namespace kovan
