/*
 * Runs the pipe server against scripted fakes and checks what it wrote, which transport and engine
 * calls it made, how long it was ready to wait, and which events it reported. A test first queues
 * the results of waits, connects, reads, writes and collects, then calls Run, which works through
 * them on the test's own thread. The queues are used up in order, so a script must match the
 * server's steps: an operation that is pending needs a wait and a collect, one that completes at
 * once needs neither. When the scripted waits are used up the run ends, and the recorded calls can
 * be examined.
 */
#include "service/pipe/pipe_server.h"

#include <gtest/gtest.h>

#include "common/platform/clock_fake.h"
#include "service/pipe/pipe_fake.h"

namespace kovan {
namespace {

using testing::CFakeClock;

using testing::FakeEngine;
using testing::FakeScm;
using testing::FakeTransport;
using testing::IoStep;
using testing::ReportingScope;
using testing::RequestBytes;
using Wait = IPipeTransport::WaitResult;

// The transport counts bytes in uint32_t while buffers report size_t, so the block sizes are
// converted once here. Scripted transfers and read lengths use these constants; checks on the
// size() of a written buffer use the unconverted ones.
constexpr uint32_t kRequest = static_cast<uint32_t>(kRequestSize);
constexpr uint32_t kResponse = static_cast<uint32_t>(kResponseSize);
constexpr uint32_t kRecord = static_cast<uint32_t>(kRecordSize);

class PipeServerTest : public ::testing::Test {
 protected:
  // A client connects (pending connect completes), and its request is read at once.
  void ClientSends(std::vector<uint8_t> request) {
    pipe_.waits.push_back(Wait::kPipe);
    pipe_.collects.push_back({0, 0, {}});
    // Taken before the vector is moved into the step, so that the read reports exactly as many
    // bytes as it delivers. A request shorter than kRequestSize therefore looks like a partial
    // read, and the server asks for the rest.
    const uint32_t n = static_cast<uint32_t>(request.size());
    pipe_.reads.push_back({0, n, std::move(request)});
  }
  void WritesComplete(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) pipe_.writes.push_back({0, 0, {}});
  }
  // Everything must be queued before this call, because the server lives only inside it and runs
  // to its end. The default of 4000 ms is the bound that PendingReadAndWritesAreCollectedByState
  // expects to find in the recorded waits.
  void Run(uint32_t clientTimeout = 4000) {
    CPipeServer server(pipe_, engine_, scm_, clientTimeout, clock_);
    server.Run();
  }
  // Finds the texts reported under one error number, which an event carries as decimal text in its
  // second string. Events without exactly three strings are passed over. An empty result means
  // nothing was reported under that number, not that nothing was reported; tests that need the
  // latter look at Events() itself.
  std::vector<std::string> MessagesOf(uint32_t error) const {
    std::vector<std::string> out;
    for (const RecordedEvent& e : reporting_.Events()) {
      if (e.strings.size() == 3 && e.strings[1] == std::to_string(error)) out.push_back(e.strings[0]);
    }
    return out;
  }

