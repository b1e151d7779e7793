// Start-up decisions of the tray program that need no platform: the system
// check and the close mode of the command line.
#pragma once

#include <cstdint>
#include <string_view>

namespace kovan::tray {

inline constexpr uint32_t kPlatformWin32Nt = 2;  // VER_PLATFORM_WIN32_NT

// Every NT system of major version 5 or later runs the program.
inline bool IsSupportedSystem(uint32_t platformId, uint32_t majorVersion) {
  return platformId == kPlatformWin32Nt && majorVersion >= 5;
}

// Close mode: the whole command line is "-c", in any case.
inline bool IsCloseMode(std::string_view commandLine) {
  return commandLine.size() == 2 && commandLine[0] == '-' && (commandLine[1] == 'c' || commandLine[1] == 'C');
}

// The maker's web site, opened by the About dialog's and the status window's
// logo. A placeholder of our own until the product has its address.
inline constexpr const char* kMakerSite = "https://www.torvenix.example/";

}  // namespace kovan::tray
