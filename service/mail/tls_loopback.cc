/*
 * Runs both ends of a small TLS-like exchange over one shared parser: FirstRecord cuts the first
 * whole record off a buffer, and the client context and the server each step a state machine with
 * it. What Handshake and Encrypt append goes to the server's Feed, and the replies come back
 * through the caller to Handshake and Decrypt. The context holds no unread input and reports how
 * much it consumed, while the server keeps its remainder in pending_. Encrypt is refused until
 * Handshake has reached the established state.
 */
#include "service/mail/tls_loopback.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "common/hex.h"
#include "common/win_errors.h"

namespace kovan {
namespace {

// SECURITY_STATUS values the loopback gives for what Schannel would refuse.
constexpr uint32_t kInvalidToken = 0x80090308;    // SEC_E_INVALID_TOKEN
constexpr uint32_t kIllegalMessage = 0x80090326;  // SEC_E_ILLEGAL_MESSAGE: the peer's alert
constexpr uint32_t kDecryptFailure = 0x80090330;  // SEC_E_DECRYPT_FAILURE

constexpr uint8_t kMask = 0x5A;
constexpr size_t kHeader = 5;
constexpr size_t kTrailer = 4;

const std::string kClientHello = "\x01";
const std::string kServerHello = "\x02";
const std::string kFinished = "\x14";
const std::string kTicket = "\x04";
// Built with an explicit length because the second byte is zero; from the bare literal the string
// would end after the first byte.
const std::string kCloseAlert("\x01\x00", 2);
const std::string kFailureAlert("\x02\x28", 2);

// The length field has 16 bits, high byte first, so a payload may be at most 65535 bytes: 300
// bytes are written as 1, 44.
std::string MakeRecord(uint8_t type, const std::string& payload) {
  std::string record;
  record.push_back(static_cast<char>(type));
  record.push_back(3);
  record.push_back(3);
  record.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  record.push_back(static_cast<char>(payload.size() & 0xFF));
  return record + payload;
}

uint32_t Sum(const std::string& bytes) {
  uint32_t sum = 0;
  for (const char c : bytes) sum += static_cast<uint8_t>(c);
  return sum;
}

// The sum is taken over the masked bytes, not the text. "hi" becomes 32 33 in hex, their sum is
// 65, and the record is 17 03 03 00 06 32 33 00 00 00 65.
std::string SealData(const char* text, size_t length) {
  std::string payload(text, length);
  for (char& c : payload) c = static_cast<char>(c ^ kMask);
  const uint32_t sum = Sum(payload);
  for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<char>((sum >> shift) & 0xFF));
  return MakeRecord(kLoopbackData, payload);
}

// The sum is compared before anything is appended, so a refused record leaves *text as it was. A
// payload of four zero bytes opens as empty text.
bool OpenData(const std::string& payload, std::string* text) {
  if (payload.size() < kTrailer) return false;
  const std::string body = payload.substr(0, payload.size() - kTrailer);
  uint32_t sum = 0;
  for (size_t i = body.size(); i < payload.size(); ++i) sum = (sum << 8) | static_cast<uint8_t>(payload[i]);
  if (sum != Sum(body)) return false;
  for (const char c : body) text->push_back(static_cast<char>(c ^ kMask));
  return true;
}

enum class Parse { kRecord, kIncomplete, kBad };

// The first record of data: its type, payload and whole length.
Parse FirstRecord(const char* data, size_t length, uint8_t* type, std::string* payload, size_t* total) {
  if (length < kHeader) return Parse::kIncomplete;
  const auto t = static_cast<uint8_t>(data[0]);
  // The type and version bytes are judged before the length is used, so foreign bytes fail at once
  // instead of waiting for a payload that may never arrive.
  if ((t != kLoopbackHandshake && t != kLoopbackData && t != kLoopbackAlert) || data[1] != 3 || data[2] != 3) {
    return Parse::kBad;
  }
  // Each byte passes through uint8_t first, since a signed char of 0x80 or more would fill the
  // upper bits of the size.
  const size_t n = (static_cast<size_t>(static_cast<uint8_t>(data[3])) << 8) | static_cast<uint8_t>(data[4]);
  if (length < kHeader + n) return Parse::kIncomplete;
  *type = t;
  payload->assign(data + kHeader, n);
  *total = kHeader + n;
  return Parse::kRecord;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// One field "key=value" of a certificate text.
std::string CertificateField(const std::string& certificate, const std::string& key) {
  // Gives the first field that starts with the key and '='. In "name=a;trusted=1" the first field
  // ends at 6, the next starts at 7, and "trusted" gives "1". A missing key and an empty value
  // both give an empty string.
  size_t start = 0;
  while (start <= certificate.size()) {
    size_t end = certificate.find(';', start);
    if (end == std::string::npos) end = certificate.size();
    const std::string field = certificate.substr(start, end - start);
    if (field.compare(0, key.size() + 1, key + "=") == 0) return field.substr(key.size() + 1);
    start = end + 1;
  }
  return std::string();
}

class CLoopbackContext : public ITlsContext {
 public:
  CLoopbackContext(std::string serverName, size_t maxRecordPlain)
      : serverName_(std::move(serverName)), maxRecordPlain_(maxRecordPlain) {}

  // Takes at most one record a call. *consumed stays 0 while the record is incomplete, so the
  // caller keeps those bytes and offers them again with more. The first call reads no input and
  // only produces the hello.
  TlsStep Handshake(const char* input, size_t length, size_t* consumed, std::string* token, uint32_t* error) override {
    *consumed = 0;
    if (state_ == State::kStart) {
      *token += MakeRecord(kLoopbackHandshake, kClientHello + serverName_);
      state_ = State::kWaitHello;
      return TlsStep::kContinue;
    }
    // Decrypt has already consumed the record that led back here, so *consumed stays 0 and the
    // data behind it is left for the next Decrypt.
    if (state_ == State::kEstablished) return TlsStep::kDone;  // the ticket needs no answer
    uint8_t type = 0;
    std::string payload;
    size_t total = 0;
    const Parse p = FirstRecord(input, length, &type, &payload, &total);
    if (p == Parse::kIncomplete) return TlsStep::kIncomplete;
    if (p == Parse::kBad) return Failed(kInvalidToken, error);
    if (type == kLoopbackAlert) return Failed(kIllegalMessage, error);
    if (type != kLoopbackHandshake || payload.empty()) return Failed(kInvalidToken, error);
    *consumed = total;
    if (state_ == State::kWaitHello) {
      // The size test stands before payload[1] and payload[2] are read. A hello of exactly three
      // bytes passes with an empty certificate, which VerifyServer then reports as an untrusted
      // root.
      if (payload.compare(0, 1, kServerHello) != 0 || payload.size() < 3 || payload[1] != 3) {
        return Failed(kInvalidToken, error);
      }
      version_ = static_cast<uint8_t>(payload[2]);
      certificate_ = payload.substr(3);
      *token += MakeRecord(kLoopbackHandshake, kFinished);
      state_ = State::kWaitFinished;
      return TlsStep::kContinue;
    }
    if (payload != kFinished) return Failed(kInvalidToken, error);
    state_ = State::kEstablished;
    return TlsStep::kDone;
  }

  size_t MaxRecordPlain() override { return maxRecordPlain_; }

  uint32_t Encrypt(const char* plain, size_t length, std::string* record) override {
    if (state_ != State::kEstablished || length > maxRecordPlain_) return kErrorInvalidParameter;
    *record += SealData(plain, length);
    return 0;
  }

  TlsStep Decrypt(char* data, size_t length, size_t* consumed, std::string* plain, uint32_t* error) override {
    uint8_t type = 0;
    std::string payload;
    size_t total = 0;
    const Parse p = FirstRecord(data, length, &type, &payload, &total);
    if (p == Parse::kIncomplete) return TlsStep::kIncomplete;
    if (p == Parse::kBad) return Failed(kDecryptFailure, error);
    if (type == kLoopbackData) {
      if (!OpenData(payload, plain)) return Failed(kDecryptFailure, error);
      *consumed = total;
      return TlsStep::kDone;
    }
    // Only the exact close alert ends the stream in order; other alerts fall through to the
    // failure at the end.
    if (type == kLoopbackAlert && payload == kCloseAlert) {
      *consumed = total;
      return TlsStep::kClosed;
    }
    if (type == kLoopbackHandshake && payload.compare(0, 1, kTicket) == 0) {
      *consumed = total;
      return TlsStep::kRenegotiate;
    }
    return Failed(kIllegalMessage, error);
  }

  std::string CloseNotify() override { return MakeRecord(kLoopbackAlert, kCloseAlert); }

  uint32_t Protocol() override {
    if (state_ != State::kEstablished) return 0;
    switch (version_) {
      case 1:
        return kTlsProtocol10;
      case 2:
        return kTlsProtocol11;
      case 3:
        return kTlsProtocol12;
      case 4:
        return kTlsProtocol13;
      default:
        return 0;
    }
  }

  uint32_t VerifyServer(const char* serverName) override {
    // Trust is tested before the name, so a certificate that fails both is reported as
    // kTlsCertUntrustedRoot.
    if (CertificateField(certificate_, "trusted") != "1") return kTlsCertUntrustedRoot;
    if (!SameName(CertificateField(certificate_, "name"), serverName)) return kTlsCertNameMismatch;
    return 0;
  }

  uint32_t CertificateSha256(uint8_t (&digest)[32]) override {
    const std::string hex = CertificateField(certificate_, "sha256");
    if (hex.size() != 64) return kErrorInvalidData;
    // Digits are gathered here first so that a bad one leaves the caller's digest unchanged. The
    // pair "4f" gives 4 * 16 + 15 = 79.
    uint8_t out[32];
    for (size_t i = 0; i < 32; ++i) {
      const int hi = HexDigitValue(hex[2 * i]);
      const int lo = HexDigitValue(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) return kErrorInvalidData;
      out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    std::copy(out, out + 32, digest);
    return 0;
  }

 private:
  enum class State { kStart, kWaitHello, kWaitFinished, kEstablished };
  TlsStep Failed(uint32_t code, uint32_t* error) {
    *error = code;
    return TlsStep::kFailed;
  }

  std::string serverName_;
  size_t maxRecordPlain_;
  State state_ = State::kStart;
  uint8_t version_ = 0;
  std::string certificate_;
};

}  // namespace

// Neither the name nor the digits may contain ';', because CertificateField ends a field there.
std::string LoopbackCertificate(const std::string& name, bool trusted, const std::string& sha256Hex) {
  return "name=" + name + ";trusted=" + (trusted ? "1" : "0") + ";sha256=" + sha256Hex;
}

uint32_t CLoopbackTls::CreateContext(const char* serverName, TlsContextPtr* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested before the name is recorded, so a forced failure adds nothing to ServerNames and leaves
  // *context untouched.
  if (failCreate_ != 0) return failCreate_;
  names_.push_back(serverName);
  *context = std::make_unique<CLoopbackContext>(serverName, maxRecordPlain_);
  return 0;
}

void CLoopbackTls::FailCreate(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failCreate_ = error;
}

std::vector<std::string> CLoopbackTls::ServerNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_;
}

// Handles the whole records in pending_ and keeps a partial one: a 12-byte record that comes as 5
// and 7 bytes is handled on the second call. When the server itself refuses, this call still
// returns true and the following ones false.
bool CLoopbackTlsServer::Feed(const std::string& bytes, std::string* toClient, std::string* plain) {
  if (state_ == State::kBroken) return false;
  pending_ += bytes;
  for (;;) {
    uint8_t type = 0;
    std::string payload;
    size_t total = 0;
    const Parse p = FirstRecord(pending_.data(), pending_.size(), &type, &payload, &total);
    if (p == Parse::kIncomplete) return true;
    if (p == Parse::kBad || !Record(type, payload, toClient, plain)) {
      state_ = State::kBroken;
      return false;
    }
    pending_.erase(0, total);
    if (state_ == State::kBroken) return true;  // refused: the rest goes unread
  }
}

bool CLoopbackTlsServer::Record(uint8_t type, const std::string& payload, std::string* toClient, std::string* plain) {
  switch (state_) {
    case State::kHello:
      if (type != kLoopbackHandshake || payload.compare(0, 1, kClientHello) != 0) return false;
      serverName_ = payload.substr(1);
      if (options_.refuse) {
        *toClient += MakeRecord(kLoopbackAlert, kFailureAlert);
        state_ = State::kBroken;
        return true;
      }
      *toClient += MakeRecord(kLoopbackHandshake, kServerHello + std::string(1, '\x03') +
                                                      std::string(1, static_cast<char>(options_.version)) +
                                                      options_.certificate);
      state_ = State::kFinished;
      return true;
    case State::kFinished:
      if (type != kLoopbackHandshake || payload != kFinished) return false;
      *toClient += MakeRecord(kLoopbackHandshake, kFinished);
      // Follows the finished message in the same output. The client's handshake is done at
      // finished, so the ticket reaches it through Decrypt.
      if (options_.ticket) *toClient += MakeRecord(kLoopbackHandshake, kTicket + "ticket");
      state_ = State::kEstablished;
      return true;
    case State::kEstablished:
      if (type == kLoopbackData) return OpenData(payload, plain);
      if (type == kLoopbackAlert && payload == kCloseAlert) {
        // The state stays kEstablished, so Established() remains true after the client's close.
        clientClosed_ = true;
        return true;
      }
      return false;
    case State::kBroken:
      return false;
  }
  return false;
}

std::string CLoopbackTlsServer::Seal(const std::string& text) const {
  std::string records;
  // A limit of 0 is raised to 1, because the loop would never advance otherwise. With a limit of
  // 4, ten bytes become records of 4, 4 and 2; empty text gives no record.
  const size_t most = options_.maxRecordPlain == 0 ? 1 : options_.maxRecordPlain;
  for (size_t at = 0; at < text.size(); at += most) {
    const size_t n = text.size() - at < most ? text.size() - at : most;
    records += SealData(text.data() + at, n);
  }
  return records;
}

std::string CLoopbackTlsServer::CloseAlert() const { return MakeRecord(kLoopbackAlert, kCloseAlert); }

}  // namespace kovan