  CFakeClock clock_;
  // Holds the events of the whole test. Tests that loop over cases open a scope of their own in
  // each round, so that a count of one event refers to that case alone.
  ReportingScope reporting_;
  FakeTransport pipe_;
  FakeEngine engine_;
  FakeScm scm_;
};

// The request carries ID 0 while the engine's snapshot has ID 7, so the client's view is stale and
// the two records follow. They go out as a second write, after the response block, and the client
// is disconnected only after both.
TEST_F(PipeServerTest, StatusPollWithStaleIdGetsResponseThenRecords) {
  ClientSends(RequestBytes(CMD_STATUS, 0));
  pipe_.writes.push_back({0, kResponse, {}});
  pipe_.writes.push_back({0, 2 * kRecord, {}});
  Run();
  ASSERT_EQ(pipe_.written.size(), 2u);
  EXPECT_EQ(pipe_.written[0].size(), kResponseSize);
  EXPECT_EQ(pipe_.written[0][0], 7);  // ID from the engine's snapshot
  EXPECT_EQ(pipe_.written[1].size(), 2 * kRecordSize);
  EXPECT_EQ(pipe_.written[1][0], 1);  // first record's drive
  EXPECT_EQ(pipe_.written[1][kRecordSize], 2);
  // A request that arrives whole takes a single read for its full length; a second entry would
  // mean the server asked for more bytes than a request has.
  EXPECT_EQ(pipe_.readLengths, std::vector<uint32_t>{kRequest});
  EXPECT_EQ(pipe_.Count("Disconnect"), 1u);
  EXPECT_EQ(pipe_.Count("Connect"), 2u);  // listening again for the next client
  EXPECT_TRUE(reporting_.Events().empty());
  EXPECT_EQ(scm_.running, 1);
}

// The argument 7 equals the snapshot's ID, so the client already has these records. Only one write
// is scripted, and the exchange must end after it.
TEST_F(PipeServerTest, StatusPollWithCurrentIdGetsOnlyTheResponse) {
  ClientSends(RequestBytes(CMD_STATUS, 7));
  pipe_.writes.push_back({0, kResponse, {}});
  Run();
  ASSERT_EQ(pipe_.written.size(), 1u);
  EXPECT_EQ(pipe_.Count("Disconnect"), 1u);
}

// The ID is stale here too (0 against 7), so it is the record count of zero alone that prevents
// the second write. Without that condition the server would start a write of zero bytes.
TEST_F(PipeServerTest, StatusPollWithoutEnclosuresSendsNoRecords) {
  engine_.recordCount = 0;
  ClientSends(RequestBytes(CMD_STATUS, 0));
  pipe_.writes.push_back({0, kResponse, {}});
  Run();
  EXPECT_EQ(pipe_.written.size(), 1u);
}

// Requests that get no response at all, with the report they leave.
TEST_F(PipeServerTest, BadRequestsAreReportedAndAnsweredWithNothing) {
  const std::string wrongSize = "Failed to receive data.(100/" + std::to_string(kRequest) + ")\r\n";
  // A whole request of an unknown command is named as such, never as a short read.
  auto undefined = [](unsigned command) {
    return "Error occurred during service running.\r\n\r\nUnknown command " + std::to_string(command) +
           " in a pipe request; it was not answered.\r\n";
  };
  struct Case {
    std::vector<uint8_t> request;
    std::string message;
  };
  std::vector<Case> cases = {
      {RequestBytes(kLastCommand + 1, 0), undefined(kLastCommand + 1)},
      {RequestBytes(7, 0), undefined(7)},
      {RequestBytes(0xFF, 0), undefined(0xFF)},
  };
  // The request size depends on the edition. Where a request is only five bytes, 100 bytes would
  // not be a short one, so this case exists only for the larger block.
  if (kRequestSize > 100) cases.push_back({RequestBytes(CMD_STATUS, 0, 100), wrongSize});
  for (const Case& c : cases) {
    ReportingScope reporting;
    FakeTransport pipe;
    FakeEngine engine;
    FakeScm scm;
    pipe.waits.push_back(Wait::kPipe);
    pipe.collects.push_back({0, 0, {}});
    pipe.reads.push_back({0, static_cast<uint32_t>(c.request.size()), c.request});
    // A short request leaves the server waiting for the remaining bytes, which takes one more wait
    // than a whole request of an unknown command; that one is refused as soon as it has been read.
    if (c.request.size() < kRequestSize) pipe.waits.push_back(Wait::kTimeout);  // short: no more comes
    CPipeServer(pipe, engine, scm).Run();
    EXPECT_TRUE(pipe.written.empty()) << c.message;
    ASSERT_EQ(reporting.Events().size(), 1u) << c.message;
    EXPECT_EQ(reporting.Events()[0].strings[0], c.message);
    // Wrong size and unknown command share the number 13, so only the text tells them apart.
    EXPECT_EQ(reporting.Events()[0].strings[1], "13");
    EXPECT_EQ(pipe.Count("Disconnect"), 1u);
    EXPECT_EQ(pipe.Count("Connect"), 2u);
  }
}

TEST_F(PipeServerTest, ShortRequestOfTheMonitorEdition) {
  // Four of five bytes (or 3912 of 3913): the size check comes before the command.
  ClientSends(RequestBytes(CMD_STATUS, 0, kRequestSize - 1));
  // The server waits for the one missing byte. Since part of the request has arrived, the time-out
  // is reported as a size error under 13 and not as a time-out.
  pipe_.waits.push_back(Wait::kTimeout);
  Run();
  EXPECT_TRUE(pipe_.written.empty());
  EXPECT_EQ(MessagesOf(13), std::vector<std::string>{"Failed to receive data.(" + std::to_string(kRequest - 1) + "/" +
                                                     std::to_string(kRequest) + ")\r\n"});
}

// The first client's response write fails at once, which must end that exchange only: one report,
// a disconnect, and a new connect. The second client then gets its response and records as if
// nothing had happened. Its stale ID 0 makes the two exchanges differ in their number of writes.
TEST_F(PipeServerTest, ClientGoneBeforeTheResponseCostsOnlyItsExchange) {
  ClientSends(RequestBytes(CMD_STATUS, 7));
  pipe_.writes.push_back({kErrorNoData, 0, {}});
  ClientSends(RequestBytes(CMD_STATUS, 0));
  pipe_.writes.push_back({0, kResponse, {}});
  pipe_.writes.push_back({0, 2 * kRecord, {}});
  Run();
  EXPECT_EQ(MessagesOf(kErrorNoData),
            std::vector<std::string>{"Error occurred during send pending.\r\n\r\nWriteFile()\r\n"});
  ASSERT_EQ(pipe_.written.size(), 3u);  // the failed write, then the next client's two
  EXPECT_EQ(pipe_.written[2].size(), 2 * kRecordSize);
  EXPECT_EQ(pipe_.Count("Disconnect"), 2u);
}

TEST_F(PipeServerTest, PendingReadAndWritesAreCollectedByState) {
  // One wait for each pending operation, in the order connect, read, response, records. Each is
  // paired with the collect of the same position, so the server must know from its state alone
  // what the collected byte count refers to.
  pipe_.waits = {Wait::kPipe, Wait::kPipe, Wait::kPipe, Wait::kPipe};
  pipe_.collects.push_back({0, 0, {}});  // connect
  pipe_.reads.push_back({kErrorIoPending, 0, RequestBytes(CMD_STATUS, 0)});
  pipe_.collects.push_back({0, kRequest, {}});  // read
  pipe_.writes.push_back({kErrorIoPending, 0, {}});
  pipe_.collects.push_back({0, kResponse, {}});  // response
  pipe_.writes.push_back({kErrorIoPending, 0, {}});
  pipe_.collects.push_back({0, 2 * kRecord, {}});  // records
  Run();
  EXPECT_EQ(pipe_.written.size(), 2u);
  EXPECT_TRUE(reporting_.Events().empty());
  EXPECT_EQ(pipe_.Count("Disconnect"), 1u);
  // Waiting for a client has no time limit; a connected client has one: a
  // second for the first byte of its request, then one per write.
  ASSERT_GE(pipe_.timeouts.size(), 5u);
  EXPECT_EQ(pipe_.timeouts[0], kWaitForever);
  EXPECT_EQ(pipe_.timeouts[1], kFirstByteTimeout);
  EXPECT_EQ(pipe_.timeouts[2], 4000u);
  EXPECT_EQ(pipe_.timeouts[3], 4000u);
  // The fifth wait is the one for the next client, after the four scripted ones. It must be
  // without limit again, or an idle service would keep timing out.
  EXPECT_EQ(pipe_.timeouts[4], kWaitForever);
}

TEST_F(PipeServerTest, RequestWrittenInPiecesIsReadWhole) {
  // The argument (bytes 1-4) straddles the pieces; it equals the engine's
  // ID, so a request put together wrongly would fetch the records.
  const std::vector<uint8_t> request = RequestBytes(CMD_STATUS, 7);
  // Three bytes hold the command and the first two bytes of the argument; the other two argument
  // bytes open the second piece.
  const std::vector<uint8_t> head(request.begin(), request.begin() + 3);
  const std::vector<uint8_t> tail(request.begin() + 3, request.end());
  const uint32_t rest = kRequest - 3;
  pipe_.waits = {Wait::kPipe, Wait::kPipe};
  pipe_.collects.push_back({0, 0, {}});  // connect
  pipe_.reads.push_back({0, 3, head});   // the first piece at once
  pipe_.reads.push_back({kErrorIoPending, 0, tail});
  pipe_.collects.push_back({0, rest, {}});  // the second piece later
  pipe_.writes.push_back({0, kResponse, {}});
  Run();
  // The second read asks only for what is missing. A length of kRequest again would allow more
  // than one request's worth of bytes into the buffer.
  EXPECT_EQ(pipe_.readLengths, (std::vector<uint32_t>{kRequest, rest}));
  EXPECT_TRUE(reporting_.Events().empty());
  ASSERT_EQ(pipe_.written.size(), 1u);
  EXPECT_EQ(pipe_.written[0].size(), kResponseSize);
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"Initialize", "GetStatus", "PostStop", "Terminate"}));
}

