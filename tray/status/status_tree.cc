/*
 * Merges the link's records into the enclosure tree in place, so that items which still apply keep
 * their handles. UpdateStatus walks the records beside the top-level items under the link's lock;
 * UpdateDrive does the same for the disks of one enclosure, then hangs case items under the disks
 * noted in hddItems_. Items are matched by the key in their item data, and those the walk passes
 * over are deleted. The selected key outlives a refresh, while the item to select is found anew
 * each time. A failed tree call is reported by Fail and returns as false up to UpdateStatus, which
 * posts the close.
 */
#include "tray/status/status_tree.h"

#include "tray/status/status_texts.h"

namespace kovan::status {
namespace {

// The manager edition names every enclosure item by the product, the
// monitor edition numbers them by their place in the records.
std::string DriveText(unsigned i) { return kMonitorEdition ? Printf("PELKAR%u", i) : std::string("NAVLIX"); }
constexpr unsigned kVkLeft = 0x25;
constexpr unsigned kTveCollapse = 0x0001;
constexpr unsigned kTveCollapseReset = 0x8000;

}  // namespace

// The order of the tests sets the priority. Without the connected bit the others do not count, so
// 0x80 is an empty bay; 0x70 shows rebuilding although the main bit is set, and 0xF0 shows the
// error.
int GetHddImage(uint8_t bits) {
  if (!(bits & kHddStateConnected)) return kImageEmptyBay;
  if (bits & kHddStateError) return kImageHddError;
  if (bits & kHddStateRebuilding) return kImageHddRebuild;
  if (bits & kHddStateMain) return kImageMain;
  return kImageMirror;
}

// The first byte naming the bay settles the answer, present or not. With 0x40, 0x20, 0xC0, 0x60,
// bay 2 is answered by 0x40, so the result is false in spite of 0xC0.
bool HasCaseBay(const KOVANINFO& r, unsigned bay) {
  for (unsigned s = 0; s < kCaseBays; ++s) {
    const uint8_t status = StatusView(r).BayStatus(s);
    if (BayOfStatus(status) == bay) return (status & kBayReports) != 0;
  }
  return false;
}

bool IsCaseFault(uint8_t status) { return IsBayFault(status); }

DriveState DriveStateOf(const KOVANINFO& r, IMessageSource& texts) {
  DriveState state;
  std::string word;
  // Support is tested before the error number, so an unsupported record with an error still reads
  // as unsupported. Both early returns keep the defaults of unknown image and leaf, which makes
  // UpdateDrive remove the disks.
  if (r.bSupported == 0) {
    MessageText(texts, &state.text, MSG_NON_SUPPORT);
    return state;
  }
  if (r.dwError != 0) {
    state.text = Printf("Error(%d)", static_cast<int>(r.dwError));
    return state;
  }
  const StatusView view(r);
  const uint8_t c = view.ArrayStatus();
  // Status values 0 to 5 are used directly as image kinds, so the first six kinds have to stay in
  // the order of the statuses.
  if (c < 6) state.image = c;
  if (c == kStatusDegradedAtStart) state.image = kImageDegrading;
  // The percentage is appended here because the message itself has no insert: a progress byte of
  // 128 gives "Rebuilding(50.00%)".
  auto withProgress = [&](uint32_t id) {
    MessageText(texts, &word, id);
    return Printf("%s(%.2f%%)", word.c_str(), view.ProgressPercent());
  };
  // A readable record shows its disks unless one of the cases below makes it a leaf again.
  state.leaf = false;
  switch (c) {
    case kStatusNormal:
#if KOVAN_MONITOR_EDITION
      // The monitor edition has no Active Repair: byte 507 is not read.
      MessageText(texts, &state.text, MSG_STATE_NORMAL);
#else
      MessageText(texts, &state.text,
                  view.ActiveRepairState() == kActiveRepairRunning ? MSG_STATE_ACTIVE_REPAIR : MSG_STATE_NORMAL);
#endif
      break;
    case kStatusDegrading:
    case kStatusDegradedAtStart:
      MessageText(texts, &state.text, MSG_STATE_DEGRADING);
      break;
    case kStatusRebuilding:
      state.text = withProgress(MSG_STATE_REBUILDING);
      break;
    case kStatusRebuildPause:
      state.text = withProgress(MSG_STATE_REBUILD_PAUSE);
      break;
    case kStatusSystemPause:
      MessageText(texts, &state.text, MSG_STATE_SYSTEM_PAUSE);
      state.leaf = true;
      break;
    case kStatusSystemStop:
      MessageText(texts, &state.text, MSG_STATE_SYSTEM_STOP);
      state.leaf = true;
      break;
    default:
      MessageText(texts, &state.text, MSG_STATE_UNKNOWN);
      state.leaf = true;
      break;
  }
  return state;
}

CStatusTree::CStatusTree(ITreeControl& tree, CDetailPane& pane, IMessageSource& texts, IStatusLink& link,
                         IStatusHost& host)
    : tree_(tree), pane_(pane), texts_(texts), link_(link), host_(host) {}

std::string CStatusTree::Msg(uint32_t id) {
  std::string text;
  MessageText(texts_, &text, id);
  return text;
}

// Reads the tree's last error, so it has to run before another tree call can replace that number.
// The constant false lets callers return the result directly.
bool CStatusTree::Fail(const char* insert) {
  host_.ReportError(tree_.LastError(), MSG_UPDATE_DISPLAY_ERROR, insert);
  return false;
}

void CStatusTree::HidePane() {
  pane_.HideStatic(kStaticTitle);
  pane_.HideRows(0, kPaneRows - 1);
  pane_.HideProgress();
}

bool CStatusTree::UpdateStatus() {
  // A nested refresh leaves the tooltip that the running one is building.
  if (refreshing_) return true;
  // The update methods append to this text as they walk, so the tooltip lines follow the order of
  // the calls.
  tip_ = Msg(MSG_APPNAME);
  // Each return below has to clear the flag. It is static, so if it stayed set, later refreshes
  // would return true without doing anything.
  refreshing_ = true;
  bool errorShown = false;
  selectItem_ = kNoItem;

  bool ok = true;
  // Held until the records have been walked and the interval read, because UpdateDrive works on a
  // reference into the link's own array.
  link_.Lock();
  if (link_.LastError() != 0) {
    DeleteAllItems();
    HidePane();
    const std::string text = link_.ErrorText();
    pane_.SetStaticText(kStaticError, text);
    errorShown = true;
    tip_ += "\n" + text;
  } else if (link_.Records() != nullptr && link_.RecordCount() > 0) {
    // The child of no item is the first top-level item. UpdateDrive moves current past each
    // enclosure it has handled, so after the loop it stands on the first item without a record.
    TreeItem current = tree_.Child(kNoItem);
    for (unsigned i = 0; ok && i < link_.RecordCount(); ++i) ok = UpdateDrive(i, current);
    if (ok) ok = DeleteFrom(current, "m_treeCtrl.DeleteItem(hCurrent)");
  } else {
    // No enclosure any more: the tree must not keep the ones that have gone.
    DeleteAllItems();
  }
  if (!ok) {
    link_.Unlock();
    host_.PostClose();
    refreshing_ = false;
    return false;
  }
  pane_.SetStaticMessage(kStaticInterval, MSG_INTERVAL, static_cast<int>(link_.Interval() / 1000));
  link_.Unlock();

  if (selectItem_ != kNoItem) {
    // A change of selection comes back through OnSelChanged, which stores the new key before
    // ShowItem uses it. If the item is already selected no change is reported, and ShowItem alone
    // brings the pane up to date. A false result with error number 0 is not a failure.
    if (tree_.Selection() != selectItem_ && !tree_.SelectItem(selectItem_) && tree_.LastError() != 0) {
      Fail("m_treeCtrl.SelectItem()");
      host_.PostClose();
      refreshing_ = false;
      return false;
    }
    pane_.ShowItem(selectKey_);
  } else if (!errorShown) {
    // Reached only without records, because any record at least makes the first enclosure the item
    // to select.
    HidePane();
    pane_.SetStaticMessage(kStaticError, MSG_NO_CONTROLLER_DETECTED);
    tip_ += "\n" + pane_.CachedText(kStaticError);
  }
  refreshing_ = false;
  return true;
}

void CStatusTree::DeleteAllItems() {
  if (tree_.Count() == 0) return;
  // Emptying the tree moves the selection from item to item; the operator's
  // choice is kept for when the records come back.
  const uint32_t key = selectKey_;
  tree_.DeleteAll();
  selectKey_ = key;
}

// Leaves item on the match, or on no item when the siblings run out; both return true. With HDD1,
// HDD2 and HDD4 in the tree and HDD3 arriving, the search for HDD3 deletes HDD4, and the caller
// then adds HDD3 and later HDD4, which keeps the bays in order.
bool CStatusTree::FindItem(TreeItem& item, uint32_t key, const char* insert) {
  while (item != kNoItem) {
    if (tree_.ItemData(item) == key) return true;
    // The next sibling has to be read first, since the handle is gone after the delete.
    const TreeItem next = tree_.NextSibling(item);
    if (!tree_.DeleteItem(item)) return Fail(insert);
    item = next;
  }
  return true;
}

bool CStatusTree::DeleteFrom(TreeItem item, const char* insert) {
  while (item != kNoItem) {
    const TreeItem next = tree_.NextSibling(item);
    if (!tree_.DeleteItem(item)) return Fail(insert);
    item = next;
  }
  return true;
}

// Writes only what differs, so unchanged records leave the control untouched. The same image is
// set for the normal and the selected state.
bool CStatusTree::RefreshItem(TreeItem item, const std::string& text, int kind) {
  if (tree_.ItemText(item) != text && !tree_.SetItemText(item, text)) return Fail("m_treeCtrl.SetItemText()");
  int image = 0;
  int selected = 0;
  if (!tree_.ItemImage(item, &image, &selected)) return Fail("m_treeCtrl.GetItemImage()");
  const int wanted = images_[kind];
  if ((image != wanted || selected != wanted) && !tree_.SetItemImage(item, wanted, wanted)) {
    return Fail("m_treeCtrl.SetItemImage()");
  }
  return true;
}

bool CStatusTree::UpdateDrive(unsigned i, TreeItem& current) {
  const KOVANINFO& r = link_.Records()[i];
  const DriveState state = DriveStateOf(r, texts_);
  const std::string text = DriveText(i);
  tip_ += "\n -" + text + " " + state.text;
  // The first enclosure's key is 0, the same value that ResetSelection stores.
  const uint32_t key = MakeKey(kItemDrive, i);

  if (!FindItem(current, key, "m_treeCtrl.DeleteItem(DRIVE)")) return false;
  if (current != kNoItem) {
    if (!RefreshItem(current, text, state.image)) return false;
  } else {
    current = tree_.InsertItem(kNoItem, text, images_[state.image]);
    if (current == kNoItem) return Fail("m_treeCtrl.InsertItem(DRIVE)");
    if (!tree_.SetItemData(current, key)) return Fail("m_treeCtrl.SetItemData(DRIVE)");
  }
  const TreeItem drive = current;
  // The first enclosure is the fallback when the selected item has gone.
  if (key == selectKey_ || selectItem_ == kNoItem) selectItem_ = drive;

  TreeItem child = tree_.Child(drive);
  // These entries belong to one enclosure only. Left over from the previous one, they would make
  // UpdateCase put a case under the wrong disk.
  hddItems_.fill(kNoItem);
  if (!state.leaf) {
    for (unsigned bay = 0; bay < 4; ++bay) {
      if (!UpdateHdd(i, r, drive, bay, child)) return false;
    }
  }
  // For a leaf, child still stands on the first disk, so all of them go. Otherwise only items
  // behind the last wanted disk are left to delete.
  if (!DeleteFrom(child, "m_treeCtrl.DeleteItem(hChild)")) return false;
  if (!state.leaf) {
    // A status byte may name any bay, for instance byte 0 with 0xE0 names bay 3, so the cases wait
    // until all disks have their items.
    for (unsigned s = 0; s < 4; ++s) {
      if (!UpdateCase(i, s, StatusView(r).BayStatus(s))) return false;
    }
  }

  // Expanding needs children, so it comes after the disks and cases are in place. False without an
  // error number counts as nothing to do.
  auto expand = [&](TreeItem item, const char* insert) {
    if (tree_.Child(item) == kNoItem || tree_.IsExpanded(item)) return true;
    if (!tree_.Expand(item) && tree_.LastError() != 0) return Fail(insert);
    return true;
  };
  if (!expand(drive, "m_treeCtrl.Expand(DRIVE)")) return false;
  for (TreeItem hdd : hddItems_) {
    if (hdd != kNoItem && !expand(hdd, "m_treeCtrl.Expand(HDD)")) return false;
  }
  current = tree_.NextSibling(drive);
  return true;
}

// child is the caller's position among the disks. A bay that is not shown leaves it alone, and a
// shown one moves it behind its own item.
bool CStatusTree::UpdateHdd(unsigned i, const KOVANINFO& r, TreeItem drive, unsigned bay, TreeItem& child) {
  const uint8_t bits = StatusView(r).HddStateBits(bay);
  // Disks 3 and 4 appear only when connected or reported by a case bay.
  if (bay >= 2 && !(bits & kHddStateConnected) && !HasCaseBay(r, bay)) return true;
  const std::string text = Printf("HDD%d", static_cast<int>(bay + 1));
  const int image = GetHddImage(bits);
  if (image == kImageHddError) tip_ += "\n    " + text + " " + Msg(MSG_STATE_ERROR);
  const uint32_t key = MakeKey(kItemHdd, i, bay);

  if (!FindItem(child, key, "m_treeCtrl.DeleteItem(HDD)")) return false;
  TreeItem item = child;
  if (item != kNoItem) {
    if (!RefreshItem(item, text, image)) return false;
  } else {
    item = tree_.InsertItem(drive, text, images_[image]);
    if (item == kNoItem) return Fail("m_treeCtrl.InsertItem(HDD)");
    if (!tree_.SetItemData(item, key)) return Fail("m_treeCtrl.SetItemData(HDD)");
  }
  // Also a new item: the selection comes back when its item reappears.
  if (key == selectKey_) selectItem_ = item;
  hddItems_[bay] = item;
  child = tree_.NextSibling(item);
  return true;
}

// A disk has at most one case item. The bytes are applied in order, so a later byte naming the
// same bay refreshes or deletes what an earlier one added.
bool CStatusTree::UpdateCase(unsigned i, unsigned s, uint8_t status) {
  const unsigned b = BayOfStatus(status);
  const TreeItem hdd = hddItems_[b];
  if (hdd == kNoItem) return true;
  const TreeItem item = tree_.Child(hdd);
  if (!(status & kBayReports)) {
    if (item != kNoItem && !tree_.DeleteItem(item)) return Fail("m_treeCtrl.DeleteItem(CASE)");
    return true;
  }
  const int image = IsCaseFault(status) ? kImageCaseError : kImageCase;
  if (image == kImageCaseError) tip_ += Printf("\n    HDD%d CASE ", static_cast<int>(b + 1)) + Msg(MSG_STATE_ERROR);
  const uint32_t key = MakeKey(kItemCase, i, b, s);
  if (item != kNoItem) {
    // The stored key stays as it was first set.
    if (!RefreshItem(item, "CASE", image)) return false;
    if (key == selectKey_) selectItem_ = item;
    return true;
  }
  const TreeItem added = tree_.InsertItem(hdd, "CASE", images_[image]);
  if (added == kNoItem) return Fail("m_treeCtrl.InsertItem(CASE)");
  if (!tree_.SetItemData(added, key)) return Fail("m_treeCtrl.SetItemData(CASE)");
  if (key == selectKey_) selectItem_ = added;
  return true;
}

void CStatusTree::OnSelChanged(TreeItem item) {
  // Emptying the tree reports a change to no item; the key is kept so that
  // the same item is selected again when it comes back.
  if (item == kNoItem) return;
  selectKey_ = tree_.ItemData(item);
  pane_.ShowItem(selectKey_);
}

bool CStatusTree::AllowExpanding(unsigned action) { return (action & (kTveCollapse | kTveCollapseReset)) == 0; }

void CStatusTree::OnKeyDown(unsigned virtualKey) {
  if (virtualKey != kVkLeft) return;
  const TreeItem selected = tree_.Selection();
  // The left arrow would normally collapse such an item, which AllowExpanding refuses, so the
  // selection moves to the parent instead. Items without children are left to the control.
  if (selected == kNoItem || tree_.Child(selected) == kNoItem) return;
  const TreeItem parent = tree_.Parent(selected);
  if (parent != kNoItem) tree_.SelectItem(parent);
}

}  // namespace kovan::status
