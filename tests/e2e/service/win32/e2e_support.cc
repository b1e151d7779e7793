/*
 * Drives a Windows service from outside and reads back what it did, through the service manager,
 * the registry, files and a named pipe. The edition chosen at compile time supplies the service
 * name, program name and request size that the helpers share. A request is laid out by Request,
 * sent by Exchange or ExchangeInPieces, and its answer is collected in a Reply whose numbers U32
 * can pick out. Mail is checked through files in a directory named by the environment, read afresh
 * on each call. Failures come back as return values, not exceptions thrown here.
 */
#include "tests/e2e/service/win32/e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace e2e {

// The reference stays valid until the program ends, because each branch fills a static object. The
// values are matched to the fields by position, so both lists must follow the field order of
// Edition.
const Edition& ThisEdition() {
#if E2E_MONITOR_EDITION
  static const Edition e{"pelkar-s.exe",
                         "PELKAR MONITOR SERVICE",
                         "SOFTWARE\\TORVENIX DEVICE,INC.\\PELKAR\\PELKAR MON",
                         "PELKAR MONITOR SERVICE Version 1.00",
                         5,
                         113,
                         548,
                         3,
                         6};
#else
  static const Edition e{"navlix-s.exe",
                         "NAVLIX MANAGER SERVICE",
                         "SOFTWARE\\TORVENIX DEVICE, INC.\\NAVLIX\\NAVLIX MON",
                         "NAVLIX MANAGER SERVICE Version 2.02",
                         3913,
                         4038,
                         549,
                         5,
                         7};
#endif
  return e;
}

// Reads four bytes with the lowest first: 34 12 00 00 in hex gives 0x1234, or 4660. A buffer too
// short for all four gives 0, which a caller cannot tell from a stored zero.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  if (b.size() < at + 4) return 0;
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

namespace {
std::string WindowsPath(std::string unixPath) {
  // A path already on Z: passes through unchanged, so converting twice does no harm. Otherwise
  // /a/b becomes Z:\a\b.
  if (unixPath.rfind("Z:", 0) == 0) return unixPath;
  for (char& c : unixPath) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unixPath;
}
}  // namespace

std::string BinPath(const std::string& file) { return WindowsPath(std::string(E2E_BIN_DIR) + "/" + file); }
std::string WorkPath(const std::string& file) { return WindowsPath(std::string(E2E_WORK_DIR) + "/" + file); }

// Returns the exit code, -1 if the program ran out of time, or -2 if it could not be started. The
// pid is stored as soon as the process exists, so it is also set after a timeout.
int RunProgram(const std::string& commandLine, DWORD timeoutMs, DWORD* pid) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes a writable command line, so it gets a copy and not the caller's const
  // string.
  std::string cmd = commandLine;
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -2;
  if (pid != nullptr) *pid = pi.dwProcessId;
  int result = -1;
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result = static_cast<int>(code);
  } else {
    TerminateProcess(pi.hProcess, 1);
    // Termination is only requested by the call above; this wait gives the process time to be
    // really gone before the caller goes on.
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// once more after the sleep that crosses the deadline.
bool WaitFor(const std::function<bool()>& cond, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (cond()) return true;
    if (GetTickCount64() > end) return false;
    Sleep(100);
  }
}

bool ServiceExists() {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (scm == nullptr) return false;
  SC_HANDLE svc = OpenServiceA(scm, ThisEdition().service, SERVICE_QUERY_STATUS);
  // Only the error for an unknown service counts as absence; a refused open, for example, still
  // means it exists. The error is read before the handles are closed, since closing may change it.
  const bool exists = svc != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
  if (svc != nullptr) CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  return exists;
}

// 0 means no state could be read. It cannot be mistaken for a real one, as the Windows state
// values start at 1 with SERVICE_STOPPED.
DWORD ServiceState() {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (scm == nullptr) return 0;
  DWORD state = 0;
  if (SC_HANDLE svc = OpenServiceA(scm, ThisEdition().service, SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS st{};
    if (QueryServiceStatus(svc, &st)) state = st.dwCurrentState;
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return state;
}

// The exit code of the uninstall run is ignored: what counts is whether the service disappears
// within the following 60 seconds. With no service present, nothing is run and the first test
// succeeds.
bool RemoveServiceAndWait() {
  if (ServiceExists()) RunProgram("\"" + BinPath(ThisEdition().exe) + "\" -u", 60000);
  return WaitFor([] { return !ServiceExists(); }, 60000);
}

bool SetString(const char* key, const char* name, const std::string& value) {
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) != 0) return false;
  // The length of a REG_SZ value includes its closing zero byte, so "abc" is stored as 4 bytes.
  const LONG r = RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
  RegCloseKey(h);
  return r == 0;
}