// A transport whose every wait takes 400 ms of the fake clock.
class SlowTransport : public FakeTransport {
 public:
  explicit SlowTransport(CFakeClock& clock) : clock_(clock) {}
  // The clock moves after the scripted result is fetched, whatever that result is, so the wait for
  // the connect costs 400 ms as well. That time lies before the connect and must not count against
  // the client.
  WaitResult Wait(uint32_t timeout, uint32_t first, uint32_t* index, uint32_t* error) override {
    const WaitResult r = FakeTransport::Wait(timeout, first, index, error);
    clock_.Advance(400);
    return r;
  }

 private:
  CFakeClock& clock_;
};

TEST_F(PipeServerTest, RequestBoundsCountFromTheConnect) {
  // A second for the first byte; the whole request within the client
  // time-out of its connect; part of a request and then nothing is a short
  // request.
  SlowTransport pipe(clock_);
  pipe.waits = {Wait::kPipe, Wait::kPipe, Wait::kTimeout};
  pipe.collects.push_back({0, 0, {}});
  pipe.reads.push_back({kErrorIoPending, 0, RequestBytes(CMD_STATUS, 0, 3)});
  pipe.collects.push_back({0, 3, {}});
  pipe.reads.push_back({kErrorIoPending, 0, {}});
  CPipeServer(pipe, engine_, scm_, 5000, clock_).Run();
  ASSERT_GE(pipe.timeouts.size(), 4u);
  EXPECT_EQ(pipe.timeouts[0], kWaitForever);
  EXPECT_EQ(pipe.timeouts[1], 1000u);
  // Traced on the fake clock: the connect is seen at 400 ms after the start, and the first three
  // bytes at 800. The client has then used 400 of its 5000 ms, leaving 4600 for the rest of the
  // request. A bound restarted with each piece would show 5000 here and let a client hold the pipe
  // by sending slowly.
  EXPECT_EQ(pipe.timeouts[2], 5000u - 400u);
  EXPECT_EQ(pipe.timeouts[3], kWaitForever);
  EXPECT_EQ(MessagesOf(13),
            std::vector<std::string>{"Failed to receive data.(3/" + std::to_string(kRequest) + ")\r\n"});
}

