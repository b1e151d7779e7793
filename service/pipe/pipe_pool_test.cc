// The pool of instances with clients in memory: several at once, each on
// an instance of its own, the fake clock moving only when a wait times out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/clock_fake.h"
#include "common/service_message_ids.h"
#include "service/pipe/pipe_fake.h"
#include "service/pipe/pipe_server.h"

namespace kovan {
namespace {

using testing::CFakeClock;
using testing::FakeEngine;
using testing::FakeScm;
using testing::ReportingScope;
using testing::RequestBytes;
using Wait = IPipeTransport::WaitResult;

// One client of the in-memory pool.
struct MemoryClient {
  // With 0 the server treats the process as unknown and admits the client without counting it
  // against the per-process cap.
  uint32_t processId = 0;
  PipeClientIdentity identity;
  bool readsAnswers = true;  // false: the service's writes never complete
  std::vector<uint8_t> toService;
  std::vector<uint8_t> fromService;
  bool connected = false;
  bool disconnected = false;
  uint32_t answeredAt = 0;  // fake clock when the whole response had come
};

MemoryClient Client(uint32_t processId, const char* account = "", bool administrator = false) {
  // Only the identity is filled in here. The client does nothing until a test passes it to Connect
  // and Send, and it must outlive the run because the instance keeps a pointer to it.
  MemoryClient c;
  c.processId = processId;
  c.identity.account = account;
  c.identity.administrator = administrator;
  return c;
}

class MemoryTransport;

// Stands in for one overlapped pipe instance. The server starts an operation, which either
// completes at once or leaves op set. The client's side then finishes it by setting signalled, and
// Wait reports that to the server. Everything runs on the test's thread, so no locking is needed.
class MemoryInstance : public IPipeInstance {
 public:
  explicit MemoryInstance(MemoryTransport& pool) : m_pool(pool) {}
  uint32_t CreatePipeEvent() override { return 0; }
  void ResetOverlapped() override {}
  uint32_t CreateInstance(bool, const char**) override {
    open = true;
    return 0;
  }
  bool IsOpen() const override { return open; }
  void ClosePipe() override {
    Drop();
    open = false;
  }
  // A connect stays pending even if a client is about to come, so the server takes its
  // kErrorIoPending path here and learns of the client through Wait and Collect.
  uint32_t Connect() override {
    signalled = false;
    op = kConnect;
    return kErrorIoPending;
  }
  uint32_t Read(void* buffer, uint32_t length, uint32_t* transferred) override {
    signalled = false;
    *transferred = 0;
    // Bytes sent before the server reads are handed over synchronously, which takes the server
    // straight from reading to processing within one Step.
    if (!client->toService.empty()) {
      *transferred = Take(buffer, length);
      return 0;
    }
    op = kRead;
    // The server's buffer is kept until bytes arrive, so it has to stay valid while the read is
    // pending. Arrived writes straight into it.
    readBuffer = buffer;
    readLength = length;
    return kErrorIoPending;
  }
  uint32_t Write(const void* buffer, uint32_t length, uint32_t* transferred) override;
  // Hands over the result of the finished operation: 0 after a connect, or the number of bytes
  // Arrived copied after a read.
  uint32_t Collect(uint32_t* transferred) override {
    *transferred = result;
    op = kNone;
    return 0;
  }
  void Cancel() override { op = kNone; }
  uint32_t Disconnect() override {
    Drop();
    return 0;
  }
  uint32_t SignalPipe() override {
    signalled = true;
    return 0;
  }
  uint32_t ClientProcessId() override { return client ? client->processId : 0; }
  uint32_t IdentifyClient(PipeClientIdentity* identity) override {
    // Without a client the identity is left untouched, and ProcessRequest falls back to an empty
    // one on any error.
    if (!client) return kErrorPipeNotConnected;
    *identity = client->identity;
    return 0;
  }

  // The client's side.
  bool Listening() const { return open && op == kConnect && client == nullptr; }
  // Completes the pending connect. op stays kConnect until Collect, so bytes sent right after
  // attaching are queued instead of being delivered as a read.
  void Attach(MemoryClient* c) {
    client = c;
    c->connected = true;
    result = 0;
    signalled = true;
  }
  // Finishes a pending read with what the client has queued. In any other state the bytes wait in
  // toService for the next Read.
  void Arrived() {
    if (op != kRead || client->toService.empty()) return;
    result = Take(readBuffer, readLength);
    signalled = true;
  }

  enum Op { kNone, kConnect, kRead, kWrite };
  bool open = false;
  bool signalled = false;
  Op op = kNone;
  MemoryClient* client = nullptr;

