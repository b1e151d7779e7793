/*
 * Checks one exchange with the service against an in-memory pipe and stepped time, so that waits
 * of seconds cost no real time. A test loads the pipe with an answer or with errors, runs
 * ExchangeWithService and compares the result with the requests, waits and bounds the pipe noted.
 * Pipe and exchange share one clock, whose ticks move by sleeps, timed-out waits and the time a
 * test gives each transfer. The decision on the server's identity and the wait between polls are
 * plain functions, tested without the pipe.
 */
#include "common/platform/service_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/platform/pipe_memory.h"
#include "common/win_errors.h"

namespace kovan {
namespace {

// Ticks that move only when the exchange sleeps.
class CSteppedClock : public IExchangeClock {
 public:
  uint32_t TickCount() override { return ticks; }
  // Moves time on instead of blocking; a retry loop that pauses between tries reaches the end of
  // its patience this way.
  void Sleep(uint32_t ms) override {
    ticks += ms;
    ++sleeps;
  }
  // Does not start at 0, so tests subtract 1000 to get the time that has passed.
  uint32_t ticks = 1000;
  int sleeps = 0;
};

// The in-memory pipe, also noting the bound of every transfer; each Wait
// takes the time it was given when the pipe is busy.
class CBoundPipe : public CMemoryPipe {
 public:
  // Keeps a reference, so the clock must outlive the pipe.
  explicit CBoundPipe(CSteppedClock& clock) : clock_(clock) {}
  uint32_t Wait(uint32_t timeoutMs) override {
    waits.push_back(timeoutMs);
    const uint32_t r = CMemoryPipe::Wait(timeoutMs);
    // Only a timed-out wait costs time: one of 2000 ms moves the ticks from 1000 to 3000, any
    // other result leaves them alone.
    if (r == kErrorSemTimeout) clock_.ticks += timeoutMs;
    return r;
  }
  uint32_t Write(const void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) override {
    bounds.push_back(timeoutMs);
    // Charged before the transfer runs, so a failing one takes its time too. spend is not compared
    // with timeoutMs here.
    clock_.ticks += spend;
    return CMemoryPipe::Write(data, size, done, timeoutMs);
  }
  uint32_t Read(void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) override {
    bounds.push_back(timeoutMs);
    clock_.ticks += spend;
    return CMemoryPipe::Read(data, size, done, timeoutMs);
  }
  // Kept apart, so that bounds lists the transfers alone, in call order.
  std::vector<uint32_t> waits, bounds;
  uint32_t spend = 0;  // ticks each transfer takes

