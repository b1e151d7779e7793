/*
 * Talks to one drive through pass-through calls, identifies it against a table of models and
 * gathers its status blocks into one area. Identify runs the version query, then IDENTIFY DEVICE,
 * and lets CheckModel decode the answer. ReadStatus issues a series of vendor reads through
 * ReadVendorData, each verified by CheckAnswer and copied out before the next read overwrites the
 * shared answer buffer. Failures are left in the error code and text, which a later success does
 * not clear, so a caller that wants only new errors must clear them first.
 */
#include "service/enclosure/kovan_status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/service_message_ids.h"

namespace kovan {
namespace {

#if KOVAN_MONITOR_EDITION
constexpr ModelRow kModels[] = {
    {"TORVNX  VORTEQ RAID HDD                 ", "1.10    "},
};
#else
// The order matters: CheckModel ties the revision classes to row 0, so the first model must stay
// first.
constexpr ModelRow kModels[] = {
    {"TORVNX  VORTEQ RAID HDD                 ", "1.10    "},
    {"TORVENIX PELKAR-9                       ", "1.01    "},
    {"TORVENIX PELKAR-7                       ", "1.01    "},
};
#endif

// 40 characters plus the terminator. CheckModel compares 41 bytes of the model and 9 of the
// revision, so a literal with a blank too few would never match and would be read beyond its end.
static_assert(sizeof("TORVNX  VORTEQ RAID HDD                 ") == 41);
static_assert(sizeof("TORVENIX PELKAR-9                       ") == 41);
static_assert(sizeof("1.10    ") == 9);

constexpr uint32_t kReadWrite = ata::kGenericRead | ata::kGenericWrite;
constexpr uint32_t kShareReadWrite = ata::kFileShareRead | ata::kFileShareWrite;

// Fills all eight registers, so nothing from an earlier command remains. Drive/head is the same
// constant for every command.
void SetRegisters(ata::IDEREGS& r, uint8_t features, uint8_t count, uint8_t number, uint8_t cylLow, uint8_t cylHigh,
                  uint8_t command) {
  r.bFeaturesReg = features;
  r.bSectorCountReg = count;
  r.bSectorNumberReg = number;
  r.bCylLowReg = cylLow;
  r.bCylHighReg = cylHigh;
  r.bDriveHeadReg = ata::kDriveHead;
  r.bCommandReg = command;
  r.bReserved = 0;
}

// The vendor control registers for sub-command s.
void SetControlRegisters(ata::SENDCMDINPARAMS& request, uint8_t s) {
  std::memset(&request, 0, sizeof request);
  request.cBufferSize = 0;
  // The sub-command travels twice, as itself in the sector number and inverted in the sector
  // count: 0x20 is sent with 0xDF.
  SetRegisters(request.irDriveRegs, ata::kVendorControlFeature, static_cast<uint8_t>(~s), s, ata::kVendorControlCylLow,
               ata::kVendorControlCylHigh, ata::kAtaSmart);
  request.bDriveNumber = 0;
}

// IDENTIFY DEVICE stores two characters per word, the first in the high byte.
void CopySwapped(char* out, const uint8_t* words, size_t chars) {
  for (size_t i = 0; i < chars; i += 2) {
    out[i] = static_cast<char>(words[i + 1]);
    out[i + 1] = static_cast<char>(words[i]);
  }
  out[chars] = '\0';
}

}  // namespace

const ModelRow* ModelTable() { return kModels; }
size_t ModelTableSize() { return sizeof kModels / sizeof kModels[0]; }

// The device path is formatted once and serves both to open the drive and to name it in error
// texts; drive 2 gives \\.\PhysicalDrive2.
CKovanStatus::CKovanStatus(unsigned nDrive, IDriveAccess& drives) : m_nDrive(nDrive), m_drives(drives) {
  std::snprintf(m_szDevice, sizeof m_szDevice, "\\\\.\\PhysicalDrive%d", static_cast<int>(nDrive));
}

// Replaces both error members together. A text too long for m_szError is cut and still terminated.
void CKovanStatus::SetError(uint32_t error, const char* format, ...) {
  m_dwError = error;
  va_list args;
  va_start(args, format);
  std::vsnprintf(m_szError, sizeof m_szError, format, args);
  va_end(args);
}

// Opens the drive for reading and writing and gives the handle to device. With share false the
// share mode is 0, which asks for exclusive access. On success the error members are left as they
// were.
bool CKovanStatus::Open(bool share, CDriveHolder* device) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  DriveHandle handle = nullptr;
  const uint32_t error =
      m_drives.Open(m_szDevice, kReadWrite, share ? kShareReadWrite : 0, ata::kOpenExisting, 0, &handle);
  // Kept apart from m_dwError because a missing drive clears that one; DriveGone relies on this
  // value to tell the two cases apart.
  m_dwOpenError = error;
  if (error == 0) {
    device->Reset(handle);
    return true;
  }
  if (error == kErrorFileNotFound) {
    // A drive that is not there is no error: the caller reports nothing.
    m_dwError = 0;
    m_szError[0] = '\0';
  } else {
    SetError(error, "CreateFile(%s)", m_szDevice);
  }
  return false;
}