// A transport whose waits that time out take the whole time-out on the fake
// clock, and that notes the clock at each disconnect.
class TimedTransport : public FakeTransport {
 public:
  explicit TimedTransport(CFakeClock& clock) : clock_(clock) {}
  // Only a wait that times out costs time, and then all of it, which is the longest a stalled
  // client can hold the server. Waits that succeed are instantaneous, so the measured time is the
  // server's own bound and nothing else.
  WaitResult Wait(uint32_t timeout, uint32_t first, uint32_t* index, uint32_t* error) override {
    const WaitResult r = FakeTransport::Wait(timeout, first, index, error);
    if (r == WaitResult::kTimeout) clock_.Advance(timeout);
    return r;
  }
  uint32_t Disconnect() override {
    // Noted before the call is passed on, so the entry is the moment the server decided to drop
    // the client.
    disconnectedAt.push_back(clock_.TickCount());
    return FakeTransport::Disconnect();
  }
  std::vector<uint32_t> disconnectedAt;

 private:
  CFakeClock& clock_;
};

TEST_F(PipeServerTest, StalledClientIsDroppedWithinOneWaitOfTheTray) {
  // The tray waits for a busy pipe twice, up to 2000 ms each time, then
  // gives its poll up. A client that stalls holds the single instance: with
  // the service's own bounds it must be dropped within one such wait, so that
  // a tray that found the pipe busy gets it on its second wait.
  constexpr uint32_t kTrayWait = 2000;
  struct Case {
    const char* name;
    std::vector<IoStep> reads, writes, collects;
    // One for the connect, and a second one where half a request arrives before the client falls
    // silent. The time-out is appended after these.
    size_t waits;  // kPipe waits before the stall
  };
  const std::vector<uint8_t> half = RequestBytes(CMD_STATUS, 0, kRequestSize / 2);
  const std::vector<Case> cases = {
      {"nothing written", {{kErrorIoPending, 0, {}}}, {}, {{0, 0, {}}}, 1},
      {"half a request",
       {{kErrorIoPending, 0, half}, {kErrorIoPending, 0, {}}},
       {},
       {{0, 0, {}}, {0, kRequest / 2, {}}},
       2},
      {"the answer never read",
       {{0, kRequest, RequestBytes(CMD_STATUS, 0)}},
       {{kErrorIoPending, 0, {}}},
       {{0, 0, {}}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeClock clock;
    TimedTransport pipe(clock);
    pipe.waits.assign(c.waits, Wait::kPipe);
    pipe.waits.push_back(Wait::kTimeout);
    pipe.reads.assign(c.reads.begin(), c.reads.end());
    pipe.writes.assign(c.writes.begin(), c.writes.end());
    pipe.collects.assign(c.collects.begin(), c.collects.end());
    // Read before the run, yet equal to the time of the connect, because the successful wait for
    // it does not move this clock.
    const uint32_t connected = clock.TickCount();
    CPipeServer(pipe, engine_, scm_, kClientTimeout, clock).Run();
    ASSERT_FALSE(pipe.disconnectedAt.empty());
    // The difference of two unsigned ticks stays right even if the counter wraps between them. The
    // comparison is strict: a drop at exactly 2000 ms would come too late for the tray's wait.
    EXPECT_LT(pipe.disconnectedAt[0] - connected, kTrayWait);
  }
}

// Two bytes arrive, then the read fails with 109. Because part of the request is there, the report
// is the short request under 13, and 109 must not appear. The same error before the first byte is
// reported as a failed receive, as the read case of CollectedFailuresAreReportedAndReconnect
// shows.
TEST_F(PipeServerTest, ClientGoneInTheMiddleOfItsRequestIsAShortRequest) {
  pipe_.waits = {Wait::kPipe, Wait::kPipe};
  pipe_.collects.push_back({0, 0, {}});
  pipe_.reads.push_back({0, 2, RequestBytes(CMD_STATUS, 0, 2)});
  pipe_.reads.push_back({kErrorIoPending, 0, {}});
  pipe_.collects.push_back({109, 0, {}});  // ERROR_BROKEN_PIPE
  Run();
  EXPECT_EQ(MessagesOf(13),
            std::vector<std::string>{"Failed to receive data.(2/" + std::to_string(kRequest) + ")\r\n"});
  EXPECT_TRUE(MessagesOf(109).empty());
  EXPECT_TRUE(pipe_.written.empty());
  EXPECT_EQ(pipe_.Count("Connect"), 2u);
}

// Failures collected from a pending operation, by state.
TEST_F(PipeServerTest, CollectedFailuresAreReportedAndReconnect) {
  struct Case {
    int failAt;  // 0 connect, 1 read, 2 response write, 3 records write
    uint32_t error;
    // Matters where error is 0: the operation then succeeded but moved too few bytes, such as 10
    // of a whole response, which counts as a failure too.
    uint32_t transferred;
    std::string message;
  } cases[] = {
      {0, 109, 0, "Error occurred during connection pending.\r\n\r\nGetOverlappedResult()\r\n"},
      {1, 109, 0, "Error occurred during receive pending.\r\n\r\nGetOverlappedResult()\r\n"},
      {2, 232, 0, "Error occurred during send pending.\r\n\r\nGetOverlappedResult()\r\n"},
      {2, 0, 10, "Failed to send data.(10/" + std::to_string(kResponse) + ")\r\n"},
      {3, 232, 0, "Error occurred during send pending.\r\n\r\nGetOverlappedResult()\r\n"},
      {3, 0, 5, "Failed to send data.(5/" + std::to_string(2 * kRecord) + ")\r\n"},
  };
  for (const Case& c : cases) {
    ReportingScope reporting;
    FakeTransport pipe;
    FakeEngine engine;
    FakeScm scm;
    // Bytes a successful operation transfers in each state, indexed like failAt: a connect moves
    // none, the others their whole block.
    const uint32_t ok[] = {0, kRequest, kResponse, 2 * kRecord};
    // Queues success for the states before failAt and the case's result at failAt. For failAt 2
    // that gives three waits and the collects {0, 0}, {0, kRequest} and the failure; the records
    // write is then never reached.
    for (int s = 0; s <= c.failAt; ++s) {
      pipe.waits.push_back(Wait::kPipe);
      if (s == c.failAt) {
        pipe.collects.push_back({c.error, c.transferred, {}});
      } else {
        pipe.collects.push_back({0, ok[s], {}});
      }
    }
    pipe.reads.push_back({kErrorIoPending, 0, RequestBytes(CMD_STATUS, 0)});
    pipe.writes = {{kErrorIoPending, 0, {}}, {kErrorIoPending, 0, {}}};
    CPipeServer(pipe, engine, scm).Run();
    const auto events = reporting.Events();
    ASSERT_EQ(events.size(), 1u) << c.message;
    EXPECT_EQ(events[0].strings[0], c.message);
    // A short transfer has no platform error of its own, so it is reported under 13.
    EXPECT_EQ(events[0].strings[1], std::to_string(c.error != 0 ? c.error : 13));
    EXPECT_EQ(pipe.Count("Disconnect"), 1u) << c.message;
    EXPECT_EQ(pipe.Count("Connect"), 2u) << c.message;
  }
}

TEST_F(PipeServerTest, SilentClientIsDroppedAfterTheBoundAndTheNextIsServed) {
  // The connect and then the stall; ClientSends appends the third wait, for the next client. No
  // byte has arrived at the time-out, so it is reported as a time-out and not as a short request.
  pipe_.waits = {Wait::kPipe, Wait::kTimeout};
  pipe_.collects.push_back({0, 0, {}});
  pipe_.reads.push_back({kErrorIoPending, 0, {}});
  ClientSends(RequestBytes(CMD_STATUS, 7));
  pipe_.writes.push_back({0, kResponse, {}});
  Run();
  EXPECT_EQ(MessagesOf(kErrorTimeout),
            std::vector<std::string>{"Error occurred during receive pending.\r\n\r\nReadFile() time-out\r\n"});
  // The read was cancelled before the buffer was used again.
  const auto cancel = std::find(pipe_.calls.begin(), pipe_.calls.end(), "Cancel");
  const auto disconnect = std::find(pipe_.calls.begin(), pipe_.calls.end(), "Disconnect");
  ASSERT_NE(cancel, pipe_.calls.end());
  EXPECT_LT(cancel, disconnect);
  EXPECT_EQ(pipe_.written.size(), 1u);  // the next client's response
}

// No overlapped connect is pending when the client came first, so nothing would ever set the
// event. The server sets it itself to go through the same wait as other connects, and must then
// not collect, since there is no operation whose result could be fetched.
TEST_F(PipeServerTest, ClientThatConnectedEarlyIsServedAtOnce) {
  pipe_.connects.push_back({kErrorPipeConnected, 0, {}});
  pipe_.waits.push_back(Wait::kPipe);  // the event the server set itself
  pipe_.reads.push_back({0, kRequest, RequestBytes(CMD_STATUS, 7)});
  pipe_.writes.push_back({0, kResponse, {}});
  Run();
  EXPECT_EQ(pipe_.Count("SignalPipe"), 1u);
  EXPECT_EQ(pipe_.Count("Collect"), 0u);
  EXPECT_EQ(pipe_.written.size(), 1u);
}

TEST_F(PipeServerTest, FailureToResetThePipeEndsTheLoop) {
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"disconnect", "Error occurred during service running.\r\n\r\nDisconnectNamedPipe()\r\n"},
      {"connect", "Error occurred during connection pending.\r\n\r\nConnectNamedPipe()\r\n"},
      {"signal", "Error occurred during connection pending.\r\n\r\nSetEvent[PIPE]\r\n"},
  };
  for (const Case& c : cases) {
    ReportingScope reporting;
    FakeTransport pipe;
    FakeEngine engine;
    FakeScm scm;
    // More waits than the one exchange needs. If the loop went on after the failure it would use
    // them, so a count of one proves that it ended by itself and not because the script ran out.
    pipe.waits = {Wait::kPipe, Wait::kPipe, Wait::kPipe};
    pipe.collects.push_back({0, 0, {}});
    pipe.reads.push_back({0, kRequest, RequestBytes(CMD_STATUS, 7)});
    pipe.writes.push_back({0, kResponse, {}});
    if (std::string(c.what) == "disconnect") pipe.disconnectError = 233;
    // The first entry is the connect at start-up, which must succeed for the client to be served;
    // the second is the one after the disconnect, where the failure belongs.
    if (std::string(c.what) == "connect") pipe.connects = {{kErrorIoPending, 0, {}}, {232, 0, {}}};
    if (std::string(c.what) == "signal") {
      pipe.connects = {{kErrorIoPending, 0, {}}, {kErrorPipeConnected, 0, {}}};
      pipe.signalPipeError = 6;
    }
    CPipeServer(pipe, engine, scm).Run();
    const auto events = reporting.Events();
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].strings[0], c.message);
    EXPECT_EQ(pipe.Count("Wait"), 1u) << c.what;  // no further wait: the loop ended
    EXPECT_EQ(engine.calls.back(), "Terminate") << c.what;
    EXPECT_FALSE(pipe.open);
  }
}