 private:
  CSteppedClock& clock_;
};

// The response block with count records after it; cut bytes short.
std::string Answer(uint32_t recordId, uint8_t count, size_t cut = 0) {
  PIPERESPONSE response{};
  response.ID = recordId;
  response.Count = count;
  response.Next = 3100;
  std::string out(reinterpret_cast<const char*>(&response), sizeof response);
  for (uint8_t i = 0; i < count; ++i) {
    KOVANINFO record{};
    // Numbered from 1, so a test can tell the records apart and see their order.
    record.byDrive = static_cast<uint8_t>(i + 1);
    out.append(reinterpret_cast<const char*>(&record), sizeof record);
  }
  // Count still announces every record after the cut, which is what makes the answer short. cut
  // must not exceed the size, or the subtraction wraps and resize throws.
  out.resize(out.size() - cut);
  return out;
}

// A heldId of 0 differs from every real record ID, so it asks for the records.
PIPEREQUEST Status(uint32_t heldId) {
  PIPEREQUEST request{};
  request.Command = CMD_STATUS;
  request.Argument = heldId;
  return request;
}

class ServiceExchangeTest : public ::testing::Test {
 protected:
  void Serve(std::string answer) {
    // The lambda holds its own copy because the parameter is gone once Serve returns. Every
    // request gets the same bytes, whatever it asks.
    pipe_.SetServer([answer](const std::string&) { return answer; });
  }
  // Declared before pipe_, which binds to it on construction and is destroyed first.
  CSteppedClock clock_;
  CBoundPipe pipe_{clock_};
};

TEST(ServerIdentity, Decision) {
  struct Case {
    const char* name;
    uint32_t server;
    ServiceStatus service;
    ServerTrust expected;
  };
  // An id of 0 means unknown and is no mismatch while the service runs. A known mismatch outranks
  // the state: stopping with 200 against 100 is kOtherProcess, with 100 against 100 kNotRunning.
  // With no service installed, or another pipe name, there is nothing to compare with and the
  // exchange proceeds.
  const Case cases[] = {
      {"running, the service's process", 100, {ServiceState::kRunning, 100}, ServerTrust::kProceed},
      {"running, another process", 200, {ServiceState::kRunning, 100}, ServerTrust::kOtherProcess},
      {"starting, another process", 200, {ServiceState::kStartPending, 100}, ServerTrust::kOtherProcess},
      {"starting, the service's process", 100, {ServiceState::kStartPending, 100}, ServerTrust::kProceed},
      {"running, ids unknown (Wine)", 0, {ServiceState::kRunning, 0}, ServerTrust::kProceed},
      {"running, server unknown", 0, {ServiceState::kRunning, 100}, ServerTrust::kProceed},
      {"running, service's id unknown", 100, {ServiceState::kRunning, 0}, ServerTrust::kProceed},
      {"stopped, a server named", 200, {ServiceState::kStopped, 0}, ServerTrust::kOtherProcess},
      {"stopped, server unknown (Wine)", 0, {ServiceState::kStopped, 0}, ServerTrust::kNotRunning},
      {"stopping, its own process", 100, {ServiceState::kStopping, 100}, ServerTrust::kNotRunning},
      {"stopping, another process", 200, {ServiceState::kStopping, 100}, ServerTrust::kOtherProcess},
      {"stopping, ids unknown (Wine)", 0, {ServiceState::kStopping, 0}, ServerTrust::kNotRunning},
      {"state unknown", 0, {ServiceState::kUnknown, 0}, ServerTrust::kNotRunning},
      {"state unknown, a server named", 200, {ServiceState::kUnknown, 0}, ServerTrust::kOtherProcess},
      {"not installed, a server named", 200, {ServiceState::kNotInstalled, 0}, ServerTrust::kProceed},
      {"not installed, server unknown", 0, {ServiceState::kNotInstalled, 0}, ServerTrust::kProceed},
      {"another pipe name", 200, {ServiceState::kNotApplicable, 0}, ServerTrust::kProceed},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckServerIdentity(c.server, c.service), c.expected) << c.name;
}

TEST_F(ServiceExchangeTest, ServerNotTrustedGetsNothingWritten) {
  struct Case {
    ServiceStatus service;
    uint32_t server;
    ExchangeFailure failure;
    uint32_t error;
  };
  const Case cases[] = {
      {{ServiceState::kStopped, 0}, 0, ExchangeFailure::kNotRunning, kErrorServiceNotActive},
      {{ServiceState::kStopping, 0}, 0, ExchangeFailure::kNotRunning, kErrorServiceNotActive},
      {{ServiceState::kStopped, 0}, 4242, ExchangeFailure::kOtherProcess, kErrorAccessDenied},
      {{ServiceState::kRunning, 808}, 4242, ExchangeFailure::kOtherProcess, kErrorAccessDenied},
  };
  // A good answer stands ready, so a refusal can only come from the identity check.
  Serve(Answer(1, 1));
  for (const Case& c : cases) {
    pipe_.SetProcessIds(c.server, 0);
    pipe_.SetServiceStatus(c.service);
    const ExchangeResult r = ExchangeWithService(pipe_, clock_, Status(0));
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.serverProcess, c.server);
    EXPECT_FALSE(pipe_.IsOpen());
  }
  // Checked once for all cases. The empty bounds also show that no write or read was even
  // attempted.
  EXPECT_TRUE(pipe_.Requests().empty());
  EXPECT_TRUE(pipe_.bounds.empty());
}

TEST_F(ServiceExchangeTest, BusyPipeIsTriedAgainWithinThePatience) {
  Serve(Answer(1, 0));
  // Busy for most of the patience, then free.
  pipe_.QueueWaitResults({kErrorSemTimeout});
  // One timed-out wait of up to 2000 ms and three pauses of 50 ms come to about 2150 ms, inside
  // the patience of 4000 ms.
  pipe_.QueueOpenResults({kErrorPipeBusy, kErrorPipeBusy, kErrorPipeBusy});
  const ExchangeResult r = ExchangeWithService(pipe_, clock_, Status(0));
  EXPECT_TRUE(r.Ok()) << r.call << " " << r.error;
  EXPECT_EQ(pipe_.Requests().size(), 1u);
  EXPECT_LT(clock_.ticks - 1000, kConnectPatienceMs);
}

TEST_F(ServiceExchangeTest, PipeBusyForTheWholePatienceFails) {
  Serve(Answer(1, 0));
  // Busy shows in two ways: the wait succeeds but the open finds the pipe taken, or the wait
  // itself times out. Both must end as kBusy with their own error number.
  for (const uint32_t busy : {kErrorPipeBusy, kErrorSemTimeout}) {
    SCOPED_TRACE(busy);
    clock_.ticks = 1000;
    pipe_.waits.clear();
    if (busy == kErrorPipeBusy) {
      pipe_.SetOpenError(busy);
    } else {
      // Clears the first round's open error, so that only the waits report busy.
      pipe_.SetOpenError(0);
      // More than the patience can use up: at 2000 ms a wait, two fill the 4000 ms.
      for (int i = 0; i < 10; ++i) pipe_.QueueWaitResults({busy});
    }
    const ExchangeResult r = ExchangeWithService(pipe_, clock_, Status(0));
    EXPECT_EQ(r.failure, ExchangeFailure::kBusy);
    EXPECT_EQ(r.error, busy);
    EXPECT_STREQ(r.call, "CreateFile()");
    EXPECT_GE(clock_.ticks - 1000, kConnectPatienceMs);
    // The overrun stays below one full wait, so the client gives up before 6000 ms.
    EXPECT_LT(clock_.ticks - 1000, kConnectPatienceMs + kConnectWaitMs);
    // No wait runs past the patience.
    for (uint32_t w : pipe_.waits) EXPECT_LE(w, kConnectWaitMs);
  }
  EXPECT_TRUE(pipe_.Requests().empty());
}

// An error other than busy ends the exchange at the first wait, with no open and no pause.
TEST_F(ServiceExchangeTest, NoPipeFailsAtOnce) {
  pipe_.QueueWaitResults({kErrorFileNotFound});
  const ExchangeResult r = ExchangeWithService(pipe_, clock_, Status(0));
  EXPECT_EQ(r.failure, ExchangeFailure::kNoPipe);
  EXPECT_EQ(r.error, kErrorFileNotFound);
  EXPECT_STREQ(r.call, "WaitNamedPipe()");
  EXPECT_EQ(pipe_.OpenCount(), 0);
  EXPECT_EQ(clock_.sleeps, 0);
}

TEST_F(ServiceExchangeTest, RecordsReadOnlyWhenTheServiceSendsThem) {
  struct Case {
    uint8_t command;
    uint32_t sent, id;
    uint8_t count;
    bool records;
  };
  // Only the first row is a stale poll with something to send. The others each break one
  // condition: same ID, no records, an ID of 0, and a command that is not a status poll.
  const Case cases[] = {
      {CMD_STATUS, 0, 5, 2, true},  {CMD_STATUS, 5, 5, 2, false},  {CMD_STATUS, 4, 5, 0, false},
      {CMD_STATUS, 4, 0, 2, false}, {CMD_REFRESH, 0, 5, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.command) << " " << c.sent << " " << c.id);
    // The records follow the response even where they must not be read, so a wrong read would find
    // data and show.
    Serve(Answer(c.id, c.count));
    PIPEREQUEST request = Status(c.sent);
    request.Command = c.command;
    const ExchangeResult r = ExchangeWithService(pipe_, clock_, request);
    ASSERT_TRUE(r.Ok()) << r.call;
    EXPECT_EQ(r.recordsSent, c.records);
    // Stops the test on a wrong size, since the next line indexes the second record.
    ASSERT_EQ(r.records.size(), c.records ? c.count : 0u);
    if (c.records) EXPECT_EQ(r.records[1].byDrive, 2);
  }
}

