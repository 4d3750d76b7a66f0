#include "session/tls_roots.h"

#include <openssl/x509.h>

#ifdef _WIN32
// After OpenSSL's headers: its names that wincrypt.h also defines as macros are not used here.
#include <windows.h>
// windows.h first
#include <wincrypt.h>
#endif

namespace ostrel {

void trust_system_roots(boost::asio::ssl::context& context) {
  context.set_default_verify_paths();
#ifdef _WIN32
  // The current user's and the machine's trusted roots, as the system's own TLS would use them.
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return;
  X509_STORE* trusted = SSL_CTX_get_cert_store(context.native_handle());
  for (PCCERT_CONTEXT entry = CertEnumCertificatesInStore(store, nullptr); entry;
       entry = CertEnumCertificatesInStore(store, entry)) {
    const unsigned char* der = entry->pbCertEncoded;
    if (X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded))) {
      X509_STORE_add_cert(trusted, certificate);  // a copy already there is no failure
      X509_free(certificate);
    }
  }
  CertCloseStore(store, 0);
#endif
}

}  // namespace ostrel
