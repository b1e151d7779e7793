// CSetting: the monitor edition's interval dialog (template 144), in the
// place of the manager edition's settings dialog. Its member is the interval
// in whole seconds; OK keeps the dialog open, with the focus on the edit
// control, until the text is a number of seconds in range.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tray/afx/win32/afx_dialog.h"

namespace kovan::tray {

class CSetting : public CDialog {
 public:
  explicit CSetting(CWnd* pParent);

  uint32_t m_nInterval = 0;  // seconds

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};

}  // namespace kovan::tray
