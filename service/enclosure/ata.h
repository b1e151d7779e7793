// The drive pass-through structures and constants of the Windows SMART
// interface, as plain packed data. The Win32 build checks them against the
// system headers; portable code (the channel, the simulator) uses only these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/win_errors.h"

namespace kovan::ata {

// CreateFileA arguments used on \\.\PhysicalDriveN.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 0x1u;
inline constexpr uint32_t kFileShareWrite = 0x2u;
inline constexpr uint32_t kOpenExisting = 3u;

// Pass-through control codes.
inline constexpr uint32_t kSmartRcvDriveData = 0x7C088u;
inline constexpr uint32_t kDfpSendDriveCommand = 0x7C084u;
inline constexpr uint32_t kDfpGetVersion = 0x74080u;

// ATA commands and register values.
inline constexpr uint8_t kAtaIdentify = 0xEC;
inline constexpr uint8_t kAtaSmart = 0xB0;
inline constexpr uint8_t kDriveHead = 0xA0;
inline constexpr uint8_t kVendorReadFeature = 0xD0;
inline constexpr uint8_t kVendorReadCylLow = 0x44;
inline constexpr uint8_t kVendorControlFeature = 0xD8;
inline constexpr uint8_t kVendorControlCylLow = 0x4F;
inline constexpr uint8_t kVendorControlCylHigh = 0xC2;

// GETVERSIONINPARAMS capability bits.
inline constexpr uint32_t kCapAtaIdCmd = 1;
inline constexpr uint32_t kCapAtapiIdCmd = 2;
inline constexpr uint32_t kCapSmartCmd = 4;

// DRIVERSTATUS driver error byte values.
inline constexpr uint8_t kSmartNoError = 0;
inline constexpr uint8_t kSmartIdeError = 1;

inline constexpr size_t kSectorSize = 512;
inline constexpr uint32_t kRequestBytes = 32;       // SENDCMDINPARAMS without its buffer byte
inline constexpr uint32_t kAnswerBytes = 528;       // SENDCMDOUTPARAMS with one sector
inline constexpr uint32_t kNoDataAnswerBytes = 16;  // SENDCMDOUTPARAMS header only
inline constexpr uint32_t kAnswerHeaderBytes = 16;  // cBufferSize + DRIVERSTATUS
inline constexpr uint32_t kVersionBytes = 24;       // GETVERSIONINPARAMS

#pragma pack(push, 1)

struct IDEREGS {
  uint8_t bFeaturesReg;
  uint8_t bSectorCountReg;
  uint8_t bSectorNumberReg;
  uint8_t bCylLowReg;
  uint8_t bCylHighReg;
  uint8_t bDriveHeadReg;
  uint8_t bCommandReg;
  uint8_t bReserved;
};

struct SENDCMDINPARAMS {
  uint32_t cBufferSize;
  IDEREGS irDriveRegs;
  uint8_t bDriveNumber;
  uint8_t bReserved[3];
  uint32_t dwReserved[4];
  uint8_t bBuffer[1];
};

struct DRIVERSTATUS {
  uint8_t bDriverError;
  uint8_t bIDEError;
  uint8_t bReserved[2];
  uint32_t dwReserved[2];
};

struct SENDCMDOUTPARAMS {
  uint32_t cBufferSize;
  DRIVERSTATUS DriverStatus;
  uint8_t bBuffer[kSectorSize];
};

struct GETVERSIONINPARAMS {
  uint8_t bVersion;
  uint8_t bRevision;
  uint8_t bReserved;
  uint8_t bIDEDeviceMap;
  uint32_t fCapabilities;
  uint32_t dwReserved[4];
};

#pragma pack(pop)

static_assert(sizeof(IDEREGS) == 8);
static_assert(sizeof(SENDCMDINPARAMS) == 33);
static_assert(offsetof(SENDCMDINPARAMS, irDriveRegs) == 4);
static_assert(offsetof(SENDCMDINPARAMS, bDriveNumber) == 12);
static_assert(offsetof(SENDCMDINPARAMS, bBuffer) == 32);
static_assert(sizeof(DRIVERSTATUS) == 12);
static_assert(sizeof(SENDCMDOUTPARAMS) == kAnswerBytes);
static_assert(offsetof(SENDCMDOUTPARAMS, bBuffer) == kAnswerHeaderBytes);
static_assert(sizeof(GETVERSIONINPARAMS) == kVersionBytes);

}  // namespace kovan::ata
