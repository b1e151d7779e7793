// Resource and control numbers of the navlix-u tray program (everything but
// the status window, whose numbers are in status/status_window_ids.h).
// Shared by the resource scripts and the window code.
#pragma once

#define IDI_APP 1        // window icon, 32x32 and 16x16
#define IDI_TRAY_NORMAL 131   // tray icon, normal
#define IDI_TRAY_ERROR 145    // tray icon, error; the error dialog's picture
#define IDB_ABOUT_LOGO 157

#define IDD_ABOUTBOX 100
#define IDD_ERROR 151

#define IDR_TRAYMENU 129
#define ID_TRAY_STATUS 134
#define ID_TRAY_BUZZER_OFF 152
#define IDM_ABOUTBOX 16
#define ID_TRAY_EXIT 130

#define IDC_ERROR_ICON 1029
#define IDC_ERROR_TITLE 1030
#define IDC_ERROR_TEXT 1031
#define IDC_ABOUT_LOGO 1032
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDS_ACTRPR_START_ASK 73
#define IDS_ACTRPR_STOP_ASK 74
#define IDS_ACTRPR_REBUILDING 75
#define IDS_CONFIRMATION 85
#define IDS_INFORMATION 86
#define IDS_ACTRPR_RUNNING 90
#define IDS_ACTRPR_STOPPED 91
