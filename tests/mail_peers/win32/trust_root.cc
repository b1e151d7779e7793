// Puts a certificate among the local machine's trusted roots, or takes it
// out again: the TLS tests' authority, for the length of the run.
//
//   trust_root add|remove FILE.der
//
// A separate program because Wine reads the machine's roots once per
// process: a process that trusts a root it added itself would not see it.
// Exit code 0 on success, 1 on a failed step (with the error on stderr).
#include <windows.h>
// wincrypt.h builds on windows.h.
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "remove") != 0)) {
    std::fprintf(stderr, "usage: trust_root add|remove FILE.der\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PCCERT_CONTEXT certificate = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  if (certificate == nullptr) {
    std::fprintf(stderr, "CertCreateCertificateContext(%s): %lu\n", argv[2], GetLastError());
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
  if (store == nullptr) {
    std::fprintf(stderr, "CertOpenStore(Root): %lu\n", GetLastError());
    return 1;
  }
  int result = 0;
  if (argv[1][0] == 'a') {
    if (!CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      std::fprintf(stderr, "CertAddCertificateContextToStore: %lu\n", GetLastError());
      result = 1;
    }
  } else if (PCCERT_CONTEXT found =
                 CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr)) {
    if (!CertDeleteCertificateFromStore(found)) {
      std::fprintf(stderr, "CertDeleteCertificateFromStore: %lu\n", GetLastError());
      result = 1;
    }
  }
  CertFreeCertificateContext(certificate);
  CertCloseStore(store, 0);
  return result;
}
