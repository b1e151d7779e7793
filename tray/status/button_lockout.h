// The three-second lock-out of the status window's request buttons (Refresh,
// Buzzer OFF and, in the manager edition, Start and Stop Active Repair):
// after a request they are disabled and the timer TIMER_BUTTON_ENABLE
// enables them again.
#pragma once

#include <cstdint>
#include <string>

#include "common/edition.h"
#include "tray/status/tree_control.h"

namespace kovan::status {

inline constexpr unsigned TIMER_BUTTON_ENABLE = 1;
inline constexpr unsigned kButtonEnableMs = 3000;
inline constexpr int kRequestButtons = kMonitorEdition ? 2 : 4;

// The window side of the lock-out. UI thread only.
class ILockoutControls {
 public:
  virtual ~ILockoutControls() = default;
  // Moves the dialog focus to the tree.
  virtual void FocusTree() = 0;
  // 0, or the error number of the failed SetTimer.
  virtual uint32_t StartTimer(unsigned id, unsigned ms) = 0;
  virtual void StopTimer(unsigned id) = 0;
  // EnableWindow on request button n (0 Refresh, 1 Buzzer OFF, 2 Start,
  // 3 Stop Active Repair): 0, or the error number when it failed.
  virtual uint32_t EnableButton(int n, bool enable) = 0;
};

class CButtonLockout {
 public:
  CButtonLockout(ILockoutControls& controls, IStatusHost& host) : controls_(controls), host_(host) {}

  bool Enabled() const { return enabled_; }
  void EnableButtons(bool enable);
  // The Refresh and Buzzer OFF handlers: true when the request may go out
  // (the buttons were enabled; they are locked now).
  bool BeginRequest();
  // WM_TIMER.
  void OnTimer(unsigned timerId);

 private:
  ILockoutControls& controls_;
  IStatusHost& host_;
  bool enabled_ = true;
};

}  // namespace kovan::status