bool SetDword(const char* key, const char* name, DWORD value) {
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) != 0) return false;
  const LONG r = RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(h);
  return r == 0;
}

bool GetDword(const char* key, const char* name, DWORD* value) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &h) != 0) return false;
  DWORD type = 0, size = sizeof *value;
  const LONG r = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(h);
  // A value of another type can also fit in four bytes, so success of the query is not enough. In
  // that case *value may have been overwritten although the result is false.
  return r == 0 && type == REG_DWORD && size == 4;
}

bool GetString(const char* key, const char* name, std::string* value, DWORD* type) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &h) != 0) return false;
  char buffer[2048] = {};
  // One byte is held back from the zeroed buffer, so the text is terminated even if the stored
  // data is not. Data longer than 2047 bytes makes the query fail. The type is handed to the
  // caller unchecked.
  DWORD t = 0, size = sizeof buffer - 1;
  const LONG r = RegQueryValueExA(h, name, nullptr, &t, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(h);
  if (r != 0) return false;
  *value = buffer;
  if (type != nullptr) *type = t;
  return true;
}

void DeleteValue(const char* key, const char* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &h) != 0) return;
  RegDeleteValueA(h, name);
  RegCloseKey(h);
}

bool KeyExists(const char* key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &h) != 0) return false;
  RegCloseKey(h);
  return true;
}

bool WriteFileText(const std::string& path, const std::string& text) {
  // Written whole under a new name, then moved over the old file, so a
  // reader never sees half a file.
  const std::string temp = path + ".new";
  {
    // The stream lives in its own block so that it is flushed and closed before the move starts.
    // Binary mode keeps the line endings exactly as given.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
  }
  // The service reads the file without sharing its deletion, and a file
  // that is open cannot be replaced: a move that meets the service's read
  // is tried again until the read is over.
  const ULONGLONG deadline = GetTickCount64() + 30000;
  for (;;) {
    if (MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    // Only the two errors an open target can cause are retried, for up to 30 seconds; any other
    // ends the attempt at once. On failure the old file stays in place.
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || GetTickCount64() >= deadline) {
      return false;
    }
    Sleep(10);
  }
}

// A file that cannot be opened reads as empty text. Carriage returns are kept, so lines split from
// the result by EventLines still end in one if the file uses CRLF.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> EventLines(const std::string& path) {
  std::vector<std::string> lines;
  std::stringstream s(ReadFileText(path));
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

// Each byte b becomes two hex digits of (157 * b + 60) mod 256. For 'A', 65, that is 10265 mod 256
// = 25, written as 19. As 157 is odd, different bytes never give the same pair.
std::string Encoded(const std::string& text) {
  std::string out;
  for (const unsigned char b : text) {
    char two[3];
    std::snprintf(two, sizeof(two), "%02x", (157u * b + 60u) & 0xFFu);
    out += two;
  }
  return out;
}

// Byte 0 holds the command and bytes 1 to 4 the argument, lowest byte first, the order U32 reads.
// The rest, up to the edition's request size, stays zero.
std::vector<uint8_t> Request(uint8_t command, uint32_t argument) {
  std::vector<uint8_t> b(ThisEdition().requestSize, 0);
  b[0] = command;
  for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<uint8_t>(argument >> (8 * i));
  return b;
}

Reply Exchange(const std::vector<uint8_t>& request, DWORD connectMs, DWORD readMs, bool closeAfterWrite,
               std::atomic<bool>* connected) {
  std::vector<std::vector<uint8_t>> pieces;
  // An empty request yields no pieces at all, so the pipe is opened and read without anything
  // being written.
  if (!request.empty()) pieces.push_back(request);
  return ExchangeInPieces(pieces, 0, connectMs, readMs, closeAfterWrite, connected);
}

