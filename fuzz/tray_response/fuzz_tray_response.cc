// The tray program's side: answers of any bytes and any length from the
// process at the other end of the pipe (which the tray program does not
// control), through the link's exchange and response handling, the error
// composition, the status tree's refresh and the detail texts of every item.
//
// The input is a list of exchanges: a command byte (its low bits pick the
// request, bit 7 makes the read fail), a 16-bit answer length and that many
// bytes. After each exchange the window's views are brought up to date as
// the tray window does on WM_UPDATE and WM_ERROR. What must hold, besides the
// sanitizers: the link keeps at most the records the service may hold, the
// views read no record the link does not hold, and the refresh succeeds
// with a tree of the size the records allow.
#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"
#include "fuzz/fuzz_support.h"
#include "tray/link/link.h"
#include "tray/link/link_fake.h"
#include "tray/link/memory_link.h"
#include "tray/shell/compose.h"
#include "tray/shell/status_link_adapter.h"
#include "tray/status/detail_pane.h"
#include "tray/status/memory_tree.h"
#include "tray/status/status_tree.h"

namespace kovan::fuzz {
namespace {

class CPane : public status::IPaneControls {
 public:
  void SetText(int which, const std::string& text) override {
    FUZZ_CHECK(which >= 0 && which < status::kPaneStatics);
    texts_[which] = text;
  }
  void Show(int which, bool show) override {
    FUZZ_CHECK(which >= 0 && which < status::kPaneStatics);
    visible_[which] = show;
  }
  bool IsVisible(int which) const override { return visible_[which]; }
  void SetProgressRange(int low, int high) override { FUZZ_CHECK(low <= high); }
  void SetProgress(int) override {}
  void ShowProgress(bool) override {}

 private:
  std::string texts_[status::kPaneStatics];
  bool visible_[status::kPaneStatics] = {};
};

class CHost : public status::IStatusHost {
 public:
  void ReportError(uint32_t, uint32_t, const std::string&) override { ++reports; }
  void PostClose() override { ++closes; }
  int reports = 0;
  int closes = 0;
};

void Visit(status::CMemoryTree& tree, status::TreeItem parent, std::vector<status::TreeItem>* items) {
  for (status::TreeItem i = tree.Child(parent); i != status::kNoItem; i = tree.NextSibling(i)) {
    items->push_back(i);
    Visit(tree, i, items);
  }
}

}  // namespace
}  // namespace kovan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kovan;
  using namespace kovan::fuzz;
  using namespace kovan::tray;
  using kovan::testing::CTrayReportingScope;
  CFuzzInput in(data, size);
  CTrayReportingScope reporting;

  std::string answer;
  CMemoryPipe pipe;
  pipe.SetServer([&answer](const std::string&) { return answer; });
  CMemoryLinkHost host(true);
  CMonitorLink link(pipe, host);
  CStatusLinkAdapter statusLink(link);

  CErrorComposition composition;
  status::CMemoryTree tree;
  CPane paneControls;
  CHost statusHost;
  status::CDetailPane pane(paneControls, reporting.Source(), statusLink);
  status::CStatusTree statusTree(tree, pane, reporting.Source(), statusLink, statusHost);
  tree.onSelChanged = [&statusTree](status::TreeItem item) { statusTree.OnSelChanged(item); };
  pane.Reset();

  for (int exchange = 0; exchange < 64 && !in.Empty(); ++exchange) {
    const uint8_t command = in.Byte();
    const size_t length = in.U16() % (kResponseSize + (kMaxEnclosures + 2) * kRecordSize + 1);
    const std::vector<uint8_t> bytes = in.Bytes(length);
    answer.assign(bytes.begin(), bytes.end());
    pipe.SetReadError((command & 0x80) != 0 ? 109 : 0);
    link.Request(static_cast<uint8_t>((command & 0x7F) % (kLastCommand + 1)));

    {
      CLinkLock lock(link);
      FUZZ_CHECK(link.GetRecordCount() <= kMaxEnclosures);
      FUZZ_CHECK(link.GetHeldRecordCount() <= kMaxEnclosures);
    }
    std::string text;
    composition.ComposeErrorText(link, text);
    // The in-memory tree never fails, so the refresh has nothing to report;
    // it shows an enclosure item with at most four disks and their bays.
    FUZZ_CHECK(statusTree.UpdateStatus());
    FUZZ_CHECK(statusHost.reports == 0 && statusHost.closes == 0);
    std::vector<status::TreeItem> items;
    Visit(tree, status::kNoItem, &items);
    FUZZ_CHECK(items.size() <= kMaxEnclosures * (1 + 4 + 4));
    for (status::TreeItem item : items) {
      tree.SelectItem(item);
      status::CLinkLock lock(statusLink);
      pane.ShowItem(tree.ItemData(item));
    }
    status::CLinkLock lock(statusLink);
    pane.ShowItem(in.U32());
  }
  link.Stop();
  return 0;
}
