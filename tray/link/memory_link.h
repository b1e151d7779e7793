// In-memory forms of the link's platform: the in-memory pipe
// (common/platform/pipe_memory.h), and a host with condition-variable
// events, a std::thread worker and an optional virtual clock. They let the
// link's protocol, flag rules and worker run natively, without Windows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/pipe_memory.h"
#include "tray/link/link_platform.h"

namespace kovan::tray {

// The in-memory pipe is shared with the companion's tests.
using CMemoryPipe = kovan::CMemoryPipe;

class CMemoryLinkHost : public ILinkHost {
 public:
  // virtualClock: TickCount starts at 0 and Sleep and timed-out waits advance
  // it at once (the 180-second initial wait takes no time).
  explicit CMemoryLinkHost(bool virtualClock = false) : virtualClock_(virtualClock) {}
  ~CMemoryLinkHost() override;

  // Test controls.
  void FailCreateEvent(int slot, uint32_t error);
  void FailSetEvent(uint32_t error);
  void FailResetEvent(uint32_t error);
  void FailWait(uint32_t error);
  void FailPost(uint32_t msg, uint32_t error);
  bool IsSignalled(int slot) const;
  std::vector<uint32_t> Posted() const;
  // The tick count at each of those posts.
  std::vector<uint32_t> PostedTicks() const;
  // The time-out of every WaitAny call so far.
  std::vector<uint32_t> Waits() const;
  // The spread PollSpread answers (0 until set).
  void SetPollSpread(uint32_t ms) { pollSpread_ = ms; }
  // Polls until pred holds or the deadline passes; true when it held.
  bool WaitUntil(const std::function<bool()>& pred, int deadlineMs = 60000) const;

  bool HasEvent(int slot) const override;
  uint32_t CreateEvent(int slot) override;
  uint32_t SetEvent(int slot) override;
  uint32_t ResetEvent(int slot) override;
  int WaitAny(uint32_t timeoutMs, uint32_t* error) override;
  void CloseEvents() override;
  bool HasThread() const override;
  uint32_t StartThread(std::function<void()> body) override;
  uint32_t JoinThread(uint32_t timeoutMs) override;
  void CloseThread() override;
  uint32_t TickCount() override;
  void Sleep(uint32_t ms) override;
  uint32_t Post(OwnerWindow owner, uint32_t msg) override;
  uint32_t PollSpread() override { return pollSpread_; }

 private:
  const bool virtualClock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool created_[6] = {};
  bool signalled_[6] = {};
  uint32_t createFailure_[6] = {};
  uint32_t setFailure_ = 0;
  uint32_t resetFailure_ = 0;
  uint32_t waitFailure_ = 0;
  uint32_t postFailureMsg_ = 0;
  uint32_t postFailure_ = 0;
  std::vector<uint32_t> posted_;
  std::vector<uint32_t> postedTicks_;
  std::vector<uint32_t> waits_;
  std::atomic<uint32_t> virtualTicks_{0};
  std::atomic<uint32_t> pollSpread_{0};
  std::thread thread_;
  bool hasThread_ = false;
  std::atomic<bool> threadDone_{false};
};

}  // namespace kovan::tray
