/*
 * Drives the status refresh against an in-memory tree, link, pane and host, and compares the
 * resulting items, images, keys, tooltip and pane texts. Tests change single bytes of the link's
 * records between refreshes, so they cover how an existing tree is altered as well as how a new
 * one is built. The tree's selection callback is wired back to the class under test, so selecting
 * an item in a test takes the same path as a notification. Failures are injected by operation name
 * with an error number.
 */
#include "tray/status/status_tree.h"

#include <gtest/gtest.h>

#include "tray/status/memory_tree.h"
#include "tray/status/status_fake.h"
#include "tray/status/status_texts.h"

namespace kovan::status {
namespace {

using testing::CFakeHost;
using testing::CFakePane;
using testing::MakeRecord;
using testing::SetByte;

// Two enclosures are loaded before each test, with drive numbers 1 and 3, so a drive number cannot
// be mistaken for a record index.
class StatusTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.onSelChanged = [this](TreeItem item) { status_.OnSelChanged(item); };
    link_.SetRecords({MakeRecord(1), MakeRecord(3)});
  }
  // Gives access to the link's own record, so a change shows up at the next Update() without
  // setting the records again.
  KOVANINFO& Rec(size_t i) { return link_.records[i]; }
  TreeItem Item(uint32_t key) const { return tree_.FindByData(key); }
  void Select(uint32_t key) { ASSERT_TRUE(tree_.SelectItem(Item(key))); }
  // Each refresh made through this helper is also checked for a released lock and a cleared
  // refresh flag, whether it succeeded or failed.
  bool Update() {
    const bool ok = status_.UpdateStatus();
    EXPECT_EQ(link_.depth, 0) << "link lock left held";
    EXPECT_FALSE(CStatusTree::Refreshing());
    return ok;
  }

  // Declared in order of use: the pane refers to the controls and the link, and the status tree to
  // all the others. Destruction runs the other way, so the status tree goes first.
  CMemoryTree tree_;
  CMemoryStatusLink link_;
  CFakePane controls_;
  CFakeHost host_;
  CDetailPane pane_{controls_, testing::EnglishTexts(), link_};
  CStatusTree status_{tree_, pane_, testing::EnglishTexts(), link_, host_};
};

// The number in brackets is the image and the hex value the key: 03030102 is status byte 3, bay 3,
// enclosure 1, kind 2. HDD4 is not connected and appears with the empty bay image only because
// byte 3, 0xF0, reports a case there.
TEST_F(StatusTreeTest, OneItemPerRecordWithDisksAndCases) {
  SetByte(Rec(1), rec::kHddFlags34, 0x10);            // disk 3 connected, mirror
  SetByte(Rec(1), rec::kBayStatus + 1, 0xA0);         // case bay of disk 2, no error
  SetByte(Rec(1), rec::kBayStatus + 3, 0xE0 | 0x10);  // case bay of disk 4, 12 V error
  ASSERT_TRUE(Update());
  EXPECT_EQ(tree_.Dump(),
            "NAVLIX [0] 00000000 +\n"
            "  HDD1 [8] 00000001\n"
            "  HDD2 [7] 00010001\n"
            "NAVLIX [0] 00000100 +\n"
            "  HDD1 [8] 00000101\n"
            "  HDD2 [7] 00010101 +\n"
            "    CASE [12] 01010102\n"
            "  HDD3 [7] 00020101\n"
            "  HDD4 [11] 00030101 +\n"
            "    CASE [13] 03030102\n");
}

