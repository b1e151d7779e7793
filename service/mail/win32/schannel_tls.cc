/*
 * Runs the client side of a TLS connection through Schannel without touching a socket: the caller
 * passes in the bytes it received and sends out the tokens and records it gets back. CreateContext
 * acquires a credentials handle and hands it to a context object, which then owns it. Handshake
 * must reach kDone before the other operations, because it builds the security context they share
 * and reads the record sizes that Encrypt needs. Validation is manual, so a finished handshake
 * says nothing about who the server is; the caller has to ask VerifyServer or CertificateSha256.
 */
#include "service/mail/win32/schannel_tls.h"

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS and TLS_PARAMETERS
#include <windows.h>
// The order matters: windows.h, then what the SSPI headers build on.
#include <bcrypt.h>
#include <subauth.h>
#include <wincrypt.h>
// The SSPI headers.
#include <schannel.h>
#include <security.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/win32/handles.h"

namespace kovan {
namespace {

constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
// ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate the output tokens, which is why the output
// buffers start as null and are released with FreeContextBuffer.
constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;

// SECURITY_STATUS is signed; the cast keeps the bit pattern, so SEC_E_INCOMPLETE_MESSAGE comes out
// as 0x80090318.
uint32_t Status(SECURITY_STATUS s) { return static_cast<uint32_t>(s); }

class CSchannelContext : public ITlsContext {
 public:
  // Takes over the credentials handle; the caller must not free it afterwards.
  CSchannelContext(CredHandle credentials, std::string serverName)
      : credentials_(credentials), serverName_(std::move(serverName)) {}
  // The context goes before the credentials it was made from, and only if a handshake call ever
  // created it.
  ~CSchannelContext() override {
    if (hasContext_) DeleteSecurityContext(&context_);
    FreeCredentialsHandle(&credentials_);
  }
  // A copy would release the same two handles a second time.
  CSchannelContext(const CSchannelContext&) = delete;
  CSchannelContext& operator=(const CSchannelContext&) = delete;

