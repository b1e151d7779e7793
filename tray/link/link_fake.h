// A stand-in for the service on the other end of the in-memory pipe, and the
// reporting targets the link's tests install.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/records.h"
#include "common/report.h"
#include "tray/base/tray_messages.h"
#include "tray/link/link.h"
#include "tray/link/memory_link.h"

namespace kovan::testing {

// Answers as the pipe server does: the response block, and the records when
// the client's ID is stale and there are records.
struct CFakeService {
  PIPERESPONSE response{};
  std::vector<KOVANINFO> records;
  // Extra bytes cut from the end of the answer (short reads).
  size_t cut = 0;
  // Sends the records even when the ID matches (they must not be read).
  bool alwaysRecords = false;
  std::vector<PIPEREQUEST> seen;

  std::string Answer(const std::string& raw) {
    PIPEREQUEST request{};
    std::memcpy(&request, raw.data(), raw.size() < sizeof(request) ? raw.size() : sizeof(request));
    seen.push_back(request);
    std::string out(reinterpret_cast<const char*>(&response), sizeof(response));
    if (request.Command == CMD_STATUS && (alwaysRecords || request.Argument != response.ID) && response.Count != 0) {
      out.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(KOVANINFO));
    }
    if (cut != 0) out.resize(out.size() > cut ? out.size() - cut : 0);
    return out;
  }

  // A state with n records whose first byte is the drive number.
  void Set(uint32_t recordId, uint32_t errorId, uint8_t count, uint32_t next = 4000, uint32_t interval = 5000) {
    response.ID = recordId;
    response.Summary.ErrorID = errorId;
    response.Count = count;
    response.Next = next;
    response.Interval = interval;
    records.assign(count, KOVANINFO{});
    for (uint8_t i = 0; i < count; ++i) records[i].byDrive = i;
  }
};

// A fresh link on the in-memory pipe with the stand-in service at its other
// end, for tables of cases that each want their own.
struct CLinkRig {
  CFakeService service;
  tray::CMemoryPipe pipe;
  tray::CMemoryLinkHost host;
  tray::CMonitorLink link{pipe, host};
  // virtualClock: the host's virtual clock (CMemoryLinkHost).
  explicit CLinkRig(bool virtualClock = false) : host(virtualClock) {
    pipe.SetServer([this](const std::string& raw) { return service.Answer(raw); });
  }
};

struct ShownBox {
  std::string text;
  uint32_t style;
};

class CBoxLog : public tray::ITrayBoxSink {
 public:
  uint32_t Show(tray::OwnerWindow, const std::string& text, const std::string&, uint32_t style) override {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.push_back({text, style});
    return 0;
  }
  std::vector<ShownBox> Boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ShownBox> boxes_;
};

// Installs the tray message table and a box log for one test.
class CTrayReportingScope {
 public:
  CTrayReportingScope() { previous_ = tray::SetTrayReporting({&source_, &boxes_}); }
  ~CTrayReportingScope() { tray::SetTrayReporting(previous_); }
  CBoxLog& Boxes() { return boxes_; }
  IMessageSource& Source() { return source_; }

 private:
  CTableMessageSource source_{TrayMessageTable()};
  CBoxLog boxes_;
  tray::TrayReporting previous_;
};

}  // namespace kovan::testing
