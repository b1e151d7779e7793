// The status refresh: brings the enclosure tree up to date from the link's
// records, keeping items (and so the operator's selection) from one refresh
// to the next, builds the tray icon's tooltip and the interval line, and
// shows the details of the item to select.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/report.h"
#include "tray/status/detail_pane.h"
#include "tray/status/item_key.h"
#include "tray/status/status_link.h"
#include "tray/status/tree_control.h"

namespace kovan::status {

// Image kind of a disk item from its state bits (high-nibble form).
int GetHddImage(uint8_t stateBits);
// The present bit of the first case bay status byte reporting on the bay.
bool HasCaseBay(const KOVANINFO& record, unsigned bay);
// A present case bay report with a case error of the edition (IsBayFault):
// temperature, 5 V or 12 V.
bool IsCaseFault(uint8_t status);
// Status text and image kind of an enclosure item, and whether it is a leaf.
struct DriveState {
  std::string text;
  int image = kImageUnknown;
  bool leaf = true;
};
DriveState DriveStateOf(const KOVANINFO& record, IMessageSource& texts);

class CStatusTree {
 public:
  CStatusTree(ITreeControl& tree, CDetailPane& pane, IMessageSource& texts, IStatusLink& link, IStatusHost& host);

  // Image-list index of each image kind (m_nImage).
  void SetImages(const std::array<int, kImageKinds>& indices) { images_ = indices; }
  // Dialog initialisation: nothing to select yet.
  void ResetSelection() {
    selectItem_ = kNoItem;
    selectKey_ = 0;
  }

  // The refresh. False when a tree operation failed; the failure has been
  // reported and WM_CLOSE posted.
  bool UpdateStatus();

  // TVN_SELCHANGED with the newly selected item.
  void OnSelChanged(TreeItem item);
  // TVN_ITEMEXPANDING: false refuses the change (every collapse).
  static bool AllowExpanding(unsigned action);
  // TVN_KEYDOWN: the left arrow on an item with children selects its parent.
  void OnKeyDown(unsigned virtualKey);

  const std::string& Tip() const { return tip_; }
  uint32_t SelectKey() const { return selectKey_; }
  static bool Refreshing() { return refreshing_; }

 private:
  bool UpdateDrive(unsigned i, TreeItem& current);
  bool UpdateHdd(unsigned i, const KOVANINFO& r, TreeItem drive, unsigned bay, TreeItem& child);
  bool UpdateCase(unsigned i, unsigned statusIndex, uint8_t status);
  bool RefreshItem(TreeItem item, const std::string& text, int kind);
  // Deletes items from item on until one carries key; false on a failed delete.
  bool FindItem(TreeItem& item, uint32_t key, const char* insert);
  bool DeleteFrom(TreeItem item, const char* insert);
  bool Fail(const char* insert);
  void DeleteAllItems();
  void HidePane();
  std::string Msg(uint32_t id);

  ITreeControl& tree_;
  CDetailPane& pane_;
  IMessageSource& texts_;
  IStatusLink& link_;
  IStatusHost& host_;
  std::array<int, kImageKinds> images_{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  TreeItem selectItem_ = kNoItem;
  uint32_t selectKey_ = 0;
  std::array<TreeItem, 4> hddItems_{};
  std::string tip_;
  // There is one status window; a refresh started inside another (from a
  // message handled while a box of the first is open) returns at once.
  static inline bool refreshing_ = false;
};

}  // namespace kovan::status
