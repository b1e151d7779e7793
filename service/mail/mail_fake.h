// In-memory mail servers for the dialogue tests: a network whose
// connections are played by a scripted SMTP or POP3 server, and a clock
// with a tick count of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/mail/mail_platform.h"

namespace kovan::testing {

// Moves what a fake server has to say from the front of *output into
// buffer: at most capacity bytes and, unless chunk is 0, at most chunk.
// Returns the number moved.
inline size_t TakeOutput(std::string* output, size_t chunk, char* buffer, size_t capacity) {
  size_t n = chunk != 0 && chunk < output->size() ? chunk : output->size();
  if (n > capacity) n = capacity;
  output->copy(buffer, n);
  output->erase(0, n);
  return n;
}

// The mail thread's clock for these tests: a fixed local time, and ticks
// that move only by sleeping.
class FakeClock : public IClock {
 public:
  explicit FakeClock(uint32_t startTick = 1000) : ticks_(startTick) {}
  uint32_t TickCount() override { return ticks_.load(); }
  // Advances the tick count and yields for a moment of real time, so that
  // polling loops let other threads run.
  void Sleep(uint32_t ms) override {
    ticks_ += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A wait that does not come true at once passes its whole time, as a sleep.
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
               const std::function<bool()>& ready) override {
    if (ready()) return true;
    ticks_ += ms;
    cv.wait_for(lock, std::chrono::milliseconds(1), ready);
    return ready();
  }
  LocalDateTime Now() override { return now; }
  LocalDateTime now{2007, 3, 6, 2, 14, 3, 9, 540};

 private:
  std::atomic<uint32_t> ticks_;
};

struct ServerBehaviour {
  bool pop3 = false;
  bool helo501 = false;    // SMTP: 501 to the bare HELO
  bool wrongPass = false;  // POP3: -ERR to PASS
  bool silent = false;     // nothing is ever sent
  bool mute = false;       // only the greeting is sent
  size_t chunk = 0;        // replies arrive in pieces of this many bytes (0: whole)
  bool multiLine = false;  // SMTP replies as three lines
  bool refuseConnect = false;
  std::string refuse;         // SMTP: the verb ("RCPT", "MAIL", "DATA", "EHLO", ...; "." the end of data)
                              // answered by refuseReply
  bool eightBitMime = false;  // SMTP: EHLO offers 8BITMIME
  std::string refuseReply = "550 5.1.1 mailbox unavailable";
  uint32_t trickleMs = 0;  // every receive gives one byte after this much clock time
};

struct ConnectionLog {
  std::string host;
  uint16_t port = 0;
  uint32_t tick = 0;                  // clock tick at connect
  uint32_t closeTick = 0;             // clock tick when the socket was closed
  std::vector<std::string> commands;  // lines received outside DATA, without CR LF
  std::string message;                // DATA content up to (not including) the final ".\r\n"
  std::string received;               // every byte the client sent, as sent
};

class FakeNetwork : public INetwork {
 public:
  explicit FakeNetwork(IClock& clock) : clock_(clock) {}

  // The behaviour of connections to `port` (default: a well-behaved SMTP server).
  void Serve(uint16_t port, const ServerBehaviour& b) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviours_.push_back({port, b});
  }
  // While closed, Connect waits (up to 60 s of real time) for Open().
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = false;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = true;
    gate_.notify_all();
  }

  uint32_t Startup() override {
    ++startups;
    return startupError;
  }
  void Cleanup() override { ++cleanups; }
  uint32_t Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) override;

  std::string LocalName() override { return localName; }

  std::vector<ConnectionLog> Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

  std::atomic<int> startups{0};
  std::atomic<int> cleanups{0};
  std::atomic<int> connectsStarted{0};
  uint32_t startupError = 0;
  std::string localName;  // the machine's name; empty: none known

 private:
  friend class FakeSocket;
  IClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable gate_;
  bool gateOpen_ = true;
  std::vector<std::pair<uint16_t, ServerBehaviour>> behaviours_;
  std::vector<ConnectionLog> log_;
};

}  // namespace kovan::testing
