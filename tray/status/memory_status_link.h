// The service link in memory, as the status window reads it: the records,
// summary and error as plain members, and counters of the lock and of the
// requests the window sends. The tests and the status window's
// demonstration program use it where the tray program has its link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tray/status/status_link.h"

namespace kovan::status {

class CMemoryStatusLink : public IStatusLink {
 public:
  void Lock() override {
    ++depth;
    ++locks;
  }
  void Unlock() override { --depth; }
  uint32_t LastError() const override { return error; }
  std::string ErrorText() const override { return errorText; }
  size_t RecordCount() const override { return count; }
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

  // The records and a count to match.
  void SetRecords(std::vector<KOVANINFO> r) {
    records = std::move(r);
    count = records.size();
  }

  // Lock depth now (0 when balanced) and locks taken so far.
  int depth = 0;
  int locks = 0;
  uint32_t error = 0;
  std::string errorText;
  // The record count the link reports; it may differ from the records held,
  // as the real link's kept count may.
  size_t count = 0;
  std::vector<KOVANINFO> records;
  SUMMARYINFO summary{};
  uint32_t interval = 5000;
  int refreshRequests = 0;
  int buzzerRequests = 0;
};

}  // namespace kovan::status