// An overlapped connect is expected to be pending or to find a client already there, so a plain 0
// counts as a failure. The report carries the number 0, and the service is not reported as
// running.
TEST_F(PipeServerTest, ImmediateConnectAtStartStopsTheService) {
  pipe_.connects.push_back({0, 0, {}});
  Run();
  EXPECT_EQ(scm_.running, 0);
  EXPECT_EQ(MessagesOf(0),
            std::vector<std::string>{"Error occurred during connection pending.\r\n\r\nConnectNamedPipe()\r\n"});
}

TEST_F(PipeServerTest, StartupFailuresStopBeforeServing) {
  struct Case {
    const char* what;
    std::string message;
    // Whether start-up got as far as the engine. The events and the pipe instance come before it,
    // so their failures must leave it uninitialized.
    bool engineStarted;
  } cases[] = {
      {"stop", "Error occurred on service start up process.\r\n\r\nCreateEvent[STOP]\r\n", false},
      {"pipeEvent", "Error occurred on service start up process.\r\n\r\nCreateEvent[PIPE]\r\n", false},
      {"dacl", "Error occurred on service start up process.\r\n\r\nSetSecurityDescriptorDacl()\r\n", false},
      {"engine", "", true},
  };
  for (const Case& c : cases) {
    ReportingScope reporting;
    FakeTransport pipe;
    FakeEngine engine;
    FakeScm scm;
    const std::string what = c.what;
    if (what == "stop") pipe.stopEventError = 8;
    if (what == "pipeEvent") pipe.pipeEventError = 8;
    // The comma joins both assignments under the one condition; as two statements the second would
    // apply to every case.
    if (what == "dacl") pipe.instanceError = 87, pipe.instanceFailedCall = "SetSecurityDescriptorDacl()";
    if (what == "engine") engine.initializeResult = false;
    CPipeServer(pipe, engine, scm).Run();
    EXPECT_EQ(scm.running, 0) << what;
    EXPECT_EQ(pipe.Count("Wait"), 0u) << what;
    const auto events = reporting.Events();
    if (c.message.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u) << what;
      EXPECT_EQ(events[0].strings[0], c.message);
    }
    // The list is never empty after the teardown, so its first entry tells the cases apart: an
    // engine that was not initialized starts with a call of the teardown.
    const bool initialized = !engine.calls.empty() && engine.calls.front() == "Initialize";
    EXPECT_EQ(initialized, c.engineStarted) << what;
    // The teardown always runs.
    EXPECT_EQ(engine.calls.back(), "Terminate") << what;
    EXPECT_EQ(pipe.calls.back(), "CloseEvents") << what;
  }
}

