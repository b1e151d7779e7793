#include "service/pipe/win32/win32_pipe_transport.h"

#include <gtest/gtest.h>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/pipe/pipe_fake.h"
#include "service/pipe/pipe_server.h"

namespace kovan {
namespace {

TEST(Win32PipeTransportTest, StopAfterTheEventsAreClosedIsNoFailure) {
  // A start that failed has torn down before the control handler's stop
  // comes: nothing is left to stop, and nothing is to be reported.
  testing::ReportingScope reporting;
  CWin32PipeTransport transport;
  ASSERT_EQ(transport.CreateStopEvent(), 0u);
  EXPECT_EQ(transport.SignalStop(), 0u);
  uint32_t index = 0, error = 0;
  EXPECT_EQ(transport.Wait(0, 0, &index, &error), IPipeTransport::WaitResult::kStop);
  // The teardown closes the events; the late stop finds none.
  testing::FakeEngine engine;
  testing::FakeScm scm;
  CPipeServer server(transport, engine, scm);
  transport.CloseEvents();
  EXPECT_EQ(transport.SignalStop(), 0u);
  server.RequestStop();
  EXPECT_TRUE(reporting.Events().empty());
}

}  // namespace
}  // namespace kovan
