/*
 * Answers open, control and close calls on ten simulated drives from one in-memory scenario, the
 * way a disk driver and the enclosure firmware would. A call that names a drive is recorded before
 * it is checked, so refused commands appear in the history too; faults are then collected and
 * shape the result. A handle stands for a slot holding a drive number, while the device state
 * stays with the drive, so two handles on one drive see the same state. One mutex guards scenario,
 * history and handles, and delays are waited out after it is released.
 */
#include "service/enclosure/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "service/enclosure/ata.h"

namespace kovan {
namespace {

constexpr uint8_t kAbort = 0x04;  // ATA error register: command aborted

// "\\.\PhysicalDriveN" with N 0-9, else -1.
int ParseDrivePath(const char* path) {
  static const char kPrefix[] = "\\\\.\\PhysicalDrive";
  if (path == nullptr || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return -1;
  const char* n = path + sizeof kPrefix - 1;
  // An empty suffix fails on n[0], so n[1] is read only when a digit precedes it.
  // "PhysicalDrive10" fails because n[1] is '0' and not the terminator.
  if (n[0] < '0' || n[0] > '9' || n[1] != '\0') return -1;
  return n[0] - '0';
}

// Longer text is cut at width and no terminator is written, so the field is filled exactly.
void PutPadded(uint8_t* out, const std::string& text, size_t width) {
  std::memset(out, ' ', width);
  std::memcpy(out, text.data(), std::min(text.size(), width));
}

// ATA stores two characters per word, the first in the high byte.
void PutSwapped(uint8_t* out, const std::string& text, size_t width) {
  // The width must be even and at most 64; the callers here use 20, 8 and 40. Padding comes first
  // so that an odd-length text still swaps with a blank: "ABC" in four bytes becomes "BA C".
  uint8_t padded[64];
  PutPadded(padded, text, width);
  for (size_t i = 0; i < width; i += 2) {
    out[i] = padded[i + 1];
    out[i + 1] = padded[i];
  }
}

std::vector<uint8_t> IdentifyBlock(const SimDrive& drive, unsigned number) {
  std::vector<uint8_t> id(ata::kSectorSize, 0);
  id[0] = 0x40;  // fixed device
  char serial[21];
  // Three letters and 17 zero-padded digits make the 20 characters of the serial field, and the
  // 21st byte holds the terminator. The drive number keeps serials distinct within a scenario.
  std::snprintf(serial, sizeof serial, "SIM%017u", number);
  // IDENTIFY fields are numbered in words, so the byte offset is twice the word: word 10 starts at
  // byte 20.
  PutSwapped(&id[2 * 10], serial, 20);
  PutSwapped(&id[2 * 23], drive.revision, 8);
  PutSwapped(&id[2 * 27], drive.model, 40);
  id[2 * 82] = 0x01;  // SMART feature set supported
  id[2 * 85] = 0x01;  // and enabled
  // Integrity word: signature 0xA5 and a checksum that makes the sector sum 0.
  id[510] = 0xA5;
  // Runs last, because the checksum covers every byte set above, the signature included. The
  // arithmetic wraps at 256: if the first 511 bytes sum to 0x30, the last byte becomes 0xD0.
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + id[i]);
  id[511] = static_cast<uint8_t>(-sum);
  return id;
}

void PutDiskInfo(uint8_t* out, const SimDisk& disk) {
  // An empty slot stays all zero instead of being filled with blanks. The flags play no part here,
  // so a disk with flags but no texts or sectors also leaves zeros.
  if (disk.model.empty() && disk.revision.empty() && disk.sectors == 0) return;
  PutPadded(out + hdd_info::kModel, disk.model, hdd_info::kModelLength);
  PutPadded(out + hdd_info::kRevision, disk.revision, hdd_info::kRevisionLength);
  WriteBigEndian64(out + hdd_info::kCapacity, disk.sectors);
}

}  // namespace

int SimArrayLength(const SimEnclosure& enclosure, const std::string& revision) {
  // A length set in the scenario wins over the one derived from the revision.
  if (enclosure.arrayLength != 0) return enclosure.arrayLength;
  // Firmware of revision class 2 (2.09, and 2.2 to 2.9x) sends the long answer.
  std::string r = revision;
  // Padding to eight characters lets the tests below index p[2] and compare four characters even
  // for an empty revision.
  r.resize(8, ' ');
  const auto* p = reinterpret_cast<const unsigned char*>(r.data());
  // "2.20" passes the first test and "2.09" only the second; "2.10" and "1.20" get the short
  // answer. The revision is compared as characters, not as a number.
  const bool longAnswer = (p[0] == '2' && p[1] == '.' && p[2] >= '2') || r.compare(0, 4, "2.09") == 0;
  return longAnswer ? kArrayAnswerLong : kArrayAnswerShort;
}

// Builds the answer in two passes: the first switch fixes the length, the second fills the data,
// and the footer goes on last. An unknown code gives an empty vector, which ControlLocked turns
// into a refusal. The enclosure is only read; state changes caused by a read are made by the
// caller.
std::vector<uint8_t> SimVendorAnswer(const SimEnclosure& e, const std::string& revision, uint8_t code) {
  int length = 0;
  switch (code) {
    case kReadStatus:
      length = kStatusBlockLength;
      break;
    case kReadHdd12:
    case kReadHdd34:
      length = kHddBlockLength;
      break;
    case kReadCase:
      length = kCaseBlockLength;
      break;
    case kReadArray:
      length = SimArrayLength(e, revision);
      break;
    default:
      return {};
  }
  // At least two bytes are allocated so that the code and length bytes have a place even when a
  // scenario sets an array length of 1.
  std::vector<uint8_t> a(static_cast<size_t>(std::max(length, 2)), 0);
  a[vendor::kCode] = code;
  a[vendor::kLength] = static_cast<uint8_t>(length);
  // A field is written only where the answer's length leaves room for it (a
  // scenario may shorten the array answer).
  const size_t room = static_cast<size_t>(length);
  // Packs the flag nibbles of two neighbouring disks into one byte, the first disk in the high
  // half: flags 5 and 3 give 0x53.
  auto pair = [&](int first) { return HddFlagsByte(e.disks[first].flags, e.disks[first + 1].flags); };
  switch (code) {
    case kReadStatus:
      a[status_block::kStatus] = StatusByte(e.status, e.raidLevel);
      a[status_block::kHddFlags12] = pair(0);
      a[status_block::kHddFlags34] = pair(2);
      a[status_block::kProgress] = e.progress;
      break;
    case kReadHdd12:
    case kReadHdd34: {
      // Each of these two reads covers two disks: indexes 0 and 1 for the first code, 2 and 3 for
      // the second.
      const int first = code == kReadHdd12 ? 0 : 2;
      PutDiskInfo(&a[hdd_block::kInfo[0]], e.disks[first]);
      PutDiskInfo(&a[hdd_block::kInfo[1]], e.disks[first + 1]);
      break;
    }
    case kReadCase:
      for (unsigned bay = 0; bay < kCaseBays; ++bay) {
        a[case_block::kBayStatus + bay] = e.bayStatus[bay];
        std::memcpy(&a[case_block::kSensor + case_block::kSensorLength * bay], e.sensors[bay].data(),
                    case_block::kSensorLength);
      }
      break;
    case kReadArray:
      // The capacity is written whole or not at all, so all eight bytes must fit within the stated
      // length.
      if (room >= array_block::kCapacity + 8) WriteBigEndian64(&a[array_block::kCapacity], e.arraySectors);
      // The sense is inverted: the flag is set when the alarm is off, and a zero byte means it may
      // sound.
      if (room > array_block::kAlarmFlags) a[array_block::kAlarmFlags] = e.alarm ? 0x00 : kNotAlarmable;
      if (room > array_block::kActiveRepair) a[array_block::kActiveRepair] = ActiveRepairByte(e.activeRepair);
      break;
  }
  // Written after the data, so in a shortened answer the footer wins over a field that shares its
  // bytes. A 129-byte answer has it at bytes 127 and 128; a length below 2 has no footer.
  if (length >= 2) {
    a[room - 2] = vendor::kFooter0;
    a[room - 1] = vendor::kFooter1;
  }
  return a;
}

// Reads carry their code in register 4 and controls their sub-command in register 2, the same
// places ControlLocked takes them from. Tests compare these texts literally, so a change of format
// breaks them.
std::string SimCommand::Describe() const {
  char text[48];
  switch (kind) {
    case kOpen:
      std::snprintf(text, sizeof text, "%u:open", drive);
      break;
    case kVersion:
      std::snprintf(text, sizeof text, "%u:version", drive);
      break;
    case kIdentify:
      std::snprintf(text, sizeof text, "%u:identify", drive);
      break;
    case kRead:
      std::snprintf(text, sizeof text, "%u:read %02x", drive, registers[4]);
      break;
    case kControl:
      std::snprintf(text, sizeof text, "%u:control %02x", drive, registers[2]);
      break;
    default:
      std::snprintf(text, sizeof text, "%u:other %x", drive, static_cast<unsigned>(controlCode));
      break;
  }
  return text;
}

CEnclosureSimulator::CEnclosureSimulator(std::function<void(uint32_t)> sleep) : sleep_(std::move(sleep)) {}

// Fault counters and enclosure state are replaced with the scenario, while the history, the open
// handles and their counters carry on.
void CEnclosureSimulator::SetScenario(const SimScenario& scenario) {
  std::lock_guard<std::mutex> lock(mutex_);
  scenario_ = scenario;
}

SimScenario CEnclosureSimulator::Scenario() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scenario_;
}

