#include "service/engine/mail_first_shutdown.h"

#include <system_error>

namespace kovan {

CMailFirstShutdown::~CMailFirstShutdown() {
  if (m_thread.joinable()) m_thread.join();
}

void CMailFirstShutdown::ShutdownMachine() {
  const uint64_t handOff = m_mail.LastHandOff();
  if (handOff == 0) {
    // Nothing was handed off that could be waited for.
    m_inner.ShutdownMachine();
    return;
  }
  if (m_pending.exchange(true)) return;
  if (m_thread.joinable()) m_thread.join();  // an earlier request, long done
  try {
    m_thread = std::thread([this, handOff] {
      m_mail.WaitAttempted(handOff, m_waitMs);
      m_inner.ShutdownMachine();
      m_pending = false;
    });
  } catch (const std::system_error&) {
    // No thread for the wait: the machine's safety comes first.
    m_inner.ShutdownMachine();
    m_pending = false;
  }
}

}  // namespace kovan