void CKovanStatus::ClearError() {
  m_dwError = 0;
  m_szError[0] = '\0';
}

void CKovanStatus::SetDriveGoneError() { SetError(kErrorFileNotFound, "CreateFile(%s)", m_szDevice); }

// Sends one vendor read and accepts the answer only if CheckAnswer agrees. The read code goes into
// the cylinder high register. expectedLength counts the whole answer, with echo, length byte and
// footer, and must be at least 2 for the footer position to make sense.
bool CKovanStatus::ReadVendorData(uint8_t code, uint8_t expectedLength) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  CDriveHolder device(m_drives);
  if (!Open(true, &device)) return false;
  std::memset(&m_Request, 0, sizeof m_Request);
  m_Request.cBufferSize = ata::kSectorSize;
  SetRegisters(m_Request.irDriveRegs, ata::kVendorReadFeature, 1, 0, ata::kVendorReadCylLow, code, ata::kAtaSmart);
  m_Request.bDriveNumber = 0;
  m_bySentCode = code;
  // Cleared before the call for two reasons: the driver error examined after a failure must not be
  // an old one, and ReadStatus relies on zeros behind a short answer.
  std::memset(&m_Answer, 0, sizeof m_Answer);
  m_dwBytes = 0;
  const uint32_t error = m_drives.Control(device.Get(), ata::kSmartRcvDriveData, &m_Request, ata::kRequestBytes,
                                          &m_Answer, ata::kAnswerBytes, &m_dwBytes);
  if (error == 0) {
    m_nFooterPos = static_cast<unsigned>(expectedLength) - 2;
    return CheckAnswer();
  }
  // A driver error takes precedence over the code the call returned: the error becomes
  // kErrorBadCommand and the driver's number goes into the text.
  const uint8_t driverError = m_Answer.DriverStatus.bDriverError;
  if (driverError != 0) {
    SetError(kErrorBadCommand, "DeviceIoControl(%s, SMART_RCV_DRIVE_DATA, %02x) : Drive Error %d", m_szDevice, code,
             driverError);
  } else {
    SetError(error, "DeviceIoControl(%s, SMART_RCV_DRIVE_DATA, %02x)", m_szDevice, code);
  }
  return false;
}

// Checks in order the echoed code, the number of bytes returned, the footer's position and its
// value. The first mismatch sets kErrorCrc with a text naming both values or the bad footer.
bool CKovanStatus::CheckAnswer() {
  const uint8_t* data = m_Answer.bBuffer;
  if (data[0] != m_bySentCode) {
    SetError(kErrorCrc, "DICC:%02x != CommandCode:%02x", m_bySentCode, data[0]);
    return false;
  }
  // The drive's own length byte counts the echo, itself, the data and the footer, but not the
  // driver's header, which is added for the comparison with m_dwBytes.
  const unsigned dataLength = data[1];
  if (m_dwBytes < dataLength + ata::kAnswerHeaderBytes) {
    SetError(kErrorCrc, "m_dwBytes:%d < DataLength:%d", static_cast<int>(m_dwBytes),
             static_cast<int>(dataLength + ata::kAnswerHeaderBytes));
    return false;
  }
  // Footer positions are offsets into the answer data.
  const unsigned found = dataLength - 2;
  if (found != m_nFooterPos || found + 1 >= ata::kSectorSize) {
    SetError(kErrorCrc, "Footer:%08x != %08x", m_nFooterPos, found);
    return false;
  }
  // The low byte comes first: 0x55 followed by 0xAA gives 0xAA55.
  const unsigned footer = data[found] | (data[found + 1] << 8);
  if (footer != 0xAA55) {
    SetError(kErrorCrc, "Footer:%04x", footer);
    return false;
  }
  return true;
}

