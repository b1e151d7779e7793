// Thin wrappers of the controls the tray programs use: mostly one-line
// forwards to the common-controls messages. They are attached to a dialog's
// controls by DDX_Control (afx_dialog.h) and own nothing, except CImageList
// and CMenu, which destroy what they created.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

#include "tray/afx/win32/afx_wnd.h"

namespace kovan::tray {

class CStatic : public CWnd {
 public:
  HICON SetIcon(HICON hIcon) const {
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0));
  }
  HBITMAP SetBitmap(HBITMAP hBitmap) const {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
  }
};

class CButton : public CWnd {
 public:
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int nCheck) const { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }
};

class CEdit : public CWnd {
 public:
  void SetSel(int nStart, int nEnd) const { SendMessage(EM_SETSEL, static_cast<WPARAM>(nStart), nEnd); }
  void LimitText(int nChars) const { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(nChars)); }
  void SetReadOnly(BOOL bReadOnly) const { SendMessage(EM_SETREADONLY, bReadOnly); }
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short nLower, short nUpper) const { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper)); }
  int SetPos(int nPos) const { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos))); }
};

class CComboBox : public CWnd {
 public:
  int AddString(const std::string& text) const {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
  }
  void ResetContent() const { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int nSelect) const { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect))); }
  std::string GetLBText(int nIndex) const;
};

class CTabCtrl : public CWnd {
 public:
  // Returns the new item's index, or -1.
  int InsertItem(int nItem, const std::string& text) const;
  int GetItemCount() const { return TabCtrl_GetItemCount(m_hWnd); }
  int GetCurSel() const { return TabCtrl_GetCurSel(m_hWnd); }
  int SetCurSel(int nItem) const { return TabCtrl_SetCurSel(m_hWnd, nItem); }
  // Display rectangle of a window rectangle (bLarger FALSE) or the reverse.
  void AdjustRect(BOOL bLarger, RECT* rect) const { TabCtrl_AdjustRect(m_hWnd, bLarger, rect); }
};

class CTreeCtrl : public CWnd {
 public:
  // Inserts an item with text, image and selected image; nullptr on failure.
  HTREEITEM InsertItem(const std::string& text, int nImage, int nSelectedImage, HTREEITEM hParent = TVI_ROOT,
                       HTREEITEM hInsertAfter = TVI_LAST) const;
  BOOL DeleteItem(HTREEITEM hItem) const { return TreeView_DeleteItem(m_hWnd, hItem); }
  BOOL DeleteAllItems() const { return TreeView_DeleteItem(m_hWnd, TVI_ROOT); }
  HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const { return TreeView_GetNextItem(m_hWnd, hItem, nCode); }
  HTREEITEM GetRootItem() const { return TreeView_GetRoot(m_hWnd); }
  HTREEITEM GetChildItem(HTREEITEM hItem) const { return TreeView_GetChild(m_hWnd, hItem); }
  HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return TreeView_GetNextSibling(m_hWnd, hItem); }
  HTREEITEM GetParentItem(HTREEITEM hItem) const { return TreeView_GetParent(m_hWnd, hItem); }
  HTREEITEM GetSelectedItem() const { return TreeView_GetSelection(m_hWnd); }
  BOOL SelectItem(HTREEITEM hItem) const { return TreeView_SelectItem(m_hWnd, hItem); }
  BOOL Expand(HTREEITEM hItem, UINT nCode) const { return TreeView_Expand(m_hWnd, hItem, nCode); }
  BOOL ItemHasChildren(HTREEITEM hItem) const { return GetChildItem(hItem) != nullptr; }
  UINT GetCount() const { return TreeView_GetCount(m_hWnd); }
  UINT GetItemState(HTREEITEM hItem, UINT nStateMask) const { return TreeView_GetItemState(m_hWnd, hItem, nStateMask); }
  BOOL GetItem(TVITEMA* item) const {
    return static_cast<BOOL>(SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item)));
  }
  BOOL SetItem(TVITEMA* item) const {
    return static_cast<BOOL>(SendMessage(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item)));
  }
  // Item text; false when the item cannot be read.
  bool GetItemText(HTREEITEM hItem, std::string* text) const;
  BOOL SetItemText(HTREEITEM hItem, const std::string& text) const;
  BOOL GetItemImage(HTREEITEM hItem, int* nImage, int* nSelectedImage) const;
  BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) const;
  DWORD_PTR GetItemData(HTREEITEM hItem) const;
  BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData) const;
  HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageListType) const {
    return TreeView_SetImageList(m_hWnd, hImageList, nImageListType);
  }
};

// An image list this object owns.
class CImageList {
 public:
  CImageList() = default;
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;
  ~CImageList() { DeleteImageList(); }
  BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow);
  // Adds a bitmap with a mask colour; returns the index or -1.
  int Add(HBITMAP hBitmap, COLORREF crMask) const { return ImageList_AddMasked(m_hImageList, hBitmap, crMask); }
  BOOL DeleteImageList();
  HIMAGELIST GetSafeHandle() const { return m_hImageList; }
  operator HIMAGELIST() const { return m_hImageList; }

  HIMAGELIST m_hImageList = nullptr;
};

// A menu loaded from the program's resources, destroyed with the object.
class CMenu {
 public:
  CMenu() = default;
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;
  ~CMenu() { DestroyMenu(); }
  BOOL LoadMenu(UINT nIDResource);
  BOOL DestroyMenu();
  // The n-th pop-up, or nullptr.
  HMENU GetSubMenu(int nPos) const { return m_hMenu ? ::GetSubMenu(m_hMenu, nPos) : nullptr; }
  HMENU GetSafeHmenu() const { return m_hMenu; }

  HMENU m_hMenu = nullptr;
};

}  // namespace kovan::tray
