/*
 * Runs the lock-out against fake controls that write down each call, so the tests can check both
 * what is called and in which order. They cover a full lock and unlock, a timer that fails to
 * start and a failure at each button, with reports and close requests read from the fake host. The
 * lists expect four buttons, the manager edition's count.
 */
#include "tray/status/button_lockout.h"

#include <gtest/gtest.h>

#include <vector>

#include "tray/status/status_fake.h"

namespace kovan::status {
namespace {

class FakeControls : public ILockoutControls {
 public:
  void FocusTree() override { calls.push_back("focus"); }
  uint32_t StartTimer(unsigned id, unsigned ms) override {
    calls.push_back("start " + std::to_string(id) + " " + std::to_string(ms));
    return timerError;
  }
  void StopTimer(unsigned id) override { calls.push_back("kill " + std::to_string(id)); }
  uint32_t EnableButton(int n, bool enable) override {
    calls.push_back((enable ? "enable " : "disable ") + std::to_string(n));
    // The default failButton of -1 matches no button, so nothing fails unless a test picks one.
    return n == failButton ? 1400u : 0u;
  }
  std::vector<std::string> calls;
  uint32_t timerError = 0;
  int failButton = -1;
};

TEST(ButtonLockout, ARequestLocksTheFourButtonsUntilTheTimer) {
  FakeControls controls;
  testing::CFakeHost host;
  CButtonLockout lockout(controls, host);
  EXPECT_TRUE(lockout.Enabled());
  EXPECT_TRUE(lockout.BeginRequest());
  EXPECT_FALSE(lockout.Enabled());
  // The timer starts before any button is disabled, so a timer failure cannot leave buttons locked
  // with nothing to unlock them.
  EXPECT_EQ(controls.calls,
            (std::vector<std::string>{"focus", "start 1 3000", "disable 0", "disable 1", "disable 2", "disable 3"}));
  // A second press within the lock-out sends nothing.
  controls.calls.clear();
  EXPECT_FALSE(lockout.BeginRequest());
  EXPECT_TRUE(controls.calls.empty());
  lockout.OnTimer(2);  // the blink timer is not ours
  EXPECT_FALSE(lockout.Enabled());
  lockout.OnTimer(TIMER_BUTTON_ENABLE);
  EXPECT_TRUE(lockout.Enabled());
  // The timer is stopped first, since a Windows timer keeps firing until it is killed.
  EXPECT_EQ(controls.calls, (std::vector<std::string>{"kill 1", "enable 0", "enable 1", "enable 2", "enable 3"}));
  EXPECT_TRUE(host.reports.empty());
  EXPECT_TRUE(lockout.BeginRequest());
}

TEST(ButtonLockout, TimerFailureIsReportedAndCloses) {
  FakeControls controls;
  controls.timerError = 8;
  testing::CFakeHost host;
  CButtonLockout lockout(controls, host);
  lockout.EnableButtons(false);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].error, 8u);
  EXPECT_EQ(host.reports[0].id, MSG_INIT_DISPLAY_ERROR);
  EXPECT_EQ(host.reports[0].insert, "SetTimer(TIMER_BUTTON_ENABLE)");
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(controls.calls.back(), "start 1 3000");  // no button touched
}

TEST(ButtonLockout, FirstButtonFailureStopsTheRow) {
  const char* inserts[] = {"m_buttonRefresh.EnableWindow()", "m_buttonBuzzerOff.EnableWindow()",
                           "m_buttonActiveRepairStart.EnableWindow()", "m_buttonActiveRepairStop.EnableWindow()"};
  for (int n = 0; n < 4; ++n) {
    FakeControls controls;
    controls.failButton = n;
    testing::CFakeHost host;
    CButtonLockout lockout(controls, host);
    lockout.EnableButtons(true);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].id, MSG_MONITOR_ERROR);
    EXPECT_EQ(host.reports[0].error, 1400u);
    EXPECT_EQ(host.reports[0].insert, inserts[n]);
    EXPECT_EQ(host.closes, 1);
    // For n = 2 the calls are kill 1, enable 0, enable 1 and enable 2; button 3 is not reached.
    EXPECT_EQ(controls.calls.back(), "enable " + std::to_string(n));
  }
}

}  // namespace
}  // namespace kovan::status
