// Looks at the tray program's windows from outside, and acts on them as the
// shell or the operator would, for the end-to-end tests.
//
//   probe.exe error-text      the text of the open error dialog (exit 1: none)
//   probe.exe about           exit 0 when the About dialog is open
//   probe.exe about-ok        presses the About dialog's OK button
//   probe.exe main            exit 0 when the status window is visible
//   probe.exe rect            the status window's screen rectangle: x y w h
//   probe.exe command N       posts WM_COMMAND N to the main window
//   probe.exe syscommand N    posts WM_SYSCOMMAND N to the main window
//   probe.exe click ID        posts a click to the status window's button ID
//   probe.exe enabled ID      exit 0 when that button is enabled
//   probe.exe notify MOUSE    posts the tray icon's callback (1025) with the
//                             mouse message MOUSE, as the shell does
//   probe.exe taskbar-created posts "TaskbarCreated" to the main window
//   probe.exe delete-icon     removes the program's tray icon, as a shell
//                             that restarts loses it
//   probe.exe box             caption, a line "--", then the text of the open
//                             message box (exit 1: none)
//   probe.exe answer ID       presses button ID of the open message box
//   probe.exe answer-enabled ID [-]BUTTON...
//                             presses button ID of the open message box,
//                             waits (up to 30 s) until the box is gone and
//                             every status window button marked "-" is
//                             disabled (the program disables them one by
//                             one), then prints "BUTTON 0|1" (enabled) for
//                             each: in one process, so the look falls inside
//                             the buttons' lock-out however slowly programs
//                             start
//   probe.exe menu            exit 0 when a pop-up menu is open
//   probe.exe menu-key C      types the character C into the open pop-up
//                             menu (its items' underlined letters)
//   probe.exe foreground      what has the foreground: error, about, box,
//                             main, menu or other
//   probe.exe responsive      exit 0 when the main window's thread answers
//                             a message within two seconds
//   probe.exe strip SRC DST   copies SRC to DST without the tray menu (129)
//   probe.exe windows         lists the visible top-level windows
//   probe.exe dialog D        exit 0 when dialog D is open: "settings" (the
//                             settings dialog, with its tab control 1000)
//                             or "mail" (the mail settings dialog)
//   probe.exe set D ID TEXT   sets the text of control ID of dialog D (its
//                             pages' controls included)
//   probe.exe get D ID        prints the text of that control
//   probe.exe press D ID      posts a click to that control
//   probe.exe state D ID      prints "CHECK ENABLED VISIBLE" of that control
//   probe.exe pick D ID N     selects item N of that combo box
//   probe.exe centre D ID     the screen point at the middle of that
//                             control: x y
//   probe.exe focused D ID    exit 0 when that control has its thread's
//                             keyboard focus
//   probe.exe parent-command D ID N
//                             posts the button command N (1: OK, 2: Cancel)
//                             to the dialog that holds that control itself
//                             (a page of the settings dialog)
//   probe.exe tab N           shows tab N of the settings dialog as the
//                             arrow keys do (TCN_SELCHANGE)
//   probe.exe notify-area     the screen rectangle of the taskbar's
//                             notification area: x y w h (exit 1: no
//                             taskbar)
//   probe.exe setting         the open interval dialog's edit text (exit 1:
//                             none open)
//   probe.exe setting-set T   puts the text T into its edit control
//   probe.exe setting-ok      presses its OK button
//   probe.exe setting-cancel  presses its Cancel button
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/tray/win32/probe_windows.h"

