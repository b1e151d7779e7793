// What the mail sender needs from the platform: TCP client sockets with a
// time-out on every step, a tick count and a local clock, and the two texts
// of the program's string table. The clock is the service's own (IClock,
// SystemClock() in the product). Winsock implements the network on Windows
// (win32/), POSIX sockets natively (posix/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/platform/clock.h"
#include "resources/navlix-s/resource.h"

namespace kovan {

// Error numbers of the network steps (the Winsock values on every platform).
inline constexpr uint32_t kNetTimedOut = 10060;        // WSAETIMEDOUT
inline constexpr uint32_t kNetConnRefused = 10061;     // WSAECONNREFUSED
inline constexpr uint32_t kNetHostNotFound = 11001;    // WSAHOST_NOT_FOUND
inline constexpr uint32_t kNetConnReset = 10054;       // WSAECONNRESET
inline constexpr uint32_t kNetNotInitialised = 10093;  // WSANOTINITIALISED

// One connected TCP socket. Destroying it closes the socket. Used by one
// thread at a time.
class ISocket {
 public:
  virtual ~ISocket() = default;
  // Sends all `length` bytes, waiting at most the connection's time-out for
  // the socket to take more. Returns 0 or the error (kNetTimedOut).
  virtual uint32_t Send(const char* data, size_t length) = 0;
  // Receives what has arrived, at most `capacity` bytes, waiting at most the
  // time-out for the first byte. *received 0 with result 0: the peer closed.
  virtual uint32_t Receive(char* buffer, size_t capacity, size_t* received) = 0;
};

using SocketPtr = std::unique_ptr<ISocket>;

// The socket library. Thread-safe.
class INetwork {
 public:
  virtual ~INetwork() = default;
  // Starts and stops the socket library for one dialogue (WSAStartup 2.0 and
  // WSACleanup on Windows; nothing natively). Startup returns 0 or the error.
  virtual uint32_t Startup() = 0;
  virtual void Cleanup() = 0;
  // Resolves `host` (a name, or a dotted IPv4 address used as it is), and
  // connects to its first IPv4 address at `port`. Resolving and connecting
  // each take at most timeoutMs; the socket keeps timeoutMs for every later
  // send and receive. Returns 0 and the socket, or the error.
  virtual uint32_t Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) = 0;
  // The machine's own name, fully qualified when the platform knows it, for
  // EHLO; empty when it cannot be told.
  virtual std::string LocalName() { return std::string(); }
  // The computer's own short name, for the subject of a notification; by
  // default the first label of LocalName().
  virtual std::string ComputerName() {
    const std::string name = LocalName();
    return name.substr(0, name.find('.'));
  }
};

// The string table texts the mail sender uses. Thread-safe.
class IMailStrings {
 public:
  virtual ~IMailStrings() = default;
  // The text of string stringId (resources/navlix-s/resource.h), at most
  // maxChars characters; empty when missing.
  virtual std::string Load(uint32_t stringId, size_t maxChars) = 0;
};

// The English texts of IDS_MAIL_SUBJECT and IDS_MAIL_HEADING, for platforms
// without the string table.
class CEnglishMailStrings : public IMailStrings {
 public:
  std::string Load(uint32_t stringId, size_t maxChars) override;
};

// Runs `work` on a helper thread and waits for it at most timeoutMs; for
// blocking platform calls without a time-out of their own (name lookup).
// Returns work's result, or kNetTimedOut, leaving the helper to finish on
// its own; `work` must therefore own everything it touches.
uint32_t RunWithTimeout(std::function<uint32_t()> work, uint32_t timeoutMs);

}  // namespace kovan