TEST_F(ServiceExchangeTest, ShortOrOversizedAnswersFailWithInvalidData) {
  struct Case {
    std::string answer;
    ExchangeFailure failure;
    uint32_t received;
  };
  std::string oversized = Answer(5, 0);
  // Patches the count in the finished bytes. No records follow, so the failure has to come from
  // the bound on the count, before a record read.
  oversized[offsetof(PIPERESPONSE, Count)] = static_cast<char>(kMaxEnclosures + 1);
  const Case cases[] = {
      {Answer(5, 0, 38), ExchangeFailure::kResponse, sizeof(PIPERESPONSE) - 38},
      {oversized, ExchangeFailure::kResponse, sizeof(PIPERESPONSE)},
      {Answer(5, 2, 100), ExchangeFailure::kRecords, 2 * sizeof(KOVANINFO) - 100},
  };
  for (const Case& c : cases) {
    Serve(c.answer);
    const ExchangeResult r = ExchangeWithService(pipe_, clock_, Status(0));
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.error, kErrorInvalidData);
    EXPECT_EQ(r.received, c.received);
    // Records that arrived in part are not handed to the caller.
    EXPECT_TRUE(r.records.empty());
    EXPECT_FALSE(pipe_.IsOpen());
  }
}

TEST_F(ServiceExchangeTest, FailedTransfersNameTheirStep) {
  Serve(Answer(5, 1));
  pipe_.SetWriteError(kErrorBrokenPipe);
  ExchangeResult r = ExchangeWithService(pipe_, clock_, Status(0));
  EXPECT_EQ(r.failure, ExchangeFailure::kWrite);
  EXPECT_EQ(r.error, kErrorBrokenPipe);
  // Each fault is lifted before the next is set, or the earlier step would fail first and hide the
  // later one.
  pipe_.SetWriteError(0);
  // One byte under the request: the write itself reports no error, and the exchange must notice
  // the short count. received then holds the bytes written.
  pipe_.SetWriteLimit(sizeof(PIPEREQUEST) - 1);
  r = ExchangeWithService(pipe_, clock_, Status(0));
  EXPECT_EQ(r.failure, ExchangeFailure::kWrite);
  EXPECT_EQ(r.error, kErrorInvalidData);
  EXPECT_EQ(r.received, sizeof(PIPEREQUEST) - 1);
  pipe_.SetWriteLimit(UINT32_MAX);
  pipe_.SetReadError(kErrorTimeout);
  r = ExchangeWithService(pipe_, clock_, Status(0));
  EXPECT_EQ(r.failure, ExchangeFailure::kResponse);
  EXPECT_EQ(r.error, kErrorTimeout);
  EXPECT_STREQ(r.call, "ReadFile(response)");
}

