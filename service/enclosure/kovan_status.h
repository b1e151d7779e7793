// CKovanStatus: the service's object for one enclosure (one physical drive):
// its vendor command channel, its identification and its status area.
//
// Commands never report by themselves (except SmartNonData): a failing
// command leaves m_dwError and m_szError for its caller, which reports them
// under MSG_ACCESS_ERROR. Every command opens the drive, issues one pass-through
// call and closes the drive again, all under the object's command lock, so
// commands from the monitor thread and the pipe server's thread never share
// a handle or a buffer.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/records.h"
#include "service/enclosure/ata.h"
#include "service/enclosure/drive_access.h"

namespace kovan {

// Vendor control sub-commands (the read codes are with the blocks they
// fill, in common/kovan_info.h).
enum : uint8_t {
  kControlBuzzerOff = 0x10,
  kControlPause = 0x20,
  kControlActiveRepairStop = 0x28,
  kControlActiveRepairStart = 0x29,
};

// One row of the model table.
struct ModelRow {
  const char* model;     // exactly 40 characters, blank padded
  const char* revision;  // minimum revision, exactly 8 characters
};

// The model table of this edition, searched in order.
const ModelRow* ModelTable();
size_t ModelTableSize();

class CKovanStatus {
 public:
  // nDrive is 0-9; drives is used for every command and must outlive the object.
  CKovanStatus(unsigned nDrive, IDriveAccess& drives);
  CKovanStatus(const CKovanStatus&) = delete;
  CKovanStatus& operator=(const CKovanStatus&) = delete;

  // Command channel. Open hands the drive to device, which closes it when
  // the command is done: no drive handle outlives one command.
  bool Open(bool share, CDriveHolder* device);
  bool ReadVendorData(uint8_t code, uint8_t expectedLength);
  bool SendVendorCommand(uint8_t sub);
#if !KOVAN_MONITOR_EDITION
  bool SmartNonData(uint8_t sub);
#endif

  // Identification.
  bool GetVersion();
  bool Identify();
  void CheckModel();

  // Status read and control.
  bool ReadStatus();
#if !KOVAN_MONITOR_EDITION
  bool PauseCommand() { return SmartNonData(kControlPause); }
  bool ActiveRepairStart() { return SmartNonData(kControlActiveRepairStart); }
  bool ActiveRepairStop() { return SmartNonData(kControlActiveRepairStop); }
#endif

  // The fields of the status area. The poll rewrites the area under the
  // command lock: other threads read it under that lock too.
  StatusView Status() const { return StatusView(m_StatusArea); }

  // The error members as the poll sees them. A poll starts from no error, so
  // that only its own failure can make the service give the enclosure up;
  // and a drive that has gone away (its last open failed with
  // ERROR_FILE_NOT_FOUND) is an access error there, error 2 with the open's
  // text, although the channel itself counts a missing drive as no error.
  void ClearError();
  bool DriveGone() const { return m_dwOpenError == kErrorFileNotFound; }
  void SetDriveGoneError();

  // The answer data of the last successful read (echo, length, data, footer).
  const uint8_t* AnswerData() const { return m_Answer.bBuffer; }

  // The per-enclosure command lock. Each command takes it; callers that must
  // keep several commands and the error members together (the poll) hold it
  // around them. Recursive, so a holder may issue commands. Taken only after
  // the engine's lock when both are needed.
  std::recursive_mutex& CommandLock() { return m_lock; }

  // Identification members.
  unsigned m_nDrive;
  char m_szDevice[32];
  uint32_t m_dwError = 0;
  char m_szError[1024] = {};
  uint8_t m_byDeviceIndex = 0;
  char m_szModel[41] = {};
  char m_szRevision[9] = {};
  bool m_bKnownModel = false;
  bool m_bSupported = false;
#if !KOVAN_MONITOR_EDITION
  uint8_t m_nRevisionClass = 1;
#endif
  bool m_bDegradedAtStart = false;
  uint8_t m_StatusArea[kStatusAreaSize] = {};

  // Channel members.
  uint32_t m_dwBytes = 0;
  uint32_t m_dwOpenError = 0;  // what the last open gave: 0 or the Win32 error

 private:
  bool CheckAnswer();
  void SetError(uint32_t error, const char* format, ...);

  IDriveAccess& m_drives;
  ata::SENDCMDINPARAMS m_Request = {};
  uint8_t m_bySentCode = 0;
  ata::SENDCMDOUTPARAMS m_Answer = {};
  unsigned m_nFooterPos = 0;  // offset of the expected footer in the answer data
  std::recursive_mutex m_lock;
};

}  // namespace kovan
