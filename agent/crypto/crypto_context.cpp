#include "crypto/crypto_context.h"

namespace zk::crypto {

std::unique_ptr<CryptoContext> CreateCryptoContext(const AgentSettings&) { return std::make_unique<CryptoContext>(); }

}  // namespace zk::crypto
