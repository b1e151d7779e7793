// navlix-status-demo: the status window on an in-memory link, for pictures
// of the window and for checks of the real controls under the platform.
//
//   navlix-status-demo.exe [--select KEY] [--ready FILE]   show the window,
//       select the item with that key (hexadecimal), write FILE when drawn
//   navlix-status-demo.exe --check LOG                       run the checks,
//       write one line per check to LOG; exit code 0 when all passed
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/win32/win32_reporting.h"
#include "resources/navlix-u/status/status_window_ids.h"
#include "tests/status_window/win32/demo_link.h"
#include "tray/afx/win32/afx_app.h"
#include "tray/base/tray_messages.h"
#include "tray/status/item_key.h"
#include "tray/status/status_texts.h"
#include "tray/status/win32/status_window.h"

namespace kovan::tray {
namespace {

using status::MakeKey;

// Error boxes would stop the checks; they are written to the log instead.
class CLogBoxes : public ITrayBoxSink {
 public:
  // When false, Show keeps the text and returns 0, the same result as for a box that was shown.
  bool show = true;
  std::vector<std::string> texts;
  uint32_t Show(OwnerWindow owner, const std::string& text, const std::string& caption, uint32_t style) override {
    texts.push_back(text);
    if (!show) return 0;
    // MessageBoxA returns 0 when it could not show the box; the caller then gets the system's
    // error code.
    return ::MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(), style) == 0 ? ::GetLastError() : 0;
  }
};

class CDemoWnd : public CReport {
 public:
  // The base class is constructed before link, so at this point it may keep a reference to link
  // but must not use it yet.
  CDemoWnd() : CReport(link) {}
  status::CDemoLink link;
  CTreeCtrl& Tree() { return m_treeCtrl; }

 protected:
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
    // WM_CLOSE does not reach CReport: the window is destroyed here, while Escape, which comes as
    // IDCANCEL, still hides it.
    if (msg == WM_CLOSE) {
      DestroyWindow();
      return true;
    }
    return CReport::OnMessage(msg, wParam, lParam, pResult);
  }
};

// Empties the message queue, sleeps 10 ms and repeats until ms have passed; even Pump(0) makes one
// round. The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
// gives 32.
void Pump(DWORD ms) {
  const DWORD start = ::GetTickCount();
  do {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Dialog keys are offered first; a message taken there must not be dispatched a second time.
      if (!CDialog::PreTranslateDialogMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
    }
    ::Sleep(10);
  } while (::GetTickCount() - start < ms);
}

// Pumps messages until cond holds or a generous deadline passes.
bool WaitFor(const std::function<bool()>& cond) {
  // The condition is tested before any pumping, so one that already holds costs no time. RunChecks
  // waits twice, so two timeouts take about 120 s and still end before the watchdog's 150 s.
  const DWORD start = ::GetTickCount();
  while (!cond()) {
    if (::GetTickCount() - start > 60000) return false;
    Pump(20);
  }
  return true;
}

std::string Msg(uint32_t id) {
  std::string text;
  MyIMsg(text, id);
  return text;
}

// Searches depth first: an item, then its children, then its next sibling. A null start, as in an
// empty tree, gives null.
HTREEITEM FindKey(CTreeCtrl& tree, HTREEITEM from, uint32_t key) {
  for (HTREEITEM h = from; h != nullptr; h = tree.GetNextSiblingItem(h)) {
    if (static_cast<uint32_t>(tree.GetItemData(h)) == key) return h;
    if (HTREEITEM found = FindKey(tree, tree.GetChildItem(h), key)) return found;
  }
  return nullptr;
}

// Runs either as a plain window or as a check run, chosen by --check. In a check run the results
// gather in log_ and exitCode_, and ExitInstance hands the latter on.
class CDemoApp : public CWinApp {
 public:
  BOOL InitInstance() override;
  int ExitInstance() override { return checking_ ? exitCode_ : CWinApp::ExitInstance(); }