Reply ExchangeInPieces(const std::vector<std::vector<uint8_t>>& pieces, DWORD gapMs, DWORD connectMs, DWORD readMs,
                       bool closeAfterWrite, std::atomic<bool>* connected) {
  Reply reply;
  const char* name = "\\\\.\\pipe\\KovanMon";
  HANDLE pipe = INVALID_HANDLE_VALUE;
  const ULONGLONG connectEnd = GetTickCount64() + connectMs;
  while (pipe == INVALID_HANDLE_VALUE) {
    pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    // Running out of time here returns a Reply with connected still unset, which sets this case
    // apart from a connection that gave no answer.
    if (GetTickCount64() > connectEnd) return reply;
    if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeA(name, 1000);
    } else {
      Sleep(100);  // not there yet
    }
  }
  reply.connected = true;
  // Set before any writing, so another thread can act while this exchange is still under way.
  if (connected != nullptr) *connected = true;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Completes one overlapped operation and returns its byte count, -1 on failure or -2 on timeout.
  // All operations share one OVERLAPPED and one manual-reset event, so each must be finished, and
  // the event reset, before the next begins.
  auto finish = [&](BOOL ok, DWORD wait) -> long {
    DWORD n = 0;
    if (!ok && GetLastError() != ERROR_IO_PENDING) return -1;
    if (WaitForSingleObject(ov.hEvent, wait) != WAIT_OBJECT_0) {
      CancelIo(pipe);
      // Cancelling does not take effect at once. Waiting here keeps ov and the read buffer alive
      // until the system has stopped using them.
      GetOverlappedResult(pipe, &ov, &n, TRUE);
      return -2;
    }
    if (!GetOverlappedResult(pipe, &ov, &n, FALSE)) return -1;
    return static_cast<long>(n);
  };
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && gapMs > 0) Sleep(gapMs);
    ResetEvent(ov.hEvent);
    finish(WriteFile(pipe, pieces[i].data(), static_cast<DWORD>(pieces[i].size()), nullptr, &ov), 10000);
  }
  if (!closeAfterWrite) {
    const ULONGLONG readEnd = GetTickCount64() + readMs;
    for (;;) {
      uint8_t buffer[8192];
      ResetEvent(ov.hEvent);
      const ULONGLONG now = GetTickCount64();
      // The time limit covers the whole answer, not each read: with 500 ms in total and 200 used,
      // the next read gets 300. The comparison stops the unsigned subtraction from wrapping once
      // the deadline has passed.
      const DWORD left = now < readEnd ? static_cast<DWORD>(readEnd - now) : 0;
      const long n = finish(ReadFile(pipe, buffer, sizeof buffer, nullptr, &ov), left);
      if (n == -2) break;  // the service still holds the connection
      if (n < 0) {
        reply.ended = true;  // broken pipe: the service disconnected
        break;
      }
      reply.bytes.insert(reply.bytes.end(), buffer, buffer + n);
    }
  }
  CloseHandle(ov.hEvent);
  CloseHandle(pipe);
  return reply;
}

std::string MailPeersDir() {
  const char* dir = std::getenv("KOVAN_MAIL_PEERS");
  return dir == nullptr ? std::string() : WindowsPath(dir);
}

std::string MailPeer(const std::string& name) {
  std::stringstream s(ReadFileText(MailPeersDir() + "\\peers.env"));
  std::string line;
  while (std::getline(s, line)) {
    // Including the equals sign in the match keeps "port" from matching "port2=25". The first
    // matching line wins, and everything after its first equals sign is the value.
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

// The body starts after the first empty line; content without one gives an empty body. The
// signature is removed only on an exact match at the very end, otherwise the text is returned
// whole.
std::string Mail::Body() const {
  const size_t at = content.find("\r\n\r\n");
  if (at == std::string::npos) return std::string();
  std::string body = content.substr(at + 4);
  // Every alert ends with a line naming the machine that wrote it: this one.
  char name[256] = {};
  DWORD size = sizeof name;
  if (GetComputerNameExA(ComputerNameDnsFullyQualified, name, &size) && size > 0) {
    const std::string signature = "-- \r\n" + std::string(name, size) + "\r\n";
    // The length test must come first, or the subtraction would wrap for a body shorter than the
    // signature. A machine name of 7 characters makes a signature of 5 + 7 + 2 = 14 bytes.
    if (body.size() >= signature.size() &&
        body.compare(body.size() - signature.size(), signature.size(), signature) == 0) {
      body.resize(body.size() - signature.size());
    }
  }
  return body;
}

std::vector<Mail> Mails() {
  std::vector<Mail> mails;
  const std::string dir = MailPeersDir() + "\\smtp\\";
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((dir + "*.env").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return mails;
  do {
    const std::string file = found.cFileName;
    Mail m;
    // Dropping the four characters of ".env" leaves the stem that also names the message file:
    // 0007.env pairs with 0007.msg.
    m.number = file.substr(0, file.size() - 4);
    m.envelope = ReadFileText(dir + file);
    m.content = ReadFileText(dir + m.number + ".msg");
    mails.push_back(m);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  // The directory search promises no order. Numbers are compared as text, so they follow their
  // numeric order only when equally wide.
  std::sort(mails.begin(), mails.end(), [](const Mail& a, const Mail& b) { return a.number < b.number; });
  return mails;
}

// True only while the .held file exists and the .env file does not; once the .env file appears,
// the mail is listed by Mails instead.
bool MailHeld(const std::string& number) {
  const std::string dir = MailPeersDir() + "\\smtp\\" + number;
  return GetFileAttributesA((dir + ".held").c_str()) != INVALID_FILE_ATTRIBUTES &&
         GetFileAttributesA((dir + ".env").c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace e2e
