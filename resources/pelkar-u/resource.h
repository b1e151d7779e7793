// Resource and control numbers of the pelkar-u tray program: those of
// navlix-u (the window code is the same), and the interval dialog's.
#pragma once

#include "../navlix-u/resource.h"

#define IDD_SETTING 144
#define IDC_SETTING_INTERVAL 1010
