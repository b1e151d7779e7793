// Resource and control numbers of navlix-u's settings dialog (152), its four
// pages (144, 130, 160, 162) and the mail settings dialog (133). Shared by
// the resource script, the dialogs and the portable page logic. The string
// numbers are in ../resource.h with the program's other strings.
#pragma once

#define IDD_SETTING 152
#define IDD_INTERVAL_PAGE 144
#define IDD_MAIL_PAGE 130
#define IDD_SCHEDULE_PAGE 160
#define IDD_SHUTDOWN_PAGE 162
#define IDD_MAIL_SETTING 133

// Settings dialog.
#define IDC_SETTING_TAB 1000

// Interval page.
#define IDC_INTERVAL_EDIT 1010
#define IDC_INTERVAL_NOTE 1027

// Schedule page.
#define IDC_SCHEDULE_NOTE 1065
#define IDC_SCHEDULE_ENABLE 1051
#define IDC_SCHEDULE_DISABLE 1052
#define IDC_SCHEDULE_SUN 1044
#define IDC_SCHEDULE_MON 1018
#define IDC_SCHEDULE_TUE 1019
#define IDC_SCHEDULE_WED 1020
#define IDC_SCHEDULE_THU 1021
#define IDC_SCHEDULE_FRI 1022
#define IDC_SCHEDULE_SAT 1023
#define IDC_SCHEDULE_HOUR 1060
#define IDC_SCHEDULE_MINUTE 1061

// Temperature page.
#define IDC_SHUTDOWN_CHECK 1068

// Mail page.
#define IDC_MAIL_PAGE_NOTE 1071
#define IDC_MAIL_PAGE_SETTING 1033
#define IDC_MAIL_PAGE_STATE_LABEL 1069
#define IDC_MAIL_PAGE_TO_LABEL 1070
#define IDC_MAIL_PAGE_STATE 1042
#define IDC_MAIL_PAGE_TO 1043

// Mail settings dialog.
#define IDC_MAIL_ENABLE 1041
#define IDC_MAIL_SMTP_SERVER 1001
#define IDC_MAIL_SMTP_PORT 1042
#define IDC_MAIL_POP_BEFORE_SMTP 1064
#define IDC_MAIL_POP3_SERVER 1002
#define IDC_MAIL_ACCOUNT 1035
#define IDC_MAIL_PASSWORD 1036
#define IDC_MAIL_TIMEOUT 1038
#define IDC_MAIL_POP3_PORT 1037
#define IDC_MAIL_TO 1039
#define IDC_MAIL_FROM 1040
