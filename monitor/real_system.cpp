#include <ctime>
#include <thread>

#include "platform/elevation.h"
#include "platform/spawn.h"
#include "system_port.h"

namespace zk::monitor {
namespace {

// Time the agent gets to wipe its keys and release the card before SIGKILL.
constexpr std::chrono::milliseconds kEndGrace{1500};
// The elevation prompt (pkexec's, Windows' UAC) waits for the customer's
// answer; past this the prompt is given up as unanswered.
constexpr std::chrono::milliseconds kElevationLimit{120000};

class RealSystemPort final : public SystemPort {
 public:
  std::optional<std::vector<platform::OwnedProcess>> ListProcesses() override { return platform::ListOwnedProcesses(); }
  platform::EndResult EndProcess(const platform::OwnedProcess& process) override {
    return platform::EndProcess(process, kEndGrace);
  }
  int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
    return platform::StartDetached(program, arguments);
  }
  int RunElevated(const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
    return platform::RunElevated(program, arguments, kElevationLimit);
  }
  void Pause(std::chrono::milliseconds time) override { std::this_thread::sleep_for(time); }
  platform::UserId CurrentUser() override { return platform::RealUserId(); }
  uint32_t NowSeconds() override { return static_cast<uint32_t>(std::time(nullptr)); }
};

}  // namespace

SystemPort& RealSystem() {
  static RealSystemPort system;
  return system;
}

}  // namespace zk::monitor
