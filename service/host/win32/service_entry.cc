// Program entry of the service (both editions).
#include <windows.h>

#include "common/report.h"
#include "common/win32/win32_reporting.h"

int main(int argc, char** argv) {
  kovan::InstallWin32Reporting();
  return 0;
}
