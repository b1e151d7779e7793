// Dialogs created from our resource templates, modal (DoModal) or modeless
// (Create). The object's `this` is attached at WM_INITDIALOG; messages reach
// the virtual handlers below, and every handler runs inside a guard, so no
// exception leaves the dialog procedure.
//
// Creation order as the framework gives it: OnCreate (WM_CREATE's place; -1
// fails the creation), then OnInitDialog. Both run while the dialog procedure
// handles WM_INITDIALOG, because a dialog procedure never sees WM_CREATE.
#pragma once

#include <windows.h>

#include <string>

#include "tray/afx/win32/afx_wnd.h"

namespace kovan::tray {

class CDialog;

// Direction and state of one data exchange (UpdateData).
struct CDataExchange {
  CDialog* m_pDlgWnd;
  BOOL m_bSaveAndValidate;  // TRUE: controls to members
  bool m_bFailed = false;   // a DDX step could not convert; UpdateData returns FALSE
  int m_idLastControl = 0;  // the control of the last step, focused after a failure
};

class CDialog : public CWnd {
 public:
  CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}
  ~CDialog() override;

  // Runs the dialog modally; returns the EndDialog value, or -1 (GetLastError
  // tells why) when the template cannot be loaded.
  INT_PTR DoModal();
  // Creates the dialog modeless; the window is visible only if the template
  // says WS_VISIBLE. FALSE when the template or OnCreate failed; GetLastError
  // then gives the error of the failed step. A window destroyed again by a
  // failed creation does not end the message loop, even as the main window:
  // the caller reports the failure and decides.
  BOOL Create(UINT nIDTemplate = 0, CWnd* pParentWnd = nullptr);
  // Modal: ends the modal loop. Modeless: hides the window.
  void EndDialog(int nResult);
  BOOL DestroyWindow() override;
  // TRUE: controls to members; FALSE: members to controls.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  bool IsModal() const { return m_bModal; }
  UINT GetTemplateId() const { return m_nIDTemplate; }

  // Modeless dialogs the message loop hands to IsDialogMessage.
  static bool PreTranslateDialogMessage(MSG* msg);

 protected:
  // -1 fails the creation; the handler then leaves the error number of the
  // failed step in m_dwCreateError.
  virtual int OnCreate() { return 0; }
  virtual BOOL OnInitDialog();  // UpdateData(FALSE); TRUE: the system sets the focus
  virtual void DoDataExchange(CDataExchange* pDX) {}
  virtual void OnOK();      // UpdateData(TRUE), then EndDialog(IDOK)
  virtual void OnCancel();  // EndDialog(IDCANCEL)
  // WM_COMMAND. Return TRUE when handled. The default sends IDOK and IDCANCEL
  // to OnOK and OnCancel.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // WM_NOTIFY. Return TRUE when handled, with the message result in *pResult.
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) { return FALSE; }
  virtual void OnTimer(UINT_PTR nIDEvent) {}
  virtual void OnDestroy() {}
  // Any other message. Return true when handled, with the result in *pResult;
  // false passes it to the default dialog handling.
  virtual bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) { return false; }
  // After the window is gone (WM_NCDESTROY).
  virtual void PostNcDestroy() {}

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
  DWORD m_dwCreateError = 0;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
  HWND ParentHandle() const;

  bool m_bModal = false;
  bool m_bCreateFailed = false;
};

// Data exchange helpers, called from DoDataExchange.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);
void DDX_Text(CDataExchange* pDX, int nIDC, std::string& value);
// Decimal unsigned number; an empty or malformed text fails the exchange.
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);

}  // namespace kovan::tray