namespace {

using kovan::probe::FindMain;
using kovan::probe::Text;

struct Found {
  const char* caption;
  int control;  // a control the wanted dialog has, 0: any
  HWND hWnd = nullptr;
};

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

std::string ClassOf(HWND hWnd) {
  char cls[64] = {};
  GetClassNameA(hWnd, cls, sizeof(cls));
  return cls;
}

// A message box: a dialog with the static text control 0xFFFF and no
// control of our own dialogs.
bool IsMessageBox(HWND hWnd) {
  return ClassOf(hWnd) == "#32770" && GetDlgItem(hWnd, 0xFFFF) != nullptr && GetDlgItem(hWnd, 1031) == nullptr &&
         GetDlgItem(hWnd, 1000) == nullptr && GetDlgItem(hWnd, 1010) == nullptr;
}

// The monitor edition's interval dialog: its edit control 1010, no tree.
bool IsIntervalDialog(HWND hWnd) {
  return ClassOf(hWnd) == "#32770" && GetDlgItem(hWnd, 1010) != nullptr && GetDlgItem(hWnd, 1000) == nullptr;
}

HWND FindTopLevel(bool (*match)(HWND)) {
  struct Search {
    bool (*match)(HWND);
    HWND found;
  } search{match, nullptr};
  EnumWindows(
      [](HWND hWnd, LPARAM lParam) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lParam);
        if (!IsWindowVisible(hWnd) || !s->match(hWnd)) return TRUE;
        s->found = hWnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The copy with the tray menu (129) removed in both languages: its main
// window fails to be created. The copy's resources are written afresh from
// the original's, all but the menu.
struct Copy {
  HMODULE from;
  HANDLE update;
  bool ok = true;
};

BOOL CALLBACK CopyLanguage(HMODULE module, LPCSTR type, LPCSTR name, WORD lang, LONG_PTR param) {
  auto* copy = reinterpret_cast<Copy*>(param);
  if (IS_INTRESOURCE(type) && type == reinterpret_cast<LPCSTR>(RT_MENU) && IS_INTRESOURCE(name) &&
      reinterpret_cast<ULONG_PTR>(name) == 129) {
    return TRUE;
  }
  HRSRC found = FindResourceExA(module, type, name, lang);
  void* data = found != nullptr ? LockResource(LoadResource(module, found)) : nullptr;
  if (data == nullptr || !UpdateResourceA(copy->update, type, name, lang, data, SizeofResource(module, found))) {
    copy->ok = false;
  }
  return TRUE;
}

BOOL CALLBACK CopyName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param) {
  EnumResourceLanguagesA(module, type, name, &CopyLanguage, param);
  return TRUE;
}

BOOL CALLBACK CopyType(HMODULE module, LPSTR type, LONG_PTR param) {
  EnumResourceNamesA(module, type, &CopyName, param);
  return TRUE;
}

int Strip(const char* from, const char* to) {
  if (!CopyFileA(from, to, FALSE)) return 1;
  Copy copy{LoadLibraryExA(from, nullptr, LOAD_LIBRARY_AS_DATAFILE), BeginUpdateResourceA(to, TRUE)};
  if (copy.from == nullptr || copy.update == nullptr) return 1;
  EnumResourceTypesA(copy.from, &CopyType, reinterpret_cast<LONG_PTR>(&copy));
  const bool written = EndUpdateResourceA(copy.update, !copy.ok) != FALSE;
  FreeLibrary(copy.from);
  return copy.ok && written ? 0 : 1;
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

// The settings dialog's tab control.
constexpr int kSettingTab = 1000;

// The open settings dialog ("settings"), mail settings dialog ("mail"), or
// the status window ("main").
HWND FindNamedDialog(const std::string& name) {
  if (name == "main") return FindMain();
  if (name == "settings") {
    return FindTopLevel([](HWND hWnd) {
      return ClassOf(hWnd) == "#32770" && GetPropA(hWnd, "KOVANMONUI") == nullptr &&
             ClassOf(GetDlgItem(hWnd, kSettingTab)) == "SysTabControl32";
    });
  }
  if (name == "mail") {
    return FindTopLevel([](HWND hWnd) {
      return ClassOf(hWnd) == "#32770" && GetDlgItem(hWnd, 1041) != nullptr && GetDlgItem(hWnd, 1064) != nullptr;
    });
  }
  return nullptr;
}

// A control of the dialog or of one of its child dialogs (the pages).
HWND FindControl(HWND dialog, int id) {
  struct Search {
    int id;
    HWND found;
  } search{id, nullptr};
  if (dialog == nullptr) return nullptr;
  EnumChildWindows(
      dialog,
      [](HWND hWnd, LPARAM lParam) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lParam);
        if (GetDlgCtrlID(hWnd) != s->id || ClassOf(hWnd) == "#32770") return TRUE;
        s->found = hWnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The notification area: the part of the taskbar (Shell_TrayWnd) right of
// its last child window. The shell lays out the Start button and the task
// buttons from the left as child windows and draws the icons itself from
// the right end, never under a button.
bool NotifyArea(RECT* area) {
  HWND taskbar = FindWindowA("Shell_TrayWnd", nullptr);
  if (taskbar == nullptr || !IsWindowVisible(taskbar) || !GetWindowRect(taskbar, area)) return false;
  EnumChildWindows(
      taskbar,
      [](HWND hWnd, LPARAM lParam) -> BOOL {
        auto* r = reinterpret_cast<RECT*>(lParam);
        RECT child{};
        if (IsWindowVisible(hWnd) && GetWindowRect(hWnd, &child) && child.right > r->left) {
          r->left = std::min(child.right, r->right);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(area));
  return area->right > area->left && area->bottom > area->top;
}

}  // namespace

int main(int argc, char** argv) {
  // Texts go out as they are, line breaks included.
  _setmode(_fileno(stdout), _O_BINARY);
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "error-text") {
    Found f{nullptr, 1031};
    EnumWindows(&FindDialog, reinterpret_cast<LPARAM>(&f));
    if (f.hWnd == nullptr) return 1;
    std::fputs(Text(GetDlgItem(f.hWnd, 1031)).c_str(), stdout);
    return 0;
  }
  if (what == "about" || what == "about-ok") {
    Found f{nullptr, 1032};
    EnumWindows(&FindDialog, reinterpret_cast<LPARAM>(&f));
    const bool open = f.hWnd != nullptr && GetDlgItem(f.hWnd, 1031) == nullptr && GetDlgItem(f.hWnd, 1000) == nullptr;
    if (what == "about" || !open) return open ? 0 : 1;
    return PostMessageA(GetDlgItem(f.hWnd, IDOK), BM_CLICK, 0, 0) ? 0 : 1;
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
  if (what == "syscommand" && argc > 2) {
    HWND main = FindMain();
    return main != nullptr && PostMessageA(main, WM_SYSCOMMAND, std::strtoul(argv[2], nullptr, 0), 0) ? 0 : 1;
  }
  if (what == "click" && argc > 2) {
    HWND main = FindMain();
    HWND button = main != nullptr ? GetDlgItem(main, std::atoi(argv[2])) : nullptr;
    return button != nullptr && PostMessageA(button, BM_CLICK, 0, 0) ? 0 : 1;
  }
  if (what == "rect") {
    HWND main = FindMain();
    RECT r{};
    if (main == nullptr || !GetWindowRect(main, &r)) return 1;
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  if (what == "enabled" && argc > 2) {
    HWND main = FindMain();
    HWND button = main != nullptr ? GetDlgItem(main, std::atoi(argv[2])) : nullptr;
    return button != nullptr && IsWindowEnabled(button) ? 0 : 1;
  }
  if (what == "notify" && argc > 2) {
    HWND main = FindMain();
    return main != nullptr && PostMessageA(main, WM_USER + 1, 0, std::strtol(argv[2], nullptr, 0)) ? 0 : 1;
  }
  if (what == "taskbar-created") {
    HWND main = FindMain();
    return main != nullptr && PostMessageA(main, RegisterWindowMessageA("TaskbarCreated"), 0, 0) ? 0 : 1;
  }
  if (what == "delete-icon") {
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = FindMain();
    icon.uID = 0;
    return icon.hWnd != nullptr && Shell_NotifyIconA(NIM_DELETE, &icon) ? 0 : 1;
  }
  if (what == "box") {
    HWND box = FindTopLevel(&IsMessageBox);
    if (box == nullptr) return 1;
    std::printf("%s\n--\n%s", Text(box).c_str(), Text(GetDlgItem(box, 0xFFFF)).c_str());
    return 0;
  }
  if (what == "answer" && argc > 2) {
    HWND box = FindTopLevel(&IsMessageBox);
    HWND button = box != nullptr ? GetDlgItem(box, std::atoi(argv[2])) : nullptr;
    return button != nullptr && PostMessageA(button, BM_CLICK, 0, 0) ? 0 : 1;
  }
  if (what == "answer-enabled" && argc > 3) {
    HWND box = FindTopLevel(&IsMessageBox);
    HWND button = box != nullptr ? GetDlgItem(box, std::atoi(argv[2])) : nullptr;
    HWND main = FindMain();
    if (button == nullptr || main == nullptr || !PostMessageA(button, BM_CLICK, 0, 0)) return 1;
    auto control = [&](int i) { return GetDlgItem(main, std::atoi(argv[i] + (argv[i][0] == '-'))); };
    auto settled = [&] {
      if (IsWindow(box)) return false;
      for (int i = 3; i < argc; ++i) {
        if (argv[i][0] == '-' && IsWindowEnabled(control(i))) return false;
      }
      return true;
    };
    for (int i = 0; i < 3000 && !settled(); ++i) Sleep(10);
    for (int i = 3; i < argc; ++i) {
      std::printf("%s %d\n", argv[i] + (argv[i][0] == '-'), IsWindowEnabled(control(i)) ? 1 : 0);
    }
    return 0;
  }
  if (what == "menu") {
    return FindTopLevel([](HWND hWnd) { return ClassOf(hWnd) == "#32768"; }) != nullptr ? 0 : 1;
  }
  if (what == "menu-key" && argc > 2) {
    // The menu's own loop reads the keys of its thread's queue.
    HWND menu = FindTopLevel([](HWND hWnd) { return ClassOf(hWnd) == "#32768"; });
    return menu != nullptr && PostMessageA(menu, WM_CHAR, static_cast<unsigned char>(argv[2][0]), 0) ? 0 : 1;
  }
  if (what == "foreground") {
    HWND fg = GetForegroundWindow();
    const char* kind = "other";
    if (fg == nullptr) {
      kind = "none";
    } else if (fg == FindMain()) {
      kind = "main";
    } else if (ClassOf(fg) == "#32768") {
      kind = "menu";
    } else if (IsMessageBox(fg)) {
      kind = "box";
    } else if (ClassOf(fg) == "#32770" && GetDlgItem(fg, 1031) != nullptr) {
      kind = "error";
    } else if (ClassOf(fg) == "#32770" && GetDlgItem(fg, 1032) != nullptr) {
      kind = "about";
    }
    std::printf("%s\n", kind);
    return 0;
  }
  if (what == "responsive") {
    HWND main = FindMain();
    DWORD_PTR result = 0;
    return main != nullptr && SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_BLOCK, 2000, &result) != 0 ? 0 : 1;
  }
  if (what == "dialog" && argc > 2) return FindNamedDialog(argv[2]) != nullptr ? 0 : 1;
  if ((what == "set" && argc > 4) ||
      ((what == "get" || what == "press" || what == "state" || what == "centre" || what == "focused") && argc > 3) ||
      ((what == "pick" || what == "parent-command") && argc > 4)) {
    HWND control = FindControl(FindNamedDialog(argv[2]), std::atoi(argv[3]));
    if (control == nullptr) return 1;
    if (what == "centre") {
      RECT r{};
      if (!GetWindowRect(control, &r)) return 1;
      std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return 0;
    }
    if (what == "focused") {
      GUITHREADINFO info{};
      info.cbSize = sizeof(info);
      return GetGUIThreadInfo(GetWindowThreadProcessId(control, nullptr), &info) && info.hwndFocus == control ? 0 : 1;
    }
    if (what == "parent-command") {
      const int button = std::atoi(argv[4]);
      return PostMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                          reinterpret_cast<LPARAM>(GetDlgItem(GetParent(control), button)))
                 ? 0
                 : 1;
    }
    if (what == "set") return SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4])) ? 0 : 1;
    if (what == "press") return PostMessageA(control, BM_CLICK, 0, 0) ? 0 : 1;
    if (what == "pick") return SendMessageA(control, CB_SETCURSEL, std::atoi(argv[4]), 0) >= 0 ? 0 : 1;
    if (what == "get") {
      std::fputs(Text(control).c_str(), stdout);
    } else {
      std::printf("%d %d %d\n", static_cast<int>(SendMessageA(control, BM_GETCHECK, 0, 0)),
                  IsWindowEnabled(control) ? 1 : 0, IsWindowVisible(control) ? 1 : 0);
    }
    return 0;
  }
  if (what == "tab" && argc > 2) {
    HWND tab = FindControl(FindNamedDialog("settings"), kSettingTab);
    if (tab == nullptr) return 1;
    const int want = std::atoi(argv[2]);
    int current = static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0));
    for (; current != want; current += current < want ? 1 : -1) {
      SendMessageA(tab, WM_KEYDOWN, current < want ? VK_RIGHT : VK_LEFT, 0);
    }
    return SendMessageA(tab, TCM_GETCURSEL, 0, 0) == want ? 0 : 1;
  }
  if (what == "strip" && argc > 3) return Strip(argv[2], argv[3]);
  if (what.rfind("setting", 0) == 0) {
    HWND dialog = FindTopLevel(&IsIntervalDialog);
    if (dialog == nullptr) return 1;
    HWND edit = GetDlgItem(dialog, 1010);
    if (what == "setting") {
      std::printf("%s\n", Text(edit).c_str());
      return 0;
    }
    if (what == "setting-set" && argc > 2) {
      return SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2])) ? 0 : 1;
    }
    const int button = what == "setting-ok" ? IDOK : what == "setting-cancel" ? IDCANCEL : 0;
    if (button == 0) return 2;
    return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                        reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)))
               ? 0
               : 1;
  }
  if (what == "windows") {
    EnumWindows(&List, 0);
    return 0;
  }
  if (what == "notify-area") {
    RECT r{};
    if (!NotifyArea(&r)) return 1;
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  std::fprintf(stderr, "usage: see the head of probe.cc\n");
  return 2;
}