TEST_F(ServiceExchangeTest, EveryTransferIsBounded) {
  Serve(Answer(5, 2));
  ExchangeResult r = ExchangeWithService(pipe_, clock_, Status(0));
  ASSERT_TRUE(r.Ok());
  // Request, response and records, each with the full bound, as totalMs is 0 by default.
  EXPECT_EQ(pipe_.bounds, (std::vector<uint32_t>{kTransferTimeoutMs, kTransferTimeoutMs, kTransferTimeoutMs}));
  // Within a whole bound of 7 s, each transfer gets what is left of it.
  pipe_.bounds.clear();
  // With 3000 ms spent per transfer, 7000 ms are left at first, capped to 5000, then 4000, then
  // 1000. Connecting takes no ticks here, as the pipe is not busy.
  pipe_.spend = 3000;
  ExchangeBounds bounds;
  bounds.totalMs = 7000;
  r = ExchangeWithService(pipe_, clock_, Status(0), bounds);
  EXPECT_EQ(pipe_.bounds, (std::vector<uint32_t>{5000, 4000, 1000}));
}

TEST(PollWait, NextIsFollowedUpToAMinute) {
  // The cap applies to Next before the spread is added, so the sum may pass a minute: 1000100 with
  // a spread of 400 gives 60400.
  const struct {
    uint32_t next, spread, expected;
  } cases[] = {
      {3100, 0, 3100},   {3100, 250, 3350},   {59999, 0, 59999},
      {60000, 0, 60000}, {1000100, 0, 60000}, {1000100, 400, 60400},
  };
  for (const auto& c : cases) EXPECT_EQ(NextPollWait(c.next, c.spread), c.expected) << c.next << " " << c.spread;
}

TEST(PollWait, RandomSpreadStaysWithinItsBoundAndVaries) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 200; ++i) {
    const uint32_t s = RandomPollSpread();
    EXPECT_LE(s, kPollSpreadMs);
    seen.insert(s);
  }
  // Far below what 200 draws from 401 values give, so chance repeats do not fail the test but a
  // constant spread does.
  EXPECT_GT(seen.size(), 10u);
}

}  // namespace
}  // namespace kovan