// In a status byte bit 0x80 means present and the two bits below it name the bay, so 0xC0 is a
// present case at bay 2 and 0x60 an absent one at bay 3.
TEST_F(StatusTreeTest, DisksThreeAndFourOnlyWhenConnectedOrReportedByACaseBay) {
  struct Case {
    uint8_t flags34;
    uint8_t bayStatus[4];
    const char* children;
  };
  const Case cases[] = {
      {0x00, {0x00, 0x20, 0x40, 0x60}, "HDD1 HDD2"},
      {0x10, {0x00, 0x20, 0x40, 0x60}, "HDD1 HDD2 HDD3"},
      {0x01, {0x00, 0x20, 0x40, 0x60}, "HDD1 HDD2 HDD4"},
      {0x00, {0x00, 0x20, 0xC0, 0x60}, "HDD1 HDD2 HDD3 CASE"},
      {0x00, {0xE0, 0x20, 0x40, 0x00}, "HDD1 HDD2 HDD4 CASE"},
      // A later byte for the same bay without the present bit removes its case.
      {0x00, {0xE0, 0x20, 0x40, 0x60}, "HDD1 HDD2 HDD4"},
      // The first byte naming a bay decides; a later present one does not count.
      {0x00, {0x40, 0x20, 0xC0, 0x60}, "HDD1 HDD2"},
      {0x00, {0x00, 0x00, 0x00, 0x00}, "HDD1 HDD2"},
  };
  // The rows share one tree, so each starts from the items the previous row left and also checks
  // that those no longer wanted are removed.
  for (const Case& c : cases) {
    link_.SetRecords({MakeRecord()});
    SetByte(Rec(0), rec::kHddFlags12, 0x00);  // disks 1 and 2 appear unconnected
    SetByte(Rec(0), rec::kHddFlags34, c.flags34);
    for (unsigned s = 0; s < 4; ++s) SetByte(Rec(0), rec::kBayStatus + s, c.bayStatus[s]);
    ASSERT_TRUE(Update());
    std::string children;
    // Collects the disks in sibling order, each followed by its first child if it has one, which
    // makes the order part of the comparison.
    for (TreeItem h = tree_.Child(tree_.Child(kNoItem)); h != kNoItem; h = tree_.NextSibling(h)) {
      children += (children.empty() ? "" : " ") + tree_.ItemText(h);
      if (TreeItem cs = tree_.Child(h)) children += " " + tree_.ItemText(cs);
    }
    EXPECT_EQ(children, c.children) << int(c.flags34) << " " << int(c.bayStatus[0]) << int(c.bayStatus[2]);
    EXPECT_EQ(tree_.Find(Item(MakeKey(kItemHdd, 0, 0)))->image, kImageEmptyBay);
  }
}

// The bits are 0x10 connected, 0x20 rebuilding, 0x40 main and 0x80 error. The rows with several
// bits set fix which one wins.
TEST_F(StatusTreeTest, HddImages) {
  const std::pair<uint8_t, int> cases[] = {{0x00, kImageEmptyBay}, {0x80, kImageEmptyBay},   {0x10, kImageMirror},
                                           {0x50, kImageMain},     {0x30, kImageHddRebuild}, {0x70, kImageHddRebuild},
                                           {0x90, kImageHddError}, {0xF0, kImageHddError}};
  for (const auto& [bits, image] : cases) EXPECT_EQ(GetHddImage(bits), image) << int(bits);
}

// 0x24 and 0xA4 carry the same error bit and differ in the present bit, while 0x80 is present
// without an error. 0x83 shows that the two lowest bits count as a fault too.
TEST_F(StatusTreeTest, CaseFaultNeedsThePresentBit) {
  const std::pair<uint8_t, bool> cases[] = {{0xA4, true}, {0x24, false}, {0x80, false}, {0x83, true},
                                            {0x88, true}, {0x90, true},  {0xFF, true}};
  for (const auto& [status, fault] : cases) EXPECT_EQ(IsCaseFault(status), fault) << int(status);
}

// The first five fields go into the record, the last three are what the enclosure item and the
// tooltip must show for them.
struct DriveCase {
  uint8_t supported;
  uint32_t error;
  uint8_t status;
  uint8_t progress;
  uint8_t activeRepair;
  int image;
  bool leaf;
  const char* tip;
};

