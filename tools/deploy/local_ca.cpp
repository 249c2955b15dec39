#include "local_ca.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "openssl_handles.h"

namespace deploy {
namespace {

constexpr long kCaDays = 3650;
constexpr long kServerDays = 397;  // what browsers accept for a server certificate

std::string ToPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string KeyToPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool RandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  return ok;
}

Cert NewCert(const char* commonName, long days, EVP_PKEY* subjectKey) {
  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !RandomSerial(cert.get())) return nullptr;
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ZynKolvar deployment"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  if (X509_set_pubkey(cert.get(), subjectKey) != 1) return nullptr;
  return cert;
}

}  // namespace

bool MakeTlsMaterial(TlsMaterial& out, std::string& error) {
  Pkey caKey(EVP_RSA_gen(2048));
  Pkey serverKey(EVP_RSA_gen(2048));
  if (!caKey || !serverKey) {
    error = "cannot generate the TLS keys";
    return false;
  }
  Cert ca = NewCert("ZynKolvar local agent CA", kCaDays, caKey.get());
  bool ok = ca && X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1 &&
            AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
            AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
            AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
            AddExtension(ca.get(), ca.get(), NID_name_constraints,
                         "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost") &&
            X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0;
  Cert server = ok ? NewCert("127.0.0.1", kServerDays, serverKey.get()) : nullptr;
  ok = ok && server && X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1 &&
       AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
       AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
       AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
       AddExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
       AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
       X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0;
  if (!ok) {
    error = "cannot make the local CA or the agent's certificate";
    return false;
  }
  out.caPem = ToPem(ca.get());
  out.serverPem = ToPem(server.get());
  out.serverKeyPem = KeyToPem(serverKey.get());
  // caKey goes out of scope here: nothing can be signed with it again.
  return true;
}

}  // namespace deploy
