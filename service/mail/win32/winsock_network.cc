/*
 * Gives the mail sender TCP connections over IPv4 in which every wait is bounded, and supplies the
 * machine's names, the resource strings and the assembled platform object. Sockets are
 * non-blocking; each operation first waits in select and then does its I/O, so callers see
 * blocking calls that can time out. Startup has to succeed before Connect, and Cleanup belongs
 * after the last socket is closed. Errors are returned as Winsock codes, with 0 for success.
 */
#include "service/mail/win32/winsock_network.h"

// winsock2.h must come before windows.h.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <vector>

#include "service/mail/win32/schannel_tls.h"

namespace kovan {
namespace {

// Waits until the socket can be read or written, at most timeoutMs.
uint32_t WaitFor(SOCKET s, bool write, uint32_t timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Winsock reports a failed non-blocking connect in the exception set and not in the write set;
  // without this set a refused connection would look like a timeout.
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  // 1500 ms becomes 1 second and 500000 microseconds.
  timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
  const int n = select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &tv);
  if (n == 0) return WSAETIMEDOUT;
  if (n == SOCKET_ERROR) return static_cast<uint32_t>(WSAGetLastError());
  if (FD_ISSET(s, &failed)) {
    // SO_ERROR holds the reason for the failure. If it reads 0, a reset is reported, so that the
    // caller never takes this path for success.
    int error = 0;
    int length = sizeof(error);
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error != 0 ? static_cast<uint32_t>(error) : static_cast<uint32_t>(WSAECONNRESET);
  }
  return 0;
}

// Owns the socket and closes it on destruction, hence no copies. The timeout applies to each wait,
// not to a whole transfer.
class CWinsockSocket : public ISocket {
 public:
  CWinsockSocket(SOCKET s, uint32_t timeoutMs) : socket_(s), timeoutMs_(timeoutMs) {}
  ~CWinsockSocket() override { closesocket(socket_); }
  CWinsockSocket(const CWinsockSocket&) = delete;
  CWinsockSocket& operator=(const CWinsockSocket&) = delete;

  // Returns 0 only after all bytes were handed to Winsock. On an error, part of the data may
  // already have gone out.
  uint32_t Send(const char* data, size_t length) override {
    size_t sent = 0;
    while (sent < length) {
      if (const uint32_t e = WaitFor(socket_, true, timeoutMs_); e != 0) return e;
      // Chunks of at most 65536 bytes also keep the length within an int. 150000 bytes are offered
      // as 65536, 65536 and 18928 if send takes each chunk whole.
      const int chunk = static_cast<int>(length - sent > 65536 ? 65536 : length - sent);
      const int n = send(socket_, data + sent, chunk, 0);
      if (n == SOCKET_ERROR) {
        const int e = WSAGetLastError();
        // The socket can stop being ready between select and the call, so this means waiting again
        // and is no error.
        if (e == WSAEWOULDBLOCK) continue;
        return static_cast<uint32_t>(e);
      }
      sent += static_cast<size_t>(n);
    }
    return 0;
  }

  // Returns after the first successful recv, usually with less than capacity. Success with 0 bytes
  // received means that the peer has closed its side.
  uint32_t Receive(char* buffer, size_t capacity, size_t* received) override {
    for (;;) {
      if (const uint32_t e = WaitFor(socket_, false, timeoutMs_); e != 0) return e;
      const int n = recv(socket_, buffer, static_cast<int>(capacity > 65536 ? 65536 : capacity), 0);
      if (n == SOCKET_ERROR) {
        const int e = WSAGetLastError();
        if (e == WSAEWOULDBLOCK) continue;
        return static_cast<uint32_t>(e);
      }
      *received = static_cast<size_t>(n);
      return 0;
    }
  }

 private:
  SOCKET socket_;
  uint32_t timeoutMs_;
};

uint32_t Resolve(const std::string& host, uint32_t timeoutMs, in_addr* address) {
  if (inet_pton(AF_INET, host.c_str(), address) == 1) return 0;
  // The lambda holds its own copy of the host and shares the result, so a lookup that outlasts the
  // timeout does not write into this stack frame.
  auto result = std::make_shared<in_addr>();
  const uint32_t error = RunWithTimeout(
      [host, result]() -> uint32_t {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int e = getaddrinfo(host.c_str(), nullptr, &hints, &list);
        if (e != 0 || list == nullptr) return e != 0 ? static_cast<uint32_t>(e) : WSAHOST_NOT_FOUND;
        *result = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
        freeaddrinfo(list);
        return 0;
      },
      timeoutMs);
  if (error == 0) *address = *result;
  return error;
}

}  // namespace

uint32_t CWinsockNetwork::Startup() {
  WSADATA data;
  return static_cast<uint32_t>(WSAStartup(MAKEWORD(2, 0), &data));
}

void CWinsockNetwork::Cleanup() { WSACleanup(); }

// The lookup and the connection each get the full timeout, so the two together can take about
// twice timeoutMs. socket is set only on success.
uint32_t CWinsockNetwork::Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) {
  if (host == nullptr || *host == '\0') return WSAHOST_NOT_FOUND;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (const uint32_t e = Resolve(host, timeoutMs, &to.sin_addr); e != 0) return e;

  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return static_cast<uint32_t>(WSAGetLastError());
  // Owned from here on, so every early return below closes the socket; the error code is read
  // before that happens.
  auto owned = std::make_unique<CWinsockSocket>(s, timeoutMs);
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return static_cast<uint32_t>(WSAGetLastError());
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == SOCKET_ERROR) {
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return static_cast<uint32_t>(e);
    // WSAEWOULDBLOCK means the connection is under way; the socket becomes writable once it is
    // established.
    if (const uint32_t w = WaitFor(s, true, timeoutMs); w != 0) return w;
  }
  *socket = std::move(owned);
  return 0;
}

std::string CWinsockNetwork::LocalName() {
  char name[256] = {};
  DWORD size = sizeof(name);
  // On success size no longer counts the terminator.
  if (GetComputerNameExA(ComputerNameDnsFullyQualified, name, &size) && size > 0) return std::string(name, size);
  if (gethostname(name, sizeof(name)) == 0) return name;
  return std::string();
}

std::string CWinsockNetwork::ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof(name);
  if (GetComputerNameA(name, &size) && size > 0) return std::string(name, size);
  return INetwork::ComputerName();
}

std::string CWin32MailStrings::Load(uint32_t stringId, size_t maxChars) {
  // LoadStringA counts the terminator in the buffer size and cuts longer texts, so one more char
  // lets exactly maxChars through.
  std::vector<char> buffer(maxChars + 1, '\0');
  const int n = LoadStringA(module_ ? static_cast<HMODULE>(module_) : GetModuleHandleA(nullptr), stringId,
                            buffer.data(), static_cast<int>(buffer.size()));
  if (n <= 0) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(n));
}

MailPlatform Win32MailPlatform(uint32_t timeoutMs) {
  // Each call returns pointers to these same objects; only the timeout differs between calls.
  static CWinsockNetwork network;
  static CWin32MailStrings strings;
  static CSchannelTls tls;
  return MailPlatform{&network, &SystemClock(), &strings, timeoutMs, &tls};
}

}  // namespace kovan
