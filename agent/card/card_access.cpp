#include "card/card_access.h"

namespace zk::card {

std::unique_ptr<CardAccess> CreateCardAccess(const AgentSettings&) { return std::make_unique<CardAccess>(); }

}  // namespace zk::card
