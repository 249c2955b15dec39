/*
 * Builds the card access with or without ownership of the PC/SC binding; the factories take only
 * the home issuer from the settings.
 */
#include "card/card_access.h"

namespace zk::card {

// layer_ is built from *ownedApi_, so ownedApi_ must stay declared before it: built first,
// destroyed last. api must not be null.
CardAccess::CardAccess(std::unique_ptr<platform::PcscApi> api, std::string homeIssuer, PcscLayer::Wait wait)
    : ownedApi_(std::move(api)), homeIssuer_(std::move(homeIssuer)), layer_(*ownedApi_, std::move(wait)) {}

CardAccess::CardAccess(platform::PcscApi& api, std::string homeIssuer, PcscLayer::Wait wait)
    : homeIssuer_(std::move(homeIssuer)), layer_(api, std::move(wait)) {}

std::unique_ptr<CardAccess> CreateCardAccess(const AgentSettings& settings) {
  return std::make_unique<CardAccess>(platform::CreateSystemPcscApi(), settings.homeIssuer);
}

std::unique_ptr<CardAccess> CreateCardAccess(platform::PcscApi& api, const AgentSettings& settings,
                                             PcscLayer::Wait wait) {
  return std::make_unique<CardAccess>(api, settings.homeIssuer, std::move(wait));
}

}  // namespace zk::card
