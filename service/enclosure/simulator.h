// The enclosure simulator: a drive-access implementation that stands in for
// the physical drives and the enclosure firmware. It keeps the device
// contract of the real enclosures (IDENTIFY DEVICE, the vendor reads 0xE1 to
// 0xE5 with their echo, length and footer, the vendor controls, the version
// query) and holds the whole state of each simulated enclosure; controls act
// on that state as the firmware does. Faults can be set per drive and per
// command. The most recent commands received are recorded.
//
// Thread-safe: the monitor thread, the pipe server's thread and the scenario
// watcher may use one simulator at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/kovan_info.h"
#include "service/enclosure/drive_access.h"

namespace kovan {

// One hard disk slot of a simulated enclosure.
struct SimDisk {
  uint8_t flags = 0;     // flag nibble: bit 0 connected, 1 rebuilding, 2 main, 3 error
  std::string model;     // up to 40 characters, blank padded when sent
  std::string revision;  // up to 8 characters, blank padded when sent
  uint64_t sectors = 0;  // capacity in 512-byte sectors
};

// The state of one simulated enclosure, as its firmware keeps it.
struct SimEnclosure {
  uint8_t status = 0;     // array status code (low four bits of status byte)
  uint8_t raidLevel = 1;  // RAID level code (bits 4-6 of status byte)
  uint8_t progress = 0;   // rebuild progress in 1/256
  std::array<SimDisk, 4> disks;
  std::array<uint8_t, 4> bayStatus = {};               // case bay status bytes
  std::array<std::array<uint8_t, 5>, 4> sensors = {};  // fan, fan 2, temperature, 12 V, 5 V
  uint64_t arraySectors = 0;
  bool alarm = true;          // false sets bit 4 of record byte 505 (never sounds the alarm)
  uint8_t activeRepair = 0;   // 0 idle, 1 running, 2 ended with error, 3 finished
  int activeRepairReads = 0;  // >0: a running Active Repair finishes after this many status reads
  int activeRepairSeen = 0;   // status reads seen while it runs
  bool buzzer = false;        // sounding; buzzer off (0x10) silences it
  int arrayLength = 0;        // length of the 0xE5 answer; 0: by revision (129 for class 2, else 128)
};

enum class SimDriveKind { kMissing, kDisk, kEnclosure };

// What a fault does to the commands it matches.
enum class SimFaultKind {
  kOpenError,   // Open fails with value (a Win32 error)
  kCallError,   // the pass-through call fails with value (a Win32 error)
  kDriveError,  // the call fails with the driver error byte value
  kEcho,        // the answer's byte 0 is value
  kLength,      // the answer's length byte is value (data and footer laid out for it)
  kFooter,      // the footer holds value (16-bit, low byte first)
  kReturned,    // the call reports value bytes returned
  kDelay,       // the command takes value milliseconds
};

// Which commands a fault matches.
enum class SimTarget { kAny, kOpen, kVersion, kIdentify, kRead, kControl };

struct SimFault {
  SimTarget target = SimTarget::kAny;
  uint8_t code = 0;  // for kRead: read code (0 any); for kControl: sub-command (0 any)
  SimFaultKind kind = SimFaultKind::kCallError;
  uint32_t value = 0;
  int times = -1;  // how many matching commands it still hits; -1 every one
};

// One physical drive.
struct SimDrive {
  SimDriveKind kind = SimDriveKind::kMissing;
  std::string model;         // IDENTIFY model text (blank padded to 40 when sent)
  std::string revision;      // IDENTIFY firmware revision (blank padded to 8)
  uint8_t deviceMap = 0x01;  // IDE device map of the version query
  bool smart = true;         // version query reports SMART capability
  SimEnclosure enclosure;    // meaningful for kEnclosure
  std::vector<SimFault> faults;
};

struct SimScenario {
  std::array<SimDrive, 10> drives;
};

// The default texts of a simulated enclosure and an ordinary disk.
inline constexpr const char* kSimDefaultModel = "TORVNX  VORTEQ RAID HDD";
inline constexpr const char* kSimDefaultRevision = "1.20";
inline constexpr const char* kSimDefaultDiskModel = "GENERIC SATA DISK";
inline constexpr const char* kSimDefaultDiskRevision = "1.0";

// One command as the simulator received it.
struct SimCommand {
  enum Kind { kOpen, kVersion, kIdentify, kRead, kControl, kOther } kind = kOther;
  unsigned drive = 0;
  uint32_t controlCode = 0;   // pass-through code (0 for kOpen)
  uint8_t registers[8] = {};  // IDEREGS as sent (zero for kOpen and kVersion)
  uint32_t inSize = 0;
  uint32_t outSize = 0;
  uint32_t access = 0;  // kOpen: access and share mode
  uint32_t share = 0;

  // "2:open", "2:version", "2:identify", "2:read e1", "2:control 10".
  std::string Describe() const;
};

class CEnclosureSimulator : public IDriveAccess {
 public:
  // sleep serves delay faults; empty waits for real.
  explicit CEnclosureSimulator(std::function<void(uint32_t ms)> sleep = {});

  uint32_t Open(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags,
                DriveHandle* handle) override;
  uint32_t Control(DriveHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                   uint32_t* returned) override;
  void Close(DriveHandle handle) override;

  // Replaces the whole state (a new scenario); open handles stay valid.
  void SetScenario(const SimScenario& scenario);
  SimScenario Scenario() const;
  // Changes the state of one drive in place.
  void Update(const std::function<void(SimScenario&)>& change);

  // The commands received, in order, at most the last kCommandHistory of
  // them (a service may run on the simulator for weeks); CommandLog gives
  // their Describe() lines joined by blanks, opens left out.
  static constexpr size_t kCommandHistory = 4096;
  std::vector<SimCommand> Commands() const;
  std::string CommandLog() const;
  void ClearCommands();
  // Handles opened and not yet closed.
  int OpenHandles() const;
  // The most handles that were open on one drive at the same time.
  int PeakOpenHandlesPerDrive() const;

 private:
  uint32_t ControlLocked(unsigned drive, uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                         uint32_t outSize, uint32_t* returned, uint32_t* delayMs);

  std::function<void(uint32_t)> sleep_;
  mutable std::mutex mutex_;
  SimScenario scenario_;
  void Record(const SimCommand& command);

  std::deque<SimCommand> commands_;
  std::vector<unsigned> handles_;  // drive number per open handle slot; ~0u when free
  int openHandles_ = 0;
  std::array<int, 10> openPerDrive_ = {};
  int peakPerDrive_ = 0;
};

// Fills the answer bytes of one vendor read of an enclosure (length from the
// enclosure, footer at length-2), exactly as the firmware sends them.
std::vector<uint8_t> SimVendorAnswer(const SimEnclosure& enclosure, const std::string& revision, uint8_t code);

// The 0xE5 answer length an enclosure with this firmware revision sends.
int SimArrayLength(const SimEnclosure& enclosure, const std::string& revision);

}  // namespace kovan
