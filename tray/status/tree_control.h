// The tree control as the status window's refresh uses it, and the window
// services it reports through. Both are implemented by the Win32 window over
// the common controls and, for tests, in memory (memory_tree.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovan::status {

// An item handle; kNoItem is "none" (and, as a parent, the tree's root).
using TreeItem = uintptr_t;
inline constexpr TreeItem kNoItem = 0;

class ITreeControl {
 public:
  virtual ~ITreeControl() = default;
  virtual TreeItem Child(TreeItem parent) = 0;  // first child; kNoItem: first top-level item
  virtual TreeItem NextSibling(TreeItem item) = 0;
  virtual TreeItem Parent(TreeItem item) = 0;
  virtual TreeItem Selection() = 0;
  virtual size_t Count() = 0;
  // Deleting or selecting may change the selection; the control then calls
  // the selection handler before returning.
  virtual bool DeleteItem(TreeItem item) = 0;
  virtual bool DeleteAll() = 0;
  // Inserts a last child of parent (kNoItem: top level) with the image as
  // image and selected image; returns kNoItem on failure.
  virtual TreeItem InsertItem(TreeItem parent, const std::string& text, int image) = 0;
  virtual bool SetItemData(TreeItem item, uint32_t data) = 0;
  virtual uint32_t ItemData(TreeItem item) = 0;
  virtual std::string ItemText(TreeItem item) = 0;
  virtual bool SetItemText(TreeItem item, const std::string& text) = 0;
  virtual bool ItemImage(TreeItem item, int* image, int* selectedImage) = 0;
  virtual bool SetItemImage(TreeItem item, int image, int selectedImage) = 0;
  virtual bool IsExpanded(TreeItem item) = 0;
  virtual bool Expand(TreeItem item) = 0;
  virtual bool SelectItem(TreeItem item) = 0;
  // The platform's error number after a call that reported failure; 0 when
  // the call merely changed nothing (select, expand).
  virtual uint32_t LastError() = 0;
};

// Reports of the status window. UI thread only.
class IStatusHost {
 public:
  virtual ~IStatusHost() = default;
  // MyError with the window as owner.
  virtual void ReportError(uint32_t error, uint32_t id, const std::string& insert) = 0;
  // Posts WM_CLOSE to the main window, which ends the program.
  virtual void PostClose() = 0;
};

}  // namespace kovan::status