// The low half of the status byte selects the state, so 0x1E is the degraded start and 0x17 is
// unknown. Progress is in 256ths: 255 gives 99.61%, never 100%. The last row has both faults and
// must read as unsupported. An active repair byte of 0x40 leaves image, text and disks as in the
// row before it.
TEST_F(StatusTreeTest, EnclosureImageTextAndLeaf) {
  const DriveCase cases[] = {
      {1, 0, 0x10, 0, 0, kImageNormal, false, "Normal"},
      {1, 0, 0x10, 0, 0x40, kImageNormal, false, "Normal"},
      {1, 0, 0x11, 0, 0, kImageDegrading, false, "Degrading"},
      {1, 0, 0x1E, 0, 0, kImageDegrading, false, "Degrading"},
      {1, 0, 0x12, 128, 0, kImageRebuilding, false, "Rebuilding(50.00%)"},
      {1, 0, 0x12, 255, 0, kImageRebuilding, false, "Rebuilding(99.61%)"},
      {1, 0, 0x13, 0, 0, kImageRebuildPause, false, "Rebuild Pause(0.00%)"},
      {1, 0, 0x14, 0, 0, kImageSystemPause, true, "System Pause"},
      {1, 0, 0x15, 0, 0, kImageSystemStop, true, "System Stop"},
      {1, 0, 0x17, 0, 0, kImageUnknown, true, "Unknown"},
      {1, 0, 0x1F, 0, 0, kImageUnknown, true, "Unknown"},
      {0, 0, 0x00, 0, 0, kImageUnknown, true, "Non support"},
      {1, 23, 0x10, 0, 0, kImageUnknown, true, "Error(23)"},
      {0, 22, 0x10, 0, 0, kImageUnknown, true, "Non support"},
  };
  for (const DriveCase& c : cases) {
    // Start from a full tree each time, so a leaf must lose its children.
    link_.SetRecords({MakeRecord()});
    ASSERT_TRUE(Update());
    Rec(0).bSupported = c.supported;
    Rec(0).dwError = c.error;
    SetByte(Rec(0), rec::kStatus, c.status);
    SetByte(Rec(0), rec::kProgress, c.progress);
    SetByte(Rec(0), rec::kActiveRepair, c.activeRepair);
    ASSERT_TRUE(Update());
    const TreeItem drive = tree_.Child(kNoItem);
    ASSERT_NE(drive, kNoItem);
    const CMemoryTree::Node* node = tree_.Find(drive);
    EXPECT_EQ(node->text, "NAVLIX");
    EXPECT_EQ(node->image, c.image) << c.tip;
    EXPECT_EQ(node->selectedImage, c.image);
    // A leaf must have lost the disks that the first refresh of this round gave it.
    EXPECT_EQ(node->children.empty(), c.leaf) << c.tip;
    EXPECT_EQ(status_.Tip(), std::string("NAVLIX Manager\n -NAVLIX ") + c.tip);
  }
}

// All disk errors of an enclosure come before its case errors, because the cases are handled in a
// second pass. That is why the HDD2 line stands ahead of the one for the case of HDD1.
TEST_F(StatusTreeTest, TooltipListsEnclosuresThenTheirDiskAndCaseErrors) {
  SetByte(Rec(0), rec::kStatus, 0x12);
  SetByte(Rec(0), rec::kProgress, 128);
  SetByte(Rec(1), rec::kStatus, 0x11);
  // The low half belongs to disk 2: 9 is connected plus error. The high half, 5, keeps disk 1
  // connected and main.
  SetByte(Rec(1), rec::kHddFlags12, 0x59);     // disk 2 with error
  SetByte(Rec(1), rec::kBayStatus + 0, 0x84);  // case of disk 1, temperature error
  SetByte(Rec(1), rec::kBayStatus + 1, 0xA8);  // case of disk 2, 5 V error
  ASSERT_TRUE(Update());
  EXPECT_EQ(status_.Tip(),
            "NAVLIX Manager"
            "\n -NAVLIX Rebuilding(50.00%)"
            "\n -NAVLIX Degrading"
            "\n    HDD2 Error"
            "\n    HDD1 CASE Error"
            "\n    HDD2 CASE Error");
  EXPECT_EQ(pane_.CachedText(kStaticInterval), "Interval: 5 sec.");
}