// The callback runs with the mutex held, so it must not call this simulator's public methods: the
// mutex is not recursive and the thread would block itself.
void CEnclosureSimulator::Update(const std::function<void(SimScenario&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(scenario_);
}

std::vector<SimCommand> CEnclosureSimulator::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<SimCommand>(commands_.begin(), commands_.end());
}

// The caller must hold the mutex. Entries are added one at a time, so testing for equality is
// enough to keep the history at its limit.
void CEnclosureSimulator::Record(const SimCommand& command) {
  if (commands_.size() == kCommandHistory) commands_.pop_front();
  commands_.push_back(command);
}

std::string CEnclosureSimulator::CommandLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string log;
  for (const SimCommand& c : commands_) {
    if (c.kind == SimCommand::kOpen) continue;
    if (!log.empty()) log += ' ';
    log += c.Describe();
  }
  return log;
}

// Handle counts and the per-drive peak are not reset here.
void CEnclosureSimulator::ClearCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
}

int CEnclosureSimulator::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openHandles_;
}

int CEnclosureSimulator::PeakOpenHandlesPerDrive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peakPerDrive_;
}

namespace {

// Finds the faults of a drive that hit a command and counts them down.
struct Hits {
  // Both arrays are indexed by the numeric value of SimFaultKind, which has eight entries; a ninth
  // kind needs larger arrays. Flag and value are kept apart because 0 is a valid fault value.
  bool has[8] = {};
  uint32_t value[8] = {};
  uint32_t delayMs = 0;
};

bool Matches(const SimFault& f, SimTarget target, uint8_t code) {
  // Zero means used up, while a negative count never runs out.
  if (f.times == 0) return false;
  if (f.target != SimTarget::kAny && f.target != target) return false;
  // The code narrows read and control faults only; for any other target it is ignored, and 0
  // matches every code.
  if ((f.target == SimTarget::kRead || f.target == SimTarget::kControl) && f.code != 0 && f.code != code) return false;
  return true;
}

// Keeps a fault from being spent on a command it cannot change. A footer fault with target kAny,
// for example, passes over opens and identifies without losing a count and waits for a read.
bool Applies(SimFaultKind kind, SimTarget target) {
  switch (kind) {
    case SimFaultKind::kOpenError:
      return target == SimTarget::kOpen;
    case SimFaultKind::kDelay:
      return true;
    case SimFaultKind::kCallError:
    case SimFaultKind::kDriveError:
    case SimFaultKind::kReturned:
      return target != SimTarget::kOpen;
    case SimFaultKind::kEcho:
    case SimFaultKind::kLength:
    case SimFaultKind::kFooter:
      return target == SimTarget::kRead;
  }
  return false;
}

// Call it once per command with the mutex held, since it lowers the counters in the live scenario.
// When several faults of one kind match, the last one's value is used, yet each of them loses a
// count. Delays add up instead: 30 and 20 give 50 ms.
Hits CollectHits(SimDrive& drive, SimTarget target, uint8_t code) {
  Hits hits;
  for (SimFault& f : drive.faults) {
    if (!Matches(f, target, code) || !Applies(f.kind, target)) continue;
    const int k = static_cast<int>(f.kind);
    if (f.kind == SimFaultKind::kDelay) {
      hits.delayMs += f.value;
    } else {
      hits.has[k] = true;
      hits.value[k] = f.value;
    }
    if (f.times > 0) --f.times;
  }
  return hits;
}

bool Hit(const Hits& h, SimFaultKind k) { return h.has[static_cast<int>(k)]; }
uint32_t Value(const Hits& h, SimFaultKind k) { return h.value[static_cast<int>(k)]; }

}  // namespace

