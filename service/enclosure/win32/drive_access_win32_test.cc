// The real drive access: our pass-through structures against the system's,
// the exact bytes the implementation hands to DeviceIoControl (through a
// recording table of the three system calls), and a missing drive opened
// for real.
#include "service/enclosure/win32/drive_access_win32.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/report.h"
#include "service/enclosure/ata.h"
#include "service/enclosure/kovan_status.h"
#include "service/enclosure/scenario_watcher.h"

namespace kovan {
namespace {

// The system's structures and ours.
static_assert(sizeof(::IDEREGS) == sizeof(ata::IDEREGS));
// The requests are built in our structures but read by the system's driver, so sizes and field
// offsets must agree byte for byte. A mismatch stops the build here instead of sending registers
// to the wrong place.
static_assert(sizeof(::SENDCMDINPARAMS) == sizeof(ata::SENDCMDINPARAMS));
static_assert(offsetof(::SENDCMDINPARAMS, cBufferSize) == offsetof(ata::SENDCMDINPARAMS, cBufferSize));
static_assert(offsetof(::SENDCMDINPARAMS, irDriveRegs) == offsetof(ata::SENDCMDINPARAMS, irDriveRegs));
static_assert(offsetof(::SENDCMDINPARAMS, bDriveNumber) == offsetof(ata::SENDCMDINPARAMS, bDriveNumber));
static_assert(offsetof(::SENDCMDINPARAMS, bBuffer) == offsetof(ata::SENDCMDINPARAMS, bBuffer));
static_assert(offsetof(::IDEREGS, bCommandReg) == offsetof(ata::IDEREGS, bCommandReg));
static_assert(offsetof(::IDEREGS, bDriveHeadReg) == offsetof(ata::IDEREGS, bDriveHeadReg));
static_assert(sizeof(::DRIVERSTATUS) == sizeof(ata::DRIVERSTATUS));
static_assert(offsetof(::DRIVERSTATUS, bDriverError) == offsetof(ata::DRIVERSTATUS, bDriverError));
static_assert(offsetof(::SENDCMDOUTPARAMS, DriverStatus) == offsetof(ata::SENDCMDOUTPARAMS, DriverStatus));
static_assert(offsetof(::SENDCMDOUTPARAMS, bBuffer) == offsetof(ata::SENDCMDOUTPARAMS, bBuffer));
// The system's structure is 17 bytes long and already contains the first data byte. Without it the
// header is 16 bytes, and 16 + 512 data bytes give 528.
static_assert(sizeof(::SENDCMDOUTPARAMS) - 1 + 512 == ata::kAnswerBytes);
static_assert(sizeof(::GETVERSIONINPARAMS) == sizeof(ata::GETVERSIONINPARAMS));
static_assert(offsetof(::GETVERSIONINPARAMS, bIDEDeviceMap) == offsetof(ata::GETVERSIONINPARAMS, bIDEDeviceMap));
static_assert(offsetof(::GETVERSIONINPARAMS, fCapabilities) == offsetof(ata::GETVERSIONINPARAMS, fCapabilities));
static_assert(SMART_RCV_DRIVE_DATA == ata::kSmartRcvDriveData);
static_assert(SMART_SEND_DRIVE_COMMAND == ata::kDfpSendDriveCommand);
static_assert(SMART_GET_VERSION == ata::kDfpGetVersion);
static_assert(CAP_SMART_CMD == ata::kCapSmartCmd);
static_assert(GENERIC_READ == ata::kGenericRead && GENERIC_WRITE == ata::kGenericWrite);
static_assert(FILE_SHARE_READ == ata::kFileShareRead && FILE_SHARE_WRITE == ata::kFileShareWrite);
static_assert(OPEN_EXISTING == ata::kOpenExisting);
// The portable code compares and stores these numbers without windows.h, so they must equal the
// system's.
static_assert(ERROR_FILE_NOT_FOUND == kErrorFileNotFound && ERROR_BAD_COMMAND == kErrorBadCommand &&
              ERROR_CRC == kErrorCrc && ERROR_IO_DEVICE == kErrorIoDevice &&
              ERROR_SHARING_VIOLATION == kErrorSharingViolation);

// What the recording system calls saw, and what they answer.
struct Recording {
  // The two flags tell whether a security descriptor or a template handle was passed; the pointers
  // themselves are not kept.
  struct Open {
    std::string path;
    DWORD access, share, creation, flags;
    bool security, tmpl;
  };
  // The input is kept as a copy because the caller's buffer need not exist any more when the test
  // looks at it.
  struct Call {
    HANDLE handle;
    DWORD code;
    std::vector<uint8_t> in;
    bool inNull;
    DWORD outSize;
    bool overlapped;
  };
  std::vector<Open> opens;
  std::vector<Call> calls;
  std::vector<HANDLE> closes;
  // Answers.
  DWORD openError = 0;
  // A test sets these before the call. They stay in force until changed, so several calls in a row
  // get the same answer.
  BOOL result = TRUE;
  DWORD error = 0;
  std::vector<uint8_t> out;
  DWORD returned = 0;
};
// The recording is global because the table holds plain function pointers, which cannot carry an
// object. SetUp resets it, so no test sees the calls of another.
Recording g_rec;
// An arbitrary value that is only compared, so no real drive is touched.
const HANDLE kFakeHandle = reinterpret_cast<HANDLE>(0x4321);

HANDLE WINAPI RecordCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD creation,
                                DWORD flags, HANDLE tmpl) {
  // The open is recorded before it can fail, so refused opens count in opens as well.
  g_rec.opens.push_back({path, access, share, creation, flags, sa != nullptr, tmpl != nullptr});
  if (g_rec.openError != 0) {
    g_rec.error = g_rec.openError;
    return INVALID_HANDLE_VALUE;
  }
  return kFakeHandle;
}

BOOL WINAPI RecordDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                  LPDWORD returned, LPOVERLAPPED overlapped) {
  Recording::Call call{h, code, {}, in == nullptr, outSize, overlapped != nullptr};
  // A null input leaves the vector empty and is told apart from an empty buffer by inNull.
  if (in != nullptr) call.in.assign(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + inSize);
  g_rec.calls.push_back(call);
  // The answer is cut to the caller's buffer: a 528-byte answer to the version query fills just
  // its 24 bytes. It is copied even when the result is FALSE, because the driver status of a
  // refused command is read from this buffer.
  std::memcpy(out, g_rec.out.data(), std::min<size_t>(g_rec.out.size(), outSize));
  *returned = g_rec.returned;
  return g_rec.result;
}

