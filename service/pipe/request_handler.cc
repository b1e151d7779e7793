#include "service/pipe/request_handler.h"

#include <string>

#include "common/password_placeholder.h"
#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/pipe/pipe_transport.h"

namespace kovan {
namespace {

#if !KOVAN_MONITOR_EDITION
// A copy of the request's settings whose texts all end inside their fields.
SETTINGINFO BoundedSetting(const SETTINGINFO& in) {
  SETTINGINFO s = in;
  TerminateSettingTexts(s);
  return s;
}

void StoreSettings(IPipeEngine& engine, const PIPEREQUEST& request, PIPERESPONSE* response) {
  // The order is the one the tray program's settings dialog relies on: each
  // store answers with the whole response block, the refresh comes last.
  engine.StoreInterval(ClampInterval(request.Argument), response);
  const SCHEDULEINFO schedule = request.Schedule;
  engine.SetSchedule(schedule);
  engine.StoreSchedule(schedule, response);
  const SETTINGINFO setting = BoundedSetting(request.Setting);
  engine.ApplySetting(setting);
  engine.StoreMailSetting(setting, response);
  const uint32_t tempShutdown = request.TempShutdown;
  engine.SetTempShutdown(tempShutdown);
  engine.StoreTempShutdown(tempShutdown, response);
  engine.PostRefresh(response);
}
#endif

}  // namespace

namespace {

RequestOutcome Dispatch(IPipeEngine& engine, const PIPEREQUEST& request, uint32_t bytesRead, PIPERESPONSE* response,
                        uint32_t recordCount, KOVANINFO* records) {
  if (bytesRead != kRequestSize) {
    MyReportError(kErrorSizeOrCommand, MSG_RECEIVE_SIZE, bytesRead, static_cast<uint32_t>(kRequestSize));
    return RequestOutcome::kNoResponse;
  }
  switch (request.Command) {
    case CMD_STATUS: {
      engine.GetStatus(response, records);
      const bool stale = request.Argument != response->ID;
      // The engine filled Count records; the buffer holds recordCount.
      const uint32_t filled = response->Count;
      return stale && filled != 0 && filled <= recordCount ? RequestOutcome::kWithRecords : RequestOutcome::kResponse;
    }
    case CMD_SETTING:
#if KOVAN_MONITOR_EDITION
      engine.StoreInterval(ClampInterval(request.Argument), response);
#else
      StoreSettings(engine, request, response);
#endif
      return RequestOutcome::kResponse;
    case CMD_REFRESH:
      engine.PostRefresh(response);
      return RequestOutcome::kResponse;
    case CMD_BUZZER_OFF:
      engine.PostBuzzerOff(response);
      return RequestOutcome::kResponse;
#if !KOVAN_MONITOR_EDITION
    case CMD_ACTRPR_START:
      engine.StartActiveRepair(response);
      engine.PostRefresh(response);
      return RequestOutcome::kResponse;
    case CMD_ACTRPR_STOP:
      engine.StopActiveRepair(response);
      engine.PostRefresh(response);
      return RequestOutcome::kResponse;
#endif
    default:
      // A whole request of a command this service does not know: named as
      // such, not as a short read.
      MyReportError(kErrorSizeOrCommand, MSG_RUN_ERROR,
                    "Unknown command " + std::to_string(static_cast<uint32_t>(request.Command)) +
                        " in a pipe request; it was not answered.");
      return RequestOutcome::kNoResponse;
  }
}

}  // namespace

RequestOutcome ProcessRequest(IPipeEngine& engine, const PIPEREQUEST& request, uint32_t bytesRead,
                              PIPERESPONSE* response, KOVANINFO* records, uint32_t recordCount) {
  const RequestOutcome outcome = Dispatch(engine, request, bytesRead, response, recordCount, records);
#if !KOVAN_MONITOR_EDITION
  // Every answer carries the engine's settings; the password stays here.
  MaskPassword(response->Setting);
#endif
  return outcome;
}

}  // namespace kovan
