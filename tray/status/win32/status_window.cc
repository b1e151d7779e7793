/*
 * Binds the portable status logic to a Win32 dialog. Small adapter classes wrap the dialog's tree,
 * statics, buttons and timer behind the interfaces that the tree refresh, detail pane and lock-out
 * objects work on, while window messages go the other way, from the dialog's handlers into those
 * objects. A refresh runs through UpdateStatus, either called from outside or when the hidden
 * window is about to be shown, and leaves the tooltip text in m_strTip. Initialisation must load
 * the tree's images first; if that fails, the error is reported and a close is posted. The tree
 * adapter keeps the error of its last failing call for the logic to fetch afterwards.
 */
#include "tray/status/win32/status_window.h"

#include <shellapi.h>

#include "resources/navlix-u/status/status_window_ids.h"
#include "tray/afx/win32/afx_app.h"
#include "tray/base/startup.h"
#include "tray/base/tray_messages.h"
#include "tray/status/status_texts.h"

namespace kovan::tray {

using status::TreeItem;

namespace {

// Control ids of the pane's statics, in the order of status::PaneStatic.
constexpr int kPaneIds[status::kPaneStatics] = {IDC_TITLE,  IDC_LABEL0, IDC_LABEL1, IDC_LABEL2, IDC_LABEL3,
                                                IDC_LABEL4, IDC_LABEL5, IDC_VALUE0, IDC_VALUE1, IDC_VALUE2,
                                                IDC_VALUE3, IDC_VALUE4, IDC_VALUE5, IDC_ERROR,  IDC_INTERVAL};

constexpr COLORREF kMaskColour = RGB(128, 0, 128);

// A null HTREEITEM and kNoItem are both zero, so "no item" passes through both conversions without
// a special case.
HTREEITEM Handle(TreeItem item) { return reinterpret_cast<HTREEITEM>(item); }
TreeItem Item(HTREEITEM handle) { return reinterpret_cast<TreeItem>(handle); }

}  // namespace

// The program's message table and the system's error texts.
class CReport::CTexts : public IMessageSource {
 public:
  uint32_t Format(uint32_t id, std::span<const MsgArg> args, std::string* out) override {
    return MyIMsgV(id, args, out);
  }
  // Returns 0 on success and an error number otherwise; on failure, out is left as it was.
  uint32_t SystemText(uint32_t error, std::string* out) override {
    char* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the cast pointer, hence LocalFree below. No arguments are passed, so inserts such as
    // %1 must be ignored, not expanded.
    const DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    if (n == 0) {
      const DWORD failure = ::GetLastError();
      // 0 would read as success to the caller, so a failure without an error number gets a
      // substitute.
      return failure != 0 ? failure : ERROR_MR_MID_NOT_FOUND;
    }
    out->assign(buffer, n);
    ::LocalFree(buffer);
    return 0;
  }
};

// The tree control behind the refresh.
class CReport::CTree : public status::ITreeControl {
 public:
  explicit CTree(CTreeCtrl& tree) : tree_(tree) {}
  TreeItem Child(TreeItem parent) override {
    // The control has no item for the root itself: kNoItem has to become a query for the first
    // top-level item, since a null handle is no valid parent.
    return Item(parent == status::kNoItem ? tree_.GetRootItem() : tree_.GetChildItem(Handle(parent)));
  }
  TreeItem NextSibling(TreeItem item) override { return Item(tree_.GetNextSiblingItem(Handle(item))); }
  TreeItem Parent(TreeItem item) override { return Item(tree_.GetParentItem(Handle(item))); }
  TreeItem Selection() override { return Item(tree_.GetSelectedItem()); }
  size_t Count() override { return tree_.GetCount(); }
  bool DeleteItem(TreeItem item) override {
    return Call([&] { return tree_.DeleteItem(Handle(item)); });
  }
  bool DeleteAll() override {
    return Call([&] { return tree_.DeleteAllItems(); });
  }
  TreeItem InsertItem(TreeItem parent, const std::string& text, int image) override {
    ::SetLastError(0);
    // Call() does not fit here because success is a handle, not a BOOL, so the same clear, call
    // and record steps are written out. TVI_LAST keeps siblings in the order of insertion.
    const HTREEITEM added =
        tree_.InsertItem(text, image, image, parent == status::kNoItem ? TVI_ROOT : Handle(parent), TVI_LAST);
    error_ = added == nullptr ? ::GetLastError() : 0;
    return Item(added);
  }
  bool SetItemData(TreeItem item, uint32_t data) override {
    return Call([&] { return tree_.SetItemData(Handle(item), data); });
  }
  // Narrowing loses nothing for values stored through SetItemData, which takes 32 bits.
  uint32_t ItemData(TreeItem item) override { return static_cast<uint32_t>(tree_.GetItemData(Handle(item))); }
  std::string ItemText(TreeItem item) override {
    std::string text;
    tree_.GetItemText(Handle(item), &text);
    return text;
  }
  bool SetItemText(TreeItem item, const std::string& text) override {
    return Call([&] { return tree_.SetItemText(Handle(item), text); });
  }
  bool ItemImage(TreeItem item, int* image, int* selectedImage) override {
    return Call([&] { return tree_.GetItemImage(Handle(item), image, selectedImage); });
  }
  bool SetItemImage(TreeItem item, int image, int selectedImage) override {
    return Call([&] { return tree_.SetItemImage(Handle(item), image, selectedImage); });
  }
  bool IsExpanded(TreeItem item) override {
    return (tree_.GetItemState(Handle(item), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
  }
  bool Expand(TreeItem item) override {
    return Call([&] { return tree_.Expand(Handle(item), TVE_EXPAND); });
  }
  bool SelectItem(TreeItem item) override {
    return Call([&] { return tree_.SelectItem(Handle(item)); });
  }
  uint32_t LastError() override { return error_; }

 private:
  // The last error is cleared first, so a call that only changed nothing
  // reports failure with error 0.
  template <class F>
  bool Call(F f) {
    ::SetLastError(0);
    const bool ok = f() != FALSE;
    // Written only after f has returned. Deleting or selecting can run the selection handler
    // inside f, and that handler may use this adapter too; the outer call's outcome still ends up
    // in error_.
    error_ = ok ? 0 : ::GetLastError();
    return ok;
  }

  CTreeCtrl& tree_;
  uint32_t error_ = 0;
};

// The pane's statics and the progress bar.
class CReport::CPane : public status::IPaneControls {
 public:
  explicit CPane(CReport& owner) : owner_(owner) {}
  void SetText(int which, const std::string& text) override { Static(which).SetWindowText(text); }
  void Show(int which, bool show) override { Static(which).ShowWindow(show ? SW_SHOW : SW_HIDE); }
  // The static's own state: while the dialog is still hidden, IsWindowVisible
  // would call every static hidden.
  bool IsVisible(int which) const override {
    return (::GetWindowLongA(Static(which).GetSafeHwnd(), GWL_STYLE) & WS_VISIBLE) != 0;
  }
  void SetProgressRange(int low, int high) override {
    // The bounds travel as 16-bit values, so both must lie within -32768 to 32767.
    owner_.m_progress.SetRange(static_cast<short>(low), static_cast<short>(high));
  }
  void SetProgress(int position) override { owner_.m_progress.SetPos(position); }
  void ShowProgress(bool show) override { owner_.m_progress.ShowWindow(show ? SW_SHOW : SW_HIDE); }

 private:
  // Maps a PaneStatic number to its control. Title, error and interval have members of their own;
  // the rest are rows, labels at 0-5 and values at 6-11. The value of row 2, for example, is eight
  // places after label 0 and so is m_staticRows[8]. The number is not range-checked.
  const CStatic& Static(int which) const {
    if (which == status::kStaticTitle) return owner_.m_staticTitle;
    if (which == status::kStaticError) return owner_.m_staticError;
    if (which == status::kStaticInterval) return owner_.m_staticInterval;
    return owner_.m_staticRows[static_cast<size_t>(which - status::kStaticLabel0)];
  }

  CReport& owner_;
};

// The request buttons, the focus and the timer of the lock-out.
class CReport::CLockout : public status::ILockoutControls {
 public:
  explicit CLockout(CReport& owner) : owner_(owner) {}
  void FocusTree() override {
    // WM_NEXTDLGCTL with TRUE takes a window handle and, unlike a bare SetFocus, also keeps the
    // dialog's default button state right.
    owner_.SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(owner_.m_treeCtrl.GetSafeHwnd()), TRUE);
  }
  uint32_t StartTimer(unsigned id, unsigned ms) override {
    ::SetLastError(0);
    // The timer belongs to the dialog window, so its ticks arrive in CReport::OnTimer, which hands
    // them to the lock-out.
    if (owner_.SetTimer(id, ms) != 0) return 0;
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_INVALID_FUNCTION;
  }
  void StopTimer(unsigned id) override { owner_.KillTimer(id); }
  uint32_t EnableButton(int n, bool enable) override {
    // Indexed by the request button number n, so the order here must agree with the lock-out's
    // numbering.
    const CButton* buttons[status::kRequestButtons] = {
      &owner_.m_buttonRefresh,
      &owner_.m_buttonBuzzerOff,
#if !KOVAN_MONITOR_EDITION
      &owner_.m_buttonActiveRepairStart,
      &owner_.m_buttonActiveRepairStop
#endif
    };
    // EnableWindow returns the previous state, not success, and may leave a
    // stray last error behind; the call failed only if the state is not the
    // one asked for.
    ::SetLastError(0);
    buttons[n]->EnableWindow(enable ? TRUE : FALSE);
    // Disabling an enabled button makes EnableWindow return 0, which looks like failure; the state
    // read back is "disabled", equal to the request, so 0 for success is returned.
    if ((::IsWindowEnabled(buttons[n]->GetSafeHwnd()) != FALSE) == enable) return 0;
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_INVALID_WINDOW_HANDLE;
  }

 private:
  CReport& owner_;
};

// Members are built in the order of their declaration: the adapters come before the logic objects
// that take references to them. The link is only passed on here, not called, as it may not be
// constructed yet.
CReport::CReport(status::IStatusLink& link)
    : CDialog(IDD_STATUS),
      m_link(link),
      m_texts(std::make_unique<CTexts>()),
      m_tree(std::make_unique<CTree>(m_treeCtrl)),
      m_pane(std::make_unique<CPane>(*this)),
      m_lockoutControls(std::make_unique<CLockout>(*this)),
      m_detail(*m_pane, *m_texts, m_link),
      m_status(*m_tree, m_detail, *m_texts, m_link, *this),
      m_lockout(*m_lockoutControls, *this) {}

// Defined here because the unique_ptr members need the complete adapter classes to delete them,
// and the header only declares those.
CReport::~CReport() = default;

void CReport::DoDataExchange(CDataExchange* pDX) {
  DDX_Control(pDX, IDC_TITLE, m_staticTitle);
  for (size_t i = 0; i < m_staticRows.size(); ++i) {
    // Uses the same numbering as CPane::Static: i = 0 binds IDC_LABEL0, i = 6 binds IDC_VALUE0.
    // Changing the order of kPaneIds would put texts into the wrong controls.
    DDX_Control(pDX, kPaneIds[status::kStaticLabel0 + i], m_staticRows[i]);
  }
  DDX_Control(pDX, IDC_ERROR, m_staticError);
  DDX_Control(pDX, IDC_INTERVAL, m_staticInterval);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Control(pDX, IDC_REFRESH, m_buttonRefresh);
  DDX_Control(pDX, IDC_BUZZER_OFF, m_buttonBuzzerOff);
#if !KOVAN_MONITOR_EDITION
  DDX_Control(pDX, IDC_ACTRPR_START, m_buttonActiveRepairStart);
  DDX_Control(pDX, IDC_ACTRPR_STOP, m_buttonActiveRepairStop);
#endif
  DDX_Control(pDX, IDC_TREE, m_treeCtrl);
}

BOOL CReport::OnInitDialog() {
  const BOOL result = CDialog::OnInitDialog();
  m_status.ResetSelection();

  bool failed = false;
  if (!m_imageList.Create(16, 16, ILC_COLOR4, status::kImageKinds, 0)) {
    MyError(m_hWnd, ::GetLastError(), MSG_INIT_DISPLAY_ERROR, "m_imageList.Create()");
    failed = true;
  }
  for (int kind = 0; !failed && kind < status::kImageKinds; ++kind) {
    HBITMAP bitmap = ::LoadBitmapA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(status::kImageBitmaps[kind]));
    if (bitmap == nullptr) {
      MyError(m_hWnd, ::GetLastError(), MSG_INIT_DISPLAY_ERROR, "bitmap.LoadBitmap()");
      failed = true;
      break;
    }
    // Add returns the new image's index in the list, or -1 on failure. The index is kept for each
    // kind, so the tree logic need not assume that kind and index are equal.
    m_nImage[static_cast<size_t>(kind)] = m_imageList.Add(bitmap, kMaskColour);
    if (m_nImage[static_cast<size_t>(kind)] == -1) {
      MyError(m_hWnd, ::GetLastError(), MSG_INIT_DISPLAY_ERROR, "m_imageList.Add()");
      failed = true;
    }
    // The bitmap is deleted even when Add failed, since the list holds its own copy of the pixels.
    // Testing failed second keeps that order and avoids a second message for the same bitmap.
    if (!::DeleteObject(bitmap) && !failed) {
      MyError(m_hWnd, ::GetLastError(), MSG_INIT_DISPLAY_ERROR, "bitmap.DeleteObject()");
      failed = true;
    }
  }
  if (failed) {
    // The close is only posted, so initialisation still returns normally and the window goes away
    // once messages are processed.
    PostClose();
    return result;
  }
  m_status.SetImages(m_nImage);
  m_treeCtrl.SetImageList(m_imageList, TVSIL_NORMAL);
  return result;
}

bool CReport::UpdateStatus() {
  // Without a window there are no controls to refresh; the tooltip falls back to the program's
  // name, and this does not count as a failure.
  if (!IsWindow()) {
    MyIMsg(m_strTip, MSG_APPNAME);
    return true;
  }
  const bool ok = m_status.UpdateStatus();
  // Taken over after a failed refresh as well.
  m_strTip = m_status.Tip();
  return ok;
}

void CReport::EnableButtons(bool enable) { m_lockout.EnableButtons(enable); }

void CReport::OnOK() {
  // The link is asked only if the lock-out accepts the request. The buzzer request passes through
  // the same gate.
  if (m_lockout.BeginRequest()) m_link.RequestRefresh();
}

void CReport::OnBuzzerOff() {
  if (m_lockout.BeginRequest()) m_link.RequestBuzzerOff();
}

// Does not call the base class, so Escape hides the window and leaves it in existence for the next
// show.
void CReport::OnCancel() {
  if (IsWindowVisible()) ShowWindow(SW_HIDE);
}

void CReport::ShowInterval(uint32_t milliseconds) {
  // Whole seconds, rounded down: 1500 ms gives 1 and 999 ms gives 0.
  m_detail.SetStaticMessage(status::kStaticInterval, MSG_INTERVAL, static_cast<int>(milliseconds / 1000));
}

void CReport::OnLogo() {
  const INT_PTR result =
      reinterpret_cast<INT_PTR>(::ShellExecuteA(nullptr, "open", kMakerSite, nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute signals success with a value above 32; lower values are error codes, for example
  // 2 for a file not found, and are reported as such.
  if (result <= 32) {
    MyError(m_hWnd, static_cast<uint32_t>(result), MSG_FREE_TEXT, std::string("open ") + kMakerSite);
  }
}

BOOL CReport::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  switch (id) {
    case IDC_BUZZER_OFF:
      if (code == BN_CLICKED) OnBuzzerOff();
      // Other notification codes of these controls are also treated as handled and do not reach
      // the base class.
      return TRUE;
    case IDC_LOGO:
      if (code == STN_CLICKED) OnLogo();
      return TRUE;
    case IDC_SETTING:
      if (code == BN_CLICKED) OnSetting();
      return TRUE;
    default:
      return CDialog::OnCommand(wParam, lParam);
  }
}

BOOL CReport::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header == nullptr || header->idFrom != IDC_TREE) return CDialog::OnNotify(wParam, lParam, pResult);
  // The ANSI and wide forms share the fields read here.
  const NMTREEVIEWA* view = reinterpret_cast<const NMTREEVIEWA*>(lParam);
  // The return value says that the notification was handled; the answer to the control goes
  // through *pResult, where TRUE refuses an expand or collapse.
  switch (header->code) {
    case TVN_ITEMEXPANDINGA:
    case TVN_ITEMEXPANDINGW:
      *pResult = status::CStatusTree::AllowExpanding(view->action) ? FALSE : TRUE;
      return TRUE;
    case TVN_ITEMEXPANDEDA:
    case TVN_ITEMEXPANDEDW:
      // Some common-control versions collapse although the collapse was
      // refused; open the branch again so that nothing stays collapsed.
      if (!status::CStatusTree::AllowExpanding(view->action) && view->itemNew.hItem != nullptr) {
        m_treeCtrl.Expand(view->itemNew.hItem, TVE_EXPAND);
      }
      *pResult = 0;
      return TRUE;
    case TVN_SELCHANGEDA:
    case TVN_SELCHANGEDW:
      // This can run in the middle of a refresh, because deleting or selecting an item there sends
      // the notification before the call returns.
      m_status.OnSelChanged(Item(view->itemNew.hItem));
      *pResult = 0;
      return TRUE;
    case TVN_KEYDOWN:
      m_status.OnKeyDown(reinterpret_cast<const NMTVKEYDOWN*>(lParam)->wVKey);
      *pResult = 0;
      return TRUE;
    default:
      return CDialog::OnNotify(wParam, lParam, pResult);
  }
}

void CReport::OnTimer(UINT_PTR nIDEvent) { m_lockout.OnTimer(static_cast<unsigned>(nIDEvent)); }

bool CReport::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  // WM_SHOWWINDOW arrives before the window becomes visible, so a show of an already visible
  // window is told apart and skips the refill.
  if (msg == WM_SHOWWINDOW && wParam != FALSE && !IsWindowVisible()) {
    // Being shown: start from an empty pane, then fill it from the link.
    m_detail.Reset();
    Invalidate(TRUE);
    UpdateStatus();
  }
  // The message is not claimed, even after a refresh.
  return false;
}

void CReport::ReportError(uint32_t error, uint32_t id, const std::string& insert) {
  MyError(m_hWnd, error, id, insert);
}

void CReport::PostClose() {
  CWinApp* app = AfxGetApp();
  // Without an application object or main window, the close goes to this dialog itself. Posting
  // lets the caller, possibly deep in a refresh, finish first.
  const CWnd* main = (app != nullptr && app->m_pMainWnd != nullptr) ? app->m_pMainWnd : this;
  main->PostMessage(WM_CLOSE);
}

}  // namespace kovan::tray