TEST_F(PipeServerTest, NameHeldByAnotherProcessKeepsMonitoringAndRetriesWithAGrowingWait) {
  // The name is taken for six tries; the engine runs meanwhile, and the
  // service serves as soon as the name is its own.
  CFakeClock clock;
  TimedTransport pipe(clock);
  // Six failed tries, after which creation succeeds on the seventh.
  pipe.instanceErrors = {231, 231, 231, 231, 231, 231};
  pipe.nameHolder = 4711;
  pipe.waits.assign(6, Wait::kTimeout);
  pipe.waits.push_back(Wait::kPipe);
  pipe.collects.push_back({0, 0, {}});
  pipe.reads.push_back({0, kRequest, RequestBytes(CMD_STATUS, 7)});
  pipe.writes.push_back({0, kResponse, {}});
  CPipeServer(pipe, engine_, scm_, kClientTimeout, clock).Run();
  EXPECT_EQ(scm_.running, 1);
  EXPECT_EQ(engine_.calls.front(), "Initialize");
  ASSERT_GE(pipe.timeouts.size(), 7u);
  // The wait doubles from 5 seconds and is capped at 60: 5, 10, 20 and 40, then 60 in place of 80,
  // and 60 from there on. The same wait also listens for STOP, so a long pause does not delay a
  // shutdown.
  EXPECT_EQ(std::vector<uint32_t>(pipe.timeouts.begin(), pipe.timeouts.begin() + 6),
            (std::vector<uint32_t>{5000, 10000, 20000, 40000, 60000, 60000}));
  EXPECT_EQ(pipe.timeouts[6], kWaitForever);  // listening now
  EXPECT_EQ(pipe.Count("CreateInstance"), 7u);
  // Every try is a first instance: the service never joins another's name.
  EXPECT_EQ(pipe.firsts, std::vector<bool>(7, true));
  EXPECT_EQ(pipe.written.size(), 1u);
  const auto events = reporting_.Events();
  // One event when the name is found taken and one when it is won; the five failed tries between
  // them stay silent, so a long-held name does not fill the log.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE_);
  EXPECT_EQ(
      events[0].strings[0].rfind("The pipe \\\\.\\pipe\\KovanMon is held by another process (process id 4711).", 0), 0u)
      << events[0].strings[0];
  EXPECT_NE(events[0].strings[0].find("first in 5 seconds"), std::string::npos);
  EXPECT_EQ(events[1].type, EVENTLOG_INFORMATION_TYPE_);
  EXPECT_EQ(events[1].strings[0],
            "The service now owns the pipe \\\\.\\pipe\\KovanMon and serves the tray programs again.\r\n");
}

