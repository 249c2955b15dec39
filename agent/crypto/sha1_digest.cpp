/*
 * Computes SHA-1 through OpenSSL's EVP interface, in one call or piece by piece. The piecewise
 * form carries a success flag from the constructor through each step, so that after one failure
 * the later steps do nothing and the digest comes out as zeros.
 */
#include "crypto/sha1_digest.h"

#include <openssl/evp.h>

#include "base/openssl_handles.h"

namespace zk::crypto {

struct Sha1::Impl {
  ossl::MdCtx ctx;
  bool ok = false;
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {
  impl_->ctx.reset(EVP_MD_CTX_new());
  impl_->ok = impl_->ctx && EVP_DigestInit_ex2(impl_->ctx.get(), EVP_sha1(), nullptr) == 1;
}

Sha1::~Sha1() = default;

bool Sha1::Add(std::span<const uint8_t> data) {
  if (impl_->ok && !data.empty()) impl_->ok = EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size()) == 1;
  return impl_->ok;
}

bool Sha1::Finish(Sha1Digest& digest) {
  unsigned int length = 0;
  // The final call ends the context and nothing starts it again, so one object serves one message.
  if (impl_->ok) impl_->ok = EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &length) == 1 && length == kSha1Bytes;
  if (!impl_->ok) digest.fill(0);
  return impl_->ok;
}

int SHA1_Digest(std::span<const uint8_t> data, Sha1Digest& digest) {
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 || length != kSha1Bytes) {
    digest.fill(0);
    return -1;
  }
  return 0;
}

}  // namespace zk::crypto
