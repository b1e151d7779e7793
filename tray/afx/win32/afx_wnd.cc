/*
 * Reads window text through a buffer sized beforehand, and destroys a window, dropping the handle
 * only when that succeeded.
 */
#include "tray/afx/win32/afx_wnd.h"

#include <vector>

namespace kovan::tray {

std::string CWnd::GetWindowText() const {
  const int n = ::GetWindowTextLengthA(m_hWnd);
  if (n <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  const int got = ::GetWindowTextA(m_hWnd, buffer.data(), n + 1);
  // The copied length counts, since GetWindowTextLength may report more than the text has.
  return std::string(buffer.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  const BOOL ok = ::DestroyWindow(m_hWnd);
  if (ok) m_hWnd = nullptr;
  return ok;
}

}  // namespace kovan::tray
