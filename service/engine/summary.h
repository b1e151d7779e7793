// The summary entry of one enclosure, computed from its status area (the
// copy of record bytes 56 onwards), and the tests on its case bay bytes. The
// layouts are those of common/kovan_info.h and common/summary_entry.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/records.h"

namespace kovan {

// If the bay byte reports an error (IsBayFault: a fan, the temperature,
// 5 V or 12 V), sets the case bit of the bay it names in the entry's byHddCase and returns
// true.
bool CheckCaseBay(uint8_t bay, SUMMARYENTRY& entry);

// caseBlock: the 28-byte answer to read 0xE4 (record offset 392).
bool IsTempError(const uint8_t* caseBlock);   // some bay byte has bits 7 and 2
bool IsPowerError(const uint8_t* caseBlock);  // some bay byte has bit 7 and bit 3 or 4

// The entry of a monitored enclosure: status code and drive, the hard disk
// error bits, the case bits, and (manager edition) the alarm bits. dwError 0.
SUMMARYENTRY MonitoredEntry(const uint8_t* statusArea, unsigned drive);

// The entry of an enclosure whose firmware is not supported.
SUMMARYENTRY NotSupportedEntry(unsigned drive);

// The entry of an enclosure given up in this pass with error.
SUMMARYENTRY GivenUpEntry(unsigned drive, uint32_t error);

}  // namespace kovan
