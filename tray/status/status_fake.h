// Test support for the status window's logic: the English texts of the
// status window's messages, records built field by field, an in-memory link,
// pane and host.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/records.h"
#include "common/report.h"
#include "common/tray_message_ids.h"
#include "tray/status/detail_pane.h"
#include "tray/status/memory_status_link.h"
#include "tray/status/tree_control.h"

namespace kovan::testing {

// The tray program's message table in English and in Japanese (UTF-8).
IMessageSource& EnglishTexts();
IMessageSource& JapaneseTexts();

// A supported, monitored enclosure record in status 0 with disks 1 and 2
// connected (disk 1 main drive).
KOVANINFO MakeRecord(uint8_t drive = 1);
inline void SetByte(KOVANINFO& r, size_t offset, uint8_t value) { RecordBytes(r)[offset] = value; }
void SetBigEndian64(KOVANINFO& r, size_t offset, uint32_t high, uint32_t low);
void SetHddText(KOVANINFO& r, unsigned bay, const char* model, const char* revision);

class CFakePane : public status::IPaneControls {
 public:
  void SetText(int which, const std::string& t) override {
    text[which] = t;
    ++sets;
  }
  void Show(int which, bool show) override { visible[which] = show; }
  bool IsVisible(int which) const override { return visible[which]; }
  void SetProgressRange(int low, int high) override { range = {low, high}; }
  void SetProgress(int position) override { progress = position; }
  void ShowProgress(bool show) override { progressVisible = show; }

  // The text a static shows, or "<hidden>".
  std::string Shown(int which) const { return visible[which] ? text[which] : "<hidden>"; }

  std::array<std::string, status::kPaneStatics> text;
  std::array<bool, status::kPaneStatics> visible{};
  std::pair<int, int> range{0, 100};
  int progress = -1;
  bool progressVisible = false;
  int sets = 0;
};

struct Report {
  uint32_t error;
  uint32_t id;
  std::string insert;
};

class CFakeHost : public status::IStatusHost {
 public:
  void ReportError(uint32_t error, uint32_t id, const std::string& insert) override {
    reports.push_back({error, id, insert});
  }
  void PostClose() override { ++closes; }
  std::vector<Report> reports;
  int closes = 0;
};

}  // namespace kovan::testing
