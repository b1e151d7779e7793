// Looks at the tray program's windows from outside, for the end-to-end tests.
//
//   probe.exe error-text   the text of the open error dialog (exit 1: none)
//   probe.exe about        exit 0 when the About dialog is open
//   probe.exe main         exit 0 when the status window is visible
//   probe.exe command N    posts WM_COMMAND N to the main window
//   probe.exe windows      lists the visible top-level windows
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Found {
  const char* caption;
  int control;  // a control the wanted dialog has, 0: any
  HWND hWnd = nullptr;
};

// WM_GETTEXT reaches controls of another process too (GetWindowText does not).
std::string Text(HWND hWnd) {
  char buffer[8192] = {};
  SendMessageA(hWnd, WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

BOOL CALLBACK FindDialog(HWND hWnd, LPARAM lParam) {
  auto* f = reinterpret_cast<Found*>(lParam);
  char cls[64] = {};
  GetClassNameA(hWnd, cls, sizeof(cls));
  if (std::string(cls) != "#32770" || !IsWindowVisible(hWnd)) return TRUE;
  if (f->control != 0 && GetDlgItem(hWnd, f->control) == nullptr) return TRUE;
  if (f->caption != nullptr && Text(hWnd).rfind(f->caption, 0) != 0) return TRUE;
  f->hWnd = hWnd;
  return FALSE;
}

HWND FindMain() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND hWnd, LPARAM lParam) -> BOOL {
        if (GetPropA(hWnd, "KOVANMONUI") == nullptr) return TRUE;
        *reinterpret_cast<HWND*>(lParam) = hWnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

BOOL CALLBACK List(HWND hWnd, LPARAM) {
  if (!IsWindowVisible(hWnd)) return TRUE;
  char cls[64] = {};
  GetClassNameA(hWnd, cls, sizeof(cls));
  RECT r{};
  GetWindowRect(hWnd, &r);
  std::printf("%p %s \"%s\" %ld,%ld %ldx%ld\n", static_cast<void*>(hWnd), cls, Text(hWnd).c_str(), r.left, r.top,
              r.right - r.left, r.bottom - r.top);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "error-text") {
    Found f{nullptr, 1031};
    EnumWindows(&FindDialog, reinterpret_cast<LPARAM>(&f));
    if (f.hWnd == nullptr) return 1;
    std::fputs(Text(GetDlgItem(f.hWnd, 1031)).c_str(), stdout);
    return 0;
  }
  if (what == "about") {
    Found f{nullptr, 1032};
    EnumWindows(&FindDialog, reinterpret_cast<LPARAM>(&f));
    return f.hWnd != nullptr && GetDlgItem(f.hWnd, 1031) == nullptr && GetDlgItem(f.hWnd, 1000) == nullptr ? 0 : 1;
  }
  if (what == "main") {
    HWND main = FindMain();
    return main != nullptr && IsWindowVisible(main) ? 0 : 1;
  }
  if (what == "command" && argc > 2) {
    HWND main = FindMain();
    if (main == nullptr) return 1;
    return PostMessageA(main, WM_COMMAND, static_cast<WPARAM>(std::atoi(argv[2])), 0) ? 0 : 1;
  }
  if (what == "windows") {
    EnumWindows(&List, 0);
    return 0;
  }
  std::fprintf(stderr, "usage: probe error-text|about|main|command N|windows\n");
  return 2;
}
