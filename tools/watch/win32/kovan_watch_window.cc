// kovan-watch.exe window COMMAND...: the demo's look at the tray program's
// windows, from outside, for its console lines and pictures. The tray
// program's main window is the status window (window property
// "KOVANMONUI"); its error dialog is the dialog with the text control 1031.
//
//   wait SECONDS CONDITION...  exit 0 once every condition holds, 1 when the
//                              time is up; a condition is one of
//       tray                   the main window exists and its tree has items
//       error / no-error       an error dialog is open / none is
//       status                 the status window is visible
//       shown ID / hidden ID   a control of the status window is shown / hidden
//       text ID TEXT           a shown control of the status window contains TEXT
//   show-status                the tray menu's Status... command (134)
//   hide-status                the status window's Cancel, as Escape
//   select PATH                selects a tree item by its place: "0" the first
//                              enclosure, "0.1" its HDD2, "0.0.0" the CASE of HDD1
//   error-text                 the open error dialog's text (exit 1: none)
//   rect status|error          the window's rectangle on the screen: x y w h
//   move status|error X Y      moves the window, as the operator drags it
//   exit                       the tray menu's Exit (130)
//
// Texts are printed as UTF-8.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/edition.h"
#include "common/win32/tree_path.h"
#include "tools/watch/win32/kovan_watch.h"

namespace kovan::watch {
namespace {

constexpr int kTreeId = 1000;
constexpr int kErrorTextId = 1031;
constexpr WPARAM kMenuStatus = 134;
constexpr WPARAM kMenuExit = 130;

// WM_GETTEXT reaches the controls of another process (GetWindowText does
// not); the time-out keeps a busy program (the alarm's tones) from holding us.
std::string Text(HWND hWnd) {
  char buffer[8192] = {};
  DWORD_PTR result = 0;
  SendMessageTimeoutA(hWnd, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 5000, &result);
  return buffer;
}

HWND FindMain() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND hWnd, LPARAM lParam) -> BOOL {
        if (GetPropA(hWnd, UNIQUENAME) == nullptr) return TRUE;
        *reinterpret_cast<HWND*>(lParam) = hWnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND FindErrorDialog() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND hWnd, LPARAM lParam) -> BOOL {
        char cls[64] = {};
        GetClassNameA(hWnd, cls, sizeof cls);
        if (std::strcmp(cls, "#32770") != 0 || !IsWindowVisible(hWnd) || GetDlgItem(hWnd, kErrorTextId) == nullptr)
          return TRUE;
        *reinterpret_cast<HWND*>(lParam) = hWnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

bool Shown(HWND hWnd) { return hWnd != nullptr && (GetWindowLongA(hWnd, GWL_STYLE) & WS_VISIBLE) != 0; }

// Whether the conditions from argv[first] on all hold now; *bad when they
// cannot be read (an unknown condition).
bool Holds(int argc, char** argv, int first, bool* bad) {
  HWND main = FindMain();
  for (int i = first; i < argc; ++i) {
    const std::string what = argv[i];
    if (what == "tray") {
      if (main == nullptr || SendMessageA(GetDlgItem(main, kTreeId), TVM_GETCOUNT, 0, 0) <= 0) return false;
    } else if (what == "error" || what == "no-error") {
      if ((FindErrorDialog() != nullptr) != (what == "error")) return false;
    } else if (what == "status") {
      if (main == nullptr || !IsWindowVisible(main)) return false;
    } else if ((what == "shown" || what == "hidden") && i + 1 < argc) {
      const bool shown = main != nullptr && Shown(GetDlgItem(main, std::atoi(argv[++i])));
      if (shown != (what == "shown")) return false;
    } else if (what == "text" && i + 2 < argc) {
      HWND control = main != nullptr ? GetDlgItem(main, std::atoi(argv[i + 1])) : nullptr;
      const bool has = Shown(control) && Text(control).find(argv[i + 2]) != std::string::npos;
      i += 2;
      if (!has) return false;
    } else {
      *bad = true;
      return false;
    }
  }
  return true;
}

int Rect(HWND hWnd) {
  RECT r{};
  if (hWnd == nullptr || !GetWindowRect(hWnd, &r)) return 1;
  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return 0;
}

}  // namespace

int RunWindowCommand(int argc, char** argv) {
  const std::string what = argc > 0 ? argv[0] : "";
  if (what == "wait" && argc > 2) {
    const ULONGLONG end = GetTickCount64() + std::strtoul(argv[1], nullptr, 10) * 1000ull;
    for (;;) {
      bool bad = false;
      if (Holds(argc, argv, 2, &bad)) return 0;
      if (bad) break;
      if (GetTickCount64() >= end) return 1;
      Sleep(200);
    }
  } else if (what == "show-status" || what == "exit") {
    HWND main = FindMain();
    return main != nullptr && PostMessageA(main, WM_COMMAND, what == "exit" ? kMenuExit : kMenuStatus, 0) ? 0 : 1;
  } else if (what == "hide-status") {
    HWND main = FindMain();
    return main != nullptr && PostMessageA(main, WM_COMMAND, IDCANCEL, 0) ? 0 : 1;
  } else if (what == "select" && argc > 1) {
    HWND main = FindMain();
    HWND tree = main != nullptr ? GetDlgItem(main, kTreeId) : nullptr;
    HTREEITEM item = tree != nullptr ? status::TreeItemByPath(tree, argv[1]) : nullptr;
    return item != nullptr && SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) ? 0 : 1;
  } else if (what == "error-text") {
    HWND dialog = FindErrorDialog();
    if (dialog == nullptr) return 1;
    std::fputs(ToUtf8(Text(GetDlgItem(dialog, kErrorTextId))).c_str(), stdout);
    return 0;
  } else if (what == "rect" && argc > 1) {
    return Rect(std::strcmp(argv[1], "error") == 0 ? FindErrorDialog() : FindMain());
  } else if (what == "move" && argc > 3) {
    HWND hWnd = std::strcmp(argv[1], "error") == 0 ? FindErrorDialog() : FindMain();
    return hWnd != nullptr && SetWindowPos(hWnd, nullptr, std::atoi(argv[2]), std::atoi(argv[3]), 0, 0,
                                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
               ? 0
               : 1;
  }
  std::fprintf(stderr, "kovan-watch window: see the head of kovan_watch_window.cc for the commands\n");
  return 2;
}

}  // namespace kovan::watch
