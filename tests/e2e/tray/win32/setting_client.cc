// A local client that changes the service's monitoring interval, as any
// program on the machine may: it reads the settings in effect with a status
// poll and sends them back unchanged with the new interval.
//
//   tray_e2e_setting_client.exe INTERVAL
//
// Prints the interval the service answers with; exit code 0, or 1 when an
// exchange failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "common/platform/service_exchange.h"
#include "common/win32/pipe_client_win32.h"

using namespace kovan;

namespace {

class CTicks : public IExchangeClock {
 public:
  uint32_t TickCount() override { return GetTickCount(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CWin32PipeClient pipe;
  CTicks ticks;
  PIPEREQUEST request{};
  request.Command = CMD_STATUS;
  request.Argument = 0;
  ExchangeResult status = ExchangeWithService(pipe, ticks, request);
  if (!status.Ok()) {
    std::printf("status: %s %u\n", status.call, status.error);
    return 1;
  }
  request.Command = CMD_SETTING;
  request.Argument = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  request.Setting = status.response.Setting;
  request.Schedule = status.response.Schedule;
  request.TempShutdown = status.response.TempShutdown;
  const ExchangeResult set = ExchangeWithService(pipe, ticks, request);
  if (!set.Ok()) {
    std::printf("setting: %s %u\n", set.call, set.error);
    return 1;
  }
  std::printf("%u\n", set.response.Interval);
  return 0;
}