 private:
  static constexpr uint32_t kErrorPipeNotConnected = 233;
  uint32_t Take(void* buffer, uint32_t length) {
    // A read may return less than was asked for. With 3 bytes queued and room for 8 it takes 3,
    // and the server reads on for the rest of the request.
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(client->toService.size()));
    std::memcpy(buffer, client->toService.data(), n);
    client->toService.erase(client->toService.begin(), client->toService.begin() + n);
    return n;
  }
  // Both Disconnect and ClosePipe end here, so a client still attached when Run closes the pool is
  // marked disconnected too. The marks must be set before the pointer is cleared.
  void Drop() {
    if (client != nullptr) {
      client->disconnected = true;
      client->connected = false;
    }
    client = nullptr;
    op = kNone;
    signalled = false;
  }
  MemoryTransport& m_pool;
  void* readBuffer = nullptr;
  uint32_t readLength = 0;
  uint32_t result = 0;
};

// Drives the whole run from inside Wait. The server calls it between steps, beforeWait lets the
// test act as the clients, and the answer is a signalled instance, a time-out or the stop that
// ends Run.
class MemoryTransport : public IPipeTransport {
 public:
  MemoryTransport(CFakeClock& clock, uint32_t count) : clock(clock) {
    // Each instance keeps a reference to this transport for its clock, so the transport has to
    // stay where it was built.
    for (uint32_t i = 0; i < count; ++i) instances.push_back(std::make_unique<MemoryInstance>(*this));
  }
  uint32_t CreateStopEvent() override { return 0; }
  uint32_t SignalStop() override { return 0; }
  void CloseEvents() override {}
  uint32_t InstanceCount() const override { return static_cast<uint32_t>(instances.size()); }
  IPipeInstance& Instance(uint32_t index) override { return *instances[index]; }
  uint32_t NameHolderProcessId() override { return 0; }
  WaitResult Wait(uint32_t timeout, uint32_t first, uint32_t* index, uint32_t*) override {
    // The hook gets the number of the wait, starting at 0, and runs before the scan, so what a
    // client does here can already be picked up by this same wait.
    if (beforeWait) beforeWait(waits);
    ++waits;
    const uint32_t n = static_cast<uint32_t>(instances.size());
    for (uint32_t k = 0; k < n; ++k) {
      // Scans round-robin from where the server asks. With first = 1 and four instances the order
      // is 1, 2, 3, 0.
      const uint32_t i = (first + k) % n;
      // signalled is not reset here. It stays set until the next Connect, Read or Write on the
      // instance, or a drop, clears it.
      if (instances[i]->open && instances[i]->signalled) {
        *index = i;
        return WaitResult::kPipe;
      }
    }
    // Nothing more can happen without the test: the run is over.
    if (timeout == kWaitForever || waits > 1000) return WaitResult::kStop;
    // Moving by exactly the server's own bound makes the smallest remaining time 0, so TimeOut
    // finds the exchange that has run out.
    clock.Advance(timeout);
    return WaitResult::kTimeout;
  }

  // A client connects: false when every instance is busy.
  bool Connect(MemoryClient& c) {
    for (auto& i : instances) {
      if (i->Listening()) {
        i->Attach(&c);
        return true;
      }
    }
    return false;
  }
  void Send(MemoryClient& c, const std::vector<uint8_t>& bytes) {
    c.toService.insert(c.toService.end(), bytes.begin(), bytes.end());
    // The bytes are queued first and then offered to the client's instance. Nothing is signalled
    // unless a read is pending there.
    for (auto& i : instances) {
      if (i->client == &c) i->Arrived();
    }
  }

  CFakeClock& clock;
  std::vector<std::unique_ptr<MemoryInstance>> instances;
  std::function<void(int)> beforeWait;
  int waits = 0;
};

// Defined after MemoryTransport because it needs that class's clock. A client that reads gets the
// bytes at once; for one that does not, the write stays pending until the server cancels it.
uint32_t MemoryInstance::Write(const void* buffer, uint32_t length, uint32_t* transferred) {
  signalled = false;
  *transferred = 0;
  if (!client->readsAnswers) {
    op = kWrite;
    return kErrorIoPending;
  }
  const auto* b = static_cast<const uint8_t*>(buffer);
  client->fromService.insert(client->fromService.end(), b, b + length);
  // Response and records come in separate writes. The test for 0 keeps the time of the first one
  // that completes the response.
  if (client->fromService.size() >= kResponseSize && client->answeredAt == 0) {
    client->answeredAt = m_pool.clock.TickCount();
  }
  *transferred = length;
  return 0;
}

class PipePoolTest : public ::testing::Test {
 protected:
  void Run(MemoryTransport& pipe) {
    // Returns once Wait answers kStop, with the pool closed, so the tests check the clients and
    // events afterwards.
    CPipeServer server(pipe, engine_, scm_, kClientTimeout, clock_);
    server.Run();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const RecordedEvent& e : reporting_.Events()) out.push_back(e.strings[0]);
    return out;
  }
  // The interval of a response the client received.
  static uint32_t IntervalOf(const MemoryClient& c) {
    PIPERESPONSE r{};
    // An incomplete response gives 0, which differs from the intervals the tests send.
    if (c.fromService.size() < kResponseSize) return 0;
    std::memcpy(&r, c.fromService.data(), kResponseSize);
    return r.Interval;
  }

