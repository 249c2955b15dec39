#include "local_ca.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <ctime>

#include "openssl_handles.h"

namespace deploy {
namespace {

constexpr long kSecondsPerDay = 24L * 3600L;

// The buffer belongs to the memory BIO and is not NUL-terminated, so the text is copied by length
// before the BIO goes away.
std::string ToPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// With no cipher and no password the key is written as unencrypted PKCS#8, so the text itself must
// be kept private.
std::string KeyToPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// OpenSSL works out "hash" from the public key of cert and "keyid:always" from the key identifier
// of issuer, so both must be in place before those calls. X509_add_ext stores a copy, which is why
// ext is freed on success too.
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
  // With the top bit clear the DER integer needs no leading zero byte and stays within 16 bytes: a
  // first byte of 0xFF becomes 0x7F.
  bytes[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  return ok;
}

// The result has no issuer, extensions or signature yet; MakeTlsMaterial adds them, the signature
// last. Null on failure.
Cert NewCert(const std::string& commonName, long days, EVP_PKEY* subjectKey) {
  Cert cert(X509_new());
  // The encoded value 2 means X.509 v3, the version that may carry extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !RandomSerial(cert.get())) return nullptr;
  // Starting an hour back keeps the new certificate valid on a clock that is slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kSecondsPerDay);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // OurSubject expects O at index 0 and CN at index 1, so these two calls must keep their order.
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kCaOrganization), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  if (X509_set_pubkey(cert.get(), subjectKey) != 1) return nullptr;
  return cert;
}

// Reads the first certificate and ignores what follows it; null when there is none or it cannot be
// decoded.
Cert ReadCert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Pkey ReadKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The bytes are taken by length, so a NUL inside an entry stays in the text and makes comparisons
// fail. The index must be below the entry count.
std::string EntryText(const X509_NAME* name, int index) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<size_t>(ASN1_STRING_length(data)));
}

int EntryNid(const X509_NAME* name, int index) {
  return OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name, index)));
}

// True for an empty text, so OurSubject checks the length first.
bool IsLowerHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The common name of a new CA: ours and a random part, so that every CA
// of the kit has a subject of its own.
std::string NewCaCommonName() {
  unsigned char bytes[kCaSubjectRandomBytes];
  // An empty name tells MakeTlsMaterial that no random bytes were to be had, and it then makes no
  // CA.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string name = std::string(kCaCommonName) + " ";
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name;
}

// Exactly what MakeTlsMaterial writes: a critical constraint that permits
// 127.0.0.1/32 and localhost and nothing else.
bool ConstrainedToLoopback(X509* ca) {
  int critical = 0;
  // Null when the extension is absent, occurs twice or cannot be decoded.
  auto* nc = static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_name_constraints, &critical, nullptr));
  if (!nc) return false;
  // The count is -1 for a missing list and 0 for an empty one; both mean that nothing is excluded.
  bool ok = critical == 1 && sk_GENERAL_SUBTREE_num(nc->excludedSubtrees) <= 0 &&
            sk_GENERAL_SUBTREE_num(nc->permittedSubtrees) == 2;
  // With exactly two entries, both flags can only end up true when one is the address and the
  // other the name; two addresses leave dns false.
  bool ip = false, dns = false;
  for (int i = 0; ok && i < 2; ++i) {
    GENERAL_SUBTREE* tree = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i);
    GENERAL_NAME* name = tree->base;
    if (name->type == GEN_IPADD) {
      static const unsigned char loopback[8] = {127, 0, 0, 1, 255, 255, 255, 255};
      ip = ASN1_STRING_length(name->d.iPAddress) == 8 &&
           std::equal(loopback, loopback + 8, ASN1_STRING_get0_data(name->d.iPAddress));
    } else if (name->type == GEN_DNS) {
      const unsigned char* text = ASN1_STRING_get0_data(name->d.dNSName);
      dns = std::string(reinterpret_cast<const char*>(text),
                        static_cast<size_t>(ASN1_STRING_length(name->d.dNSName))) == "localhost";
    }
  }
  NAME_CONSTRAINTS_free(nc);
  return ok && ip && dns;
}

// Valid now and still valid minDaysLeft days from now.
bool ValidFor(X509* cert, long minDaysLeft) {
  time_t now = time(nullptr);
  time_t until = now + minDaysLeft * kSecondsPerDay;
  // X509_cmp_time returns 0 for a time it cannot read, so the strict comparisons refuse such a
  // certificate. With minDaysLeft 30, one that ends in 29 days fails.
  return X509_cmp_time(X509_get0_notBefore(cert), &now) < 0 && X509_cmp_time(X509_get0_notAfter(cert), &until) > 0;
}