// The handle is written only on success, so after a refusal the caller's variable keeps its old
// value.
uint32_t CEnclosureSimulator::Open(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags,
                                   DriveHandle* handle) {
  uint32_t delayMs = 0;
  uint32_t result = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int number = ParseDrivePath(path);
    // A path that names no simulated drive leaves no trace in the history.
    if (number < 0) return kErrorFileNotFound;
    SimDrive& drive = scenario_.drives[number];
    SimCommand command;
    command.kind = SimCommand::kOpen;
    command.drive = static_cast<unsigned>(number);
    command.access = access;
    command.share = share;
    Record(command);
    // Collected before the checks, so an open that is refused still uses up its faults and still
    // waits out its delay.
    const Hits hits = CollectHits(drive, SimTarget::kOpen, 0);
    delayMs = hits.delayMs;
    // The first matching case decides: a missing drive reports not found even if an open fault is
    // set.
    if (drive.kind == SimDriveKind::kMissing) {
      result = kErrorFileNotFound;
    } else if (Hit(hits, SimFaultKind::kOpenError)) {
      result = Value(hits, SimFaultKind::kOpenError);
    } else if (creation != ata::kOpenExisting) {
      result = kErrorAccessDenied;
    } else if ((access & (ata::kGenericRead | ata::kGenericWrite)) != (ata::kGenericRead | ata::kGenericWrite)) {
      // Pass-through commands need read and write access.
      result = kErrorAccessDenied;
    } else if ((share & (ata::kFileShareRead | ata::kFileShareWrite)) != (ata::kFileShareRead | ata::kFileShareWrite)) {
      // The disk is in use by the file system.
      result = kErrorSharingViolation;
    } else {
      // Takes the lowest free slot, so a closed handle's value can be given out again. Handles are
      // the slot plus one, which keeps them from being null.
      size_t slot = 0;
      while (slot < handles_.size() && handles_[slot] != ~0u) ++slot;
      if (slot == handles_.size()) handles_.push_back(~0u);
      handles_[slot] = static_cast<unsigned>(number);
      ++openHandles_;
      peakPerDrive_ = std::max(peakPerDrive_, ++openPerDrive_[number]);
      *handle = reinterpret_cast<DriveHandle>(static_cast<uintptr_t>(slot + 1));
    }
  }
  // The wait comes after the lock is released so that other threads can go on meanwhile. The
  // handle is already counted as open by then.
  if (delayMs != 0) {
    if (sleep_) {
      sleep_(delayMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
  }
  return result;
}

// Null, unknown and already closed handles are ignored, so the counters cannot drop twice for one
// open.
void CEnclosureSimulator::Close(DriveHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uintptr_t slot = reinterpret_cast<uintptr_t>(handle);
  if (slot == 0 || slot > handles_.size() || handles_[slot - 1] == ~0u) return;
  // Must come before the slot is freed, because the slot holds the drive number needed as index.
  --openPerDrive_[handles_[slot - 1]];
  handles_[slot - 1] = ~0u;
  --openHandles_;
}

uint32_t CEnclosureSimulator::Control(DriveHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                                      uint32_t outSize, uint32_t* returned) {
  uint32_t delayMs = 0;
  uint32_t result = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uintptr_t slot = reinterpret_cast<uintptr_t>(handle);
    if (slot == 0 || slot > handles_.size() || handles_[slot - 1] == ~0u) return kErrorInvalidHandle;
    result = ControlLocked(handles_[slot - 1], code, static_cast<const uint8_t*>(in), inSize,
                           static_cast<uint8_t*>(out), outSize, returned, &delayMs);
  }
  // The command has already acted on the state at this point; the delay only holds back the return
  // to the caller.
  if (delayMs != 0) {
    if (sleep_) {
      sleep_(delayMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
  }
  return result;
}

// The caller must hold the mutex and do the waiting, for which the delay is handed back. Tests run
// in a fixed order: missing drive, call fault, control code, buffer sizes, request fields, drive
// fault, then the command itself. Since the first failure decides, moving a check changes which
// error a bad request gets.
uint32_t CEnclosureSimulator::ControlLocked(unsigned number, uint32_t code, const uint8_t* in, uint32_t inSize,
                                            uint8_t* out, uint32_t outSize, uint32_t* returned, uint32_t* delayMs) {
  SimDrive& drive = scenario_.drives[number];
  SimCommand command;
  command.drive = number;
  command.controlCode = code;
  command.inSize = inSize;
  command.outSize = outSize;
  // The registers follow the 4-byte buffer size and take 8 bytes, hence the minimum of 12. With a
  // shorter request they stay zero and the command is recorded that way.
  if (in != nullptr && inSize >= 12) std::memcpy(command.registers, in + 4, 8);
  const uint8_t* regs = command.registers;

  // Stays kAny for an unrecognized command, so only faults that themselves have target kAny can
  // match it.
  SimTarget target = SimTarget::kAny;
  uint8_t sub = 0;
  if (code == ata::kDfpGetVersion) {
    command.kind = SimCommand::kVersion;
    target = SimTarget::kVersion;
  } else if (code == ata::kSmartRcvDriveData && regs[6] == ata::kAtaIdentify) {
    command.kind = SimCommand::kIdentify;
    target = SimTarget::kIdentify;
  } else if (code == ata::kSmartRcvDriveData && regs[6] == ata::kAtaSmart) {
    command.kind = SimCommand::kRead;
    target = SimTarget::kRead;
    sub = regs[4];
  } else if (code == ata::kDfpSendDriveCommand) {
    command.kind = SimCommand::kControl;
    target = SimTarget::kControl;
    sub = regs[2];
  }
  Record(command);
  // Failures therefore report 0 bytes, except for a refusal, which sets the count to the answer
  // header.
  if (returned != nullptr) *returned = 0;
  // Returns before the faults are collected, so none is spent on a drive that has gone.
  if (drive.kind == SimDriveKind::kMissing) return kErrorIoDevice;  // gone while open

  const Hits hits = CollectHits(drive, target, sub);
  *delayMs = hits.delayMs;
  // The delay is already handed back, so a failing call can be slow as well. The enclosure state
  // is untouched.
  if (Hit(hits, SimFaultKind::kCallError)) return Value(hits, SimFaultKind::kCallError);

  auto* status = reinterpret_cast<ata::SENDCMDOUTPARAMS*>(out);
  // A refusal of the device: the driver passes the device's error on.
  auto refuse = [&](uint8_t driverError) -> uint32_t {
    if (out != nullptr && outSize >= ata::kAnswerHeaderBytes) {
      status->DriverStatus.bDriverError = driverError;
      status->DriverStatus.bIDEError = kAbort;
      if (returned != nullptr) *returned = ata::kAnswerHeaderBytes;
    }
    return kErrorIoDevice;
  };
  auto finish = [&](uint32_t bytes) -> uint32_t {
    // A fault here changes only the reported count; the data in the buffer is complete.
    if (returned != nullptr) {
      *returned = Hit(hits, SimFaultKind::kReturned) ? Value(hits, SimFaultKind::kReturned) : bytes;
    }
    return 0;
  };

  if (code == ata::kDfpGetVersion) {
    if (out == nullptr || outSize < ata::kVersionBytes) return kErrorInsufficientBuffer;
    // The version answer has no driver status bytes to carry the fault's value, so only the plain
    // I/O error is returned.
    if (Hit(hits, SimFaultKind::kDriveError)) return kErrorIoDevice;
    ata::GETVERSIONINPARAMS version = {};
    version.bVersion = 1;
    version.bRevision = 1;
    version.bIDEDeviceMap = drive.deviceMap;
    version.fCapabilities = ata::kCapAtaIdCmd | (drive.smart ? ata::kCapSmartCmd : 0);
    std::memcpy(out, &version, sizeof version);
    return finish(ata::kVersionBytes);
  }
  if (code != ata::kSmartRcvDriveData && code != ata::kDfpSendDriveCommand) return kErrorInvalidFunction;
  if (in == nullptr || inSize < ata::kRequestBytes) return kErrorInvalidParameter;
  if (out == nullptr || outSize < ata::kAnswerHeaderBytes) return kErrorInsufficientBuffer;
  // Byte 12 comes directly after the registers, which occupy bytes 4 to 11.
  if (in[12] != 0 || regs[5] != ata::kDriveHead) return kErrorInvalidParameter;  // drive number, drive/head
  if (Hit(hits, SimFaultKind::kDriveError)) return refuse(static_cast<uint8_t>(Value(hits, SimFaultKind::kDriveError)));
  status->cBufferSize = 0;

  if (code == ata::kSmartRcvDriveData) {
    // A read needs room for the header and a full sector, 16 + 512 = 528 bytes, however short the
    // vendor answer is.
    if (outSize < ata::kAnswerBytes) return kErrorInsufficientBuffer;
    if (command.kind == SimCommand::kIdentify) {
      if (regs[0] != 0 || regs[1] != 1) return refuse(ata::kSmartIdeError);
      const std::vector<uint8_t> id = IdentifyBlock(drive, number);
      status->cBufferSize = ata::kSectorSize;
      std::memcpy(status->bBuffer, id.data(), id.size());
      return finish(ata::kAnswerBytes);
    }
    // Vendor reads exist on enclosures only; an ordinary disk aborts them.
    if (drive.kind != SimDriveKind::kEnclosure || command.kind != SimCommand::kRead ||
        regs[0] != ata::kVendorReadFeature || regs[1] != 1 || regs[2] != 0 || regs[3] != ata::kVendorReadCylLow) {
      return refuse(ata::kSmartIdeError);
    }
    SimEnclosure& e = drive.enclosure;
    std::vector<uint8_t> answer = SimVendorAnswer(e, drive.revision, sub);
    // Empty means the read code is unknown, such as 0xE6.
    if (answer.empty()) return refuse(ata::kSmartIdeError);
    if (sub == kReadStatus && e.activeRepair == kActiveRepairRunning && e.activeRepairReads > 0) {
      // A running surface check ends after the configured number of status reads.
      if (++e.activeRepairSeen >= e.activeRepairReads) {
        // With a limit of 2, the first status read counts to 1 and the check keeps running; the
        // second reaches 2 and ends it. A limit of 0 lets it run until a control stops it. The
        // count restarts at zero for the next check.
        e.activeRepair = kActiveRepairFinished;
        e.activeRepairSeen = 0;
      }
    }
    if (Hit(hits, SimFaultKind::kLength)) {
      // The length has to fit one byte. The buffer still gets at least two bytes, so the code and
      // length positions exist for lengths 0 and 1.
      const uint32_t length = std::min<uint32_t>(Value(hits, SimFaultKind::kLength), 255);
      std::vector<uint8_t> changed(std::max<uint32_t>(length, 2), 0);
      // Copies what fits and leaves zeros beyond. When the answer grows from 28 to 30 bytes, the
      // old footer remains as data at 26 and 27 and the new one goes to 28 and 29.
      std::memcpy(changed.data(), answer.data(), std::min(changed.size(), answer.size()));
      changed[vendor::kLength] = static_cast<uint8_t>(length);
      if (length >= 2) {
        changed[length - 2] = vendor::kFooter0;
        changed[length - 1] = vendor::kFooter1;
      }
      answer = changed;
    }
    // The footer ends the length the answer states, or the answer itself
    // when it is shorter: a changed length of 2 or 3 puts the footer over
    // the length byte.
    const size_t end = std::min<size_t>(answer[vendor::kLength], answer.size());
    if (Hit(hits, SimFaultKind::kFooter) && end >= 2) {
      const uint32_t footer = Value(hits, SimFaultKind::kFooter);
      answer[end - 2] = static_cast<uint8_t>(footer);
      answer[end - 1] = static_cast<uint8_t>(footer >> 8);
    }
    // Applied last, so the echo value stands even where a footer was laid over byte 0.
    if (Hit(hits, SimFaultKind::kEcho)) answer[vendor::kCode] = static_cast<uint8_t>(Value(hits, SimFaultKind::kEcho));
    status->cBufferSize = ata::kSectorSize;
    // Only the answer's own bytes are copied, although a full sector is reported; the rest of the
    // caller's buffer keeps what it held.
    std::memcpy(status->bBuffer, answer.data(), std::min(answer.size(), ata::kSectorSize));
    return finish(ata::kAnswerBytes);
  }

  // Vendor controls.
  if (drive.kind != SimDriveKind::kEnclosure || regs[0] != ata::kVendorControlFeature ||
      regs[1] != static_cast<uint8_t>(~sub) || regs[3] != ata::kVendorControlCylLow ||
      regs[4] != ata::kVendorControlCylHigh || regs[6] != ata::kAtaSmart) {
    // The sector count must be the complement of the sub-command: 0x10 goes with 0xEF.
    return refuse(ata::kSmartIdeError);
  }
  SimEnclosure& e = drive.enclosure;
  switch (sub) {
    case 0x10:
      e.buzzer = false;
      break;
    case 0x20:
      break;  // rebuild pause acknowledged
    case 0x28:
      // Stopping also clears the count, and starting again while a check runs begins the count
      // anew.
      e.activeRepair = kActiveRepairIdle;
      e.activeRepairSeen = 0;
      break;
    case 0x29:
      e.activeRepair = kActiveRepairRunning;
      e.activeRepairSeen = 0;
      break;
    default:
      return refuse(ata::kSmartIdeError);
  }
  // Controls return no data, so the answer is the header alone with a buffer size of 0.
  return finish(ata::kNoDataAnswerBytes);
}

}  // namespace kovan
