// The service link as the status window sees it (status::IStatusLink).
#pragma once

#include "tray/link/link.h"
#include "tray/status/status_link.h"

namespace kovan::tray {

class CStatusLinkAdapter : public status::IStatusLink {
 public:
  explicit CStatusLinkAdapter(CMonitorLink& link) : link_(link) {}
  void Lock() override { link_.Lock(); }
  void Unlock() override { link_.Unlock(); }
  uint32_t LastError() const override { return link_.GetLastErrorCode(); }
  std::string ErrorText() const override { return link_.GetErrorText(); }
  size_t RecordCount() const override { return link_.GetRecordCount(); }
  // Only when the records held reach the kept count: readers go by the count.
  const KOVANINFO* Records() const override {
    return link_.GetHeldRecordCount() >= link_.GetRecordCount() ? link_.GetRecords() : nullptr;
  }
  const SUMMARYINFO& Summary() const override { return link_.GetResponse().Summary; }
  uint32_t Interval() const override { return link_.Interval; }
  bool RequestRefresh() override { return link_.RequestRefresh(); }
  bool RequestBuzzerOff() override { return link_.RequestBuzzerOff(); }

 private:
  CMonitorLink& link_;
};

}  // namespace kovan::tray
