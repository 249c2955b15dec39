// Placeholder: the deployment's keys and the cipher operations behind one object.
#pragma once

#include <memory>

#include "base/settings.h"

namespace zk::crypto {

class CryptoContext {
 public:
  virtual ~CryptoContext() = default;
};

std::unique_ptr<CryptoContext> CreateCryptoContext(const AgentSettings& settings);

}  // namespace zk::crypto
