// Win32 targets of the tray program's texts and boxes: FormatMessage from
// the program's own message table and MessageBox owned by a window.
#pragma once

#include "tray/base/tray_messages.h"

namespace kovan::tray {

class CWin32TrayBoxSink : public ITrayBoxSink {
 public:
  uint32_t Show(OwnerWindow owner, const std::string& text, const std::string& caption, uint32_t style) override;
};

// Installs the message source and the boxes for the whole process.
void InstallWin32TrayReporting();

// A string-table entry of the program, or empty.
std::string LoadResourceString(unsigned id);

}  // namespace kovan::tray
