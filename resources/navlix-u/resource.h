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

// The settings dialog and the mail settings dialog.
#define IDS_SMTP_SERVER_DOUBLE_BYTE 61
#define IDS_POP3_SERVER_DOUBLE_BYTE 62
#define IDS_ACCOUNT_DOUBLE_BYTE 63
#define IDS_PASSWORD_DOUBLE_BYTE 64
#define IDS_TO_DOUBLE_BYTE 65
#define IDS_FROM_DOUBLE_BYTE 66
#define IDS_POP3_PORT_DOUBLE_BYTE 67
#define IDS_TIMEOUT_DOUBLE_BYTE 68
#define IDS_TO_INVALID 69
#define IDS_FROM_INVALID 70
#define IDS_POP3_PORT_RANGE 71
#define IDS_TIMEOUT_RANGE 72
#define IDS_INTERVAL_RANGE 76
#define IDS_SMTP_PORT_DOUBLE_BYTE 77
#define IDS_SMTP_PORT_RANGE 78
#define IDS_EMPTY_ITEM 79
#define IDS_TAB_INTERVAL 80
#define IDS_TAB_SCHEDULE 81
#define IDS_TAB_MAIL 82
#define IDS_MAIL_ENABLED 83
#define IDS_MAIL_DISABLED 84
#define IDS_INPUT_ERROR 87
#define IDS_TAB_SHUTDOWN 88
#define IDS_NO_WEEKDAY 89
#define IDS_NO_RECIPIENT 92

#define IDS_ACTRPR_START_ASK 73
#define IDS_ACTRPR_STOP_ASK 74
#define IDS_ACTRPR_REBUILDING 75
#define IDS_CONFIRMATION 85
#define IDS_INFORMATION 86
#define IDS_ACTRPR_RUNNING 90
#define IDS_ACTRPR_STOPPED 91