  // One handshake step. The first call sends only the server name and ignores the input; later
  // calls feed the server's bytes to the existing context. Whatever is appended to token has to be
  // sent to the server.
  TlsStep Handshake(const char* input, size_t length, size_t* consumed, std::string* token, uint32_t* error) override {
    *consumed = 0;
    // Schannel wants a writable buffer, so it gets a copy and the caller's bytes stay intact for
    // another try.
    std::vector<char> bytes(input, input + length);
    for (;;) {
      // The empty second buffer is where Schannel reports bytes it did not use.
      SecBuffer in[2] = {{static_cast<ULONG>(bytes.size()), SECBUFFER_TOKEN, bytes.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
      ULONG attributes = 0;
      const bool first = !hasContext_;
      const SECURITY_STATUS s = InitializeSecurityContextA(
          &credentials_, first ? nullptr : &context_, first ? const_cast<char*>(serverName_.c_str()) : nullptr,
          kRequest, 0, 0, first ? nullptr : &inDesc, 0, &context_, &outDesc, &attributes, nullptr);
      // Success and informational codes are not negative. After an error on the first call there
      // is no context to delete.
      if (first && s >= 0) hasContext_ = true;
      // Collected before the status is examined, since a failing handshake can still produce an
      // alert for the server.
      if (out[0].pvBuffer != nullptr) {
        token->append(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
        FreeContextBuffer(out[0].pvBuffer);
      }
      // The server asked for a client certificate: there is none to give.
      if (s == SEC_I_INCOMPLETE_CREDENTIALS) continue;
      // Unused bytes sit at the end of the input: with 500 bytes in and 120 extra, consumed
      // becomes 380 and the caller must keep the last 120 for its next call.
      const size_t extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
      // consumed is still 0 here: the caller keeps everything and calls again with more bytes
      // added.
      if (s == SEC_E_INCOMPLETE_MESSAGE) return TlsStep::kIncomplete;
      if (s == SEC_I_CONTINUE_NEEDED) {
        *consumed = bytes.size() - extra;
        return TlsStep::kContinue;
      }
      if (s != SEC_E_OK) {
        *error = Status(s);
        return TlsStep::kFailed;
      }
      *consumed = bytes.size() - extra;
      // The sizes exist only once the handshake is complete. Until then sizes_ is all zero and
      // Encrypt refuses any data that is not empty.
      const SECURITY_STATUS q = QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
      if (q != SEC_E_OK) {
        *error = Status(q);
        return TlsStep::kFailed;
      }
      return TlsStep::kDone;
    }
  }

  size_t MaxRecordPlain() override { return sizes_.cbMaximumMessage; }

  // Makes one record from at most MaxRecordPlain() bytes; longer data must be split by the caller.
  // On failure record is left unchanged.
  uint32_t Encrypt(const char* plain, size_t length, std::string* record) override {
    if (length > sizes_.cbMaximumMessage) return ERROR_INVALID_PARAMETER;
    // Header, data and trailer lie back to back because encryption works in place. With a header
    // of 13, a trailer of 16 and 100 plain bytes, the buffer has 129 bytes, the data starts at 13
    // and the trailer at 113.
    std::vector<char> buffer(sizes_.cbHeader + length + sizes_.cbTrailer);
    std::memcpy(buffer.data() + sizes_.cbHeader, plain, length);
    SecBuffer b[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, buffer.data()},
                      {static_cast<ULONG>(length), SECBUFFER_DATA, buffer.data() + sizes_.cbHeader},
                      {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, buffer.data() + sizes_.cbHeader + length},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS s = EncryptMessage(&context_, 0, &desc, 0);
    if (s != SEC_E_OK) return Status(s);
    // EncryptMessage updates the buffer sizes, and the trailer may turn out shorter than the
    // maximum reserved for it, so the sum is used and not the size of the whole buffer.
    record->append(buffer.data(), b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
    return 0;
  }

  // Decrypts one record in place, so data is overwritten. On kIncomplete and kFailed consumed is
  // not set, and the caller must not read it.
  TlsStep Decrypt(char* data, size_t length, size_t* consumed, std::string* plain, uint32_t* error) override {
    SecBuffer b[4] = {{static_cast<ULONG>(length), SECBUFFER_DATA, data},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS s = DecryptMessage(&context_, &desc, 0, nullptr);
    if (s == SEC_E_INCOMPLETE_MESSAGE) return TlsStep::kIncomplete;
    if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE && s != SEC_I_CONTEXT_EXPIRED) {
      *error = Status(s);
      return TlsStep::kFailed;
    }
    size_t extra = 0;
    // DecryptMessage rewrites the buffer types, so the plaintext and the leftover are found by
    // type and not by position. Of 1000 bytes with 300 extra, 700 are consumed.
    for (const SecBuffer& x : b) {
      if (x.BufferType == SECBUFFER_DATA && x.pvBuffer != nullptr) {
        plain->append(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
      }
      if (x.BufferType == SECBUFFER_EXTRA) extra = x.cbBuffer;
    }
    *consumed = length - extra;
    // Decided last, so that plain and consumed are already filled in for these two results as
    // well.
    if (s == SEC_I_RENEGOTIATE) return TlsStep::kRenegotiate;
    if (s == SEC_I_CONTEXT_EXPIRED) return TlsStep::kClosed;
    return TlsStep::kDone;
  }

  // Takes two steps: the control token puts the context into shutdown, then another
  // InitializeSecurityContext call produces the alert to send. Returns an empty string when there
  // is nothing to send.
  std::string CloseNotify() override {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof(type), SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&context_, &controlDesc) != SEC_E_OK) return std::string();
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    InitializeSecurityContextA(&credentials_, &context_, nullptr, kRequest, 0, 0, nullptr, 0, &context_, &outDesc,
                               &attributes, nullptr);
    std::string alert;
    if (out.pvBuffer != nullptr) {
      alert.assign(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
      FreeContextBuffer(out.pvBuffer);
    }
    return alert;
  }

  uint32_t Protocol() override {
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return 0;
    return info.dwProtocol;
  }

  // Returns 0 only when the chain could be built and the SSL policy accepts it for serverName,
  // which must not be null. Other values come from SSPI, GetLastError or the policy status.
  uint32_t VerifyServer(const char* serverName) override {
    CCertContextHolder held;
    const SECURITY_STATUS s = QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, held.Put());
    if (s != SEC_E_OK) return Status(s);
    const PCCERT_CONTEXT certificate = held.Get();
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH), const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                      const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    // With OR, a certificate valid for one of the three usages is enough.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 3;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    uint32_t result = 0;
    // The machine's trusted roots, and the certificates the server sent.
    if (!CertGetCertificateChain(HCCE_LOCAL_MACHINE, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr,
                                 &chain)) {
      result = GetLastError();
    } else {
      // The length -1 below converts the terminator too, hence the extra element: "mail" needs 5.
      std::wstring name(std::strlen(serverName) + 1, L'\0');
      const int n = MultiByteToWideChar(CP_ACP, 0, serverName, -1, name.data(), static_cast<int>(name.size()));
      name.resize(n > 0 ? static_cast<size_t>(n) : 1);
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof(ssl);
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.pwszServerName = name.data();
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof(policy);
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof(status);
      // The return value only tells whether the check could be carried out; the verdict on the
      // certificate is in status.dwError.
      if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        result = GetLastError();
      } else {
        result = status.dwError;
      }
      CertFreeCertificateChain(chain);
    }
    return result;
  }

  // Hashes the whole encoded certificate, so a renewed certificate gives another digest even if
  // its key is the same. digest is written only on success.
  uint32_t CertificateSha256(uint8_t (&digest)[32]) override {
    CCertContextHolder held;
    const SECURITY_STATUS s = QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, held.Put());
    if (s != SEC_E_OK) return Status(s);
    const PCCERT_CONTEXT certificate = held.Get();
    BYTE hash[32];
    DWORD length = sizeof(hash);
    uint32_t result = 0;
    if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, certificate->pbCertEncoded,
                               certificate->cbCertEncoded, hash, &length)) {
      result = GetLastError();
    } else if (length != sizeof(hash)) {
      result = NTE_BAD_LEN;
    } else {
      std::memcpy(digest, hash, sizeof(hash));
    }
    return result;
  }

