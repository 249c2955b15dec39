/*
 * Runs one connection to vpcd as a chain of asio handlers: connect, read a length, read that many
 * bytes, handle them, send an answer if one is due, and read the next length. One operation on the
 * socket is pending at a time, so the length and payload buffers can be shared members. A failed
 * connect or a broken link leads to a timed retry. Handlers hold a plain this and nothing locks,
 * so the link must outlive them and calls must not overlap them.
 */
#include "vpcd_link.h"

#include <chrono>
#include <memory>
#include <utility>

#include "platform/tcp_socket.h"

namespace zk::vcard {
namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(200);
constexpr uint8_t kPowerOff = 0, kPowerOn = 1, kReset = 2, kAskAtr = 4;

}  // namespace

VpcdLink::VpcdLink(asio::io_context& io, asio::ip::tcp::endpoint vpcd, FiscCard& card, ApduLog& log,
                   std::ostream& diagnostics)
    : vpcd_(std::move(vpcd)), socket_(io), retry_(io), card_(card), log_(log), diagnostics_(diagnostics) {}

void VpcdLink::Insert() {
  if (inserted_) return;
  inserted_ = true;
  log_.Event("inserted");
  Connect();
}

void VpcdLink::Pull() {
  // A second Pull does nothing, so the log gets one event for each removal.
  if (!inserted_) return;
  inserted_ = false;
  Close();
  card_.ResetSession();  // no power without the reader
  log_.Event("pulled");
}

void VpcdLink::Close() {
  // Cancelled operations still run their handlers. Raising the number first makes those return
  // before they reach Lost, which would log a lost link and start a retry.
  ++generation_;
  connected_ = false;
  retry_.cancel();
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void VpcdLink::Connect() {
  // A new number for each attempt: if attempt 5 is replaced by 6, the handler that captured 5 sees
  // the mismatch and leaves the new socket alone.
  unsigned generation = ++generation_;
  asio::error_code ignored;
  socket_.close(ignored);
  socket_.async_connect(vpcd_, [this, generation](const asio::error_code& error) {
    if (generation != generation_) return;
    if (error) {
      RetryLater();
      return;
    }
    connected_ = true;
    diagnostics_ << "connected to vpcd at " << vpcd_ << std::endl;
    // Each answer goes out in one segment at once; Nagle's wait for the ACK
    // of the one before would only add the peer's delayed-ACK time.
    asio::error_code optionError;
    socket_.set_option(asio::ip::tcp::no_delay(true), optionError);
    ReadLength(generation);
  });
}

void VpcdLink::RetryLater() {
  if (!inserted_) return;
  unsigned generation = generation_;
  retry_.expires_after(kRetryInterval);
  retry_.async_wait([this, generation](const asio::error_code& error) {
    // Cancelling cannot recall a wait that has already expired and is queued without an error, so
    // the generation and inserted_ are checked as well.
    if (!error && generation == generation_ && inserted_) Connect();
  });
}

void VpcdLink::Lost(unsigned generation, const asio::error_code& error) {
  if (generation != generation_) return;
  diagnostics_ << "vpcd closed the connection (" << error.message() << "); connecting again" << std::endl;
  connected_ = false;
  // A broken link counts as loss of power, so no session state carries over to the next
  // connection.
  card_.ResetSession();
  log_.Event("link lost");
  asio::error_code ignored;
  socket_.close(ignored);
  RetryLater();
}

// vpcd's next write waits (Nagle) until the card has acknowledged what vpcd
// sent before, and a delayed ACK made that about 40 ms per APDU: acknowledge
// at once instead. Linux falls back to delayed ACKs as the exchange goes on,
// so this is armed again before every read, which also sends an ACK that is
// already due.
void VpcdLink::AcknowledgeAtOnce() { platform::AcknowledgeAtOnce(socket_.native_handle()); }

void VpcdLink::ReadLength(unsigned generation) {
  AcknowledgeAtOnce();
  asio::async_read(socket_, asio::buffer(length_), [this, generation](const asio::error_code& error, size_t) {
    if (generation != generation_) return;
    if (error) {
      Lost(generation, error);
      return;
    }
    // High byte first: 01 05 gives 1 * 256 + 5 = 261 bytes to read.
    size_t length = static_cast<size_t>(length_[0] << 8 | length_[1]);
    ReadPayload(generation, length);
  });
}

void VpcdLink::ReadPayload(unsigned generation, size_t length) {
  // Sized before the read, because async_read finishes only when the whole buffer is full.
  payload_.assign(length, 0);
  AcknowledgeAtOnce();
  asio::async_read(socket_, asio::buffer(payload_), [this, generation](const asio::error_code& error, size_t) {
    if (generation != generation_) return;
    if (error) {
      Lost(generation, error);
      return;
    }
    Handle(generation);
  });
}

void VpcdLink::Handle(unsigned generation) {
  // The size alone tells a control code from an APDU; an empty payload therefore takes the APDU
  // path below.
  if (payload_.size() == 1) {
    switch (payload_[0]) {
      case kPowerOff:
        card_.ResetSession();
        log_.Event("power off");
        break;
      case kPowerOn:
        card_.ResetSession();
        log_.Event("power on");
        break;
      case kReset:
        card_.ResetSession();
        log_.Event("reset");
        break;
      case kAskAtr:
        Send(generation, card_.Atr());
        // Returns without reading, since Send starts the next read once the ATR is written; the
        // other codes get no answer and read on at once.
        return;
      default:
        diagnostics_ << "unknown control code " << static_cast<int>(payload_[0]) << " ignored" << std::endl;
        break;
    }
    ReadLength(generation);
    return;
  }
  log_.Command(payload_);
  std::vector<uint8_t> response = card_.Process(payload_);
  if (!card_.LastNote().empty()) log_.Event(card_.LastNote());
  log_.Response(response);
  Send(generation, std::move(response));
}

void VpcdLink::Send(unsigned generation, std::vector<uint8_t> payload) {
  // asio does not copy the bytes, so the handler's shared pointer keeps them alive until the write
  // is done.
  auto message = std::make_shared<std::vector<uint8_t>>();
  message->reserve(payload.size() + 2);
  // The length counts the payload without these two bytes: 258 bytes go out as 01 02 and then the
  // data.
  message->push_back(static_cast<uint8_t>(payload.size() >> 8));
  message->push_back(static_cast<uint8_t>(payload.size()));
  message->insert(message->end(), payload.begin(), payload.end());
  asio::async_write(socket_, asio::buffer(*message),
                    [this, generation, message](const asio::error_code& error, size_t) {
                      if (generation != generation_) return;
                      if (error) {
                        Lost(generation, error);
                        return;
                      }
                      ReadLength(generation);
                    });
}

}  // namespace zk::vcard