// 59999 ms would round to 60 seconds; the whole-number division has to give 59.
TEST_F(StatusTreeTest, IntervalLineDropsTheRemainder) {
  link_.interval = 59999;
  ASSERT_TRUE(Update());
  EXPECT_EQ(controls_.Shown(kStaticInterval), "Interval: 59 sec.");
}

// Nothing was selected before, so the refresh itself has to select the first enclosure and fill
// the pane with its details.
TEST_F(StatusTreeTest, FirstEnclosureIsSelectedAndShown) {
  ASSERT_TRUE(Update());
  EXPECT_EQ(tree_.Selection(), Item(MakeKey(kItemDrive, 0)));
  EXPECT_EQ(status_.SelectKey(), MakeKey(kItemDrive, 0));
  EXPECT_EQ(controls_.Shown(kStaticTitle), "RAID information");
  EXPECT_EQ(controls_.Shown(ValueStatic(0)), "PhysicalDrive1");
}

// Comparing the handle, and not just the key, proves that the item was kept and not deleted and
// inserted again.
TEST_F(StatusTreeTest, SelectionSurvivesARefreshAndThePaneFollowsTheData) {
  ASSERT_TRUE(Update());
  Select(MakeKey(kItemHdd, 1, 1));
  EXPECT_EQ(controls_.Shown(ValueStatic(4)), "Mirror drive");
  const TreeItem selected = tree_.Selection();
  // The low half changes from 1 to 3, which adds the rebuilding bit to disk 2. The selection does
  // not change, so the new pane text can only come from the refresh showing the item again.
  SetByte(Rec(1), rec::kHddFlags12, 0x53);  // disk 2 now being rebuilt
  SetByte(Rec(1), rec::kStatus, 0x12);
  ASSERT_TRUE(Update());
  EXPECT_EQ(tree_.Selection(), selected);
  EXPECT_EQ(tree_.Find(selected)->image, kImageHddRebuild);
  EXPECT_EQ(controls_.Shown(ValueStatic(5)), "Rebuilding");
}

// Looks at the tree's call counters as well as its contents, since needless writes of equal values
// would leave the same dump. The delete and set counters must still be 0 after both refreshes.
TEST_F(StatusTreeTest, UnchangedDataChangesNoItem) {
  ASSERT_TRUE(Update());
  const int inserts = tree_.inserts;
  const std::string before = tree_.Dump();
  ASSERT_TRUE(Update());
  EXPECT_EQ(tree_.inserts, inserts);
  EXPECT_EQ(tree_.deletes, 0);
  EXPECT_EQ(tree_.textSets, 0);
  EXPECT_EQ(tree_.imageSets, 0);
  EXPECT_EQ(tree_.Dump(), before);
}

// The selected item disappears in four ways: its disk goes, its enclosure goes, the enclosure
// becomes a leaf through an error, or its case is no longer reported.
TEST_F(StatusTreeTest, WhenTheSelectedItemGoesTheFirstEnclosureIsSelected) {
  struct Case {
    uint32_t key;
    void (*change)(CMemoryStatusLink&);
  };
  const Case cases[] = {
      {MakeKey(kItemHdd, 1, 2),
       [](CMemoryStatusLink& l) {
         // HDD3 is held by its connected bit and by the case report, so both have to be cleared
         // before the item goes.
         SetByte(l.records[1], rec::kHddFlags34, 0x00);
         SetByte(l.records[1], rec::kBayStatus + 2, 0x40);
       }},
      {MakeKey(kItemDrive, 1), [](CMemoryStatusLink& l) { l.SetRecords({l.records[0]}); }},
      {MakeKey(kItemHdd, 1, 0), [](CMemoryStatusLink& l) { l.records[1].dwError = 23; }},
      {MakeKey(kItemCase, 1, 2, 2), [](CMemoryStatusLink& l) { SetByte(l.records[1], rec::kBayStatus + 2, 0x40); }},
  };
  for (const Case& c : cases) {
    link_.SetRecords({MakeRecord(1), MakeRecord(3)});
    SetByte(Rec(1), rec::kHddFlags34, 0x10);
    SetByte(Rec(1), rec::kBayStatus + 2, 0xC0);
    ASSERT_TRUE(Update());
    Select(c.key);
    // Confirms that the selection reached the class through the callback; otherwise the fallback
    // below would prove nothing.
    ASSERT_EQ(status_.SelectKey(), c.key);
    c.change(link_);
    ASSERT_TRUE(Update());
    EXPECT_EQ(tree_.Selection(), Item(MakeKey(kItemDrive, 0))) << std::hex << c.key;
    EXPECT_EQ(status_.SelectKey(), MakeKey(kItemDrive, 0));
    EXPECT_EQ(controls_.Shown(ValueStatic(0)), "PhysicalDrive1");
  }
}

