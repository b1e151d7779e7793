/*
 * Writes the text to a temporary file named after the target and the process, flushes it, and
 * renames it over the target. The first failing call gives the returned error number and is named
 * in step; 0 means success.
 */
#include "companion/win32/file_replace_win32.h"

#include <windows.h>

namespace kovan::ctl {

uint32_t CWin32FileReplacer::Replace(const std::string& dir, const std::string& name, const std::string& text,
                                     std::string* step) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  // Folder "C:\out", name "a.prom" and process 42 give "C:\out\a.prom" and "C:\out\a.prom.42.tmp";
  // an empty dir leaves the name relative.
  const std::string target = folder + name;
  // Not "*.prom": the collector must not read the file while it grows.
  const std::string temporary = target + "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
  // Share mode 0 keeps others out until the handle closes; CREATE_ALWAYS overwrites a leftover of
  // the same name.
  HANDLE file =
      ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *step = "CreateFile(" + temporary + ")";
    return ::GetLastError();
  }
  DWORD written = 0;
  uint32_t error = 0;
  if (!::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size()) {
    error = ::GetLastError();
    *step = "WriteFile(" + temporary + ")";
  } else if (!::FlushFileBuffers(file)) {
    // Taken before the step text is built, as allocating it may change the last error.
    error = ::GetLastError();
    *step = "FlushFileBuffers(" + temporary + ")";
  }
  ::CloseHandle(file);
  if (error == 0 &&
      !::MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ::GetLastError();
    *step = "MoveFileEx(" + target + ")";
  }
  if (error != 0) ::DeleteFileA(temporary.c_str());
  if (error == 0 && written != text.size()) error = ERROR_WRITE_FAULT;
  return error;
}

}  // namespace kovan::ctl