 private:
  void RunChecks(const std::string& logPath);
  void Check(bool ok, const std::string& what);
  void StartWatchdog(const std::string& logPath);
  std::string Text(int id) const { return CWnd(wnd_.GetDlgItem(id)).GetWindowText(); }
  // Windows calls a control visible only if its parents are too, so this is false for the whole
  // pane while the window is hidden. Enabled() has no such dependence and also works then.
  bool Visible(int id) const { return ::IsWindowVisible(wnd_.GetDlgItem(id)) != FALSE; }
  bool Enabled(int id) const { return ::IsWindowEnabled(wnd_.GetDlgItem(id)) != FALSE; }
  uint32_t SelectedKey() {
    HTREEITEM h = wnd_.Tree().GetSelectedItem();
    // 0xFFFFFFFF stands for no selection, as in an empty tree.
    return h == nullptr ? 0xFFFFFFFFu : static_cast<uint32_t>(wnd_.Tree().GetItemData(h));
  }
  // False when the tree has no such key, so a check on Select also proves that the item exists.
  bool Select(uint32_t key) {
    HTREEITEM h = FindKey(wnd_.Tree(), wnd_.Tree().GetRootItem(), key);
    return h != nullptr && wnd_.Tree().SelectItem(h);
  }

  // Declared before wnd_ and so destroyed after it; SetTrayReporting is given the addresses of
  // these two.
  CWin32MessageSource messages_;
  CLogBoxes boxes_;
  CDemoWnd wnd_;
  bool checking_ = false;
  int exitCode_ = 0;
  // Guards log_, which the main thread extends in Check while the watchdog's thread may be writing
  // it out.
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

CDemoApp theApp;

BOOL CDemoApp::InitInstance() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&icc);
  // Set before the window is created, so that boxes raised during its creation already go to
  // boxes_.
  SetTrayReporting({&messages_, &boxes_});
  MyIMsg(DisplayName(), MSG_APPNAME);

  std::string select;
  std::string ready;
  std::string checkLog;
  {
    std::vector<std::string> args;
    std::string arg;
    // The added blank ends the last argument, which would otherwise not be stored. Runs of blanks
    // give no empty arguments, but quotes have no meaning, so a path with a blank falls apart.
    for (char c : m_strCmdLine + " ") {
      if (c == ' ') {
        if (!arg.empty()) args.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    // Arguments are read in pairs of option and value; unknown pairs are passed over and a last
    // word without partner is dropped. A stray word shifts the pairs: "--ready a b --select 10"
    // gives (--ready, a) and (b, --select), and nothing is selected.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--select") select = args[i + 1];
      if (args[i] == "--ready") ready = args[i + 1];
      if (args[i] == "--check") checkLog = args[i + 1];
    }
  }

  if (!checkLog.empty()) {
    // A box would wait for a click that never comes: the checks log it.
    boxes_.show = false;
    checking_ = true;
    // Started before the window is created, so that a hang during creation is caught too.
    StartWatchdog(checkLog);
  }
  if (!wnd_.Create(IDD_STATUS)) {
    // No window, no checks: that is a failure, not a pass.
    if (checking_) exitCode_ = 1;
    return FALSE;
  }
  m_pMainWnd = &wnd_;
  if (checking_) {
    // The checks run inside InitInstance, before the application's own message loop, which is why
    // they pump messages themselves.
    RunChecks(checkLog);
    return FALSE;
  }
  wnd_.ShowWindow(SW_SHOW);
  // The key is read as hexadecimal, with or without 0x; text that is no number gives 0. A key that
  // is not in the tree leaves the selection as it was.
  if (!select.empty()) Select(static_cast<uint32_t>(std::strtoul(select.c_str(), nullptr, 16)));
  if (!ready.empty()) {
    // Gives the window half a second to paint, since whoever waits for the file expects a finished
    // picture.
    Pump(500);
    if (FILE* f = std::fopen(ready.c_str(), "w")) {
      std::fprintf(f, "ready\n");
      std::fclose(f);
    }
  }
  return TRUE;
}

