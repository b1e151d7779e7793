// What the status window needs from the service link: its lock, the copies
// it keeps and the two requests the window's buttons send. The tray
// program's link implements it; tests use an in-memory one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/records.h"

namespace kovan::status {

class IStatusLink {
 public:
  virtual ~IStatusLink() = default;
  // The link's recursive lock. The readers below are called only while the
  // calling thread holds it.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Win32 error number of the last failed exchange; 0 while healthy.
  virtual uint32_t LastError() const = 0;
  // The composed text for LastError() (may be empty).
  virtual std::string ErrorText() const = 0;
  // Record count of the kept response and the records; Records() is null
  // when the link holds none. Readers go by the count.
  virtual size_t RecordCount() const = 0;
  virtual const KOVANINFO* Records() const = 0;
  // The summary of the kept response.
  virtual const SUMMARYINFO& Summary() const = 0;
  // Monitoring interval in milliseconds.
  virtual uint32_t Interval() const = 0;
  // Requests to the service; they only signal the link's worker.
  virtual bool RequestRefresh() = 0;
  virtual bool RequestBuzzerOff() = 0;
};

// Holds the link's lock for one scope.
class CLinkLock {
 public:
  explicit CLinkLock(IStatusLink& link) : link_(link) { link_.Lock(); }
  ~CLinkLock() { link_.Unlock(); }
  CLinkLock(const CLinkLock&) = delete;
  CLinkLock& operator=(const CLinkLock&) = delete;

 private:
  IStatusLink& link_;
};

// The record of enclosure i, or null when the link holds no such record.
inline const KOVANINFO* LinkRecord(const IStatusLink& link, size_t i) {
  if (link.Records() == nullptr || i >= link.RecordCount()) return nullptr;
  return link.Records() + i;
}

}  // namespace kovan::status
