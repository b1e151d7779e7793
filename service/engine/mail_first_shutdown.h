// The temperature shutdown with its alert first: the notification that
// explains the shutdown is handed off just before, and the machine would go
// down before it was sent. The request waits, on a thread of its own and so
// off the engine's lock, until the first attempt of that notification to
// every recipient has ended, at most kShutdownMailWaitMs, and is then made.
// Manager edition.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "service/engine/engine_mail.h"
#include "service/engine/shutdown.h"

namespace kovan {

inline constexpr uint32_t kShutdownMailWaitMs = 60000;

class CMailFirstShutdown : public IShutdown {
 public:
  // inner and mail must outlive this object; the destructor waits for a
  // request under way (at most the bounded wait and the request).
  CMailFirstShutdown(IShutdown& inner, IEngineMail& mail, uint32_t waitMs = kShutdownMailWaitMs)
      : m_inner(inner), m_mail(mail), m_waitMs(waitMs) {}
  ~CMailFirstShutdown() override;
  CMailFirstShutdown(const CMailFirstShutdown&) = delete;
  CMailFirstShutdown& operator=(const CMailFirstShutdown&) = delete;

  // Returns at once; one request at a time (a second call while one waits
  // does nothing more). Without a hand-off to wait for (mail that cannot
  // tell), the request is made at once on the caller's thread.
  void ShutdownMachine() override;

 private:
  IShutdown& m_inner;
  IEngineMail& m_mail;
  uint32_t m_waitMs;
  std::atomic<bool> m_pending{false};
  std::thread m_thread;
};

}  // namespace kovan
