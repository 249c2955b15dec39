// ZynVirtualCard: a virtual FISC II card for pcscd's vpcd reader driver.
//
//   ZynVirtualCard --profile FILE [--vpcd HOST:PORT] [--reader-name NAME]
//                  [--apdu-log FILE] [--pid-file FILE] [--set SECTION.KEY=VALUE]... [--pulled]
//   ZynVirtualCard --check-profile FILE [--set SECTION.KEY=VALUE]...
//   ZynVirtualCard --tac KEY SNUM RECORD      (hex key, 8-character SNUM, hex record)
//
// While it runs: SIGUSR1 pulls the card out of the reader, SIGUSR2 puts it
// back (the card keeps its state in between), SIGTERM or SIGINT ends it.
#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "apdu_log.h"
#include "card_profile.h"
#include "fisc_card.h"
#include "hex.h"
#include "platform/processes.h"
#include "reader_keypad.h"
#include "retail_mac.h"
#include "vpcd_link.h"

namespace {

using namespace zk::vcard;

// Exit codes: 2 for a bad command line, 3 for a profile that does not load, 4 for a failure while
// starting or running.
constexpr int kExitUsage = 2;
constexpr int kExitProfile = 3;
constexpr int kExitRuntime = 4;
constexpr const char* kDefaultVpcd = "127.0.0.1:35963";  // vpcd's own default port

// The parsed command line. A filled tac selects the calculation mode and wins over everything
// else; checkOnly selects the profile check; otherwise the card runs.
struct Options {
  std::filesystem::path profile;
  std::string vpcd = kDefaultVpcd;
  std::string readerName;
  std::filesystem::path apduLog;
  std::filesystem::path pidFile;
  std::vector<std::string> sets;
  bool pulled = false;
  bool checkOnly = false;
  std::vector<std::string> tac;
};

// Returns the exit code, so a caller can print the reason and leave in one statement.
int Usage(const std::string& why) {
  if (!why.empty()) std::cerr << "ZynVirtualCard: " << why << "\n";
  std::cerr << "usage: ZynVirtualCard --profile FILE [--vpcd HOST:PORT] [--reader-name NAME]\n"
               "                      [--apdu-log FILE] [--pid-file FILE] [--set SECTION.KEY=VALUE]... [--pulled]\n"
               "       ZynVirtualCard --check-profile FILE [--set SECTION.KEY=VALUE]...\n"
               "       ZynVirtualCard --tac KEY SNUM RECORD\n"
               "SIGUSR1 pulls the card, SIGUSR2 inserts it again. See docs/virtual-card.md.\n";
  return kExitUsage;
}

// Reads the arguments from left to right. On failure it returns nothing and puts the reason in
// why. An option given twice keeps its last value, while each --set is collected in order.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& why) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value and moves i past it. The reference a is bound to its
    // element, so it still names the option afterwards.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        why = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--profile" || a == "--check-profile") {
      if (!value(v)) return std::nullopt;
      o.profile = v;
      // Set together with the path, so the later of --profile and --check-profile decides both.
      o.checkOnly = a == "--check-profile";
    } else if (a == "--vpcd") {
      if (!value(o.vpcd)) return std::nullopt;
    } else if (a == "--reader-name") {
      if (!value(o.readerName)) return std::nullopt;
    } else if (a == "--apdu-log") {
      if (!value(v)) return std::nullopt;
      o.apduLog = v;
    } else if (a == "--pid-file") {
      if (!value(v)) return std::nullopt;
      o.pidFile = v;
    } else if (a == "--set") {
      if (!value(v)) return std::nullopt;
      o.sets.push_back(v);
    } else if (a == "--pulled") {
      o.pulled = true;
    } else if (a == "--tac") {
      // All three values must exist: with --tac at index 0 the last one is index 3, so at least
      // four arguments are needed.
      if (i + 3 >= args.size()) {
        why = "--tac needs KEY SNUM RECORD";
        return std::nullopt;
      }
      o.tac.assign(args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 4));
      i += 3;
    } else {
      why = "unknown argument " + a;
      return std::nullopt;
    }
  }
  // Only the TAC calculation works without a profile.
  if (o.tac.empty() && o.profile.empty()) {
    why = "no --profile given";
    return std::nullopt;
  }
  return o;
}

// Calculates the same TAC as the card's WRITE RECORD, over the SNUM characters followed by the
// record bytes, so a card's answer can be compared with it. args holds exactly the key, SNUM and
// record.
int PrintTac(const std::vector<std::string>& args) {
  auto key = FromHex(args[0]);
  auto record = FromHex(args[2]);
  if (!key || key->size() != kTacKeyLength) return Usage("the key must be 16 bytes in hex");
  if (args[1].size() != kSnumLength) return Usage("the SNUM must be 8 characters");
  if (!record) return Usage("the record must be hex");
  // The SNUM goes in as text, not as hex or a number, which is why it must keep its leading zeros.
  std::vector<uint8_t> input(args[1].begin(), args[1].end());
  input.insert(input.end(), record->begin(), record->end());
  auto mac = RetailMac(*key, input);
  OPENSSL_cleanse(key->data(), key->size());
  if (!mac) return kExitRuntime;
  std::cout << ToHex(*mac) << "\n";
  return 0;
}