// The stop arrives during the first pause between tries. The service has been reported as running
// although it never listened, which is why Connect is absent while the teardown is complete.
TEST_F(PipeServerTest, HolderWithoutAKnownProcessIdIsReportedSo) {
  pipe_.instanceError = 231;
  pipe_.waits = {Wait::kStop};
  Run();
  EXPECT_EQ(scm_.running, 1);
  EXPECT_EQ(MessagesOf(231).size(), 1u);
  EXPECT_EQ(MessagesOf(231)[0].rfind(
                "The pipe \\\\.\\pipe\\KovanMon is held by another process (its process id could not be learnt).", 0),
            0u);
  EXPECT_EQ(pipe_.Count("Connect"), 0u);
  EXPECT_EQ(engine_.calls.back(), "Terminate");
}

// A client is scripted and ready, yet not even one wait takes place: the running report comes
// before the loop, and its failure skips the loop but not the teardown.
TEST_F(PipeServerTest, FailedRunningReportServesNothing) {
  scm_.result = false;
  ClientSends(RequestBytes(CMD_STATUS, 0));
  Run();
  EXPECT_EQ(pipe_.Count("Wait"), 0u);
  EXPECT_EQ(engine_.calls.back(), "Terminate");
}

TEST_F(PipeServerTest, StopWhileReadPendingCancelsAndTearsDown) {
  pipe_.waits = {Wait::kPipe, Wait::kStop};
  pipe_.collects.push_back({0, 0, {}});
  pipe_.reads.push_back({kErrorIoPending, 0, {}});
  Run();
  // The pending read must be cancelled before the pipe is closed, and the events go last because
  // the cancelled operation still refers to one. No disconnect comes between them.
  const std::vector<std::string> tail(pipe_.calls.end() - 3, pipe_.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Cancel", "ClosePipe", "CloseEvents"}));
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"Initialize", "PostStop", "Terminate"}));
  EXPECT_TRUE(reporting_.Events().empty());
}

TEST_F(PipeServerTest, FailedWaitEndsTheLoop) {
  pipe_.waits = {Wait::kFailed};
  Run();
  // The editions name the failed call differently, so the expected text follows the build.
  const std::string text = kMonitorEdition ? "WaitForMultipleObjects()" : "WaitForMultipleObjects() main";
  EXPECT_EQ(MessagesOf(6),
            std::vector<std::string>{"Error occurred on service start up process.\r\n\r\n" + text + "\r\n"});
}

// RequestStop is called without Run, since it only sets the STOP event. A failure there cannot be
// returned to the caller, so the event log is where it must show.
TEST_F(PipeServerTest, FailedStopSignalIsReported) {
  pipe_.signalStopError = 6;
  CPipeServer server(pipe_, engine_, scm_);
  server.RequestStop();
  EXPECT_EQ(MessagesOf(6),
            std::vector<std::string>{"Error occurred on service terminating process.\r\n\r\nSetEvent(STOP)\r\n"});
}

}  // namespace
}  // namespace kovan
