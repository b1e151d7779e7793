/*
 * Holds the tree as a map from handle to node plus a list of top-level handles. A node names its
 * parent and lists its children in order, so insertion and removal have to update both sides.
 * Operations that can be made to fail ask Failing first, then look the handle up and change the
 * node. Deletion works out the new selection while the item is still in place, takes the subtree
 * out, and only then reports the change.
 */
#include "tray/status/memory_tree.h"

#include <algorithm>
#include <cstdio>

namespace kovan::status {

// Clears the last error when no failure is set, so an operation that then stops at an unknown
// handle fails with error 0; DeleteItem alone puts 87 there.
bool CMemoryTree::Failing(const char* op) {
  const auto it = failures.find(op);
  if (it == failures.end()) {
    lastError_ = 0;
    return false;
  }
  lastError_ = it->second;
  return true;
}

CMemoryTree::Node* CMemoryTree::Get(TreeItem item) {
  const auto it = nodes_.find(item);
  return it == nodes_.end() ? nullptr : &it->second;
}

const CMemoryTree::Node* CMemoryTree::Find(TreeItem item) const {
  const auto it = nodes_.find(item);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Any parent other than kNoItem must exist, because at() throws on a missing handle. Callers check
// it first or take it from a stored node.
std::vector<TreeItem>& CMemoryTree::Siblings(TreeItem parent) {
  return parent == kNoItem ? roots_ : nodes_.at(parent).children;
}

TreeItem CMemoryTree::Child(TreeItem parent) {
  if (parent != kNoItem && Get(parent) == nullptr) return kNoItem;
  const auto& list = Siblings(parent);
  return list.empty() ? kNoItem : list.front();
}

TreeItem CMemoryTree::NextSibling(TreeItem item) {
  const Node* node = Get(item);
  if (node == nullptr) return kNoItem;
  const auto& list = Siblings(node->parent);
  const auto it = std::find(list.begin(), list.end(), item);
  return (it == list.end() || it + 1 == list.end()) ? kNoItem : *(it + 1);
}

TreeItem CMemoryTree::Parent(TreeItem item) {
  const Node* node = Get(item);
  return node == nullptr ? kNoItem : node->parent;
}

// Stores the new value before the callback, so a handler that asks for Selection already gets the
// new item.
void CMemoryTree::SetSelection(TreeItem item) {
  if (selection_ == item) return;
  selection_ = item;
  if (onSelChanged) onSelChanged(item);
}

void CMemoryTree::Remove(TreeItem item) {
  Node& node = nodes_.at(item);
  // A copy, because each nested Remove erases its own handle from node.children while the loop
  // runs.
  const std::vector<TreeItem> children = node.children;
  for (TreeItem c : children) Remove(c);
  auto& list = Siblings(node.parent);
  list.erase(std::find(list.begin(), list.end(), item));
  nodes_.erase(item);
}

bool CMemoryTree::DeleteItem(TreeItem item) {
  if (Failing("DeleteItem")) return false;
  Node* node = Get(item);
  if (node == nullptr) {
    lastError_ = 87;
    return false;
  }
  // Counts calls, not items: deleting an enclosure with two disks below it adds 1.
  ++deletes;
  // The selection moves away first when it is the item or inside it.
  bool inside = false;
  for (TreeItem s = selection_; s != kNoItem; s = Parent(s)) inside = inside || s == item;
  TreeItem moveTo = kNoItem;
  if (inside) {
    const auto& list = Siblings(node->parent);
    const auto it = std::find(list.begin(), list.end(), item);
    if (it + 1 != list.end()) {
      moveTo = *(it + 1);
    } else if (node->parent != kNoItem) {
      moveTo = node->parent;
    } else if (it != list.begin()) {
      moveTo = *(it - 1);
    }
  }
  Remove(item);
  // The handler runs with the item already gone. With top-level items A, B and C, deleting B while
  // one of its children is selected moves to C; deleting a selected C moves to B.
  if (inside) SetSelection(moveTo);
  return true;
}

// Works from the front, so a selection on the first of three top-level items is reported as moving
// to the second, the third and then kNoItem.
bool CMemoryTree::DeleteAll() {
  if (Failing("DeleteItem")) return false;
  while (!roots_.empty()) DeleteItem(roots_.front());
  return true;
}

TreeItem CMemoryTree::InsertItem(TreeItem parent, const std::string& text, int image) {
  if (Failing("InsertItem")) return kNoItem;
  if (parent != kNoItem && Get(parent) == nullptr) return kNoItem;
  ++inserts;
  // Handles count up and are not reused, so one kept from a deleted item finds nothing instead of
  // a newer item.
  const TreeItem handle = next_++;
  Node node;
  node.handle = handle;
  node.parent = parent;
  node.text = text;
  node.image = image;
  node.selectedImage = image;
  nodes_[handle] = node;
  Siblings(parent).push_back(handle);
  return handle;
}

bool CMemoryTree::SetItemData(TreeItem item, uint32_t data) {
  if (Failing("SetItemData")) return false;
  Node* node = Get(item);
  if (node == nullptr) return false;
  node->data = data;
  return true;
}

// The 0 for an unknown handle is also the key of enclosure 0's drive item, so it does not prove
// that the item is missing.
uint32_t CMemoryTree::ItemData(TreeItem item) {
  const Node* node = Get(item);
  return node == nullptr ? 0 : node->data;
}

std::string CMemoryTree::ItemText(TreeItem item) {
  const Node* node = Get(item);
  return node == nullptr ? std::string() : node->text;
}

bool CMemoryTree::SetItemText(TreeItem item, const std::string& text) {
  if (Failing("SetItemText")) return false;
  Node* node = Get(item);
  if (node == nullptr) return false;
  ++textSets;
  node->text = text;
  return true;
}

bool CMemoryTree::ItemImage(TreeItem item, int* image, int* selectedImage) {
  if (Failing("ItemImage")) return false;
  const Node* node = Get(item);
  if (node == nullptr) return false;
  *image = node->image;
  *selectedImage = node->selectedImage;
  return true;
}

bool CMemoryTree::SetItemImage(TreeItem item, int image, int selectedImage) {
  if (Failing("SetItemImage")) return false;
  Node* node = Get(item);
  if (node == nullptr) return false;
  ++imageSets;
  node->image = image;
  node->selectedImage = selectedImage;
  return true;
}

bool CMemoryTree::IsExpanded(TreeItem item) {
  const Node* node = Get(item);
  return node != nullptr && node->expanded;
}

// Needs at least one child, so children have to be inserted before their parent is expanded.
bool CMemoryTree::Expand(TreeItem item) {
  if (Failing("Expand")) return false;
  Node* node = Get(item);
  if (node == nullptr || node->children.empty()) return false;
  node->expanded = true;
  return true;
}

bool CMemoryTree::SelectItem(TreeItem item) {
  if (Failing("SelectItem")) return false;
  if (item != kNoItem && Get(item) == nullptr) return false;
  SetSelection(item);
  return true;
}

// Walks the map in handle order, so among items with equal data the oldest is returned.
TreeItem CMemoryTree::FindByData(uint32_t data) const {
  for (const auto& [handle, node] : nodes_) {
    if (node.data == data) return handle;
  }
  return kNoItem;
}

void CMemoryTree::DumpLevel(const std::vector<TreeItem>& items, int depth, std::string* out) const {
  for (TreeItem item : items) {
    const Node& node = nodes_.at(item);
    char line[128];
    // Padding an empty string to depth * 2 makes the indent: at depth 1, HDD1 with image 8 and key
    // 0x101 becomes two spaces and "HDD1 [8] 00000101".
    std::snprintf(line, sizeof line, "%*s%s [%d] %08x%s\n", depth * 2, "", node.text.c_str(), node.image,
                  static_cast<unsigned>(node.data), node.expanded ? " +" : "");
    *out += line;
    DumpLevel(node.children, depth + 1, out);
  }
}

std::string CMemoryTree::Dump() const {
  std::string out;
  DumpLevel(roots_, 0, &out);
  return out;
}

}  // namespace kovan::status
