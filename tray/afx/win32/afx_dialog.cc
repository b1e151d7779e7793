/*
 * Runs Windows template dialogs by passing the object pointer through the creation call and
 * keeping it in the window's DWLP_USER slot. DialogProc finds the object there and calls Dispatch,
 * which offers a message to OnMessage first and then to the matching handler. Data moves between
 * members and controls when UpdateData runs DoDataExchange, whose DDX steps share one
 * CDataExchange. A modeless window is listed once its creation has succeeded, so that the message
 * loop can offer it input, and WM_NCDESTROY cuts the links between object and window again.
 */
#include "tray/afx/win32/afx_dialog.h"

#include <algorithm>
#include <vector>

#include "tray/afx/win32/afx_app.h"

namespace kovan::tray {

namespace {

// Open modeless dialogs, for the message loop's IsDialogMessage. Only the
// user-interface thread touches it.
std::vector<HWND>& ModelessDialogs() {
  static std::vector<HWND> dialogs;
  return dialogs;
}

// Messages whose dialog-procedure return value is the result itself.
bool ReturnsResultDirectly(UINT msg) {
  switch (msg) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

}  // namespace

CDialog::~CDialog() {
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
    // The derived part is gone already: detach first, so no handler runs.
    HWND hWnd = m_hWnd;
    ::SetWindowLongPtrA(hWnd, DWLP_USER, 0);
    m_hWnd = nullptr;
    // With DWLP_USER cleared, WM_NCDESTROY no longer reaches Dispatch, which otherwise drops the
    // list entry, so it is dropped here.
    auto& list = ModelessDialogs();
    list.erase(std::remove(list.begin(), list.end(), hWnd), list.end());
    ::DestroyWindow(hWnd);
  }
}

HWND CDialog::ParentHandle() const { return m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr; }

INT_PTR CDialog::DoModal() {
  // DialogProc reads the flag while DialogBoxParam is still running, to end a dialog whose
  // OnCreate failed, so it is set before the call.
  m_bModal = true;
  m_bCreateFailed = false;
  const INT_PTR result = ::DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_nIDTemplate), ParentHandle(),
                                           &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  m_bModal = false;
  return result;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  if (nIDTemplate != 0) m_nIDTemplate = nIDTemplate;
  if (pParentWnd != nullptr) m_pParentWnd = pParentWnd;
  m_bModal = false;
  m_bCreateFailed = false;
  m_dwCreateError = 0;
  HWND hWnd = ::CreateDialogParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_nIDTemplate), ParentHandle(),
                                   &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  if (hWnd == nullptr) {
    const DWORD error = ::GetLastError();
    ::SetLastError(error != 0 ? error : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A failed OnCreate does not stop CreateDialogParam, which still returns a window. The error is
  // copied first because handlers run inside DestroyWindow, and calls made there can change the
  // last error.
  if (m_bCreateFailed) {
    // As with a failed WM_CREATE, the window is destroyed again and its
    // destroy handler runs.
    const DWORD error = m_dwCreateError;
    ::DestroyWindow(hWnd);
    ::SetLastError(error);
    return FALSE;
  }
  ModelessDialogs().push_back(hWnd);
  return TRUE;
}

void CDialog::EndDialog(int nResult) {
  if (m_hWnd == nullptr) return;
  if (m_bModal) {
    ::EndDialog(m_hWnd, nResult);
  } else {
    ::ShowWindow(m_hWnd, SW_HIDE);
  }
}

// m_hWnd stays set here: Dispatch still needs it for WM_NCDESTROY and clears it there.
BOOL CDialog::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx{this, bSaveAndValidate};
  DoDataExchange(&dx);
  if (dx.m_bFailed) {
    if (dx.m_idLastControl != 0) ::SetFocus(GetDlgItem(dx.m_idLastControl));
    return FALSE;
  }
  return TRUE;
}

// True means that IsDialogMessage has already processed the message, so the loop must not
// translate or dispatch it again.
bool CDialog::PreTranslateDialogMessage(MSG* msg) {
  for (HWND hWnd : ModelessDialogs()) {
    if (::IsWindow(hWnd) && ::IsDialogMessageA(hWnd, msg)) return true;
  }
  return false;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  // BN_CLICKED is 0, so the commands IsDialogMessage sends for Enter and Esc pass here just like
  // button clicks.
  if (code != BN_CLICKED) return FALSE;
  if (id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  try {
    CDialog* self = nullptr;
    if (msg == WM_INITDIALOG) {
      // Both links are made before OnCreate, so messages that its calls send to the dialog already
      // reach the object.
      self = reinterpret_cast<CDialog*>(lParam);
      ::SetWindowLongPtrA(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
      self->m_hWnd = hWnd;
      if (self->OnCreate() == -1) {
        self->m_bCreateFailed = true;
        if (self->m_bModal) ::EndDialog(hWnd, -1);
        return FALSE;
      }
    } else {
      self = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hWnd, DWLP_USER));
    }
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG and find no object yet.
    if (self == nullptr) return FALSE;
    return self->Dispatch(msg, wParam, lParam);
  } catch (...) {
    // A handler that failed this way has done nothing we could report better.
    return FALSE;
  }
}

