// Placeholder: the PC/SC layer and card operations behind one object.
#pragma once

#include <memory>

#include "base/settings.h"

namespace zk::card {

class CardAccess {
 public:
  virtual ~CardAccess() = default;
};

// The production binding (pcsc-lite).
std::unique_ptr<CardAccess> CreateCardAccess(const AgentSettings& settings);

}  // namespace zk::card