// Sends a control command without data and leaves a failure in the error members, unlike
// SmartNonData. It uses the shared request and answer buffers, so the data of an earlier read is
// gone afterwards.
bool CKovanStatus::SendVendorCommand(uint8_t sub) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  CDriveHolder device(m_drives);
  if (!Open(true, &device)) return false;
  SetControlRegisters(m_Request, sub);
  std::memset(&m_Answer, 0, sizeof m_Answer);
  m_dwBytes = 0;
  const uint32_t error = m_drives.Control(device.Get(), ata::kDfpSendDriveCommand, &m_Request, ata::kRequestBytes,
                                          &m_Answer, ata::kNoDataAnswerBytes, &m_dwBytes);
  if (error == 0) {
    return true;
  }
  const uint8_t count = m_Request.irDriveRegs.bSectorCountReg;
  const uint8_t number = m_Request.irDriveRegs.bSectorNumberReg;
  const uint8_t driverError = m_Answer.DriverStatus.bDriverError;
  if (driverError != 0) {
    SetError(kErrorBadCommand, "DeviceIoControl(%s, DFP_SEND_DRIVE_COMMAND, %02x(%02x)) : Drive Error %d", m_szDevice,
             count, number, driverError);
  } else {
    SetError(error, "DeviceIoControl(%s, DFP_SEND_DRIVE_COMMAND, %02x(%02x))", m_szDevice, count, number);
  }
  return false;
}

#if !KOVAN_MONITOR_EDITION
bool CKovanStatus::SmartNonData(uint8_t sub) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A control leaves the error members as it found them, even when the drive
  // does not open: an error left there would make the next monitoring pass
  // give a healthy enclosure up. Its failure is reported here instead.
  const uint32_t keptError = m_dwError;
  char keptText[sizeof m_szError];
  std::memcpy(keptText, m_szError, sizeof keptText);
  CDriveHolder device(m_drives);
  if (!Open(true, &device)) {
    // The open's own code is reported because m_dwError would be 0 for a missing drive.
    MyReportError(m_dwOpenError, MSG_RUN_ERROR, "SmartNonData");
    m_dwError = keptError;
    std::memcpy(m_szError, keptText, sizeof m_szError);
    return false;
  }
  // Local buffers keep the object's last answer and byte count intact.
  ata::SENDCMDINPARAMS request;
  SetControlRegisters(request, sub);
  uint8_t answer[ata::kNoDataAnswerBytes] = {};
  uint32_t returned = 0;
  const uint32_t error = m_drives.Control(device.Get(), ata::kDfpSendDriveCommand, &request, ata::kRequestBytes, answer,
                                          sizeof answer, &returned);
  if (error != 0) {
    MyReportError(error, MSG_RUN_ERROR, "SmartNonData");
    return false;
  }
  return true;
}
#endif

// Asks the driver for the device map and capabilities. False with no new error set means that the
// drive answered but is unsuitable.
bool CKovanStatus::GetVersion() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  CDriveHolder device(m_drives);
  if (!Open(true, &device)) return false;
  ata::GETVERSIONINPARAMS version = {};
  uint32_t returned = 0;
  const uint32_t error =
      m_drives.Control(device.Get(), ata::kDfpGetVersion, nullptr, 0, &version, sizeof version, &returned);
  if (error != 0) {
    SetError(error, "DeviceIoControl(%s, DFP_GET_VERSION)", m_szDevice);
    return false;
  }
  // Only a single set bit is accepted: 4 gives index 2, while 0 or 3 falls to the default and
  // leaves the index unchanged.
  switch (version.bIDEDeviceMap & 0x0F) {
    case 1:
      m_byDeviceIndex = 0;
      break;
    case 2:
      m_byDeviceIndex = 1;
      break;
    case 4:
      m_byDeviceIndex = 2;
      break;
    case 8:
      m_byDeviceIndex = 3;
      break;
    default:
      return false;
  }
  return (version.fCapabilities & ata::kCapSmartCmd) != 0;
}