// Splits at the last colon, so a host that contains colons itself stays whole: "::1:35963" gives
// host "::1" and port 35963. Either half being empty is refused.
std::optional<asio::ip::tcp::endpoint> ResolveVpcd(asio::io_context& io, const std::string& hostPort) {
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) return std::nullopt;
  asio::error_code error;
  asio::ip::tcp::resolver resolver(io);
  // numeric_service accepts a port number only, not a service name. Failures come back in error
  // instead of as an exception.
  auto results = resolver.resolve(hostPort.substr(0, colon), hostPort.substr(colon + 1),
                                  asio::ip::tcp::resolver::numeric_service, error);
  if (error || results.empty()) return std::nullopt;
  return results.begin()->endpoint();
}

// Waits for one signal, acts on it and waits again. The handler runs inside io.run() as an
// ordinary callback, not in signal context, so it may call the link freely. It holds references,
// so all three objects must live until io.run() returns.
void WatchSignals(asio::signal_set& signals, VpcdLink& link, asio::io_context& io) {
  signals.async_wait([&signals, &link, &io](const asio::error_code& error, int number) {
    // A cancelled wait arrives here as an error and ends the chain.
    if (error) return;
    if (number == SIGUSR1) {
      link.Pull();
    } else if (number == SIGUSR2) {
      link.Insert();
    } else {
      // Ending leaves without a new wait; stop() makes io.run() return, and Run then cleans up.
      link.Close();
      io.stop();
      return;
    }
    // async_wait delivers a single signal, so without this call the second pull or insert would go
    // unnoticed.
    WatchSignals(signals, link, io);
  });
}

}  // namespace

namespace {

// Goes from the cheapest mode to the fullest: the TAC calculation needs no profile, the profile
// check needs no network, and only the running card resolves an address and opens the log.
int Run(int argc, char** argv) {
  std::string why;
  auto options = ParseOptions(argc, argv, why);
  if (!options) return Usage(why);
  if (!options->tac.empty()) return PrintTac(options->tac);

  CardProfile profile;
  if (!LoadCardProfile(options->profile, options->sets, profile, why)) {
    std::cerr << "ZynVirtualCard: " << why << "\n";
    return kExitProfile;
  }
  if (options->checkOnly) {
    std::cout << options->profile.string() << ": ok (" << (profile.protocol == Protocol::T1 ? "T=1" : "T=0") << ", ATR "
              << ToHex(profile.atr) << ")\n";
    return 0;
  }

  // Declared before the link and the signal set, so it is destroyed after them; both are built on
  // it.
  asio::io_context io;
  auto endpoint = ResolveVpcd(io, options->vpcd);
  if (!endpoint) return Usage("--vpcd needs HOST:PORT, not " + options->vpcd);
  ApduLog log;
  if (!log.Open(options->apduLog)) {
    std::cerr << "ZynVirtualCard: cannot open the APDU log " << options->apduLog << "\n";
    return kExitRuntime;
  }
  int keypadClass = KeypadClassOfReader(options->readerName);
  // The profile is moved into the card and must not be read after this point.
  FiscCard card(std::move(profile), keypadClass);
  VpcdLink link(io, *endpoint, card, log, std::cerr);

  asio::signal_set signals(io, SIGUSR1, SIGUSR2);
  signals.add(SIGTERM);
  signals.add(SIGINT);
  // The signals are caught before the process id is written, so a script that waits for the PID
  // file can signal at once. Until they are caught, SIGUSR1 would end the process by its default
  // action.
  WatchSignals(signals, link, io);

  if (!options->pidFile.empty()) {
    std::ofstream pid(options->pidFile, std::ios::trunc);
    pid << platform::CurrentProcessId() << "\n";
    if (!pid) {
      std::cerr << "ZynVirtualCard: cannot write " << options->pidFile << "\n";
      return kExitRuntime;
    }
  }
  std::cerr << "ZynVirtualCard: card of " << options->profile.string() << " for vpcd at " << *endpoint
            << " (keypad class " << keypadClass << ")" << std::endl;
  // With --pulled the card starts outside the reader and waits for SIGUSR2.
  if (!options->pulled) link.Insert();
  // The pending signal wait counts as work, so this keeps running even with no card inserted.
  io.run();
  if (!options->pidFile.empty()) {
    std::error_code ignored;
    // A PID file that is already gone or cannot be removed does not change the exit code.
    std::filesystem::remove(options->pidFile, ignored);
  }
  return 0;
}

}  // namespace

// Turns an exception from any step into a message and exit code 4.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ZynVirtualCard: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "ZynVirtualCard: unexpected failure\n");
  }
  return kExitRuntime;
}
