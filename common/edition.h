// Names, keys and sizes that differ between the two editions. Every program
// and library is built once per edition with KOVAN_MONITOR_EDITION set to 0
// (manager edition: navlix-s, navlix-u) or 1 (monitor edition: pelkar-s,
// pelkar-u).
#pragma once

#include <cstdint>

#ifndef KOVAN_MONITOR_EDITION
#error "KOVAN_MONITOR_EDITION must be set by the build"
#endif

namespace kovan {

inline constexpr bool kMonitorEdition = KOVAN_MONITOR_EDITION != 0;

// Service name, display name, event source and message-box caption.
inline constexpr const char* kServiceName = kMonitorEdition ? "PELKAR MONITOR SERVICE" : "NAVLIX MANAGER SERVICE";
inline constexpr const char* kEventSourceName = kServiceName;
inline constexpr const char* kServiceCaption = kServiceName;

// The product's settings key under HKEY_LOCAL_MACHINE.
inline constexpr const char* kRegistryKey = kMonitorEdition ? "SOFTWARE\\TORVENIX DEVICE,INC.\\PELKAR\\PELKAR MON"
                                                            : "SOFTWARE\\TORVENIX DEVICE, INC.\\NAVLIX\\NAVLIX MON";

// The event source key of the service.
inline constexpr const char* kEventSourceKeyFormat = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s";

// The service's pipe, the same name in both editions.
inline constexpr const char* kPipeName = "\\\\.\\pipe\\KovanMon";

// Mutex and window property of the running tray program.
inline constexpr const char* UNIQUENAME = "KOVANMONUI";

// Style of the service's message boxes: MB_ICONERROR, and in the monitor
// edition also MB_SERVICE_NOTIFICATION.
inline constexpr uint32_t kServiceBoxStyle = kMonitorEdition ? 0x200010u : 0x10u;

inline constexpr unsigned kMaxDrives = 10;      // \\.\PhysicalDrive0 .. 9
inline constexpr unsigned kMaxEnclosures = 10;  // records held and sent
inline constexpr unsigned kSummarySlots = 16;   // summary entries

}  // namespace kovan
