// The main window's base class: the status window CReport.
#pragma once

#include "tray/status/win32/report.h"