void CDemoApp::StartWatchdog(const std::string& logPath) {
  // Should the program hang, the log says how far the checks came.
  static std::string path;
  // The thread function captures nothing, as CreateThread needs a plain function pointer, and its
  // one parameter carries the application. The path therefore travels in a static, which must be
  // set before the thread starts.
  path = logPath;
  ::CreateThread(
      nullptr, 0,
      [](LPVOID self) -> DWORD {
        ::Sleep(150000);
        auto* app = static_cast<CDemoApp*>(self);
        if (FILE* f = std::fopen(path.c_str(), "w")) {
          // Held while the lines are written, so that Check cannot extend the vector meanwhile.
          // The process then ends with code 2, which tells a hang from failed checks (1).
          std::lock_guard<std::mutex> lock(app->logMutex_);
          for (const std::string& line : app->log_) std::fprintf(f, "%s\n", line.c_str());
          std::fprintf(f, "FAIL the checks did not finish\n");
          std::fclose(f);
        }
        ::ExitProcess(2);
      },
      this, 0, nullptr);
}

// A failed check does not stop the run; it sets the exit code to 1, and no later success takes
// that back. Both prefixes are five characters long, so the texts line up.
void CDemoApp::Check(bool ok, const std::string& what) {
  std::lock_guard<std::mutex> lock(logMutex_);
  log_.push_back(std::string(ok ? "ok   " : "FAIL ") + what);
  if (!ok) exitCode_ = 1;
}

