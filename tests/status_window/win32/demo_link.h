// An in-memory service link for the status window's demonstration program:
// the records and summary of a fixed scenario, a link error on demand, and
// counters of the requests the window sends.
#pragma once

#include "tray/status/memory_status_link.h"

namespace kovan::status {

class CDemoLink : public CMemoryStatusLink {
 public:
  // Two enclosures: drive 1 rebuilding its second disk (RAID1, 50 %), drive 3
  // degrading with a failed second disk, a disk 3 and case sensors of which
  // one reports a temperature fault.
  CDemoLink();
};

}  // namespace kovan::status
