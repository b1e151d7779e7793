/*
 * Fills the pane's statics and progress bar with the details of one tree item. ShowItem splits the
 * key and picks a Show method, which puts up the labels, reads the record under the link lock and
 * hides the rows it has no value for. Nothing clears the pane between items, so each of these
 * methods must also settle the error area and the bar itself. Texts pass through SetStaticText,
 * whose cache drops the unchanged ones.
 */
#include "tray/status/detail_pane.h"

#include "tray/status/item_key.h"
#include "tray/status/status_texts.h"

namespace kovan::status {
namespace {

// Fixed-width texts come blank padded; the pad is dropped so that the value
// static does not wrap its last word onto a second line.
std::string WithoutPad(std::string text) {
  // An empty or all-blank text gives npos and becomes empty; in "1.20  " the last non-blank is at
  // 3, so four characters stay.
  const size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

#if !KOVAN_MONITOR_EDITION
// Summary entry i; enclosures beyond the summary's slots have no entry.
const SUMMARYENTRY& SummaryEntry(const IStatusLink& link, unsigned i) {
  // Zeroed, so no alarm or disk bit is set and the callers fall through to their other checks;
  // static, because a reference to it is returned.
  static const SUMMARYENTRY kNone{};
  return i < kSummarySlots ? link.Summary().Entry[i] : kNone;
}
#endif

}  // namespace

// The cache matches the window only while every text change goes through here. A hidden static may
// hold the right text already, so visibility is checked as well.
void CDetailPane::SetStaticText(int which, const std::string& text) {
  // Unchanged texts are not set again, so the pane does not flicker.
  if (text != cache_[which] || !controls_.IsVisible(which)) {
    cache_[which] = text;
    controls_.SetText(which, text);
    controls_.Show(which, true);
  }
}

void CDetailPane::SetStaticMessageV(int which, uint32_t id, std::span<const MsgArg> args) {
  std::string text;
  MessageText(texts_, &text, id, args);
  SetStaticText(which, text);
}

void CDetailPane::HideStatic(int which) {
  if (controls_.IsVisible(which)) controls_.Show(which, false);
}

void CDetailPane::HideRow(int row) {
  HideStatic(LabelStatic(row));
  HideStatic(ValueStatic(row));
}

void CDetailPane::HideRows(int first, int last) {
  for (int row = first; row <= last; ++row) HideRow(row);
}

void CDetailPane::Reset() {
  HideStatic(kStaticTitle);
  HideStatic(kStaticError);
  HideRows(0, kPaneRows - 1);
  // The range is that of the record's progress byte, so ShowDriveInfo can pass the value on
  // unscaled.
  controls_.SetProgressRange(0, 255);
  controls_.SetProgress(0);
  controls_.ShowProgress(false);
}

std::string CDetailPane::Msg(uint32_t id) {
  std::string text;
  MessageText(texts_, &text, id);
  return text;
}

void CDetailPane::Labels(uint32_t title, const std::array<uint32_t, kPaneRows>& labels) {
  SetStaticMessage(kStaticTitle, title);
  // This also brings back labels that an earlier item hid, so callers hide their unused rows after
  // this call, not before.
  for (int row = 0; row < kPaneRows; ++row) SetStaticMessage(LabelStatic(row), labels[row]);
}

void CDetailPane::ShowDriveInfo(unsigned i) {
  Labels(MSG_RAID_INFORMATION, {MSG_PHYSICAL_DRIVE, MSG_MODEL, MSG_REVISION, MSG_CAPACITY, MSG_RAID_LEVEL, MSG_STATUS});
  // Held until the method returns, because r and the summary entry refer to the link's data.
  CLinkLock lock(link_);
  const KOVANINFO* r = LinkRecord(link_, i);
  if (r == nullptr) {
    SetStaticMessage(ValueStatic(0), MSG_STATE_UNKNOWN);
    HideRows(1, 5);
    HideProgress();
    HideStatic(kStaticError);
    return;
  }
  // Rows 0 to 2 are filled before the error check, so an enclosure with an access error still
  // shows which drive it is.
  SetStaticText(ValueStatic(0), Printf("PhysicalDrive%d", r->byDrive));
  SetStaticText(ValueStatic(1), WithoutPad(std::string(r->szModel, FieldLength(r->szModel))));
  SetStaticText(ValueStatic(2), WithoutPad(std::string(r->szRevision, FieldLength(r->szRevision))));

  if (r->dwError != 0) {
    // The error area lies over rows 3 to 5; they are hidden so that no
    // label shows through the error text.
    HideProgress();
    HideRows(3, 5);
    SetStaticText(kStaticError, AccessErrorText(texts_, r->dwError));
    return;
  }
  if (r->bSupported == 0) {
    SetStaticMessage(ValueStatic(3), MSG_NON_SUPPORT);
    HideStatic(LabelStatic(3));
    HideRows(4, 5);
    HideProgress();
    HideStatic(kStaticError);
    return;
  }

  HideStatic(kStaticError);
  const StatusView view(*r);
  SetStaticText(ValueStatic(3), FormatCapacityAt(view.ArrayCapacity()));
  static const char* const kLevels[] = {"RAID0", "RAID1", "RAID0+1"};
  const uint8_t level = view.RaidLevel();
  // Keeps the index inside kLevels: levels 0 to 2 have a name, a level of 3 goes to the unknown
  // text.
  if (level <= kRaid01) {
    SetStaticText(ValueStatic(4), kLevels[level]);
  } else {
    SetStaticMessage(ValueStatic(4), MSG_LEVEL_UNKNOWN);
  }

  const uint8_t code = view.ArrayStatus();
  // The bar follows the rebuild itself, also while a summary error takes the
  // Status row; it never stays behind from another enclosure.
  if (code == kStatusRebuilding) {
    controls_.SetProgress(view.Progress());
    controls_.ShowProgress(true);
  } else {
    HideProgress();
  }
#if !KOVAN_MONITOR_EDITION
  // The manager edition's summary conditions take the Status row first; the
  // monitor edition's row shows the array status alone.
  const SUMMARYENTRY& entry = SummaryEntry(link_, i);
  // The first match returns, so the order is the priority: with both alarm bits set the row names
  // the temperature.
  if (entry.byAlarm & kAlarmTemperature) {
    SetStaticMessage(ValueStatic(5), MSG_STATE_TEMPERATURE_ERROR);
    return;
  }
  if (entry.byAlarm & kAlarmPower) {
    SetStaticMessage(ValueStatic(5), MSG_STATE_VOLTAGE_ERROR);
    return;
  }
  if (entry.byHddCase & (EntryHddError(0) | EntryHddError(1))) {
    SetStaticMessage(ValueStatic(5), MSG_STATE_HDD_ERROR);
    return;
  }
#endif
  // Both states show a percentage, while the bar is shown for a running rebuild alone. Progress
  // counts in 256ths: 64 gives 25.00 % and 255 gives 99.61 %.
  if (code == kStatusRebuilding || code == kStatusRebuildPause) {
    SetStaticText(ValueStatic(5), Msg(code == kStatusRebuilding ? MSG_STATE_REBUILDING : MSG_STATE_REBUILD_PAUSE) +
                                      Printf("(%.2f %%)", view.ProgressPercent()));
    return;
  }
  // Stays for codes without a case below; the two rebuild codes have already returned.
  uint32_t id = MSG_STATE_UNKNOWN;
  switch (code) {
    case kStatusNormal:
#if KOVAN_MONITOR_EDITION
      id = MSG_STATE_NORMAL;
#else
      // Active Repair only replaces the normal text; a degraded, paused or stopped array keeps its
      // own.
      id = view.ActiveRepairState() == kActiveRepairRunning ? MSG_STATE_ACTIVE_REPAIR : MSG_STATE_NORMAL;
#endif
      break;
    case kStatusDegrading:
    case kStatusDegradedAtStart:
      id = MSG_STATE_DEGRADING;
      break;
    case kStatusSystemPause:
      id = MSG_STATE_SYSTEM_PAUSE;
      break;
    case kStatusSystemStop:
      id = MSG_STATE_SYSTEM_STOP;
      break;
    default:
      break;
  }
  SetStaticMessage(ValueStatic(5), id);
}

// The first matching condition wins: the summary's disk error, then rebuilding, then the disk's
// own error, then Active Repair. The monitor edition has only the middle two.
uint32_t CDetailPane::HddStatusId(const KOVANINFO& r, unsigned i, unsigned b, uint8_t bits) const {
#if KOVAN_MONITOR_EDITION
  (void)r;
  (void)i;
  (void)b;
  if (bits & kHddStateRebuilding) return MSG_STATE_REBUILDING;
  if (bits & kHddStateError) return MSG_STATE_ERROR;
  return MSG_STATE_NORMAL;
#else
  const StatusView view(r);
  const SUMMARYENTRY& entry = SummaryEntry(link_, i);
  if (b < 2 && (entry.byHddCase & EntryHddError(b))) return MSG_STATE_HDD_ERROR;
  if (bits & kHddStateRebuilding) return MSG_STATE_REBUILDING;
  if (bits & kHddStateError) return MSG_STATE_ERROR;
  if (view.ActiveRepairState() == kActiveRepairRunning) {
    // Active Repair runs over the whole array; a disk of the pair whose
    // partner is being rebuilt is not part of it.
    const bool partnerRebuilding = b < 2 && (view.HddFlags(b ^ 1u) & kHddRebuilding);
    // b ^ 1 swaps 0 and 1, the two disks of the pair; a b of 2 or 3 has no partner here and shows
    // Active Repair.
    return partnerRebuilding ? MSG_STATE_NORMAL : MSG_STATE_ACTIVE_REPAIR;
  }
  return MSG_STATE_NORMAL;
#endif
}

void CDetailPane::ShowHddInfo(unsigned i, unsigned b) {
  Labels(MSG_HDD_INFORMATION, {MSG_DRIVE, MSG_MODEL, MSG_REVISION, MSG_CAPACITY, MSG_INFORMATION, MSG_STATUS});
  // The error area belongs to enclosure items; it would cover rows 3-5 here.
  HideStatic(kStaticError);
  {
    CLinkLock lock(link_);
    const KOVANINFO* r = LinkRecord(link_, i);
    // A record has four disks, so b is checked before it is used to reach into the record.
    if (r == nullptr || b > 3) {
      SetStaticMessage(ValueStatic(0), MSG_STATE_UNKNOWN);
      HideRows(1, 5);
    } else {
      const StatusView view(*r);
      const uint8_t bits = view.HddStateBits(b);
      const uint8_t* block = view.HddInfo(b);
      SetStaticText(ValueStatic(0), Printf("HDD%d", static_cast<int>(b + 1)));
      if (bits & kHddStateConnected) {
        // The precision limits the read to the field, which therefore needs no terminating zero; a
        // zero inside it ends the text early.
        SetStaticText(ValueStatic(1), WithoutPad(Printf("%.*s", static_cast<int>(hdd_info::kModelLength),
                                                        reinterpret_cast<const char*>(block + hdd_info::kModel))));
        SetStaticText(ValueStatic(2), WithoutPad(Printf("%.*s", static_cast<int>(hdd_info::kRevisionLength),
                                                        reinterpret_cast<const char*>(block + hdd_info::kRevision))));
        SetStaticText(ValueStatic(3), FormatCapacityAt(block + hdd_info::kCapacity));
        SetStaticMessage(ValueStatic(4), (bits & kHddStateMain) ? MSG_MAIN_DRIVE : MSG_MIRROR_DRIVE);
        SetStaticMessage(ValueStatic(5), HddStatusId(*r, i, b, bits));
      } else {
        SetStaticMessage(ValueStatic(1), MSG_UNCONNECTED);
        HideStatic(LabelStatic(1));
        HideRows(2, 5);
      }
    }
  }
  HideProgress();
}

// b only names the bay in row 0, while s selects the status byte and sensor block; the two can
// differ, and only s needs a range check.
void CDetailPane::ShowCaseInfo(unsigned i, unsigned b, unsigned s) {
#if KOVAN_MONITOR_EDITION
  // No Status row: the monitor edition's pane shows both fans instead.
  Labels(MSG_CASE_INFORMATION, {MSG_DRIVE, MSG_FAN1, MSG_FAN2, MSG_TEMPERATURE, MSG_LINE_5V, MSG_LINE_12V});
#else
  Labels(MSG_CASE_INFORMATION, {MSG_DRIVE, MSG_FAN1, MSG_TEMPERATURE, MSG_LINE_5V, MSG_LINE_12V, MSG_STATUS});
#endif
  HideStatic(kStaticError);
  {
    CLinkLock lock(link_);
    const KOVANINFO* r = LinkRecord(link_, i);
    if (r == nullptr || s > 3) {
      SetStaticMessage(ValueStatic(0), MSG_STATE_UNKNOWN);
      HideRows(1, 5);
    } else {
      const StatusView view(*r);
      const uint8_t status = view.BayStatus(s);
      const uint8_t* sensor = view.Sensor(s);
      const std::string errorMark = " (" + Msg(MSG_STATE_ERROR) + ")";
      SetStaticText(ValueStatic(0), Printf("HDD%d", static_cast<int>(b + 1)));
      auto fan = [&](uint8_t value) {
        if (value == kSensorNoReading) return std::string("N/A");
        // A higher count means a slower fan: 100 gives 1350000 / 200 = 6750 RPM. Zero is caught
        // first, as it would divide by zero.
        return Printf("%d RPM", value == 0 ? 0 : 1350000 / (2 * value));
      };
      std::string temperature;
      const uint8_t celsius = sensor[sensor::kTemperature];
      if (celsius == kSensorNoReading) {
        temperature = "N/A";
      } else {
        temperature =
            Message(texts_, MSG_TEMPERATURE_VALUE, static_cast<int>(celsius), Printf("%.2f", celsius * 1.8 + 32));
      }
      if (status & kBayTemperature) temperature += errorMark;
      // Each step is 0.02688 V here and 0.0608 V below: 186 gives 4.999680 V and 197 gives
      // 11.977600 V.
      std::string v5 = Printf("%f V", sensor[sensor::k5V] * 0.02688);
      if (status & kBay5V) v5 += errorMark;
      std::string v12 = Printf("%f V", sensor[sensor::k12V] * 0.0608);
      if (status & kBay12V) v12 += errorMark;
#if KOVAN_MONITOR_EDITION
      SetStaticText(ValueStatic(1), fan(sensor[sensor::kFan1]) + ((status & kBayFan1) ? errorMark : ""));
      SetStaticText(ValueStatic(2), fan(sensor[sensor::kFan2]) + ((status & kBayFan2) ? errorMark : ""));
      SetStaticText(ValueStatic(3), temperature);
      SetStaticText(ValueStatic(4), v5);
      SetStaticText(ValueStatic(5), v12);
#else
      SetStaticText(ValueStatic(1), fan(sensor[sensor::kFan1]));
      SetStaticText(ValueStatic(2), temperature);
      SetStaticText(ValueStatic(3), v5);
      SetStaticText(ValueStatic(4), v12);
      // The Status row comes from the summary alarm and not from the bay's bits, so a row above
      // can carry the error mark while this one is normal.
      const SUMMARYENTRY& entry = SummaryEntry(link_, i);
      uint32_t id = MSG_STATE_NORMAL;
      if (entry.byAlarm & kAlarmTemperature) {
        id = MSG_STATE_TEMPERATURE_ERROR;
      } else if (entry.byAlarm & kAlarmPower) {
        id = MSG_STATE_VOLTAGE_ERROR;
      }
      SetStaticMessage(ValueStatic(5), id);
#endif
    }
  }
  HideProgress();
}

void CDetailPane::ShowUnknownInfo(uint32_t key) {
  // The key is printed as eight hex digits, so 261 appears as 00000105; no record is read, so no
  // lock is needed.
  SetStaticText(kStaticTitle, Msg(MSG_STATE_UNKNOWN) + Printf(":%08x", key));
  HideRows(0, 5);
  HideProgress();
  HideStatic(kStaticError);
}

void CDetailPane::ShowItem(uint32_t key) {
  switch (KeyKind(key)) {
    case kItemDrive:
      ShowDriveInfo(KeyEnclosure(key));
      break;
    case kItemHdd:
      ShowHddInfo(KeyEnclosure(key), KeyBay(key));
      break;
    case kItemCase:
      ShowCaseInfo(KeyEnclosure(key), KeyBay(key), KeyStatusIndex(key));
      break;
    default:
      ShowUnknownInfo(key);
      break;
  }
}

}  // namespace kovan::status
