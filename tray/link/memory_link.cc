/*
 * Simulates the events, worker thread, clock and message posts in memory, keeping waits and posts
 * for later checks. One mutex guards the event flags, injected errors and records; SetEvent and
 * FailWait wake a blocked WaitAny through the condition variable. An injected error stays in force
 * until it is set back to 0.
 */
#include "tray/link/memory_link.h"

#include <chrono>
#include <cstring>

#include "common/win_errors.h"

namespace kovan::tray {

CMemoryLinkHost::~CMemoryLinkHost() {
  // Destroying a joinable std::thread ends the process, so this waits for the body, with no time
  // limit.
  if (thread_.joinable()) thread_.join();
}

void CMemoryLinkHost::FailCreateEvent(int slot, uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  createFailure_[slot] = error;
}

void CMemoryLinkHost::FailSetEvent(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  setFailure_ = error;
}

void CMemoryLinkHost::FailResetEvent(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  resetFailure_ = error;
}

void CMemoryLinkHost::FailWait(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitFailure_ = error;
  // WaitAny's predicate tests waitFailure_, so a wait already blocked fails at once.
  changed_.notify_all();
}

void CMemoryLinkHost::FailPost(uint32_t msg, uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  postFailureMsg_ = msg;
  postFailure_ = error;
}

bool CMemoryLinkHost::IsSignalled(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_[slot];
}

std::vector<uint32_t> CMemoryLinkHost::Posted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_;
}

std::vector<uint32_t> CMemoryLinkHost::PostedTicks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return postedTicks_;
}

std::vector<uint32_t> CMemoryLinkHost::Waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_;
}

// pred runs without mutex_ held, so it can call locking getters such as Posted. The deadline is
// real time even under the virtual clock.
bool CMemoryLinkHost::WaitUntil(const std::function<bool()>& pred, int deadlineMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool CMemoryLinkHost::HasEvent(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_[slot];
}

uint32_t CMemoryLinkHost::CreateEvent(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (createFailure_[slot] != 0) return createFailure_[slot];
  created_[slot] = true;
  signalled_[slot] = false;
  return 0;
}

uint32_t CMemoryLinkHost::SetEvent(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (setFailure_ != 0) return setFailure_;
  signalled_[slot] = true;
  changed_.notify_all();
  return 0;
}

uint32_t CMemoryLinkHost::ResetEvent(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resetFailure_ != 0) return resetFailure_;
  signalled_[slot] = false;
  return 0;
}

// An injected failure wins over signalled slots, and the lowest signalled slot wins over the rest.
// Returning a slot does not clear it, so the next wait finds it again unless it is reset.
int CMemoryLinkHost::WaitAny(uint32_t timeoutMs, uint32_t* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  waits_.push_back(timeoutMs);
  auto ready = [this] {
    if (waitFailure_ != 0) return true;
    for (int i = 0; i < 6; ++i) {
      if (created_[i] && signalled_[i]) return true;
    }
    return false;
  };
  // A virtual clock lets every time-out pass at once, but still gives the
  // other thread a moment to set an event.
  const auto wait = virtualClock_ ? std::chrono::milliseconds(1) : std::chrono::milliseconds(timeoutMs);
  const bool woke = changed_.wait_for(lock, wait, ready);
  if (waitFailure_ != 0) {
    *error = waitFailure_;
    return kWaitFailed;
  }
  if (woke) {
    for (int i = 0; i < 6; ++i) {
      if (created_[i] && signalled_[i]) return i;
    }
  }
  // Only a time-out moves the clock: a 5000 ms wait with no event adds 5000 ticks, one ended by an
  // event adds none.
  if (virtualClock_) virtualTicks_ += timeoutMs;
  return kWaitTimeout;
}

void CMemoryLinkHost::CloseEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < 6; ++i) created_[i] = signalled_[i] = false;
}

bool CMemoryLinkHost::HasThread() const { return hasThread_; }

uint32_t CMemoryLinkHost::StartThread(std::function<void()> body) {
  // Cleared before the thread starts, or a body that ends at once could have its true overwritten
  // and JoinThread would time out.
  threadDone_ = false;
  hasThread_ = true;
  thread_ = std::thread([this, body = std::move(body)] {
    try {
      body();
    } catch (...) {
    }
    threadDone_ = true;
  });
  return 0;
}

// std::thread has no timed join, so threadDone_ is polled first. After a time-out the thread stays
// joinable for a later call or the destructor.
uint32_t CMemoryLinkHost::JoinThread(uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!threadDone_) {
    if (std::chrono::steady_clock::now() > end) return kErrorTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (thread_.joinable()) thread_.join();
  return 0;
}

void CMemoryLinkHost::CloseThread() { hasThread_ = false; }

uint32_t CMemoryLinkHost::TickCount() {
  if (virtualClock_) return virtualTicks_;
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void CMemoryLinkHost::Sleep(uint32_t ms) {
  if (virtualClock_) {
    virtualTicks_ += ms;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t CMemoryLinkHost::Post(OwnerWindow, uint32_t msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (postFailure_ != 0 && msg == postFailureMsg_) return postFailure_;
  posted_.push_back(msg);
  // TickCount takes no lock, so it can be called with mutex_ held. Equal indexes in the two
  // vectors describe one post; a failed post enters neither.
  postedTicks_.push_back(TickCount());
  return 0;
}

}  // namespace kovan::tray