// The choice made here must survive emptying the tree, during which the selection may move from
// item to item. The interval line changes as well, because it is written in the error case too.
TEST_F(StatusTreeTest, LinkErrorEmptiesTheTreeAndShowsTheErrorText) {
  ASSERT_TRUE(Update());
  Select(MakeKey(kItemHdd, 1, 1));
  link_.error = 2;
  link_.errorText = "Failed to connect service program.\r\n\r\nWaitNamedPipe()\r\nError(2): File not found.\r\n";
  link_.interval = 10000;
  ASSERT_TRUE(Update());
  EXPECT_EQ(tree_.Count(), 0u);
  EXPECT_EQ(controls_.Shown(kStaticError), link_.errorText);
  EXPECT_EQ(controls_.Shown(kStaticTitle), "<hidden>");
  for (int row = 0; row < 6; ++row) EXPECT_EQ(controls_.Shown(ValueStatic(row)), "<hidden>");
  EXPECT_FALSE(controls_.progressVisible);
  EXPECT_EQ(status_.Tip(), "NAVLIX Manager\n" + link_.errorText);
  EXPECT_EQ(controls_.Shown(kStaticInterval), "Interval: 10 sec.");
  // The operator's choice comes back with the records.
  link_.error = 0;
  // The tree is built anew at this point, so the old handle is of no use and the disk is found
  // again by its key.
  ASSERT_TRUE(Update());
  EXPECT_EQ(tree_.Selection(), Item(MakeKey(kItemHdd, 1, 1)));
  EXPECT_EQ(controls_.Shown(kStaticTitle), "HDD information");
  EXPECT_EQ(controls_.Shown(kStaticError), "<hidden>");
}

// Covers both ways of having no records. Each round first fills the tree, so an empty tree
// afterwards means that the old items were removed.
TEST_F(StatusTreeTest, NoRecordsShowsNoController) {
  for (int variant = 0; variant < 2; ++variant) {
    link_.SetRecords({MakeRecord()});
    ASSERT_TRUE(Update());
    if (variant == 0) {
      link_.count = 0;  // the link keeps the old array but reads go by the count
    } else {
      link_.SetRecords({});
    }
    ASSERT_TRUE(Update());
    EXPECT_EQ(tree_.Count(), 0u);
    EXPECT_EQ(controls_.Shown(kStaticError), "No RAID controller detected.");
    EXPECT_EQ(controls_.Shown(kStaticTitle), "<hidden>");
    EXPECT_EQ(status_.Tip(), "NAVLIX Manager\nNo RAID controller detected.");
  }
}

// The callback starts a refresh from within a selection change. Dropping the second record deletes
// the selected enclosure, so that change happens in the middle of the outer refresh.
TEST_F(StatusTreeTest, ANestedRefreshReturnsAtOnce) {
  ASSERT_TRUE(Update());
  bool nestedResult = false;
  int nested = 0;
  tree_.onSelChanged = [&](TreeItem item) {
    status_.OnSelChanged(item);
    ++nested;
    nestedResult = status_.UpdateStatus();
  };
  Select(MakeKey(kItemDrive, 1));
  link_.SetRecords({link_.records[0]});
  // The selection above already ran the callback, outside any refresh, so the count starts again
  // to cover only the nested calls.
  nested = 0;
  const int inserts = tree_.inserts;
  ASSERT_TRUE(Update());
  EXPECT_GT(nested, 0);
  EXPECT_TRUE(nestedResult);
  EXPECT_EQ(tree_.inserts, inserts);  // the nested call built nothing
}

