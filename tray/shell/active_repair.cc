/*
 * Splits a button press into a decision that touches neither link nor window and a handler that
 * feeds it the link's state and carries out the result.
 */
#include "tray/shell/active_repair.h"

// The monitor edition has no Active Repair: nothing here is built for it.
#if !KOVAN_MONITOR_EDITION

#include "resources/navlix-u/resource.h"

namespace kovan::tray {

ActiveRepairStep DecideActiveRepair(bool start, const KOVANINFO* first, bool rebuilding) {
  if (first == nullptr) return {ActiveRepairStep::kNoEnclosure, 0, IDS_INFORMATION};
  const bool running = StatusView(*first).ActiveRepairState() == kActiveRepairRunning;
  // The repair state is tested before the rebuild, so Start during both reports running, not
  // rebuilding.
  if (start && running) return {ActiveRepairStep::kRefuse, IDS_ACTRPR_RUNNING, IDS_INFORMATION};
  if (!start && !running) return {ActiveRepairStep::kRefuse, IDS_ACTRPR_STOPPED, IDS_INFORMATION};
  if (rebuilding) return {ActiveRepairStep::kRefuse, IDS_ACTRPR_REBUILDING, IDS_INFORMATION};
  const unsigned ask = start ? IDS_ACTRPR_START_ASK : IDS_ACTRPR_STOP_ASK;
  return {ActiveRepairStep::kAsk, ask, IDS_CONFIRMATION};
}

void OnActiveRepairButton(bool start, CMonitorLink& link, IActiveRepairWindow& window) {
  CLinkLock lock(link);
  const ActiveRepairStep step = DecideActiveRepair(start, link.GetRecord(0), link.IsRebuilding());
  // ShowStep is called first so that refusals are shown too; the kind test then keeps even a true
  // answer to them from making a request.
  if (!window.ShowStep(step) || step.kind != ActiveRepairStep::kAsk) return;
  window.LockButtons();
  if (start) {
    link.RequestActiveRepairStart();
  } else {
    link.RequestActiveRepairStop();
  }
}

}  // namespace kovan::tray

#endif  // !KOVAN_MONITOR_EDITION