 private:
  CredHandle credentials_;
  std::string serverName_;
  CtxtHandle context_{};
  // Tells the first handshake call from later ones, and the destructor whether context_ is real.
  bool hasContext_ = false;
  SecPkgContext_StreamSizes sizes_{};
};

SECURITY_STATUS Acquire(void* authData, CredHandle* credentials) {
  return AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, authData,
                                   nullptr, nullptr, credentials, nullptr);
}

}  // namespace

// context is set only on success; a null serverName becomes an empty name.
uint32_t CSchannelTls::CreateContext(const char* serverName, TlsContextPtr* context) {
  CredHandle credentials{};
  // A failure as the start value sends kLegacy straight into the SCHANNEL_CRED branch.
  SECURITY_STATUS s = SEC_E_UNSUPPORTED_FUNCTION;
  if (form_ == Credentials::kCurrent) {
    TLS_PARAMETERS parameters{};
    // This field lists what is disabled, so the mask is inverted: 0x800 and 0x2000 give
    // 0xFFFFD7FF, which leaves TLS 1.2 and 1.3. The legacy structure below lists what is enabled
    // instead.
    parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS current{};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = kCredentialFlags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    s = Acquire(&current, &credentials);
  }
  if (s != SEC_E_OK) {
    SCHANNEL_CRED legacy{};
    legacy.dwVersion = SCHANNEL_CRED_VERSION;
    legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    legacy.dwFlags = kCredentialFlags;
    s = Acquire(&legacy, &credentials);
  }
  if (s != SEC_E_OK) return Status(s);
  *context = std::make_unique<CSchannelContext>(credentials, serverName != nullptr ? serverName : "");
  return 0;
}

}  // namespace kovan