// op is the tree operation made to fail, insert the text expected in the report, and prepare the
// change that makes the second refresh need that operation.
struct FailureCase {
  const char* op;
  const char* insert;
  void (*prepare)(CMemoryStatusLink&, CMemoryTree&);
};

// The error passes through several methods on its way up, yet the host must get exactly one report
// and one close request.
TEST_F(StatusTreeTest, EveryTreeFailureIsReportedAndClosesTheProgram) {
  auto none = [](CMemoryStatusLink&, CMemoryTree&) {};
  const FailureCase cases[] = {
      {"InsertItem", "m_treeCtrl.InsertItem(DRIVE)", none},
      {"SetItemData", "m_treeCtrl.SetItemData(DRIVE)", none},
      {"SetItemText", "m_treeCtrl.SetItemText()", none},
      {"ItemImage", "m_treeCtrl.GetItemImage()", none},
      {"SetItemImage", "m_treeCtrl.SetItemImage()",
       [](CMemoryStatusLink& l, CMemoryTree&) { SetByte(l.records[0], rec::kStatus, 0x11); }},
      {"DeleteItem", "m_treeCtrl.DeleteItem(hCurrent)",
       [](CMemoryStatusLink& l, CMemoryTree&) { l.SetRecords({l.records[0]}); }},
      // An item that does not belong where the enclosure's item should be.
      {"DeleteItem", "m_treeCtrl.DeleteItem(DRIVE)",
       [](CMemoryStatusLink&, CMemoryTree& t) {
         // The stray item's data, 0x7F, is no key of this refresh, so the search for the first
         // enclosure has to delete it.
         t.DeleteAll();
         t.SetItemData(t.InsertItem(kNoItem, "stray", 0), 0x7F);
       }},
      {"DeleteItem", "m_treeCtrl.DeleteItem(hChild)",
       [](CMemoryStatusLink& l, CMemoryTree&) { l.records[0].dwError = 5; }},
      // HDD3 goes, HDD4 comes: the search for HDD4 deletes HDD3.
      {"DeleteItem", "m_treeCtrl.DeleteItem(HDD)",
       [](CMemoryStatusLink& l, CMemoryTree&) { SetByte(l.records[0], rec::kHddFlags34, 0x01); }},
      {"DeleteItem", "m_treeCtrl.DeleteItem(CASE)",
       [](CMemoryStatusLink& l, CMemoryTree&) { SetByte(l.records[0], rec::kBayStatus, 0x00); }},
  };
  for (const FailureCase& c : cases) {
    // Earlier failures are cleared first, so that emptying the tree and the first refresh of the
    // next row run undisturbed.
    tree_.failures.clear();
    tree_.DeleteAll();
    host_.reports.clear();
    host_.closes = 0;
    link_.SetRecords({MakeRecord(1), MakeRecord(3)});
    SetByte(Rec(0), rec::kHddFlags34, 0x10);  // HDD3 present
    SetByte(Rec(0), rec::kBayStatus, 0x80);   // a case under HDD1
    // Inserting and storing keys are needed only when items are new, so those rows start from an
    // empty tree. The others need items that already exist.
    const bool fresh = std::string(c.insert).find("Insert") != std::string::npos ||
                       std::string(c.insert).find("SetItemData") != std::string::npos;
    if (!fresh) {
      ASSERT_TRUE(Update());
    }
    if (std::string(c.op) == "SetItemText") {
      // Make the text differ so that it is set.
      tree_.SetItemText(tree_.Child(kNoItem), "old");
    }
    // Preparation may use the tree itself, so it has to finish before the failure is switched on.
    c.prepare(link_, tree_);
    tree_.failures[c.op] = 1450;
    EXPECT_FALSE(Update()) << c.insert;
    ASSERT_EQ(host_.reports.size(), 1u) << c.insert;
    EXPECT_EQ(host_.reports[0].error, 1450u);
    EXPECT_EQ(host_.reports[0].id, MSG_UPDATE_DISPLAY_ERROR);
    EXPECT_EQ(host_.reports[0].insert, c.insert);
    EXPECT_EQ(host_.closes, 1);
  }
}