  CFakeClock clock_;
  ReportingScope reporting_;
  FakeEngine engine_;
  FakeScm scm_;
};

TEST_F(PipePoolTest, SeveralClientsAreConnectedAtOnceAndAllServed) {
  // Five trays knock at the same moment and send their polls only once all
  // are in: with a single instance the second would have found it busy.
  MemoryTransport pipe(clock_, kMaxPipeInstances);
  std::vector<MemoryClient> trays(5);
  // Different process ids keep the five clients clear of the cap of two instances per process.
  for (uint32_t i = 0; i < trays.size(); ++i) trays[i].processId = 100 + i;
  int refused = 0;
  pipe.beforeWait = [&](int wait) {
    if (wait != 0) return;
    for (MemoryClient& t : trays) refused += pipe.Connect(t) ? 0 : 1;
    for (MemoryClient& t : trays) pipe.Send(t, RequestBytes(CMD_STATUS, engine_.id));
  };
  Run(pipe);
  EXPECT_EQ(refused, 0);
  for (const MemoryClient& t : trays) {
    EXPECT_EQ(t.fromService.size(), kResponseSize) << t.processId;
    EXPECT_TRUE(t.disconnected) << t.processId;
  }
  EXPECT_TRUE(reporting_.Events().empty());
}

TEST_F(PipePoolTest, StalledClientsDoNotHoldUpTheOthers) {
  // One client connects and says nothing, one never reads its answer; a
  // tray that comes after both is answered before either is dropped, and
  // both are dropped by their bounds.
  MemoryTransport pipe(clock_, 4);
  MemoryClient silent = Client(1), deaf = Client(2), tray = Client(3);
  deaf.readsAnswers = false;
  const uint32_t start = clock_.TickCount();
  // Waits 0 and 1 take in silent and deaf, leaving a read and a write pending, and tray comes at
  // wait 2. After it is served, the clock moves 1000 ms to silent's first-byte bound, then 500 ms
  // more to deaf's 1500 ms write bound. This gives the order of the two reports below.
  pipe.beforeWait = [&](int wait) {
    if (wait == 0) {
      pipe.Connect(silent);
      pipe.Connect(deaf);
      pipe.Send(deaf, RequestBytes(CMD_STATUS, 0));
    }
    if (wait == 2) {
      ASSERT_TRUE(pipe.Connect(tray));
      pipe.Send(tray, RequestBytes(CMD_STATUS, 0));
    }
  };
  Run(pipe);
  ASSERT_EQ(tray.fromService.size(), kResponseSize + 2 * kRecordSize);
  EXPECT_EQ(tray.answeredAt, start);  // no time-out ran before it
  EXPECT_TRUE(silent.disconnected);
  EXPECT_TRUE(deaf.disconnected);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "Error occurred during receive pending.\r\n\r\nReadFile() time-out\r\n",
                         "Error occurred during send pending.\r\n\r\nWriteFile() time-out\r\n",
                     }));
}

TEST_F(PipePoolTest, OneProcessHoldsAtMostTwoInstances) {
  MemoryTransport pipe(clock_, kMaxPipeInstances);
  std::vector<MemoryClient> greedy(3);
  for (MemoryClient& c : greedy) c.processId = 42;
  MemoryClient other = Client(43);
  MemoryClient again = Client(42);
  // Waits 0 to 3 step one instance each: two of process 42 are admitted, the third finds two held
  // and is closed, and the other process is answered. At wait 4 greedy[0] finishes and frees its
  // share, so at wait 5 only greedy[1] counts against the newcomer.
  pipe.beforeWait = [&](int wait) {
    if (wait == 0) {
      for (MemoryClient& c : greedy) ASSERT_TRUE(pipe.Connect(c));
      ASSERT_TRUE(pipe.Connect(other));
      pipe.Send(other, RequestBytes(CMD_STATUS, engine_.id));
    }
    // Once one of its two exchanges is over, the process may connect again.
    if (wait == 4) {
      EXPECT_TRUE(greedy[2].disconnected);
      EXPECT_FALSE(greedy[0].disconnected);
      pipe.Send(greedy[0], RequestBytes(CMD_STATUS, engine_.id));
    }
    if (wait == 5) {
      ASSERT_TRUE(pipe.Connect(again));
      pipe.Send(again, RequestBytes(CMD_STATUS, engine_.id));
    }
  };
  Run(pipe);
  EXPECT_TRUE(greedy[2].fromService.empty());
  EXPECT_EQ(other.fromService.size(), kResponseSize);
  EXPECT_EQ(greedy[0].fromService.size(), kResponseSize);
  EXPECT_EQ(again.fromService.size(), kResponseSize);
  // greedy[1] never sends and later runs into its own time-out, so more reports than the cap's may
  // follow. Only the first is compared in full.
  const std::vector<std::string> texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0],
            "Process 42 already holds 2 connections to the pipe; its further connection was closed, so that the other "
            "programs can reach the service.\r\n");
  EXPECT_EQ(reporting_.Events()[0].strings[1], "231");
  // The cap counts this process only: no other report of it.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), texts[0]), 1);
}

