/*
 * Presses the Start or Stop button against a rigged link and a recording window, one table row at
 * a time. Each row writes its enclosures into the fake service, polls once so that the link holds
 * them, and calls the handler. The box shown, the button lock and the two link events are then
 * compared with the row.
 */
#include "tray/shell/active_repair.h"

#include <gtest/gtest.h>

#include <vector>

#include "resources/navlix-u/resource.h"
#include "tray/link/link_fake.h"

namespace kovan::tray {
namespace {

using testing::CLinkRig;
using testing::CTrayReportingScope;

// Keeps every step it is given, so a missing or a second box shows up in the count.
class CWindow : public IActiveRepairWindow {
 public:
  bool answerYes = true;
  std::vector<ActiveRepairStep> shown;
  bool locked = false;
  bool ShowStep(const ActiveRepairStep& step) override {
    shown.push_back(step);
    // Only a question can be answered Yes; a refusal returns false even when answerYes is true.
    return step.kind == ActiveRepairStep::kAsk && answerYes;
  }
  void LockButtons() override { locked = true; }
};

struct Enclosure {
  uint8_t status;  // array status code, record byte 58
  uint8_t repair;  // Active Repair state, bits 6-7 of record byte 507
};

TEST(ActiveRepairButtons, DecisionAndWhatFollowsAYes) {
  // Event slots count up from 0, so -1 matches neither event and both are expected unsignalled.
  constexpr int kNone = -1;
  using Step = ActiveRepairStep;
  const Step askStart{Step::kAsk, IDS_ACTRPR_START_ASK, IDS_CONFIRMATION};
  const Step askStop{Step::kAsk, IDS_ACTRPR_STOP_ASK, IDS_CONFIRMATION};
  const Step running{Step::kRefuse, IDS_ACTRPR_RUNNING, IDS_INFORMATION};
  const Step stopped{Step::kRefuse, IDS_ACTRPR_STOPPED, IDS_INFORMATION};
  const Step rebuilding{Step::kRefuse, IDS_ACTRPR_REBUILDING, IDS_INFORMATION};
  const Step noRecord{Step::kNoEnclosure, 0, IDS_INFORMATION};
  struct Case {
    const char* name;
    bool start;
    std::vector<Enclosure> enclosures;  // empty: the link holds no record
    bool answerYes;
    Step step;
    int event;  // the request made, or kNone
  };
  // The repair state comes from the first enclosure alone, but a rebuild on the second one also
  // refuses the request.
  const Case cases[] = {
      {"start, idle", true, {{0, 0}}, true, askStart, EVENT_ACTRPR_START},
      {"start declined", true, {{0, 0}}, false, askStart, kNone},
      {"start, running", true, {{0, 1}}, true, running, kNone},
      {"start, ended with error counts as not running", true, {{0, 2}}, true, askStart, EVENT_ACTRPR_START},
      {"start while the second enclosure rebuilds", true, {{0, 0}, {2, 0}}, true, rebuilding, kNone},
      {"start in rebuild pause", true, {{3, 0}}, true, rebuilding, kNone},
      {"running wins over rebuilding", true, {{2, 1}}, true, running, kNone},
      {"stop, running", false, {{0, 1}}, true, askStop, EVENT_ACTRPR_STOP},
      {"stop declined", false, {{0, 1}}, false, askStop, kNone},
      {"stop, idle", false, {{0, 0}}, true, stopped, kNone},
      {"stop while rebuilding", false, {{0, 1}, {2, 0}}, true, rebuilding, kNone},
      {"start without records", true, {}, true, noRecord, kNone},
      {"stop without records", false, {}, true, noRecord, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTrayReportingScope reporting;
    CLinkRig rig;
    rig.service.Set(1, 1, static_cast<uint8_t>(c.enclosures.size()));
    for (size_t i = 0; i < c.enclosures.size(); ++i) {
      uint8_t* record = RecordBytes(rig.service.records[i]);
      // The status goes into the low four bits here: status 3 gives 0x13.
      record[rec::kStatus] = static_cast<uint8_t>(0x10 | c.enclosures[i].status);
      // State 1 becomes 0x40 and state 2 becomes 0x80; only 1 counts as running.
      record[rec::kActiveRepair] = static_cast<uint8_t>(c.enclosures[i].repair << 6);
    }
    for (int slot = 0; slot < kLinkEventCount; ++slot) ASSERT_EQ(rig.host.CreateEvent(slot), 0u);
    // Until this poll the link has not fetched the records set above.
    rig.link.Request(CMD_STATUS);

    CWindow window;
    window.answerYes = c.answerYes;
    OnActiveRepairButton(c.start, rig.link, window);
    // An assertion, because the lines below read the first element.
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].kind, c.step.kind);
    EXPECT_EQ(window.shown[0].textId, c.step.textId);
    EXPECT_EQ(window.shown[0].captionId, c.step.captionId);
    // The lock must go with a request and nothing else: a declined question leaves the buttons
    // usable.
    EXPECT_EQ(window.locked, c.event != kNone);
    // Both events are checked in every row, so a press that signals the wrong one, or both, fails.
    EXPECT_EQ(rig.host.IsSignalled(EVENT_ACTRPR_START), c.event == EVENT_ACTRPR_START);
    EXPECT_EQ(rig.host.IsSignalled(EVENT_ACTRPR_STOP), c.event == EVENT_ACTRPR_STOP);
  }
}

}  // namespace
}  // namespace kovan::tray
