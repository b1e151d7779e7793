/*
 * Runs the shutdown against two fakes that share one mutex-guarded log, so the order of the mail
 * wait and the machine request can be compared as plain lines. With a hand-off of 7 both lines are
 * added on the object's own thread; with 0 the request is logged on the test's thread before the
 * call returns. The fake mail does not block, so a timeout is only its return value.
 */
#include "service/engine/mail_first_shutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kovan {
namespace {

// Records the order of what happened: the wait's end and the request.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

class LoggingShutdown : public IShutdown {
 public:
  explicit LoggingShutdown(Log& log) : log_(log) {}
  void ShutdownMachine() override { log_.Add("shutdown"); }

 private:
  Log& log_;
};

class WaitingMail : public IEngineMail {
 public:
  explicit WaitingMail(Log& log) : log_(log) {}
  void ApplySetting(const SETTINGINFO&) override {}
  void SendNotification(const std::string&) override {}
  void SendNotice(const std::string&) override {}
  uint64_t LastHandOff() override { return handOff; }
  bool WaitAttempted(uint64_t h, uint32_t timeoutMs) override {
    log_.Add("wait " + std::to_string(h) + " " + std::to_string(timeoutMs) + (attempted ? " attempted" : " timed out"));
    return attempted;
  }
  uint64_t handOff = 0;
  bool attempted = true;

 private:
  Log& log_;
};

std::vector<std::string> Until(Log& log, size_t n) {
  // At most 6000 sleeps of 10 ms, about a minute; the lines so far are returned either way, so a
  // missing request fails the comparison instead of hanging the test.
  for (int i = 0; i < 6000 && log.Lines().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return log.Lines();
}

TEST(MailFirstShutdown, TheRequestFollowsTheWaitForTheAlert) {
  struct Case {
    uint64_t handOff;
    bool attempted;
    std::vector<std::string> expected;
  } cases[] = {
      {7, true, {"wait 7 60000 attempted", "shutdown"}},
      {7, false, {"wait 7 60000 timed out", "shutdown"}},  // the server down: after the bounded wait
      {0, true, {"shutdown"}},                             // nothing to wait for
  };
  for (const Case& c : cases) {
    Log log;
    LoggingShutdown inner(log);
    WaitingMail mail(log);
    mail.handOff = c.handOff;
    mail.attempted = c.attempted;
    {
      CMailFirstShutdown shutdown(inner, mail);
      shutdown.ShutdownMachine();
      EXPECT_EQ(Until(log, c.expected.size()), c.expected) << c.handOff;
    }
    // The destructor has joined the thread by now, so this second look catches a line added after
    // the expected ones.
    EXPECT_EQ(log.Lines(), c.expected);
  }
}

}  // namespace
}  // namespace kovan