bool OurSubject(const X509_NAME* name) {
  // The count comes first so that indexes 0 and 1 are known to exist.
  if (!name || X509_NAME_entry_count(name) != 2 || EntryNid(name, 0) != NID_organizationName ||
      EntryNid(name, 1) != NID_commonName || EntryText(name, 0) != kCaOrganization)
    return false;
  const std::string cn = EntryText(name, 1);
  const std::string prefix = std::string(kCaCommonName) + " ";
  if (cn == kCaCommonName) return true;  // every CA made before subjects had a part of their own
  // The length must be 25 for the prefix and 16 for the hex digits, 41 in all; upper-case digits
  // are refused.
  return cn.size() == prefix.size() + 2 * kCaSubjectRandomBytes && cn.compare(0, prefix.size(), prefix) == 0 &&
         IsLowerHex(cn.substr(prefix.size()));
}

}  // namespace

bool IsOurCaSubject(std::string_view subjectDer) {
  const auto* data = reinterpret_cast<const unsigned char*>(subjectDer.data());
  X509_NAME* name = d2i_X509_NAME(nullptr, &data, static_cast<long>(subjectDer.size()));
  // d2i_X509_NAME moves data past what it parsed, so bytes left over after the name make the
  // answer false.
  bool ours =
      name && data == reinterpret_cast<const unsigned char*>(subjectDer.data()) + subjectDer.size() && OurSubject(name);
  X509_NAME_free(name);
  return ours;
}

std::string CaProblem(const std::string& caPem) {
  Cert ca = ReadCert(caPem);
  if (!ca) return "the CA cannot be read as PEM";
  // Equal names alone do not prove a self-signed certificate, so the signature is also verified
  // with the certificate's own key. Dates are left to MaterialProblem.
  if (!OurSubject(X509_get_subject_name(ca.get())) || X509_check_ca(ca.get()) < 1 ||
      X509_NAME_cmp(X509_get_issuer_name(ca.get()), X509_get_subject_name(ca.get())) != 0 ||
      X509_verify(ca.get(), X509_get0_pubkey(ca.get())) != 1 || !ConstrainedToLoopback(ca.get()))
    return "the CA is not a ZynKolvar CA constrained to 127.0.0.1 and localhost";
  return {};
}

std::string MaterialProblem(const TlsMaterial& material, long minDaysLeft) {
  Cert ca = ReadCert(material.caPem);
  Cert server = ReadCert(material.serverPem);
  Pkey key = ReadKey(material.serverKeyPem);
  if (!ca || !server || !key) return "a file cannot be read as PEM";
  if (X509_check_private_key(server.get(), key.get()) != 1) return "the key is not the certificate's";
  if (std::string problem = CaProblem(material.caPem); !problem.empty()) return problem;
  // X509_verify checks the signature alone, hence the separate comparison of names. The address is
  // looked up in the subject alternative name, not in the CN.
  if (X509_NAME_cmp(X509_get_issuer_name(server.get()), X509_get_subject_name(ca.get())) != 0 ||
      X509_verify(server.get(), X509_get0_pubkey(ca.get())) != 1 ||
      X509_check_ip_asc(server.get(), "127.0.0.1", 0) != 1)
    return "the certificate is not the CA's certificate for 127.0.0.1";
  if (!ValidFor(ca.get(), minDaysLeft) || !ValidFor(server.get(), minDaysLeft))
    return "it expires within " + std::to_string(minDaysLeft) + " days";
  return {};
}

std::string FirstCertificatePem(const std::string& pem) {
  Cert cert = ReadCert(pem);
  return cert ? ToPem(cert.get()) : std::string();
}

std::string Sha256Fingerprint(const std::string& certificatePem) {
  Cert cert = ReadCert(certificatePem);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!cert || X509_digest(cert.get(), EVP_sha256(), md, &len) != 1) return {};
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // A colon goes before each pair but the first: 32 bytes give 64 digits and 31 colons, 95
    // characters.
    if (i) out.push_back(':');
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

bool MakeTlsMaterial(TlsMaterial& out, std::string& error, long days) {
  Pkey caKey(EVP_RSA_gen(2048));
  Pkey serverKey(EVP_RSA_gen(2048));
  if (!caKey || !serverKey) {
    error = "cannot generate the TLS keys";
    return false;
  }
  const std::string caName = NewCaCommonName();
  Cert ca = caName.empty() ? nullptr : NewCert(caName, days, caKey.get());
  // The issuer is the CA's own subject. Signing comes last because the signature covers the names
  // and extensions; pathlen:0 lets this CA issue no further CAs.
  bool ok = ca && X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1 &&
            AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
            AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
            AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
            AddExtension(ca.get(), ca.get(), NID_name_constraints,
                         "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost") &&
            X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0;
  Cert server = ok ? NewCert("127.0.0.1", days, serverKey.get()) : nullptr;
  // The authority key identifier is copied from the CA's subject key identifier, so the CA must be
  // complete by now.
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
  // The caller's material is written only after every step succeeded, so a failure leaves it as it
  // was.
  out.caPem = ToPem(ca.get());
  out.serverPem = ToPem(server.get());
  out.serverKeyPem = KeyToPem(serverKey.get());
  // caKey goes out of scope here: nothing can be signed with it again.
  return true;
}

}  // namespace deploy
