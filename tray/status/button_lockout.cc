/*
 * Disables the request buttons when a request starts and enables them again when the timer fires.
 * BeginRequest locks and OnTimer unlocks, both through EnableButtons, where the first failing call
 * is reported, asks the window to close and leaves the remaining buttons untouched.
 */
#include "tray/status/button_lockout.h"

#include "tray/status/status_texts.h"

namespace kovan::status {

void CButtonLockout::EnableButtons(bool enable) {
  enabled_ = enable;
  if (enable) {
    controls_.StopTimer(TIMER_BUTTON_ENABLE);
  } else {
    // The focus moves first, because a button that is disabled while focused would leave the
    // keyboard without a target.
    controls_.FocusTree();
    const uint32_t error = controls_.StartTimer(TIMER_BUTTON_ENABLE, kButtonEnableMs);
    if (error != 0) {
      host_.ReportError(error, MSG_INIT_DISPLAY_ERROR, "SetTimer(TIMER_BUTTON_ENABLE)");
      host_.PostClose();
      return;
    }
  }
  static const char* const kInserts[] = {"m_buttonRefresh.EnableWindow()", "m_buttonBuzzerOff.EnableWindow()",
                                         "m_buttonActiveRepairStart.EnableWindow()",
                                         "m_buttonActiveRepairStop.EnableWindow()"};
  for (int n = 0; n < kRequestButtons; ++n) {
    const uint32_t error = controls_.EnableButton(n, enable);
    if (error != 0) {
      host_.ReportError(error, MSG_MONITOR_ERROR, kInserts[n]);
      host_.PostClose();
      return;
    }
  }
}

bool CButtonLockout::BeginRequest() {
  if (!enabled_) return false;
  EnableButtons(false);
  return true;
}

void CButtonLockout::OnTimer(unsigned timerId) {
  if (timerId == TIMER_BUTTON_ENABLE) EnableButtons(true);
}

}  // namespace kovan::status
