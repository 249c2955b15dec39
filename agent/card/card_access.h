// The agent's card access: the PC/SC binding, the reader layer over it and
// the settings the card operations need. The card operations themselves
// (card_connection.h, card_serial.h, pin_operations.h, card_files.h,
// fisc_commands.h) take the layer, a slot and the log object to write to.
#pragma once

#include <memory>
#include <string>

#include "base/settings.h"
#include "card/pcsc_layer.h"

namespace zk::card {

class CardAccess {
 public:
  // Owns the binding.
  CardAccess(std::unique_ptr<platform::PcscApi> api, std::string homeIssuer, PcscLayer::Wait wait = {});
  // Uses a binding the caller keeps alive (tests).
  CardAccess(platform::PcscApi& api, std::string homeIssuer, PcscLayer::Wait wait = {});
  virtual ~CardAccess() = default;

  PcscLayer& layer() { return layer_; }
  // The issuer bank code the cards of the agent's own bank carry.
  const std::string& homeIssuer() const { return homeIssuer_; }

 private:
  std::unique_ptr<platform::PcscApi> ownedApi_;
  std::string homeIssuer_;
  PcscLayer layer_;
};

// The production binding (pcsc-lite).
std::unique_ptr<CardAccess> CreateCardAccess(const AgentSettings& settings);
// Over another binding (tests); api must outlive the result.
std::unique_ptr<CardAccess> CreateCardAccess(platform::PcscApi& api, const AgentSettings& settings,
                                             PcscLayer::Wait wait = {});

}  // namespace zk::card
