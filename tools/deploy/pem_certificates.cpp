/*
 * Turns PEM or DER input into plain values: a digest, a subject and the full DER. Both readers
 * parse with OpenSSL and pass the result to Describe, so equal certificates give equal values
 * whichever way they came. Each clears OpenSSL's error queue after parsing, so a later caller does
 * not find stale errors there.
 */
#include "pem_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "openssl_handles.h"

namespace deploy {
namespace {

// The limit, 1,048,576 bytes, also keeps the sizes within the int and long that OpenSSL takes.
constexpr size_t kMostPemBytes = 1 << 20;

std::string Hex(const unsigned char* data, unsigned int length) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[data[i] >> 4];
    hex += kHex[data[i] & 15];
  }
  return hex;
}

// Given a null pointer, the i2d calls allocate the buffer themselves, so each is copied into a
// string and then freed.
std::optional<PemCertificate> Describe(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return std::nullopt;
  unsigned char* subject = nullptr;
  int subjectLength = i2d_X509_NAME(X509_get_subject_name(cert), &subject);
  if (subjectLength <= 0) return std::nullopt;
  std::string name(reinterpret_cast<char*>(subject), subjectLength);
  OPENSSL_free(subject);
  unsigned char* whole = nullptr;
  int wholeLength = i2d_X509(cert, &whole);
  if (wholeLength <= 0) return std::nullopt;
  PemCertificate described{Hex(digest, length), std::move(name),
                           std::string(reinterpret_cast<char*>(whole), wholeLength)};
  OPENSSL_free(whole);
  return described;
}

}  // namespace

std::vector<PemCertificate> ReadPemCertificates(std::string_view pem) {
  std::vector<PemCertificate> out;
  // An oversized text gives the same empty result as one without certificates.
  if (pem.size() > kMostPemBytes) return out;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return out;
  for (;;) {
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    auto described = Describe(cert.get());
    if (!described) break;
    out.push_back(std::move(*described));
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  return out;
}

std::optional<PemCertificate> ReadDerCertificate(std::span<const uint8_t> der) {
  if (der.size() > kMostPemBytes) return std::nullopt;
  const unsigned char* data = der.data();
  Cert cert(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  ERR_clear_error();
  // The parser stops after one certificate; trailing bytes mean the input was not exactly that.
  if (!cert || data != der.data() + der.size()) return std::nullopt;
  return Describe(cert.get());
}

}  // namespace deploy
