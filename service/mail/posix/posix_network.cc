/*
 * Gives the mail dialogue TCP connections over IPv4 on POSIX systems. Connect resolves the host,
 * connects a non-blocking socket and hands it over as an ISocket; poll then bounds each wait. The
 * time-out counts for each step anew, not for their sum. Results are 0 or an error number from
 * MapErrno or the kNet constants.
 */
#include "service/mail/posix/posix_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kovan {
namespace {

uint32_t MapErrno(int e) {
  switch (e) {
    case ETIMEDOUT:
      return kNetTimedOut;
    case ECONNREFUSED:
      return kNetConnRefused;
    case ECONNRESET:
    case EPIPE:
      return kNetConnReset;
    default:
      return 10000u + static_cast<uint32_t>(e);
  }
}

// Waits for `events` on fd, at most timeoutMs. 0, kNetTimedOut or an error.
uint32_t WaitFor(int fd, short events, uint32_t timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, static_cast<int>(timeoutMs));
    // Also reached on POLLERR and POLLHUP, which poll reports unasked; the caller's next socket
    // call then tells the actual error.
    if (n > 0) return 0;
    if (n == 0) return kNetTimedOut;
    if (errno != EINTR) return MapErrno(errno);
  }
}

class CPosixSocket : public ISocket {
 public:
  CPosixSocket(int fd, uint32_t timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}
  ~CPosixSocket() override { close(fd_); }
  CPosixSocket(const CPosixSocket&) = delete;
  CPosixSocket& operator=(const CPosixSocket&) = delete;

  // Loops because send may take only part of the data. MSG_NOSIGNAL turns the SIGPIPE of a closed
  // connection, which would end the process, into EPIPE and so kNetConnReset.
  uint32_t Send(const char* data, size_t length) override {
    size_t sent = 0;
    while (sent < length) {
      if (const uint32_t e = WaitFor(fd_, POLLOUT, timeoutMs_); e != 0) return e;
      const ssize_t n = send(fd_, data + sent, length - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return MapErrno(errno);
      }
      sent += static_cast<size_t>(n);
    }
    return 0;
  }

  // Returns after one recv, which may bring less than a whole reply. Success with *received 0
  // means the peer has closed its side.
  uint32_t Receive(char* buffer, size_t capacity, size_t* received) override {
    for (;;) {
      if (const uint32_t e = WaitFor(fd_, POLLIN, timeoutMs_); e != 0) return e;
      const ssize_t n = recv(fd_, buffer, capacity, 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return MapErrno(errno);
      }
      *received = static_cast<size_t>(n);
      return 0;
    }
  }

 private:
  int fd_;
  uint32_t timeoutMs_;
};

// The first IPv4 address of `host`.
uint32_t Resolve(const std::string& host, uint32_t timeoutMs, in_addr* address) {
  if (inet_pton(AF_INET, host.c_str(), address) == 1) return 0;
  // Shared with the lookup, which getaddrinfo gives no way to interrupt: if the wait ends first, a
  // late result still has valid memory to go to, and *address stays untouched.
  auto result = std::make_shared<in_addr>();
  const uint32_t error = RunWithTimeout(
      [host, result]() -> uint32_t {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return kNetHostNotFound;
        *result = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
        freeaddrinfo(list);
        return 0;
      },
      timeoutMs);
  if (error == 0) *address = *result;
  return error;
}

}  // namespace

uint32_t CPosixNetwork::Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (host == nullptr || *host == '\0') return kNetHostNotFound;
  if (const uint32_t e = Resolve(host, timeoutMs, &to.sin_addr); e != 0) return e;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return MapErrno(errno);
  // Owns fd from here on, so each early return below closes it.
  auto owned = std::make_unique<CPosixSocket>(fd, timeoutMs);
  // Must come before connect, which would otherwise block past timeoutMs instead of returning
  // EINPROGRESS.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
    if (errno != EINPROGRESS) return MapErrno(errno);
    if (const uint32_t e = WaitFor(fd, POLLOUT, timeoutMs); e != 0) return e;
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded or, say,
    // was refused.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return MapErrno(errno);
    if (error != 0) return MapErrno(error);
  }
  *socket = std::move(owned);
  return 0;
}

// The static objects live until the process exits, as mail threads need. TLS and the health sink
// stay null, so only the plain dialogue is available.
MailPlatform PosixMailPlatform(uint32_t timeoutMs) {
  static CPosixNetwork network;
  static CEnglishMailStrings strings;
  return MailPlatform{&network, &SystemClock(), &strings, timeoutMs};
}

}  // namespace kovan
