// Resource and control numbers of the status window (dialog 102), shared by
// its resource script and the window code.
#pragma once

#define IDD_STATUS 102

#define IDB_TREE_FIRST 135  // tree pictures 135-148
#define IDB_TREE_LAST 148
#define IDI_STATUS_LOGO 158

#define IDC_TREE 1000
#define IDC_REFRESH 1  // IDOK: the default button
#define IDC_BUZZER_OFF 1003
#define IDC_PROGRESS 1007
#define IDC_SETTING 1009
#define IDC_ACTRPR_START 1010
#define IDC_TITLE 1011
#define IDC_LABEL4 1012
#define IDC_VALUE4 1013
#define IDC_LABEL2 1014
#define IDC_VALUE2 1015
#define IDC_LABEL3 1016
#define IDC_VALUE3 1017
#define IDC_LABEL1 1018
#define IDC_VALUE1 1019
#define IDC_ACTRPR_STOP 1020
#define IDC_LABEL5 1022
#define IDC_VALUE5 1023
#define IDC_LABEL0 1024
#define IDC_VALUE0 1025
#define IDC_ERROR 1026
#define IDC_INTERVAL 1027
#define IDC_PANE 1028
#define IDC_LOGO 1032