// The test above fails an operation from its first call, which is the enclosure's, so the disk and
// case inserts need this delayed failure.
TEST_F(StatusTreeTest, InsertAndDataFailuresOfDisksAndCases) {
  // Fail the n-th insert or data set: the first is the enclosure, then disks
  // and the case in order.
  SetByte(Rec(0), rec::kBayStatus, 0x80);
  link_.SetRecords({link_.records[0]});
  // With one record the inserts run enclosure, HDD1, HDD2, case. Letting 1 call through therefore
  // fails at HDD1, and letting 3 through fails at the case.
  const std::tuple<std::string, int, const char*> cases[] = {
      {"InsertItem", 1, "m_treeCtrl.InsertItem(HDD)"},
      {"SetItemData", 1, "m_treeCtrl.SetItemData(HDD)"},
      {"InsertItem", 3, "m_treeCtrl.InsertItem(CASE)"},
      {"SetItemData", 3, "m_treeCtrl.SetItemData(CASE)"},
  };
  for (const auto& [op, after, insert] : cases) {
    // A tree whose op fails after `after` successful calls.
    class CountingTree : public CMemoryTree {
     public:
      std::string op;
      int left = 0;
      TreeItem InsertItem(TreeItem p, const std::string& t, int i) override {
        // left counts down only for the chosen operation. With left = 1 the first call passes and
        // leaves 0, and the second sets the failure before it reaches the base class.
        if (op == "InsertItem" && left-- <= 0) failures["InsertItem"] = 8;
        return CMemoryTree::InsertItem(p, t, i);
      }
      bool SetItemData(TreeItem item, uint32_t d) override {
        if (op == "SetItemData" && left-- <= 0) failures["SetItemData"] = 8;
        return CMemoryTree::SetItemData(item, d);
      }
    } tree;
    tree.op = op;
    tree.left = after;
    CFakeHost host;
    // A separate status tree works on the counting tree, while the pane and the link are those of
    // the fixture.
    CStatusTree status(tree, pane_, testing::EnglishTexts(), link_, host);
    EXPECT_FALSE(status.UpdateStatus());
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].insert, insert);
    EXPECT_EQ(host.reports[0].error, 8u);
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(link_.depth, 0);
  }
}

TEST_F(StatusTreeTest, SelectAndExpandFailOnlyWithAnError) {
  // Reporting failure without an error number is "nothing changed".
  tree_.failures["Expand"] = 0;
  tree_.failures["SelectItem"] = 0;
  EXPECT_TRUE(Update());
  EXPECT_TRUE(host_.reports.empty());
  // The same two operations, now with an error number, must end the refresh. Emptying the tree in
  // each round makes both of them necessary again.
  const std::pair<const char*, const char*> cases[] = {{"Expand", "m_treeCtrl.Expand(DRIVE)"},
                                                       {"SelectItem", "m_treeCtrl.SelectItem()"}};
  for (const auto& [op, insert] : cases) {
    tree_.failures.clear();
    tree_.DeleteAll();
    host_.reports.clear();
    host_.closes = 0;
    tree_.failures[op] = 1400;
    EXPECT_FALSE(Update());
    ASSERT_EQ(host_.reports.size(), 1u);
    EXPECT_EQ(host_.reports[0].insert, insert);
    EXPECT_EQ(host_.reports[0].error, 1400u);
    EXPECT_EQ(host_.closes, 1);
  }
}

