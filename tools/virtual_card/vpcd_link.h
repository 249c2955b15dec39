// The card's side of vpcd's socket protocol. vpcd listens; the card connects
// as a TCP client and then answers what vpcd sends. Every message is a 2-byte
// big-endian length and a payload; a 1-byte payload is a control code (0 power
// off, 1 power on, 2 reset, 4 send the ATR), any other payload is a command
// APDU answered with the response APDU. vpcd reports the card present while
// the connection stands, so closing it pulls the card and connecting again
// inserts it. Each message goes out in one write with TCP_NODELAY, and what
// vpcd sends is acknowledged at once (TCP_QUICKACK before every read), so an
// APDU costs no delayed-ACK wait.
#pragma once

#include <asio.hpp>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "apdu_log.h"
#include "fisc_card.h"

namespace zk::vcard {

class VpcdLink {
 public:
  VpcdLink(asio::io_context& io, asio::ip::tcp::endpoint vpcd, FiscCard& card, ApduLog& log, std::ostream& diagnostics);

  // Into the reader: connect, and keep trying until vpcd takes the connection.
  void Insert();
  // Out of the reader: close the connection and stay out until Insert.
  void Pull();
  // Ends every pending operation (for shutdown).
  void Close();

 private:
  void Connect();
  void RetryLater();
  void AcknowledgeAtOnce();
  void ReadLength(unsigned generation);
  void ReadPayload(unsigned generation, size_t length);
  void Handle(unsigned generation);
  void Send(unsigned generation, std::vector<uint8_t> payload);
  void Lost(unsigned generation, const asio::error_code& error);

  asio::ip::tcp::endpoint vpcd_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer retry_;
  FiscCard& card_;
  ApduLog& log_;
  std::ostream& diagnostics_;
  std::array<uint8_t, 2> length_{};
  std::vector<uint8_t> payload_;
  bool inserted_ = false;
  bool connected_ = false;
  unsigned generation_ = 0;  // handlers of an older connection do nothing
};

}  // namespace zk::vcard
