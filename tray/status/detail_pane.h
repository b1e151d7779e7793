// The detail pane of the status window: its fifteen statics with the text
// last put into each, the progress bar, and what each tree item kind shows.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/message_format.h"
#include "common/report.h"
#include "tray/status/status_link.h"

namespace kovan::status {

// The pane's statics, in the order of their cached texts.
enum PaneStatic : int {
  kStaticTitle = 0,
  kStaticLabel0 = 1,  // labels of rows 0-5: 1..6
  kStaticValue0 = 7,  // values of rows 0-5: 7..12
  kStaticError = 13,
  kStaticInterval = 14,
};
inline constexpr int kPaneStatics = 15;
inline constexpr int kPaneRows = 6;
inline constexpr int LabelStatic(int row) { return kStaticLabel0 + row; }
inline constexpr int ValueStatic(int row) { return kStaticValue0 + row; }

// The controls behind the pane. UI thread only.
class IPaneControls {
 public:
  virtual ~IPaneControls() = default;
  virtual void SetText(int which, const std::string& text) = 0;  // SetWindowText
  virtual void Show(int which, bool show) = 0;                   // SW_SHOW / SW_HIDE
  virtual bool IsVisible(int which) const = 0;
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void ShowProgress(bool show) = 0;
};

class CDetailPane {
 public:
  CDetailPane(IPaneControls& controls, IMessageSource& texts, IStatusLink& link)
      : controls_(controls), texts_(texts), link_(link) {}

  // Sets a static's text and shows it, unless it already shows that text.
  void SetStaticText(int which, const std::string& text);
  template <class... A>
  void SetStaticMessage(int which, uint32_t id, const A&... inserts) {
    const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
    SetStaticMessageV(which, id, args);
  }
  void SetStaticMessageV(int which, uint32_t id, std::span<const MsgArg> args);
  void HideStatic(int which);
  void HideRow(int row);
  void HideRows(int first, int last);
  void HideProgress() { controls_.ShowProgress(false); }
  // Prepares the pane when the window is being shown: title, rows and error
  // area hidden, progress range 0-255 at 0 and hidden.
  void Reset();

  void ShowDriveInfo(unsigned enclosure);
  void ShowHddInfo(unsigned enclosure, unsigned bay);
  void ShowCaseInfo(unsigned enclosure, unsigned bay, unsigned statusIndex);
  void ShowUnknownInfo(uint32_t key);
  // Shows the details of an item key by its kind.
  void ShowItem(uint32_t key);

  const std::string& CachedText(int which) const { return cache_[which]; }

 private:
  void Labels(uint32_t title, const std::array<uint32_t, kPaneRows>& labels);
  std::string Msg(uint32_t id);
  // The Status row of hard disk b of enclosure i; the caller holds the lock.
  uint32_t HddStatusId(const KOVANINFO& r, unsigned i, unsigned b, uint8_t bits) const;

  IPaneControls& controls_;
  IMessageSource& texts_;
  IStatusLink& link_;
  std::array<std::string, kPaneStatics> cache_;
};

}  // namespace kovan::status