// The checks form one sequence: each block starts from the records, selection and request counts
// the earlier ones left. Moving or removing a block changes what the later ones must expect.
void CDemoApp::RunChecks(const std::string& logPath) {
  CTreeCtrl& tree = wnd_.Tree();
  status::CDemoLink& link = wnd_.link;
  wnd_.ShowWindow(SW_SHOW);
  Pump(200);

  // The tree of the scenario and the first enclosure selected.
  Check(tree.GetCount() == 10, "ten items: two enclosures, five disks, three cases");
  // The key holds the position among the records, not the drive number: 0 is PhysicalDrive1 here.
  Check(SelectedKey() == MakeKey(status::kItemDrive, 0), "the first enclosure is selected");
  Check(Text(IDC_TITLE) == Msg(MSG_RAID_INFORMATION) && Visible(IDC_TITLE), "the pane shows the enclosure");
  Check(Text(IDC_VALUE0) == "PhysicalDrive1", "row 0 names the physical drive");
  Check(Visible(IDC_PROGRESS), "the rebuild shows its progress bar");
  Check(!Visible(IDC_ERROR), "no error area");
  // The percentage comes from the raw progress 128 of 256. The rebuilding disk gets no line of its
  // own, while the failed disk and its case do.
  const std::string tip = Msg(MSG_APPNAME) + "\n -NAVLIX " + Msg(MSG_STATE_REBUILDING) + "(50.00%)\n -NAVLIX " +
                          Msg(MSG_STATE_DEGRADING) + "\n    HDD2 " + Msg(MSG_STATE_ERROR) + "\n    HDD2 CASE " +
                          Msg(MSG_STATE_ERROR);
  Check(wnd_.m_strTip == tip, "tooltip lists the enclosures, the failed disk and the case fault");
  // The link holds milliseconds, the line shows seconds: 10000 becomes 10.
  Check(Text(IDC_INTERVAL) == status::Message(messages_, MSG_INTERVAL, 10), "interval line");
  HTREEITEM first = tree.GetRootItem();
  Check((tree.GetItemState(first, TVIS_EXPANDED) & TVIS_EXPANDED) != 0, "enclosures are expanded");

  // Selection by the operator survives a refresh with new data.
  const uint32_t hdd2 = MakeKey(status::kItemHdd, 1, 1);
  Check(Select(hdd2), "select HDD2 of the second enclosure");
  Check(Text(IDC_TITLE) == Msg(MSG_HDD_INFORMATION) && Text(IDC_VALUE5) == Msg(MSG_STATE_HDD_ERROR),
        "disk pane with the summary's disk error");
  // The handle is kept besides the key: if it is unchanged after the refresh, the item was updated
  // in place. The handle in first, used again further down, relies on the same.
  HTREEITEM selected = tree.GetSelectedItem();
  // Only the record changes; summary entry 0 stays as the constructor set it.
  RecordBytes(link.records[0])[rec::kStatus] = StatusByte(kStatusNormal, kRaid1);
  RecordBytes(link.records[0])[rec::kHddFlags12] = HddFlagsByte(kHddConnected | kHddMain, kHddConnected);
  Check(wnd_.UpdateStatus(), "refresh with the rebuild finished");
  Check(tree.GetSelectedItem() == selected && SelectedKey() == hdd2, "the selection survives the refresh");
  Check(!Visible(IDC_PROGRESS), "no progress bar for a disk");

  // The selected item goes: the first enclosure is selected.
  Check(Select(MakeKey(status::kItemHdd, 1, 2)), "select HDD3 of the second enclosure");
  // Clears the flags of disks 3 and 4. Disk 3 was the one connected there, so the tree goes from
  // ten items to nine.
  RecordBytes(link.records[1])[rec::kHddFlags34] = HddFlagsByte(0, 0);
  Check(wnd_.UpdateStatus(), "refresh without disk 3");
  Check(SelectedKey() == MakeKey(status::kItemDrive, 0), "its disappearance selects the first enclosure");
  Check(tree.GetCount() == 9, "disk 3 is gone from the tree");
  Check(Text(IDC_VALUE5) == Msg(MSG_STATE_NORMAL), "the first enclosure is normal now");

  // Nothing collapses; the left arrow walks up from an open branch.
  // The control asks its parent only for collapses the operator makes.
  Check(Select(MakeKey(status::kItemDrive, 0)), "select the first enclosure");
  // Keypad minus and left arrow both collapse an open branch in the standard tree control. They
  // are sent straight to the tree, as if it had the focus.
  for (WPARAM key : {WPARAM{VK_SUBTRACT}, WPARAM{VK_LEFT}}) {
    tree.SendMessage(WM_KEYDOWN, key, 0);
    tree.SendMessage(WM_KEYUP, key, 0);
  }
  Pump(50);
  Check((tree.GetItemState(first, TVIS_EXPANDED) & TVIS_EXPANDED) != 0, "a collapse by keyboard is refused");
  Check(SelectedKey() == MakeKey(status::kItemDrive, 0), "left arrow on an enclosure does nothing");
  Check(Select(MakeKey(status::kItemHdd, 0, 0)), "select HDD1, which has a case");
  // HDD1 is an open branch because of its case, so the control by itself would collapse it instead
  // of moving to the parent.
  tree.SendMessage(WM_KEYDOWN, VK_LEFT, 0);
  tree.SendMessage(WM_KEYUP, VK_LEFT, 0);
  Pump(50);
  Check(SelectedKey() == MakeKey(status::kItemDrive, 0), "left arrow selects the enclosure");
  Check(Select(MakeKey(status::kItemCase, 1, 1, 1)), "select the faulty case");
  Check(
      Text(IDC_TITLE) == Msg(MSG_CASE_INFORMATION) && Text(IDC_VALUE2).find(Msg(MSG_STATE_ERROR)) != std::string::npos,
      "case pane marks the temperature error");

  // Refresh twice within the lock-out sends one request.
  CWnd refresh(wnd_.GetDlgItem(IDC_REFRESH));
  refresh.SendMessage(BM_CLICK);
  refresh.SendMessage(BM_CLICK);
  // Enter arrives as a command and not through the button, so a disabled button alone would not
  // hold it back.
  wnd_.SendMessage(WM_COMMAND, IDOK, 0);  // Enter
  Pump(50);
  Check(link.refreshRequests == 1, "two clicks and Enter within three seconds: one refresh request");
  Check(!Enabled(IDC_REFRESH) && !Enabled(IDC_BUZZER_OFF) && !Enabled(IDC_ACTRPR_START) && !Enabled(IDC_ACTRPR_STOP),
        "the four request buttons are locked");
  Check(Enabled(IDC_SETTING), "Setting... stays enabled");
  // Disabling the button that has the focus would leave the keyboard without a target, so the
  // focus has to move.
  Check(::GetFocus() == tree.GetSafeHwnd(), "the focus is on the tree");
  // Hidden during the wait, to show that unlocking does not depend on the window being visible.
  wnd_.ShowWindow(SW_HIDE);
  Check(WaitFor([&] { return Enabled(IDC_REFRESH) && Enabled(IDC_ACTRPR_STOP); }),
        "the buttons come back after the lock-out, also while hidden");
  wnd_.ShowWindow(SW_SHOW);
  CWnd(wnd_.GetDlgItem(IDC_BUZZER_OFF)).SendMessage(BM_CLICK);
  // The lock is shared: a click on one request button disables Refresh too, hence the second wait
  // before the next click.
  Check(link.buzzerRequests == 1 && !Enabled(IDC_REFRESH), "Buzzer OFF sends one request and locks");
  Check(WaitFor([&] { return Enabled(IDC_REFRESH); }), "unlocked again");
  refresh.SendMessage(BM_CLICK);
  Check(link.refreshRequests == 2, "a later click sends the next request");

  // Link error, then the records come back with the selection.
  Check(Select(hdd2), "select HDD2 again");
  // HDD2 is selected before the tree empties, so the last check of this block shows that its key
  // outlasts a tree without items. UpdateStatus has to return true even though the link reports an
  // error.
  link.error = 2;
  link.errorText = "Failed to connect service program.\r\n\r\nWaitNamedPipe()\r\nError(2): not found\r\n";
  link.interval = 30000;
  Check(wnd_.UpdateStatus(), "refresh with a link error");
  Check(tree.GetCount() == 0, "the tree is empty");
  Check(Visible(IDC_ERROR) && Text(IDC_ERROR) == link.errorText, "the error area shows the link's text");
  Check(!Visible(IDC_TITLE) && !Visible(IDC_VALUE0), "the pane is hidden");
  Check(Text(IDC_INTERVAL) == status::Message(messages_, MSG_INTERVAL, 30), "the interval line follows");
  Check(wnd_.m_strTip == Msg(MSG_APPNAME) + "\n" + link.errorText, "tooltip: name and the error");
  link.error = 0;
  Check(wnd_.UpdateStatus(), "refresh with the link healthy again");
  Check(SelectedKey() == hdd2 && !Visible(IDC_ERROR), "the same disk is selected again");

  // No enclosure at all.
  auto saved = link.records;
  // No records without a link error is a case of its own, with a message from the resources
  // instead of the link's text.
  link.SetRecords({});
  Check(wnd_.UpdateStatus(), "refresh without records");
  Check(tree.GetCount() == 0 && Text(IDC_ERROR) == Msg(MSG_NO_CONTROLLER_DETECTED) && Visible(IDC_ERROR),
        "No RAID controller detected.");
  link.SetRecords(saved);
  // Nine and not ten: the saved records are those from after disk 3 was removed.
  Check(wnd_.UpdateStatus() && tree.GetCount() == 9, "records back");

  // Escape hides the window.
  wnd_.SendMessage(WM_COMMAND, IDCANCEL, 0);
  Check(!wnd_.IsWindowVisible(), "Escape hides the window");
  Check(boxes_.texts.empty(), "no error box was shown");
  // Adds one failed line per box, so that the log shows what it said; without boxes it adds
  // nothing.
  for (const std::string& text : boxes_.texts) Check(false, "box: " + text);
  // Placed after the last refresh, so that a lock left held by any of the steps above shows here.
  Check(link.depth == 0, "the link lock is balanced");

  if (FILE* f = std::fopen(logPath.c_str(), "w")) {
    for (const std::string& line : log_) std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
  for (const std::string& line : log_) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  wnd_.DestroyWindow();
}

}  // namespace
}  // namespace kovan::tray

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
  return kovan::tray::AfxWinMain(hInstance, lpCmdLine, nCmdShow);
}