// True means that IDENTIFY DEVICE was answered, not that the model is known. GetVersion closes its
// handle before the drive is opened again here.
bool CKovanStatus::Identify() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!GetVersion()) return false;
  CDriveHolder device(m_drives);
  if (!Open(true, &device)) return false;
  std::memset(&m_Request, 0, sizeof m_Request);
  m_Request.cBufferSize = ata::kSectorSize;
  SetRegisters(m_Request.irDriveRegs, 0x00, 1, 1, 0x00, 0x00, ata::kAtaIdentify);
  m_Request.bDriveNumber = 0;
  std::memset(&m_Answer, 0, sizeof m_Answer);
  m_dwBytes = 0;
  const uint32_t error = m_drives.Control(device.Get(), ata::kSmartRcvDriveData, &m_Request, ata::kRequestBytes,
                                          &m_Answer, ata::kAnswerBytes, &m_dwBytes);
  if (error == 0) {
    CheckModel();
    return true;
  }
  const uint8_t driverError = m_Answer.DriverStatus.bDriverError;
  if (driverError != 0) {
    SetError(kErrorBadCommand, "DeviceIoControl(%s, SMART_RCV_DRIVE_DATA) : Drive Error %d", m_szDevice, driverError);
  } else {
    SetError(error, "DeviceIoControl(%s, SMART_RCV_DRIVE_DATA)", m_szDevice);
  }
  return false;
}

void CKovanStatus::CheckModel() {
  const uint8_t* id = m_Answer.bBuffer;
  // Word 27 starts the 40-character model and word 23 the 8-character revision; a word takes two
  // bytes, hence the factor.
  CopySwapped(m_szModel, id + 2 * 27, 40);
  CopySwapped(m_szRevision, id + 2 * 23, 8);
  m_bKnownModel = false;
  m_bSupported = false;
  for (size_t row = 0; row < ModelTableSize(); ++row) {
    // The whole padded text and its terminator must match, so letter case and the number of inner
    // blanks count.
    if (std::memcmp(m_szModel, kModels[row].model, sizeof m_szModel) != 0) continue;
    m_bKnownModel = true;
    // Compares characters, not numbers, which works because both sides are padded to the same
    // width: "1.09" is below "1.10" and "2.00" above it.
    m_bSupported = std::memcmp(m_szRevision, kModels[row].revision, sizeof m_szRevision) >= 0;
#if !KOVAN_MONITOR_EDITION
    if (row == 0) {
      const auto* r = reinterpret_cast<const unsigned char*>(m_szRevision);
      // Class 2 covers 2.2 and later within major version 2, and 2.09 alone below that. So 2.20
      // and 2.95 qualify, while 2.10, 2.19 and 3.00 do not.
      if ((r[0] == '2' && r[1] == '.' && r[2] >= '2') || std::memcmp(r, "2.09", 4) == 0) m_nRevisionClass = 2;
    }
#endif
    break;
  }
}

// Reads the status block first, because it decides which other blocks are requested. The first
// failing read ends the pass with false; blocks copied before it stay in the area, and those not
// read keep their earlier content.
bool CKovanStatus::ReadStatus() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!ReadVendorData(kReadStatus, kStatusBlockLength)) return false;
  std::memcpy(m_StatusArea + AreaPos(rec::kStatusBlock), AnswerData(), kStatusBlockLength);
  const uint8_t s = Status().ArrayStatus();
  // In the remaining states above rebuild pause only the status block is read, and that counts as
  // success.
  if (s > kStatusRebuildPause && s != kStatusDegradedAtStart) return true;
  // Each pair of disks has its own block, requested only if the flags show a connected disk in
  // that pair.
  if (Status().At(rec::kHddFlags12) & kHddPairConnected) {
    if (!ReadVendorData(kReadHdd12, kHddBlockLength)) return false;
    std::memcpy(m_StatusArea + AreaPos(rec::kHddBlock12), AnswerData(), kHddBlockLength);
  }
  if (Status().At(rec::kHddFlags34) & kHddPairConnected) {
    if (!ReadVendorData(kReadHdd34, kHddBlockLength)) return false;
    std::memcpy(m_StatusArea + AreaPos(rec::kHddBlock34), AnswerData(), kHddBlockLength);
  }
  if (!ReadVendorData(kReadCase, kCaseBlockLength)) return false;
  std::memcpy(m_StatusArea + AreaPos(rec::kCaseBlock), AnswerData(), kCaseBlockLength);
#if KOVAN_MONITOR_EDITION
  const uint8_t arrayLength = kArrayAnswerShort;
#else
  // The expected length must fit the revision class, since CheckAnswer refuses an answer whose
  // footer is elsewhere.
  const uint8_t arrayLength = m_nRevisionClass == 2 ? kArrayAnswerLong : kArrayAnswerShort;
#endif
  if (!ReadVendorData(kReadArray, arrayLength)) return false;
  // The whole block is copied whatever the answer's length: the answer buffer
  // was cleared before the read, so a 128-byte answer leaves a 0 behind it.
  std::memcpy(m_StatusArea + AreaPos(rec::kArrayBlock), AnswerData(), kArrayBlockLength);
  return true;
}

}  // namespace kovan