TEST_F(PipePoolTest, SettingsRequestsAreAppliedInArrivalOrderAndSayWhoSentThem) {
  MemoryTransport pipe(clock_, kMaxPipeInstances);
  MemoryClient first = Client(10, "HOST\\first", true), second = Client(11, "HOST\\second");
  // By wait 2 both clients have a read pending, so each Send completes its request at once and the
  // order of sending decides the order of processing.
  pipe.beforeWait = [&](int wait) {
    if (wait == 0) {
      pipe.Connect(first);
      pipe.Connect(second);
    }
    // The one that connected second sends first.
    if (wait == 2) pipe.Send(second, RequestBytes(CMD_SETTING, 20000));
    if (wait == 3) pipe.Send(first, RequestBytes(CMD_SETTING, 10000));
  };
  Run(pipe);
  EXPECT_EQ(IntervalOf(second), 20000u);
  EXPECT_EQ(IntervalOf(first), 10000u);
  // The request handled last wins, and that is the one from the client that connected first.
  EXPECT_EQ(engine_.interval, 10000u);
  const std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  // rfind with position 0 matches only at the start, so text after the interval line does not
  // matter.
  EXPECT_EQ(texts[0].rfind("The settings were changed by HOST\\second:\r\nInterval = 20000\r\n", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1].rfind("The settings were changed by HOST\\first:\r\nInterval = 10000\r\n", 0), 0u) << texts[1];
  for (const RecordedEvent& e : reporting_.Events()) {
    EXPECT_EQ(e.type, EVENTLOG_INFORMATION_TYPE_);
    EXPECT_EQ(e.eventId, MSG_NOTIFICATION);
  }
}

// Turns every settings request down and records the accounts, which shows both that the policy was
// asked and for whom.
class RefuseEveryone : public ISettingsPolicy {
 public:
  bool MayChangeSettings(const PipeClientIdentity& client) override {
    asked.push_back(client.account);
    return false;
  }
  std::vector<std::string> asked;
};

TEST_F(PipePoolTest, RefusedSettingsRequestChangesNothingAndNamesTheAccount) {
  MemoryTransport pipe(clock_, 2);
  RefuseEveryone policy;
  MemoryClient user = Client(10, "HOST\\user"), poller = Client(11);
  pipe.beforeWait = [&](int wait) {
    if (wait != 0) return;
    pipe.Connect(user);
    pipe.Send(user, RequestBytes(CMD_SETTING, 20000));
    pipe.Connect(poller);
    pipe.Send(poller, RequestBytes(CMD_STATUS, engine_.id));
  };
  // Built by hand instead of through the fixture's Run, because the policy has to be set before
  // the server runs.
  CPipeServer server(pipe, engine_, scm_, kClientTimeout, clock_);
  server.SetSettingsPolicy(&policy);
  server.Run();
  // Exactly one entry: the status poll goes through without the policy being asked.
  EXPECT_EQ(policy.asked, std::vector<std::string>{"HOST\\user"});
  EXPECT_TRUE(user.fromService.empty());
  EXPECT_TRUE(user.disconnected);
  EXPECT_EQ(engine_.interval, 5000u);
  EXPECT_EQ(std::count(engine_.calls.begin(), engine_.calls.end(), "StoreInterval"), 0);
  EXPECT_EQ(poller.fromService.size(), kResponseSize);  // polls are not settings
  ASSERT_EQ(reporting_.Events().size(), 1u);
  EXPECT_EQ(reporting_.Events()[0].strings[1], "5");
  EXPECT_EQ(reporting_.Events()[0].strings[0].rfind("A settings request from HOST\\user was refused", 0), 0u);
}

}  // namespace
}  // namespace kovan
