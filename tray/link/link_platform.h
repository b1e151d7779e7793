// What the service link needs from the platform: one client end of the
// service's pipe, the link's manual-reset events (six in the manager
// edition, four in the monitor edition: kLinkEventCount in link.h), a worker
// thread, a tick counter and posting to the owner window. The Win32 forms
// are in win32/; the in-memory pipe (common/platform/pipe_memory.h) and the
// host of memory_link.h serve the native tests.
#pragma once

#include <cstdint>
#include <functional>

#include "common/platform/pipe_client.h"
#include "common/platform/service_exchange.h"
#include "tray/base/tray_messages.h"

namespace kovan::tray {

// The client end of the service's pipe (common/platform/pipe_client.h).
using ILinkPipe = kovan::IPipeClient;

// Wait results of ILinkHost::WaitAny besides the event slots.
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

class ILinkHost {
 public:
  virtual ~ILinkHost() = default;
  // The manual-reset events, slots 0 to kLinkEventCount - 1. Create
  // returns 0 or the error.
  virtual bool HasEvent(int slot) const = 0;
  virtual uint32_t CreateEvent(int slot) = 0;
  virtual uint32_t SetEvent(int slot) = 0;
  virtual uint32_t ResetEvent(int slot) = 0;
  // Waits for any event; the lowest signalled slot wins. Returns the slot,
  // kWaitTimeout, or kWaitFailed with the error in *error.
  virtual int WaitAny(uint32_t timeoutMs, uint32_t* error) = 0;
  virtual void CloseEvents() = 0;

  // The worker thread: Start returns 0 or the error; Join waits up to the
  // time-out and returns 0 once the thread has ended, else the error (1460
  // for a time-out).
  virtual bool HasThread() const = 0;
  virtual uint32_t StartThread(std::function<void()> body) = 0;
  virtual uint32_t JoinThread(uint32_t timeoutMs) = 0;
  virtual void CloseThread() = 0;

  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // Posts a message without payload to the owner; 0 or the error.
  virtual uint32_t Post(OwnerWindow owner, uint32_t msg) = 0;
  // The random spread added to each poll's wait (0 to kPollSpreadMs).
  virtual uint32_t PollSpread() { return RandomPollSpread(); }
};

}  // namespace kovan::tray
