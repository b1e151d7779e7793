/*
 * Supplies the tests with message sources, each built on first use and then shared by later
 * callers, and with records that start out valid. MakeRecord fills a zeroed record through the
 * setters below, and a test then overwrites single bytes to reach the state it needs.
 */
#include "tray/status/status_fake.h"

#include <cstring>

#include "common/message_table.h"

namespace kovan::testing {

IMessageSource& EnglishTexts() {
  static CTableMessageSource source(TrayMessageTable());
  return source;
}

IMessageSource& JapaneseTexts() {
  static CTableMessageSource source(TrayMessageTable(), kLangJapanese);
  return source;
}

// Only byDrive depends on the argument, so two records differ in nothing else.
KOVANINFO MakeRecord(uint8_t drive) {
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

// Stores the high word first, top byte first: low 976773168 is 0x3A386030 and lands in the last
// four bytes as 3A 38 60 30.
void SetBigEndian64(KOVANINFO& r, size_t offset, uint32_t high, uint32_t low) {
  uint8_t* p = RecordBytes(r) + offset;
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(high >> (24 - 8 * i));
    p[4 + i] = static_cast<uint8_t>(low >> (24 - 8 * i));
  }
}

void SetHddText(KOVANINFO& r, unsigned bay, const char* model, const char* revision) {
  uint8_t* block = RecordBytes(r) + rec::kHddInfo[bay];
  // Blanks both fields first, since the copies add no terminator: a 15-character model leaves 25
  // spaces, and longer text is cut at 40 or 8.
  std::memset(block, ' ', 48);
  std::memcpy(block, model, std::strlen(model) < 40 ? std::strlen(model) : 40);
  std::memcpy(block + 40, revision, std::strlen(revision) < 8 ? std::strlen(revision) : 8);
}

}  // namespace kovan::testing