INT_PTR CDialog::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // An override that returns true keeps the message from the cases below; for WM_NCDESTROY that
  // would skip the unlinking.
  bool handled = OnMessage(msg, wParam, lParam, &result);
  if (!handled) {
    switch (msg) {
      case WM_INITDIALOG:
        result = OnInitDialog();
        handled = true;
        break;
      case WM_COMMAND:
        handled = OnCommand(wParam, lParam) != FALSE;
        break;
      case WM_NOTIFY:
        handled = OnNotify(wParam, lParam, &result) != FALSE;
        break;
      case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        handled = true;
        break;
      case WM_DESTROY:
        OnDestroy();
        return FALSE;
      case WM_NCDESTROY: {
        HWND hWnd = m_hWnd;
        ::SetWindowLongPtrA(hWnd, DWLP_USER, 0);
        m_hWnd = nullptr;
        auto& list = ModelessDialogs();
        list.erase(std::remove(list.begin(), list.end(), hWnd), list.end());
        // A window that never came to life ends no message loop: its
        // creator still has to report why (a quit message now would close
        // that very box at once).
        if (!m_bCreateFailed) AfxMainWindowDestroyed(this);
        PostNcDestroy();
        return FALSE;
      }
      default:
        break;
    }
  }
  if (!handled) return FALSE;
  if (ReturnsResultDirectly(msg)) return static_cast<INT_PTR>(result);
  // For other messages Windows takes the result from DWLP_MSGRESULT once the procedure has
  // returned TRUE. The handler may have destroyed the window, in which case m_hWnd is null by now.
  if (m_hWnd != nullptr) ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
  return TRUE;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
  pDX->m_idLastControl = nIDC;
  if (control.GetSafeHwnd() == nullptr) control.Attach(pDX->m_pDlgWnd->GetDlgItem(nIDC));
}

void DDX_Text(CDataExchange* pDX, int nIDC, std::string& value) {
  pDX->m_idLastControl = nIDC;
  CWnd item(pDX->m_pDlgWnd->GetDlgItem(nIDC));
  if (pDX->m_bSaveAndValidate) {
    value = item.GetWindowText();
  } else {
    item.SetWindowText(value);
  }
}

void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) {
  pDX->m_idLastControl = nIDC;
  CWnd item(pDX->m_pDlgWnd->GetDlgItem(nIDC));
  if (!pDX->m_bSaveAndValidate) {
    item.SetWindowText(std::to_string(value));
    return;
  }
  const std::string text = item.GetWindowText();
  unsigned long long v = 0;
  // Ten characters is the width of 4294967295, the largest UINT. Leading zeros count too, so
  // "00000000005" fails. A longer text still runs through the loop, where v may wrap, but ok stays
  // false.
  bool ok = !text.empty() && text.size() <= 10;
  for (char c : text) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // The length alone lets "4294967296" through; the range test stops it. A failed step leaves
  // value unchanged.
  if (!ok || v > 0xFFFFFFFFull) {
    pDX->m_bFailed = true;
    return;
  }
  value = static_cast<UINT>(v);
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  pDX->m_idLastControl = nIDC;
  HWND item = pDX->m_pDlgWnd->GetDlgItem(nIDC);
  if (pDX->m_bSaveAndValidate) {
    value = static_cast<int>(::SendMessageA(item, BM_GETCHECK, 0, 0));
  } else {
    ::SendMessageA(item, BM_SETCHECK, static_cast<WPARAM>(value), 0);
  }
}

void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
  pDX->m_idLastControl = nIDC;
  HWND item = pDX->m_pDlgWnd->GetDlgItem(nIDC);
  if (pDX->m_bSaveAndValidate) {
    // Without a selection the combo box returns CB_ERR, which is -1; setting -1 clears the
    // selection, so that state survives a round trip.
    index = static_cast<int>(::SendMessageA(item, CB_GETCURSEL, 0, 0));
  } else {
    ::SendMessageA(item, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

}  // namespace kovan::tray
