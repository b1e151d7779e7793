// An in-memory service link for the status window's demonstration program:
// the records and summary of a fixed scenario, a link error on demand, and
// counters of the requests the window sends.
#pragma once

#include <string>
#include <vector>

#include "tray/status/status_link.h"

namespace kovan::status {

class CDemoLink : public IStatusLink {
 public:
  // Two enclosures: drive 1 rebuilding its second disk (RAID1, 50 %), drive 3
  // degrading with a failed second disk, a disk 3 and case sensors of which
  // one reports a temperature fault.
  CDemoLink();

  void Lock() override { ++depth; }
  void Unlock() override { --depth; }
  uint32_t LastError() const override { return error; }
  std::string ErrorText() const override { return errorText; }
  size_t RecordCount() const override { return records.size(); }
  const KOVANINFO* Records() const override { return records.empty() ? nullptr : records.data(); }
  const SUMMARYINFO& Summary() const override { return summary; }
  uint32_t Interval() const override { return interval; }
  bool RequestRefresh() override {
    ++refreshRequests;
    return true;
  }
  bool RequestBuzzerOff() override {
    ++buzzerRequests;
    return true;
  }

  std::vector<KOVANINFO> records;
  SUMMARYINFO summary{};
  uint32_t error = 0;
  std::string errorText;
  uint32_t interval = 10000;
  int depth = 0;
  int refreshRequests = 0;
  int buzzerRequests = 0;
};

}  // namespace kovan::status
