/*
 * Creates a self-signed authority, has it sign a server certificate, and returns both with the
 * server's key as PEM text. Each certificate is filled in first and signed last, because the
 * signature covers the extensions. The authority's key is used for both signatures and is not part
 * of the result. Failed checks throw, and the smart pointers release the OpenSSL objects on that
 * path too.
 */
#include "support/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace vexo::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  // The context tells OpenSSL which certificates a value refers to: "hash" is computed from the
  // subject's key, while "keyid" is copied from the issuer. The authority therefore needs its key
  // identifier before the server certificate asks for it.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "bad extension");
  // The certificate receives a copy, appended at the end because of -1, so the original is freed
  // here.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// An unsigned certificate for `subject_key` named `common_name`, issued by `issuer` (by itself when null),
// valid from an hour ago for a day.
Cert issue(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer, long serial) {
  Cert cert(X509_new(), &X509_free);
  check(cert != nullptr, "allocation failed");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), subject_key);
  return cert;
}

// X509_sign returns the signature's size, not 1, so success is any value above zero.
void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signing failed"); }

std::string pem(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(bio && write(bio.get()) == 1, "PEM encoding failed");
  char* data = nullptr;
  // The bytes still belong to the BIO, so they are copied into a string before it is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

bool is_ip_address(const std::string& name) {
  return name.find_first_not_of("0123456789.") == std::string::npos || name.find(':') != std::string::npos;
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& names) {
  const Key authority_key = new_key();
  const Cert authority = issue(authority_key.get(), "Test Authority", nullptr, 1);
  add_extension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
  sign(authority.get(), authority_key.get());

  const Key server_key = new_key();
  const Cert server = issue(server_key.get(), names.empty() ? "server" : names.front(), authority.get(), 2);
  std::string alt_names;
  for (const auto& name : names) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(server.get(), authority.get(), NID_basic_constraints, "CA:FALSE");
  add_extension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), authority.get(), NID_authority_key_identifier, "keyid");
  if (!alt_names.empty()) add_extension(server.get(), authority.get(), NID_subject_alt_name, alt_names);
  sign(server.get(), authority_key.get());

  TestCertificates out;
  out.authority_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, authority.get()); });
  out.certificate_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
  out.key_pem = pem(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

}  // namespace vexo::test
