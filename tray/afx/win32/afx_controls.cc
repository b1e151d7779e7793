/*
 * Holds the wrappers' longer methods, which pack their arguments into a Windows structure or
 * buffer and send it to the control. The tree methods set a mask that limits a read or write to
 * the named fields, so an item's other fields stay as they are. The image list and menu methods
 * manage an owned handle: it is released before a new one is made and then reset to null, so a
 * repeated release just returns FALSE.
 */
#include "tray/afx/win32/afx_controls.h"

#include <vector>

#include "tray/afx/win32/afx_app.h"

namespace kovan::tray {

// Asks for the length first and adds one byte for the terminator: a text of 5 characters gets a
// buffer of 6. An empty text and an invalid index both come back as an empty string.
std::string CComboBox::GetLBText(int nIndex) const {
  const LRESULT n = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex));
  if (n == CB_ERR || n <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  const LRESULT got = SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(buffer.data()));
  // The reported length may exceed the real one, so the count of the copy itself decides.
  return got == CB_ERR ? std::string() : std::string(buffer.data(), static_cast<size_t>(got));
}

int CTabCtrl::InsertItem(int nItem, const std::string& text) const {
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<char*>(text.c_str());
  return static_cast<int>(SendMessage(TCM_INSERTITEMA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

HTREEITEM CTreeCtrl::InsertItem(const std::string& text, int nImage, int nSelectedImage, HTREEITEM hParent,
                                HTREEITEM hInsertAfter) const {
  TVINSERTSTRUCTA insert{};
  insert.hParent = hParent;
  insert.hInsertAfter = hInsertAfter;
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  insert.item.pszText = const_cast<char*>(text.c_str());
  insert.item.iImage = nImage;
  insert.item.iSelectedImage = nSelectedImage;
  return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
}

bool CTreeCtrl::GetItemText(HTREEITEM hItem, std::string* text) const {
  // Tree item texts are short; the control cuts at the buffer anyway.
  char buffer[1024] = {};
  TVITEMA item{};
  item.mask = TVIF_TEXT;
  item.hItem = hItem;
  item.pszText = buffer;
  item.cchTextMax = sizeof(buffer);
  if (!GetItem(&item)) return false;
  buffer[sizeof(buffer) - 1] = '\0';
  // The control may point pszText at its own text instead of filling the buffer, so the pointer is
  // read back.
  text->assign(item.pszText != nullptr ? item.pszText : "");
  return true;
}

BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, const std::string& text) const {
  TVITEMA item{};
  item.mask = TVIF_TEXT;
  item.hItem = hItem;
  item.pszText = const_cast<char*>(text.c_str());
  return SetItem(&item);
}

// On failure both outputs keep their former values.
BOOL CTreeCtrl::GetItemImage(HTREEITEM hItem, int* nImage, int* nSelectedImage) const {
  TVITEMA item{};
  item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  item.hItem = hItem;
  if (!GetItem(&item)) return FALSE;
  *nImage = item.iImage;
  *nSelectedImage = item.iSelectedImage;
  return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) const {
  TVITEMA item{};
  item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  item.hItem = hItem;
  item.iImage = nImage;
  item.iSelectedImage = nSelectedImage;
  return SetItem(&item);
}

// A result of 0 means either stored data of 0 or an unreadable item.
DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const {
  TVITEMA item{};
  item.mask = TVIF_PARAM;
  item.hItem = hItem;
  if (!GetItem(&item)) return 0;
  return static_cast<DWORD_PTR>(item.lParam);
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData) const {
  TVITEMA item{};
  item.mask = TVIF_PARAM;
  item.hItem = hItem;
  item.lParam = static_cast<LPARAM>(dwData);
  return SetItem(&item);
}

BOOL CImageList::Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
  // A control that was given the old list's handle must be given the new one afterwards.
  DeleteImageList();
  m_hImageList = ImageList_Create(cx, cy, nFlags, nInitial, nGrow);
  return m_hImageList != nullptr;
}

BOOL CImageList::DeleteImageList() {
  if (m_hImageList == nullptr) return FALSE;
  const BOOL ok = ImageList_Destroy(m_hImageList);
  m_hImageList = nullptr;
  return ok;
}

BOOL CMenu::LoadMenu(UINT nIDResource) {
  // The old menu is gone even if loading fails, and its pop-ups go with it.
  DestroyMenu();
  m_hMenu = ::LoadMenuA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(nIDResource));
  return m_hMenu != nullptr;
}

BOOL CMenu::DestroyMenu() {
  if (m_hMenu == nullptr) return FALSE;
  const BOOL ok = ::DestroyMenu(m_hMenu);
  m_hMenu = nullptr;
  return ok;
}

}  // namespace kovan::tray