// Only HDD1 has a case below it. HDD2 has no children and must not be expanded.
TEST_F(StatusTreeTest, ExpandOfDisksWithACase) {
  SetByte(Rec(0), rec::kBayStatus, 0x80);
  ASSERT_TRUE(Update());
  EXPECT_TRUE(tree_.IsExpanded(Item(MakeKey(kItemHdd, 0, 0))));
  EXPECT_FALSE(tree_.IsExpanded(Item(MakeKey(kItemHdd, 0, 1))));
  // The HDD expand has its own insert.
  class ExpandHddFails : public CMemoryTree {
   public:
    bool Expand(TreeItem item) override {
      // Fails just for items that have a parent. The enclosure's own expand comes first and has to
      // succeed, or the report would name DRIVE instead.
      if (Parent(item) != kNoItem) {
        failures["Expand"] = 1400;
      } else {
        failures.erase("Expand");
      }
      return CMemoryTree::Expand(item);
    }
  } tree;
  CFakeHost host;
  CStatusTree status(tree, pane_, testing::EnglishTexts(), link_, host);
  EXPECT_FALSE(status.UpdateStatus());
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].insert, "m_treeCtrl.Expand(HDD)");
}

// 0x0001 and 0x8000 are the collapse bits, and either one is enough to refuse. 0x4002 is a partial
// expand and stays allowed.
TEST_F(StatusTreeTest, CollapseIsRefused) {
  const std::pair<unsigned, bool> cases[] = {
      {0x0001, false}, {0x8000, false}, {0x8001, false}, {0x0002, true}, {0x4002, true}};
  for (const auto& [action, allowed] : cases) EXPECT_EQ(CStatusTree::AllowExpanding(action), allowed) << action;
}

// HDD1 gets a case so that it has children, while HDD2 stays without, which gives the test one
// disk for each branch.
TEST_F(StatusTreeTest, LeftArrowWalksUpFromItemsWithChildren) {
  SetByte(Rec(0), rec::kBayStatus, 0x80);
  ASSERT_TRUE(Update());
  const TreeItem drive = Item(MakeKey(kItemDrive, 0));
  const TreeItem hdd1 = Item(MakeKey(kItemHdd, 0, 0));
  const TreeItem hdd2 = Item(MakeKey(kItemHdd, 0, 1));
  // An enclosure with children has no parent: nothing happens.
  status_.OnKeyDown(0x25);
  EXPECT_EQ(tree_.Selection(), drive);
  Select(MakeKey(kItemHdd, 0, 0));
  status_.OnKeyDown(0x27);  // other keys: default handling only
  EXPECT_EQ(tree_.Selection(), hdd1);
  // HDD1 has a child, so the selection goes up to the enclosure, and the stored key follows
  // through the selection callback.
  status_.OnKeyDown(0x25);
  EXPECT_EQ(tree_.Selection(), drive);
  EXPECT_EQ(status_.SelectKey(), MakeKey(kItemDrive, 0));
  // An item without children is left to the control's own handling.
  ASSERT_TRUE(tree_.SelectItem(hdd2));
  status_.OnKeyDown(0x25);
  EXPECT_EQ(tree_.Selection(), hdd2);
}

// A case item is found as the child of its disk and not by key, so it survives when another status
// byte takes over its bay. Its data still names byte 1, although byte 0 now supplies the image.
TEST_F(StatusTreeTest, CaseItemKeepsItsFirstKey) {
  SetByte(Rec(0), rec::kBayStatus + 0, 0x20);  // byte 0 names bay 1, not present
  SetByte(Rec(0), rec::kBayStatus + 1, 0x80);  // byte 1: case of bay 0
  ASSERT_TRUE(Update());
  const TreeItem caseItem = Item(MakeKey(kItemCase, 0, 0, 1));
  ASSERT_NE(caseItem, kNoItem);
  SetByte(Rec(0), rec::kBayStatus + 0, 0x84);  // now byte 0 reports bay 0 with an error
  SetByte(Rec(0), rec::kBayStatus + 1, 0x20);
  ASSERT_TRUE(Update());
  EXPECT_EQ(tree_.Find(caseItem)->data, MakeKey(kItemCase, 0, 0, 1));
  EXPECT_EQ(tree_.Find(caseItem)->image, kImageCaseError);
}

}  // namespace
}  // namespace kovan::status
