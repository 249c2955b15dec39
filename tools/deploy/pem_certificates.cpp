/*
 * Walks a PEM text through a memory BIO and turns the certificates into SHA-256 fingerprints and
 * DER subject names. Reading stops at the first failure and keeps what came before; running out of
 * text counts as such a failure.
 */
#include "pem_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "openssl_handles.h"

namespace deploy {
namespace {

// Keeps the size within int for BIO_new_mem_buf; a longer text gives an empty list.
constexpr size_t kMostPemBytes = 1 << 20;

// High nibble first: the byte 0x3A becomes "3a".
std::string Hex(const unsigned char* data, unsigned int length) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[data[i] >> 4];
    hex += kHex[data[i] & 15];
  }
  return hex;
}

}  // namespace

std::vector<PemCertificate> ReadPemCertificates(std::string_view pem) {
  std::vector<PemCertificate> out;
  if (pem.size() > kMostPemBytes) return out;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return out;
  for (;;) {
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1) break;
    // Starting from null makes i2d_X509_NAME allocate the buffer, which is freed below once the
    // string holds a copy.
    unsigned char* subject = nullptr;
    int subjectLength = i2d_X509_NAME(X509_get_subject_name(cert.get()), &subject);
    if (subjectLength <= 0) break;
    out.push_back({Hex(digest, length), std::string(reinterpret_cast<char*>(subject), subjectLength)});
    OPENSSL_free(subject);
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  return out;
}

}  // namespace deploy
