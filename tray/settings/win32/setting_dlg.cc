/*
 * Carries the interval between m_nInterval and the edit control, in the direction
 * m_bSaveAndValidate gives. Filling the dialog writes the number as text.
 */
#include "tray/settings/win32/setting_dlg.h"

#include <string>

#include "resources/pelkar-u/resource.h"
#include "tray/base/tray_messages.h"
#include "tray/settings/interval_setting.h"

namespace kovan::tray {

CSetting::CSetting(CWnd* pParent) : CDialog(IDD_SETTING, pParent) {}

void CSetting::DoDataExchange(CDataExchange* pDX) {
  if (!pDX->m_bSaveAndValidate) {
    std::string text = std::to_string(m_nInterval);
    DDX_Text(pDX, IDC_SETTING_INTERVAL, text);
    return;
  }
  std::string text;
  DDX_Text(pDX, IDC_SETTING_INTERVAL, text);
  uint32_t seconds = 0;
  // m_nInterval is assigned only after this check, so a refused text leaves the earlier interval
  // in place.
  if (!editions::ParseIntervalSeconds(text, &seconds)) {
    MyMessageBox(m_hWnd, MSG_INTERVAL_RANGE, static_cast<int>(editions::kMinIntervalSeconds),
                 static_cast<int>(editions::kMaxIntervalSeconds));
    // The exchange fails: the dialog stays open, the edit control focused.
    pDX->m_bFailed = true;
    return;
  }
  m_nInterval = seconds;
}

}  // namespace kovan::tray