BOOL WINAPI RecordCloseHandle(HANDLE h) {
  g_rec.closes.push_back(h);
  return TRUE;
}

DWORD WINAPI RecordGetLastError() { return g_rec.error; }

const Win32DriveApi kRecordingApi = {RecordCreateFileA, RecordDeviceIoControl, RecordCloseHandle, RecordGetLastError};

// Builds a buffer of the given size from its leading bytes and fills the rest with zeros. The head
// must not be longer than size, since the loop does not check.
std::vector<uint8_t> Bytes(std::initializer_list<int> head, size_t size) {
  std::vector<uint8_t> v(size, 0);
  size_t i = 0;
  for (int b : head) v[i++] = static_cast<uint8_t>(b);
  return v;
}

class Win32DriveAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = Recording();
    // Reporting is global and now points at members of this fixture. TearDown puts the previous
    // setting back before they are destroyed.
    previous_ = SetReporting({&messages_, &events_, nullptr});
  }
  void TearDown() override { SetReporting(previous_); }
  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  Reporting previous_;
};

TEST_F(Win32DriveAccessTest, VendorReadRequestBytes) {
  // The first four bytes are the data length 512 in little-endian order, then come 12 bytes of
  // driver status, and the data starts at offset 16. There the answer repeats the code 0xE1 and
  // the length 8, and its footer 0x55 0xAA fills the last two of the eight bytes, at 6 and 7.
  g_rec.out = Bytes({0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE1, 8, 0x00, 0x51, 0x00, 0, 0x55, 0xAA}, 528);
  g_rec.returned = 528;
  CWin32DriveAccess drives(kRecordingApi);
  CKovanStatus status(3, drives);
  ASSERT_TRUE(status.ReadVendorData(0xE1, 8)) << status.m_szError;

  ASSERT_EQ(g_rec.opens.size(), 1u);
  EXPECT_EQ(g_rec.opens[0].path, "\\\\.\\PhysicalDrive3");
  EXPECT_EQ(g_rec.opens[0].access, DWORD(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(g_rec.opens[0].share, DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_EQ(g_rec.opens[0].creation, DWORD(OPEN_EXISTING));
  EXPECT_EQ(g_rec.opens[0].flags, 0u);
  EXPECT_FALSE(g_rec.opens[0].security);
  EXPECT_FALSE(g_rec.opens[0].tmpl);

  ASSERT_EQ(g_rec.calls.size(), 1u);
  const Recording::Call& call = g_rec.calls[0];
  EXPECT_EQ(call.handle, kFakeHandle);
  EXPECT_EQ(call.code, 0x7C088u);
  // After the length 512 come the drive registers. The block code 0xE1 travels in the cylinder
  // high register, just before the drive/head byte 0xA0 and the SMART command 0xB0. The 32 bytes
  // are the input structure without its trailing one-byte buffer.
  EXPECT_EQ(call.in, Bytes({0x00, 0x02, 0x00, 0x00, 0xD0, 0x01, 0x00, 0x44, 0xE1, 0xA0, 0xB0, 0x00, 0x00}, 32));
  EXPECT_EQ(call.outSize, 528u);
  EXPECT_FALSE(call.overlapped);
  EXPECT_EQ(g_rec.closes, std::vector<HANDLE>{kFakeHandle});
}

TEST_F(Win32DriveAccessTest, ControlAndIdentifyRequestBytes) {
  g_rec.returned = 16;
  CWin32DriveAccess drives(kRecordingApi);
  CKovanStatus status(2, drives);
  ASSERT_TRUE(status.SendVendorCommand(0x10));
  ASSERT_EQ(g_rec.calls.size(), 1u);
  EXPECT_EQ(g_rec.calls[0].code, 0x7C084u);
  // For a control the code is in the sector number register and its complement in the sector count
  // before it: 0x10 goes with 0xEF, and 0x29 below with 0xD6, each pair adding up to 0xFF.
  EXPECT_EQ(g_rec.calls[0].in, Bytes({0, 0, 0, 0, 0xD8, 0xEF, 0x10, 0x4F, 0xC2, 0xA0, 0xB0, 0x00}, 32));
  // A control returns no data, so the output buffer is just the 16-byte header.
  EXPECT_EQ(g_rec.calls[0].outSize, 16u);

#if !KOVAN_MONITOR_EDITION
  ASSERT_TRUE(status.ActiveRepairStart());
  EXPECT_EQ(g_rec.calls[1].in, Bytes({0, 0, 0, 0, 0xD8, 0xD6, 0x29, 0x4F, 0xC2, 0xA0, 0xB0, 0x00}, 32));
  EXPECT_EQ(g_rec.calls[1].outSize, 16u);
  g_rec.calls.clear();
#else
  g_rec.calls.clear();
#endif

  // Version query (device map 1, SMART), then IDENTIFY DEVICE.
  g_rec.out = Bytes({1, 1, 0, 0x01, 0x07, 0, 0, 0}, 528);
  g_rec.returned = 24;
  ASSERT_TRUE(status.Identify());
  ASSERT_EQ(g_rec.calls.size(), 2u);
  EXPECT_EQ(g_rec.calls[0].code, 0x74080u);
  EXPECT_TRUE(g_rec.calls[0].inNull);
  EXPECT_EQ(g_rec.calls[0].outSize, 24u);
  EXPECT_EQ(g_rec.calls[1].code, 0x7C088u);
  // Sector count and sector number are both 1 here, and the command register holds 0xEC, IDENTIFY
  // DEVICE, in place of the SMART command.
  EXPECT_EQ(g_rec.calls[1].in, Bytes({0x00, 0x02, 0, 0, 0x00, 0x01, 0x01, 0x00, 0x00, 0xA0, 0xEC, 0x00}, 32));
  EXPECT_EQ(g_rec.calls[1].outSize, 528u);
  // Clearing calls above left opens and closes alone, so this compares the totals of the whole
  // test.
  EXPECT_EQ(g_rec.closes.size(), g_rec.opens.size()) << "every open is closed";
}

TEST_F(Win32DriveAccessTest, FailuresCarryTheSystemError) {
  CWin32DriveAccess drives(kRecordingApi);
  CKovanStatus status(5, drives);
  // A refused command: the driver status names the device's error.
  g_rec.result = FALSE;
  g_rec.error = ERROR_IO_DEVICE;
  // The driver status starts at offset 4, so the driver error is 4. It takes precedence over the
  // last error: m_dwError becomes 22 (ERROR_BAD_COMMAND) although the system reported
  // ERROR_IO_DEVICE.
  g_rec.out = Bytes({0, 0, 0, 0, 4, 0x04}, 528);
  EXPECT_FALSE(status.ReadVendorData(0xE2, 164));
  EXPECT_EQ(status.m_dwError, 22u);
  EXPECT_STREQ(status.m_szError, "DeviceIoControl(\\\\.\\PhysicalDrive5, SMART_RCV_DRIVE_DATA, e2) : Drive Error 4");
  // A failed call without a driver error: GetLastError's number.
  g_rec.out = Bytes({}, 528);
  EXPECT_FALSE(status.ReadVendorData(0xE2, 164));
  EXPECT_EQ(status.m_dwError, DWORD(ERROR_IO_DEVICE));
  // A refused open.
  g_rec.openError = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(status.ReadVendorData(0xE2, 164));
  EXPECT_EQ(status.m_dwError, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_STREQ(status.m_szError, "CreateFile(\\\\.\\PhysicalDrive5)");
  // A missing drive still makes the read fail, but with error 0, which lets a caller tell an
  // absent drive from one that cannot be accessed.
  g_rec.openError = ERROR_FILE_NOT_FOUND;
  EXPECT_FALSE(status.ReadVendorData(0xE2, 164));
  EXPECT_EQ(status.m_dwError, 0u);
  // Four reads were tried: two opened the drive and had their command refused, two were refused at
  // the open. Only the first two had a handle to close.
  EXPECT_EQ(g_rec.closes.size(), 2u) << "failed opens close nothing";
  // ReadVendorData only records its error in the object; the events for a failed read come from
  // the poll.
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(Win32DriveAccessTest, MissingRealDriveIsNoError) {
  // This uses the system's own functions, so the test expects a machine without a PhysicalDrive9.
  CWin32DriveAccess drives;
  DriveHandle handle = nullptr;
  EXPECT_EQ(drives.Open("\\\\.\\PhysicalDrive9", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        OPEN_EXISTING, 0, &handle),
            DWORD(ERROR_FILE_NOT_FOUND));
  CKovanStatus status(9, drives);
  // The old error shows that a missing drive sets m_dwError to 0 and does not merely leave it as
  // it was.
  status.m_dwError = 23;
  EXPECT_FALSE(status.ReadVendorData(0xE1, 8));
  EXPECT_EQ(status.m_dwError, 0u);
  EXPECT_FALSE(status.Identify());
  EXPECT_EQ(status.m_dwError, 0u);
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(Win32DriveAccessTest, ServiceChoosesRealOrSimulatedDrives) {
  auto real = CreateServiceDriveAccess("");
  EXPECT_NE(dynamic_cast<CWin32DriveAccess*>(real.get()), nullptr);
  const std::string scenario = std::string(KOVAN_SOURCE_DIR) + "/docs/scenarios/demo.scn";
  auto simulated = CreateServiceDriveAccess(scenario);
  ASSERT_NE(dynamic_cast<CScenarioDriveAccess*>(simulated.get()), nullptr);
  // The status object works through *simulated, which therefore has to outlive it.
  CKovanStatus status(1, *simulated);
  EXPECT_TRUE(status.Identify());
  EXPECT_TRUE(status.m_bKnownModel);
  // The simulated drives, and only they, are announced with their file.
  const auto events = events_.Events();
  // Both kinds were created in this test, so a single event means that choosing the real drives
  // reported nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EVENTLOG_WARNING_TYPE_);
  EXPECT_NE(events[0].strings[0].find("\"" + scenario + "\""), std::string::npos) << events[0].strings[0];
}

}  // namespace
}  // namespace kovan
