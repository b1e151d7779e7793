// The service's process as the soak run samples it, from inside Wine.
#pragma once

#include <windows.h>

#include <string>

namespace soak {

struct Sample {
  DWORD pid = 0;
  SIZE_T privateBytes = 0;
  SIZE_T workingSet = 0;
  DWORD handles = 0;
  DWORD threads = 0;
  bool ok = false;  // memory and handles were read
};

// The process running the program file exe (its last when several do), or 0.
DWORD FindProcess(const char* exe, DWORD* threads = nullptr);
// Memory, handles and threads of that process.
Sample Measure(const char* exe);
std::string Describe(const Sample& s);

}  // namespace soak
