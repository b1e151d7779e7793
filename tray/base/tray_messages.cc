/*
 * Formats message texts and shows them in error boxes through the two targets held in g_reporting.
 * MyIMsgV does the formatting for the text form and for both box functions; MyErrorV formats its
 * message first and hands the result to MyMessageBoxV as an insert of the frame. Failures come
 * back as a nonzero number, and a short text with the numbers replaces what could not be shown. No
 * lock guards the targets.
 */
#include "tray/base/tray_messages.h"

#include <cstdio>

namespace kovan::tray {

namespace {

TrayReporting g_reporting;

// ERROR_MR_MID_NOT_FOUND: what the platform says when nothing can format.
constexpr uint32_t kNoMessageSource = 317;

// The result of this box is dropped, as no further fallback follows.
void ShowFallback(OwnerWindow owner, const std::string& text) {
  if (g_reporting.boxes != nullptr) g_reporting.boxes->Show(owner, text, DisplayName(), kBoxIconError | kBoxOk);
}

}  // namespace

TrayReporting SetTrayReporting(const TrayReporting& reporting) {
  const TrayReporting previous = g_reporting;
  g_reporting = reporting;
  return previous;
}

std::string& DisplayName() {
  static std::string name;
  return name;
}

uint32_t MyIMsgV(uint32_t id, std::span<const MsgArg> args, std::string* out) {
  if (g_reporting.messages == nullptr) return kNoMessageSource;
  return g_reporting.messages->Format(id, args, out);
}

uint32_t MyIMsgTextV(std::string& text, uint32_t id, std::span<const MsgArg> args) {
  std::string formatted;
  const uint32_t error = MyIMsgV(id, args, &formatted);
  char buffer[64];
  if (error != 0) {
    std::snprintf(buffer, sizeof(buffer), "ID %d:Error %d", static_cast<int>(id), static_cast<int>(error));
    text = buffer;
  } else if (formatted.empty()) {
    std::snprintf(buffer, sizeof(buffer), "ID %d:NULL", static_cast<int>(id));
    text = buffer;
  } else {
    text = std::move(formatted);
  }
  return error;
}

std::string SystemErrorText(uint32_t error) {
  std::string text;
  // A failed lookup is no error for the caller: the text is just empty, and MyErrorV still shows
  // the number.
  if (g_reporting.messages == nullptr || g_reporting.messages->SystemText(error, &text) != 0) text.clear();
  return text;
}

uint32_t MyMessageBoxV(OwnerWindow owner, uint32_t id, std::span<const MsgArg> args) {
  std::string text;
  uint32_t error = MyIMsgV(id, args, &text);
  if (error == 0) {
    error = g_reporting.boxes != nullptr ? g_reporting.boxes->Show(owner, text, DisplayName(), kBoxIconError | kBoxOk)
                                         : kNoMessageSource;
  }
  // Reached when the formatting failed or when the box did; in the second case another box is
  // tried with the plain text.
  if (error != 0) {
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "MyMessageBox(%d) : Error (%d)", static_cast<int>(id),
                  static_cast<int>(error));
    ShowFallback(owner, buffer);
  }
  return error;
}

uint32_t MyErrorV(OwnerWindow owner, uint32_t error, uint32_t id, std::span<const MsgArg> args) {
  const std::string systemText = SystemErrorText(error);
  std::string message;
  uint32_t failure = MyIMsgV(id, args, &message);
  if (failure == 0) {
    const MsgArg frame[] = {MsgArg(message), MsgArg(error), MsgArg(systemText)};
    failure = MyMessageBoxV(owner, MSG_ERROR_FRAME, frame);
  }
  // If the message itself failed, this is the only box. If the frame failed, MyMessageBoxV has
  // already shown its own fallback, and this one adds the error number and the id of the inner
  // message.
  if (failure != 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "MyError(%d, %d) : Error (%d)", static_cast<int>(error), static_cast<int>(id),
                  static_cast<int>(failure));
    ShowFallback(owner, buffer);
  }
  return failure;
}

}  // namespace kovan::tray
