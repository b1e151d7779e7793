// What the probes of the tray program's end-to-end tests (probe.cc,
// status_probe.cc) share: finding the program's main window and reading a
// window's text from another process.
#pragma once

#include <windows.h>

#include <string>

namespace kovan::probe {

// The tray program's main window: the one with the property the program
// sets on it ("KOVANMONUI"); null while there is none.
inline HWND FindMain() {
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

// WM_GETTEXT reaches controls of another process too (GetWindowText does not).
inline std::string Text(HWND hWnd) {
  char buffer[8192] = {};
  SendMessageA(hWnd, WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

}  // namespace kovan::probe
