// A pipe client of the soak run, written from the wire format alone as the
// other end-to-end tests' client is. It connects as the tray does (two
// waits of up to two seconds for a busy pipe, then it gives up) or
// patiently, writes its request, then reads, hangs up or waits as told, and
// times the exchange.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace soak {

// Tray: as the tray program, with its patience for a busy pipe (4 s);
// Patient: for a minute.
enum class Connect { Tray, Patient };

// What a client does after writing its request.
enum class Then {
  Read,       // reads until the service ends the connection (or readMs pass)
  HangUp,     // closes at once
  NeverRead,  // reads nothing, and waits for the service to end the connection
};

struct Exchange {
  bool connected = false;
  DWORD connectError = 0;
  std::vector<uint8_t> bytes;  // everything read
  bool ended = false;          // the service ended the connection
  ULONGLONG waitedMs = 0;      // before the pipe was open
  ULONGLONG heldMs = 0;        // from open to the end of the exchange
};

// Writes the pieces (gapMs apart), then goes on as told; a reader hangs up
// once hangUpAfter bytes have come.
Exchange Talk(Connect how, const std::vector<std::vector<uint8_t>>& pieces, DWORD gapMs, DWORD readMs,
              Then then = Then::Read, size_t hangUpAfter = SIZE_MAX);

}  // namespace soak
