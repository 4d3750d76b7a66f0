#pragma once
// A self-signed TLS certificate for one host name, made with OpenSSL's own functions (no openssl
// command, which a Windows machine does not have), valid for two days from an hour ago: the
// certificate (its own issuer, a CA, the host as its subject alternative name) and its P-256 key
// as PEM files.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ostrel::test {

inline void write_self_signed_certificate(const std::string& host, const std::filesystem::path& cert_file,
                                          const std::filesystem::path& key_file) {
  auto fail = [](const char* what) { throw std::runtime_error(std::string("test certificate: ") + what); };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) fail("no key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!cert) fail("no certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::string alt_name = "DNS:" + host;
  for (const auto& [nid, value] :
       {std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")},
        std::pair{NID_subject_key_identifier, std::string("hash")}, std::pair{NID_subject_alt_name, alt_name}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) fail("extension refused");
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("not signed");
  auto write = [&](const std::filesystem::path& path, auto&& write_pem) {
    std::FILE* out = std::fopen(path.string().c_str(), "wb");
    if (!out) fail("file not written");
    const bool written = write_pem(out) == 1;
    std::fclose(out);
    if (!written) fail("PEM not written");
  };
  write(cert_file, [&](std::FILE* out) { return PEM_write_X509(out, cert.get()); });
  write(key_file,
        [&](std::FILE* out) { return PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace ostrel::test
