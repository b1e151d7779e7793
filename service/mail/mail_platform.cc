/*
 * Supplies two built-in English texts and puts a time limit on calls that have none. For the
 * limit, a detached thread and the waiting caller share one block: the helper stores its result
 * and sets the flag under the mutex, and the caller waits for that flag.
 */
#include "service/mail/mail_platform.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace kovan {

std::string CEnglishMailStrings::Load(uint32_t stringId, size_t maxChars) {
  std::string text;
  if (stringId == IDS_MAIL_SUBJECT) text = "[TORVENIX NAVLIX Notification]";
  if (stringId == IDS_MAIL_HEADING) text = "The following error occrred.\r\n";
  if (text.size() > maxChars) text.resize(maxChars);
  return text;
}

uint32_t RunWithTimeout(std::function<uint32_t()> work, uint32_t timeoutMs) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    uint32_t result = 0;
  };
  // Owned by both sides, so a helper that ends after the caller gave up still writes to live
  // memory.
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work = std::move(work)] {
      // Stays the result if work throws.
      uint32_t result = kNetHostNotFound;
      try {
        result = work();
      } catch (...) {
      }
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result = result;
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
  } catch (...) {
    return kNetHostNotFound;
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared->finished; })) {
    return kNetTimedOut;
  }
  return shared->result;
}

}  // namespace kovan
