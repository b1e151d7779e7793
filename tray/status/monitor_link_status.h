// The service link as the status window reads it: CMonitorLink's lock,
// copies and requests behind IStatusLink.
#pragma once

#include <algorithm>

#include "tray/shell/link.h"
#include "tray/status/status_link.h"

namespace kovan::status {

class CMonitorLinkStatus : public IStatusLink {
 public:
  explicit CMonitorLinkStatus(tray::CMonitorLink& link) : link_(link) {}
  void Lock() override { link_.Lock(); }
  void Unlock() override { link_.Unlock(); }
  uint32_t LastError() const override { return link_.GetLastErrorCode(); }
  std::string ErrorText() const override { return link_.GetErrorText(); }
  // Only records both announced by the kept response and actually held.
  size_t RecordCount() const override { return std::min<size_t>(link_.GetRecordCount(), link_.GetHeldRecordCount()); }
  const KOVANINFO* Records() const override { return link_.GetRecords(); }
  const SUMMARYINFO& Summary() const override { return link_.GetResponse().Summary; }
  uint32_t Interval() const override { return link_.Interval; }
  bool RequestRefresh() override { return link_.RequestRefresh(); }
  bool RequestBuzzerOff() override { return link_.RequestBuzzerOff(); }

 private:
  tray::CMonitorLink& link_;
};

}  // namespace kovan::status
