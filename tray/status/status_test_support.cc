/*
 * Builds the fixtures of the status window tests: an English message source over a fixed table,
 * and a healthy enclosure record whose single bytes a test then overwrites. The source is created
 * on the first call and shared by later callers, while each record is returned by value, so
 * changing one leaves the others alone. The record builder fills its capacities and disk texts
 * through the two byte-level helpers at the end.
 */
#include "tray/status/status_test_support.h"

#include <cstring>

#include "common/message_table.h"

namespace kovan::status::test {
namespace {

struct Text {
  uint32_t id;
  const char* text;
};

// As the message compiler stores them: texts without a line break end in %0.
const Text kTexts[] = {
    {100, "NAVLIX Manager%0"},
    {116, "RAID information%0"},
    {117, "Drive:%0"},
    {118, "Drive:%0"},
    {119, "Model:%0"},
    {120, "Revision:%0"},
    {121, "Non support%0"},
    {122, "Capacity:%0"},
    {123, "RAID Level:%0"},
    {124, "Unknown%0"},
    {125, "Status:%0"},
    {126, "Normal%0"},
    {127, "Normal%0"},
    {128, "Degrading%0"},
    {129, "Rebuilding%0"},
    {130, "Rebuild Pause%0"},
    {131, "System Pause%0"},
    {132, "System Stop%0"},
    {133, "HDD Erroe%0"},
    {134, "Tempareture Error%0"},
    {135, "Voltage Error%0"},
    {136, "Error%0"},
    {137, "Unknown%0"},
    {138, "HDD information%0"},
    {139, "Information:%0"},
    {140, "Main drive%0"},
    {141, "Mirror drive%0"},
    {142, "Unconnected%0"},
    {143, "CASE information%0"},
    {144, "FAN1:%0"},
    {145, "FAN2:%0"},
    {146, "Temperature:%0"},
    {147, "%1!d! C / %2 F%0"},
    {148, "5V Line:%0"},
    {149, "12V Line:%0"},
    {150, "No RAID controller detected.%0"},
    {151, "Interval: %1!d! sec.%0"},
};

// strlen leaves out the terminating zero but counts the trailing %0, which is part of the stored
// text.
std::vector<MessageEntry> BuildEntries() {
  std::vector<MessageEntry> entries;
  for (const Text& t : kTexts) {
    const size_t n = std::strlen(t.text);
    entries.push_back({t.id, kLangEnglish, "", n, t.text, n, t.text});
  }
  return entries;
}

}  // namespace

// The table points into the vector's storage, so the vector has to be built first and live as long
// as the table. Function statics give both, and a const vector cannot move its elements later.
IMessageSource& EnglishTexts() {
  static const std::vector<MessageEntry> entries = BuildEntries();
  static const MessageTable table{entries.data(), entries.size()};
  static CTableMessageSource source(table);
  return source;
}

KOVANINFO MakeRecord(uint8_t drive) {
  // Bytes not set below stay zero, dwError among them, so DriveStateOf goes on to the status byte
  // instead of returning an error leaf.
  KOVANINFO r{};
  r.byDrive = drive;
  CopyField(r.szModel, "TORVENIX NAVLIX RAID                    ");
  CopyField(r.szRevision, "1.20    ");
  r.bSupported = 1;
  SetByte(r, 56, 0xE1);
  SetByte(r, 57, 8);
  SetByte(r, rec::kStatus, 0x10);      // RAID1, normal
  SetByte(r, rec::kHddFlags12, 0x51);  // disk 1 connected main, disk 2 connected mirror
  SetByte(r, 392, 0xE4);
  SetByte(r, 393, 28);
  // Bay status bytes report on bays 0-3 in order, nothing present.
  for (unsigned s = 0; s < 4; ++s) SetByte(r, rec::kBayStatus + s, static_cast<uint8_t>(s << 5));
  SetByte(r, 420, 0xE5);
  SetByte(r, 421, 129);
  SetBigEndian64(r, rec::kArrayCapacity, 0, 976773168);
  SetHddText(r, 0, "HDS722525VLAT80", "V36OA6MA");
  SetHddText(r, 1, "HDS722525VLAT80", "V36OA6MA");
  SetBigEndian64(r, rec::kHddInfo[0] + 72, 0, 488397168);
  SetBigEndian64(r, rec::kHddInfo[1] + 72, 0, 488397168);
  return r;
}

// Writes eight bytes from offset, high half first: a low half of 0x3A386030 puts 0x3A at p[4] and
// 0x30 at p[7].
void SetBigEndian64(KOVANINFO& r, size_t offset, uint32_t high, uint32_t low) {
  uint8_t* p = RecordBytes(r) + offset;
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(high >> (24 - 8 * i));
    p[4 + i] = static_cast<uint8_t>(low >> (24 - 8 * i));
  }
}

// The block starts with 40 characters of model and 8 of revision, padded with spaces and without a
// terminating zero. Longer texts are cut, so they cannot run into the next field.
void SetHddText(KOVANINFO& r, unsigned bay, const char* model, const char* revision) {
  uint8_t* block = RecordBytes(r) + rec::kHddInfo[bay];
  std::memset(block, ' ', 48);
  std::memcpy(block, model, std::strlen(model) < 40 ? std::strlen(model) : 40);
  std::memcpy(block + 40, revision, std::strlen(revision) < 8 ? std::strlen(revision) : 8);
}

}  // namespace kovan::status::test
