// The status window's Start and Stop Active Repair buttons (IDC_ACTRPR_START
// and IDC_ACTRPR_STOP): what the operator is told or asked, and what a Yes
// sets off.
// The decision reads the link's first record and IsRebuilding; the whole
// handler runs under the link lock, message boxes included, so the state it
// tested cannot change before the request is made.
#pragma once

#include <cstdint>

#include "common/records.h"
#include "tray/link/link.h"

namespace kovan::tray {

struct ActiveRepairStep {
  enum Kind {
    kNoEnclosure,  // no record to judge by: MSG_NO_CONTROLLER_DETECTED captioned with IDS_INFORMATION
    kRefuse,       // string textId captioned with IDS_INFORMATION, OK button
    kAsk,          // string textId captioned with IDS_CONFIRMATION, Yes and No
  };
  Kind kind;
  unsigned textId;     // string-table id, IDS_... (kRefuse, kAsk)
  unsigned captionId;  // string-table id, IDS_...
};

// start: the Start button (else Stop). first: the link's first record, or nullptr
// when it holds none. rebuilding: the link's IsRebuilding.
ActiveRepairStep DecideActiveRepair(bool start, const KOVANINFO* first, bool rebuilding);

// What the handler needs from the window.
class IActiveRepairWindow {
 public:
  virtual ~IActiveRepairWindow() = default;
  // A box owned by the status window; true when the operator answered Yes.
  virtual bool ShowStep(const ActiveRepairStep& step) = 0;
  // The request buttons' lock-out (EnableButtons with false).
  virtual void LockButtons() = 0;
};

// The button handler: decides, shows the box and, after a Yes, locks the
// request buttons and asks the link to start or stop Active Repair.
// User-interface thread.
void OnActiveRepairButton(bool start, CMonitorLink& link, IActiveRepairWindow& window);

}  // namespace kovan::tray
