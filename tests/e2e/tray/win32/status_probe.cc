// Looks at the tray program's status window from outside, for the status
// window's end-to-end test. Tree items are named by their path: "1" is the
// second enclosure, "1.0" its first disk, "1.0.0" that disk's case.
//
//   status_probe.exe pane          one line per pane control: id, shown, text
//   status_probe.exe count         number of tree items
//   status_probe.exe select PATH   selects the item (exit 1: no such item)
//   status_probe.exe selected      path of the selected item
//   status_probe.exe expanded PATH exit 0 when the item is expanded
//   status_probe.exe collapse PATH collapses the item as the keyboard does
//   status_probe.exe click ID      clicks the button with that id
//   status_probe.exe enabled ID    exit 0 when the control is enabled
//   status_probe.exe click-twice ID [CHECK...]
//                                  clicks the button twice in a row, then
//                                  prints "CHECK 0|1" (enabled) for each id:
//                                  in one process, so both clicks and the
//                                  look fall inside a lock-out however slowly
//                                  programs start
//   status_probe.exe rect          the status window's screen rectangle
//   status_probe.exe close-error   presses OK in the open error dialog
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/win32/tree_path.h"
#include "tests/e2e/tray/win32/probe_windows.h"

namespace {

using kovan::probe::FindMain;
using kovan::probe::Text;

using kovan::status::TreeItemByPath;
using kovan::status::TreeNext;
using kovan::status::TreePathOf;

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  HWND main = FindMain();
  if (main == nullptr) return 3;
  HWND tree = GetDlgItem(main, 1000);
  if (what == "pane") {
    static const int kIds[] = {1011, 1024, 1025, 1018, 1019, 1014, 1015, 1016,
                               1017, 1012, 1013, 1022, 1023, 1026, 1027, 1007};
    for (int id : kIds) {
      HWND c = GetDlgItem(main, id);
      std::string text = Text(c);
      for (char& ch : text) {
        if (ch == '\r' || ch == '\n') ch = '|';
      }
      std::printf("%d %d %s\n", id, (GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE) ? 1 : 0, text.c_str());
    }
    return 0;
  }
  if (what == "count") {
    std::printf("%d\n", static_cast<int>(SendMessageA(tree, TVM_GETCOUNT, 0, 0)));
    return 0;
  }
  if (what == "select") {
    HTREEITEM item = TreeItemByPath(tree, arg);
    if (item == nullptr) return 1;
    return SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) ? 0 : 1;
  }
  if (what == "selected") {
    HTREEITEM item = TreeNext(tree, nullptr, TVGN_CARET);
    std::printf("%s\n", item == nullptr ? "none" : TreePathOf(tree, item).c_str());
    return 0;
  }
  if (what == "expanded" || what == "collapse") {
    HTREEITEM item = TreeItemByPath(tree, arg);
    if (item == nullptr) return 1;
    if (what == "collapse") {
      SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
      SendMessageA(tree, WM_KEYDOWN, VK_SUBTRACT, 0);
      SendMessageA(tree, WM_KEYUP, VK_SUBTRACT, 0);
      return 0;
    }
    const LRESULT state = SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED);
    return (state & TVIS_EXPANDED) ? 0 : 1;
  }
  if (what == "click") {
    SendMessageA(GetDlgItem(main, std::atoi(arg.c_str())), BM_CLICK, 0, 0);
    return 0;
  }
  if (what == "click-twice") {
    HWND button = GetDlgItem(main, std::atoi(arg.c_str()));
    SendMessageA(button, BM_CLICK, 0, 0);
    SendMessageA(button, BM_CLICK, 0, 0);
    for (int i = 3; i < argc; ++i) {
      std::printf("%s %d\n", argv[i], IsWindowEnabled(GetDlgItem(main, std::atoi(argv[i]))) ? 1 : 0);
    }
    return 0;
  }
  if (what == "enabled") {
    return IsWindowEnabled(GetDlgItem(main, std::atoi(arg.c_str()))) ? 0 : 1;
  }
  if (what == "close-error") {
    HWND found = nullptr;
    EnumWindows(
        [](HWND hWnd, LPARAM lParam) -> BOOL {
          char cls[64] = {};
          GetClassNameA(hWnd, cls, sizeof(cls));
          if (std::string(cls) != "#32770" || !IsWindowVisible(hWnd) || GetDlgItem(hWnd, 1031) == nullptr) return TRUE;
          *reinterpret_cast<HWND*>(lParam) = hWnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found == nullptr) return 1;
    PostMessageA(found, WM_COMMAND, IDOK, 0);
    return 0;
  }
  if (what == "rect") {
    RECT r{};
    GetWindowRect(main, &r);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: status_probe pane|count|select P|selected|expanded P|collapse P|click ID|click-twice ID [CHECK...]|\n"
      "       enabled ID|rect\n");
  return 2;
}
