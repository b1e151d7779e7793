// An in-memory tree control with the behaviour the status refresh relies
// on: items with text, images, data and an expanded state, a selection that
// follows deletions as the common control's does (next sibling, else parent,
// else previous sibling) and reports each change, and failures that can be
// injected per operation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tray/status/tree_control.h"

namespace kovan::status {

class CMemoryTree : public ITreeControl {
 public:
  struct Node {
    TreeItem handle = kNoItem;
    TreeItem parent = kNoItem;
    std::vector<TreeItem> children;
    std::string text;
    int image = 0;
    int selectedImage = 0;
    uint32_t data = 0;
    bool expanded = false;
  };

  // Called after every change of the selection (TVN_SELCHANGED).
  std::function<void(TreeItem)> onSelChanged;
  // Operation names that fail from now on ("InsertItem", "DeleteItem",
  // "SetItemData", "SetItemText", "ItemImage", "SetItemImage", "Expand",
  // "SelectItem") with this error number.
  std::map<std::string, uint32_t> failures;
  // Counters of the changing operations, for tests that look for flicker.
  int inserts = 0;
  int deletes = 0;
  int textSets = 0;
  int imageSets = 0;

  TreeItem Child(TreeItem parent) override;
  TreeItem NextSibling(TreeItem item) override;
  TreeItem Parent(TreeItem item) override;
  TreeItem Selection() override { return selection_; }
  size_t Count() override { return nodes_.size(); }
  bool DeleteItem(TreeItem item) override;
  bool DeleteAll() override;
  TreeItem InsertItem(TreeItem parent, const std::string& text, int image) override;
  bool SetItemData(TreeItem item, uint32_t data) override;
  uint32_t ItemData(TreeItem item) override;
  std::string ItemText(TreeItem item) override;
  bool SetItemText(TreeItem item, const std::string& text) override;
  bool ItemImage(TreeItem item, int* image, int* selectedImage) override;
  bool SetItemImage(TreeItem item, int image, int selectedImage) override;
  bool IsExpanded(TreeItem item) override;
  bool Expand(TreeItem item) override;
  bool SelectItem(TreeItem item) override;
  uint32_t LastError() override { return lastError_; }

  const Node* Find(TreeItem item) const;
  // The tree as indented lines "text [image] key", for readable comparisons.
  std::string Dump() const;
  // The item carrying data, or kNoItem.
  TreeItem FindByData(uint32_t data) const;

 private:
  bool Failing(const char* op);
  Node* Get(TreeItem item);
  std::vector<TreeItem>& Siblings(TreeItem parent);
  void Remove(TreeItem item);
  void SetSelection(TreeItem item);
  void DumpLevel(const std::vector<TreeItem>& items, int depth, std::string* out) const;

  std::map<TreeItem, Node> nodes_;
  std::vector<TreeItem> roots_;
  TreeItem next_ = 0x100;
  TreeItem selection_ = kNoItem;
  uint32_t lastError_ = 0;
};

}  // namespace kovan::status
