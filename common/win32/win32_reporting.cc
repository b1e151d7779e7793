/*
 * Turns message ids and system error numbers into text with FormatMessageA, and sends reports to
 * the event log and to message boxes. Failures of formatting and of the box come back as Win32
 * error numbers; writing an event gives no result. InstallWin32Reporting ties the pieces together,
 * with flood control standing between the reporting code and the event log.
 */
#include "common/win32/win32_reporting.h"

#include <windows.h>

#include "common/edition.h"
#include "common/report_flood.h"

namespace kovan {

uint32_t CWin32MessageSource::Format(uint32_t id, std::span<const MsgArg> args, std::string* out) {
  // FormatMessage takes inserts as an array of pointer-sized values: text
  // inserts as pointers to NUL-terminated copies, integers by value.
  std::vector<std::string> texts;
  // The reservation keeps texts from growing in the loop: a move of the strings would leave the
  // pointers already in values dangling.
  texts.reserve(args.size());
  std::vector<DWORD_PTR> values;
  values.reserve(args.size() + 1);
  for (const MsgArg& arg : args) {
    if (arg.IsText()) {
      texts.emplace_back(arg.Text());
      values.push_back(reinterpret_cast<DWORD_PTR>(texts.back().c_str()));
    } else {
      values.push_back(static_cast<DWORD_PTR>(static_cast<DWORD>(arg.Value())));
    }
  }
  values.push_back(0);
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_FROM_HMODULE;
  char* buffer = nullptr;
  const DWORD n = FormatMessageA(flags, module_, id, 0, reinterpret_cast<LPSTR>(&buffer), 0,
                                 reinterpret_cast<va_list*>(values.data()));
  if (n == 0) return GetLastError();
  out->assign(buffer, n);
  LocalFree(buffer);
  return 0;
}

uint32_t CWin32MessageSource::SystemText(uint32_t error, std::string* out) {
  char* buffer = nullptr;
  // System texts can hold inserts such as %1, and no arguments are given for them, so they must
  // stay unexpanded.
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  if (n == 0) return GetLastError();
  out->assign(buffer, n);
  LocalFree(buffer);
  return 0;
}

void CWin32EventSink::WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) {
  // Called first, so the observer gets the event even when no source can be registered.
  if (observer_ != nullptr) observer_->WriteEvent(type, eventId, strings);
  HANDLE source = RegisterEventSourceA(nullptr, kEventSourceName);
  if (source == nullptr) return;
  std::vector<LPCSTR> pointers;
  for (const std::string& s : strings) pointers.push_back(s.c_str());
  ReportEventA(source, type, 0, eventId, nullptr, static_cast<WORD>(pointers.size()), 0, pointers.data(), nullptr);
  DeregisterEventSource(source);
}

uint32_t CWin32MessageBoxSink::Show(const std::string& text) {
  if (MessageBoxA(nullptr, text.c_str(), kServiceCaption, kServiceBoxStyle) == 0) return GetLastError();
  return 0;
}

void InstallWin32Reporting() {
  // Statics, since SetReporting takes their addresses and they must outlast this call; flood
  // refers to events and messages and so comes after them.
  static CWin32MessageSource messages;
  static CWin32EventSink events;
  static CFloodControlledEventSink flood(events, messages, SystemClock());
  static CWin32MessageBoxSink boxes;
  SetReporting({&messages, &flood, &boxes});
}

}  // namespace kovan
