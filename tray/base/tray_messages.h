// The tray program's texts and error boxes. Every text comes from the
// program's message table (common/tray_message_ids.h, English and Japanese);
// the boxes carry the display name (MSG_APPNAME) as caption.
//
//   MyIMsgV      formats one message; 0 or the platform's error number
//   MyIMsg       the text form window code uses: always leaves a text
//                ("ID %d:Error %d" or "ID %d:NULL" when formatting failed)
//   MyMessageBox one message in an error box owned by a window
//   MyError      a message framed by MSG_ERROR_FRAME with the error number
//                and the platform's text for it
//
// The platform is reached through IMessageSource (common/report.h) and
// ITrayBoxSink; the program installs the Win32 ones at start, tests their own.
// Both may be called from the user-interface thread and the link's worker.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/message_format.h"
#include "common/message_table.h"
#include "common/report.h"
#include "common/tray_message_ids.h"

namespace kovan::tray {

// An owner window as the portable code sees it: an opaque handle.
using OwnerWindow = void*;

// Message box styles the tray program uses (the platform's values).
inline constexpr uint32_t kBoxOk = 0x0;
inline constexpr uint32_t kBoxIconError = 0x10;
inline constexpr uint32_t kBoxIconExclamation = 0x30;
inline constexpr uint32_t kBoxSetForeground = 0x10000;
inline constexpr uint32_t kBoxTopmost = 0x40000;

class ITrayBoxSink {
 public:
  virtual ~ITrayBoxSink() = default;
  // Shows a box modal to the calling thread. Returns 0 once it was answered,
  // else the platform's error number.
  virtual uint32_t Show(OwnerWindow owner, const std::string& text, const std::string& caption, uint32_t style) = 0;
};

struct TrayReporting {
  IMessageSource* messages = nullptr;
  ITrayBoxSink* boxes = nullptr;
};

// Installs the targets; returns the previous ones. Call before threads start.
TrayReporting SetTrayReporting(const TrayReporting& reporting);

// The display name; empty until the program has loaded MSG_APPNAME.
std::string& DisplayName();

uint32_t MyIMsgV(uint32_t id, std::span<const MsgArg> args, std::string* out);
uint32_t MyIMsgTextV(std::string& text, uint32_t id, std::span<const MsgArg> args);
uint32_t MyMessageBoxV(OwnerWindow owner, uint32_t id, std::span<const MsgArg> args);
uint32_t MyErrorV(OwnerWindow owner, uint32_t error, uint32_t id, std::span<const MsgArg> args);
// The platform's text for an error number; empty when it has none.
std::string SystemErrorText(uint32_t error);

// The text form: text := the message, or one of the two ID texts.
template <class... A>
uint32_t MyIMsg(std::string& text, uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  return MyIMsgTextV(text, id, args);
}

template <class... A>
uint32_t MyMessageBox(OwnerWindow owner, uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  return MyMessageBoxV(owner, id, args);
}

template <class... A>
uint32_t MyError(OwnerWindow owner, uint32_t error, uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  return MyErrorV(owner, error, id, args);
}

}  // namespace kovan::tray
