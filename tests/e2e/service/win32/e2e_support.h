// What the end-to-end tests of the services need from Windows: running the
// service program, the service control manager's view of the service, the
// registry, files, and a client of the service's pipe.
//
// The pipe client is written from the wire format alone (sizes and byte
// offsets below); it shares no code with the service.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// One edition of the product as the outside sees it.
struct Edition {
  const char* exe;          // program file in the bin folder
  const char* service;      // service name
  const char* key;          // settings key under HKEY_LOCAL_MACHINE
  const char* description;  // message 100
  size_t requestSize;
  size_t responseSize;
  size_t recordSize;
  uint8_t lastCommand;
  size_t summaryEntrySize;
};

const Edition& ThisEdition();

// Wire offsets shared by both editions.
inline constexpr size_t kRespId = 0;
inline constexpr size_t kRespNext = 4;
inline constexpr size_t kRespInterval = 8;
inline constexpr size_t kRespCount = 12;
inline constexpr size_t kRespErrorId = 13;
inline constexpr size_t kRespEntries = 17;

uint32_t U32(const std::vector<uint8_t>& b, size_t at);

std::string BinPath(const std::string& file);   // Windows path of a built program
std::string WorkPath(const std::string& file);  // Windows path in the tests' own folder

// Runs the program with arguments; waits up to timeoutMs. Returns the exit
// code, or -1 when it did not end in time (it is then terminated).
int RunProgram(const std::string& commandLine, DWORD timeoutMs, DWORD* pid = nullptr);

// Polls cond every 100 ms until it holds or the deadline passes.
bool WaitFor(const std::function<bool()>& cond, DWORD timeoutMs);

// Service control manager.
bool ServiceExists();
DWORD ServiceState();  // 0 when it cannot be queried
// Removes the service if present and waits until it is gone.
bool RemoveServiceAndWait();

// Registry under HKEY_LOCAL_MACHINE.
bool SetString(const char* key, const char* name, const std::string& value);
bool SetDword(const char* key, const char* name, DWORD value);
bool GetDword(const char* key, const char* name, DWORD* value);
bool GetString(const char* key, const char* name, std::string* value, DWORD* type = nullptr);
void DeleteValue(const char* key, const char* name);
bool KeyExists(const char* key);

bool WriteFileText(const std::string& path, const std::string& text);
std::string ReadFileText(const std::string& path);

// A secret value ("ACCOUNT", "PASS", "SmtpPassword") as it is stored: each
// byte b as (157 b + 60) mod 256, in two lowercase hexadecimal digits.
std::string Encoded(const std::string& text);

// One connection to the service's pipe.
struct Reply {
  bool connected = false;
  std::vector<uint8_t> bytes;  // everything the service sent
  bool ended = false;          // the service ended the connection
};

// Connects (waiting up to connectMs for a free pipe), writes request,
// optionally closes at once, then reads until the service ends the
// connection or readMs pass. *connected (when given) is set once the pipe is
// open, for a test that waits for this client to hold it.
Reply Exchange(const std::vector<uint8_t>& request, DWORD connectMs = 30000, DWORD readMs = 30000,
               bool closeAfterWrite = false, std::atomic<bool>* connected = nullptr);
// The same with the request written in pieces, gapMs apart.
Reply ExchangeInPieces(const std::vector<std::vector<uint8_t>>& pieces, DWORD gapMs, DWORD connectMs = 30000,
                       DWORD readMs = 30000, bool closeAfterWrite = false, std::atomic<bool>* connected = nullptr);

// A request of the edition with the command byte and the argument set.
std::vector<uint8_t> Request(uint8_t command, uint32_t argument);

// The events the service copied to its event file, one line each.
std::vector<std::string> EventLines(const std::string& path);

// The mail peers that the test run started (KOVAN_MAIL_PEERS names their
// folder; empty when it is not set), and the messages their SMTP server
// kept, in the order they were accepted.
std::string MailPeersDir();
std::string MailPeer(const std::string& name);  // a value of peers.env ("smtp": its port)
struct Mail {
  std::string number;        // "0001"
  std::string envelope;      // the .env lines
  std::string content;       // headers and body as received
  std::string Body() const;  // after the header, without the line naming this machine at its end
};
std::vector<Mail> Mails();
// Whether the SMTP server is holding message number (see smtp_sink.py).
bool MailHeld(const std::string& number);

}  // namespace e2e
