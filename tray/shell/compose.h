// The tray window's judgement of what is wrong: on every WM_ERROR the window
// composes the error dialog's text from the link's state and the service's
// summary, and gets five flags from which it picks the tray icon and opens,
// updates or closes the error dialog. The state remembers what it saw, so an
// unchanged condition does not open the dialog again.
#pragma once

#include <cstdint>
#include <string>

#include "common/records.h"
#include "tray/link/link.h"

namespace kovan::tray {

struct CErrorComposition {
  SUMMARYENTRY m_prevSummary[kSummarySlots] = {};  // entries after the last composition
  uint32_t m_dwShownError = 0;                     // link error code the text was last composed for
  uint8_t m_nLastCount = 255;                      // record count at the last composition
  bool m_bShowError = false;                       // something to show in the error dialog
  bool m_bAlarm = false;                           // the error dialog sounds its alarm
  bool m_bBlink = false;                           // the icon alternates between normal and error
  bool m_bSevere = false;                          // the icon shows the error picture steadily
  bool m_bChanged = false;                         // differs from the last composition: reopen the dialog

  // User-interface thread; takes the link's lock for the whole composition.
  void ComposeErrorText(CMonitorLink& link, std::string& text);
};

}  // namespace kovan::tray
