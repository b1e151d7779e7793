/*
 * Checks the message texts and error boxes against the real message table, with a recorder in
 * place of the screen. The fixture installs both targets before a test and puts the previous ones
 * back after it. The tests then compare returned numbers, formatted texts and the recorded boxes,
 * including the fallback texts for a missing message and a failed box.
 */
#include "tray/base/tray_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovan::tray {
namespace {

constexpr uint32_t kNoSuchMessage = 99;  // below the table

struct Box {
  OwnerWindow owner;
  std::string text;
  std::string caption;
  uint32_t style;
};

class CBoxRecorder : public ITrayBoxSink {
 public:
  uint32_t Show(OwnerWindow owner, const std::string& text, const std::string& caption, uint32_t style) override {
    boxes.push_back({owner, text, caption, style});
    // The box is recorded before its result is chosen, so a box that fails is still seen by the
    // test.
    return failures.empty() ? 0 : Pop();
  }
  uint32_t Pop() {
    const uint32_t f = failures.front();
    failures.erase(failures.begin());
    return f;
  }
  std::vector<Box> boxes;
  std::vector<uint32_t> failures;  // results of the next Show calls; empty: success
};

class TrayMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetTrayReporting({&source_, &boxes_});
    DisplayName() = "NAVLIX Manager";
  }
  // The previous targets return while source_ and boxes_ still exist, because the reporting holds
  // plain pointers to them.
  void TearDown() override {
    SetTrayReporting(previous_);
    DisplayName().clear();
  }
  CTableMessageSource source_{TrayMessageTable()};
  CBoxRecorder boxes_;
  TrayReporting previous_;
  // Only its address is used, as an opaque owner handle that the recorder never dereferences.
  int owner_ = 0;
};

TEST_F(TrayMessages, TextFormKeepsLineBreakConvention) {
  struct Case {
    uint32_t id;
    std::vector<MsgArg> args;
    const char* text;
  };
  // Some texts end in a line break and others do not, and both forms must come out unchanged. The
  // inserts are numbered, not taken in reading order: {3, 23} gives drive 3 and error 23, although
  // the error stands first in the text.
  const Case cases[] = {
      {MSG_APPNAME, {}, "NAVLIX Manager"},
      {MSG_NO_CONTROLLER, {}, "RAID controller cannot detect on the system.\r\n"},
      {MSG_HDD_ERROR, {2, 1}, "- HDD error occurred on PhysicalDrive2 RAID Hard disk HDD1.\r\n"},
      {MSG_ACCESS_ERROR, {3, 23}, "- Access error(23) occurred on PhysicalDrive3 RAID controller.\r\n"},
      {MSG_ACTRPR_ERROR, {}, "Error occured with Active Repair."},
      {MSG_INTERVAL, {5}, "Interval: 5 sec."},
      {MSG_CONNECT_ERROR, {"WaitNamedPipe()"}, "Failed to connect service program.\r\n\r\nWaitNamedPipe()\r\n"},
      {MSG_STATE_HDD_ERROR, {}, "HDD Erroe"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(MyIMsgTextV(text, c.id, c.args), 0u) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
}

TEST_F(TrayMessages, TextFormFallsBackToIdTexts) {
  std::string text = "old";
  const uint32_t error = MyIMsg(text, kNoSuchMessage);
  EXPECT_NE(error, 0u);
  EXPECT_EQ(text, "ID 99:Error " + std::to_string(error));
  // An insert the message needs but was not given is a formatting failure too.
  EXPECT_NE(MyIMsg(text, MSG_HDD_ERROR, 1), 0u);
  // The error number is left open here; 114 is the id of MSG_HDD_ERROR.
  EXPECT_EQ(text.rfind("ID 114:Error ", 0), 0u);
}

TEST_F(TrayMessages, JapaneseTableHasEveryMessage) {
  const MessageTable& table = TrayMessageTable();
  for (uint32_t id = kFirstMessageId; id <= kLastMessageId; ++id) {
    const MessageEntry* en = table.Find(id, kLangEnglish);
    const MessageEntry* ja = table.Find(id, kLangJapanese);
    ASSERT_NE(en, nullptr) << id;
    ASSERT_NE(ja, nullptr) << id;
    // Both variants agree on the final line break.
    const auto ends = [](const MessageEntry* e) {
      const std::string_view t(e->utf8, e->utf8Length);
      // In message tables %0 ends a text without its final line break, so a difference here would
      // give the two languages different endings. The size test comes first because substr throws
      // when the start lies past the end.
      return t.size() >= 4 && t.substr(t.size() - 4) == "%0\r\n";
    };
    EXPECT_EQ(ends(en), ends(ja)) << id;
  }
}

TEST_F(TrayMessages, MyErrorFramesMessageWithErrorAndSystemText) {
  EXPECT_EQ(MyError(&owner_, 6, MSG_MONITOR_ERROR, "SetEvent(GET)"), 0u);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  const Box& box = boxes_.boxes[0];
  EXPECT_EQ(box.owner, &owner_);
  EXPECT_EQ(box.caption, "NAVLIX Manager");
  // kBoxOk is 0, so the combined style equals the icon flag alone.
  EXPECT_EQ(box.style, kBoxIconError);
  std::string systemText;
  source_.SystemText(6, &systemText);  // may be unknown: then empty
  EXPECT_EQ(box.text, "Error occurred during status monitoring.\r\n\r\nSetEvent(GET)\r\n\r\nError(6): " + systemText);
}

TEST_F(TrayMessages, MyErrorShowsFallbackWhenMessageMissing) {
  const uint32_t failure = MyError(nullptr, 2, kNoSuchMessage);
  EXPECT_NE(failure, 0u);
  // One box only: the message fails before the frame is tried, so MyMessageBoxV never runs.
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "MyError(2, 99) : Error (" + std::to_string(failure) + ")");
}

TEST_F(TrayMessages, MyMessageBoxReportsFailedBox) {
  // Only the first Show fails; the list is empty at the second, so the fallback box succeeds. The
  // caller still gets 1400, the error of the first.
  boxes_.failures = {1400};
  EXPECT_EQ(MyMessageBox(nullptr, MSG_NOT_SUPPORTED_OS), 1400u);
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[0].text, "This software is only for Windows Strage Server 2003.");
  EXPECT_EQ(boxes_.boxes[1].text, "MyMessageBox(102) : Error (1400)");
}

}  // namespace
}  // namespace kovan::tray
