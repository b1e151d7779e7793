// Tree items of the status window named by their place, for the programs
// that look at the window from outside (the demo's watcher, the status
// window's end-to-end probe): "1" is the second top-level item (the second
// enclosure), "1.0" its first child (HDD1), "1.0.0" that child's first child
// (its CASE). Tree view messages without pointers, so they reach the window
// of another process.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdlib>
#include <string>

namespace kovan::status {

inline HTREEITEM TreeNext(HWND tree, HTREEITEM item, UINT code) {
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// The item at PATH, or nullptr when there is none.
inline HTREEITEM TreeItemByPath(HWND tree, const std::string& path) {
  HTREEITEM item = TreeNext(tree, nullptr, TVGN_ROOT);
  size_t pos = 0;
  for (bool top = true; item != nullptr; top = false) {
    if (!top) item = TreeNext(tree, item, TVGN_CHILD);
    const size_t dot = path.find('.', pos);
    const int n = std::atoi(path.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos).c_str());
    for (int i = 0; i < n && item != nullptr; ++i) item = TreeNext(tree, item, TVGN_NEXT);
    if (dot == std::string::npos) return item;
    pos = dot + 1;
  }
  return nullptr;
}

// The path of an item.
inline std::string TreePathOf(HWND tree, HTREEITEM item) {
  std::string path;
  while (item != nullptr) {
    int n = 0;
    for (HTREEITEM h = TreeNext(tree, item, TVGN_PREVIOUS); h != nullptr; h = TreeNext(tree, h, TVGN_PREVIOUS)) ++n;
    path = std::to_string(n) + (path.empty() ? "" : "." + path);
    item = TreeNext(tree, item, TVGN_PARENT);
  }
  return path;
}

}  // namespace kovan::status
